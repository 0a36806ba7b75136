// libFuzzer target for the spreadsheet readers: the first byte of an input chooses what the rest
// is fed to (a Snappy block, protocol-buffer fields, an .iwa archive, delimited text or XLSX
// parts). What they read goes on through the measurement-log inspection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/imports/spreadsheet.h"
#include "core/imports/table_import.h"

namespace {

void inspect(const std::vector<orvane::Spreadsheet::Table>& tables) {
  if (tables.empty()) return;
  const auto log = orvane::TableImport::inspectTables(tables, "fuzz");
  (void)log.summary();
  for (const auto& table : tables) {
    for (const auto& row : table.rows) {
      for (const auto& cell : row) (void)cell.string();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  namespace S = orvane::Spreadsheet;
  switch (data[0] % 5) {
    case 0:
      (void)S::snappy(input, 1 << 20);
      break;
    case 1:
      for (const auto& field : S::fields(input)) {
        if (field.wire == 2) (void)S::fields(field.bytes);
      }
      break;
    case 2:
      inspect(S::numbersTablesFromArchives({std::string(input)}));
      break;
    case 3:
      if (const auto text = S::decodeText(input)) inspect({S::Table{"fuzz", S::csvRows(*text)}});
      break;
    case 4: {
      // Parts separated by NUL bytes: worksheet, shared strings, styles, workbook.
      std::vector<std::string> parts;
      std::size_t start = 0;
      while (parts.size() < 3) {
        const std::size_t cut = input.find('\0', start);
        if (cut == std::string_view::npos) break;
        parts.emplace_back(input.substr(start, cut - start));
        start = cut + 1;
      }
      parts.emplace_back(input.substr(start));
      const char* names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                             "xl/workbook.xml"};
      std::vector<std::pair<std::string, std::string>> members;
      for (std::size_t i = 0; i < parts.size(); ++i) members.emplace_back(names[i], parts[i]);
      inspect(S::xlsxTablesFromMembers(members));
      break;
    }
  }
  return 0;
}
