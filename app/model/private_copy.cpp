/*
 * Copies a file or a folder tree by recursion, making each folder with mode 0700 and each file
 * with 0600 instead of taking over the source's modes. Files go through a 64 KiB buffer and are
 * synced before they count as copied. Any failure throws and ends the whole copy, leaving in place
 * what was already made.
 */
#include "model/private_copy.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

// The caller passes errno in as an argument, so it is read before any descriptor's destructor can
// change it.
[[noreturn]] void fail(const char* what, const fs::path& from, const fs::path& to, int error) {
  throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so the destructor won't close the number a second time.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void copyFile(const fs::path& from, const fs::path& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) fail("cannot open", from, to, errno);
  // Created with its final mode, so the copy is never readable by others, not even for a moment.
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (target.get() < 0) fail("cannot create", from, to, errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read", from, to, errno);
    if (got == 0) break;
    // A write may take less than asked: if 40,000 of 65,536 bytes go out, the next round writes
    // the remaining 25,536 from that offset.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(target.get(), buffer + written, static_cast<size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) fail("cannot write", from, to, errno);
      written += put;
    }
  }
  // close is checked too, as it can report a late write error; if fsync fails, the destructor
  // closes the file.
  if (::fsync(target.get()) != 0 || ::close(target.release()) != 0) fail("cannot write", from, to, errno);
}

}  // namespace

void copyPrivately(const fs::path& from, const fs::path& to) {
  const fs::file_status status = fs::symlink_status(from);
  if (fs::is_regular_file(status)) {
    copyFile(from, to);
    return;
  }
  // The status is that of a link itself, so a link given as `from` fails here, while links inside
  // a folder are skipped below.
  if (!fs::is_directory(status)) fail("cannot copy", from, to, ENOTSUP);
  if (::mkdir(to.c_str(), 0700) != 0) fail("cannot create", from, to, errno);
  for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
    const fs::file_status inner = entry.symlink_status();
    if (fs::is_directory(inner) || fs::is_regular_file(inner))
      copyPrivately(entry.path(), to / entry.path().filename());
  }
}

}  // namespace orvane::app
