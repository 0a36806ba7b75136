#include "core/store/library_paths.h"

#include <fcntl.h>
#include <sys/file.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/platform/user_environment.h"
#include "core/text/atomic_file.h"
#include "core/text/folding.h"
#include "core/text/unique_fd.h"
#include "core/text/utf8.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = LegacyFolders::appFolder;
constexpr std::string_view kLegacyAppFolder = LegacyFolders::recordsAppFolder;
constexpr const char* kSavedRootName = "library-folder.txt";
constexpr const char* kSampleName = "Sample Library";

bool pathExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool folderExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Links resolved, "." and ".." removed, no trailing separator.
fs::path standardized(const fs::path& path) {
  std::error_code ec;
  fs::path result = fs::weakly_canonical(path, ec);
  if (ec) result = path.lexically_normal();
  result = result.lexically_normal();
  if (result.has_relative_path() && !result.has_filename()) result = result.parent_path();
  return result;
}

fs::path expandTilde(const std::string& path, const fs::path& home) {
  if (path == "~") return home;
  if (path.rfind("~/", 0) == 0) return home / path.substr(2);
  return path;
}

bool hasLibraryData(const fs::path& folder) {
  return pathExists(folder / kAppFolder / "Data") || pathExists(folder / kLegacyAppFolder / "Data");
}

// A folder another user could have planted or can change is not trusted as a records folder.
bool privateToUser(const fs::path& path, uid_t user) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return info.st_uid == user && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The data folder of a candidate found by searching upwards from the current directory, when
// the candidate, its application folder and its data folder all belong to the user alone.
bool trustedLibraryData(const fs::path& folder, uid_t user) {
  for (const std::string_view app : {kAppFolder, kLegacyAppFolder}) {
    const fs::path data = folder / app / "Data";
    if (!pathExists(data)) continue;
    return privateToUser(folder, user) && privateToUser(folder / app, user) && privateToUser(data, user);
  }
  return false;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// Whether a path strictly inside `root` lies in, or is, one of the application's folders there:
// a document path there could move the open database or the whole data folder away.
bool inAppFolder(const fs::path& path, const fs::path& root) {
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty()) return false;
  const std::string first = rel.begin()->string();
  return first == kAppFolder || first == kLegacyAppFolder;
}

void makePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  text::createPrivateFolders(folder, ec);
  ::chmod(folder.c_str(), 0700);
}

void copyFile(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) != 0) return;
  const auto data = text::readFile(from);
  if (!data) return;
  try {
    text::writeFileAtomically(to, *data, static_cast<mode_t>(info.st_mode & 0777));
  } catch (const Error&) {
    // A failed copy only leaves that file behind in the old folder.
  }
}

// Copies a folder tree of plain files and folders; links are not followed out of it.
void copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  text::createPrivateFolders(to, ec);
  if (ec) return;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const fs::path target = to / it->path().filename();
    if (fs::is_directory(status))
      copyTree(it->path(), target);
    else if (fs::is_regular_file(status))
      copyFile(it->path(), target);
  }
}

void carryOverLegacySupport(const fs::path& applicationSupport, const fs::path& newDir) {
  fs::path oldDir;
  for (const std::string_view name : LegacyFolders::supportFolders) {
    if (pathExists(applicationSupport / name)) {
      oldDir = applicationSupport / name;
      break;
    }
  }
  if (oldDir.empty()) return;
  makePrivateFolder(newDir);
  for (const char* name : {"settings.json", kSavedRootName}) {
    if (pathExists(oldDir / name) && !pathExists(newDir / name)) copyFile(oldDir / name, newDir / name);
  }
  const auto saved = text::readFile(newDir / kSavedRootName);
  if (!saved) return;
  const std::string savedPath(text::trimAsciiWhiteSpace(*saved));
  const fs::path oldSample = oldDir / kSampleName;
  if (savedPath != oldSample.lexically_normal().string() && savedPath != standardized(oldSample).string())
    return;
  // The saved location pointed at the old working copy of the sample library: move it along.
  const fs::path newSample = (newDir / kSampleName).lexically_normal();
  if (folderExists(oldSample) && !pathExists(newSample)) copyTree(oldSample, newSample);
  try {
    text::writeFileAtomically(newDir / kSavedRootName, newSample.string());
  } catch (const Error&) {
  }
}

