#pragma once

#include <cstdint>
#include <string_view>

namespace orvane {

class Database;

// The layout of the library database: its version, the creation script, the upgrade of older
// files and the statements that empty the rebuildable tables.
namespace Schema {

inline constexpr int64_t version = 8;

// Every table, index, the full-text table `search` and the views, each CREATE ... IF NOT EXISTS.
std::string_view ddl();

// Brings a writable file to the current version; throws the DatabaseError of the first failing
// statement, leaving the file at its old version.
void migrate(Database& db);

// Empties the tables rebuilt from record files and folder scans (not Apple Health, file cache or
// measurement logs). Opens no transaction of its own.
void clearIndex(Database& db);

// Deletes the `search` rows of one document through the index on the full-text table's stored
// doc_id, so it costs a few lookups instead of a scan of the whole table.
void deleteSearchRows(Database& db, std::string_view docId);

// Merges the full-text index into one segment, so that queries read one list per word instead
// of one per segment. Worth it after writing the whole index; rewrites it all.
void mergeSearchIndex(Database& db);

}  // namespace Schema

}  // namespace orvane
