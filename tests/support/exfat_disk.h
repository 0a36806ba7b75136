#pragma once

// A small exFAT disk mounted through FUSE while the object lives, as a USB stick is: every file
// shows execute bits, and there are no hard links, no rename that refuses to replace and no unnamed
// files. Made where the machine allows it (root, a loop device, /dev/fuse, exfatprogs and
// exfat-fuse); elsewhere `whyNot()` says what is missing, for a test to skip on.

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace orvane::fixtures {

class ExfatDisk {
 public:
  ExfatDisk();
  ~ExfatDisk();
  ExfatDisk(const ExfatDisk&) = delete;
  ExfatDisk& operator=(const ExfatDisk&) = delete;

  bool mounted() const { return whyNot_.empty(); }
  const std::string& whyNot() const { return whyNot_; }
  // The disk's top folder.
  const std::filesystem::path& path() const { return mountPoint_; }
  std::filesystem::path operator/(std::string_view name) const { return mountPoint_ / name; }

 private:
  TempFolder folder_;
  std::filesystem::path mountPoint_;
  std::string loopDevice_;
  bool fuseMounted_ = false;
  std::string whyNot_;
};

}  // namespace orvane::fixtures
