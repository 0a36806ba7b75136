/*
 * Wraps a libzip handle so that a zip archive can be searched and read member by member.
 * Archive::open either yields an Archive that owns the handle or explains why it could not; an
 * index from find(), or one below entryCount(), then goes to name(), isLink(), size() and
 * openMember(). A Member reads through the archive's handle, so the Archive has to outlive it. The
 * two free functions at the end turn what went wrong into sentences for error messages.
 */
#include "core/imports/health_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace orvane::health {

namespace {

// Every archive a zip writer makes begins with the local header of its first member.
bool beginsLikeAZip(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4];
  // A file shorter than four bytes gives a short read and so counts as no zip.
  const bool zipped = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
                      std::string_view(head, sizeof head) == std::string_view("PK\x03\x04", 4);
  ::close(fd);
  return zipped;
}

}  // namespace

std::optional<Archive> Archive::open(const std::filesystem::path& path, std::string* problem, bool* damaged) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // No table of contents found: no zip archive, or one cut short before its end.
    const bool cut = error == ZIP_ER_NOZIP && beginsLikeAZip(path);
    // Codes for a file that could not be found or opened, or for lack of memory, say nothing about
    // the archive itself, so `damaged` becomes false for them. So it does for a text file, which
    // gives ZIP_ER_NOZIP but lacks the signature.
    if (damaged)
      *damaged = cut || (error != ZIP_ER_NOZIP && error != ZIP_ER_OPEN && error != ZIP_ER_NOENT &&
                         error != ZIP_ER_MEMORY);
    if (problem) {
      // The message may live inside `reason`, so it is copied into `problem` before zip_error_fini
      // frees it.
      zip_error_t reason;
      zip_error_init_with_code(&reason, error);
      *problem = cut ? "it is cut short, or its table of contents is missing" : zip_error_strerror(&reason);
      zip_error_fini(&reason);
    }
    return std::nullopt;
  }
  return Archive(archive);
}

Archive::Archive(Archive&& other) noexcept : archive_(other.archive_) {
  // Leaves a single owner, so the handle is discarded once.
  other.archive_ = nullptr;
}

Archive::~Archive() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t Archive::entryCount() const {
  const zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::uint64_t> Archive::find(const std::string& name) const {
  const zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
  if (index < 0) return std::nullopt;
  return static_cast<std::uint64_t>(index);
}

std::string Archive::name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
  return name ? name : "";
}

bool Archive::isLink(std::uint64_t index) const {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0) return false;
  // The upper 16 bits hold the Unix mode: 0xA1FF0000 shifted gives 0xA1FF, octal 120777, whose
  // type bits 120000 mark a link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

std::optional<std::uint64_t> Archive::size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return stat.size;
}

std::string Archive::problem() const {
  return zip_error_strerror(zip_get_error(archive_));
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

std::string Archive::Member::problem() const {
  return zip_error_strerror(zip_file_get_error(file_));
}

std::string damagedExport(const std::filesystem::path& zip, const std::vector<std::string>& problems) {
  // Five problems give the first three and then "; and 2 more members".
  constexpr std::size_t named = 3;
  std::string text = zip.filename().string() + " is damaged: ";
  for (std::size_t i = 0; i < problems.size() && i < named; ++i) text += (i > 0 ? "; " : "") + problems[i];
  if (problems.size() > named) {
    const std::size_t more = problems.size() - named;
    text += "; and " + std::to_string(more) + (more == 1 ? " more member" : " more members");
  }
  return text + ". Nothing was imported.";
}

std::optional<std::string> memberProblem(const std::string& name, const std::optional<std::string>& failure,
                                         std::uint64_t read, std::optional<std::uint64_t> stated) {
  // A failed read usually falls short of the stated size as well, so the failure is told first as
  // the real cause.
  if (failure) return name + " can't be read (" + *failure + ")";
  if (stated && read != *stated)
    return name + " holds " + std::to_string(read) + " bytes where the archive says " +
           std::to_string(*stated);
  return std::nullopt;
}

}  // namespace orvane::health
