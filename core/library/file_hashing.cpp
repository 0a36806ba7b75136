/*
 * Computes SHA-256 hashes of files and spares unchanged files a second read by remembering each
 * hash with the file's size and modification time. The cache is loaded from the file_cache table
 * before its first lookup and answered from memory; new hashes wait in a queue until flush writes
 * them. A separate helper reads the title from the start of an HTML file.
 */
#include "core/library/file_hashing.h"

#include <fcntl.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/store/database.h"
#include "core/text/file_read.h"
#include "core/text/utf8.h"

namespace orvane::FileHashing {

namespace {

[[noreturn]] void fail(const std::filesystem::path& file, std::string_view problem) {
  throw LibraryError("Cannot read " + file.string() + ": " + std::string(problem));
}

// Lets the unique_ptr release the context on every way out of sha256, including when fail throws.
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string sha256(const std::filesystem::path& file) {
  std::string problem;
  auto opened = text::openRegularFile(file, &problem);
  if (!opened) fail(file, problem);
  ::posix_fadvise(opened->fd(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    fail(file, "SHA-256 is not available");

  // Each thread reuses its own buffer, so parallel hashing shares no memory and a file costs no
  // new allocation.
  static thread_local std::vector<char> buffer(blockSize);
  for (;;) {
    const ssize_t n = opened->readSome(buffer.data(), buffer.size());
    if (n < 0) fail(file, std::strerror(errno));
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
      fail(file, "hashing failed");
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) fail(file, "hashing failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  // High half first, so byte 0x0a becomes "0a" and the 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

// Looks at no more than the first 4096 bytes and for the plain lower-case tag without attributes.
// A title not closed within them gives nothing, while "<title></title>" gives an empty string.
std::optional<std::string> htmlTitle(const std::filesystem::path& file) {
  const auto bytes = text::readFilePrefix(file, 4096);
  if (!bytes || bytes->empty()) return std::nullopt;
  // The cut at 4096 bytes can fall inside a character.
  const std::string text = text::repairUtf8(*bytes);
  const std::size_t open = text.find("<title>");
  if (open == std::string::npos) return std::nullopt;
  const std::size_t start = open + 7;
  const std::size_t close = text.find("</title>", start);
  if (close == std::string::npos) return std::nullopt;
  return text.substr(start, close - start);
}

double modificationSeconds(const ::timespec& mtime) {
  return static_cast<double>(mtime.tv_sec) + static_cast<double>(mtime.tv_nsec) / 1e9;
}

void FileCache::preload() {
  entries_.clear();
  for (const Row& row : db_.query("SELECT path, byte_size, mtime, sha256 FROM file_cache")) {
    const SQLValue& hash = row["sha256"];
    const auto path = row.string("path");
    // A row without a usable hash or path is left out, so its file is simply hashed again.
    if (!hash.isText() || !path) continue;
    entries_[*path] =
        Entry{row.int64("byte_size").value_or(0), row.real("mtime").value_or(0), *hash.textValue()};
  }
  preloaded_ = true;
}

std::string FileCache::hash(const std::filesystem::path& url, std::string_view rel, std::int64_t size,
                            std::optional<double> mtime) {
  if (!preloaded_) preload();
  const double m = mtime.value_or(0);
  if (const auto it = entries_.find(std::string(rel)); it != entries_.end()) {
    // The times are compared exactly, so callers must derive mtime the same way each time. An
    // unknown time counts as 0, here as in preload, which leaves the size to decide.
    if (it->second.size == size && it->second.mtime == m) return it->second.sha256;
  }
  std::string hex = sha256(url);
  auto [it, inserted] = entries_.insert_or_assign(std::string(rel), Entry{size, m, hex});
  pending_.push_back(it->first);
  return hex;
}

void FileCache::flush() {
  if (pending_.empty()) return;
  std::vector<std::string> paths;
  paths.swap(pending_);
  db_.transaction([&] {
    for (const std::string& path : paths) {
      // The queue holds paths only, so a file hashed twice is written with its latest entry. Flush
      // before calling preload again, since that clears the entries looked up here.
      const Entry& entry = entries_.at(path);
      db_.run("INSERT OR REPLACE INTO file_cache(path, byte_size, mtime, sha256) VALUES (?,?,?,?)",
              {path, entry.size, entry.mtime, entry.sha256});
    }
  });
}

}  // namespace orvane::FileHashing
