#include "core/library/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/library/file_hashing.h"
#include "core/store/document_kinds.h"
#include "core/store/schema.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/unique_fd.h"

namespace orvane {

namespace fs = std::filesystem;

// ---- Constants ----

const std::set<std::string, std::less<>>& Library::ignoredTopLevelDirs() {
  static const std::set<std::string, std::less<>> names{std::string(LegacyFolders::appFolder),
                                                        std::string(LegacyFolders::recordsAppFolder)};
  return names;
}

const std::map<std::string, std::string, std::less<>>& Library::documentExtensions() {
  return DocumentKinds::byExtension();
}

const std::set<std::string, std::less<>>& Library::ignoredNames() {
  static const std::set<std::string, std::less<>> names{"AGENTS.md", "CLAUDE.md",
                                                        "medical_project_memory.md"};
  return names;
}

std::optional<std::string> Library::documentKind(std::string_view fileName) {
  return DocumentKinds::of(fileName);
}

// ---- Construction ----

// The lock that gives a records folder one writing process: a rebuild in one process would
// otherwise hold the database past another's busy timeout while that one's edits had already
// changed record files. Within one process the libraries of a folder share the lock.
class Library::WriterLock {
 public:
  explicit WriterLock(const LibraryPaths& paths) : key_(paths.dataDir().string()) {
    std::lock_guard guard(mutex());
    Held& held = table()[key_];
    if (held.count == 0) {
      const fs::path file = paths.dataDir() / "writer.lock";
      text::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (!fd.valid())
        throw LibraryError("Could not open " + file.string() + ": " + std::strerror(errno) + ".");
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        fd.reset();
        table().erase(key_);
        if (error == EWOULDBLOCK)
          throw LibraryError("Another Orvane is using this records folder (" + paths.root().string() +
                             "). Quit it and try again.");
        throw LibraryError("Could not lock " + file.string() + ": " + std::strerror(error) + ".");
      }
      held.fd = std::move(fd);
    }
    ++held.count;
  }
  ~WriterLock() {
    std::lock_guard guard(mutex());
    auto it = table().find(key_);
    if (it == table().end() || --it->second.count > 0) return;
    table().erase(it);  // closing the file releases the lock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  struct Held {
    text::UniqueFd fd;
    int count = 0;
  };
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, Held>& table() {
    static std::map<std::string, Held> t;
    return t;
  }
  std::string key_;
};

Library::~Library() = default;

Library::Library(const LibraryPaths& paths, bool readOnly) : paths_(paths) {
  if (!readOnly) {
    const fs::path records = paths_.recordsDir();
    std::error_code ec;
    text::createPrivateFolders(records, ec);
    if (ec) throw LibraryError("Could not create the folder " + records.string() + ": " + ec.message());
    // The application folder of a library made before its folders were private becomes private
    // too; a file system without modes keeps what it has.
    ::chmod(paths_.appDir().c_str(), 0700);
    writerLock_ = std::make_unique<WriterLock>(paths_);
  }
  recordsDir_ = paths_.recordsDir();
  db_ = Database::open(paths_.databaseURL(), readOnly);
  if (!readOnly) Schema::migrate(*db_);
}

std::shared_ptr<Library> Library::open(const LibraryPaths& paths, bool readOnly) {
  return std::make_shared<Library>(paths, readOnly);
}

// ---- Record files ----

fs::path Library::recordDir(std::string_view id) const {
  if (!LibraryPaths::isDocumentId(id))
    throw PathError("\"" + std::string(id) + "\" is not a document identifier.");
  return recordsDir_ / std::string(id);
}

namespace {

// Record, page and extraction files the system writes stay far below this; a larger one was not
// written by it and would cost every scan its whole size in time and memory.
constexpr std::size_t kMaxRecordFileBytes = 16 * 1024 * 1024;

// What `read` gives for at most one byte over the size limit; nothing, with `over` set, for a
// file over it.
template <class Read>
std::optional<std::string> readWithinLimit(Read&& read, bool* over = nullptr) {
  std::optional<std::string> bytes = read(kMaxRecordFileBytes + 1);
  if (bytes && bytes->size() > kMaxRecordFileBytes) {
    if (over) *over = true;
    return std::nullopt;
  }
  return bytes;
}

// A record folder's file, or nothing when it cannot be read or is over the size limit.
std::optional<std::string> readCapped(const fs::path& file) {
  return readWithinLimit([&](std::size_t limit) { return text::readFilePrefix(file, limit); });
}

// "0001.json": the file name of a page.
std::string pageFileName(std::int64_t page) {
  char name[32];
  std::snprintf(name, sizeof name, "%04lld.json", static_cast<long long>(page));
  return name;
}

}  // namespace

