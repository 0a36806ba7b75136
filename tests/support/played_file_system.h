#pragma once

// A file system of another kind, played through the program's one seam (core/text/file_system.h)
// while it lives: the calls it lacks fail with the error numbers such a file system gives, and a
// file system without modes shows execute bits on every file.

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "core/text/file_system.h"

namespace orvane::fixtures {

struct FileSystemKind {
  std::string name;
  int unnamedFiles = 0;     // what open with O_TMPFILE fails with; 0: the real answer
  int hardLinks = 0;        // what linkat fails with
  int noReplaceRename = 0;  // what renameat2 with RENAME_NOREPLACE fails with
  int locks = 0;            // what flock fails with
  bool modeless = false;    // every file shows execute bits, and the file system keeps no modes
  int modeChanges = 0;      // what fchmod fails with
};

// Test names and messages show a kind by its name.
inline void PrintTo(const FileSystemKind& kind, std::ostream* out) {
  *out << kind.name;
}

class PlayedFileSystemKind : public text::FileSystemCalls {
 public:
  explicit PlayedFileSystemKind(FileSystemKind kind);

  int openUnnamed(const std::filesystem::path& folder, int flags, mode_t mode) override;
  int link(const std::filesystem::path& from, const std::filesystem::path& to, int flags) override;
  int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) override;
  int lock(int fd, int operation) override;
  int status(const std::filesystem::path& path, struct stat& info) override;
  bool keepsModes(const std::filesystem::path& path) override;
  int changeMode(int fd, mode_t mode) override;
  int sync(int fd) override;
  int openAt(int dir, const char* name, int flags) override;
  int statusAt(int dir, const char* name, struct stat& info, int flags) override;

  // Runs before each lock is taken, with the file's descriptor (a sweep beside the write).
  std::function<void(int fd)> beforeLock;
  // Runs before each sync, with the file's descriptor (a disk that loses what it was given).
  std::function<void(int fd)> beforeSync;
  // Items, by name, that cannot be opened (a folder that can't be entered) or whose status can't
  // be read, with the error number that says why.
  std::map<std::string, int> unopenable, unstatable;

 private:
  FileSystemKind kind_;
  text::PlayedFileSystem playing_;
};

}  // namespace orvane::fixtures
