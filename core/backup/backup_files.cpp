/*
 * Marks temporary files and folders with flock locks, which the kernel drops when a process dies,
 * so a later run can take the lock of a leftover but not that of live work. A run first records in
 * a RunNote where it will write, then creates its entries there under known prefixes. At cleanup,
 * removeNotedLeftovers takes each note it can lock, reads its records back and passes the folders
 * to removeStale or removeStaleBelow by kind. Sweeping is best effort and ignores failures, while
 * making a scratch folder or private file throws.
 */
#include "core/backup/backup_files.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/backup/backup.h"
#include "core/store/library_paths.h"
#include "core/text/atomic_file.h"

namespace orvane::Backup::files {

namespace fs = std::filesystem;

std::string randomName(std::string_view prefix, std::string_view suffix) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error("The random source failed.");
  static const char* digits = "0123456789ABCDEF";
  std::string name(prefix);
  for (unsigned char b : bytes) {
    // High half first, so the byte 0x3F adds "3" and then "F".
    name.push_back(digits[b >> 4]);
    name.push_back(digits[b & 15]);
  }
  return name + std::string(suffix);
}

// flock belongs to the open file description, so a second open of the same file conflicts even
// within one process. The lock lasts until the descriptor and its duplicates are closed, so the
// caller must keep `fd` open for as long as the entry is in use. LOCK_NB makes a held lock return
// false at once instead of waiting.
bool lockInUse(int fd) {
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

text::UniqueFd makePrivateFile(const fs::path& file) {
  text::UniqueFd made(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!made.valid()) throw BackupError::cannotWrite(file.string(), errno);
  return made;
}

ScratchFolder::ScratchFolder(const fs::path& parent, std::string_view prefix) {
  // mkdtemp overwrites the six X's in place, so the pattern must be a writable string; afterwards
  // it holds the real path.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw BackupError::cannotWrite(parent.string(), errno);
  path_ = pattern;
  lock_ = text::UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The destructor doesn't run when a constructor throws, so the new folder has to be removed
  // here.
  if (!lock_.valid() || !lockInUse(lock_.get())) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    throw BackupError::archive("cannot use the temporary folder " + path_.string());
  }
}

// The body runs before lock_ is destroyed, so the folder is still locked while its contents go and
// no sweep takes it halfway.
ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {

// True when the entry is one of ours that nothing holds; it stays locked until `held` closes, so
// no new run can take it meanwhile.
bool unheld(int dir, const char* name, text::UniqueFd& held) {
  // O_NOFOLLOW makes a symbolic link fail to open, so links are passed over, and O_NONBLOCK keeps
  // a FIFO with no writer from blocking the sweep.
  held = text::UniqueFd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return held.valid() && lockInUse(held.get());
}

}  // namespace

