#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "core/backup/backup.h"
#include "core/backup/backup_archive.h"
#include "core/backup/backup_files.h"
#include "core/imports/health_import.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/text/file_system.h"
#include "core/text/sha256.h"

namespace orvane::Backup {

namespace fs = std::filesystem;

namespace {

using text::UniqueFd;

constexpr std::size_t linkLimit = 4096;
// A backup's database up to this size is attached from memory, so no plain copy of it reaches the
// disk; a larger one goes to a private folder in the library's data folder for the merge.
constexpr std::uint64_t memoryDatabaseLimit = 512ull * 1024 * 1024;

// Where a backup holds the library database, under the program's current or earlier name.
constexpr std::string_view backupDatabases[] = {"Orvane/Data/health.sqlite", "Tessary/Data/health.sqlite"};
bool isBackupDatabase(std::string_view path) {
  return path == backupDatabases[0] || path == backupDatabases[1];
}

std::string entryName(std::string_view path) {
  return std::string(medicalFolder) + "/" + std::string(path);
}

using Hasher = text::Sha256;

Manifest readManifestFrom(const Archive& archive) {
  for (const std::string_view name : {manifestName, legacyManifestName}) {
    const Archive::Entry found = archive.entry(name);
    if (!found.exists) continue;
    if (found.size > manifestLimit)
      throw BackupError::archive("its manifest is larger than " + std::to_string(manifestLimit >> 20) +
                                 " MB, more than any backup needs");
    const auto text = archive.readAll(name, manifestLimit);
    if (!text)
      throw BackupError::damaged("its manifest (\u201C" + std::string(name) + "\u201D) can't be read");
    return JSONConvention::decode<Manifest>(*text);
  }
  throw BackupError::notABackup();
}

// Streams a file entry to `each` and says whether it is what the manifest lists: the same size
// and the same SHA-256. No more than the listed size is ever passed on, so a member that holds
// more than its manifest says cannot fill the disk.
bool streamChecked(const Archive& archive, const FileEntry& entry,
                   const std::function<void(const char*, std::size_t)>& each) {
  const std::string name = entryName(entry.path);
  const Archive::Entry found = archive.entry(name);
  if (entry.size < 0 || !found.exists || found.isLink || found.size != std::uint64_t(entry.size))
    return false;
  Hasher hasher;
  std::uint64_t total = 0;
  const bool complete = archive.stream(
      name,
      [&](const char* data, std::size_t size) {
        hasher.add(data, size);
        total += size;
        if (each) each(data, size);
      },
      std::uint64_t(entry.size));
  return complete && total == std::uint64_t(entry.size) && hasher.hexDigest() == entry.sha256;
}

void sayEvery50(const Progress& progress, std::string_view label, std::size_t index, std::size_t total) {
  if (progress && index % 50 == 0)
    progress(std::string(label) + std::to_string(index) + "/" + std::to_string(total) + "\u2026");
}

// The process's file-creation mask, read without setting it (another thread may be making a file
// meanwhile); 022 when it cannot be read.
mode_t fileCreationMask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return 022;
  mode_t mask = 022;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

// Makes a folder and its missing parents private to the user (folders that exist keep their modes);
// what it made is added to `made`, parents first, and noted before it is made.
void makeFolders(const fs::path& folder, std::vector<fs::path>& made, files::RunNote& note) {
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  if (folder.has_parent_path() && folder.parent_path() != folder)
    makeFolders(folder.parent_path(), made, note);
  note.add(files::RunNote::Kind::madeFolder, folder);
  if (::mkdir(folder.c_str(), 0700) == 0)
    made.push_back(folder);
  else if (errno != EEXIST)
    throw BackupError::cannotWrite(folder.string(), errno);
}

// Writes below one destination root without ever following a link: every folder is entered with
// O_NOFOLLOW, files are made with O_EXCL under a temporary name and renamed without replacing.
// What it makes is the user's alone (0600 files in 0700 folders) until the restore gives the
// user's files and folders their saved permissions.
class Destination {
 public:
  explicit Destination(const fs::path& root) : root_(fs::weakly_canonical(root)) {
    rootFd_ = UniqueFd(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd_.valid()) throw BackupError::cannotWrite(root_.string(), errno);
  }

