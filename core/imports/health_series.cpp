#include "core/imports/health_series.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <unordered_map>

#include "core/text/unique_fd.h"

namespace orvane::HealthSeries {

namespace {

// Bumped whenever the bytes are laid out otherwise: a series of another form is made again.
constexpr std::int64_t kFormat = 2;
constexpr std::string_view kMagic = "OHS2";
constexpr std::string_view kFileMagic = "Orvane Health series\n";
constexpr std::string_view kSuffix = ".series";
constexpr std::uint32_t kNullText = 0xFFFFFFFF;
// A start of at least this many bytes has its length written in four bytes after this one.
constexpr unsigned char kLongStart = 0xFF;
// The fewest bytes a reading and a combination take: a count read is held to what the bytes can
// hold before anything is made of it.
constexpr std::size_t kLeastReading = 1 + 8 + 8 + 4;
constexpr std::size_t kLeastShape = 3 * 4;
// After the combinations: how many there are, where they begin and how many readings there are.
constexpr std::size_t kTrailer = 4 + 8 + 8;
// A file ends with the CRC-32 of every byte before it: fast enough to check at every read.
constexpr std::size_t kChecksum = 4;
// Pieces handed on by a writer and read from a file at a time.
constexpr std::size_t kPiece = std::size_t{1} << 20;

template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void putText(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    put<std::uint32_t>(out, kNullText);
    return;
  }
  put<std::uint32_t>(out, static_cast<std::uint32_t>(text->size()));
  out += *text;
}

// Reads what a Writer wrote, checking every length against what is left.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <class T>
  std::optional<T> get() {
    if (bytes_.size() - at_ < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::optional<std::string_view> take(std::size_t size) {
    if (bytes_.size() - at_ < size) return std::nullopt;
    const std::string_view part = bytes_.substr(at_, size);
    at_ += size;
    return part;
  }
  // False when the bytes end before the text does; `text` then is left as it was.
  bool text(std::optional<std::string>& text) {
    const auto size = get<std::uint32_t>();
    if (!size) return false;
    if (*size == kNullText) {
      text.reset();
      return true;
    }
    const auto bytes = take(*size);
    if (!bytes) return false;
    text = std::string(*bytes);
    return true;
  }
  std::optional<std::string_view> start() {
    const auto first = get<unsigned char>();
    if (!first) return std::nullopt;
    std::size_t size = *first;
    if (*first == kLongStart) {
      const auto longer = get<std::uint32_t>();
      if (!longer) return std::nullopt;
      size = *longer;
    }
    return take(size);
  }
  std::size_t position() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

std::uint32_t crcOf(std::uint32_t crc, std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

}  // namespace

Writer::Writer(std::function<void(std::string_view)> out) : out_(std::move(out)) {
  pending_.reserve(kPiece + 4096);
  pending_ += kMagic;
}

void Writer::add(const Sample& s) {
  if (s.start.size() < kLongStart) {
    pending_ += static_cast<char>(s.start.size());
  } else {
    pending_ += static_cast<char>(kLongStart);
    put<std::uint32_t>(pending_, static_cast<std::uint32_t>(s.start.size()));
  }
  pending_ += s.start;
  put<double>(pending_, s.value);
  put<std::int64_t>(pending_, s.key);
  put<std::uint32_t>(pending_, s.shape);
  ++count_;
  if (pending_.size() >= kPiece) handOn();
}

void Writer::finish(const std::vector<Shape>& shapes) {
  const std::uint64_t shapesAt = handed_ + pending_.size();
  for (const Shape& shape : shapes) {
    putText(pending_, shape.unit);
    putText(pending_, shape.source);
    putText(pending_, shape.metadata);
  }
  put<std::uint32_t>(pending_, static_cast<std::uint32_t>(shapes.size()));
  put<std::uint64_t>(pending_, shapesAt);
  put<std::uint64_t>(pending_, count_);
  handOn();
}

void Writer::handOn() {
  out_(pending_);
  handed_ += pending_.size();
  pending_.clear();
}

std::string encode(const std::vector<Shape>& shapes, const std::vector<Sample>& samples) {
  std::string out;
  Writer writer([&out](std::string_view piece) { out += piece; });
  for (const Sample& s : samples) writer.add(s);
  writer.finish(shapes);
  return out;
}

std::optional<View> View::of(std::string_view bytes) {
  return of(Bytes(bytes.begin(), bytes.end()));
}

std::optional<View> View::of(Bytes bytes, std::size_t from, std::optional<std::size_t> to) {
  View view;
  view.bytes_ = std::move(bytes);
  const std::size_t end = to.value_or(view.bytes_.size());
  if (end > view.bytes_.size() || from > end) return std::nullopt;
  const std::string_view body =
      std::string_view(view.bytes_.data(), view.bytes_.size()).substr(from, end - from);
  if (body.size() < kMagic.size() + kTrailer || !body.starts_with(kMagic)) return std::nullopt;
  Reader trailer(body.substr(body.size() - kTrailer));
  const auto shapes = trailer.get<std::uint32_t>();
  const auto shapesAt = trailer.get<std::uint64_t>();
  const auto count = trailer.get<std::uint64_t>();
  if (!shapes || !shapesAt || !count || *shapesAt < kMagic.size() || *shapesAt > body.size() - kTrailer)
    return std::nullopt;
  const std::string_view shapeBytes = body.substr(*shapesAt, body.size() - kTrailer - *shapesAt);
  const std::string_view rowBytes = body.substr(kMagic.size(), *shapesAt - kMagic.size());
  // Counts no larger than their bytes could hold: a damaged one is refused before room is made.
  if (*shapes > shapeBytes.size() / kLeastShape || *count > rowBytes.size() / kLeastReading)
    return std::nullopt;
  view.shapes_.resize(*shapes);
  Reader readShapes(shapeBytes);
  for (Shape& shape : view.shapes_)
    if (!readShapes.text(shape.unit) || !readShapes.text(shape.source) || !readShapes.text(shape.metadata))
      return std::nullopt;
  if (readShapes.position() != shapeBytes.size()) return std::nullopt;
  // Every reading is checked here once, so that forEach reads without checks.
  Reader read(rowBytes);
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (!read.start() || !read.get<double>() || !read.get<std::int64_t>()) return std::nullopt;
    const auto shape = read.get<std::uint32_t>();
    if (!shape || *shape >= *shapes) return std::nullopt;
  }
  if (read.position() != rowBytes.size()) return std::nullopt;
  view.rowsAt_ = from + kMagic.size();
  view.count_ = static_cast<std::size_t>(*count);
  return view;
}

Sample View::next(std::size_t& at) const {
  Sample s;
  const char* bytes = bytes_.data();
  std::size_t size = static_cast<unsigned char>(bytes[at++]);
  if (size == kLongStart) {
    std::uint32_t longer;
    std::memcpy(&longer, bytes + at, sizeof longer);
    at += sizeof longer;
    size = longer;
  }
  s.start = std::string_view(bytes + at, size);
  at += size;
  std::memcpy(&s.value, bytes + at, sizeof s.value);
  at += sizeof s.value;
  std::memcpy(&s.key, bytes + at, sizeof s.key);
  at += sizeof s.key;
  std::memcpy(&s.shape, bytes + at, sizeof s.shape);
  at += sizeof s.shape;
  return s;
}

std::optional<std::filesystem::path> folderOf(const Database& db) {
  const auto file = db.file();
  if (!file) return std::nullopt;
  return file->parent_path() / folderName;
}

namespace {

// A series file's name as this program gives it: a name read from the database names nothing
// else.
bool isSeriesFile(std::string_view name) {
  if (name.size() != 16 + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  return std::all_of(name.begin(), name.begin() + 16,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// What a file holds before its series: whose it is and when it was made.
std::string fileHeader(std::string_view type, std::int64_t writes, std::int64_t withValue) {
  std::string out(kFileMagic);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(type.size()));
  out += type;
  put<std::int64_t>(out, writes);
  put<std::int64_t>(out, withValue);
  return out;
}

// What a failure to write a series says: the files are the program's own business.
Error couldNotKeep(int error) {
  return Error(std::string("The readings kept for a faster view could not be written: ") +
               std::strerror(error));
}

enum class Folder { read, clean, make };

// The series folder, opened without following a link in its place, so that nothing outside it is
// read or removed through it. `clean` removes a link in its place (the link, never what it points
// to); `make` also makes a missing folder, and throws Error when there can be none. Otherwise an
// invalid descriptor when there is no folder to use.
text::UniqueFd openFolder(const std::filesystem::path& folder, Folder how) {
  const std::string name = folder.filename().string();
  text::UniqueFd parent(::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) {
    if (how == Folder::make) throw couldNotKeep(errno);
    return {};
  }
  const auto open = [&] {
    return text::UniqueFd(
        ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  };
  text::UniqueFd fd = open();
  if (fd.valid() || how == Folder::read) return fd;
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    ::unlinkat(parent.get(), name.c_str(), 0);
  if (how != Folder::make) return {};
  if (::mkdirat(parent.get(), name.c_str(), 0700) != 0 && errno != EEXIST) throw couldNotKeep(errno);
  fd = open();
  if (!fd.valid()) throw couldNotKeep(errno);
  return fd;
}

// The file of a location in the open folder, when it is what its row names: not a link, and a
// regular file of the size named (checked before a byte is read).
text::UniqueFd openNamed(int folder, const Location& location) {
  if (!isSeriesFile(location.name) || location.bytes < location.header.size() + kChecksum) return {};
  text::UniqueFd fd(::openat(folder, location.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != location.bytes)
    return {};
  return fd;
}

// Reads the file opened by openNamed whole, into `into` (its size) when given and else a piece at
// a time: false when it does not begin with the header named, its checksum is not that of its
// bytes, or it cannot be read to its end.
bool readNamed(int fd, const Location& location, char* into) {
  const std::size_t size = static_cast<std::size_t>(location.bytes);
  const std::size_t checked = size - kChecksum;
  std::vector<char> scratch(into ? 0 : kPiece);
  char stored[kChecksum] = {};
  std::uint32_t crc = crcOf(0, {});
  for (std::size_t at = 0; at < size;) {
    char* to = into ? into + at : scratch.data();
    const ssize_t n = ::read(fd, to, std::min(size - at, kPiece * (into ? 4 : 1)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const std::string_view got(to, static_cast<std::size_t>(n));
    if (at < location.header.size()) {
      const std::size_t k = std::min(location.header.size() - at, got.size());
      if (got.substr(0, k) != std::string_view(location.header).substr(at, k)) return false;
    }
    const std::size_t inside = at < checked ? std::min(got.size(), checked - at) : 0;
    crc = crcOf(crc, got.substr(0, inside));
    for (std::size_t i = inside; i < got.size(); ++i) stored[at + i - checked] = got[i];
    at += got.size();
  }
  std::uint32_t expected;
  std::memcpy(&expected, stored, sizeof expected);
  return expected == crc;
}

// Whether the file of a location passes every check read() makes of it but the series' own form
// (which its checksum vouches for), read a piece at a time.
bool intact(int folder, const Location& location) {
  const text::UniqueFd fd = openNamed(folder, location);
  return fd.valid() && readNamed(fd.get(), location, nullptr);
}

}  // namespace

std::optional<Location> find(Database& db, std::string_view type, std::stop_token stop) {
  const auto folder = folderOf(db);
  if (!folder) return std::nullopt;
  const std::vector<Row> rows = db.query(
      "SELECT s.file AS file, s.writes AS writes, s.with_value AS with_value, s.bytes AS bytes"
      " FROM health_sample_series s JOIN health_sample_counts c ON c.type = s.type"
      " WHERE s.type = ? AND s.format = ? AND s.writes = c.writes AND s.with_value = c.with_value",
      {type, kFormat}, 1, std::nullopt, stop);
  if (rows.empty()) return std::nullopt;
  const Row& row = rows.front();
  const auto name = row.string("file");
  const auto bytes = row.int64("bytes"), withValue = row.int64("with_value");
  if (!name || !isSeriesFile(*name) || !bytes || *bytes < 0 || !withValue || *withValue < 0)
    return std::nullopt;
  return Location{*folder, *name, fileHeader(type, row.int64("writes").value_or(-1), *withValue),
                  static_cast<std::uint64_t>(*bytes), static_cast<std::uint64_t>(*withValue)};
}

std::optional<View> read(const Location& location) {
  const text::UniqueFd folder = openFolder(location.folder, Folder::read);
  if (!folder.valid()) return std::nullopt;
  const text::UniqueFd fd = openNamed(folder.get(), location);
  if (!fd.valid()) return std::nullopt;
  View::Bytes bytes(static_cast<std::size_t>(location.bytes));
  if (!readNamed(fd.get(), location, bytes.data())) return std::nullopt;
  auto view = View::of(std::move(bytes), location.header.size(), location.bytes - kChecksum);
  if (!view || view->size() != location.count) return std::nullopt;
  return view;
}

std::optional<View> current(Database& db, std::string_view type, std::stop_token stop) {
  const auto location = find(db, type, stop);
  return location ? read(*location) : std::nullopt;
}

namespace {

// What make() did: whether the type's series is kept, its new file and the one it replaces.
struct Made {
  bool kept = false;
  std::string file;
  std::optional<std::string> replaced;
};

// Writes `piece` whole to `fd`; the error number on failure, 0 on success.
int writeWhole(int fd, std::string_view piece) {
  while (!piece.empty()) {
    const ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes the series of one type from its samples as they stand now (the caller's transaction),
// written to a new file of the open folder as they are read, and names it in the type's row.
// Not kept when the samples hold what a series does not keep.
Made make(Database& db, int folder, const std::string& type, std::stop_token stop) {
  const std::vector<Row> counts =
      db.query("SELECT writes, with_value FROM health_sample_counts WHERE type = ?", {type});
  if (counts.empty()) return {};
  const std::int64_t writes = counts.front().int64("writes").value_or(0);
  const std::int64_t withValue = counts.front().int64("with_value").value_or(0);
  Made made;
  {
    std::random_device random;
    char name[17];
    std::snprintf(name, sizeof name, "%08x%08x", random(), random());
    made.file = std::string(name) + std::string(kSuffix);
  }
  // Created new, never through a link; held under a lock while written, so that a refresh
  // elsewhere does not take it for a file no series names.
  text::UniqueFd out(
      ::openat(folder, made.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) throw couldNotKeep(errno);
  ::flock(out.get(), LOCK_EX);
  int failed = 0;
  std::uint64_t written = 0;
  std::uint32_t crc = crcOf(0, {});
  const auto hand = [&](std::string_view piece) {
    if (failed) return;
    crc = crcOf(crc, piece);
    written += piece.size();
    failed = writeWhole(out.get(), piece);
  };
  hand(fileHeader(type, writes, withValue));
  Writer writer(hand);
  std::vector<Shape> shapes;
  // Each combination once: by its texts written one after the other with their lengths.
  std::unordered_map<std::string, std::uint32_t> known;
  std::string key, lastKey;
  std::uint32_t lastShape = std::numeric_limits<std::uint32_t>::max();
  auto textOf = [](const RowView& row, std::size_t column) -> std::optional<std::string> {
    if (row.type(column) == RowView::Type::null) return std::nullopt;
    return std::string(row.text(column));
  };
  bool numbers = true;  // a start, value or key of another kind is left to the samples' own reading
  db.forEachRow(
      "SELECT start_at, value_num, unit, source, metadata, key FROM health_samples"
      " WHERE type = ? AND value_num IS NOT NULL ORDER BY start_at, id",
      {type}, std::nullopt, std::nullopt, stop, [&](const RowView& row) {
        if (!numbers || failed) return;
        const RowView::Type value = row.type(1);
        if (row.type(0) != RowView::Type::text || row.type(5) != RowView::Type::integer ||
            (value != RowView::Type::real && value != RowView::Type::integer)) {
          numbers = false;
          return;
        }
        key.clear();
        for (std::size_t column : {2, 3, 4}) {
          if (row.type(column) == RowView::Type::null) {
            key += '\0';
            continue;
          }
          const std::string_view text = row.text(column);
          key += '\1';
          key += std::to_string(text.size());
          key += ':';
          key += text;
        }
        if (lastShape == std::numeric_limits<std::uint32_t>::max() || key != lastKey) {
          const auto [it, added] = known.try_emplace(key, static_cast<std::uint32_t>(shapes.size()));
          if (added) shapes.push_back(Shape{textOf(row, 2), textOf(row, 3), textOf(row, 4)});
          lastShape = it->second;
          lastKey = key;
        }
        writer.add(Sample{row.text(0), row.real(1), row.integer(5), lastShape});
      });
  const auto drop = [&] { ::unlinkat(folder, made.file.c_str(), 0); };
  if (stop.stop_requested()) {
    drop();
    throw Cancelled();
  }
  if (!numbers) {
    drop();
    return {};
  }
  writer.finish(shapes);
  char sum[kChecksum];
  std::memcpy(sum, &crc, sizeof sum);
  if (!failed) failed = writeWhole(out.get(), std::string_view(sum, sizeof sum));
  if (!failed && ::fsync(out.get()) != 0) failed = errno;
  if (failed) {
    drop();
    throw couldNotKeep(failed);
  }
  try {
    const std::vector<Row> before = db.query("SELECT file FROM health_sample_series WHERE type = ?", {type});
    if (!before.empty()) made.replaced = before.front().string("file");
    db.run(
        "INSERT OR REPLACE INTO health_sample_series(type, format, writes, with_value, file, bytes)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {type, kFormat, writes, withValue, made.file, static_cast<std::int64_t>(written + kChecksum)});
  } catch (...) {
    drop();
    throw;
  }
  made.kept = true;
  return made;
}

// Whether another holds the file under a lock: a series being written.
bool held(int folder, const std::string& name) {
  const text::UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Removes the files of series form in the open folder that no series names (links among them are
// removed themselves): what a series made again, or a write that was undone, left behind.
void removeUnnamed(int folder, const std::set<std::string>& named) {
  const int listing = ::dup(folder);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  ::rewinddir(dir);
  std::vector<std::string> unnamed;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (isSeriesFile(name) && !named.count(name)) unnamed.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : unnamed)
    if (!held(folder, name)) ::unlinkat(folder, name.c_str(), 0);
}

}  // namespace

int refresh(Database& db, std::stop_token stop) {
  const auto path = folderOf(db);
  if (!path) return 0;
  // Within a caller's transaction a series made here may still be undone: the files it replaces
  // are left to the next refresh.
  const bool final = db.transactionDepth() == 0;
  // Asked first, so that a refresh with nothing to do writes nothing.
  constexpr std::string_view gone =
      " FROM health_sample_series WHERE type NOT IN (SELECT c.type FROM health_sample_counts c JOIN"
      " health_types t ON t.type = c.type WHERE t.measurement = 'sample' AND c.with_value > 0)";
  if (db.scalar("SELECT EXISTS(SELECT 1" + std::string(gone) + ")") != 0)
    db.transaction([&] { db.run("DELETE" + std::string(gone)); });
  text::UniqueFd folder = openFolder(*path, Folder::clean);
  if (folder.valid()) {
    std::set<std::string> named;
    for (const Row& row : db.query("SELECT file FROM health_sample_series"))
      if (auto file = row.string("file")) named.insert(std::move(*file));
    removeUnnamed(folder.get(), named);
  }
  int made = 0;
  for (const Row& row :
       db.query("SELECT c.type AS type, s.file AS file, s.bytes AS bytes, c.writes AS writes,"
                " c.with_value AS with_value, s.writes = c.writes AND s.with_value = c.with_value AS kept"
                " FROM health_sample_counts c JOIN health_types t ON t.type = c.type"
                " LEFT JOIN health_sample_series s ON s.type = c.type AND s.format = ?"
                " WHERE t.measurement = 'sample' AND c.with_value > 0",
                {kFormat})) {
    if (stop.stop_requested()) throw Cancelled();
    const auto type = row.string("type");
    if (!type) continue;
    const auto file = row.string("file");
    const auto bytes = row.int64("bytes");
    if (folder.valid() && row.int64("kept").value_or(0) == 1 && file && bytes && *bytes >= 0) {
      const std::int64_t withValue = row.int64("with_value").value_or(0);
      const Location location{*path, *file, fileHeader(*type, row.int64("writes").value_or(0), withValue),
                              static_cast<std::uint64_t>(*bytes), static_cast<std::uint64_t>(withValue)};
      if (intact(folder.get(), location)) continue;
    }
    if (!folder.valid()) folder = openFolder(*path, Folder::make);
    Made kept;
    db.transaction([&] { kept = make(db, folder.get(), *type, stop); });
    if (!kept.kept) continue;
    ++made;
    if (final && kept.replaced && *kept.replaced != kept.file && isSeriesFile(*kept.replaced))
      ::unlinkat(folder.get(), kept.replaced->c_str(), 0);
  }
  return made;
}

void refreshIfPossible(Database& db, std::stop_token stop) {
  try {
    refresh(db, stop);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
    if (stop.stop_requested()) throw Cancelled();
    if (db.transactionDepth() > 0) throw;
  }
}

}  // namespace orvane::HealthSeries