// ${XDG_DATA_HOME:-home/.local/share}; a relative XDG_DATA_HOME is ignored.
fs::path applicationData(const Environment& env) {
  const auto configured = env.get("XDG_DATA_HOME");
  if (configured && !configured->empty() && fs::path(*configured).is_absolute()) return fs::path(*configured);
  return env.home / ".local" / "share";
}

// The working copy of the sample library is data, not a setting.
fs::path dataSampleCopy(const Environment& env) {
  return applicationData(env) / kAppFolder / kSampleName;
}

fs::path prepareSupportDir(const Environment& env) {
  const fs::path applicationSupport = env.applicationSupport();
  const fs::path dir = applicationSupport / kAppFolder;
  if (!pathExists(dir)) carryOverLegacySupport(applicationSupport, dir);
  // Also on every start, so a folder whose mode was widened is made private again.
  makePrivateFolder(dir);
  moveSampleOutOfSettings(dir, dataSampleCopy(env));
  return dir;
}

}  // namespace

// ---- Environment ----

std::optional<std::string> Environment::get(std::string_view name) const {
  if (!variable) return std::nullopt;
  return variable(name);
}

fs::path Environment::applicationSupport() const {
  const auto configured = get("XDG_CONFIG_HOME");
  if (configured && !configured->empty() && fs::path(*configured).is_absolute()) return fs::path(*configured);
  return home / ".config";
}

Environment Environment::process() {
  Environment env;
  env.processWide_ = true;
  env.variable = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    // A variable kept out of the environment that programs started later inherit (the key).
    if (!value) return platform::withheldVariable(name);
    return std::string(value);
  };
  if (const char* home = std::getenv("HOME"); home && *home) {
    env.home = home;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
      env.home = found->pw_dir;
    else
      env.home = "/";
  }
  std::error_code ec;
  env.currentDirectory = fs::current_path(ec);
  if (ec) env.currentDirectory = "/";
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    env.executable = exe;
    env.resourceDir = (exe.parent_path() / ".." / "share" / "orvane").lexically_normal();
  }
  env.userId = ::geteuid();
  return env;
}

// ---- LibraryPaths ----

LibraryPaths::LibraryPaths(const fs::path& root) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(root, ec);
  root_ = standardized(ec ? root : absolute);
}

fs::path LibraryPaths::appDir() const {
  if (pathExists(root_ / kAppFolder / "Data")) return root_ / kAppFolder;
  if (pathExists(root_ / kLegacyAppFolder / "Data")) return root_ / kLegacyAppFolder;
  return root_ / kAppFolder;
}

