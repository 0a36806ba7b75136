#include "core/backup/backup_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/backup/age_format.h"
#include "core/backup/backup.h"
#include "core/text/utf8.h"

namespace orvane::Backup {

namespace {

// The archive's bytes from a given place: the file's own, or decrypted. Fewer than asked only at
// its end; throws where encrypted data fails its check.
using ReadAt = std::function<std::size_t(std::uint64_t at, char* into, std::size_t size)>;

// A read-only, seekable libzip source over the archive's bytes, in which the bytes at `unmarked`
// are read with their bit 3 clear (the UTF-8 mark of an entry, see namesMarkedWrongly).
struct ArchiveSource {
  ReadAt read;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::vector<std::uint64_t> unmarked;  // sorted
  zip_error_t error{};
  // Where the encrypted data first failed its check, for the message about a damaged backup.
  std::optional<std::uint64_t> failedAt;
};

zip_int64_t sourceCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<ArchiveSource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      try {
        if (source->position >= source->size) return 0;
        auto* into = static_cast<char*>(data);
        const std::size_t got =
            source->read(source->position, into, std::size_t(std::min<zip_uint64_t>(length, 1u << 30)));
        for (auto at = std::lower_bound(source->unmarked.begin(), source->unmarked.end(), source->position);
             at != source->unmarked.end() && *at < source->position + got; ++at)
          into[*at - source->position] = char(std::uint8_t(into[*at - source->position]) & ~0x08u);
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
      st->size = source->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target =
          zip_source_seek_compute_offset(source->position, source->size, data, length, &source->error);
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

std::uint64_t little(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | std::uint8_t(bytes[at + i]);
  return value;
}

// A name (or comment) that libzip refuses when it is marked as UTF-8: its check lets no control
// character but TAB, LF and CR pass.
bool refusedMarked(std::string_view name) {
  for (const char c : name)
    if (std::uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  return !text::isValidUtf8(name);
}

// Where the archive marks as UTF-8 a name that libzip refuses so marked, the places of those marks
// (the high byte of the flags, in the central directory and in the entry's own header). An earlier
// version of the program marked every name that is valid UTF-8, control characters and all, and
// libzip then refuses the whole archive; read unmarked, such a name is found by its bytes. Nothing
// when the table of contents can't be found or read.
std::vector<std::uint64_t> namesMarkedWrongly(const ReadAt& read, std::uint64_t size) {
  const auto bytesAt = [&](std::uint64_t at, std::uint64_t count) -> std::optional<std::string> {
    if (at > size || count > size - at) return std::nullopt;
    std::string out(std::size_t(count), '\0');
    if (read(at, out.data(), out.size()) != out.size()) return std::nullopt;
    return out;
  };
  std::vector<std::uint64_t> places;
  try {
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, 22 + 65535);
    const auto tail = bytesAt(size - tailSize, tailSize);
    if (!tail || tail->size() < 22) return {};
    const std::size_t end = tail->rfind(std::string_view("PK\x05\x06", 4), tail->size() - 22);
    if (end == std::string::npos) return {};
    std::uint64_t directorySize = little(*tail, end + 12, 4), directoryAt = little(*tail, end + 16, 4);
    if (directoryAt == 0xFFFFFFFF || directorySize == 0xFFFFFFFF) {
      if (end < 20 || tail->compare(end - 20, 4, "PK\x06\x07") != 0) return {};
      const auto record = bytesAt(little(*tail, end - 20 + 8, 8), 56);
      if (!record || record->compare(0, 4, "PK\x06\x06") != 0) return {};
      directorySize = little(*record, 40, 8);
      directoryAt = little(*record, 48, 8);
    }
    // A table of contents this large lists more than any backup holds.
    if (directorySize > manifestLimit * 8) return {};
    const auto directory = bytesAt(directoryAt, directorySize);
    if (!directory) return {};
    const std::string& d = *directory;
    for (std::size_t at = 0; at + 46 <= d.size() && d.compare(at, 4, "PK\x01\x02") == 0;) {
      const std::size_t nameLength = little(d, at + 28, 2), extraLength = little(d, at + 30, 2),
                        commentLength = little(d, at + 32, 2);
      const std::size_t next = at + 46 + nameLength + extraLength + commentLength;
      if (next > d.size()) break;
      const std::string_view name(d.data() + at + 46, nameLength);
      const std::string_view comment(d.data() + at + 46 + nameLength + extraLength, commentLength);
      if ((little(d, at + 8, 2) & 0x0800) && (refusedMarked(name) || refusedMarked(comment))) {
        places.push_back(directoryAt + at + 9);
        // The entry's own header, found through the Zip64 field when its place needs one.
        std::uint64_t local = little(d, at + 42, 4);
        if (local == 0xFFFFFFFF) {
          local = UINT64_MAX;
          for (std::size_t x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength;) {
            const std::size_t id = little(d, x, 2), length = little(d, x + 2, 2);
            if (x + 4 + length > at + 46 + nameLength + extraLength) break;
            if (id == 0x0001) {
              std::size_t field = x + 4;
              if (little(d, at + 24, 4) == 0xFFFFFFFF) field += 8;
              if (little(d, at + 20, 4) == 0xFFFFFFFF) field += 8;
              if (field + 8 <= x + 4 + length) local = little(d, field, 8);
            }
            x += 4 + length;
          }
        }
        if (const auto header = bytesAt(local, 4); header && *header == std::string_view("PK\x03\x04", 4))
          places.push_back(local + 7);
      }
      at = next;
    }
  } catch (const std::exception&) {
    return {};
  }
  std::sort(places.begin(), places.end());
  return places;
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
  ArchiveSource source;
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
  // Only a regular file is read: the open never waits on a pipe or a device named like a backup.
  s.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (s.fd < 0)
    throw BackupError::archive("cannot read " + file.string() + " (" + std::strerror(errno) + ")");
  struct stat info {};
  if (::fstat(s.fd, &info) != 0)
    throw BackupError::archive("cannot read " + file.string() + " (" + std::strerror(errno) + ")");
  if (!S_ISREG(info.st_mode)) throw BackupError::notAFile(info.st_mode);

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
    age::Decryptor* decryptor = s.decryptor.get();
    s.source.read = [decryptor](std::uint64_t at, char* into, std::size_t size) {
      return at >= decryptor->size() ? 0 : decryptor->read(at, into, size);
    };
    s.source.size = s.decryptor->size();
    zipSource = zip_source_function_create(sourceCallback, &s.source, &error);
  } else {
    const int fd = s.fd;
    s.source.read = [fd](std::uint64_t at, char* into, std::size_t size) {
      std::size_t done = 0;
      while (done < size) {
        const ssize_t got = ::pread(fd, into + done, size - done, off_t(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += std::size_t(got);
      }
      return done;
    };
    s.source.size = std::uint64_t(info.st_size);
    zipSource = zip_source_filep_create(fdopen(::dup(s.fd), "rb"), 0, -1, &error);
  }
  if (!zipSource) {
    zip_error_fini(&error);
    throw BackupError::archive("cannot open the archive");
  }
  s.zip = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
  if (!s.zip && zip_error_code_zip(&error) == ZIP_ER_INCONS) {
    // A backup of an earlier version: its names are read as the bytes they are.
    if (auto unmarked = namesMarkedWrongly(s.source.read, s.source.size); !unmarked.empty()) {
      zip_source_free(zipSource);
      s.source.unmarked = std::move(unmarked);
      s.source.failedAt.reset();
      zip_error_fini(&error);
      zip_error_init(&error);
      zipSource = zip_source_function_create(sourceCallback, &s.source, &error);
      if (!zipSource) {
        zip_error_fini(&error);
        throw BackupError::archive("cannot open the archive");
      }
      s.zip = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
    }
  }
  if (!s.zip) {
    zip_source_free(zipSource);
    zip_error_fini(&error);
    if (s.source.failedAt)
      throw BackupError::damaged("the encrypted data fails its check at byte " +
                                 std::to_string(*s.source.failedAt));
    char head[64];
    std::size_t got = 0;
    try {
      got = s.source.read(0, head, sizeof head);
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
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  char head[32];
  const ssize_t got =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::pread(fd, head, sizeof head, 0) : -1;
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
