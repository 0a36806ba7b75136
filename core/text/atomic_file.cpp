#include "core/text/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <stdio.h>

#include "core/error.h"
#include "core/text/file_system.h"

namespace orvane::text {

namespace {

constexpr std::size_t kSuffixDigits = 12;
constexpr std::string_view kSuffixEnd = ".tmp";
// Part of the name only: the temporary name must stay within the file system's limit too.
constexpr std::size_t kNamePart = 64;

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string s(kSuffixDigits, '0');
  for (auto& c : s) c = hex[rng() % 16];
  return s;
}

[[noreturn]] void fail(const std::filesystem::path& path, int err) {
  throw Error("Could not write " + path.string() + ": " + std::strerror(err));
}

// Takes the lock that marks a file as held by a running write; false when another holds it. A
// file system without locks gives false, so nothing on it is ever taken for a leftover.
bool lockHeld(int fd, bool wait) {
  while (fileSystem().lock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether `fd` is still the file named `path`: a sweep that found the name before its writer
// locked it may have removed it.
bool stillNamed(int fd, const std::filesystem::path& path) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

std::filesystem::path temporaryPath(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::string name = ".";
  name.append(path.filename().string().substr(0, kNamePart))
      .append(".")
      .append(randomSuffix())
      .append(kSuffixEnd);
  return folder / name;
}

// An unnamed file gets its name through /proc; without /proc it keeps one from its creation on.
bool unnamedFilesCanBeNamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// Opens a file under a temporary name beside `path`, locked, so that what a killed write left can
// be told from a write still going (removeInterruptedWrites): a new name each time a sweep took the
// file between its creation and its lock.
int openNamedTemporary(const std::filesystem::path& folder, const std::filesystem::path& path,
                       mode_t createMode, std::filesystem::path& temp) {
  for (;;) {
    temp = temporaryPath(folder, path);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0) fail(path, errno);
    struct stat named {};
    // A file system without locks gives no lock, and nothing on it is ever swept.
    if (!lockHeld(fd, true) || stillNamed(fd, temp) || ::lstat(temp.c_str(), &named) == 0 || errno != ENOENT)
      return fd;
    ::close(fd);
  }
}

// Opens the file a write goes into, locked. Where the file system allows it the file has no name
// until it is whole (`temp` stays empty): no sweep can see it, and a killed write leaves nothing.
// Elsewhere it is made under a temporary name.
int openTemporary(const std::filesystem::path& folder, const std::filesystem::path& path, mode_t createMode,
                  std::filesystem::path& temp) {
  temp.clear();
  if (unnamedFilesCanBeNamed()) {
    // Readable too: should the file system refuse it a name, it is copied to a named one.
    const int fd = fileSystem().openUnnamed(folder, O_RDWR | O_CLOEXEC, createMode);
    if (fd >= 0) {
      lockHeld(fd, true);
      return fd;
    }
    // Only a file system without unnamed files goes on to named ones.
    if (!lacksTheCall(errno)) fail(path, errno);
  }
  return openNamedTemporary(folder, path, createMode, temp);
}

// Copies the whole of `from` into `to`, from their starts.
int copyWhole(int from, int to) {
  std::string buffer(256 * 1024, '\0');
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::pwrite(to, buffer.data() + done, std::size_t(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return errno;
      done += put;
    }
    at += got;
  }
}

// Gives a whole unnamed file a temporary name beside `path`; it is locked already, so a sweep
// leaves it alone from the first moment it can see it. A file system that has unnamed files but
// gives them no name gets a named copy, synced, in the file's place (`fd` then names the copy).
void nameTemporary(int& fd, const std::filesystem::path& folder, const std::filesystem::path& path,
                   std::filesystem::path& temp) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  int err = 0;
  for (;;) {
    temp = temporaryPath(folder, path);
    if (fileSystem().link(self, temp, AT_SYMLINK_FOLLOW) == 0) return;
    err = errno;
    if (err != EEXIST) break;
  }
  temp.clear();
  if (lacksTheCall(err)) {
    int copy = -1;
    try {
      copy = openNamedTemporary(folder, path, 0600, temp);
    } catch (...) {
      ::close(fd);
      throw;
    }
    struct stat info {};
    err = ::fstat(fd, &info) != 0 ? errno : 0;
    if (err == 0 && ::fchmod(copy, info.st_mode & 07777) != 0) err = errno;
    if (err == 0) err = copyWhole(fd, copy);
    if (err == 0 && ::fsync(copy) != 0) err = errno;
    ::close(fd);
    fd = copy;
    if (err == 0) return;
    ::unlink(temp.c_str());
    temp.clear();
  }
  ::close(fd);
  fail(path, err);
}

// Writes the data into a complete, synced temporary file beside `path` and hands its name to
// `place`, which gives the file its own name and says whether it did.
template <class Place>
bool writeThenPlace(const std::filesystem::path& path, const std::function<void(const PieceWriter&)>& produce,
                    std::optional<mode_t> mode, Place&& place) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Health data: what the application writes is for the user's eyes only.
  const mode_t createMode = mode.value_or(0600);
  std::filesystem::path temp;
  int fd = openTemporary(folder, path, createMode, temp);
  bool abandoned = false;
  const auto abandon = [&](int err) {
    abandoned = true;
    if (!temp.empty()) ::unlink(temp.c_str());
    ::close(fd);
    fail(path, err);
  };
  if (mode && ::fchmod(fd, *mode) != 0) abandon(errno);
  const PieceWriter write = [&](std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        abandon(errno);
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  };
  try {
    produce(write);
  } catch (...) {
    // A producer that failed leaves no temporary file behind; a failed write removed it already.
    if (!abandoned) {
      if (!temp.empty()) ::unlink(temp.c_str());
      ::close(fd);
    }
    throw;
  }
  if (::fsync(fd) != 0) abandon(errno);
  if (temp.empty()) nameTemporary(fd, folder, path, temp);
  int err = 0;
  const bool placed = place(temp, err);
  // The temporary name goes before the lock does: when the file was not placed, or was placed
  // under a second name (a hard link).
  if (stillNamed(fd, temp)) ::unlink(temp.c_str());
  ::close(fd);
  if (err != 0) fail(path, err);
  return placed;
}

