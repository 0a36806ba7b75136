/*
 * Turns in-memory tables into a Numbers document, working from single bytes upward.
 * numbersArchives builds tile, string-list and model messages with Proto, frames them with
 * iwaObject and joins them into streams, which iwaArchive cuts up and passes through
 * snappyCompress; writeNumbers zips the result. A model names its tiles and string list by
 * identifiers from one shared counter, so these get their numbers before the model is written.
 */
#include "tests/support/numbers_builder.h"

#include <bit>
#include <cstring>
#include <unordered_map>

#include "tests/support/zip_builder.h"

namespace orvane::fixtures {

// Seven bits go into each byte, lowest group first, and a set top bit says that more follow: 300
// becomes AC 02. Zero still gives one byte.
std::string varintBytes(std::uint64_t value) {
  std::string out;
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
  return out;
}

namespace {

std::string littleEndian(std::uint64_t value, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
  return out;
}

// A literal tag has zero in its low two bits and length minus one in the upper six, where 60 and
// 61 mean that the length follows in one or two bytes. Cutting at 65536 keeps length minus one
// within two bytes.
void appendLiteral(std::string& out, std::string_view literal) {
  while (!literal.empty()) {
    const std::size_t length = std::min<std::size_t>(literal.size(), 1 << 16);
    if (length <= 60) {
      out += static_cast<char>((length - 1) << 2);
    } else if (length <= 256) {
      out += static_cast<char>(60 << 2);
      out += littleEndian(length - 1, 1);
    } else {
      out += static_cast<char>(61 << 2);
      out += littleEndian(length - 1, 2);
    }
    out.append(literal.substr(0, length));
    literal.remove_prefix(length);
  }
}

// The two-byte form holds three length bits and eleven offset bits: offset 300 with length 5 gives
// 25 2C. Other copies use the three-byte form, up to 64 bytes at a time. The offset must stay
// below 65536, which snappyCompress checks.
void appendCopy(std::string& out, std::size_t offset, std::size_t length) {
  while (length > 0) {
    if (length >= 4 && length <= 11 && offset < 2048) {
      out += static_cast<char>(1 | ((length - 4) << 2) | ((offset >> 8) << 5));
      out += static_cast<char>(offset & 0xFF);
      return;
    }
    const std::size_t piece = std::min<std::size_t>(length, 64);
    out += static_cast<char>(2 | ((piece - 1) << 2));
    out += littleEndian(offset, 2);
    length -= piece;
  }
}

}  // namespace

// The key is the field number shifted left by three, with the wire type in the low bits: 0 here, 2
// for bytes, 1 for fixed64, 5 for fixed32. Field 1 with value 5 becomes 08 05.
Proto& Proto::varint(std::uint64_t field, std::uint64_t value) {
  data_ += varintBytes(field << 3);
  data_ += varintBytes(value);
  return *this;
}

Proto& Proto::bytes(std::uint64_t field, std::string_view value) {
  data_ += varintBytes((field << 3) | 2);
  data_ += varintBytes(value.size());
  data_.append(value);
  return *this;
}

Proto& Proto::fixed64(std::uint64_t field, std::uint64_t value) {
  data_ += varintBytes((field << 3) | 1);
  data_ += littleEndian(value, 8);
  return *this;
}

Proto& Proto::fixed32(std::uint64_t field, std::uint32_t value) {
  data_ += varintBytes((field << 3) | 5);
  data_ += littleEndian(value, 4);
  return *this;
}

Proto& Proto::raw(std::string_view value) {
  data_.append(value);
  return *this;
}

// For eight letters "a", position 1 matches position 0 and runs on to the end, so the output is
// the length 8, a one-byte literal and a copy of 7 bytes at offset 1. A copy may thus overlap the
// bytes it produces.
std::string snappyCompress(std::string_view data) {
  std::string out = varintBytes(data.size());
  std::unordered_map<std::uint32_t, std::size_t> seen;
  std::size_t literalStart = 0;
  std::size_t i = 0;
  while (i + 4 <= data.size()) {
    std::uint32_t key = 0;
    std::memcpy(&key, data.data() + i, 4);
    const auto found = seen.find(key);
    // The map is keyed by the four bytes themselves, so a hit needs no second comparison; i as its
    // own source means that nothing was found.
    const std::size_t from = found != seen.end() ? found->second : i;
    seen[key] = i;
    if (from < i && i - from < 65536) {
      std::size_t length = 4;
      while (i + length < data.size() && data[from + length] == data[i + length]) ++length;
      appendLiteral(out, data.substr(literalStart, i - literalStart));
      appendCopy(out, i - from, length);
      i += length;
      literalStart = i;
      continue;
    }
    ++i;
  }
  appendLiteral(out, data.substr(literalStart));
  return out;
}

// Bodies follow the header without separators, so their order and the sizes announced there are
// what lets a reader split them.
std::string iwaObject(std::uint64_t id, const std::vector<std::pair<std::uint64_t, std::string>>& messages) {
  Proto header;
  header.varint(1, id);
  for (const auto& [type, body] : messages)
    header.message(2, Proto().varint(1, type).varint(2, 1).varint(3, body.size()));
  std::string out = varintBytes(header.data().size()) + header.data();
  for (const auto& message : messages) out += message.second;
  return out;
}

// Each chunk is compressed on its own, so no copy reaches into an earlier one, and starts with a
// zero byte and its compressed length in three bytes. chunkSize must be above zero, or the stream
// would never get shorter.
std::string iwaArchive(std::string_view stream, std::size_t chunkSize) {
  std::string out;
  while (!stream.empty()) {
    const std::string_view piece = stream.substr(0, chunkSize);
    const std::string block = snappyCompress(piece);
    out += '\0';
    out += littleEndian(block.size(), 3);
    out += block;
    stream.remove_prefix(piece.size());
  }
  return out;
}

// The exponent is stored with 6176 added, starting at bit 49 of the upper half: 1.25 is
// coefficient 125 with exponent -2, stored as 6174.
std::string decimal128Bytes(std::uint64_t coefficient, int exponent, bool negative) {
  const std::uint64_t high =
      (static_cast<std::uint64_t>(exponent + 6176) << 49) | (negative ? 1ull << 63 : 0);
  return littleEndian(coefficient, 8) + littleEndian(high, 8);
}

namespace {

// One cell record: eight unread bytes, the flags, then the values the flags announce.
std::string cellRecord(const NumbersCell& cell, std::uint32_t textKey) {
  std::uint32_t flags = 0;
  std::string values;
  switch (cell.kind) {
    case NumbersCell::Kind::decimal:
      flags = 0x1;
      values = decimal128Bytes(cell.coefficient, cell.exponent, cell.negative);
      break;
    case NumbersCell::Kind::numberAndDecimal:
      flags = 0x3;
      values = decimal128Bytes(cell.coefficient, cell.exponent, cell.negative) +
               littleEndian(std::bit_cast<std::uint64_t>(cell.number), 8);
      break;
    case NumbersCell::Kind::number:
      flags = 0x2;
      values = littleEndian(std::bit_cast<std::uint64_t>(cell.number), 8);
      break;
    case NumbersCell::Kind::date:
      flags = 0x4;
      values = littleEndian(std::bit_cast<std::uint64_t>(cell.number), 8);
      break;
    case NumbersCell::Kind::text:
      flags = 0x8;
      values = littleEndian(textKey, 4);
      break;
    case NumbersCell::Kind::empty:
      break;
  }
  return std::string(8, '\0') + littleEndian(flags, 4) + values;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> numbersArchives(const std::vector<NumbersTable>& tables) {
  std::uint64_t nextId = 1000;
  std::string modelStream;
  std::string tileStream;
  for (const auto& table : tables) {
    const std::uint64_t stringsId = nextId++;
    Proto strings;
    std::unordered_map<std::string, std::uint32_t> keys;
    Proto tileList;
    // A tile takes up to 256 rows and numbers them from zero again: of 300 rows, row 256 becomes
    // row 0 of the second tile.
    for (std::size_t base = 0, tileIndex = 0; base < table.cells.size(); base += 256, ++tileIndex) {
      const std::uint64_t tileId = nextId++;
      Proto tile;
      for (std::size_t r = base; r < table.cells.size() && r < base + 256; ++r) {
        std::string storage;
        std::string offsets;
        for (const auto& cell : table.cells[r]) {
          // An empty cell has no record but still fills an offset slot, because the slot's
          // position gives the column.
          if (cell.kind == NumbersCell::Kind::empty) {
            offsets += littleEndian(0xFFFF, 2);
            continue;
          }
          std::uint32_t key = 0;
          if (cell.kind == NumbersCell::Kind::text) {
            // Keys start at 1, and repeated text reuses its first key, so the list gets one entry
            // per distinct text in the table.
            const auto [entry, added] = keys.emplace(cell.text, static_cast<std::uint32_t>(keys.size() + 1));
            if (added) strings.message(3, Proto().varint(1, entry->second).bytes(3, cell.text));
            key = entry->second;
          }
          while (table.wideOffsets && storage.size() % 4 != 0) storage += '\0';
          // After a 28-byte decimal record the next offset is 28, or 7 when counted in units of
          // four bytes.
          offsets += littleEndian(table.wideOffsets ? storage.size() / 4 : storage.size(), 2);
          storage += cellRecord(cell, key);
        }
        Proto row;
        row.varint(1, r - base).bytes(6, storage).bytes(7, offsets);
        if (table.wideOffsets) row.varint(8, 1);
        tile.message(5, row);
      }
      tileStream += iwaObject(tileId, {{6002, tile.data()}});
      tileList.message(1, Proto().varint(1, tileIndex).message(2, Proto().varint(1, tileId)));
    }
    tileStream += iwaObject(stringsId, {{6005, strings.data()}});
    Proto store;
    store.message(3, tileList).message(4, Proto().varint(1, stringsId));
    Proto model;
    model.varint(6, table.rows).varint(7, table.columns).message(4, store).bytes(8, table.name);
    modelStream += iwaObject(nextId++, {{6001, model.data()}});
  }
  return {{"Index/Document.iwa", iwaArchive(modelStream)},
          {"Index/Tables/DataList.iwa", iwaArchive(tileStream)},
          {"Index/DocumentStylesheet.iwa", iwaArchive(iwaObject(1, {{6001, "\x30\x05\x38\x05"}}))}};
}

void writeNumbers(const std::filesystem::path& path, const std::vector<NumbersTable>& tables, bool package) {
  std::vector<ZipMember> members;
  for (auto& [name, data] : numbersArchives(tables)) members.push_back({name, data, true});
  writeZip(package ? path / "Index.zip" : path, members);
}

}  // namespace orvane::fixtures
