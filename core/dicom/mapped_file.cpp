/*
 * Owns the bytes of one file for as long as the object lives. open() tries a private mapping first
 * and falls back to a copy in a string; the move constructor and destructor depend on mapped_ to
 * tell which of the two they hold.
 */
#include "core/dicom/mapped_file.h"

#include <sys/mman.h>

#include <limits>
#include <utility>

#include "core/text/file_read.h"

namespace orvane::dicom {

std::optional<MappedFile> MappedFile::open(const std::filesystem::path& file) {
  auto opened = text::openRegularFile(file);
  if (!opened) return std::nullopt;
  MappedFile m;
  if (opened->size() > 0) {
    void* p = ::mmap(nullptr, opened->size(), PROT_READ, MAP_PRIVATE, opened->fd(), 0);
    if (p != MAP_FAILED) {
      m.data_ = static_cast<const std::uint8_t*>(p);
      m.size_ = opened->size();
      m.mapped_ = true;
      return m;
    }
  }
  // Not mappable (an empty file, a file system without mmap): read it in.
  auto bytes = opened->readUpTo(std::numeric_limits<std::size_t>::max());
  if (!bytes) return std::nullopt;
  m.copy_ = std::move(*bytes);
  m.data_ = reinterpret_cast<const std::uint8_t*>(m.copy_.data());
  m.size_ = m.copy_.size();
  return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : size_(other.size_), mapped_(other.mapped_), copy_(std::move(other.copy_)) {
  // Moving a short string can change the address of its characters, so the pointer into a copy is
  // taken anew.
  data_ = mapped_ ? other.data_ : reinterpret_cast<const std::uint8_t*>(copy_.data());
  other.data_ = nullptr;
  other.size_ = 0;
  // Leaves the source nothing to unmap, so the mapping is released once.
  other.mapped_ = false;
}

MappedFile::~MappedFile() {
  if (mapped_ && data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace orvane::dicom
