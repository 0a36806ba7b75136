/*
 * Stands in for the program's file system calls and answers some of them the way a more limited
 * file system would. Each override first looks at the configured kind or at the lists of refused
 * names. It then either sets errno and returns -1, as the system call would, or passes the call to
 * the base class, which does the real work. Tests can change the hooks and the refused names while
 * the object is in use, whereas the kind is fixed at construction.
 */
#include "tests/support/played_file_system.h"

#include <cerrno>
#include <utility>

namespace orvane::fixtures {

namespace {

// Callers see the system call convention: -1 as the result, with the reason left in errno.
int failWith(int error) {
  errno = error;
  return -1;
}

}  // namespace

// playing_ is declared last in the class, so it starts after kind_ and the hooks exist and is
// destroyed before them.
PlayedFileSystemKind::PlayedFileSystemKind(FileSystemKind kind) : kind_(std::move(kind)), playing_(*this) {}

int PlayedFileSystemKind::openUnnamed(const std::filesystem::path& folder, int flags, mode_t mode) {
  return kind_.unnamedFiles ? failWith(kind_.unnamedFiles)
                            : FileSystemCalls::openUnnamed(folder, flags, mode);
}

int PlayedFileSystemKind::link(const std::filesystem::path& from, const std::filesystem::path& to,
                               int flags) {
  return kind_.hardLinks ? failWith(kind_.hardLinks) : FileSystemCalls::link(from, to, flags);
}

int PlayedFileSystemKind::renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
  return kind_.noReplaceRename ? failWith(kind_.noReplaceRename)
                               : FileSystemCalls::renameNoReplace(fromDir, from, toDir, to);
}

int PlayedFileSystemKind::lock(int fd, int operation) {
  // The hook runs even where the lock is then refused, so a test can act on the descriptor in both
  // cases.
  if (beforeLock) beforeLock(fd);
  return kind_.locks ? failWith(kind_.locks) : FileSystemCalls::lock(fd, operation);
}

int PlayedFileSystemKind::status(const std::filesystem::path& path, struct stat& info) {
  const int result = FileSystemCalls::status(path, info);
  // Only regular files change, and only after a successful call, as info holds nothing usable
  // otherwise. A file with mode 0644 is shown as 0755, while folders keep their real bits.
  if (result == 0 && kind_.modeless && S_ISREG(info.st_mode)) info.st_mode |= S_IXUSR | S_IXGRP | S_IXOTH;
  return result;
}

bool PlayedFileSystemKind::keepsModes(const std::filesystem::path& path) {
  return !kind_.modeless && FileSystemCalls::keepsModes(path);
}

int PlayedFileSystemKind::changeMode(int fd, mode_t mode) {
  return kind_.modeChanges ? failWith(kind_.modeChanges) : FileSystemCalls::changeMode(fd, mode);
}

int PlayedFileSystemKind::sync(int fd) {
  if (beforeSync) beforeSync(fd);
  return FileSystemCalls::sync(fd);
}

int PlayedFileSystemKind::openAt(int dir, const char* name, int flags) {
  // The name is compared exactly as passed, whatever folder dir refers to. Being in the map is
  // what refuses the call: an entry with error 0 still returns -1, unlike a 0 in the kind.
  if (const auto refused = unopenable.find(name); refused != unopenable.end())
    return failWith(refused->second);
  return FileSystemCalls::openAt(dir, name, flags);
}

int PlayedFileSystemKind::statusAt(int dir, const char* name, struct stat& info, int flags) {
  if (const auto refused = unstatable.find(name); refused != unstatable.end())
    return failWith(refused->second);
  return FileSystemCalls::statusAt(dir, name, info, flags);
}

}  // namespace orvane::fixtures
