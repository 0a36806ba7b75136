#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/backup/backup.h"
#include "core/backup/backup_archive.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/text/sha256.h"

namespace orvane::Backup {

namespace fs = std::filesystem;

namespace detail {
std::optional<std::string> latestExportDate(Database& db);
}

namespace {

void adoptHealthTables(Database& db, const fs::path& backupDatabase);
void mergeAdditions(Database& db, const fs::path& backupDatabase);

constexpr std::size_t manifestLimit = 256 * 1024 * 1024;
constexpr std::size_t linkLimit = 4096;

std::string entryName(std::string_view path) {
  return std::string(medicalFolder) + "/" + std::string(path);
}

using Hasher = text::Sha256;

std::optional<std::string> hashEntry(const Archive& archive, std::string_view name) {
  Hasher hasher;
  if (!archive.stream(name, [&](const char* data, std::size_t size) { hasher.add(data, size); }))
    return std::nullopt;
  return hasher.hexDigest();
}

Manifest readManifestFrom(const Archive& archive) {
  auto text = archive.readAll(manifestName, manifestLimit);
  if (!text) text = archive.readAll(legacyManifestName, manifestLimit);
  if (!text) throw BackupError::notABackup();
  return JSONConvention::decode<Manifest>(*text);
}

void sayEvery50(const Progress& progress, std::string_view label, std::size_t index, std::size_t total) {
  if (progress && index % 50 == 0)
    progress(std::string(label) + std::to_string(index) + "/" + std::to_string(total) + "\u2026");
}

// A descriptor closed with the object.
struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes below one destination root without ever following a link: every folder is entered with
// O_NOFOLLOW, files are made with O_EXCL under a temporary name and renamed without replacing.
class Destination {
 public:
  explicit Destination(const fs::path& root) : root_(fs::weakly_canonical(root)) {
    rootFd_ = Fd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd_.fd < 0)
      throw BackupError::archive("cannot open " + root_.string() + " (" + std::strerror(errno) + ")");
  }

  const fs::path& root() const { return root_; }

  // The folder holding the last component, made as needed; nothing when a parent is a link or a
  // file (a conflict: nothing is written through it).
  std::optional<Fd> parentOf(std::string_view path) {
    Fd current(::dup(rootFd_.fd));
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) return current;
      const std::string piece(path.substr(start, slash - start));
      start = slash + 1;
      if (piece.empty()) continue;
      int next = ::openat(current.fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (::mkdirat(current.fd, piece.c_str(), 0755) != 0 && errno != EEXIST)
          throw BackupError::archive("cannot make a folder for " + std::string(path) + " (" +
                                     std::strerror(errno) + ")");
        next = ::openat(current.fd, piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) return std::nullopt;
      current = Fd(next);
    }
  }

 private:
  fs::path root_;
  Fd rootFd_;
};

std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> readLinkAt(int dir, const std::string& name) {
  std::string target(linkLimit, '\0');
  const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  target.resize(std::size_t(length));
  return target;
}

std::optional<std::string> hashFileAt(int dir, const std::string& name) {
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Hasher hasher;
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(file.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    hasher.add(buffer.data(), std::size_t(got));
  }
  return hasher.hexDigest();
}

// A link target is safe when, read relative to the link's own folder without following any
// link, it stays inside the destination root.
bool isSafeSymlinkTarget(std::string_view target, std::string_view linkPath) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  const fs::path base = fs::path("/root") / fs::path(std::string(linkPath)).parent_path();
  const fs::path resolved = (base / fs::path(std::string(target))).lexically_normal();
  const std::string text = resolved.generic_string();
  return text == "/root" || text == "/root/" || text.starts_with("/root/");
}

struct Restorer {
  const Archive& archive;
  Destination& destination;
  Report& report;
  std::vector<std::pair<const FileEntry*, std::string>> links;  // made last

