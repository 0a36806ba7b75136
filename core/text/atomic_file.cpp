#include "core/text/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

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

void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string tempName = ".";
  tempName.append(path.filename().string()).append(".").append(randomSuffix()).append(".tmp");
  const auto temp = folder / tempName;
  const mode_t createMode = mode.value_or(0666);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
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
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    fail(path, err);
  }
}

}  // namespace orvane::text
