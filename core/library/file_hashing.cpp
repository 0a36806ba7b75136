#include "core/library/file_hashing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "core/library/library.h"
#include "core/store/database.h"
#include "core/text/utf8.h"

namespace orvane::FileHashing {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);  // an error on closing a file only read is of no consequence
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::filesystem::path& file, std::string_view problem) {
  throw LibraryError("Cannot read " + file.string() + ": " + std::string(problem));
}

// Opens a regular file for reading. O_NONBLOCK keeps a FIFO without a writer from holding the
// open; anything that is not a regular file is then refused before a byte is read.
int openRegularFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail(file, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    fail(file, std::strerror(err));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    fail(file, "not a regular file");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Reads up to `size` bytes; 0 at the end of the file. Throws on a read error.
std::size_t readSome(int fd, char* buffer, std::size_t size, const std::filesystem::path& file) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) fail(file, std::strerror(errno));
  }
}

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string sha256(const std::filesystem::path& file) {
  const FileDescriptor fd(openRegularFile(file));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) fail(file, "SHA-256 is not available");

  static thread_local std::vector<char> buffer(blockSize);
  for (;;) {
    const std::size_t n = readSome(fd.get(), buffer.data(), buffer.size(), file);
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) fail(file, "hashing failed");
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) fail(file, "hashing failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

std::optional<std::string> htmlTitle(const std::filesystem::path& file) {
  std::string bytes(4096, '\0');
  std::size_t filled = 0;
  try {
    const FileDescriptor fd(openRegularFile(file));
    while (filled < bytes.size()) {
      const std::size_t n = readSome(fd.get(), bytes.data() + filled, bytes.size() - filled, file);
      if (n == 0) break;
      filled += n;
    }
  } catch (const LibraryError&) {
    return std::nullopt;
  }
  if (filled == 0) return std::nullopt;
  bytes.resize(filled);
  const std::string text = text::repairUtf8(bytes);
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
    if (!hash.isText() || !path) continue;
    entries_[*path] = Entry{row.int64("byte_size").value_or(0), row.real("mtime").value_or(0), *hash.textValue()};
  }
  preloaded_ = true;
}

std::string FileCache::hash(const std::filesystem::path& url, std::string_view rel, std::int64_t size,
                            std::optional<double> mtime) {
  const double m = mtime.value_or(0);
  if (preloaded_) {
    if (const auto it = entries_.find(std::string(rel)); it != entries_.end()) {
      if (it->second.size == size && it->second.mtime == m) return it->second.sha256;
    }
  } else {
    const auto rows = db_.query("SELECT sha256 FROM file_cache WHERE path = ? AND byte_size = ? AND mtime = ?",
                                {rel, size, m});
    if (!rows.empty()) {
      if (const std::string* text = rows.front()["sha256"].textValue()) return *text;
    }
  }
  std::string hex = sha256(url);
  db_.run("INSERT OR REPLACE INTO file_cache(path, byte_size, mtime, sha256) VALUES (?,?,?,?)",
          {rel, size, m, hex});
  if (preloaded_) entries_[std::string(rel)] = Entry{size, m, hex};
  return hex;
}

}  // namespace orvane::FileHashing
