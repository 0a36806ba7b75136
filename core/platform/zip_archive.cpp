/*
 * Opens zip archives through libzip and inflates single members into strings under size limits.
 * Opening yields an object that owns the libzip handle and passes it on when moved; listing,
 * look-up and reading all go through that handle. Reading judges a member twice, first by the
 * sizes the archive's directory states and then by the bytes that really come out. Failures leave
 * as ZipError with a kind that callers can tell apart.
 */
#include "core/platform/zip_archive.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <utility>

#include "core/text/file_read.h"

namespace orvane::platform {

namespace {

std::string quoted(std::string_view name) {
  return "“" + std::string(name) + "”";
}

}  // namespace

ZipArchive ZipArchive::open(const std::filesystem::path& path) {
  std::string problem;
  auto file = text::openRegularFile(path, &problem);
  if (!file) throw ZipError(ZipError::Kind::open, "cannot open the file: " + problem);
  // libzip takes over the descriptor it is given; ours closes with `file`.
  const int fd = ::dup(file->fd());
  if (fd < 0) throw ZipError(ZipError::Kind::open, "cannot open the file");
  int code = 0;
  zip* archive = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  // libzip owns the duplicate descriptor only after a success, so on failure it is closed here.
  if (!archive) {
    ::close(fd);
    if (code == ZIP_ER_NOZIP) throw ZipError(ZipError::Kind::notZip, "not a zip archive");
    throw ZipError(ZipError::Kind::damaged, "the zip archive is damaged");
  }
  return ZipArchive(archive);
}

// The moved-from archive holds null and may only be assigned to or destroyed.
ZipArchive::ZipArchive(ZipArchive&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (archive_) zip_discard(archive_);
}

std::vector<std::string> ZipArchive::entryNames() const {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  names.reserve(static_cast<std::size_t>(std::max<zip_int64_t>(count, 0)));
  for (zip_int64_t i = 0; i < count; ++i) {
    // A name libzip cannot give is skipped, so positions in the result need not match the
    // archive's indices.
    if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS))
      names.emplace_back(name);
  }
  return names;
}

bool ZipArchive::contains(std::string_view name) const {
  return zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_GUESS) >= 0;
}

std::string ZipArchive::read(std::string_view name, const ZipLimits& limits) const {
  const zip_int64_t index = zip_name_locate(archive_, std::string(name).c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) throw ZipError(ZipError::Kind::missingEntry, "the archive has no member " + quoted(name));
  zip_stat_t info;
  zip_stat_init(&info);
  if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &info) != 0 ||
      !(info.valid & ZIP_STAT_SIZE) || !(info.valid & ZIP_STAT_COMP_SIZE))
    throw ZipError(ZipError::Kind::damaged, "the archive member " + quoted(name) + " is damaged");
  const auto tooLarge = [&] {
    return ZipError(ZipError::Kind::tooLarge, "the archive member " + quoted(name) + " is too large to read");
  };
  // The directory's sizes are checked first and the bytes actually inflated again below, since a
  // hostile archive may announce less than it holds.
  if (info.size > limits.maxEntryBytes) throw tooLarge();
  // A member stored in 10,000 bytes that inflates to 5,000,000 has the ratio 500 and is refused
  // under the default limits, while one of up to 4 MiB passes whatever its ratio. A stored size of
  // 0 counts as 1 to avoid dividing by zero.
  const auto ratioExceeded = [&](std::uint64_t inflated) {
    return inflated > limits.ratioFreeBytes &&
           inflated / std::max<std::uint64_t>(info.comp_size, 1) >= limits.maxRatio;
  };
  if (ratioExceeded(info.size)) throw tooLarge();

  zip_file_t* member = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
  if (!member)
    throw ZipError(ZipError::Kind::damaged, "the archive member " + quoted(name) + " cannot be read");
  std::string bytes;
  // The spare byte leaves room for the read that reports the end: for 10 announced bytes the
  // buffer has 11, and the second read returns 0 without the buffer growing.
  bytes.resize(static_cast<std::size_t>(info.size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // Reached only when more came out than was announced. The buffer must grow before the next
    // read, because a read of length 0 would return 0 and look like the end.
    if (filled == bytes.size()) {
      if (bytes.size() > limits.maxEntryBytes || ratioExceeded(bytes.size())) {
        zip_fclose(member);
        throw tooLarge();
      }
      // Capped one byte above the limit, enough for the check below to see that a member exceeds
      // it.
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, limits.maxEntryBytes + 1));
    }
    const zip_int64_t n = zip_fread(member, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      zip_fclose(member);
      throw ZipError(ZipError::Kind::damaged, "the archive member " + quoted(name) + " is damaged");
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > limits.maxEntryBytes || ratioExceeded(filled)) {
      zip_fclose(member);
      throw tooLarge();
    }
  }
  zip_fclose(member);
  // A member that holds other than what the directory announces is damaged.
  if (filled != info.size)
    throw ZipError(ZipError::Kind::damaged, "the archive member " + quoted(name) + " is damaged");
  bytes.resize(filled);
  return bytes;
}

}  // namespace orvane::platform
