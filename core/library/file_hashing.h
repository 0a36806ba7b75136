#pragma once

// Content hashes of document files and the file_cache table that spares re-reading a file whose
// relative path, size and modification time are unchanged.

#include <time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

class Database;

namespace FileHashing {

// Files are read in blocks of this size, so memory stays bounded whatever the file size.
inline constexpr std::size_t blockSize = 1 << 20;

// SHA-256 of a regular file as 64 lower-case hex digits. Opening never blocks: a FIFO, socket or
// device is refused without being read. Throws LibraryError.
std::string sha256(const std::filesystem::path& file);

// The document identifier of a hash: its first 16 hex digits.
inline std::string documentId(std::string_view sha256Hex) {
  return std::string(sha256Hex.substr(0, 16));
}

// The text between the first "<title>" and the next "</title>" within the first 4,096 bytes
// (invalid UTF-8 repaired), unchanged; nothing when either is missing or the file is unreadable.
std::optional<std::string> htmlTitle(const std::filesystem::path& file);

// Seconds since 1970 with their fraction, as the file cache stores a modification time.
double modificationSeconds(const ::timespec& mtime);

// Lookups and updates of the file_cache table on one connection. The table is read once, at the
// first lookup, and later lookups are answered from memory (a scan asks once per file). New rows
// are kept until flush(), which writes them in one transaction: a commit per file would cost a
// sync per file on a first scan.
class FileCache {
 public:
  // A scan flushes whenever this many rows wait, so a crash mid-scan loses little.
  static constexpr std::size_t batchSize = 500;

  explicit FileCache(Database& db) : db_(db) {}

  // Reads the table now rather than at the first lookup. Throws DatabaseError.
  void preload();

  // The cached hash when the row of `rel` has this size and modification time (0 when unknown),
  // else the file's hash, kept for the next flush. Throws the hashing error, and the database
  // error when the table cannot be read.
  std::string hash(const std::filesystem::path& url, std::string_view rel, std::int64_t size,
                   std::optional<double> mtime);

  std::size_t pendingRows() const { return pending_.size(); }
  // The relative paths whose rows wait for the next flush.
  const std::vector<std::string>& pendingPaths() const { return pending_; }
  // Writes the waiting rows in one transaction. Throws DatabaseError; the rows are dropped either
  // way (a hash that is not stored is only computed again next time).
  void flush();

 private:
  struct Entry {
    std::int64_t size = 0;
    double mtime = 0;
    std::string sha256;
  };

  Database& db_;
  bool preloaded_ = false;
  std::unordered_map<std::string, Entry> entries_;
  std::vector<std::string> pending_;  // paths of entries_ not yet stored
};

}  // namespace FileHashing
}  // namespace orvane
