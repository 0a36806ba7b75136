#pragma once

// Numbers documents for reader tests, generated from scratch: protocol-buffer messages written
// field by field, Snappy compression with literal and copy elements, .iwa chunks, the table model,
// tile and string-list messages, and the zip (single file or package folder with Index.zip).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::fixtures {

// Protocol-buffer bytes built field by field.
class Proto {
 public:
  Proto& varint(std::uint64_t field, std::uint64_t value);
  Proto& bytes(std::uint64_t field, std::string_view value);
  Proto& message(std::uint64_t field, const Proto& value) { return bytes(field, value.data()); }
  Proto& fixed64(std::uint64_t field, std::uint64_t value);
  Proto& fixed32(std::uint64_t field, std::uint32_t value);
  // Raw bytes appended as they are (for damaged input).
  Proto& raw(std::string_view value);
  const std::string& data() const { return data_; }

 private:
  std::string data_;
};

std::string varintBytes(std::uint64_t value);

// A raw Snappy block: the length preamble, then copies (2-byte and 1-byte offsets) for every
// repeat of at least four bytes and literals for the rest.
std::string snappyCompress(std::string_view data);

// One .iwa object: the archive header (identifier, one message header per body) and the bodies.
std::string iwaObject(std::uint64_t id, const std::vector<std::pair<std::uint64_t, std::string>>& messages);
// An .iwa archive: the stream cut into chunks of at most `chunkSize` bytes, each Snappy-compressed.
std::string iwaArchive(std::string_view stream, std::size_t chunkSize = 1 << 16);

// The 16 bytes of a decimal128 (BID, little-endian) with a small coefficient.
std::string decimal128Bytes(std::uint64_t coefficient, int exponent, bool negative);

struct NumbersCell {
  enum class Kind { empty, text, number, decimal, date, numberAndDecimal };
  Kind kind = Kind::empty;
  std::string text;
  double number = 0;  // number, or seconds since 2001-01-01 for a date
  std::uint64_t coefficient = 0;
  int exponent = 0;
  bool negative = false;

  static NumbersCell makeText(std::string value) { return {Kind::text, std::move(value)}; }
  static NumbersCell makeNumber(double value) { return {Kind::number, {}, value}; }
  static NumbersCell makeDate(double secondsSince2001) { return {Kind::date, {}, secondsSince2001}; }
  static NumbersCell makeDecimal(std::uint64_t coefficient, int exponent, bool negative = false) {
    return {Kind::decimal, {}, 0, coefficient, exponent, negative};
  }
};

struct NumbersTable {
  std::string name;
  std::uint64_t rows = 0;  // as the model announces them
  std::uint64_t columns = 0;
  std::vector<std::vector<NumbersCell>> cells;
  bool wideOffsets = false;
};

// The .iwa archives (name, bytes) of a document holding the tables, models first.
std::vector<std::pair<std::string, std::string>> numbersArchives(const std::vector<NumbersTable>& tables);

// Writes a document: a single zip file, or a package folder with Index.zip inside.
void writeNumbers(const std::filesystem::path& path, const std::vector<NumbersTable>& tables,
                  bool package = false);

}  // namespace orvane::fixtures
