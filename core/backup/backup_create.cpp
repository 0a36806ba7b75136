#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/backup/age_format.h"
#include "core/backup/backup.h"
#include "core/backup/backup_archive.h"
#include "core/backup/backup_files.h"
#include "core/backup/zip_writer.h"
#include "core/imports/health_import.h"
#include "core/imports/health_series.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/store/schema.h"
#include "core/text/file_read.h"
#include "core/text/file_system.h"
#include "core/text/folding.h"
#include "core/text/unique_fd.h"

namespace orvane::Backup {

namespace fs = std::filesystem;

namespace {

using text::UniqueFd;

// The program folders that hold the application's own data, current and legacy.
constexpr std::string_view appFolders[] = {"Orvane/", "Tessary/"};

bool insideDataFolder(std::string_view relative) {
  for (std::string_view app : appFolders)
    if (relative.starts_with(std::string(app) + "Data/")) return true;
  return false;
}

bool inside(std::string_view relative, std::string_view folder) {
  return relative == folder || (relative.starts_with(folder) && relative[folder.size()] == '/');
}

// The application's settings folders (today's and earlier names) that lie inside the records
// folder, relative to it: they hold the API key and PDF passwords when no keyring is used.
std::vector<std::string> settingsFolders(const fs::path& root) {
  const fs::path support = Environment::process().applicationSupport();
  std::vector<std::string> found;
  std::vector<std::string_view> names{LegacyFolders::appFolder};
  names.insert(names.end(), LegacyFolders::supportFolders.begin(), LegacyFolders::supportFolders.end());
  for (const std::string_view name : names) {
    std::error_code error;
    const fs::path folder = fs::weakly_canonical(support / name, error);
    if (error) continue;
    const fs::path relative = folder.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..") continue;
    found.push_back(relative == "." ? std::string() : relative.generic_string());
  }
  return found;
}

bool excluded(std::string_view relative, const Options& options, const std::vector<std::string>& imagingRoots,
              const std::vector<std::string>& privateFolders) {
  for (const std::string& folder : privateFolders)
    if (folder.empty() || inside(relative, folder)) return true;
  const std::string name = files::lastComponent(relative);
  if (name == ".DS_Store" || name.starts_with(".orvane-") || name.starts_with(".tessary-")) return true;
  if (relative.find(".pre-restore-") != std::string_view::npos) return true;
  // Database side files, build folders and the live database are the program's own, so these
  // rules hold only inside its data folder: a user's "food-journal" elsewhere is kept.
  if (insideDataFolder(relative)) {
    if (name.ends_with("-journal") || name.ends_with("-wal") || name.ends_with("-shm") || name == ".build")
      return true;
    if (relative.ends_with("Data/health.sqlite")) return true;
    // The Apple Health series are made again from the database whenever missing.
    for (std::string_view app : appFolders)
      if (inside(relative, std::string(app) + "Data/" + std::string(HealthSeries::folderName))) return true;
  }
  if (!options.includeImaging) {
    const std::string lower = text::asciiLowercase(relative);
    for (const std::string& root : imagingRoots)
      if (relative.starts_with(root + "/") && !lower.ends_with(".pdf")) return true;
  }
  if (!options.includeHealthExport) {
    if (text::asciiLowercase(name) == "export.zip" ||
        relative.find("apple_health_export") != std::string_view::npos)
      return true;
  }
  return false;
}

// Pictures, PDFs, archives and compressed DICOM pixels gain nothing from a second compression.
bool worthCompressing(const std::string& name, int fd) {
  const std::string lower = text::asciiLowercase(name);
  for (const char* ending :
       {".jpg",  ".jpeg", ".png",     ".pdf",   ".zip", ".heic", ".heif", ".gif", ".webp",
        ".mp4",  ".mov",  ".m4a",     ".mp3",   ".gz",  ".bz2",  ".xz",   ".7z",  ".xlsx",
        ".docx", ".pptx", ".numbers", ".pages", ".key", ".jp2",  ".j2k",  ".age"})
    if (lower.ends_with(ending)) return false;
  const bool dicomName = lower.ends_with(".dcm") || lower.find('.') == std::string::npos;
  if (dicomName) {
    std::string head(4096, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(got > 0 ? std::size_t(got) : 0);
    // JPEG, JPEG-LS, JPEG 2000 and RLE transfer syntaxes all begin so.
    if (head.size() > 132 && head.compare(128, 4, "DICM") == 0 &&
        (head.find("1.2.840.10008.1.2.4.") != std::string::npos ||
         head.find("1.2.840.10008.1.2.5") != std::string::npos))
      return false;
  }
  return true;
}

struct Item {
  std::string relative;
  enum class Kind { folder, file, link } kind;
  std::string linkTarget;
  std::time_t modified = 0;
  std::uint32_t permissions = 0;
};

// Walks the records folder from descriptor to descriptor, so that no path grows too long for the
// system however deep the folders go, and nothing met is left out without a word: what can't be
// entered, listed or looked at is named, and the backup is not made.
class Collector {
 public:
  Collector(const fs::path& root, const Options& options, const std::vector<std::string>& imagingRoots,
            std::stop_token stop)
      : root_(root),
        options_(options),
        imagingRoots_(imagingRoots),
        privateFolders_(settingsFolders(root)),
        stop_(std::move(stop)) {}

  std::vector<Item> collect() {
    const UniqueFd top(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) throw BackupError::archive("cannot read " + root_.string());
    folder(top.get(), {});
    if (!problems_.empty()) {
      std::sort(problems_.begin(), problems_.end());
      throw BackupError::archive("cannot read " + listed(problems_));
    }
    std::sort(items_.begin(), items_.end(),
              [](const Item& a, const Item& b) { return a.relative < b.relative; });
    return std::move(items_);
  }

 private:
  // The first of the items that could not be read, each with its reason, and how many more.
  static std::string listed(const std::vector<std::string>& problems) {
    constexpr std::size_t shown = 20;
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < shown; ++i) text += (i ? ", " : "") + problems[i];
    if (problems.size() > shown) text += " and " + std::to_string(problems.size() - shown) + " more";
    return text;
  }

  void problem(const std::string& relative, int error) {
    problems_.push_back(relative + " (" + std::strerror(error) + ")");
  }

  // `prefix` is the folder's relative path followed by "/", empty for the records folder.
  void folder(int fd, const std::string& prefix) {
    std::vector<std::string> names;
    const std::string here = prefix.empty() ? root_.string() : prefix.substr(0, prefix.size() - 1);
    DIR* listing = ::fdopendir(::dup(fd));
    if (!listing) return problem(here, errno);
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    const int listError = errno;
    ::closedir(listing);
    if (listError != 0) return problem(here, listError);
    for (const std::string& name : names) {
      if (stop_.stop_requested()) throw Cancelled();
      std::string relative = prefix + name;
      struct stat info {};
      if (text::fileSystem().statusAt(fd, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
        // What went away since the folder was listed is no longer part of it.
        if (errno != ENOENT) problem(relative, errno);
        continue;
      }
      if (excluded(relative, options_, imagingRoots_, privateFolders_)) continue;
      // What the program wrote is private, whatever an older version made of it; the user's own
      // files keep the permissions they have.
      Item item{relative,
                Item::Kind::file,
                {},
                info.st_mtime,
                files::programsOwn(relative) ? ZipWriter::privateFile : std::uint32_t(info.st_mode & 0777)};
      if (S_ISLNK(info.st_mode)) {
        item.kind = Item::Kind::link;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(fd, name.c_str(), target.data(), target.size());
        if (length < 0) {
          if (errno != ENOENT) problem(relative, errno);
          continue;
        }
        target.resize(std::size_t(length));
        item.linkTarget = std::move(target);
      } else if (S_ISDIR(info.st_mode)) {
        item.kind = Item::Kind::folder;
        if (files::programsOwn(relative)) item.permissions = ZipWriter::privateFolder;
        const UniqueFd inside(
            text::fileSystem().openAt(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inside.valid()) {
          if (errno != ENOENT) problem(relative, errno);
          continue;
        }
        items_.push_back(std::move(item));
        folder(inside.get(), relative + "/");
        continue;
      } else if (!S_ISREG(info.st_mode)) {
        continue;  // sockets, FIFOs and devices hold no document
      }
      items_.push_back(std::move(item));
    }
  }

  const fs::path& root_;
  const Options& options_;
  const std::vector<std::string>& imagingRoots_;
  const std::vector<std::string> privateFolders_;
  std::stop_token stop_;
  std::vector<Item> items_;
  std::vector<std::string> problems_;
};

// Opens the files of the records folder from the folders that hold them, the chain of folders kept
// open between files, so that a path of any length is reached and each folder is walked once.
class FolderChain {
 public:
  explicit FolderChain(const fs::path& root)
      : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), shown_(root) {}

  std::optional<text::RegularFile> open(std::string_view relative, std::string* problem) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
      const std::size_t slash = relative.find('/', start);
      if (slash == std::string_view::npos) break;
      pieces.emplace_back(relative.substr(start, slash - start));
      start = slash + 1;
    }
    std::size_t same = 0;
    while (same < pieces.size() && same < chain_.size() && chain_[same].first == pieces[same]) ++same;
    chain_.resize(same);
    for (std::size_t i = same; i < pieces.size(); ++i) {
      const int from = chain_.empty() ? root_.get() : chain_.back().second.get();
      UniqueFd next(text::fileSystem().openAt(from, pieces[i].c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) {
        if (problem) *problem = std::strerror(errno);
        return std::nullopt;
      }
      chain_.emplace_back(pieces[i], std::move(next));
    }
    if (!root_.valid()) {
      if (problem) *problem = "cannot read " + shown_.string();
      return std::nullopt;
    }
    return text::openRegularFileAt(chain_.empty() ? root_.get() : chain_.back().second.get(),
                                   files::lastComponent(relative), problem);
  }

 private:
  UniqueFd root_;
  fs::path shown_;
  std::vector<std::pair<std::string, UniqueFd>> chain_;
};

std::string readme(const Manifest& manifest) {
  const std::string day = ISO::timestamp(manifest.createdAt).substr(0, 10);
  std::string text = "Orvane \u00B7 backup of " + day + "\n\n";
  text += "Medical/ is a complete copy of your records folder: " + std::to_string(manifest.documents) +
          " documents (" + std::to_string(manifest.pages) + " transcribed pages),\n";
  if (manifest.includesImaging) text += "imaging studies, ";
  if (manifest.includesHealthExport) text += "the Apple Health export, ";
  text += "and Orvane's data\n";
  text += "(database, translations, extracted data, saved chats).\n\n";
  text += "Restore with the app: Orvane \u2192 File \u2192 Restore from Backup\u2026\n";
  text += "Restore by hand: unzip this file (an encrypted backup, ending in .age, first needs\n";
  text +=
      "\"age -d -o backup.zip <this file>\"), then open the Medical folder with Orvane as its records "
      "folder.\n";
  text += "Every file's SHA-256 is listed in \"" + std::string(manifestName) + "\".\n\n";
  text +=
      "Not included: your OpenAI API key and saved PDF passwords \u2014 re-enter them in Orvane \u2192 "
      "Settings.";
  return text;
}

// A write that fails names the file the user chose, not the temporary one it goes to first.
void writeAll(int fd, const char* data, std::size_t size, const std::string& shown) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw BackupError::cannotWrite(shown, errno);
    }
    data += written;
    size -= std::size_t(written);
  }
}

