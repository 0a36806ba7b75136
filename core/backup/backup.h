#pragma once

// Backups of the records folder: one archive file (ZIP, optionally encrypted whole with a
// password) holding a copy of the records folder under "Medical/", a consistent snapshot of the
// database, a manifest with the SHA-256 of every file, and a README. Backups are made, checked
// against their manifest, and restored into a new folder or merged into the open library.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/library/link_words.h"
#include "core/store/json_convention.h"

namespace orvane {

class Library;

namespace Backup {

inline constexpr int formatVersion = 1;
inline constexpr std::string_view manifestName = "Orvane Backup.json";
inline constexpr std::string_view legacyManifestName = "Tessary Backup.json";
inline constexpr std::string_view readmeName = "README.txt";
inline constexpr std::string_view medicalFolder = "Medical";
// File endings of the two forms of backup.
inline constexpr std::string_view plainExtension = ".zip";
inline constexpr std::string_view encryptedExtension = ".zip.age";

struct Options {
  bool includeImaging = true;
  bool includeHealthExport = true;
  std::optional<std::string> password;
  // How much work turning the password into a key takes (a power of two); tests lower it.
  int workFactor = 18;
};

// Paths and link targets are the name's bytes as the file system holds them, which need not be
// UTF-8; the manifest writes such an entry's texts with "%" escapes and marks it so.
struct FileEntry {
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  std::optional<std::string> symlinkTarget;

  bool operator==(const FileEntry&) const = default;
  nlohmann::json toJSON() const;
  static FileEntry fromJSON(const nlohmann::json& value, const std::string& where = {});
};

struct Manifest {
  std::int64_t format = formatVersion;
  std::string app = "Orvane";
  Timestamp createdAt{};
  std::int64_t schemaVersion = 0;
  bool encrypted = false;
  bool includesImaging = true;
  bool includesHealthExport = true;
  std::int64_t documents = 0;
  std::int64_t pages = 0;
  std::int64_t healthSamples = 0;
  std::optional<std::string> healthExportDate;
  std::int64_t totalBytes = 0;
  std::vector<FileEntry> files;

  bool operator==(const Manifest&) const = default;
  nlohmann::json toJSON() const;
  static Manifest fromJSON(const nlohmann::json& value, const std::string& where = {});
};

struct Report {
  std::int64_t restored = 0;
  std::int64_t skippedSame = 0;
  std::vector<std::string> conflicts;
  std::string databaseAction;
  std::int64_t verifiedFiles = 0;
  std::vector<std::string> failedFiles;
  // Links that a restore passes over because their targets lead outside the restored folder or
  // into a loop of links; and those of them that loop.
  std::vector<std::string> linksNotRecreated;
  std::vector<std::string> linksInLoops;

  std::string description() const;
};

struct NewFolder {
  std::filesystem::path folder;
};
struct MergeInto {
  Library* library = nullptr;
};
using RestoreMode = std::variant<NewFolder, MergeInto>;

class BackupError : public Error {
 public:
  enum class Kind {
    archive,
    unsafePath,
    verifyFailed,
    notABackup,
    wrongPassword,
    emptyPassword,
    destinationInsideLibrary,
    damaged,
    cannotWrite
  };

  static BackupError archive(const std::string& message);
  static BackupError unsafePath(const std::string& path);
  static BackupError verifyFailed(const std::vector<std::string>& paths);
  static BackupError notABackup();
  // A backup chosen that is no regular file (a pipe, a device, a folder): of kind notABackup.
  static BackupError notAFile(unsigned mode);
  static BackupError wrongPassword();
  static BackupError emptyPassword();
  static BackupError destinationInsideLibrary();
  // An Orvane backup that cannot be read to its end; `where` says which part failed.
  static BackupError damaged(const std::string& where);
  // A folder or file that can't be written (a restore's destination, a backup's folder); `where`
  // names it and `error` is the system's error number.
  static BackupError cannotWrite(const std::string& where, int error);

  // The same error, saying that the restore it ended left nothing behind.
  BackupError nothingRestored() const;

  Kind kind() const { return kind_; }
  // The path of unsafePath, the paths of verifyFailed.
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  BackupError(Kind kind, const std::string& text, std::vector<std::string> paths = {})
      : Error(text), kind_(kind), paths_(std::move(paths)) {}
  Kind kind_;
  std::vector<std::string> paths_;
};

using Progress = std::function<void(std::string_view)>;

// A manifest path as a path below root (root's links resolved), or BackupError::unsafePath.
std::filesystem::path safeURL(std::string_view path, const std::filesystem::path& root);

// The paths of the manifest's links whose targets, followed through the backup's own links, lead
// outside the folder they are restored into (absolute targets included) or into a loop of links,
// each with where it ends: a restore passes over them.
std::vector<std::pair<std::string, LinkWords::End>> linksPassedOver(const Manifest& manifest);
// Their paths, and the paths of those that loop.
std::vector<std::string> linksLeavingFolder(const Manifest& manifest);
std::vector<std::string> linksInLoops(const Manifest& manifest);
// The links of `links` that are not among `loops`: those that lead outside.
std::vector<std::string> linksOutside(const std::vector<std::string>& links,
                                      const std::vector<std::string>& loops);

// Writes a backup of the library to `to` (replacing a file there only once the new one is
// complete) and returns its manifest.
Manifest create(Library& library, const std::filesystem::path& to, const Options& options,
                const Progress& progress, std::stop_token stop = {});

// True when the file is an encrypted backup (it asks for a password).
bool isEncrypted(const std::filesystem::path& file);

// The manifest of a backup archive.
Manifest readManifest(const std::filesystem::path& file, const std::optional<std::string>& password);

// Opens a finished backup with the reader that verifies and restores it, reads its manifest and
// finds in it every entry `written` lists, as a link or a file of the listed size; throws
// BackupError saying what can't be read. A backup is called made only once this holds.
void checkReadable(const std::filesystem::path& file, const std::optional<std::string>& password,
                   const Manifest& written);

// Checks every file of the backup against its manifest; differences land in failedFiles.
std::pair<Manifest, Report> verify(const std::filesystem::path& file,
                                   const std::optional<std::string>& password, const Progress& progress,
                                   std::stop_token stop = {});

Report restore(const std::filesystem::path& file, const std::optional<std::string>& password,
               const RestoreMode& mode, const Progress& progress, std::stop_token stop = {});

// Removes what killed backups and restores left behind (partial archives, staging folders, partial
// copies, database snapshots), wherever their runs noted, and in the data folder given: only what
// no running backup or restore holds. For the start of the application (the temporary files of
// killed writes are removeKilledWrites's, in core/store/killed_writes.h).
void removeKilledRunLeftovers(const std::optional<std::filesystem::path>& dataFolder);

}  // namespace Backup
}  // namespace orvane
