#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace orvane::fixtures {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  // A fresh folder inside `parent` (for a test that needs a particular file system).
  explicit TempFolder(const std::filesystem::path& parent);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  // Creates a folder (with its parents) below this one and returns its path.
  std::filesystem::path makeFolder(std::string_view relative) const;
  // Writes a file (creating its folders) below this one and returns its path.
  std::filesystem::path writeFile(std::string_view relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

// The permission bits of a path (links followed), or 07777 when it cannot be read.
mode_t permissionsOf(const std::filesystem::path& path);

// Sets the process's file-creation mask for a test's duration, so that the modes it checks do not
// depend on the environment running it.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : before_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(before_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t before_;
};

}  // namespace orvane::fixtures
