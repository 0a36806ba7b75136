#include "core/backup/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <unordered_map>

#include "core/backup/age_format.h"
#include "core/backup/backup.h"

namespace orvane::Backup {

namespace {

// A read-only, seekable libzip source over the decrypted bytes of an encrypted archive.
struct DecryptingSource {
  age::Decryptor* decryptor = nullptr;
  std::uint64_t position = 0;
  zip_error_t error{};
  // Where the encrypted data first failed its check, for the message about a damaged backup.
  std::optional<std::uint64_t> failedAt;
};

zip_int64_t decryptingCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<DecryptingSource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      try {
        const std::uint64_t size = source->decryptor->size();
        if (source->position >= size) return 0;
        const std::size_t got =
            source->decryptor->read(source->position, static_cast<char*>(data),
                                    std::size_t(std::min<zip_uint64_t>(length, 1u << 30)));
        source->position += got;
        return zip_int64_t(got);
      } catch (const std::exception&) {
        if (!source->failedAt) source->failedAt = source->position;
        zip_error_set(&source->error, ZIP_ER_READ, EIO);
        return -1;
      }
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = source->decryptor->size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target = zip_source_seek_compute_offset(source->position, source->decryptor->size(),
                                                                data, length, &source->error);
      if (target < 0) return -1;
      source->position = zip_uint64_t(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return zip_int64_t(source->position);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_SEEK,
                                            ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_FREE, -1);
    case ZIP_SOURCE_FREE:
      return 0;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Every backup this program writes begins with the local header of its "Medical/" folder.
bool beginsLikeABackup(std::string_view head) {
  const std::string folder = std::string(medicalFolder) + "/";
  if (head.size() < 30 + folder.size() || !head.starts_with("PK\x03\x04")) return false;
  const std::size_t nameLength = std::uint8_t(head[26]) | (std::size_t(std::uint8_t(head[27])) << 8);
  return nameLength == folder.size() && head.substr(30, nameLength) == folder;
}

// The Unix mode stored with an entry, when it has one.
std::optional<std::uint32_t> unixMode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX)
    return std::nullopt;
  return attributes >> 16;
}

}  // namespace

struct Archive::State {
  int fd = -1;
  std::unique_ptr<age::Decryptor> decryptor;
  DecryptingSource source;
  zip_t* zip = nullptr;

  ~State() {
    if (zip) zip_discard(zip);
    zip_error_fini(&source.error);
    if (fd >= 0) ::close(fd);
  }

  // Every entry by the bytes of its name, made at the first lookup libzip cannot answer exactly:
  // its own lookup knows a name stored unmarked (not UTF-8, or holding a control byte) only as read
  // in CP437, and under that reading another entry may even hold the name asked for.
  mutable std::optional<std::unordered_map<std::string, zip_uint64_t>> rawNames;

  std::optional<zip_uint64_t> locate(std::string_view name) const {
    const std::string wanted(name);
    const zip_int64_t index = zip_name_locate(zip, wanted.c_str(), 0);
    if (index >= 0)
      if (const char* raw = zip_get_name(zip, zip_uint64_t(index), ZIP_FL_ENC_RAW); raw && wanted == raw)
        return zip_uint64_t(index);
    if (!rawNames) {
      rawNames.emplace();
      const zip_int64_t count = zip_get_num_entries(zip, 0);
      for (zip_int64_t i = 0; i < count; ++i)
        if (const char* raw = zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_RAW))
          rawNames->emplace(raw, zip_uint64_t(i));
    }
    const auto found = rawNames->find(wanted);
    if (found == rawNames->end()) return std::nullopt;
    return found->second;
  }
};

Archive::Archive(const std::filesystem::path& file, const std::optional<std::string>& password)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  zip_error_init(&s.source.error);
  s.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.fd < 0)
    throw BackupError::archive("cannot read " + file.string() + " (" + std::strerror(errno) + ")");
  struct stat info {};
  if (::fstat(s.fd, &info) != 0 || !S_ISREG(info.st_mode)) throw BackupError::notABackup();

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* zipSource = nullptr;
  if (isEncrypted(file)) {
    if (!password || password->empty()) throw BackupError::wrongPassword();
    try {
      s.decryptor = std::make_unique<age::Decryptor>(s.fd, *password);
    } catch (const age::WrongPassphrase&) {
      throw BackupError::wrongPassword();
    } catch (const age::FormatError& e) {
      throw BackupError::archive(e.what());
    }
    s.source.decryptor = s.decryptor.get();
    zipSource = zip_source_function_create(decryptingCallback, &s.source, &error);
  } else {
    zipSource = zip_source_filep_create(fdopen(::dup(s.fd), "rb"), 0, -1, &error);
  }
  if (!zipSource) {
    zip_error_fini(&error);
    throw BackupError::archive("cannot open the archive");
  }
  s.zip = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
  if (!s.zip) {
    zip_source_free(zipSource);
    zip_error_fini(&error);
    if (s.source.failedAt)
      throw BackupError::damaged("the encrypted data fails its check at byte " +
                                 std::to_string(*s.source.failedAt));
    char head[64];
    std::size_t got = 0;
    try {
      got = s.decryptor ? s.decryptor->read(0, head, sizeof head)
                        : std::size_t(std::max<ssize_t>(0, ::pread(s.fd, head, sizeof head, 0)));
    } catch (const std::exception&) {
      got = 0;
    }
    if (beginsLikeABackup(std::string_view(head, got)))
      throw BackupError::damaged("its table of contents at the end is missing or cut short");
    throw BackupError::notABackup();
  }
  zip_error_fini(&error);
}

Archive::~Archive() = default;

bool Archive::isEncrypted(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[32];
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  return got > 0 && age::looksEncrypted(std::string_view(head, std::size_t(got)));
}

Archive::Entry Archive::entry(std::string_view name) const {
  const auto index = state_->locate(name);
  if (!index) return {};
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(state_->zip, *index, 0, &st) != 0) return {};
  const auto mode = unixMode(state_->zip, *index);
  Entry found{true, mode && (*mode & S_IFMT) == S_IFLNK, (st.valid & ZIP_STAT_SIZE) ? st.size : 0, {}};
  if (mode && *mode != 0) found.permissions = *mode & 0777;
  return found;
}

std::optional<std::string> Archive::readAll(std::string_view name, std::size_t limit) const {
  const Entry found = entry(name);
  if (!found.exists || found.size > limit) return std::nullopt;
  std::string out;
  if (!stream(
          name, [&](const char* data, std::size_t size) { out.append(data, size); }, limit))
    return std::nullopt;
  return out;
}

bool Archive::stream(std::string_view name, const std::function<void(const char*, std::size_t)>& each,
                     std::uint64_t limit) const {
  const auto index = state_->locate(name);
  if (!index) return false;
  zip_file_t* file = zip_fopen_index(state_->zip, *index, 0);
  if (!file) return false;
  std::string buffer(256 * 1024, '\0');
  bool complete = false;
  std::uint64_t passed = 0;
  try {
    for (;;) {
      const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
      if (got < 0) break;
      if (got == 0) {
        complete = true;
        break;
      }
      // An entry longer than it should be is cut off here, never passed on whole.
      if (std::uint64_t(got) > limit - passed) {
        each(buffer.data(), std::size_t(limit - passed));
        break;
      }
      passed += std::uint64_t(got);
      each(buffer.data(), std::size_t(got));
    }
  } catch (...) {
    zip_fclose(file);
    throw;
  }
  // Closing checks the entry's CRC; a mismatch means the entry is damaged.
  if (zip_fclose(file) != 0) complete = false;
  return complete;
}

}  // namespace orvane::Backup