// Buffers the archive's bytes into large writes, through the encryption when there is a password.
// Sealing and writing then run on a thread of their own, beside the reading, hashing and
// compressing of the next bytes, so that encryption adds little to the time of a backup.
class Output {
 public:
  Output(int fd, const Options& options, std::string shown) : fd_(fd), shown_(std::move(shown)) {
    if (options.password) {
      try {
        encryptor_ = std::make_unique<age::Encryptor>(fd, *options.password, options.workFactor);
      } catch (const age::WriteError& e) {
        throw BackupError::cannotWrite(shown_, e.error());
      }
      worker_ = std::thread([this] { sealQueued(); });
    }
    buffer_.reserve(capacity);
  }
  ~Output() { stopWorker(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void write(const char* data, std::size_t size) {
    if (buffer_.size() + size > capacity) flush();
    if (size >= capacity && !encryptor_) return writeAll(fd_, data, size, shown_);
    buffer_.append(data, size);
  }
  void finish() {
    flush();
    if (!encryptor_) return;
    stopWorker();
    if (failure_) std::rethrow_exception(failure_);
    try {
      encryptor_->finish();
    } catch (const age::WriteError& e) {
      throw BackupError::cannotWrite(shown_, e.error());
    }
  }

 private:
  static constexpr std::size_t capacity = 1 << 20;
  static constexpr std::size_t queued = 2;

  void flush() {
    if (buffer_.empty()) return;
    if (!encryptor_) {
      writeAll(fd_, buffer_.data(), buffer_.size(), shown_);
      buffer_.clear();
      return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < queued || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(buffer_));
    if (!spare_.empty()) {
      buffer_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      buffer_ = std::string();
      buffer_.reserve(capacity);
    }
    ready_.notify_one();
  }

  void sealQueued() {
    for (;;) {
      std::string next;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      std::exception_ptr failure;
      try {
        encryptor_->write(next.data(), next.size());
      } catch (const age::WriteError& e) {
        failure = std::make_exception_ptr(BackupError::cannotWrite(shown_, e.error()));
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        const std::lock_guard lock(mutex_);
        failure_ = failure;
        room_.notify_all();
        return;
      }
      next.clear();
      const std::lock_guard lock(mutex_);
      spare_.push_back(std::move(next));
      room_.notify_all();
    }
  }

  void stopWorker() {
    if (!worker_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    worker_.join();
  }

  int fd_;
  std::string shown_;
  std::unique_ptr<age::Encryptor> encryptor_;
  std::string buffer_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

std::int64_t count(Database& db, std::string_view sql) {
  try {
    return db.scalar(sql);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

Manifest create(Library& library, const fs::path& to, const Options& options, const Progress& progress,
                std::stop_token stop) {
  auto say = [&](std::string_view text) {
    if (progress) progress(text);
  };
  if (options.password && options.password->empty()) throw BackupError::emptyPassword();

  const fs::path root = library.paths().root();
  std::error_code error;
  const fs::path folder =
      fs::weakly_canonical(to.parent_path().empty() ? fs::current_path() : to.parent_path(), error);
  const fs::path destination = (folder / to.filename()).lexically_normal();
  std::string rootText = root.string();
  if (!rootText.ends_with('/')) rootText += '/';
  if (destination == root || destination.string().starts_with(rootText))
    throw BackupError::destinationInsideLibrary();

  files::RunNote note;
  note.add(files::RunNote::Kind::backup, folder);
  note.add(files::RunNote::Kind::backup, library.paths().dataDir());
  // What a killed backup left: a partial archive beside the destination, a database snapshot in
  // the data folder, and the snapshot folders of older versions in the temporary folder.
  files::removeStale(folder, ".orvane-backup-");
  files::removeStale(library.paths().dataDir(), ".orvane-backup-");
  files::removeStale(fs::temp_directory_path(error), "orvane-backup-");

  say("Collecting files\u2026");
  const std::vector<std::string> imagingRoots = library.findImagingRoots();
  const std::vector<Item> items = Collector(root, options, imagingRoots, stop).collect();
  {
    Manifest links;
    for (const Item& item : items)
      if (item.kind == Item::Kind::link) links.files.push_back({item.relative, 0, "", item.linkTarget});
    for (const auto& [path, end] : linksPassedOver(links))
      say("The link \u201C" + path + "\u201D " + LinkWords::leads(end) +
          ": it is kept in the backup, but a restore won't recreate it.");
  }

  say("Snapshotting the database\u2026");
  // The plain-text snapshot stays in a private folder of the library's own, never in the
  // shared temporary folder, and a killed backup's copy is found there and removed next time.
  files::ScratchFolder scratch(library.paths().dataDir(), ".orvane-backup-");
  const fs::path snapshot = scratch.path() / "health.sqlite";
  files::makePrivateFile(snapshot);
  library.db().run("VACUUM INTO ?", {snapshot.string()});
  const std::string databaseRelative = library.paths().relative(library.paths().databaseURL());

  Manifest manifest;
  manifest.createdAt = ISO::currentTimestamp();
  manifest.schemaVersion = Schema::version;
  manifest.encrypted = options.password.has_value();
  manifest.includesImaging = options.includeImaging;
  manifest.includesHealthExport = options.includeHealthExport;
  Database& db = library.db();
  manifest.documents = count(db, "SELECT COUNT(*) FROM documents WHERE status <> 'missing'");
  manifest.pages = count(db, "SELECT COUNT(*) FROM pages");
  manifest.healthSamples = count(db, "SELECT COUNT(*) FROM health_samples");
  manifest.healthExportDate = AppleHealthImporter::currentExportDate(db);

  // The archive is written under a temporary name beside the destination, readable by the user
  // only, and renamed into place once complete.
  const fs::path temporary = folder / files::randomName(".orvane-backup-", ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw BackupError::cannotWrite(folder.string(), errno);
  files::lockInUse(fd);
  bool placed = false;
  struct Cleanup {
    int fd;
    const fs::path& temporary;
    bool& placed;
    ~Cleanup() {
      ::close(fd);
      if (!placed) ::unlink(temporary.c_str());
    }
  } cleanup{fd, temporary, placed};

  say("Computing checksums\u2026");
  say(options.password ? "Writing the backup archive (encrypted)\u2026" : "Writing the backup archive\u2026");
  Output output(fd, options, destination.string());
  ZipWriter zip([&output](const char* data, std::size_t size) { output.write(data, size); });
  const std::string prefix = std::string(medicalFolder) + "/";
  struct stat rootInfo {};
  zip.addFolder(prefix, std::time(nullptr),
                ::stat(root.c_str(), &rootInfo) == 0 ? rootInfo.st_mode & 0777 : ZipWriter::privateFolder);

  FolderChain folders(root);
  // The snapshot is read by its path; the records folder's files through their folders.
  auto addFile = [&](const std::string& relative, const std::optional<fs::path>& source, std::time_t modified,
                     std::uint32_t permissions) {
    std::string problem;
    auto file = source ? text::openRegularFile(*source, &problem) : folders.open(relative, &problem);
    if (!file) throw BackupError::archive("cannot read " + relative + " (" + problem + ")");
    const auto written = zip.addStream(
        prefix + relative, worthCompressing(files::lastComponent(relative), file->fd()), modified,
        [&](char* buffer, std::size_t size) -> std::size_t {
          if (stop.stop_requested()) throw Cancelled();
          const ssize_t got = file->readSome(buffer, size);
          if (got < 0)
            throw BackupError::archive("cannot read " + relative + " (" + std::strerror(errno) + ")");
          return std::size_t(got);
        },
        file->size(), permissions);
    manifest.files.push_back({relative, std::int64_t(written.size), written.sha256, std::nullopt});
    manifest.totalBytes += std::int64_t(written.size);
  };

  bool snapshotAdded = false;
  for (const Item& item : items) {
    if (stop.stop_requested()) throw Cancelled();
    switch (item.kind) {
      case Item::Kind::folder:
        zip.addFolder(prefix + item.relative, item.modified, item.permissions);
        break;
      case Item::Kind::link:
        zip.addSymlink(prefix + item.relative, item.linkTarget, item.modified);
        manifest.files.push_back({item.relative, 0, "", item.linkTarget});
        break;
      case Item::Kind::file:
        addFile(item.relative, std::nullopt, item.modified, item.permissions);
        break;
    }
    // The snapshot takes the live database's place, right after the folder that holds it.
    if (!snapshotAdded && item.kind == Item::Kind::folder &&
        databaseRelative.starts_with(item.relative + "/") &&
        databaseRelative.find('/', item.relative.size() + 1) == std::string::npos) {
      addFile(databaseRelative, snapshot, std::time(nullptr), ZipWriter::privateFile);
      snapshotAdded = true;
    }
  }
  if (!snapshotAdded) addFile(databaseRelative, snapshot, std::time(nullptr), ZipWriter::privateFile);

  std::stable_sort(manifest.files.begin(), manifest.files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
  const std::string manifestText = JSONConvention::encode(manifest);
  // A restore reads no larger manifest, so a backup that needs one would never come back.
  if (manifestText.size() > manifestLimit)
    throw BackupError::archive("the records folder holds too many files for one backup (" +
                               std::to_string(manifest.files.size()) + ")");
  zip.addBytes(manifestName, manifestText, true, std::time(nullptr));
  zip.addBytes(readmeName, readme(manifest), true, std::time(nullptr));
  zip.finish();
  output.finish();
  if (text::fileSystem().sync(fd) != 0) throw BackupError::cannotWrite(destination.string(), errno);
  // Read back as a restore reads it: a backup the program can't open is never called made.
  try {
    checkReadable(temporary, options.password, manifest);
  } catch (const BackupError& e) {
    std::string reason = e.what();
    if (reason.ends_with('.')) reason.pop_back();
    throw BackupError::archive("the finished backup can't be read back, so it was not kept (" + reason + ")");
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0)
    throw BackupError::archive("cannot put the backup at " + destination.string() + " (" +
                               std::strerror(errno) + ")");
  placed = true;
  return manifest;
}

bool isEncrypted(const fs::path& file) {
  return Archive::isEncrypted(file);
}

}  // namespace orvane::Backup