  // One entry: a copy when nothing is there, else a comparison. Links wait until the files are in.
  void handle(const FileEntry& entry, const std::string& destinationPath, const std::string& conflictName,
              bool linksNow) {
    if (entry.symlinkTarget && !linksNow) {
      if (!isSafeSymlinkTarget(*entry.symlinkTarget, destinationPath))
        throw BackupError::unsafePath(entry.path);
      links.emplace_back(&entry, destinationPath);
      return;
    }
    auto parent = destination.parentOf(destinationPath);
    if (!parent) {
      report.conflicts.push_back(conflictName);
      return;
    }
    const std::string name = lastComponent(destinationPath);
    struct stat info {};
    if (::fstatat(parent->fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      compare(entry, parent->fd, name, conflictName);
      return;
    }
    if (entry.symlinkTarget) {
      if (::symlinkat(entry.symlinkTarget->c_str(), parent->fd, name.c_str()) != 0) {
        if (errno == EEXIST) return compare(entry, parent->fd, name, conflictName);
        throw BackupError::archive("cannot make the link " + conflictName + " (" + std::strerror(errno) +
                                   ")");
      }
      ++report.restored;
      return;
    }
    copyFile(entry, parent->fd, name, conflictName);
  }

  void compare(const FileEntry& entry, int dir, const std::string& name, const std::string& conflictName) {
    const bool same = entry.symlinkTarget ? readLinkAt(dir, name) == entry.symlinkTarget
                                          : hashFileAt(dir, name) == std::optional<std::string>(entry.sha256);
    if (same)
      ++report.skippedSame;
    else
      report.conflicts.push_back(conflictName);
  }

  void copyFile(const FileEntry& entry, int dir, const std::string& name, const std::string& conflictName) {
    const std::string temporary = ".orvane-restore-" + std::to_string(::getpid()) + "-" + name.substr(0, 100);
    ::unlinkat(dir, temporary.c_str(), 0);
    Fd out(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0)
      throw BackupError::archive("cannot write " + conflictName + " (" + std::strerror(errno) + ")");
    Hasher hasher;
    bool written = true;
    int writeError = 0;
    const bool complete = archive.stream(entryName(entry.path), [&](const char* data, std::size_t size) {
      hasher.add(data, size);
      while (written && size > 0) {
        const ssize_t n = ::write(out.fd, data, size);
        if (n < 0) {
          if (errno == EINTR) continue;
          written = false;
          writeError = errno;
          break;
        }
        data += n;
        size -= std::size_t(n);
      }
    });
    if (!complete || hasher.hexDigest() != entry.sha256) {
      ::unlinkat(dir, temporary.c_str(), 0);
      throw BackupError::verifyFailed({entry.path});
    }
    if (!written) {
      ::unlinkat(dir, temporary.c_str(), 0);
      throw BackupError::archive("cannot write " + conflictName + " (" + std::strerror(writeError) + ")");
    }
    if (::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
      const int error = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      if (error == EEXIST) return compare(entry, dir, name, conflictName);
      throw BackupError::archive("cannot write " + conflictName + " (" + std::strerror(error) + ")");
    }
    ++report.restored;
  }

  void makeLinks() {
    for (const auto& [entry, path] : links) handle(*entry, path, path, true);
  }
};

void checkPaths(const Manifest& manifest) {
  for (const FileEntry& entry : manifest.files) safeURL(entry.path, "/");
}

// The database stage of a merge: the live database copied aside, the index rebuilt from the
// record files, the folder scanned, then what only the backup's database holds brought over.
void mergeDatabase(Library& library, const Archive& archive, const Manifest& manifest, Report& report,
                   const Progress& progress) {
  if (progress) progress("Updating the database\u2026");
  Database& db = library.db();
  const fs::path dataDir = library.paths().dataDir();
  std::string stamp = ISO::now();
  for (char& c : stamp)
    if (c == ':') c = '-';
  fs::path aside = dataDir / ("health.pre-restore-" + stamp + ".sqlite");
  for (int n = 2; fs::exists(aside); ++n)
    aside = dataDir / ("health.pre-restore-" + stamp + "-" + std::to_string(n) + ".sqlite");
  db.run("VACUUM INTO ?", {aside.string()});
  library.rebuildIndex();
  library.scan();

  // The backup's database goes to a private folder so SQLite can attach it.
  std::string pattern = (fs::temp_directory_path() / "orvane-restore-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw BackupError::archive("cannot make a temporary folder");
  const fs::path scratch = pattern;
  struct RemoveScratch {
    fs::path path;
    ~RemoveScratch() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removeScratch{scratch};
  std::optional<fs::path> backupDatabase;
  for (const char* candidate : {"Orvane/Data/health.sqlite", "Tessary/Data/health.sqlite"}) {
    if (!archive.entry(entryName(candidate)).exists) continue;
    const fs::path copy = scratch / "backup.sqlite";
    Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) throw BackupError::archive("cannot copy the backup's database");
    bool ok = true;
    if (!archive.stream(entryName(candidate),
                        [&](const char* data, std::size_t size) {
                          ok = ok && ::write(out.fd, data, size) == ssize_t(size);
                        }) ||
        !ok)
      throw BackupError::verifyFailed({candidate});
    backupDatabase = copy;
    break;
  }

  const std::optional<std::string> current = detail::latestExportDate(db);
  const std::string asideName = aside.filename().string();
  if (backupDatabase && manifest.healthExportDate && (!current || *current < *manifest.healthExportDate)) {
    db.withLock([&] { adoptHealthTables(db, *backupDatabase); });
    report.databaseAction = "index rebuilt; Apple Health data from the backup (export " +
                            manifest.healthExportDate->substr(0, 10) +
                            ") adopted; previous database kept as " + asideName;
  } else {
    report.databaseAction =
        "index rebuilt; current Apple Health data kept (it is as new or newer); previous database kept as " +
        asideName;
  }
  if (backupDatabase) db.withLock([&] { mergeAdditions(db, *backupDatabase); });
}

}  // namespace

namespace {

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::vector<std::string> columnsOf(Database& db, std::string_view schema, std::string_view table) {
  std::vector<std::string> names;
  try {
    for (const Row& row : db.query(std::string("SELECT name FROM pragma_table_info(?, ?)"), {table, schema}))
      if (auto name = row.string("name")) names.push_back(*name);
  } catch (const std::exception&) {
    names.clear();
  }
  return names;
}

std::string commonColumns(Database& db, std::string_view other, std::string_view table) {
  const auto mine = columnsOf(db, "main", table);
  const auto theirs = columnsOf(db, other, table);
  std::string list;
  for (const std::string& column : mine) {
    if (std::find(theirs.begin(), theirs.end(), column) == theirs.end()) continue;
    if (!list.empty()) list += ", ";
    list += quoted(column);
  }
  return list;
}

void adoptHealthTables(Database& db, const fs::path& backupDatabase) {
  db.run("ATTACH DATABASE ? AS b", {backupDatabase.string()});
  try {
    db.transaction([&] {
      for (const char* table : {"health_samples", "health_daily", "health_types", "health_workouts",
                                "health_ecg", "health_profile", "health_imports"}) {
        const std::string columns = commonColumns(db, "b", table);
        if (columns.empty()) continue;
        db.execute(std::string("DELETE FROM main.") + table + "; INSERT INTO main." + table + "(" + columns +
                   ") SELECT " + columns + " FROM b." + table + ";");
      }
    });
  } catch (...) {
    try {
      db.execute("DETACH DATABASE b;");
    } catch (...) {
    }
    throw;
  }
  try {
    db.execute("DETACH DATABASE b;");
  } catch (...) {
  }
}

void mergeAdditions(Database& db, const fs::path& backupDatabase) {
  db.run("ATTACH DATABASE ? AS m", {backupDatabase.string()});
  auto detach = [&db] {
    try {
      db.execute("DETACH DATABASE m;");
    } catch (...) {
    }
  };
  try {
    if (db.scalar(
            "SELECT COUNT(*) FROM m.sqlite_master WHERE type = 'table' AND name = 'health_glucose_meals'") >
        0)
      db.execute(
          "INSERT OR IGNORE INTO main.health_glucose_meals(sample_key, meal_time)\n"
          "SELECT sample_key, meal_time FROM m.health_glucose_meals;");
    std::int64_t logs = 0;
    try {
      logs = db.scalar(
          "SELECT COUNT(*) FROM m.sqlite_master WHERE type = 'table' AND name = 'manual_measurements'");
    } catch (const std::exception&) {
      logs = 0;
    }
    if (logs > 0) {
      const std::string columns = commonColumns(db, "m", "manual_imports");
      db.transaction([&] {
        // A NULL file in the library's import list must not hide every backup row.
        db.execute(
            "INSERT INTO main.manual_measurements(date, at, name, value, unit, source_file, row, note)\n"
            "  SELECT date, at, name, value, unit, source_file, row, note FROM m.manual_measurements AS x\n"
            "   WHERE NOT EXISTS (SELECT 1 FROM main.manual_imports AS i WHERE i.file = x.source_file);");
        if (!columns.empty())
          db.execute("INSERT INTO main.manual_imports(" + columns + ")\n  SELECT " + columns +
                     " FROM m.manual_imports AS x\n"
                     "   WHERE NOT EXISTS (SELECT 1 FROM main.manual_imports AS i WHERE i.file = x.file);");
      });
    }
  } catch (...) {
    detach();
    throw;
  }
  detach();
}

}  // namespace

Manifest readManifest(const fs::path& file, const std::optional<std::string>& password) {
  const Archive archive(file, password);
  return readManifestFrom(archive);
}

std::pair<Manifest, Report> verify(const fs::path& file, const std::optional<std::string>& password,
                                   const Progress& progress, std::stop_token stop) {
  const Archive archive(file, password);
  Manifest manifest = readManifestFrom(archive);
  Report report;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (stop.stop_requested()) throw Cancelled();
    sayEvery50(progress, "Verifying ", i, manifest.files.size());
    const FileEntry& entry = manifest.files[i];
    bool good = false;
    try {
      safeURL(entry.path, "/");
      const std::string name = entryName(entry.path);
      if (entry.symlinkTarget) {
        good = archive.entry(name).isLink && archive.readAll(name, linkLimit) == entry.symlinkTarget;
      } else {
        good = !archive.entry(name).isLink &&
               hashEntry(archive, name) == std::optional<std::string>(entry.sha256);
      }
    } catch (const BackupError& e) {
      if (e.kind() != BackupError::Kind::unsafePath) throw;
    }
    if (good)
      ++report.verifiedFiles;
    else
      report.failedFiles.push_back(entry.path);
  }
  return {std::move(manifest), std::move(report)};
}

