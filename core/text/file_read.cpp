#include "core/text/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace orvane::text {

namespace {

// Whole files are read in pieces of this size beyond what their size announced.
constexpr std::size_t kChunk = 65536;

}  // namespace

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::move(other.fd_)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    fd_ = std::move(other.fd_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// An error on closing a file only read is of no consequence.
RegularFile::~RegularFile() = default;

ssize_t RegularFile::readSome(char* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::optional<std::string> RegularFile::readUpTo(std::size_t maxBytes) {
  std::string bytes;
  // The announced size is a hint only: the file may have grown or shrunk since.
  // One byte more than announced, so that a file of that size ends without growing the buffer.
  bytes.resize(std::min(maxBytes, size_ + 1));
  std::size_t filled = 0;
  while (filled < maxBytes) {
    if (filled == bytes.size()) bytes.resize(std::min(maxBytes, bytes.size() + kChunk));
    const ssize_t n = readSome(bytes.data() + filled, bytes.size() - filled);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<RegularFile> openRegularFile(const std::filesystem::path& path, std::string* problem) {
  return openRegularFileAt(AT_FDCWD, path, problem);
}

std::optional<RegularFile> openRegularFileAt(int folderFd, const std::filesystem::path& path,
                                             std::string* problem, bool* missing) {
  const auto failed = [&](const char* reason) -> std::optional<RegularFile> {
    if (problem) *problem = reason;
    return std::nullopt;
  };
  if (missing) *missing = false;
  const int fd = ::openat(folderFd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (missing) *missing = errno == ENOENT || errno == ENOTDIR;
    return failed(std::strerror(errno));
  }
  RegularFile file(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return failed("not a regular file");
  file.size_ = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
  // O_NONBLOCK is left set: it only kept the open from waiting on a FIFO, and reads of a regular
  // file are not affected by it (two system calls fewer per file, which a rescan feels).
  return file;
}

std::optional<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t maxBytes) {
  auto file = openRegularFile(path);
  if (!file) return std::nullopt;
  return file->readUpTo(maxBytes);
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  return readFilePrefix(path, std::numeric_limits<std::size_t>::max());
}

}  // namespace orvane::text
