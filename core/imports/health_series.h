#pragma once

// A sample type's readings with a number kept whole in a file beside the database: a sensor's
// years are read at once instead of sample by sample (SQLite takes seconds over a million rows and
// hundreds of milliseconds over one value of their size; a file of it takes a few). A series is
// made from the type's samples as they stand in one transaction; its row in the database names its
// file with the type's write counter and count of readings then (kept by the samples' triggers,
// whoever writes them), and it is current while both still hold. The import and a library's scan
// make what is missing or out of date.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/large_pages.h"
#include "core/store/database.h"

namespace orvane::HealthSeries {

// The columns that repeat from reading to reading, kept once per combination.
struct Shape {
  std::optional<std::string> unit;
  std::optional<std::string> source;
  std::optional<std::string> metadata;
  bool operator==(const Shape&) const = default;
};

// One reading as kept: its start as written, its value, its sample's key and its combination.
struct Sample {
  std::string_view start;
  double value = 0;
  std::int64_t key = 0;
  std::uint32_t shape = 0;
};

// A kept series: the samples of one type with a number, by start (then as written).
class View {
 public:
  // Large-page memory: a sensor's years are tens of MiB, which fill far faster so.
  using Bytes = platform::LargeVector<char>;
  // Nothing when the bytes from `from` up to `to` (their end when absent) are not a whole series
  // of this form.
  static std::optional<View> of(Bytes bytes, std::size_t from = 0, std::optional<std::size_t> to = {});
  static std::optional<View> of(std::string_view bytes);

  const std::vector<Shape>& shapes() const { return shapes_; }
  std::size_t size() const { return count_; }
  // Hands each reading to `each`, in order. The texts are the view's own.
  template <class Each>
  void forEach(Each&& each) const {
    std::size_t at = rowsAt_;
    for (std::size_t i = 0; i < count_; ++i) each(next(at));
  }

 private:
  View() = default;
  Sample next(std::size_t& at) const;

  Bytes bytes_;
  std::vector<Shape> shapes_;
  std::size_t rowsAt_ = 0;
  std::size_t count_ = 0;
};

// Writes a series' bytes as its readings come, in order, handing them on in large pieces: a
// sensor's years go out without being held whole. The combinations follow the readings.
class Writer {
 public:
  explicit Writer(std::function<void(std::string_view)> out);
  void add(const Sample& sample);
  // The combinations the readings named, then what a reader finds them by; hands on the rest.
  void finish(const std::vector<Shape>& shapes);

 private:
  void handOn();

  std::function<void(std::string_view)> out_;
  std::string pending_;
  std::uint64_t handed_ = 0;
  std::uint64_t count_ = 0;
};

// The series as bytes (what View::of reads).
std::string encode(const std::vector<Shape>& shapes, const std::vector<Sample>& samples);

// The folder of a database's series, beside its file: made again from the database whenever
// missing, so backups leave it out.
inline constexpr std::string_view folderName = "health-series";
// That folder of a database; nothing for a database in memory, which keeps none.
std::optional<std::filesystem::path> folderOf(const Database& db);

// Where the current series of a type lies, as its row in the database tells: its folder and
// file, what the file must begin with, its size and how many readings it holds.
struct Location {
  std::filesystem::path folder;
  std::string name;
  std::string header;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
};
// The location of the kept series of `type` when it is current; nothing when there is none or it
// is out of date. Reads the database only.
std::optional<Location> find(Database& db, std::string_view type, std::stop_token stop = {});
// The series at a location; nothing when its file is not the one named: a link, not of the
// size named, not beginning as named, with bytes that fail their checksum, or not a whole series
// of the count named. Nothing outside the folder is opened, and a link is never followed.
std::optional<View> read(const Location& location);
// The two together.
std::optional<View> current(Database& db, std::string_view type, std::stop_token stop = {});

// Makes the series of each sample type with readings whose series is missing, out of date or
// whose file fails a check of read() (the file made before is removed once the new one is
// named), and lets go of those of types without readings and of files no series names;
// returns how many were made. Each is made in a transaction of its own (a savepoint within one),
// from the samples read as they stand, a piece at a time. A link in place of the folder or of a
// file is removed, never followed. Throws DatabaseError, orvane::Error when a file cannot be
// written (naming no file), and Cancelled once `stop` is asked.
int refresh(Database& db, std::stop_token stop = {});
// The same where a series is only a faster way to the samples: a failure leaves the series as
// they were (each read falls back to the samples, and the next refresh tries again); only a stop
// is thrown (Cancelled). Within a transaction of the caller's, whose state a failed statement may
// have changed, a failure is thrown for the caller to undo.
void refreshIfPossible(Database& db, std::stop_token stop = {});

}  // namespace orvane::HealthSeries