Report restore(const fs::path& file, const std::optional<std::string>& password, const RestoreMode& mode,
               const Progress& progress, std::stop_token stop) {
  const Archive archive(file, password);
  const Manifest manifest = readManifestFrom(archive);
  // Every path is checked before anything is written.
  checkPaths(manifest);
  Report report;
  const std::size_t total = manifest.files.size();

  if (const auto* newFolder = std::get_if<NewFolder>(&mode)) {
    std::error_code error;
    fs::create_directories(newFolder->folder, error);
    if (error)
      throw BackupError::archive("cannot make " + newFolder->folder.string() + " (" + error.message() + ")");
    Destination destination(newFolder->folder);
    Restorer restorer{archive, destination, report, {}};
    for (std::size_t i = 0; i < total; ++i) {
      if (stop.stop_requested()) throw Cancelled();
      sayEvery50(progress, "Restoring ", i, total);
      const FileEntry& entry = manifest.files[i];
      restorer.handle(entry, entry.path, entry.path, false);
    }
    restorer.makeLinks();
    report.databaseAction = "restored with the files";
    return report;
  }

  Library& library = *std::get<MergeInto>(mode).library;
  const std::string dataPrefix = library.paths().relative(library.paths().dataDir()) + "/";
  const std::string ownDatabase = library.paths().relative(library.paths().databaseURL());
  Destination destination(library.paths().root());
  Restorer restorer{archive, destination, report, {}};
  for (std::size_t i = 0; i < total; ++i) {
    if (stop.stop_requested()) throw Cancelled();
    sayEvery50(progress, "Restoring missing files ", i, total);
    const FileEntry& entry = manifest.files[i];
    const std::string& path = entry.path;
    if (path == "Orvane/Data/health.sqlite" || path == "Tessary/Data/health.sqlite" || path == ownDatabase)
      continue;
    bool skip = false;
    for (const char* prefix : {"Orvane.app/", "Tessary.app/", "Orvane/Source/", "Tessary/Source/",
                               "Orvane/Scripts/", "Tessary/Scripts/"})
      skip = skip || path.starts_with(prefix);
    if (skip) continue;
    std::string mapped = path;
    for (const std::string_view prefix :
         {std::string_view("Orvane/Data/"), std::string_view("Tessary/Data/")}) {
      if (mapped.starts_with(prefix) && prefix != dataPrefix) {
        mapped = dataPrefix + mapped.substr(prefix.size());
        break;
      }
    }
    restorer.handle(entry, mapped, mapped, false);
  }
  restorer.makeLinks();
  mergeDatabase(library, archive, manifest, report, progress);
  return report;
}

}  // namespace orvane::Backup
