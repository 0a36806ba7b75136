#include "core/backup/backup_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/backup/backup.h"

namespace orvane::Backup::files {

namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(other.fd, -1);
  }
  return *this;
}

Fd::~Fd() {
  if (fd >= 0) ::close(fd);
}

std::string randomName(std::string_view prefix, std::string_view suffix) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error("The random source failed.");
  static const char* digits = "0123456789ABCDEF";
  std::string name(prefix);
  for (unsigned char b : bytes) {
    name.push_back(digits[b >> 4]);
    name.push_back(digits[b & 15]);
  }
  return name + std::string(suffix);
}

bool lockInUse(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

Fd makePrivateFile(const fs::path& file) {
  Fd made(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.fd < 0)
    throw BackupError::archive("cannot write " + file.string() + " (" + std::strerror(errno) + ")");
  return made;
}

ScratchFolder::ScratchFolder(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw BackupError::archive(std::string("cannot make a temporary folder in ") + parent.string() + " (" +
                               std::strerror(errno) + ")");
  path_ = pattern;
  lock_ = Fd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock_.fd < 0 || !lockInUse(lock_.fd)) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    throw BackupError::archive("cannot use the temporary folder " + path_.string());
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

// True when the entry is one of ours that nothing holds; it stays locked until `held` closes, so
// no new run can take it meanwhile.
bool unheld(int dir, const char* name, Fd& held) {
  held = Fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return held.fd >= 0 && lockInUse(held.fd);
}

}  // namespace

void removeStale(const fs::path& folder, std::string_view prefix) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    Fd held;
    if (!unheld(dir.fd, name.c_str(), held)) continue;
    struct stat info {};
    if (::fstat(held.fd, &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    } else if (S_ISREG(info.st_mode)) {
      ::unlinkat(dir.fd, name.c_str(), 0);
    }
  }
}

void removeStaleBelow(const fs::path& root, std::string_view prefix) {
  std::error_code error;
  fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    const std::string name = walk->path().filename().string();
    std::error_code ignored;
    if (!name.starts_with(prefix) || walk->is_symlink(ignored) || !walk->is_regular_file(ignored)) continue;
    Fd dir(::open(walk->path().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd held;
    if (dir.fd >= 0 && unheld(dir.fd, name.c_str(), held)) ::unlinkat(dir.fd, name.c_str(), 0);
  }
}

}  // namespace orvane::Backup::files
