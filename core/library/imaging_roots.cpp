#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/library/library.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The direct sub-folders of a folder (hidden ones and links left out), by name.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isFolder =
          ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }
    if (isFolder) found.push_back(folder / entry->d_name);
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<fs::path> Library::dicomDirs(const fs::path& under, int depth) {
  struct stat info {};
  if (::lstat((under / "DICOMDIR").c_str(), &info) == 0) return {under};
  if (depth < 1) return {};
  std::vector<fs::path> found;
  for (const fs::path& folder : subfolders(under)) {
    auto below = dicomDirs(folder, depth - 1);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

std::vector<std::string> Library::findImagingRoots() const {
  const std::string appName = paths_.appDir().filename().string();
  std::vector<std::string> roots;
  for (const fs::path& folder : subfolders(paths_.root())) {
    const std::string name = folder.filename().string();
    if (ignoredTopLevelDirs().contains(name) || name == appName || folder.extension() == ".app") continue;
    if (dicomDirs(folder, 3).empty()) continue;
    roots.push_back(paths_.relative(folder));
  }
  std::sort(roots.begin(), roots.end());
  return roots;
}

}  // namespace orvane
