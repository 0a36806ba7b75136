// Numbers documents: the table models, the tiles that hold their rows and the string lists that
// hold their texts, gathered from every .iwa archive of the document and assembled at the end.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "core/imports/spreadsheet.h"
#include "core/platform/zip_archive.h"
#include "core/text/utf8.h"

namespace orvane::Spreadsheet {

namespace {

constexpr std::uint64_t kMaxRows = 100'000;
constexpr std::uint64_t kMaxColumns = 10'000;
constexpr std::uint64_t kMaxCells = 5'000'000;
constexpr std::uint64_t kMaxTileIndex = 10'000;
constexpr std::uint64_t kRowsPerTile = 256;

constexpr std::uint64_t kTableModel = 6001;
constexpr std::uint64_t kTile = 6002;
constexpr std::uint64_t kStringList = 6005;

// Seconds from 1970-01-01 to the reference date 2001-01-01 of Numbers dates.
constexpr double kReferenceDate = 978307200.0;

const Field* first(const std::vector<Field>& list, std::uint64_t number, int wire = -1) {
  for (const auto& field : list) {
    if (field.number == number && (wire < 0 || field.wire == wire)) return &field;
  }
  return nullptr;
}

std::uint64_t varintOf(const Field* field) {
  return field && field->wire == 0 ? field->varint : 0;
}

std::uint64_t u32(std::string_view bytes, std::size_t pos) {
  if (pos > bytes.size() || bytes.size() - pos < 4) return 0;
  std::uint32_t value = 0;
  for (int k = 3; k >= 0; --k)
    value = (value << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(k)]);
  return value;
}

double f64(std::string_view bytes, std::size_t pos) {
  if (pos > bytes.size() || bytes.size() - pos < 8) return 0;
  std::uint64_t bits = 0;
  for (int k = 7; k >= 0; --k)
    bits = (bits << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(k)]);
  return std::bit_cast<double>(bits);
}

std::uint64_t u64(std::string_view bytes, std::size_t pos) {
  std::uint64_t value = 0;
  for (int k = 7; k >= 0; --k)
    value = (value << 8) | static_cast<unsigned char>(bytes[pos + static_cast<std::size_t>(k)]);
  return value;
}

// A decimal128 number (binary integer decimal encoding, little-endian); empty for infinities,
// NaNs and values beyond the range of a double.
Cell decimal128(std::string_view bytes) {
  const std::uint64_t low = u64(bytes, 0);
  const std::uint64_t high = u64(bytes, 8);
  if (((high >> 59) & 0xF) == 0xF) return Cell::empty();
  double coefficientHigh = 0;
  int exponent = 0;
  if (((high >> 61) & 3) == 3) {
    coefficientHigh = std::ldexp(1.0, 49) + static_cast<double>(high & ((std::uint64_t{1} << 47) - 1));
    exponent = static_cast<int>((high >> 47) & 0x3FFF);
  } else {
    coefficientHigh = static_cast<double>(high & ((std::uint64_t{1} << 49) - 1));
    exponent = static_cast<int>((high >> 49) & 0x3FFF);
  }
  const double value =
      (coefficientHigh * std::ldexp(1.0, 64) + static_cast<double>(low)) * std::pow(10.0, exponent - 6176);
  if (!std::isfinite(value)) return Cell::empty();
  return Cell::number(high >> 63 ? -value : value);
}

struct Model {
  std::string name;
  std::uint64_t rows = 0;
  std::uint64_t columns = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tiles;  // (tile index, tile identifier)
  std::uint64_t stringTable = 0;
};

struct PendingText {
  std::uint64_t row = 0;
  std::uint64_t column = 0;
  std::uint64_t key = 0;
};

// Cells held for one whole document are bounded twice: in its tiles and in its assembled tables.
class NumbersAssembler {
 public:
  explicit NumbersAssembler(std::uint64_t maxCells) : maxCells_(maxCells), tileCellsLeft_(maxCells) {}

  // False when the archive is damaged (what could be read of it is still taken).
  bool add(std::string_view archive) {
    const Messages decoded = messages(archive);
    for (const auto& message : decoded.list) {
      switch (message.type) {
        case kTableModel:
          readModel(message.body);
          break;
        case kTile:
          readTile(message.id, message.body);
          break;
        case kStringList:
          readStrings(message.id, message.body);
          break;
        default:
          break;
      }
    }
    return !decoded.damaged;
  }

  // Why no table came out, when none did: nothing when the document held no table model at all.
  enum class Missing { noModel, damaged, tooLarge };

