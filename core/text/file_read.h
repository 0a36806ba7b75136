#pragma once

// Reading files the system did not write itself. Only regular files are ever read: a FIFO
// without a writer, a socket or a device named like a document must never hang or feed a reader.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

#include "core/text/unique_fd.h"

namespace orvane::text {

// A regular file open for reading; the descriptor is closed with the object.
class RegularFile {
 public:
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_.get(); }
  // The size when the file was opened.
  std::size_t size() const { return size_; }

  // Reads up to `count` bytes at the current position, retrying on EINTR: the number read, 0 at
  // the end of the file, -1 on a read error (errno set).
  ssize_t readSome(char* buffer, std::size_t count);

  // The bytes from the current position to the end of the file, at most `maxBytes` of them;
  // nullopt on a read error.
  std::optional<std::string> readUpTo(std::size_t maxBytes);

 private:
  friend std::optional<RegularFile> openRegularFileAt(int, const std::filesystem::path&, std::string*, bool*);
  RegularFile(int fd, std::size_t size) : fd_(fd), size_(size) {}

  UniqueFd fd_;
  std::size_t size_ = 0;
};

// Opens a file for blocking reads when it is a regular file (links followed). The open itself
// does not block (O_NONBLOCK, cleared once the file is known to be regular), so anything else is
// refused before a byte is read. On failure gives nullopt and, when asked, the reason as a short
// phrase ("No such file or directory", "not a regular file").
std::optional<RegularFile> openRegularFile(const std::filesystem::path& path, std::string* problem = nullptr);
// The same for a path relative to an open folder (`folderFd`; AT_FDCWD for the working folder),
// which spares walking the folder's own path for every file in it. `missing`, when asked, tells
// whether the open failed because nothing is at the path (ENOENT, ENOTDIR).
std::optional<RegularFile> openRegularFileAt(int folderFd, const std::filesystem::path& path,
                                             std::string* problem = nullptr, bool* missing = nullptr);

// The first `maxBytes` bytes of a regular file (all of it when shorter); nullopt when it is not a
// regular file or cannot be opened or read.
std::optional<std::string> readFilePrefix(const std::filesystem::path& path, std::size_t maxBytes);

// A whole regular file; nullopt when it is not a regular file or cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace orvane::text
