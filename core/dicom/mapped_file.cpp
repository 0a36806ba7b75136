#include "core/dicom/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::dicom {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Only regular files: a FIFO or device could block or never end.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  MappedFile m;
  if (st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data_ = static_cast<const std::uint8_t*>(p);
      m.size_ = static_cast<std::size_t>(st.st_size);
      m.mapped_ = true;
      return m;
    }
  }
  // Not mappable (an empty file, a file system without mmap): read it in.
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    m.copy_.append(buffer, static_cast<std::size_t>(got));
  }
  m.data_ = reinterpret_cast<const std::uint8_t*>(m.copy_.data());
  m.size_ = m.copy_.size();
  return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : size_(other.size_), mapped_(other.mapped_), copy_(std::move(other.copy_)) {
  data_ = mapped_ ? other.data_ : reinterpret_cast<const std::uint8_t*>(copy_.data());
  other.data_ = nullptr;
  other.size_ = 0;
  other.mapped_ = false;
}

MappedFile::~MappedFile() {
  if (mapped_ && data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace orvane::dicom