  std::vector<Table> tables(Missing* missing = nullptr) const {
    std::vector<Table> result;
    std::uint64_t cellsLeft = maxCells_;
    bool damaged = false;
    bool tooLarge = false;
    for (const auto& model : models_) {
      // A model without a size, or whose cells lie in tiles of which none could be read, is damaged:
      // it would read as an empty table.
      const bool tilesLost = !model.tiles.empty() &&
                             std::none_of(model.tiles.begin(), model.tiles.end(),
                                          [&](const auto& tile) { return tileRows_.contains(tile.second); });
      if (model.rows < 1 || model.columns < 1 || tilesLost) {
        damaged = true;
        continue;
      }
      if (model.rows * model.columns > kMaxCells || model.rows * model.columns > cellsLeft) {
        tooLarge = true;
        continue;
      }
      cellsLeft -= model.rows * model.columns;
      Table table{model.name, std::vector<Row>(model.rows, Row(model.columns))};
      const auto texts = texts_.find(model.stringTable);
      for (const auto& [index, id] : model.tiles) {
        const std::uint64_t base = index * kRowsPerTile;
        if (const auto rows = tileRows_.find(id); rows != tileRows_.end()) {
          for (const auto& [r, cells] : rows->second) {
            // Row indexes come from the file: a sum that would overflow is simply out of range.
            if (r >= model.rows || base >= model.rows - r) continue;
            Row& target = table.rows[base + r];
            for (std::size_t k = 0; k < cells.size() && k < model.columns; ++k) target[k] = cells[k];
          }
        }
        if (const auto pending = pendingTexts_.find(id); pending != pendingTexts_.end()) {
          for (const auto& text : pending->second) {
            if (text.row >= model.rows || base >= model.rows - text.row || text.column >= model.columns)
              continue;
            std::string value;
            if (texts != texts_.end()) {
              if (const auto found = texts->second.find(text.key); found != texts->second.end())
                value = found->second;
            }
            table.rows[base + text.row][text.column] = Cell::text(std::move(value));
          }
        }
      }
      result.push_back(std::move(table));
    }
    if (missing) *missing = tooLarge ? Missing::tooLarge : damaged ? Missing::damaged : Missing::noModel;
    return result;
  }

 private:
  void readModel(std::string_view body) {
    const auto list = fields(body);
    Model model;
    if (const Field* name = first(list, 8, 2)) model.name = text::repairUtf8(name->bytes);
    model.rows = std::min(varintOf(first(list, 6)), kMaxRows);
    model.columns = std::min(varintOf(first(list, 7)), kMaxColumns);
    if (const Field* store = first(list, 4, 2)) {
      for (const auto& part : fields(store->bytes)) {
        if (part.number == 3 && part.wire == 2) {
          std::uint64_t position = 0;
          for (const auto& entryField : fields(part.bytes)) {
            if (entryField.number != 1) continue;
            const auto entry = fields(entryField.bytes);
            const Field* index = first(entry, 1);
            const std::uint64_t tileIndex = index ? std::min(varintOf(index), kMaxTileIndex) : position;
            ++position;
            const Field* reference = first(entry, 2);
            if (!reference) continue;
            model.tiles.emplace_back(tileIndex, varintOf(first(fields(reference->bytes), 1)));
          }
        } else if (part.number == 4 && part.wire == 2) {
          model.stringTable = varintOf(first(fields(part.bytes), 1));
        }
      }
    }
    models_.push_back(std::move(model));
  }

