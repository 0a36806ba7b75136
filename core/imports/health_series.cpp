#include "core/imports/health_series.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <unordered_map>

#include "core/text/atomic_file.h"

namespace orvane::HealthSeries {

namespace {

// Bumped whenever the bytes are laid out otherwise: a series of another form is made again.
constexpr std::int64_t kFormat = 1;
constexpr std::string_view kMagic = "OHS1";
constexpr std::string_view kFileMagic = "Orvane Health series\n";
constexpr std::string_view kSuffix = ".series";
constexpr std::uint32_t kNullText = 0xFFFFFFFF;
// A start of at least this many bytes has its length written in four bytes after this one.
constexpr unsigned char kLongStart = 0xFF;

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

// Reads what encode() wrote, checking every length against what is left.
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

}  // namespace

std::string encode(const std::vector<Shape>& shapes, const std::vector<Sample>& samples) {
  std::string out;
  std::size_t size = kMagic.size() + 4 + 8;
  for (const Sample& s : samples) size += 1 + s.start.size() + 8 + 8 + 4;
  out.reserve(size);
  out += kMagic;
  put<std::uint32_t>(out, static_cast<std::uint32_t>(shapes.size()));
  for (const Shape& shape : shapes) {
    putText(out, shape.unit);
    putText(out, shape.source);
    putText(out, shape.metadata);
  }
  put<std::uint64_t>(out, samples.size());
  for (const Sample& s : samples) {
    if (s.start.size() < kLongStart) {
      out += static_cast<char>(s.start.size());
    } else {
      out += static_cast<char>(kLongStart);
      put<std::uint32_t>(out, static_cast<std::uint32_t>(s.start.size()));
    }
    out += s.start;
    put<double>(out, s.value);
    put<std::int64_t>(out, s.key);
    put<std::uint32_t>(out, s.shape);
  }
  return out;
}

std::optional<View> View::of(std::string_view bytes) {
  return of(Bytes(bytes.begin(), bytes.end()));
}

std::optional<View> View::of(Bytes bytes, std::size_t from) {
  View view;
  view.bytes_ = std::move(bytes);
  if (from > view.bytes_.size()) return std::nullopt;
  Reader read(std::string_view(view.bytes_.data(), view.bytes_.size()).substr(from));
  if (read.take(kMagic.size()) != kMagic) return std::nullopt;
  const auto shapes = read.get<std::uint32_t>();
  if (!shapes || *shapes > view.bytes_.size()) return std::nullopt;
  view.shapes_.resize(*shapes);
  for (Shape& shape : view.shapes_)
    if (!read.text(shape.unit) || !read.text(shape.source) || !read.text(shape.metadata)) return std::nullopt;
  const auto count = read.get<std::uint64_t>();
  if (!count) return std::nullopt;
  view.rowsAt_ = from + read.position();
  // Every reading is checked here once, so that forEach reads without checks.
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (!read.start() || !read.get<double>() || !read.get<std::int64_t>()) return std::nullopt;
    const auto shape = read.get<std::uint32_t>();
    if (!shape || *shape >= *shapes) return std::nullopt;
  }
  if (from + read.position() != view.bytes_.size()) return std::nullopt;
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

}  // namespace

std::optional<Location> find(Database& db, std::string_view type, std::stop_token stop) {
  const auto folder = folderOf(db);
  if (!folder) return std::nullopt;
  const std::vector<Row> rows = db.query(
      "SELECT s.file AS file, s.writes AS writes, s.with_value AS with_value FROM health_sample_series s"
      " JOIN health_sample_counts c ON c.type = s.type"
      " WHERE s.type = ? AND s.format = ? AND s.writes = c.writes AND s.with_value = c.with_value",
      {type, kFormat}, 1, std::nullopt, stop);
  if (rows.empty()) return std::nullopt;
  const auto name = rows.front().string("file");
  if (!name || !isSeriesFile(*name)) return std::nullopt;
  return Location{*folder / *name, fileHeader(type, rows.front().int64("writes").value_or(-1),
                                              rows.front().int64("with_value").value_or(-1))};
}

std::optional<View> read(const Location& location) {
  auto file = text::openRegularFile(location.file);
  if (!file) return std::nullopt;
  View::Bytes bytes(file->size());
  for (std::size_t filled = 0; filled < bytes.size();) {
    const ssize_t n = file->readSome(bytes.data() + filled, bytes.size() - filled);
    if (n <= 0) return std::nullopt;  // an error, or a file cut short since it was opened
    filled += static_cast<std::size_t>(n);
  }
  if (!std::string_view(bytes.data(), bytes.size()).starts_with(location.header)) return std::nullopt;
  return View::of(std::move(bytes), location.header.size());
}

