/*
 * Finds Apple Health exports in the library and imports one into the database. run() reads
 * export.xml as a pipeline: ChunkReader inflates it on its own thread, LineSplitter cuts the
 * chunks into lines, and a Scan collects what they hold. Once the reading has ended well, ECG
 * files are extracted and the tables written in one transaction. A delta import replaces daily
 * rows from a cutoff day on; without a cutoff the sample, daily, workout and type tables are
 * cleared first. Finished and skipped runs leave a row in health_imports, from which later runs
 * learn what the tables hold.
 */
#include "core/imports/health_import.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/imports/health_archive.h"
#include "core/imports/health_series.h"
#include "core/store/json_convention.h"
#include "core/text/folding.h"
#include "core/text/strings.h"

namespace orvane {

namespace {

constexpr std::string_view kExportMember = "apple_health_export/export.xml";
constexpr std::size_t kChunkBytes = 1u << 20;
// Chunks in flight between the reading thread and the scanner.
constexpr std::size_t kChunksInFlight = 4;

// Size and modification time together recognise a file in health_imports. Seconds and nanoseconds
// are joined, so 1700000000 s and 500000000 ns give 1700000000.5.
struct FileFacts {
  std::int64_t size = 0;
  double mtime = 0;
};

std::optional<FileFacts> fileFacts(const std::filesystem::path& file, std::string* problem = nullptr) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (problem) *problem = std::strerror(errno);
    return std::nullopt;
  }
  return FileFacts{static_cast<std::int64_t>(st.st_size),
                   static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

std::string notAnExport(const std::filesystem::path& zip) {
  return zip.filename().string() +
         " doesn't look like an Apple Health export (no apple_health_export/export.xml).";
}

std::string noHealthData(const std::filesystem::path& zip) {
  return zip.filename().string() +
         " doesn't look like an Apple Health export (its apple_health_export/export.xml holds no Health "
         "records).";
}

// Reads the member on a thread of its own, so that inflating and scanning overlap; chunks travel
// through a small fixed pool, so memory stays flat whatever the export's size.
class ChunkReader {
 public:
  struct Chunk {
    std::vector<char> bytes;
    // How much of `bytes` is filled; the vector keeps its full length, so that a chunk can be
    // reused without allocating.
    std::size_t size = 0;
  };

  explicit ChunkReader(health::Archive::Member& member) : member_(member) {
    for (std::size_t i = 0; i < kChunksInFlight; ++i) {
      free_.push_back(std::make_unique<Chunk>());
      free_.back()->bytes.resize(kChunkBytes);
    }
    // Started last, when the pool is filled and the fields the thread uses are built.
    thread_ = std::thread([this] { readAll(); });
  }
  ~ChunkReader() { stop(); }

  // The next chunk, or nothing at the end of the member (see failed()).
  std::unique_ptr<Chunk> next() {
    std::unique_lock guard(lock_);
    // Filled chunks are handed out, in the order they were read, before the end is reported:
    // nothing is returned only once `filled_` is empty.
    changed_.wait(guard, [this] { return !filled_.empty() || finished_; });
    if (filled_.empty()) return nullptr;
    auto chunk = std::move(filled_.front());
    filled_.erase(filled_.begin());
    return chunk;
  }
  // The caller has to return its chunks: with all four kept, readAll() would wait for a free one
  // and next() for a filled one, for ever.
  void giveBack(std::unique_ptr<Chunk> chunk) {
    {
      std::lock_guard guard(lock_);
      free_.push_back(std::move(chunk));
    }
    changed_.notify_all();
  }
  // Ends the reading early and waits for the thread.
  void stop() {
    {
      std::lock_guard guard(lock_);
      // readAll() looks at this only between chunks, so the join may wait for one chunk to be
      // read. A second call finds no thread to join, which lets run() call stop() before the
      // destructor does.
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Why the reading failed; nothing when it did not.
  std::optional<std::string> failure() const {
    std::lock_guard guard(lock_);
    return failure_;
  }
  // The bytes read from the member.
  std::uint64_t bytes() const {
    std::lock_guard guard(lock_);
    return bytes_;
  }

 private:
  void readAll() {
    while (true) {
      std::unique_ptr<Chunk> chunk;
      {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [this] { return !free_.empty() || stopping_; });
        if (stopping_) break;
        chunk = std::move(free_.back());
        free_.pop_back();
      }
      // From here to the next lock the chunk belongs to this thread alone, so slow inflating
      // doesn't hold up next() or giveBack().
      chunk->size = 0;
      bool end = false;
      bool bad = false;
      while (chunk->size < chunk->bytes.size()) {
        const ssize_t n = member_.read(chunk->bytes.data() + chunk->size, chunk->bytes.size() - chunk->size);
        if (n < 0) bad = true;
        if (n <= 0) {
          end = true;
          break;
        }
        chunk->size += static_cast<std::size_t>(n);
      }
      {
        std::lock_guard guard(lock_);
        // The last chunk and `finished_` are set under one lock; otherwise next() could see the
        // end with `filled_` still empty and lose the chunk. A chunk whose reading failed is
        // dropped, though its bytes are counted.
        bytes_ += chunk->size;
        if (bad) {
          failure_ = member_.problem();
        } else if (chunk->size > 0) {
          filled_.push_back(std::move(chunk));
        }
        if (end) finished_ = true;
      }
      changed_.notify_all();
      if (end) return;
    }
    // Reached only through the break on `stopping_`, which has released the lock. Setting
    // `finished_` lets go of a next() that is still waiting.
    std::lock_guard guard(lock_);
    finished_ = true;
    changed_.notify_all();
  }

  health::Archive::Member& member_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Chunk>> free_;
  std::vector<std::unique_ptr<Chunk>> filled_;
  bool stopping_ = false;
  bool finished_ = false;
  std::optional<std::string> failure_;
  std::uint64_t bytes_ = 0;
  std::thread thread_;
};

// Cuts chunks into lines for the scanner, keeping only the unfinished last line between chunks
// and never more than the line limit of it.
class LineSplitter {
 public:
  LineSplitter(AppleHealthImporter::Scan& scan, std::size_t limit) : scan_(scan), limit_(limit) {}

  void feed(const char* p, std::size_t size) {
    const char* end = p + size;
    // The over-long line was counted when keep() gave it up, so its rest is only passed over here,
    // up to the next newline.
    if (skipping_) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', size));
      if (nl == nullptr) return;
      skipping_ = false;
      p = nl + 1;
    }
    // Completes the line begun in an earlier chunk: with "abc" carried over and "de\nfg" arriving,
    // "abcde" is scanned and "fg" is kept by the last call below.
    if (!carry_.empty()) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) {
        keep(p, end);
        return;
      }
      carry_.append(p, nl);
      // keep() holds the carry within the limit, but the piece just added can push it over: with a
      // limit of 10, 8 carried bytes and 5 new ones make 13, and the line is counted and dropped.
      if (carry_.size() > limit_) {
        ++longLines_;
      } else {
        scan_.processLine(carry_);
      }
      carry_.clear();
      p = nl + 1;
    }
    while (p < end) {
      const auto* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) break;
      if (static_cast<std::size_t>(nl - p) > limit_) {
        ++longLines_;
      } else {
        // The view points into the chunk, which is filled anew after run() gives it back, so its
        // text can't be relied on after feed() returns.
        scan_.processLine(std::string_view(p, static_cast<std::size_t>(nl - p)));
      }
      p = nl + 1;
    }
    keep(p, end);
  }

  void finish() {
    // Scans a last line that has no newline. run() calls this only once the member has proved
    // whole.
    if (!carry_.empty() && !skipping_) scan_.processLine(carry_);
    carry_.clear();
  }

  std::int64_t longLines() const { return longLines_; }

 private:
  void keep(const char* p, const char* end) {
    const auto n = static_cast<std::size_t>(end - p);
    if (n == 0) return;
    if (carry_.size() + n > limit_) {
      carry_.clear();
      carry_.shrink_to_fit();
      skipping_ = true;
      ++longLines_;
      return;
    }
    carry_.append(p, n);
  }

  AppleHealthImporter::Scan& scan_;
  std::size_t limit_;
  std::string carry_;
  bool skipping_ = false;
  std::int64_t longLines_ = 0;
};

}  // namespace

