#pragma once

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

}  // namespace orvane::fixtures
