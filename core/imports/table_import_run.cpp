// Storing the readings of a measurement log: one transaction that replaces the file's earlier
// rows, skips readings another file already brought in and remembers the import.

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "core/imports/table_import.h"
#include "core/library/library.h"

namespace orvane::TableImport {

namespace {

std::string utcStamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return buf;
}

}  // namespace

Outcome run(Library& library, const std::filesystem::path& file,
            const std::function<std::chrono::system_clock::time_point()>& now) {
  const std::string rel = library.paths().relative(file);
  Outcome outcome{inspect(file, rel)};
  const Log& log = outcome.log;

  // Size and modification time are remembered when they can be read; their absence is no error.
  std::int64_t size = 0;
  double mtime = 0;
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) {
    size = static_cast<std::int64_t>(info.st_size);
    mtime = static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
  }

  Database& db = library.db();
  db.transaction([&] {
    db.run("DELETE FROM manual_measurements WHERE source_file = ?", {rel});
    for (const auto& reading : log.readings) {
      const std::int64_t found = db.scalar(
          "SELECT COUNT(*) FROM manual_measurements WHERE source_file <> ? AND date = ? AND COALESCE(at, '') "
          "= ? "
          "AND name = ? AND ABS(value - ?) < 0.0001",
          {rel, reading.date, reading.at.value_or(""), reading.name, reading.value});
      if (found >= 1) {
        ++outcome.alreadyThere;
        continue;
      }
      db.run(
          "INSERT INTO manual_measurements(date, at, name, value, unit, source_file, row, note) "
          "VALUES (?,?,?,?,?,?,?,?)",
          {reading.date, reading.at, reading.name, reading.value, reading.unit, rel, reading.row,
           reading.note});
      ++outcome.added;
    }
    db.run("DELETE FROM manual_imports WHERE file = ?", {rel});
    db.run(
        "INSERT INTO manual_imports(file, file_size, file_mtime, imported_at, dated_rows, readings, summary) "
        "VALUES (?,?,?,?,?,?,?)",
        {rel, size, mtime, utcStamp(now()), log.datedRows, outcome.added, log.summary()});
  });
  return outcome;
}

}  // namespace orvane::TableImport