fs::path Library::pageURL(std::string_view id, std::int64_t page) const {
  return recordDir(id) / "pages" / pageFileName(page);
}

Library::RecordRead Library::readRecordUnlocked(std::string_view id, int recordsFolderFd) const {
  RecordRead read;
  if (!LibraryPaths::isDocumentId(id)) return read;
  const fs::path file = recordsFolderFd >= 0 ? fs::path(std::string(id)) / "record.json"
                                             : recordsDir_ / std::string(id) / "record.json";
  // Opening never waits on a FIFO planted in place of a record file.
  std::string problem;
  bool absent = false;
  std::optional<text::RegularFile> opened =
      text::openRegularFileAt(recordsFolderFd >= 0 ? recordsFolderFd : AT_FDCWD, file, &problem, &absent);
  std::optional<std::string> bytes;
  if (opened) {
    bool over = false;
    bytes = readWithinLimit([&](std::size_t limit) { return opened->readUpTo(limit); }, &over);
    if (!bytes) problem = over ? "it is larger than 16 MiB" : std::strerror(errno);
  }
  if (!bytes) {
    if (!absent) {
      read.state = RecordState::unreadable;
      read.problem = std::move(problem);
    }
    return read;
  }
  try {
    read.record = RecordFile::decode(*bytes);
    read.state = RecordState::readable;
    // A record folder copied under another name carries another document's id: saving through
    // it would overwrite that document's record.
    if (read.record->id != id) {
      read.state = RecordState::unreadable;
      read.problem = "it names the document \"" + read.record->id + "\"";
      read.record.reset();
    }
  } catch (const Error& error) {
    read.state = RecordState::unreadable;
    read.problem = error.what();
  }
  return read;
}

Library::RecordRead Library::readRecord(std::string_view id) const {
  std::lock_guard guard(recordLock_);
  return readRecordUnlocked(id);
}

void Library::failUnreadable(std::string_view id, const RecordRead& read) const {
  throw UnreadableRecordError("The record file of document " + std::string(id) +
                              " cannot be read: " + read.problem);
}

std::optional<RecordFile> Library::loadRecord(std::string_view id) const {
  return readRecord(id).record;
}

void Library::saveRecord(const RecordFile& record) const {
  std::lock_guard guard(recordLock_);
  write(record, recordDir(record.id) / "record.json");
}

std::optional<RecordFile> Library::mutateRecord(std::string_view id,
                                                const std::function<void(RecordFile&)>& change,
                                                UnreadableRecord unreadable) const {
  std::lock_guard guard(recordLock_);
  RecordRead read = readRecordUnlocked(id);
  if (read.state == RecordState::absent) return std::nullopt;
  if (read.state == RecordState::unreadable) {
    if (unreadable == UnreadableRecord::skip) return std::nullopt;
    failUnreadable(id, read);
  }
  change(*read.record);
  // Set before the record changes and cleared once the index holds the change: a process killed
  // in between leaves it for the next scan, which indexes the document again.
  text::writeFileAtomically(unindexedMarker(id), "");
  saveRecord(*read.record);
  return std::move(read.record);
}

fs::path Library::unindexedMarker(std::string_view id) const {
  return recordDir(id) / ".unindexed";
}

bool Library::isMarkedUnindexed(std::string_view id) const {
  struct stat info {};
  return ::lstat(unindexedMarker(id).c_str(), &info) == 0;
}

void Library::clearUnindexed(std::string_view id) const {
  // Inside a transaction the change is not committed yet: the marker stays for the next scan.
  if (db_->transactionDepth() > 0) return;
  std::error_code ec;
  fs::remove(unindexedMarker(id), ec);  // a marker left behind costs one more indexing only
}

void Library::updateUserEdits(std::string_view id, const std::function<void(UserEdits&)>& change,
                              UnreadableRecord unreadable) {
  // The write transaction starts first: when another process holds the database, the record
  // file stays as it was. Indexing takes the connection's lock before the record lock, never the
  // other way round.
  bool changed = false;
  db_->transaction([&] {
    changed = mutateRecord(
                  id, [&](RecordFile& record) { change(record.user); }, unreadable)
                  .has_value();
    if (changed) index(id);
  });
  if (changed) clearUnindexed(id);
}

