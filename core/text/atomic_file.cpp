#include "core/text/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <stdio.h>

#include "core/error.h"

namespace orvane::text {

namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s(12, '0');
  for (auto& c : s) c = hex[rng() % 16];
  return s;
}

[[noreturn]] void fail(const std::filesystem::path& path, int err) {
  throw Error("Could not write " + path.string() + ": " + std::strerror(err));
}

}  // namespace

namespace {

// The data in a complete, synced temporary file beside `path`; its path.
std::filesystem::path writeTemporaryBeside(const std::filesystem::path& path, std::string_view data,
                                           std::optional<mode_t> mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tempName = ".";
  // Part of the name only: the temporary name must stay within the file system's limit too.
  tempName.append(path.filename().string().substr(0, 64)).append(".").append(randomSuffix()).append(".tmp");
  const auto temp = folder / tempName;
  // Health data: what the application writes is for the user's eyes only.
  const mode_t createMode = mode.value_or(0600);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
  if (fd < 0) fail(path, errno);
  if (mode && ::fchmod(fd, *mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail(path, err);
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      fail(path, err);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail(path, err);
  }
  return temp;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode) {
  const auto temp = writeTemporaryBeside(path, data, mode);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail(path, err);
  }
}

bool writeNewFileAtomically(const std::filesystem::path& path, std::string_view data) {
  const auto temp = writeTemporaryBeside(path, data, std::nullopt);
  // A hard link is made only where no name exists, links included, and never follows one.
  int result = ::linkat(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), 0);
  int err = result == 0 ? 0 : errno;
  if (result != 0 && err != EEXIST) {
    // File systems without hard links: a rename that refuses to replace.
    result = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    err = result == 0 ? 0 : errno;
    if (result == 0) return true;
  }
  ::unlink(temp.c_str());
  if (err == EEXIST) return false;
  if (err != 0) fail(path, err);
  return true;
}

void createPrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) error = std::make_error_code(std::errc::not_a_directory);
    return;
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    createPrivateFolders(parent, error);
    if (error) return;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
    return;
  }
  // A folder made by someone else at the same moment is judged as an existing one.
  if (::stat(folder.c_str(), &info) != 0)
    error = std::error_code(errno, std::generic_category());
  else if (!S_ISDIR(info.st_mode))
    error = std::make_error_code(std::errc::not_a_directory);
}

}  // namespace orvane::text