// Gives the whole file `temp` the name `path` only where nothing holds it, a link included, and
// never follows one; false when the name is taken, or with `err` set on a failure.
bool placeAsNew(const std::filesystem::path& temp, const std::filesystem::path& path, int& err) {
  // A hard link is made only where no name exists; the temporary name then goes.
  if (fileSystem().link(temp, path, 0) == 0) return true;
  err = errno;
  // File systems without hard links: a rename that refuses to replace (it fails as the link did
  // where the link met another problem).
  if (err != EEXIST) {
    if (renameWithoutReplacing(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str()) == 0) {
      err = 0;
      return true;
    }
    err = errno;
  }
  if (err == EEXIST) err = 0;
  return false;
}

bool temporaryName(std::string_view name) {
  // "." + up to kNamePart bytes of the file's name + "." + the hex digits + ".tmp"
  constexpr std::size_t tail = 1 + kSuffixDigits + kSuffixEnd.size();
  if (name.size() < 2 + tail || name.size() > 1 + kNamePart + tail || name.front() != '.' ||
      !name.ends_with(kSuffixEnd))
    return false;
  const std::string_view digits = name.substr(name.size() - kSuffixEnd.size() - kSuffixDigits, kSuffixDigits);
  return name[name.size() - tail] == '.' && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode) {
  writeFileAtomically(path, std::span<const std::string_view>(&data, 1), mode);
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                         std::optional<mode_t> mode) {
  writeFileAtomically(
      path,
      [&](const PieceWriter& write) {
        for (const std::string_view piece : pieces) write(piece);
      },
      mode);
}

void writeFileAtomically(const std::filesystem::path& path,
                         const std::function<void(const PieceWriter&)>& produce, std::optional<mode_t> mode) {
  writeThenPlace(path, produce, mode, [&](const std::filesystem::path& temp, int& err) {
    if (::rename(temp.c_str(), path.c_str()) == 0) return true;
    err = errno;
    return false;
  });
}

bool writeNewFileAtomically(const std::filesystem::path& path, std::string_view data) {
  return writeThenPlace(
      path, [&](const PieceWriter& write) { write(data); }, std::nullopt,
      [&](const std::filesystem::path& temp, int& err) { return placeAsNew(temp, path, err); });
}

void removeUnheldFiles(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                       bool below) {
  const auto removeUnheld = [](const std::filesystem::path& file) {
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const std::string name = file.filename().string();
    const int held = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    // Locked until its name is gone, so that no writer can take it meanwhile.
    if (held >= 0 && ::fstat(held, &info) == 0 && S_ISREG(info.st_mode) && lockHeld(held, false))
      ::unlinkat(dir, name.c_str(), 0);
    if (held >= 0) ::close(held);
    ::close(dir);
  };
  const auto consider = [&](const std::filesystem::directory_entry& entry) {
    std::error_code ignored;
    if (ours(entry.path().filename().string()) && !entry.is_symlink(ignored) &&
        entry.is_regular_file(ignored))
      removeUnheld(entry.path());
  };
  std::error_code error;
  if (below) {
    std::filesystem::recursive_directory_iterator walk(
        folder, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error))
      consider(*walk);
  } else {
    std::filesystem::directory_iterator list(folder, error);
    for (; !error && list != std::filesystem::directory_iterator(); list.increment(error)) consider(*list);
  }
}

void removeInterruptedWrites(const std::filesystem::path& folder, bool below) {
  removeUnheldFiles(folder, temporaryName, below);
}

void createPrivateFolders(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (folder.empty()) return;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) error = std::make_error_code(std::errc::not_a_directory);
    return;
  }
  const auto parent = folder.parent_path();
  if (!parent.empty() && parent != folder) {
    createPrivateFolders(parent, error);
    if (error) return;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = std::error_code(errno, std::generic_category());
    return;
  }
  // A folder made by someone else at the same moment is judged as an existing one.
  if (::stat(folder.c_str(), &info) != 0)
    error = std::error_code(errno, std::generic_category());
  else if (!S_ISDIR(info.st_mode))
    error = std::make_error_code(std::errc::not_a_directory);
}

}  // namespace orvane::text
