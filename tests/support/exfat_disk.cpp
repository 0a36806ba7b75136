/*
 * Formats an image file as exFAT, attaches it to a loop device and mounts that through FUSE;
 * destruction undoes the last two steps in reverse. A step that cannot be done stores its reason
 * and ends the constructor early, so the object still exists and the destructor uses loopDevice_
 * and fuseMounted_ to tell how far it came.
 */
#include "tests/support/exfat_disk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace orvane::fixtures {

namespace {

bool quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quote(const std::filesystem::path& path) {
  std::string out = "'";
  // A quote inside the path closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What a command prints, its line end dropped; empty when it fails.
std::string outputOf(const std::string& command) {
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"),
                                                   ::pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), int(buffer.size()), pipe.get())) out += buffer.data();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

ExfatDisk::ExfatDisk() : mountPoint_(folder_ / "disk") {
  if (::geteuid() != 0) {
    whyNot_ = "mounting a disk needs root";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    whyNot_ = "there is no /dev/fuse";
    return;
  }
  // Stops at the first missing tool, so only that one is named.
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (!quietly(std::string("command -v ") + tool)) {
      whyNot_ = std::string(tool) + " is not installed (exfatprogs, exfat-fuse)";
      return;
    }
  const std::filesystem::path image = folder_ / "disk.img";
  std::filesystem::create_directory(mountPoint_);
  std::ofstream(image).close();
  // Extends the empty file to 16 MiB (16777216 bytes) without writing its content.
  std::filesystem::resize_file(image, 16 << 20);
  if (!quietly("mkfs.exfat " + quote(image))) {
    whyNot_ = "mkfs.exfat failed";
    return;
  }
  // exfat-fuse mounts a block device only.
  loopDevice_ = outputOf("losetup --find --show " + quote(image));
  if (loopDevice_.empty()) {
    whyNot_ = "no loop device could be set up";
    return;
  }
  if (!quietly("mount.exfat-fuse " + quote(loopDevice_) + " " + quote(mountPoint_))) {
    whyNot_ = "mount.exfat-fuse failed";
    return;
  }
  fuseMounted_ = true;
}

ExfatDisk::~ExfatDisk() {
  // Lazily: a file a failed test left open must not keep the disk mounted.
  if (fuseMounted_) quietly("umount -l " + quote(mountPoint_));
  // Comes after the unmount because the disk sits on this device, and also runs when only the
  // mount had failed.
  if (!loopDevice_.empty()) quietly("losetup -d " + quote(loopDevice_));
}

}  // namespace orvane::fixtures
