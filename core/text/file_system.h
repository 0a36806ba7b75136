#pragma once

// The file system's answers that set one kind of file system apart from another: whether it keeps
// each file's Unix modes (exFAT, vfat, NTFS and many network shares show execute bits on every
// file), whether it has unnamed files (O_TMPFILE), hard links, a rename that refuses to replace,
// and locks. The program asks them here, and only here, so that a test can play another file
// system through one seam.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace orvane::text {

class FileSystemCalls {
 public:
  virtual ~FileSystemCalls() = default;
  // Each answers as the system call does: -1 with errno set on failure.
  // open(folder, O_TMPFILE | flags, mode): an unnamed file in the folder.
  virtual int openUnnamed(const std::filesystem::path& folder, int flags, mode_t mode);
  // linkat(AT_FDCWD, from, AT_FDCWD, to, flags)
  virtual int link(const std::filesystem::path& from, const std::filesystem::path& to, int flags);
  // renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE)
  virtual int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);
  // flock(fd, operation)
  virtual int lock(int fd, int operation);
  // stat(path, info): links followed.
  virtual int status(const std::filesystem::path& path, struct stat& info);
  // Whether the file system that holds `path` keeps each file's modes, so that an execute bit says
  // something of the file; true when that can't be told.
  virtual bool keepsModes(const std::filesystem::path& path);
  // fchmod(fd, mode): refused (EPERM) or missing (ENOSYS, ENOTSUP) where the file system keeps no
  // modes, as the kernel's FAT and exFAT drivers and FUSE ones answer.
  virtual int changeMode(int fd, mode_t mode);
  // fsync(fd)
  virtual int sync(int fd);
  // openat(dir, name, flags): a walk's way into a folder or to a file of it.
  virtual int openAt(int dir, const char* name, int flags);
  // fstatat(dir, name, info, flags)
  virtual int statusAt(int dir, const char* name, struct stat& info, int flags);
};

// Whether a file system of kind `magic` (statfs's f_type), mounted as `mountedKind` (the kind the
// mount table names), keeps each file's modes.
bool kindKeepsModes(unsigned long magic, std::string_view mountedKind);

// Whether a failed mode change says only that the file system keeps no modes (refused or missing),
// rather than that something went wrong.
bool modeChangeUnsupported(int error);

// The calls the program makes: the system's, or those a test plays.
FileSystemCalls& fileSystem();

// Plays `calls` in place of the system's while it lives (tests).
class PlayedFileSystem {
 public:
  explicit PlayedFileSystem(FileSystemCalls& calls);
  ~PlayedFileSystem();
  PlayedFileSystem(const PlayedFileSystem&) = delete;
  PlayedFileSystem& operator=(const PlayedFileSystem&) = delete;

 private:
  FileSystemCalls* previous_;
};

// Renames without ever replacing what holds the new name, a link included, also where the file
// system has no rename that refuses to replace (exFAT and FAT through FUSE): there the name is
// claimed by a new empty file (an empty folder for a folder), which fails where anything holds
// it, and the item is renamed over the claim, still ours. Only between those two calls could
// another program's new file at that name be replaced; such a file system offers nothing narrower,
// and a move killed there leaves the claim empty. -1 with errno (EEXIST: the name is taken).
int renameWithoutReplacing(int fromDir, const char* from, int toDir, const char* to);

// Whether a failure says the file system lacks the call (or one of its flags), rather than that
// the call met a problem: a writer then goes the longer way round.
bool lacksTheCall(int error);

}  // namespace orvane::text
