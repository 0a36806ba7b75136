/*
 * Gives tests a folder of their own on disk and takes it away again. The constructors make a
 * uniquely named folder and keep its resolved path, the writing helpers place folders and files at
 * paths relative to it, and the destructor restores folder permissions before it deletes the tree.
 * permissionsOf stands apart and reads back the mode bits a test wants to check.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::fixtures {

TempFolder::TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}

TempFolder::TempFolder(const std::filesystem::path& parent) {
  // mkdtemp swaps the six X for a unique ending inside this buffer, so it must be a writable
  // string and holds the real path afterwards.
  std::string pattern = (parent / "orvane-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Resolved, so paths compare equal to what the code under test derives.
  path_ = std::filesystem::canonical(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // Make every folder writable again so tests that narrowed permissions still clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder on the step after this, so the added rights come in time. Links
    // are left out because the change would land on their target.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempFolder::makeFolder(std::string_view relative) const {
  const auto folder = path_ / relative;
  std::filesystem::create_directories(folder);
  return folder;
}

std::filesystem::path TempFolder::writeFile(std::string_view relative, std::string_view content) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file;
}

mode_t permissionsOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 07777;
  return info.st_mode & 07777;
}

}  // namespace orvane::fixtures