bool LibraryPaths::isDocumentId(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

fs::path LibraryPaths::recordDir(std::string_view documentId) const {
  if (!isDocumentId(documentId))
    throw PathError("\"" + std::string(documentId) + "\" is not a document identifier.");
  return recordsDir() / std::string(documentId);
}

std::string LibraryPaths::relative(const fs::path& file) const {
  const std::string path = standardized(file).string();
  const std::string rootPath = root_.string();
  if (!startsWithFolder(path, rootPath)) return path;
  return text::storableFileName(path.substr(rootPath.ends_with('/') ? rootPath.size() : rootPath.size() + 1));
}

fs::path LibraryPaths::absolute(std::string_view relativePath) const {
  // A leading "/" does not replace the root; the path is appended below it.
  while (relativePath.starts_with('/')) relativePath.remove_prefix(1);
  return text::storedFile(root_, relativePath);
}

std::optional<fs::path> LibraryPaths::checkedAbsolute(std::string_view relativePath) const {
  if (relativePath.empty() || relativePath.starts_with('/') ||
      relativePath.find('\0') != std::string_view::npos)
    return std::nullopt;
  for (const auto& part : fs::path(relativePath))
    if (part == "..") return std::nullopt;
  const fs::path candidate = text::storedFile(root_, relativePath).lexically_normal();
  if (!startsWithFolder(candidate.string(), root_.string()) || inAppFolder(candidate, root_))
    return std::nullopt;
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(candidate, ec);
  if (ec) return std::nullopt;
  const fs::path resolvedRoot = fs::weakly_canonical(root_, ec);
  if (ec) return std::nullopt;
  if (!startsWithFolder(resolved.lexically_normal().string(), resolvedRoot.lexically_normal().string()) ||
      inAppFolder(resolved.lexically_normal(), resolvedRoot.lexically_normal()))
    return std::nullopt;
  return candidate;
}

std::optional<fs::path> LibraryPaths::environmentRoot(const Environment& env) {
  for (const std::string_view name : LegacyFolders::rootVariables) {
    const auto value = env.get(name);
    if (!value) continue;
    if (value->empty()) return std::nullopt;
    return expandTilde(*value, env.home);
  }
  return std::nullopt;
}

LibraryPaths LibraryPaths::locate(const Environment& env) {
  if (const auto root = environmentRoot(env)) return LibraryPaths(*root);

  // A records folder may carry its own copy of the program in a "*.app" folder beside its data.
  if (env.executable) {
    fs::path at = standardized(*env.executable);
    for (int test = 0; test < 6; ++test) {
      if (at.extension() == ".app") {
        if (hasLibraryData(at.parent_path())) return LibraryPaths(at.parent_path());
        break;
      }
      if (at == at.root_path() || !at.has_parent_path()) break;
      at = at.parent_path();
    }
  }

  if (const auto saved = savedRoot(env)) return LibraryPaths(*saved);

  fs::path dir = standardized(env.currentDirectory);
  for (int test = 0; test < 8; ++test) {
    if (trustedLibraryData(dir, env.userId)) return LibraryPaths(dir);
    if (dir == dir.root_path() || !dir.has_parent_path()) break;
    dir = dir.parent_path();
  }

  return LibraryPaths(env.home / "Documents" / "Medical");
}

std::optional<std::string> LibraryPaths::refusedRoot(const fs::path& folder, const Environment& env) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  const fs::path chosen = standardized(ec ? folder : absolute);
  if (chosen == standardized(env.home))
    return "Your home folder can't be the records folder: everything in it, the application's settings "
           "and keys included, would become part of the library and its backups. Choose a folder inside it, "
           "such as Documents/Medical.";
  // Compared by whole components, so that a folder whose name merely begins the same is not taken.
  const fs::path settings = standardized(env.applicationSupport() / LegacyFolders::appFolder);
  const fs::path inside = settings.lexically_relative(chosen);
  if (!inside.empty() && *inside.begin() != "..")
    return "This folder holds the application's settings folder (" + settings.string() +
           "), where your API key may be kept, so it can't be the records folder. Choose a folder that does "
           "not contain it.";
  return std::nullopt;
}

fs::path LibraryPaths::supportDir(const Environment& env) {
  if (!env.isProcess()) return prepareSupportDir(env);
  static const fs::path dir = prepareSupportDir(env);
  return dir;
}

fs::path LibraryPaths::savedRootFile(const Environment& env) {
  return supportDir(env) / kSavedRootName;
}

std::optional<fs::path> LibraryPaths::savedRoot(const Environment& env) {
  const auto text = text::readFile(savedRootFile(env));
  if (!text) return std::nullopt;
  const std::string path(text::trimAsciiWhiteSpace(*text));
  if (path.empty()) return std::nullopt;
  const fs::path folder = expandTilde(path, env.home);
  if (!folderExists(folder)) return std::nullopt;
  return folder;
}

