#pragma once

// The files a backup or restore makes for itself: private scratch folders and temporary files
// whose names begin ".orvane-". Each is held under an advisory lock while in use, so that what a
// killed run left behind can be told from a run still going, and removed by the next one.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::Backup::files {

// A descriptor closed with the object.
struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
};

// prefix + 16 random hex digits + suffix.
std::string randomName(std::string_view prefix, std::string_view suffix);

// Takes the lock that marks a file or folder as in use; false when another run holds it.
bool lockInUse(int fd);

// Makes an empty file readable by the user only (0600), for SQLite's "VACUUM INTO", which would
// otherwise make its copy of the database with the usual permissions. Fails when it exists.
Fd makePrivateFile(const std::filesystem::path& file);

// A private folder (0700) made inside `parent`, locked while the object lives and removed with it.
class ScratchFolder {
 public:
  ScratchFolder(const std::filesystem::path& parent, std::string_view prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Fd lock_;
};

// Removes what a killed run left in `folder`: entries whose names begin with `prefix` that no
// running backup or restore holds (folders whole). Failures are ignored.
void removeStale(const std::filesystem::path& folder, std::string_view prefix);

// The same for files anywhere below `root`, without following links.
void removeStaleBelow(const std::filesystem::path& root, std::string_view prefix);

}  // namespace orvane::Backup::files
