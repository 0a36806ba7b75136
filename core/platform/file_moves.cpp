#include "core/platform/file_moves.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::platform {

namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

}  // namespace

std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL: the file system does not know the flag; ENOSYS: the kernel lacks the call.
  if (errno != EINVAL && errno != ENOSYS) return lastError();
  return moveNoReplaceWithoutFlag(from, to);
}

std::error_code moveNoReplaceWithoutFlag(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat info {};
  if (::lstat(from.c_str(), &info) != 0) return lastError();

  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(to.c_str(), 0700) != 0) return lastError();
    // rename() replaces only an empty folder, and this one is our own.
    if (::rename(from.c_str(), to.c_str()) != 0) {
      const std::error_code error = lastError();
      ::rmdir(to.c_str());
      return error;
    }
    return {};
  }

  // Flags 0: a link is linked as itself, never followed.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return lastError();
  if (::unlink(from.c_str()) != 0) {
    const std::error_code error = lastError();
    // Both names lead to the one file: dropping the new name leaves things as they were.
    ::unlink(to.c_str());
    return error;
  }
  return {};
}

}  // namespace orvane::platform