  const fs::path& root() const { return root_; }

  // The folder holding the last component, made as needed; nothing when a parent is a link or a
  // file (a conflict: nothing is written through it). Without `make`, a missing folder on the way
  // gives nothing too, and sets `missing`. The folders made are added to `made`, parents first.
  std::optional<UniqueFd> parentOf(std::string_view path, bool make = true, bool* missing = nullptr,
                                   std::vector<std::string>* made = nullptr) {
    UniqueFd current(::dup(rootFd_.get()));
    std::size_t start = 0;
    for (;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) return current;
      const std::string piece(path.substr(start, slash - start));
      start = slash + 1;
      if (piece.empty()) continue;
      int next = ::openat(current.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (!make) {
          if (missing) *missing = true;
          return std::nullopt;
        }
        if (::mkdirat(current.get(), piece.c_str(), 0700) == 0) {
          if (made) made->emplace_back(path.substr(0, slash));
        } else if (errno != EEXIST) {
          throw BackupError::cannotWrite((root_ / path.substr(0, slash)).string(), errno);
        }
        next = ::openat(current.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (next < 0) return std::nullopt;
      current = UniqueFd(next);
    }
  }

 private:
  fs::path root_;
  UniqueFd rootFd_;
};

std::optional<std::string> readLinkAt(int dir, const std::string& name) {
  std::string target(linkLimit, '\0');
  const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  target.resize(std::size_t(length));
  return target;
}

std::optional<std::string> hashFileAt(int dir, const std::string& name) {
  UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Hasher hasher;
  std::string buffer(256 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    hasher.add(buffer.data(), std::size_t(got));
  }
  return hasher.hexDigest();
}

struct Restorer {
  const Archive& archive;
  Destination& destination;
  Report& report;
  // Links whose targets lead outside the folder or into a loop: reported up front, never made.
  std::map<std::string, LinkWords::End> passedOver;
  std::vector<std::pair<const FileEntry*, std::string>> links;  // made last
  // When set, what the destination lacks is written here, and moved to the destination by
  // commit() once every entry has passed its checks.
  Destination* staging = nullptr;
  std::vector<std::pair<const FileEntry*, std::string>> staged;
  // The folders of the destination that this restore made, relative to its root.
  std::vector<std::string> madeFolders;
  // The folder the user restores into, as errors name it (the staging folder is not shown).
  fs::path shownRoot;
  // What the user's new files may be given, as for any file the user makes.
  mode_t mask = fileCreationMask();
  // Whether the destination's file system keeps modes, asked once a mode change fails.
  std::optional<bool> keepsModes;

  // The mode a user's file or folder is restored with: the one it was saved with as the user's
  // file-creation mask lets it be, and never writable by the group or others, whatever an archive
  // (which anyone may have edited) stores.
  mode_t usersMode(mode_t saved) const { return saved & 0777 & ~(mask | 022); }

  std::string shown(const std::string& path) const { return (shownRoot / path).string(); }