namespace {

// The day of a stored timestamp as people read it: "19 May 2024"; the text itself when it does
// not start with a date.
std::string readableDay(const std::string& stored) {
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int year = 0, month = 0, day = 0;
  // The range checks keep months[month - 1] inside the table. "2024-05-09 08:00" gives "9 May
  // 2024", the number losing its leading zero.
  if (stored.size() < 10 || std::sscanf(stored.c_str(), "%4d-%2d-%2d", &year, &month, &day) != 3 ||
      month < 1 || month > 12 || day < 1 || day > 31)
    return stored;
  return std::to_string(day) + " " + months[month - 1] + " " + std::to_string(year);
}

}  // namespace

std::string AppleHealthImporter::Result::description() const {
  // Both fields set means an older export, `alreadyImported` alone one that is not older, so the
  // narrower case is tested first.
  if (alreadyImported && newerImported)
    return "This export (" + readableDay(exportDate) + ") is older than the data already imported (" +
           readableDay(*newerImported) + "); nothing was added.";
  if (alreadyImported) return "This export (" + exportDate + ") was already imported.";
  std::string text = "Apple Health " + mode + " import of export " + exportDate + ": " +
                     text::grouped(recordsSeen) + " records read, " + text::grouped(samplesAdded) +
                     " new samples, " + text::grouped(daysUpdated) + " day\u00d7type aggregates updated, " +
                     text::grouped(workoutsAdded) + " workouts, " + text::grouped(ecgAdded) + " ECGs (" +
                     std::to_string(static_cast<std::int64_t>(seconds)) + "s)";
  if (longLinesSkipped > 0) text += "; " + text::grouped(longLinesSkipped) + " over-long lines skipped";
  return text;
}

