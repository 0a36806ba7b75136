#include "core/text/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>

#include <stdio.h>

namespace orvane::text {

namespace {

// Kinds of file system that give every file the modes of the mount, not its own (the numbers of
// the kernel's magic.h, spelt out: not every kernel header names them all).
constexpr unsigned long modelessKinds[] = {
    0x4d44,      // vfat, msdos
    0x2011BAB0,  // exfat
    0x5346544e,  // ntfs, ntfs3
    0xFF534D42,  // cifs
    0xFE534D42,  // smb2, smb3
    0x517B,      // smbfs
};
constexpr unsigned long fuseKind = 0x65735546;

// What the mount table names the kind of the file system holding a file of device `device`.
std::string mountedKind(dev_t device) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // "36 35 98:0 /root /mount options - kind source super-options"
    const auto first = line.find(' ');
    const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
    const auto third = second == std::string::npos ? second : line.find(' ', second + 1);
    if (third == std::string::npos || line.compare(second + 1, third - second - 1, wanted) != 0) continue;
    const auto dash = line.find(" - ", third);
    if (dash == std::string::npos) continue;
    const auto end = line.find(' ', dash + 3);
    return line.substr(dash + 3, end == std::string::npos ? std::string::npos : end - dash - 3);
  }
  return {};
}

// A FUSE file system keeps modes unless it serves a disk's FAT, exFAT or NTFS ("fuseblk" is how
// those are mounted from a device).
bool fuseKeepsModes(std::string_view kind) {
  return !(kind == "fuseblk" || kind.find("fat") != std::string_view::npos ||
           kind.find("ntfs") != std::string_view::npos);
}

FileSystemCalls& systemCalls() {
  static FileSystemCalls calls;
  return calls;
}

std::atomic<FileSystemCalls*> played{nullptr};

}  // namespace

int FileSystemCalls::openUnnamed(const std::filesystem::path& folder, int flags, mode_t mode) {
  return ::open(folder.c_str(), O_TMPFILE | flags, mode);
}

int FileSystemCalls::link(const std::filesystem::path& from, const std::filesystem::path& to, int flags) {
  return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

int FileSystemCalls::renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  return ::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE);
}

int FileSystemCalls::lock(int fd, int operation) {
  return ::flock(fd, operation);
}

int FileSystemCalls::status(const std::filesystem::path& path, struct stat& info) {
  return ::stat(path.c_str(), &info);
}

bool FileSystemCalls::keepsModes(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return true;
  const auto kind = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFul;
  if (kind != fuseKind) return kindKeepsModes(kind, {});
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return true;
  return kindKeepsModes(kind, mountedKind(file.st_dev));
}

int FileSystemCalls::changeMode(int fd, mode_t mode) {
  return ::fchmod(fd, mode);
}

int FileSystemCalls::sync(int fd) {
  return ::fsync(fd);
}

int FileSystemCalls::openAt(int dir, const char* name, int flags) {
  return ::openat(dir, name, flags);
}

int FileSystemCalls::statusAt(int dir, const char* name, struct stat& info, int flags) {
  return ::fstatat(dir, name, &info, flags);
}

bool kindKeepsModes(unsigned long magic, std::string_view mountedKind) {
  for (const unsigned long modeless : modelessKinds)
    if (magic == modeless) return false;
  return magic != fuseKind || fuseKeepsModes(mountedKind);
}

bool modeChangeUnsupported(int error) {
  return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

FileSystemCalls& fileSystem() {
  FileSystemCalls* calls = played.load();
  return calls ? *calls : systemCalls();
}

PlayedFileSystem::PlayedFileSystem(FileSystemCalls& calls) : previous_(played.exchange(&calls)) {}

PlayedFileSystem::~PlayedFileSystem() {
  played.store(previous_);
}

int renameWithoutReplacing(int fromDir, const char* from, int toDir, const char* to) {
  if (fileSystem().renameNoReplace(fromDir, from, toDir, to) == 0) return 0;
  if (errno == EEXIST || !lacksTheCall(errno)) return -1;
  struct stat moved {};
  if (::fstatat(fromDir, from, &moved, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  const bool folder = S_ISDIR(moved.st_mode);
  // A folder is renamed over an empty folder only, so the claim needs no descriptor.
  const int claim = folder ? ::mkdirat(toDir, to, 0700)
                           : ::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (claim < 0) return -1;
  struct stat held {
  }, named{};
  const bool ours =
      (folder ? ::fstatat(toDir, to, &held, AT_SYMLINK_NOFOLLOW) : ::fstat(claim, &held)) == 0 &&
      ::fstatat(toDir, to, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino;
  int error = EEXIST;
  if (ours) {
    error = ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
    if (error != 0) ::unlinkat(toDir, to, folder ? AT_REMOVEDIR : 0);
  }
  if (!folder) ::close(claim);
  if (error == 0) return 0;
  errno = error;
  return -1;
}

bool lacksTheCall(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS || error == EISDIR ||
         error == EMLINK;
}

}  // namespace orvane::text
