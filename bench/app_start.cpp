// The records folder of the application start-up benchmark, and the outside write it reloads for.
//   bench_app_start make ROOT COUNT   a library of COUNT documents in ROOT
//   bench_app_start touch ROOT        one document's title changed, as another program would (in
//                                     a library made here or by bench_library make or
//                                     make-health)
//   bench_app_start insert ROOT       100 documents added in one transaction, each with a visit, a
//                                     result and a diagnosis, as another program would

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "core/library/library.h"
#include "tests/support/sample_records.h"

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "make") == 0) {
      orvane::fixtures::writeSampleRecords(argv[2], {std::atoi(argv[3]), 12});
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "touch") == 0) {
      // Straight into the database file, past the writer lock that the running application holds.
      const auto db = orvane::Database::open(orvane::LibraryPaths(argv[2]).databaseURL(), false);
      db->run("UPDATE documents SET title = title || '.' WHERE path = (SELECT MIN(path) FROM documents)");
      return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "insert") == 0) {
      const auto db = orvane::Database::open(orvane::LibraryPaths(argv[2]).databaseURL(), false);
      // New ids each run: numbered on from the documents there are.
      const std::int64_t first = db->scalar("SELECT COUNT(*) FROM documents");
      db->transaction([&] {
        for (std::int64_t n = first; n < first + 100; ++n) {
          char id[17];
          std::snprintf(id, sizeof id, "b%015llx", static_cast<unsigned long long>(n));
          const std::string day = "2024-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 10);
          const std::string path = std::string("Bulk/") + id + ".pdf";
          db->run(
              "INSERT INTO documents(id, sha256, path, filename, file_type, status, page_count, title, "
              "document_type, doc_date, added_at) VALUES (?, ?, ?, ?, 'pdf', 'processed', 1, ?, "
              "'visit_note', ?, '2024-01-01T00:00:00Z')",
              {std::string(id), std::string(id) + "00", path, std::string(id) + ".pdf",
               "Visit " + std::to_string(n), day});
          db->run(
              "INSERT INTO dates(doc_id, page, date, kind, description) VALUES (?, 1, ?, 'visit', 'Visit')",
              {std::string(id), day});
          db->run(
              "INSERT INTO events(doc_id, date, title, summary, page_start, page_end) "
              "VALUES (?, ?, 'Visit', 'A visit', 1, 1)",
              {std::string(id), day});
          db->run(
              "INSERT INTO observations(doc_id, page, date, category, name, value_num, value_text, unit) "
              "VALUES (?, 1, ?, 'lab', 'Glucose', ?, ?, 'mmol/L')",
              {std::string(id), day, 5.0 + static_cast<double>(n % 30) / 10,
               std::to_string(5.0 + static_cast<double>(n % 30) / 10)});
          db->run(
              "INSERT INTO conditions(doc_id, page, date, name, icd10, status) "
              "VALUES (?, 1, ?, ?, 'I10', 'active')",
              {std::string(id), day, "Hypertension stage " + std::to_string(n)});
        }
      });
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_app_start: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_app_start make ROOT COUNT | touch ROOT | insert ROOT\n");
  return 2;
}