std::vector<std::filesystem::path> AppleHealthImporter::findExports() const {
  const std::filesystem::path& root = library_.paths().root();
  const std::string appName = library_.paths().appDir().filename().string();
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(root, error);
  if (error) return {};
  for (const auto& entry : it) {
    if (!entry.path().filename().string().starts_with('.')) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });

  std::vector<std::filesystem::path> out;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (text::asciiLowercase(name) == "export.zip") out.push_back(entry.path());
    std::error_code statError;
    // A link to a folder is not followed: the search stays inside the records folder.
    if (!entry.is_directory(statError) || entry.is_symlink(statError) || statError) continue;
    if (Library::ignoredTopLevelDirs().contains(name) || name == appName) continue;
    const std::filesystem::path inside = entry.path() / "export.zip";
    // symlink_status() looks at the entry itself, so a link named export.zip is listed even when
    // its target is gone.
    if (std::filesystem::exists(std::filesystem::symlink_status(inside, statError))) out.push_back(inside);
  }
  return out;
}

std::vector<std::filesystem::path> AppleHealthImporter::pendingExports() const {
  std::vector<std::filesystem::path> out;
  for (const auto& zip : findExports()) {
    const FileFacts facts = fileFacts(zip).value_or(FileFacts{});
    try {
      // Matched by size and by time to within a second, not by name, so a renamed export isn't
      // offered again. Skipped runs have a row too and count here.
      if (library_.db().scalar(
              "SELECT COUNT(*) FROM health_imports WHERE file_size = ? AND ABS(file_mtime - ?) < 1",
              {facts.size, facts.mtime}) > 0) {
        continue;
      }
    } catch (const Error&) {
      // Unknown is offered again rather than hidden.
    }
    out.push_back(zip);
  }
  return out;
}

