#pragma once

// Reading a backup archive: a ZIP file, or the same ZIP encrypted whole. An encrypted archive is
// read through a decrypting source that opens only the blocks asked for, so no plaintext copy of
// it ever reaches the disk. Entries are found by name, never by walking what the archive holds.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::Backup {

// The largest manifest read or written: its text, parsed, takes several times its size in memory,
// and 32 MiB lists some 150,000 files.
inline constexpr std::size_t manifestLimit = 32 * 1024 * 1024;

class Archive {
 public:
  // Throws BackupError (wrongPassword, notABackup, or the archive case with the reason).
  Archive(const std::filesystem::path& file, const std::optional<std::string>& password);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  static bool isEncrypted(const std::filesystem::path& file);

  struct Entry {
    bool exists = false;
    bool isLink = false;
    std::uint64_t size = 0;
    // The permission bits stored with the entry, when it carries Unix ones.
    std::optional<std::uint32_t> permissions;
  };
  Entry entry(std::string_view name) const;
  // The whole contents of a small entry (the manifest, a link's target); nothing when missing.
  std::optional<std::string> readAll(std::string_view name, std::size_t limit) const;
  // Streams an entry's contents; false when the entry is missing, cannot be read to its end, or
  // holds more than `limit` bytes (no more than `limit` are passed on).
  bool stream(std::string_view name, const std::function<void(const char* data, std::size_t size)>& each,
              std::uint64_t limit = UINT64_MAX) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane::Backup
