/*
 * Finds the top-level folders of the records root that hold DICOM data. findImagingRoots filters
 * the direct sub-folders and asks dicomDirs, a depth-limited recursive search, whether a DICOMDIR
 * lies in or below each one.
 */
#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/library/library.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

// The direct sub-folders of a folder (hidden ones and links left out), by name.
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A folder that cannot be listed ends the loop through the error code instead of throwing,
  // leaving what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<fs::path> Library::dicomDirs(const fs::path& under, int depth) {
  struct stat info {};
  // A match ends the descent, so the results never nest; callers walk the returned folder whole.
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
    // A DICOMDIR deeper than three levels below the folder does not make it a root.
    if (dicomDirs(folder, 3).empty()) continue;
    roots.push_back(paths_.relative(folder));
  }
  std::sort(roots.begin(), roots.end());
  return roots;
}

}  // namespace orvane
