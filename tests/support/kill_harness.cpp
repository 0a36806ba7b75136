/*
 * Leaves a record ahead of its index on purpose and counts the rows that disagree. In each run a
 * forked child edits one record and dies by SIGKILL, then the parent opens the library afresh,
 * compares, scans and compares again. A comparison sets the tags in the database against those in
 * the record file.
 */
#include "tests/support/kill_harness.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/library/library.h"

namespace orvane::fixtures {

namespace {

std::string joinedTags(const std::vector<std::string>& tags) {
  std::string out;
  for (const std::string& tag : tags) out += (out.empty() ? "" : ",") + tag;
  return out;
}

// A missing record or row counts as stale, and NULL tags equal an empty list.
bool rowIsStale(Library& library, const std::string& id) {
  const auto record = library.loadRecord(id);
  if (!record) return true;
  const auto rows = library.db().query("SELECT tags FROM documents WHERE id = ?", {id});
  if (rows.empty()) return true;
  return rows.front().string("tags").value_or("") != joinedTags(record->user.tags);
}

}  // namespace

KillHarnessFigures runKillHarness(const std::filesystem::path& root, int runs) {
  KillHarnessFigures figures;
  std::vector<std::string> ids;
  {
    // Closed before the first fork, as an SQLite connection must not be carried into a child
    // process.
    Library library(LibraryPaths(root), false);
    for (const std::string& id : library.allRecordIDs())
      if (library.loadRecord(id)) ids.push_back(id);
  }
  if (ids.empty()) return figures;
  for (int run = 0; run < runs; ++run) {
    const std::string& id = ids[static_cast<std::size_t>(run) % ids.size()];
    const pid_t child = ::fork();
    if (child < 0) break;
    if (child == 0) {
      // The child's only work: the record write of an edit, then death before its index write.
      Library library(LibraryPaths(root), false);
      // The run number makes the tag new when a later run returns to the same id; an unchanged tag
      // would leave nothing stale.
      library.mutateRecord(id,
                           [&](RecordFile& record) { record.user.tags = {"run-" + std::to_string(run)}; });
      ::raise(SIGKILL);
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ++figures.runs;
    Library library(LibraryPaths(root), false);
    if (rowIsStale(library, id)) ++figures.staleBeforeScan;
    library.scan();
    for (const std::string& each : ids)
      if (rowIsStale(library, each)) ++figures.staleAfterScan;
  }
  return figures;
}

}  // namespace orvane::fixtures