std::optional<View> current(Database& db, std::string_view type, std::stop_token stop) {
  const auto location = find(db, type, stop);
  return location ? read(*location) : std::nullopt;
}

namespace {

// Makes the series of one type from its samples as they stand now (the caller's transaction);
// returns false when they hold what a series does not keep.
bool make(Database& db, const std::filesystem::path& folder, const std::string& type, std::stop_token stop) {
  const std::vector<Row> counts =
      db.query("SELECT writes, with_value FROM health_sample_counts WHERE type = ?", {type});
  if (counts.empty()) return false;
  std::vector<Shape> shapes;
  std::vector<Sample> samples;
  std::string starts;  // every start, one after the other: the samples point into it once it is whole
  std::vector<std::size_t> startEnds;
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
        if (!numbers) return;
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
        starts += row.text(0);
        startEnds.push_back(starts.size());
        samples.push_back(Sample{{}, row.real(1), row.integer(5), lastShape});
      });
  if (stop.stop_requested()) throw Cancelled();
  if (!numbers) return false;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i].start = std::string_view(starts).substr(begin, startEnds[i] - begin);
    begin = startEnds[i];
  }
  const std::int64_t writes = counts.front().int64("writes").value_or(0);
  const std::int64_t withValue = counts.front().int64("with_value").value_or(0);
  std::random_device random;
  char name[17];
  std::snprintf(name, sizeof name, "%08x%08x", random(), random());
  const std::string file = std::string(name) + std::string(kSuffix);
  const std::string header = fileHeader(type, writes, withValue), body = encode(shapes, samples);
  const std::array<std::string_view, 2> pieces{header, body};
  text::writeFileAtomically(folder / file, pieces);
  db.run(
      "INSERT OR REPLACE INTO health_sample_series(type, format, writes, with_value, file)"
      " VALUES (?, ?, ?, ?, ?)",
      {type, kFormat, writes, withValue, file});
  return true;
}

}  // namespace

int refresh(Database& db, std::stop_token stop) {
  const auto folder = folderOf(db);
  if (!folder) return 0;
  // Asked first, so that a refresh with nothing to do writes nothing.
  constexpr std::string_view gone =
      " FROM health_sample_series WHERE type NOT IN (SELECT c.type FROM health_sample_counts c JOIN"
      " health_types t ON t.type = c.type WHERE t.measurement = 'sample' AND c.with_value > 0)";
  if (db.scalar("SELECT EXISTS(SELECT 1" + std::string(gone) + ")") != 0)
    db.transaction([&] { db.run("DELETE" + std::string(gone)); });
  // Files no series names: what a series made again, or a write that was undone, left behind.
  std::set<std::string> named;
  for (const Row& row : db.query("SELECT file FROM health_sample_series"))
    if (auto file = row.string("file")) named.insert(std::move(*file));
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    if (isSeriesFile(name) && !named.count(name)) std::filesystem::remove(entry.path(), ignored);
  }
  int made = 0;
  for (const Row& row : db.query("SELECT c.type AS type, s.file AS file, s.writes = c.writes AND "
                                 "s.with_value = c.with_value AS kept"
                                 " FROM health_sample_counts c JOIN health_types t ON t.type = c.type"
                                 " LEFT JOIN health_sample_series s ON s.type = c.type AND s.format = ?"
                                 " WHERE t.measurement = 'sample' AND c.with_value > 0",
                                 {kFormat})) {
    if (stop.stop_requested()) throw Cancelled();
    const auto type = row.string("type");
    if (!type) continue;
    const auto file = row.string("file");
    if (row.int64("kept").value_or(0) == 1 && file && isSeriesFile(*file) &&
        std::filesystem::is_regular_file(*folder / *file, error))
      continue;
    if (made == 0) {
      text::createPrivateFolders(*folder, error);
      if (error) throw Error("Could not create the folder " + folder->string() + ": " + error.message());
    }
    bool kept = false;
    db.transaction([&] { kept = make(db, *folder, *type, stop); });
    made += kept ? 1 : 0;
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
  } catch (const std::filesystem::filesystem_error&) {
    if (db.transactionDepth() > 0) throw;
  }
}

}  // namespace orvane::HealthSeries