  void readTile(std::uint64_t id, std::string_view body) {
    auto& rows = tileRows_[id];
    auto& pending = pendingTexts_[id];
    for (const auto& rowField : fields(body)) {
      if (rowField.number != 5) continue;
      const auto entry = fields(rowField.bytes);
      const std::uint64_t rowIndex = varintOf(first(entry, 1));
      const Field* storageField = first(entry, 6);
      if (!storageField) storageField = first(entry, 3);
      const Field* offsetsField = first(entry, 7);
      if (!offsetsField) offsetsField = first(entry, 4);
      const std::string_view storage = storageField ? storageField->bytes : std::string_view();
      const std::string_view offsets = offsetsField ? offsetsField->bytes : std::string_view();
      const bool wide = varintOf(first(entry, 8)) != 0;

      // A row never has more cells than the widest table allows.
      const std::size_t count = std::min<std::size_t>(offsets.size() / 2, kMaxColumns);
      if (count > tileCellsLeft_) return;
      tileCellsLeft_ -= count;
      Row cells(count);
      for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t offset =
            static_cast<unsigned char>(offsets[2 * j]) |
            static_cast<std::uint64_t>(static_cast<unsigned char>(offsets[2 * j + 1])) << 8;
        if (offset == 0xFFFF) continue;
        const std::size_t start = static_cast<std::size_t>(wide ? offset * 4 : offset);
        if (start > storage.size() || storage.size() - start < 12) continue;
        const std::string_view record = storage.substr(start);
        const std::uint64_t flags = u32(record, 8);
        std::size_t at = 12;
        std::optional<std::size_t> decimalAt;
        if (flags & 0x1) {
          decimalAt = at;
          at += 16;
        }
        Cell cell;
        if (flags & 0x2) {
          cell = Cell::number(f64(record, at));
          at += 8;
        }
        if (flags & 0x4) {
          const auto instant = instantFromSeconds(kReferenceDate + f64(record, at));
          // A date beyond any calendar is no value.
          cell = instant ? Cell::date(*instant) : Cell::empty();
          at += 8;
        }
        if (flags & 0x8) {
          pending.push_back(PendingText{rowIndex, j, u32(record, at)});
          cell = Cell::text("");
          at += 4;
        }
        if ((flags & 3) == 1 && cell.kind() == Cell::Kind::empty && record.size() - *decimalAt >= 16)
          cell = decimal128(record.substr(*decimalAt, 16));
        cells[j] = std::move(cell);
      }
      rows[rowIndex] = std::move(cells);
    }
  }

  void readStrings(std::uint64_t id, std::string_view body) {
    std::unordered_map<std::uint64_t, std::string> map;
    for (const auto& entryField : fields(body)) {
      if (entryField.number != 3) continue;
      const auto entry = fields(entryField.bytes);
      const Field* text = first(entry, 3, 2);
      if (!text) continue;
      map[varintOf(first(entry, 1))] = text::repairUtf8(text->bytes);
    }
    if (!map.empty()) texts_[id] = std::move(map);
  }

  std::vector<Model> models_;
  std::uint64_t maxCells_;
  std::uint64_t tileCellsLeft_;
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, std::string>> texts_;
  std::unordered_map<std::uint64_t, std::unordered_map<std::uint64_t, Row>> tileRows_;
  std::unordered_map<std::uint64_t, std::vector<PendingText>> pendingTexts_;
};

}  // namespace

std::vector<Table> numbersTablesFromArchives(const std::vector<std::string>& archives, std::size_t maxCells) {
  NumbersAssembler assembler(maxCells);
  for (const auto& archive : archives) assembler.add(archive);
  return assembler.tables();
}

std::vector<Table> numbersTables(const std::filesystem::path& file) {
  std::error_code error;
  const bool package = std::filesystem::is_directory(file, error);
  const std::filesystem::path zipPath = package ? file / "Index.zip" : file;
  // iWork keeps a password verifier and hint beside the archives it encrypts, which would read as
  // nothing at all.
  static constexpr std::string_view lockNames[] = {".iwpv2", ".iwpv", ".iwph"};
  const auto lockEntry = [&](std::string_view name) {
    const std::string_view last = name.substr(name.rfind('/') + 1);
    return std::find(std::begin(lockNames), std::end(lockNames), last) != std::end(lockNames);
  };
  const ReadError locked = ReadError::unreadable("it is protected by a password");
  if (package)
    for (std::string_view name : lockNames)
      if (std::filesystem::exists(file / name, error)) throw locked;
  try {
    const auto archive = platform::ZipArchive::open(zipPath);
    std::vector<std::string> names;
    for (auto& name : archive.entryNames()) {
      if (lockEntry(name)) throw locked;
      if (name.ends_with(".iwa") && name.find("Stylesheet") == std::string::npos &&
          name.find("ViewState") == std::string::npos)
        names.push_back(std::move(name));
    }
    if (names.empty()) throw ReadError::unreadable("no table data found");
    NumbersAssembler assembler(kMaxCellsPerFile);
    // Every document has its index; without it, or with an archive that is damaged, what is left
    // may still hold a table model but not its cells.
    bool damaged = std::find(names.begin(), names.end(), "Index/Document.iwa") == names.end();
    for (const auto& name : names) damaged = !assembler.add(archive.read(name)) || damaged;
    // A document that gives no table says why rather than reading as an empty list.
    NumbersAssembler::Missing missing{};
    auto tables = assembler.tables(&missing);
    if (tables.empty()) {
      if (missing == NumbersAssembler::Missing::tooLarge) throw ReadError::tooManyCells();
      throw ReadError::unreadable(missing == NumbersAssembler::Missing::damaged ? "its table data are damaged"
                                                                                : "no table data found");
    }
    // An empty table from a damaged document is what was lost, not what the user wrote.
    const auto empty = [](const Table& table) {
      return std::all_of(table.rows.begin(), table.rows.end(), [](const Row& row) {
        return std::all_of(row.begin(), row.end(), [](const Cell& cell) { return cell.isEmpty(); });
      });
    };
    if (damaged && std::all_of(tables.begin(), tables.end(), empty))
      throw ReadError::unreadable("its table data are damaged");
    return tables;
  } catch (const platform::ZipError& failure) {
    throw ReadError::unreadable(failure.what());
  }
}

}  // namespace orvane::Spreadsheet
