#include "core/library/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/library/file_hashing.h"
#include "core/store/schema.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"

namespace orvane {

namespace fs = std::filesystem;

// ---- Constants ----

const std::set<std::string, std::less<>>& Library::ignoredTopLevelDirs() {
  static const std::set<std::string, std::less<>> names{std::string(LegacyFolders::appFolder),
                                                        std::string(LegacyFolders::recordsAppFolder)};
  return names;
}

const std::map<std::string, std::string, std::less<>>& Library::documentExtensions() {
  // clang-format off
  static const std::map<std::string, std::string, std::less<>> kinds{
      {"pdf", "pdf"},
      {"jpg", "image"}, {"jpeg", "image"}, {"png", "image"}, {"heic", "image"}, {"heif", "image"},
      {"tif", "image"}, {"tiff", "image"},
      {"txt", "text"}, {"md", "text"},
      {"csv", "csv"},
      {"doc", "office"}, {"docx", "office"}, {"odt", "office"}, {"rtf", "office"},
      {"ppt", "unsupported"}, {"pptx", "unsupported"}, {"numbers", "unsupported"}, {"xls", "unsupported"},
      {"xlsx", "unsupported"}, {"pages", "unsupported"}, {"key", "unsupported"}};
  // clang-format on
  return kinds;
}

const std::set<std::string, std::less<>>& Library::ignoredNames() {
  static const std::set<std::string, std::less<>> names{"AGENTS.md", "CLAUDE.md",
                                                        "medical_project_memory.md"};
  return names;
}

std::optional<std::string> Library::documentKind(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  // A name that is only an extension (".pdf") has none, as a hidden file's name.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = text::asciiLowercase(fileName.substr(dot + 1));
  const auto& kinds = documentExtensions();
  const auto it = kinds.find(extension);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// ---- Construction ----

Library::Library(const LibraryPaths& paths, bool readOnly) : paths_(paths) {
  if (!readOnly) {
    const fs::path records = paths_.recordsDir();
    std::error_code ec;
    fs::create_directories(records, ec);
    if (ec) throw LibraryError("Could not create the folder " + records.string() + ": " + ec.message());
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
    bytes = opened->readUpTo(std::numeric_limits<std::size_t>::max());
    if (!bytes) problem = std::strerror(errno);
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
  throw LibraryError("The record file of document " + std::string(id) + " cannot be read: " + read.problem);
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
  saveRecord(*read.record);
  return std::move(read.record);
}

void Library::updateUserEdits(std::string_view id, const std::function<void(UserEdits&)>& change,
                              UnreadableRecord unreadable) {
  // Indexing takes the connection's lock: never while holding the record lock, which
  // mutateRecord has released on return.
  if (mutateRecord(
          id, [&](RecordFile& record) { change(record.user); }, unreadable))
    index(id);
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
    const auto text = text::readFile(folder / name);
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
  const auto text = text::readFile(recordsDir_ / std::string(id) / "extraction.json");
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
  std::error_code ec;
  const fs::path folder = to.parent_path();
  fs::create_directories(folder, ec);
  if (ec) throw LibraryError("Could not create the folder " + folder.string() + ": " + ec.message());
  text::writeFileAtomically(to, value.encode());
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
  std::string text = std::to_string(total) + " documents (" + std::to_string(added) + " new, " +
                     std::to_string(moved) + " moved/renamed, " + std::to_string(missing) + " missing), " +
                     std::to_string(imagingStudies) + " imaging studies";
  if (skippedErrors >= 1) text += ", " + std::to_string(skippedErrors) + " unreadable";
  return text;
}

std::string Library::RebuildSummary::description() const {
  std::string text = "Index rebuilt for " + std::to_string(indexed) + " documents.";
  if (!failedIds.empty()) text += " " + std::to_string(failedIds.size()) + " could not be indexed.";
  return text;
}

}  // namespace orvane
