#pragma once

// Spreadsheet files (delimited text, XLSX workbooks, Numbers documents) read into plain tables of
// typed cells, whatever program wrote them. Nothing here touches the database or keeps state.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace orvane::Spreadsheet {

// A point in time, UTC based, to the millisecond.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// The instant `seconds` after 1970-01-01 00:00:00 UTC, rounded to the nearest millisecond, so that
// a time of day stored as an inexact fraction (07:05 as 0.29513…) does not fall a second short.
// Nothing when the instant is not finite or lies outside the years 1 to 9999.
std::optional<Instant> instantFromSeconds(double seconds);

// "yyyy-MM-dd'T'HH:mm:ss" in UTC (2024-03-05T07:30:00).
std::string isoFormat(Instant instant);

// Most cells one file may produce, padding of short rows included: a few bytes of a damaged or
// hostile file (";;;;", a cell in column XFD, a tile row pointing many times at one record) can
// each stand for many cells, and the tables must still fit in memory.
inline constexpr std::size_t kMaxCellsPerFile = 10'000'000;

class Cell {
 public:
  enum class Kind { text, number, date, empty };

  Cell() = default;
  static Cell text(std::string value) { return Cell(Storage(std::in_place_index<0>, std::move(value))); }
  static Cell number(double value) { return Cell(Storage(std::in_place_index<1>, value)); }
  static Cell date(Instant value) { return Cell(Storage(std::in_place_index<2>, value)); }
  static Cell empty() { return Cell(); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The payload of each case; only meaningful for that case.
  const std::string& textValue() const { return std::get<0>(value_); }
  double numberValue() const { return std::get<1>(value_); }
  Instant dateValue() const { return std::get<2>(value_); }

  // Blank: empty, or a text of nothing but spaces and tabs.
  bool isEmpty() const;
  // The display text: texts as written, whole numbers below 10^12 as integers, other numbers as
  // their shortest decimal text, dates in isoFormat, empty as "".
  std::string string() const;

  bool operator==(const Cell&) const = default;

 private:
  using Storage = std::variant<std::string, double, Instant, std::monostate>;
  explicit Cell(Storage value) : value_(std::move(value)) {}
  Storage value_{std::in_place_index<3>};
};

using Row = std::vector<Cell>;

struct Table {
  std::string name;
  std::vector<Row> rows;
  bool operator==(const Table&) const = default;
};

class ReadError : public Error {
 public:
  enum class Kind { unsupported, unreadable };

  // The file extension as written in the file name.
  static ReadError unsupported(std::string_view extension) {
    return ReadError(
        Kind::unsupported, std::string(extension),
        "Tables in ." + std::string(extension) + " files can't be read. Export the table as .xlsx or CSV.");
  }
  // The file would give more cells than a reader allows.
  static ReadError tooManyCells() { return unreadable("it holds too many cells"); }
  static ReadError unreadable(std::string_view detail) {
    return ReadError(Kind::unreadable, std::string(detail),
                     "The spreadsheet could not be read (" + std::string(detail) + ").");
  }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

 private:
  ReadError(Kind kind, std::string detail, const std::string& text)
      : Error(text), kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The tables of a file, chosen by its extension (any case): numbers, xlsx, or csv, tsv and txt.
// Throws ReadError (unsupported for any other extension), RenderError (text in no known
// encoding), or orvane::Error when the file cannot be read.
std::vector<Table> tables(const std::filesystem::path& file);

// The rows of delimited text: semicolon, tab or comma, whichever the first non-empty line holds
// most of; double quotes around fields; user-perceived characters, so a delimiter carrying a
// combining mark is text.
// Throws ReadError beyond `maxCells` cells.
std::vector<Row> csvRows(std::string_view text, std::size_t maxCells = kMaxCellsPerFile);

// Bytes of a delimited-text file as UTF-8: UTF-8 (a UTF-16 file with a byte-order mark is taken as
// UTF-16), else Windows-1250, ISO 8859-2, ISO 8859-1; nothing when none accepts them.
std::optional<std::string> decodeText(std::string_view bytes);

// Members of a zip archive: names in directory order, and one member's bytes. Throw ReadError.
std::vector<std::string> zipEntries(const std::filesystem::path& archive);
std::string zipData(const std::filesystem::path& archive, std::string_view entry);

std::vector<Table> xlsxTables(const std::filesystem::path& file);
std::vector<Table> numbersTables(const std::filesystem::path& file);

// ---- Numbers archives: Snappy-compressed chunks of protocol-buffer messages ----

// One protocol-buffer field; `bytes` is a slice of the input (wire types 1, 2 and 5).
struct Field {
  std::uint64_t number = 0;
  int wire = 0;
  std::uint64_t varint = 0;
  std::string_view bytes;
};

// One message of an archive; `body` is a slice of the archive's decompressed stream.
struct Message {
  std::uint64_t id = 0;
  std::uint64_t type = 0;
  std::string_view body;
};

// The decompressed stream of one archive and its messages, which point into it.
struct Messages {
  std::shared_ptr<const std::string> stream;
  std::vector<Message> list;
  bool damaged = false;  // the decoding stopped early
};

// Decoders of damaged data stop early and give what was decoded before (saying so); none of them
// fails.
Messages messages(std::string_view archive);
// Snappy output stops at `limit` bytes (64 MiB unless a test asks for less).
std::string snappy(std::string_view block, std::size_t limit = std::size_t{1} << 26);
std::vector<Field> fields(std::string_view bytes);

// The tables of the .iwa archives of one document (what numbersTables does after unpacking).
// Beyond `maxCells` cells rows and tables are left out.
std::vector<Table> numbersTablesFromArchives(const std::vector<std::string>& archives,
                                             std::size_t maxCells = kMaxCellsPerFile);

// The tables of an XLSX workbook from its members (name and bytes, in directory order).
// Throws ReadError beyond `maxCells` cells (or shared strings).
std::vector<Table> xlsxTablesFromMembers(const std::vector<std::pair<std::string, std::string>>& members,
                                         std::size_t maxCells = kMaxCellsPerFile);

}  // namespace orvane::Spreadsheet
