// The container layer of Numbers documents: .iwa archives of Snappy-compressed chunks holding a
// stream of protocol-buffer messages. Every length and offset is checked against what remains, so
// damaged or hostile data ends the output early and never reads or writes out of bounds.

#include <algorithm>
#include <cstring>

#include "core/imports/spreadsheet.h"

namespace orvane::Spreadsheet {

namespace {

// The decompressed stream of one archive, and the output of one Snappy block, stop here.
constexpr std::size_t kMaxStream = std::size_t{1} << 26;

// A varint of at most `maxBytes` bytes at `pos`; bits beyond 64 are lost. Nothing when it runs
// past the end or is longer than allowed.
std::optional<std::uint64_t> readVarint(std::string_view data, std::size_t& pos, std::size_t maxBytes) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < maxBytes; ++k) {
    if (pos >= data.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(data[pos++]);
    if (k < 10) {
      const unsigned shift = static_cast<unsigned>(7 * k);
      if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    }
    if (byte < 0x80) return value;
  }
  return std::nullopt;
}

std::uint64_t littleEndian(std::string_view data, std::size_t pos, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < count; ++k)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[pos + k])) << (8 * k);
  return value;
}

// Decodes one Snappy block onto the end of `out`; copies may reach back only into this block's
// own output, which begins at `base`. False when the block is damaged: it ends early, or gives
// another length than it declares.
bool snappyAppend(std::string_view block, std::string& out, std::size_t limit = kMaxStream) {
  const std::size_t base = out.size();
  std::size_t pos = 0;
  // The uncompressed length that opens the block is not trusted: output is bounded on its own.
  const auto declared = readVarint(block, pos, 10);
  if (!declared) return false;
  while (pos < block.size()) {
    const std::size_t produced = out.size() - base;
    if (produced >= limit) return true;  // bounded, not damaged
    const auto tag = static_cast<unsigned char>(block[pos++]);
    std::size_t length = 0;
    std::size_t offset = 0;
    switch (tag & 3) {
      case 0: {
        if (tag < 0xF0) {
          length = (tag >> 2) + 1u;
        } else {
          const std::size_t extra = (tag >> 2) - 59u;
          if (block.size() - pos < extra) return false;
          length = static_cast<std::size_t>(littleEndian(block, pos, extra)) + 1;
          pos += extra;
        }
        if (block.size() - pos < length) return false;
        if (produced + length > limit) return true;
        out.append(block.substr(pos, length));
        pos += length;
        continue;
      }
      case 1:
        if (block.size() - pos < 1) return false;
        length = ((tag >> 2) & 7u) + 4;
        offset = (static_cast<std::size_t>(tag >> 5) << 8) | static_cast<unsigned char>(block[pos]);
        pos += 1;
        break;
      case 2:
        if (block.size() - pos < 2) return false;
        length = (tag >> 2) + 1u;
        offset = static_cast<std::size_t>(littleEndian(block, pos, 2));
        pos += 2;
        break;
      default:
        if (block.size() - pos < 4) return false;
        length = (tag >> 2) + 1u;
        offset = static_cast<std::size_t>(littleEndian(block, pos, 4));
        pos += 4;
        break;
    }
    if (produced + length > limit) return true;
    if (offset == 0 || offset > produced) return false;
    // An overlapping copy repeats the last `offset` bytes: appended a period at a time.
    for (std::size_t left = length; left > 0;) {
      const std::size_t piece = std::min(left, offset);
      out.append(out, out.size() - offset, piece);
      left -= piece;
    }
  }
  return out.size() - base == *declared;
}

// The first field of a number (any wire type) and its varint (0 for other wire types).
const Field* firstField(const std::vector<Field>& list, std::uint64_t number) {
  for (const auto& field : list) {
    if (field.number == number) return &field;
  }
  return nullptr;
}

}  // namespace

std::string snappy(std::string_view block, std::size_t limit) {
  std::string out;
  snappyAppend(block, out, limit);
  return out;
}

std::vector<Field> fields(std::string_view bytes) {
  std::vector<Field> list;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto tag = readVarint(bytes, pos, 10);
    if (!tag) break;
    Field field;
    field.number = *tag >> 3;
    field.wire = static_cast<int>(*tag & 7);
    if (field.wire == 0) {
      const auto value = readVarint(bytes, pos, 10);
      if (!value) break;
      field.varint = *value;
    } else if (field.wire == 1 || field.wire == 5) {
      const std::size_t size = field.wire == 1 ? 8 : 4;
      if (bytes.size() - pos < size) break;
      field.bytes = bytes.substr(pos, size);
      pos += size;
    } else if (field.wire == 2) {
      const auto length = readVarint(bytes, pos, 10);
      if (!length || *length > bytes.size() - pos) break;
      field.bytes = bytes.substr(pos, static_cast<std::size_t>(*length));
      pos += static_cast<std::size_t>(*length);
    } else {
      break;  // groups and undefined wire types
    }
    list.push_back(field);
  }
  return list;
}

Messages messages(std::string_view archive) {
  auto stream = std::make_shared<std::string>();
  std::size_t pos = 0;
  Messages result;
  while (archive.size() - pos >= 4 && stream->size() < kMaxStream) {
    const std::size_t length = static_cast<std::size_t>(littleEndian(archive, pos + 1, 3));
    pos += 4;
    if (archive.size() - pos < length || !snappyAppend(archive.substr(pos, length), *stream)) {
      result.damaged = true;
      break;
    }
    pos += length;
  }
  if (pos < archive.size() && stream->size() < kMaxStream) result.damaged = true;

  const std::string_view data = *stream;
  std::size_t at = 0;
  while (at < data.size()) {
    const auto headerLength = readVarint(data, at, 9);
    if (!headerLength || *headerLength > data.size() - at) {
      result.damaged = true;
      break;
    }
    const auto header = fields(data.substr(at, static_cast<std::size_t>(*headerLength)));
    at += static_cast<std::size_t>(*headerLength);
    const Field* idField = firstField(header, 1);
    const std::uint64_t id = idField && idField->wire == 0 ? idField->varint : 0;
    bool damaged = false;
    for (const auto& entry : header) {
      if (entry.number != 2 || entry.wire != 2) continue;
      const auto info = fields(entry.bytes);
      const Field* type = firstField(info, 1);
      const Field* length = firstField(info, 3);
      if (info.empty() || !type || !length) {
        damaged = true;
        break;
      }
      const std::uint64_t typeValue = type->wire == 0 ? type->varint : 0;
      const std::uint64_t bodyLength = length->wire == 0 ? length->varint : 0;
      if (typeValue >= (std::uint64_t{1} << 63) || bodyLength > data.size() - at) {
        damaged = true;
        break;
      }
      result.list.push_back(Message{id, typeValue, data.substr(at, static_cast<std::size_t>(bodyLength))});
      at += static_cast<std::size_t>(bodyLength);
    }
    if (damaged) {
      result.damaged = true;
      break;
    }
  }
  result.stream = std::move(stream);
  return result;
}

}  // namespace orvane::Spreadsheet