std::optional<std::string> AppleHealthImporter::currentExportDate(Database& db) {
  // A run that was skipped changed nothing, and an older export imported in full after a newer
  // one replaced it: the latest importing run says what the tables hold.
  try {
    const auto rows = db.query(
        "SELECT export_date FROM health_imports WHERE mode IN ('full', 'delta') ORDER BY id DESC LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return rows.front().string("export_date");
  } catch (const DatabaseError&) {
    // Without a date run() sets no cutoff and so rebuilds the tables from the whole export.
    return std::nullopt;
  }
}

std::optional<Row> AppleHealthImporter::lastImport() const {
  try {
    // Unlike currentExportDate(), this goes by the export's date and includes skipped runs; the id
    // decides between rows of the same date.
    auto rows =
        library_.db().query("SELECT * FROM health_imports ORDER BY export_date DESC, id DESC LIMIT 1");
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  } catch (const Error&) {
    return std::nullopt;
  }
}

AppleHealthImporter::Result AppleHealthImporter::run(const std::filesystem::path& zip, bool full,
                                                     const std::function<void(std::string_view)>& progress,
                                                     std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed = [&started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const auto report = [&progress](std::string_view text) {
    if (progress) progress(text);
  };
  const std::string fileName = zip.filename().string();
  std::string problem;
  const auto facts = fileFacts(zip, &problem);
  if (!facts) throw AppleHealthError(3, "Could not read " + fileName + ": " + problem + ".");
  Database& db = library_.db();

  Result result;
  Scan::Options options;
  options.full = full;
  if (!full) {
    if (const auto previous = currentExportDate(db)) {
      options.previousExportDate = *previous;
      // The cutoffs lie 30 days (2592000 seconds) and 31 days (2678400 seconds) before the
      // previous export, cut to the date: 19 May 2024 gives 19 April and, for sleep, 18 April,
      // time zones aside. A date that can't be parsed leaves both unset, and the tables are then
      // cleared as in a full import.
      if (const auto t = epoch(*previous)) {
        result.mode = "delta";
        options.cutoff = iso(*t - 2592000).substr(0, 10);
        options.sleepCutoff = iso(*t - 2678400).substr(0, 10);
        result.cutoff = options.cutoff;
      }
    }
  }

  report("Reading export.xml from " + fileName + "\u2026");
  // Let go of before the kept readings are made: they are read back from the samples written.
  auto scanned = std::make_unique<Scan>(options);
  // Refers into `scanned`, so it must not be used after the reset near the end.
  Scan& scan = *scanned;
  std::int64_t longLines = 0;
  {
    std::string problem;
    bool damaged = false;
    auto archive = health::Archive::open(zip, &problem, &damaged);
    if (!archive) {
      if (damaged) throw AppleHealthError(4, health::damagedExport(zip, {problem}));
      throw AppleHealthError(1, notAnExport(zip));
    }
    const std::string name(kExportMember);
    const auto index = archive->find(name);
    if (!index) throw AppleHealthError(1, notAnExport(zip));
    auto member = archive->openMember(*index);
    if (!member)
      throw AppleHealthError(
          4, health::damagedExport(zip, {name + " can't be read (" + archive->problem() + ")"}));
    // Declared after the member and so destroyed before it: the thread is joined before the member
    // it reads is closed, also when an exception leaves this block.
    ChunkReader reader(*member);
    LineSplitter lines(scan, lineLimit_);
    auto lastReport = std::chrono::steady_clock::now();
    while (auto chunk = reader.next()) {
      lines.feed(chunk->bytes.data(), chunk->size);
      reader.giveBack(std::move(chunk));
      if (scan.stopped()) break;
      if (stop.stop_requested()) {
        reader.stop();
        throw Cancelled();
      }
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport > std::chrono::seconds(1)) {
        lastReport = now;
        report("Apple Health: " + text::grouped(scan.recordsSeen()) + " records read\u2026");
      }
    }
    // With the thread joined, the failure and byte count read next are final. When the scan
    // stopped by itself the rest may never have been read, so the check against the stated size is
    // left out.
    reader.stop();
    // A member read in part would import part of the records, and a full import would put them
    // in place of all the earlier ones.
    if (!scan.stopped()) {
      if (const auto wrong =
              health::memberProblem(name, reader.failure(), reader.bytes(), archive->size(*index)))
        throw AppleHealthError(4, health::damagedExport(zip, {*wrong}));
      // Comes before cutShort() is asked, because the last line may lack a newline and still be
      // waiting in the splitter.
      lines.finish();
      // A whole archive may still hold a file cut part of the way through a record.
      if (scan.cutShort())
        throw AppleHealthError(4, health::damagedExport(zip, {name + " is cut short before its end"}));
    }
    longLines = lines.longLines();
  }
  result.recordsSeen = scan.recordsSeen();
  result.longLinesSkipped = longLines;
  if (scan.rawExportDate().empty() && scan.recordsSeen() < 1) throw AppleHealthError(1, noHealthData(zip));

  result.exportDate = isoString(scan.rawExportDate());
  const std::string relative = library_.paths().relative(zip);
  // Unless the import is full, an export no newer than the previous one ends here. With 19 May
  // imported, one of 12 May also sets `newerImported`, while another of 19 May leaves it empty.
  if (!full && options.previousExportDate && !isNewer(*options.previousExportDate, scan.rawExportDate())) {
    result.alreadyImported = true;
    if (isNewer(scan.rawExportDate(), *options.previousExportDate))
      result.newerImported = *options.previousExportDate;
    // This row keeps pendingExports() from offering the file again, while currentExportDate()
    // passes over its mode.
    db.run(
        "INSERT INTO health_imports(file, file_size, file_mtime, export_date, imported_at, mode, "
        "records_seen, "
        "seconds) VALUES (?,?,?,?,?,?,?,?)",
        {relative, facts->size, facts->mtime, result.exportDate, ISO::now(), "skipped", result.recordsSeen,
         elapsed()});
    return result;
  }

  report("Apple Health: reading ECG recordings\u2026");
  const std::vector<ECG> ecgs = extractECGs(zip);
  if (stop.stop_requested()) throw Cancelled();

  report("Apple Health: saving\u2026");
  db.transaction([&] {
    // Dates written as YYYY-MM-DD compare in calendar order as text. With a cutoff only the daily
    // rows from that day on are deleted here; samples, workouts and earlier days stay.
    if (options.cutoff) {
      db.run("DELETE FROM health_daily WHERE date >= ?", {*options.cutoff});
    } else {
      // The types go too: one that only an earlier export held would stay listed with no data.
      db.execute(
          "DELETE FROM health_samples; DELETE FROM health_daily; DELETE FROM health_workouts; "
          "DELETE FROM health_types;");
    }
    // Written first because writeSamples() takes the import's id; the counts are filled in by the
    // UPDATE at the end.
    db.run(
        "INSERT INTO health_imports(file, file_size, file_mtime, export_date, imported_at, mode, cutoff, "
        "records_seen) VALUES (?,?,?,?,?,?,?,?)",
        {relative, facts->size, facts->mtime, result.exportDate, ISO::now(), result.mode, options.cutoff,
         result.recordsSeen});
    const std::int64_t importId = db.scalar("SELECT MAX(id) FROM health_imports");

    // Comparing row counts leaves out records that added no row: 1000 before and 1040 after make
    // 40 new samples, however many were read.
    std::int64_t before = db.scalar("SELECT COUNT(*) FROM health_samples");
    scan.writeSamples(db, importId);
    result.samplesAdded = db.scalar("SELECT COUNT(*) FROM health_samples") - before;

    result.daysUpdated = scan.writeAggregates(db);

    before = db.scalar("SELECT COUNT(*) FROM health_workouts");
    scan.writeWorkouts(db);
    result.workoutsAdded = db.scalar("SELECT COUNT(*) FROM health_workouts") - before;

    before = db.scalar("SELECT COUNT(*) FROM health_ecg");
    writeECGs(db, ecgs);
    result.ecgAdded = db.scalar("SELECT COUNT(*) FROM health_ecg") - before;

    scan.writeProfile(db, result.exportDate);
    writeTypes(db, scan.types());

    result.seconds = elapsed();
    db.run(
        "UPDATE health_imports SET samples_added = ?, days_updated = ?, workouts_added = ?, ecg_added = ?, "
        "seconds = ? WHERE id = ?",
        {result.samplesAdded, result.daysUpdated, result.workoutsAdded, result.ecgAdded, result.seconds,
         importId});
  });
  // The kept readings once the import has landed: only a faster way to the samples, so that a
  // failure or a stop here leaves the import whole (the samples serve, and a scan tries again).
  scanned.reset();
  try {
    HealthSeries::refreshIfPossible(db, stop);
  } catch (const Cancelled&) {
  }
  return result;
}

}  // namespace orvane