  // One entry: a copy when nothing is there, else a comparison. Links wait until the files are in.
  void handle(const FileEntry& entry, const std::string& destinationPath, const std::string& conflictName,
              bool linksNow) {
    if (entry.symlinkTarget && !linksNow) {
      if (const auto passed = passedOver.find(entry.path); passed != passedOver.end()) {
        report.linksNotRecreated.push_back(conflictName);
        if (passed->second == LinkWords::End::loop) report.linksInLoops.push_back(conflictName);
      } else {
        links.emplace_back(&entry, destinationPath);
      }
      return;
    }
    bool missing = false;
    auto parent = destination.parentOf(destinationPath, staging == nullptr, &missing, &madeFolders);
    if (!parent && !missing) {
      report.conflicts.push_back(conflictName);
      return;
    }
    const std::string name = files::lastComponent(destinationPath);
    struct stat info {};
    if (parent && ::fstatat(parent->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      compare(entry, parent->get(), name, conflictName);
      return;
    }
    if (staging) {
      parent = staging->parentOf(destinationPath);
      if (!parent) {
        report.conflicts.push_back(conflictName);
        return;
      }
      staged.emplace_back(&entry, destinationPath);
    }
    if (entry.symlinkTarget) {
      if (::symlinkat(entry.symlinkTarget->c_str(), parent->get(), name.c_str()) != 0) {
        if (errno == EEXIST) return compare(entry, parent->get(), name, conflictName);
        throw BackupError::cannotWrite(shown(conflictName), errno);
      }
      ++report.restored;
      return;
    }
    copyFile(entry, parent->get(), name, conflictName);
  }

  // The user's files come back with the permissions they were saved with, as an unzip by hand
  // gives them (masked as above); the program's own stay private.
  mode_t permissionsOf(const FileEntry& entry) const {
    if (files::programsOwn(entry.path)) return 0600;
    return usersMode(archive.entry(entryName(entry.path)).permissions.value_or(0600));
  }

  // Gives a file its mode. Where the file system keeps no modes (a stick's FAT or exFAT), a change
  // it refuses or lacks is no failure: every file there has the mount's modes whatever is asked.
  // Where it keeps them, a file that can't be made private is not written.
  bool giveMode(int fd, mode_t mode) {
    if (text::fileSystem().changeMode(fd, mode) == 0) return true;
    const int error = errno;
    if (!text::modeChangeUnsupported(error)) return false;
    if (!keepsModes) keepsModes = text::fileSystem().keepsModes(destination.root());
    errno = error;
    return !*keepsModes;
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
    // Held under its lock while written, so that only a killed restore's copy is ever removed.
    const std::string temporary = files::randomName(".orvane-restore-", ".tmp");
    UniqueFd out(
        ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) throw BackupError::cannotWrite(shown(conflictName), errno);
    files::lockInUse(out.get());
    bool written = true;
    int writeError = 0;
    const bool good = streamChecked(archive, entry, [&](const char* data, std::size_t size) {
      while (written && size > 0) {
        const ssize_t n = ::write(out.get(), data, size);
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
    if (!good) {
      ::unlinkat(dir, temporary.c_str(), 0);
      throw BackupError::verifyFailed({entry.path});
    }
    if (written && !giveMode(out.get(), permissionsOf(entry))) {
      written = false;
      writeError = errno;
    }
    if (!written) {
      ::unlinkat(dir, temporary.c_str(), 0);
      throw BackupError::cannotWrite(shown(conflictName), writeError);
    }
    if (text::renameWithoutReplacing(dir, temporary.c_str(), dir, name.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(dir, temporary.c_str(), 0);
      if (error == EEXIST) return compare(entry, dir, name, conflictName);
      throw BackupError::cannotWrite(shown(conflictName), error);
    }
    ++report.restored;
  }

  void makeLinks() {
    for (const auto& [entry, path] : links) handle(*entry, path, path, true);
  }

  // Moves what was staged to the destination, within one file system; what appeared there
  // meanwhile is compared instead. When a move fails, what was moved and the folders made for it
  // are taken back out, so the destination is left as it was.
  void commit() {
    std::vector<std::string> moved, made;
    try {
      for (const auto& [entry, path] : staged) {
        const std::string name = files::lastComponent(path);
        auto from = staging->parentOf(path, false);
        struct stat info {};
        if (!from || ::fstatat(from->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        auto to = destination.parentOf(path, true, nullptr, &made);
        if (!to) {
          --report.restored;
          report.conflicts.push_back(path);
          continue;
        }
        if (text::renameWithoutReplacing(from->get(), name.c_str(), to->get(), name.c_str()) == 0) {
          moved.push_back(path);
          continue;
        }
        if (errno != EEXIST) throw BackupError::cannotWrite(shown(path), errno);
        --report.restored;
        compare(*entry, to->get(), name, path);
      }
    } catch (...) {
      for (const std::string& path : moved)
        if (auto parent = destination.parentOf(path, false))
          ::unlinkat(parent->get(), files::lastComponent(path).c_str(), 0);
      for (auto it = made.rbegin(); it != made.rend(); ++it)
        if (auto parent = destination.parentOf(*it, false))
          ::unlinkat(parent->get(), files::lastComponent(*it).c_str(), AT_REMOVEDIR);
      throw;
    }
    madeFolders.insert(madeFolders.end(), made.begin(), made.end());
  }

  // The user's folders that the restore made take the permissions they were saved with, as the
  // files do (masked the same way); the program's own stay private. Set once everything is in them, the
  // deepest first, so that a folder saved without write or search permission is still filled. Only permission
  // bits are taken from an archive: never set-user-ID, set-group-ID or sticky.
  void restoreFolderModes() {
    std::sort(madeFolders.begin(), madeFolders.end(), std::greater<>());
    for (const std::string& path : madeFolders) {
      if (files::programsOwn(path)) continue;
      const auto saved = archive.entry(entryName(path) + "/").permissions;
      auto parent = destination.parentOf(path, false);
      if (!saved || !parent) continue;
      const UniqueFd folder(::openat(parent->get(), files::lastComponent(path).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // A file system that keeps no such modes leaves the folder private, which is no harm.
      if (folder.valid()) text::fileSystem().changeMode(folder.get(), usersMode(*saved));
    }
  }
};

// Every path and link target is judged before anything is written: an unsafe path refuses the
// whole restore, and links that lead outside or into a loop are listed to be passed over.
std::map<std::string, LinkWords::End> judgeUpFront(const Manifest& manifest) {
  for (const FileEntry& entry : manifest.files) safeURL(entry.path, "/");
  std::map<std::string, LinkWords::End> passed;
  for (auto& [path, end] : linksPassedOver(manifest)) passed.emplace(std::move(path), end);
  return passed;
}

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

// Takes over the Apple Health tables from the attached backup database "b", all or nothing.
void adoptHealthTables(Database& db) {
  db.transaction([&] {
    for (const char* table : {"health_samples", "health_daily", "health_types", "health_workouts",
                              "health_ecg", "health_profile", "health_imports"}) {
      const std::string columns = commonColumns(db, "b", table);
      if (columns.empty()) continue;
      db.execute(std::string("DELETE FROM main.") + table + "; INSERT INTO main." + table + "(" + columns +
                 ") SELECT " + columns + " FROM b." + table + ";");
    }
  });
}

// Adds the glucose meal times and measurement logs that only the attached backup database holds.
void mergeAdditions(Database& db) {
  if (db.scalar(
          "SELECT COUNT(*) FROM b.sqlite_master WHERE type = 'table' AND name = 'health_glucose_meals'") > 0)
    db.execute(
        "INSERT OR IGNORE INTO main.health_glucose_meals(sample_key, meal_time)\n"
        "SELECT sample_key, meal_time FROM b.health_glucose_meals;");
  std::int64_t logs = 0;
  try {
    logs = db.scalar(
        "SELECT COUNT(*) FROM b.sqlite_master WHERE type = 'table' AND name = 'manual_measurements'");
  } catch (const std::exception&) {
    logs = 0;
  }
  if (logs == 0) return;
  const std::string columns = commonColumns(db, "b", "manual_imports");
  db.transaction([&] {
    // A NULL file in the library's import list must not hide every backup row.
    db.execute(
        "INSERT INTO main.manual_measurements(date, at, name, value, unit, source_file, row, note)\n"
        "  SELECT date, at, name, value, unit, source_file, row, note FROM b.manual_measurements AS x\n"
        "   WHERE NOT EXISTS (SELECT 1 FROM main.manual_imports AS i WHERE i.file = x.source_file);");
    if (!columns.empty())
      db.execute("INSERT INTO main.manual_imports(" + columns + ")\n  SELECT " + columns +
                 " FROM b.manual_imports AS x\n"
                 "   WHERE NOT EXISTS (SELECT 1 FROM main.manual_imports AS i WHERE i.file = x.file);");
  });
}

// The backup's database attached as "b" while the object lives: from memory when it fits, else
// from a private folder of the library's own, removed afterwards.
class AttachedBackupDatabase {
 public:
  AttachedBackupDatabase(Database& db, const Archive& archive, const FileEntry& entry,
                         const fs::path& dataDir)
      : db_(db) {
    if (std::uint64_t(entry.size) <= memoryDatabaseLimit) {
      db.attachFromMemory("b", std::size_t(entry.size), [&](char* data) {
        std::size_t at = 0;
        if (!streamChecked(archive, entry, [&](const char* part, std::size_t size) {
              std::memcpy(data + at, part, size);
              at += size;
            }))
          throw BackupError::verifyFailed({entry.path});
      });
      return;
    }
    scratch_.emplace(dataDir, ".orvane-restore-");
    const fs::path copy = scratch_->path() / "backup.sqlite";
    UniqueFd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) throw BackupError::cannotWrite(copy.string(), errno);
    bool written = true;
    if (!streamChecked(archive, entry,
                       [&](const char* data, std::size_t size) {
                         written = written && ::write(out.get(), data, size) == ssize_t(size);
                       }) ||
        !written)
      throw BackupError::verifyFailed({entry.path});
    db.run("ATTACH DATABASE ? AS b", {copy.string()});
  }
  ~AttachedBackupDatabase() {
    try {
      db_.execute("DETACH DATABASE b;");
    } catch (...) {
    }
  }
  AttachedBackupDatabase(const AttachedBackupDatabase&) = delete;
  AttachedBackupDatabase& operator=(const AttachedBackupDatabase&) = delete;

 private:
  Database& db_;
  std::optional<files::ScratchFolder> scratch_;
};

constexpr std::string_view preRestorePrefix = "health.pre-restore-";

// Once a merge has ended, however it ended, its copy of the database takes its kept name and the
// copies of earlier restores go: only the newest is kept.
struct KeepPreRestoreCopy {
  const fs::path& copy;
  const fs::path& aside;

  ~KeepPreRestoreCopy() {
    if (::rename(copy.c_str(), aside.c_str()) != 0) return;
    std::error_code error;
    for (fs::directory_iterator it(aside.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (name.starts_with(preRestorePrefix) && name.ends_with(".sqlite") && it->path() != aside &&
          it->is_regular_file(ignored) && !it->is_symlink(ignored))
        fs::remove(it->path(), ignored);
    }
  }
};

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
  fs::path aside = dataDir / (std::string(preRestorePrefix) + stamp + ".sqlite");
  for (int n = 2; fs::exists(aside); ++n)
    aside = dataDir / (std::string(preRestorePrefix) + stamp + "-" + std::to_string(n) + ".sqlite");
  // The copy is made under a temporary name, held while the restore runs: a killed restore's
  // copy is then told from the kept one and removed by the next restore.
  const fs::path copy = dataDir / files::randomName(".orvane-restore-", ".sqlite");
  const UniqueFd held = files::makePrivateFile(copy);
  files::lockInUse(held.get());
  try {
    db.run("VACUUM INTO ?", {copy.string()});
  } catch (...) {
    ::unlink(copy.c_str());
    throw;
  }
  const KeepPreRestoreCopy keep{copy, aside};
  library.rebuildIndex();
  library.scan();

  const FileEntry* backupDatabase = nullptr;
  for (const std::string_view candidate : backupDatabases) {
    for (const FileEntry& entry : manifest.files)
      if (entry.path == candidate && !entry.symlinkTarget) backupDatabase = &entry;
    if (backupDatabase && archive.entry(entryName(candidate)).exists) break;
    backupDatabase = nullptr;
  }

  // Export dates are instants: a newer export written with another UTC offset can sort first.
  const std::optional<std::string> current = AppleHealthImporter::currentExportDate(db);
  const bool adopt = backupDatabase && manifest.healthExportDate &&
                     (!current || AppleHealthImporter::isNewer(*current, *manifest.healthExportDate));
  const std::string asideName = aside.filename().string();
  if (backupDatabase) {
    db.withLock([&] {
      AttachedBackupDatabase attached(db, archive, *backupDatabase, dataDir);
      if (adopt) adoptHealthTables(db);
      mergeAdditions(db);
    });
  }
  // Which Apple Health data was kept is said only where there was some to keep or to take over.
  const bool anyHealth = current || manifest.healthExportDate || manifest.healthSamples > 0 ||
                         db.scalar("SELECT EXISTS (SELECT 1 FROM health_samples)") != 0;
  if (adopt) {
    report.databaseAction = "index rebuilt; Apple Health data from the backup (export " +
                            manifest.healthExportDate->substr(0, 10) +
                            ") adopted; previous database kept as " + asideName;
  } else if (!anyHealth) {
    report.databaseAction = "index rebuilt; previous database kept as " + asideName;
  } else {
    report.databaseAction =
        "index rebuilt; current Apple Health data kept (it is as new or newer); previous database kept as " +
        asideName;
  }
}

// The new-folder mode. Everything is written into a staging folder first; only when every entry
// has passed its checks does it move into place, so a damaged backup or a failed copy leaves the
// destination as it was. A folder that exists (an empty folder the user chose, perhaps the root of
// a mounted drive) holds its staging folder itself, and the staged entries move into it one by one
// on the same file system; a folder that must be made is the staging folder, made beside it and
// renamed.
void restoreIntoFolder(const Archive& archive, const Manifest& manifest,
                       const std::map<std::string, LinkWords::End>& passedOver, const fs::path& folder,
                       Report& report, const Progress& progress, std::stop_token stop) {
  const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
  std::vector<fs::path> madeFolders;
  files::RunNote note;
  try {
    struct stat info {};
    const bool exists = ::stat(folder.c_str(), &info) == 0;
    if (exists && !S_ISDIR(info.st_mode)) throw BackupError::cannotWrite(folder.string(), ENOTDIR);
    const fs::path stagingPlace = exists ? folder : parent;
    if (!exists) makeFolders(parent, madeFolders, note);
    note.add(files::RunNote::Kind::restore, stagingPlace);
    // What a killed restore left: its staging folder, partial copies in the folder.
    files::removeStale(stagingPlace, ".orvane-restore-");
    if (exists) files::removeStaleBelow(folder, ".orvane-restore-");
    files::ScratchFolder scratch(stagingPlace, ".orvane-restore-");
    Destination staging(scratch.path());
    std::optional<Destination> existing;
    if (exists) existing.emplace(folder);
    Restorer restorer{archive, existing ? *existing : staging, report, passedOver, {}};
    restorer.shownRoot = folder;
    if (existing) restorer.staging = &staging;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
      if (stop.stop_requested()) throw Cancelled();
      sayEvery50(progress, "Restoring ", i, manifest.files.size());
      const FileEntry& entry = manifest.files[i];
      const bool database = !entry.symlinkTarget && isBackupDatabase(entry.path);
      const std::int64_t restoredBefore = report.restored;
      const std::int64_t sameBefore = report.skippedSame;
      restorer.handle(entry, entry.path, entry.path, false);
      // A folder that already holds a library keeps its own database: the report says which one
      // the folder now has.
      if (database) {
        if (report.restored > restoredBefore)
          report.databaseAction = "restored with the files";
        else if (report.skippedSame > sameBefore)
          report.databaseAction = "already there, the same as the backup's";
        else
          report.databaseAction = "the folder's own database kept (it differs from the backup's)";
      }
    }
    restorer.makeLinks();
    if (existing)
      restorer.commit();
    else if (text::renameWithoutReplacing(AT_FDCWD, scratch.path().c_str(), AT_FDCWD, folder.c_str()) != 0)
      throw BackupError::cannotWrite(folder.string(), errno);
    // Last, as nothing can fail after it: a folder saved without write permission would keep a
    // failed restore's staging folder from being removed. The destination is reached through the
    // folder it had open, wherever that now lies.
    restorer.restoreFolderModes();
  } catch (...) {
    // The folders made for the staging folder go too, when nothing else came into them.
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir(it->c_str());
    try {
      throw;
    } catch (const BackupError& e) {
      throw e.nothingRestored();
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      throw BackupError::archive(e.what()).nothingRestored();
    }
  }
}

}  // namespace

Manifest readManifest(const fs::path& file, const std::optional<std::string>& password) {
  const Archive archive(file, password);
  return readManifestFrom(archive);
}

void checkReadable(const fs::path& file, const std::optional<std::string>& password,
                   const Manifest& written) {
  const Archive archive(file, password);
  if (readManifestFrom(archive) != written) throw BackupError::damaged("its manifest reads back otherwise");
  for (const FileEntry& entry : written.files) {
    const Archive::Entry found = archive.entry(entryName(entry.path));
    if (!found.exists || found.isLink != entry.symlinkTarget.has_value() ||
        (!found.isLink && found.size != std::uint64_t(entry.size)))
      throw BackupError::damaged("\u201C" + entry.path +
                                 "\u201D is not found in it as its manifest lists it");
  }
}

std::pair<Manifest, Report> verify(const fs::path& file, const std::optional<std::string>& password,
                                   const Progress& progress, std::stop_token stop) {
  const Archive archive(file, password);
  Manifest manifest = readManifestFrom(archive);
  Report report;
  // What a restore would pass over is said here too, so that what verifies restores as told.
  report.linksNotRecreated = linksLeavingFolder(manifest);
  report.linksInLoops = linksInLoops(manifest);
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    if (stop.stop_requested()) throw Cancelled();
    sayEvery50(progress, "Verifying ", i, manifest.files.size());
    const FileEntry& entry = manifest.files[i];
    bool good = false;
    try {
      safeURL(entry.path, "/");
      const std::string name = entryName(entry.path);
      if (entry.symlinkTarget)
        good = archive.entry(name).isLink && archive.readAll(name, linkLimit) == entry.symlinkTarget;
      else
        good = streamChecked(archive, entry, nullptr);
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
  const std::map<std::string, LinkWords::End> passedOver = judgeUpFront(manifest);
  Report report;
  const std::size_t total = manifest.files.size();

  if (const auto* newFolder = std::get_if<NewFolder>(&mode)) {
    fs::path folder = fs::absolute(newFolder->folder).lexically_normal();
    if (folder.filename().empty()) folder = folder.parent_path();  // "restored/" names "restored"
    restoreIntoFolder(archive, manifest, passedOver, folder, report, progress, stop);
    return report;
  }

  Library& library = *std::get<MergeInto>(mode).library;
  const std::string dataPrefix = library.paths().relative(library.paths().dataDir()) + "/";
  const std::string ownDatabase = library.paths().relative(library.paths().databaseURL());
  files::RunNote note;
  note.add(files::RunNote::Kind::restoreBelow, library.paths().root());
  note.add(files::RunNote::Kind::restore, library.paths().dataDir());
  // What a killed restore left: partial copies in the folder, the database copy of an older
  // version in the temporary folder.
  files::removeStaleBelow(library.paths().root(), ".orvane-restore-");
  files::removeStale(library.paths().dataDir(), ".orvane-restore-");
  std::error_code error;
  files::removeStale(fs::temp_directory_path(error), "orvane-restore-");
  Destination destination(library.paths().root());
  Restorer restorer{archive, destination, report, passedOver, {}};
  restorer.shownRoot = library.paths().root();
  for (std::size_t i = 0; i < total; ++i) {
    if (stop.stop_requested()) throw Cancelled();
    sayEvery50(progress, "Restoring missing files ", i, total);
    const FileEntry& entry = manifest.files[i];
    const std::string& path = entry.path;
    if (isBackupDatabase(path) || path == ownDatabase) continue;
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
  restorer.restoreFolderModes();
  mergeDatabase(library, archive, manifest, report, progress);
  return report;
}

}  // namespace orvane::Backup
