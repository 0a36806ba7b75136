#include "core/imports/health_archive.h"

#include <sys/stat.h>
#include <zip.h>

namespace orvane::health {

std::optional<Archive> Archive::open(const std::filesystem::path& path, std::string* problem) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    if (problem) {
      zip_error_t reason;
      zip_error_init_with_code(&reason, error);
      *problem = zip_error_strerror(&reason);
      zip_error_fini(&reason);
    }
    return std::nullopt;
  }
  return Archive(archive);
}

Archive::Archive(Archive&& other) noexcept : archive_(other.archive_) {
  other.archive_ = nullptr;
}

Archive::~Archive() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t Archive::entryCount() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::string Archive::name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  return name ? name : "";
}

bool Archive::isLink(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) return false;
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::optional<std::uint64_t> Archive::size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return stat.size;
}

std::optional<Archive::Member> Archive::openMember(const std::string& name) const {
  zip_file_t* file = zip_fopen(archive_, name.c_str(), 0);
  if (file == nullptr) return std::nullopt;
  return Member(file);
}

std::optional<Archive::Member> Archive::openMember(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_, index, 0);
  if (file == nullptr) return std::nullopt;
  return Member(file);
}

Archive::Member::~Member() {
  if (file_) zip_fclose(file_);
}

ssize_t Archive::Member::read(char* buffer, std::size_t count) {
  const zip_int64_t n = zip_fread(file_, buffer, count);
  return n < 0 ? -1 : static_cast<ssize_t>(n);
}

}  // namespace orvane::health