void removeStale(const fs::path& folder, std::string_view prefix) {
  text::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    // Declared inside the loop so that the lock lasts through this entry's removal and is released
    // before the next one.
    text::UniqueFd held;
    if (!unheld(dir.get(), name.c_str(), held)) continue;
    struct stat info {};
    // The type comes from the locked descriptor rather than from a second lookup by name. What is
    // neither a folder nor a regular file stays.
    if (::fstat(held.get(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    } else if (S_ISREG(info.st_mode)) {
      ::unlinkat(dir.get(), name.c_str(), 0);
    }
  }
}

void removeStaleBelow(const fs::path& root, std::string_view prefix) {
  text::removeUnheldFiles(
      root, [prefix](std::string_view name) { return name.starts_with(prefix); }, true);
}

std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Matches an app folder itself or a path below it, on a component boundary: for a folder "App",
// "App" and "App/x" match but "Apple/x" does not.
bool programsOwn(std::string_view relative) {
  for (const std::string_view app : {LegacyFolders::appFolder, LegacyFolders::recordsAppFolder})
    if (relative == app ||
        (relative.starts_with(app) && relative.size() > app.size() && relative[app.size()] == '/'))
      return true;
  return false;
}

fs::path notesFolder() {
  return LibraryPaths::applicationDataDir() / "backup-runs";
}

namespace {

constexpr std::string_view notePrefix = "run-";
// A note names a few folders; anything much larger is no note of ours.
constexpr std::size_t noteLimit = 1 << 20;

}  // namespace

RunNote::RunNote(const fs::path& folder) {
  std::error_code error;
  text::createPrivateFolders(folder, error);
  // Each early return leaves lock_ invalid, which turns add() and the destructor into no-ops, so a
  // run goes on without a note.
  if (error) return;
  // Made under another name and locked before it takes its own, so that no start finds it unheld.
  const fs::path made = folder / randomName(".new-", ".txt");
  text::UniqueFd note(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!note.valid()) return;
  const fs::path file = folder / randomName(notePrefix, ".txt");
  // The lock stays with the open file across the rename. removeNotedLeftovers looks for the "run-"
  // prefix, so it passes over the ".new-" name.
  if (!lockInUse(note.get()) || ::rename(made.c_str(), file.c_str()) != 0) {
    ::unlink(made.c_str());
    return;
  }
  file_ = file;
  lock_ = std::move(note);
}

RunNote::~RunNote() {
  // Unlinked while still locked; the lock closes after this body, when the name is already gone.
  if (lock_.valid()) ::unlink(file_.c_str());
}

void RunNote::add(Kind kind, const fs::path& folder) {
  if (!lock_.valid()) return;
  // Each record is its kind, the length of the path and the path's bytes, which may hold any
  // character a name can.
  const std::string path = fs::absolute(folder).lexically_normal().string();
  // The backup kind with "/srv/a" gives "B 6\n/srv/a\n". The length lets a path contain newlines
  // without ending its record early.
  const std::string record =
      std::string(1, char(kind)) + " " + std::to_string(path.size()) + "\n" + path + "\n";
  const char* data = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the rest is sent in further rounds. Another error
    // ends the record silently, as notes are optional.
    const ssize_t written = ::write(lock_.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= std::size_t(written);
  }
}

namespace {

std::vector<std::pair<char, fs::path>> readNote(int fd) {
  std::string text;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), std::size_t(got));
    // An oversized note yields no records at all, not the ones that fit.
    if (text.size() > noteLimit) return {};
  }
  std::vector<std::pair<char, fs::path>> records;
  std::size_t at = 0;
  // For "B 6\n/srv/a\n", `end` is 3 and `length` 6, so the closing newline must be at 10 and the
  // next record starts at 11. A record that doesn't fit this form ends the parse, and those before
  // it are kept.
  while (at + 3 < text.size()) {
    const char kind = text[at];
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos || text[at + 1] != ' ') break;
    std::size_t length = 0;
    for (std::size_t i = at + 2; i < end; ++i) {
      // Testing the limit before each multiplication keeps `length` below about 10.5 million, so a
      // long run of digits can't overflow it.
      if (text[i] < '0' || text[i] > '9' || length > noteLimit) return records;
      length = length * 10 + std::size_t(text[i] - '0');
    }
    // A record cut short by the kill is passed over.
    if (end + 1 + length >= text.size() || text[end + 1 + length] != '\n') break;
    const fs::path path = text.substr(end + 1, length);
    // add() writes absolute paths, so a relative one is dropped rather than resolved against the
    // current working directory.
    if (path.is_absolute()) records.emplace_back(kind, path);
    at = end + 2 + length;
  }
  return records;
}

}  // namespace

void removeNotedLeftovers(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(notePrefix)) continue;
    text::UniqueFd note(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!note.valid() || ::fstat(note.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // A run still going holds its note.
    if (!lockInUse(note.get())) continue;
    // The note stays locked until this iteration ends, so two sweeps can't work through the same
    // note at once.
    const auto records = readNote(note.get());
    // Temporary entries are removed before the noted folders, since rmdir below succeeds only on
    // an empty folder. Reverse order there puts children first because makeFolders notes parents
    // before them.
    for (const auto& [kind, path] : records) {
      if (kind == char(RunNote::Kind::backup)) removeStale(path, ".orvane-backup-");
      if (kind == char(RunNote::Kind::restore)) removeStale(path, ".orvane-restore-");
      if (kind == char(RunNote::Kind::restoreBelow)) removeStaleBelow(path, ".orvane-restore-");
    }
    // Folders the run made go last, the deepest first, and only when nothing else came into them.
    for (auto record = records.rbegin(); record != records.rend(); ++record)
      if (record->first == char(RunNote::Kind::madeFolder)) ::rmdir(record->second.c_str());
    ::unlink(it->path().c_str());
  }
}

}  // namespace orvane::Backup::files

namespace orvane::Backup {

// Without a data folder, just the places named in notes are swept.
void removeKilledRunLeftovers(const std::optional<std::filesystem::path>& dataFolder) {
  files::removeNotedLeftovers();
  if (!dataFolder) return;
  // Runs of versions that kept no notes left their copies of the database here too.
  files::removeStale(*dataFolder, ".orvane-backup-");
  files::removeStale(*dataFolder, ".orvane-restore-");
}

}  // namespace orvane::Backup
