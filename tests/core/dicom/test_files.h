/*
 * Gives a test a temporary directory of its own and a way to put files of given bytes into it.
 */
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/dicom_builder.h"

namespace orvane::testing {

// A fresh folder under the system temp folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp overwrites the X's in this buffer, so pattern holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-dicom-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    // Passing ec keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, std::string_view bytes) const {
    writeBytes(path_ / name, bytes);
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::testing