void LibraryPaths::saveRoot(const fs::path& folder, const Environment& env) {
  const fs::path support = supportDir(env);
  std::error_code ec;
  text::createPrivateFolders(support, ec);
  if (ec) throw Error("Could not create " + support.string() + ": " + ec.message());
  std::error_code absoluteError;
  const fs::path absolute = fs::absolute(folder, absoluteError);
  text::writeFileAtomically(support / kSavedRootName,
                            standardized(absoluteError ? folder : absolute).string());
}

bool LibraryPaths::needsSetup(const Environment& env) {
  if (environmentRoot(env)) return false;
  if (savedRoot(env)) return false;
  return !pathExists(locate(env).appDir() / "Data");
}

std::optional<fs::path> LibraryPaths::bundledSample(const Environment& env) {
  if (!env.resourceDir) return std::nullopt;
  const fs::path sample = *env.resourceDir / kSampleName;
  if (!pathExists(sample)) return std::nullopt;
  return sample;
}

fs::path LibraryPaths::applicationDataDir(const Environment& env) {
  return applicationData(env) / kAppFolder;
}

fs::path LibraryPaths::sampleCopy(const Environment& env) {
  // The support folder is prepared first: it moves a copy left there by an earlier version.
  supportDir(env);
  return dataSampleCopy(env);
}

void moveSampleOutOfSettings(const fs::path& supportDir, const fs::path& newSample,
                             const SampleMoveSteps& steps) {
  const fs::path oldSample = supportDir / kSampleName;
  // Present from the first step of a move to its last: a move was ended when it is found.
  const fs::path marker = supportDir / ".orvane-sample-move";
  const fs::path aside = supportDir / ".orvane-sample-old";
  const fs::path staging = newSample.parent_path() / ".orvane-sample-copy";
  const bool resuming = pathExists(marker);
  if (!resuming && !folderExists(oldSample)) return;
  const bool placedBefore = pathExists(newSample);
  // A copy at the new place that no move of ours made: both stay, the saved folder decides.
  if (!resuming && placedBefore) return;
  const text::UniqueFd lock(::open(marker.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) return;
  // Another start is moving it.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  std::error_code ec;
  // A copy an ended move was making.
  fs::remove_all(staging, ec);
  const auto reached = [&](std::string_view step) {
    if (steps.reached) steps.reached(step);
  };
  const std::string oldNormal = oldSample.lexically_normal().string();
  const std::string oldResolved = standardized(oldSample).string();
  if (!placedBefore && folderExists(oldSample)) {
    text::createPrivateFolders(newSample.parent_path(), ec);
    if (ec) return;
    bool renamed = false;
    if (!steps.acrossFileSystems) {
      fs::rename(oldSample, newSample, ec);
      renamed = !ec;
    }
    if (!renamed) {
      // Across file systems: a complete copy under another name first, which then takes its own.
      ec.clear();
      fs::copy(oldSample, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
      if (!ec) reached("copied");
      if (!ec) fs::rename(staging, newSample, ec);
      if (ec) {
        // Half a copy is no library: the old one stays in use.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        ::unlink(marker.c_str());
        return;
      }
    }
    reached("placed");
  }
  if (pathExists(newSample)) {
    if (const auto saved = text::readFile(supportDir / kSavedRootName)) {
      const std::string savedPath(text::trimAsciiWhiteSpace(*saved));
      if (savedPath == oldNormal || savedPath == oldResolved) {
        try {
          text::writeFileAtomically(supportDir / kSavedRootName, newSample.lexically_normal().string());
        } catch (const Error&) {
          // The old copy stays named and whole; the next start tries again.
          return;
        }
      }
    }
    reached("saved");
    // Only now is the old copy touched: set aside whole, then removed.
    if (folderExists(oldSample)) {
      fs::rename(oldSample, aside, ec);
      if (ec) return;
      reached("set aside");
    }
  }
  fs::remove_all(aside, ec);
  if (!ec) ::unlink(marker.c_str());
}

}  // namespace orvane
