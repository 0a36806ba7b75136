/*
 * Prepares library databases for the store tests and turns query results into text that is easy to
 * compare. A test first opens a migrated database, since the inserts need its tables, then adds
 * documents and the rows that hang on them, and finally flattens what it queried into one line per
 * row.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/store/database.h"
#include "core/store/schema.h"
#include "tests/support/temp_folder.h"

namespace orvane::fixtures {

// A new library database at the current version.
inline std::shared_ptr<Database> openMigrated(const std::filesystem::path& file) {
  auto db = Database::open(file, false);
  Schema::migrate(*db);
  return db;
}

// The hash, path and filename are derived from the id, so documents with different ids also differ
// in those. The dates are fixed, and tests rely on doc_date being 2024-05-01.
inline void addDocument(Database& db, const std::string& id, const std::string& status = "processed",
                        const std::string& title = "Report") {
  db.run(
      "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, doc_date, added_at) "
      "VALUES (?,?,?,?,?,?,?,?,?)",
      {id, id + "00", "docs/" + id + ".pdf", id + ".pdf", "pdf", status, title, "2024-05-01",
       "2024-05-02T10:00:00Z"});
}

// One row in every table that a document owns (search included), for the document added first.
inline void fillDocumentTables(Database& db, const std::string& id) {
  // The document has to exist first, because a foreign key refuses pages of an unknown one.
  addDocument(db, id);
  for (const char* sql : {"INSERT INTO pages(doc_id, page, text_original) VALUES (?, 1, 'x')",
                          "INSERT INTO dates(doc_id, date, kind) VALUES (?, '2024', 'visit')",
                          "INSERT INTO events(doc_id, title) VALUES (?, 'e')",
                          "INSERT INTO observations(doc_id, name) VALUES (?, 'o')",
                          "INSERT INTO conditions(doc_id, name) VALUES (?, 'c')",
                          "INSERT INTO medications(doc_id, name) VALUES (?, 'm')",
                          "INSERT INTO procedures(doc_id, name) VALUES (?, 'p')",
                          "INSERT INTO checkups(doc_id, name) VALUES (?, 'k')",
                          "INSERT INTO search(doc_id, page, lang, text) VALUES (?, 0, 'meta', 'x')"}) {
    db.run(sql, {id});
  }
}

// Each row as its named columns joined by "|", "-" standing for NULL.
inline std::vector<std::string> rowLines(const std::vector<Row>& rows,
                                         const std::vector<std::string>& columns) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& column : columns) {
      // Comparing addresses finds the first column even when its value is empty: "" and "x" give
      // "|x", where testing the line alone would give "x". This needs column to be a reference,
      // not a copy.
      if (!line.empty() || &column != &columns.front()) line += "|";
      line += row.string(column).value_or("-");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace orvane::fixtures
