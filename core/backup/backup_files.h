#pragma once

// The files a backup or restore makes for itself: private scratch folders and temporary files
// whose names begin ".orvane-". Each is held under an advisory lock while in use, so that what a
// killed run left behind can be told from a run still going, and removed by the next one.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/unique_fd.h"

namespace orvane::Backup::files {

// prefix + 16 random hex digits + suffix.
std::string randomName(std::string_view prefix, std::string_view suffix);

// Takes the lock that marks a file or folder as in use; false when another run holds it.
bool lockInUse(int fd);

// Makes an empty file readable by the user only (0600), for SQLite's "VACUUM INTO", which would
// otherwise make its copy of the database with the usual permissions. Fails when it exists.
text::UniqueFd makePrivateFile(const std::filesystem::path& file);

// A private folder (0700) made inside `parent`, locked while the object lives and removed with it.
class ScratchFolder {
 public:
  ScratchFolder(const std::filesystem::path& parent, std::string_view prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  text::UniqueFd lock_;
};

// Removes what a killed run left in `folder`: entries whose names begin with `prefix` that no
// running backup or restore holds (folders whole). Failures are ignored.
void removeStale(const std::filesystem::path& folder, std::string_view prefix);

// The same for files anywhere below `root`, without following links.
void removeStaleBelow(const std::filesystem::path& root, std::string_view prefix);

// The last part of a path written with slashes: the file's own name.
std::string lastComponent(std::string_view path);

// Whether a path of the records folder is the program's own (its data, settings and the like):
// such files are kept private whatever mode they had.
bool programsOwn(std::string_view relative);

// The folder where running backups and restores keep their notes.
std::filesystem::path notesFolder();

// A note, kept while a backup or restore runs and locked by it, of the folders it writes its own
// files in. A killed run leaves its note behind, and the next start of the application removes
// what the run left in those folders (removeNotedLeftovers). Without a writable notes folder nothing is
// noted, and the leftovers wait for the next run in the same place.
class RunNote {
 public:
  enum class Kind : char {
    backup = 'B',        // ".orvane-backup-" entries in the folder
    restore = 'R',       // ".orvane-restore-" entries in the folder
    restoreBelow = 'r',  // ".orvane-restore-" files anywhere below the folder
    madeFolder = 'D',    // a folder the run made: removed when empty
  };

  explicit RunNote(const std::filesystem::path& folder = notesFolder());
  ~RunNote();
  RunNote(const RunNote&) = delete;
  RunNote& operator=(const RunNote&) = delete;

  // Called before the run makes anything of the kind there.
  void add(Kind kind, const std::filesystem::path& folder);

 private:
  std::filesystem::path file_;
  text::UniqueFd lock_;
};

// Removes what killed runs left in the places their notes name (only entries that no running
// backup or restore holds), then the notes themselves. Notes of runs still going are left alone.
void removeNotedLeftovers(const std::filesystem::path& folder = notesFolder());

}  // namespace orvane::Backup::files
