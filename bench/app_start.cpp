// The records folder of the application start-up benchmark, and the outside write it reloads for.
//   bench_app_start make ROOT COUNT   a library of COUNT documents in ROOT
//   bench_app_start touch ROOT        one document's title changed, as another program would (in
//                                     a library made here or by bench_library make or
//                                     make-health)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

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
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_app_start: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: bench_app_start make ROOT COUNT | touch ROOT\n");
  return 2;
}