std::vector<PageFile> Library::loadPages(std::string_view id) const {
  if (!LibraryPaths::isDocumentId(id)) return {};
  const fs::path folder = recordsDir_ / std::string(id) / "pages";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() == ".json") names.push_back(path.filename().string());
  }
  // Listing order is not fixed; by name it is.
  std::sort(names.begin(), names.end());

  std::vector<PageFile> pages;
  std::vector<bool> canonicalName;
  for (const std::string& name : names) {
    const auto text = readCapped(folder / name);
    if (!text) continue;
    try {
      PageFile page = PageFile::decode(*text);
      canonicalName.push_back(name == pageFileName(page.page));
      pages.push_back(std::move(page));
    } catch (const Error&) {
      // An unreadable page file counts as absent.
    }
  }

  // One file per page number: a stray copy left by a sync tool ("0001 2.json") must not add a
  // second row for the page. The file named after the page wins, else the first by name.
  std::vector<std::size_t> order(pages.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (pages[a].page != pages[b].page) return pages[a].page < pages[b].page;
    return canonicalName[a] && !canonicalName[b];
  });
  std::vector<PageFile> result;
  result.reserve(pages.size());
  for (const std::size_t i : order) {
    if (!result.empty() && result.back().page == pages[i].page) continue;
    result.push_back(std::move(pages[i]));
  }
  return result;
}

std::optional<Extraction> Library::loadExtraction(std::string_view id) const {
  if (!LibraryPaths::isDocumentId(id)) return std::nullopt;
  const auto text = readCapped(recordsDir_ / std::string(id) / "extraction.json");
  if (!text) return std::nullopt;
  try {
    return Extraction::decode(*text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool Library::recordFileExists(std::string_view id) const {
  if (!LibraryPaths::isDocumentId(id)) return false;
  struct stat info {};
  const fs::path file = recordsDir_ / std::string(id) / "record.json";
  return ::lstat(file.c_str(), &info) == 0;
}

std::vector<std::string> Library::allRecordIDs() const {
  std::vector<std::string> ids;
  DIR* dir = ::opendir(recordsDir_.c_str());
  if (!dir) return {};
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ids.emplace_back(entry->d_name);
  }
  const bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return {};
  std::sort(ids.begin(), ids.end());
  return ids;
}

namespace {

template <class T>
void writeRecordFile(const T& value, const fs::path& to) {
  // Encoding fails on text that is not UTF-8: before the folder exists, so none is left empty.
  const std::string encoded = value.encode();
  std::error_code ec;
  const fs::path folder = to.parent_path();
  text::createPrivateFolders(folder, ec);
  if (ec) throw LibraryError("Could not create the folder " + folder.string() + ": " + ec.message());
  text::writeFileAtomically(to, encoded);
}

}  // namespace

void Library::write(const RecordFile& value, const fs::path& to) {
  writeRecordFile(value, to);
}
void Library::write(const Extraction& value, const fs::path& to) {
  writeRecordFile(value, to);
}
void Library::write(const PageFile& value, const fs::path& to) {
  writeRecordFile(value, to);
}

// ---- Hashing ----

std::string Library::sha256(const fs::path& file) {
  return FileHashing::sha256(file);
}

std::optional<std::string> Library::htmlTitle(const fs::path& file) {
  return FileHashing::htmlTitle(file);
}

std::string Library::cachedHash(const fs::path& url, std::string_view rel, std::int64_t size,
                                std::optional<double> mtime) {
  FileHashing::FileCache cache(*db_);
  std::string hash = cache.hash(url, rel, size, mtime);
  cache.flush();  // a failed store does not give the hash
  return hash;
}

// ---- Summaries ----

std::string Library::ScanSummary::description() const {
  std::string text = text::grouped(total) + " documents (" + text::grouped(added) + " new, " +
                     text::grouped(moved) + " moved/renamed, " + text::grouped(missing) + " missing), " +
                     text::grouped(imagingStudies) + " imaging studies";
  if (skippedErrors >= 1) text += ", " + text::grouped(skippedErrors) + " unreadable";
  constexpr std::size_t named = 10;
  for (std::size_t i = 0; i < unread.size() && i < named; ++i)
    text += (i == 0 ? ": " : "; ") + unread[i].name + " (" + unread[i].reason + ")";
  if (unread.size() > named)
    text += "; and " + text::grouped(static_cast<std::int64_t>(unread.size() - named)) + " more";
  return text;
}

std::string Library::RebuildSummary::description() const {
  std::string text = "Index rebuilt for " + text::grouped(indexed) + " documents.";
  if (!failedIds.empty())
    text += " " + text::grouped(static_cast<std::int64_t>(failedIds.size())) + " could not be indexed.";
  return text;
}

}  // namespace orvane
