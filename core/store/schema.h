#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvane {

class Database;

// The layout of the library database: its version, the creation script, the upgrade of older
// files and the statements that empty the rebuildable tables.
namespace Schema {

inline constexpr int64_t version = 9;

// Every table, index, the full-text table `search` and the views, each CREATE ... IF NOT EXISTS.
std::string_view ddl();

// The selects whose union is the `measurements` view, each giving the view's columns in this order.
// A reader that filters each select itself spares SQLite copying every row of the view once more.
inline constexpr std::string_view measurementColumns =
    "date, name, value, unit, source, detail, doc_id, page, flag, value_text, ref_range, at, metadata, "
    "unit_original, value_original, doc_date, health_sample_key, glucose_meal_time";
std::span<const std::string_view> measurementSelects();
// The rows of the `measurements` view counted by name, as the columns "name" and "n": the figures of
// "SELECT name, COUNT(*) n FROM measurements GROUP BY name", with the Apple Health samples counted
// from the kept counts of health_sample_counts instead of read one by one.
std::string_view measurementCountsByName();

// Brings a writable file to the current version; throws the DatabaseError of the first failing
// statement, leaving the file at its old version.
void migrate(Database& db);

// The tables holding a document's rows by doc_id: its pages first, then what its extraction gave.
inline constexpr std::array<std::string_view, 8> documentRowTables{
    "pages", "dates", "events", "observations", "conditions", "medications", "procedures", "checkups"};
// The tables filled from a document's extraction: all of documentRowTables but "pages".
inline constexpr std::span<const std::string_view> extractedRowTables =
    std::span(documentRowTables).subspan<1>();

// Empties the tables rebuilt from record files and folder scans (not Apple Health, file cache or
// measurement logs). Opens no transaction of its own.
void clearIndex(Database& db);

// Deletes the `search` rows of one document through the index on the full-text table's stored
// doc_id, so it costs a few lookups instead of a scan of the whole table.
void deleteSearchRows(Database& db, std::string_view docId);

// Merges the full-text index into one segment, so that queries read one list per word instead
// of one per segment. Worth it after writing the whole index; rewrites it all.
void mergeSearchIndex(Database& db);

// Deletes everything indexing wrote for one document: its search rows, its rows in
// documentRowTables and its documents row. Opens no transaction of its own.
void deleteDocumentRows(Database& db, std::string_view docId);
// Deletes a document's rows in extractedRowTables only. Opens no transaction of its own.
void deleteExtractedRows(Database& db, std::string_view docId);

}  // namespace Schema

}  // namespace orvane
