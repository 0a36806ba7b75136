#pragma once

// Where one records folder lives and where every file of the system inside and beside it is
// stored; locating the records folder at start-up; the per-user support folder.

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvane {

class PathError : public Error {
 public:
  using Error::Error;
};

// What the folder rules read from the process: environment variables, the home folder, the
// current directory, the running program. Tests build their own so they never touch the real
// home; Environment::process() reads the live process.
struct Environment {
  std::function<std::optional<std::string>(std::string_view name)> variable;
  std::filesystem::path home;
  std::filesystem::path currentDirectory;
  std::optional<std::filesystem::path> executable;
  // The folder of the application's resources (where a bundled "Sample Library" may lie).
  std::optional<std::filesystem::path> resourceDir;
  uid_t userId = 0;

  std::optional<std::string> get(std::string_view name) const;
  // ${XDG_CONFIG_HOME:-home/.config}; a relative XDG_CONFIG_HOME is ignored.
  std::filesystem::path applicationSupport() const;

  static Environment process();
  // True only for process(): its support folder is prepared once per process and then cached.
  bool isProcess() const { return processWide_; }

 private:
  bool processWide_ = false;
};

// The application's folder names: today's and those of earlier versions, which are still found
// and carried over.
namespace LegacyFolders {
// The application folder inside a records folder, and in the user's configuration folder.
inline constexpr std::string_view appFolder = "Orvane";
// The application folder earlier versions made inside a records folder.
inline constexpr std::string_view recordsAppFolder = "Tessary";
// Configuration folders of earlier versions, in the order they are looked for.
inline constexpr std::array<std::string_view, 2> supportFolders{"Tessary", "Pellory"};
// Environment variables naming the records folder, the first one present deciding.
inline constexpr std::array<std::string_view, 3> rootVariables{"ORVANE_ROOT", "TESSARY_ROOT", "PELLORY_ROOT"};
}  // namespace LegacyFolders

class LibraryPaths {
 public:
  // The root is kept with symbolic links resolved and the path standardized.
  explicit LibraryPaths(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }

  // root/Orvane, or root/Tessary when only that one holds a Data folder. Checks the disk on every call.
  std::filesystem::path appDir() const;
  std::filesystem::path dataDir() const { return appDir() / "Data"; }
  std::filesystem::path databaseURL() const { return dataDir() / "health.sqlite"; }
  std::filesystem::path recordsDir() const { return dataDir() / "records"; }
  std::filesystem::path chatsDir() const { return dataDir() / "chats"; }

  // The record folder of a document. Throws PathError unless the id is 16 lower-case hex digits,
  // so an id can never name a folder outside the records folder.
  std::filesystem::path recordDir(std::string_view documentId) const;
  static bool isDocumentId(std::string_view text);

  // The folder-relative path of a file ("Scans/2024/letter.pdf"), links resolved first; the
  // full path for anything not strictly inside the root (the root itself included). A name that is
  // not UTF-8 comes as text that can be stored (text::storableFileName), which absolute and
  // checkedAbsolute turn back into the file's own name.
  std::string relative(const std::filesystem::path& file) const;

  // root joined with a folder-relative path, unchecked: use for display and for building paths
  // the system made itself.
  std::filesystem::path absolute(std::string_view relativePath) const;

  // root joined with a folder-relative path taken from a record file, a link or an archive, or
  // nullopt unless it stays strictly inside the root: no absolute path, no ".." component, and
  // still inside after resolving symbolic links, and never in or at the application's folder
  // ("Orvane", or the earlier "Tessary"), before or after resolving. Use before reading, moving or sending a
  // file.
  std::optional<std::filesystem::path> checkedAbsolute(std::string_view relativePath) const;

  // The records folder to open: environment, the program's own location, the saved choice, the
  // current directory and its ancestors, then home/Documents/Medical. Never fails.
  static LibraryPaths locate(const Environment& env = Environment::process());

  // The records folder the environment names: ORVANE_ROOT, else TESSARY_ROOT, else PELLORY_ROOT;
  // the first one present decides, and an empty value names none.
  static std::optional<std::filesystem::path> environmentRoot(
      const Environment& env = Environment::process());

  // ${XDG_CONFIG_HOME:-~/.config}/Orvane, mode 0700, with the one-time carry-over from the
  // "Tessary" and "Pellory" folders. For the process environment it is prepared once.
  static std::filesystem::path supportDir(const Environment& env = Environment::process());
  static std::filesystem::path savedRootFile(const Environment& env = Environment::process());
  static std::optional<std::filesystem::path> savedRoot(const Environment& env = Environment::process());
  // Remembers the user's records folder; throws Error when it cannot be written.
  static void saveRoot(const std::filesystem::path& folder, const Environment& env = Environment::process());
  static bool needsSetup(const Environment& env = Environment::process());
  // Why a folder cannot be a records folder, or nothing when it can. The home folder, or a folder
  // that holds the application's settings folder, would make settings.json (with the key when no
  // keyring is used) and files such as .ssh part of the library and its backups.
  static std::optional<std::string> refusedRoot(const std::filesystem::path& folder,
                                                const Environment& env = Environment::process());
  static std::optional<std::filesystem::path> bundledSample(const Environment& env = Environment::process());
  static std::filesystem::path sampleCopy(const Environment& env = Environment::process());
  // ${XDG_DATA_HOME:-~/.local/share}/Orvane: data the application keeps for itself.
  static std::filesystem::path applicationDataDir(const Environment& env = Environment::process());

 private:
  std::filesystem::path root_;
};

// Earlier versions kept the working copy of the sample library among the settings; it is data. The
// move to the data folder runs at start and may be ended at any moment (a killed start), so every
// step leaves a state the next start carries on from: the new copy is complete before it takes its
// name, the saved records folder names it before the old copy is touched, and the old copy is set
// aside whole before it is removed.
struct SampleMoveSteps {
  // Copy as across file systems even where a rename would do.
  bool acrossFileSystems = false;
  // Called after each step ("copied", "placed", "saved", "set aside"); a test throws there to stand
  // for a start that was ended.
  std::function<void(std::string_view step)> reached;
};

// Moves supportDir/"Sample Library" to newSample, or carries on with a move that was ended; the
// saved records folder (supportDir/library-folder.txt) follows when it named the old copy. A copy
// already at newSample that no move of ours made is left alone, and so is the old one then.
void moveSampleOutOfSettings(const std::filesystem::path& supportDir, const std::filesystem::path& newSample,
                             const SampleMoveSteps& steps = {});

}  // namespace orvane
