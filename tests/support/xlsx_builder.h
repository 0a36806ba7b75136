#pragma once

// XLSX workbooks for reader tests: the sheets' cell XML is given as written, the builder adds the
// workbook, its relationships, content types, shared strings and styles.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::fixtures {

struct XlsxSheet {
  std::string name;
  int part = 1;           // stored as xl/worksheets/sheet<part>.xml
  std::string sheetData;  // the XML inside <sheetData>, such as <row r="1"><c r="A1">…</c></row>
};

struct XlsxWorkbook {
  // In tab order; a sheet's part number need not follow it.
  std::vector<XlsxSheet> sheets;
  std::vector<std::string> sharedStrings;
  // The XML inside <styleSheet>; empty for no styles part.
  std::string styles;
  bool date1904 = false;
  // Leaves out xl/_rels/workbook.xml.rels.
  bool withoutRelationships = false;
};

// The XML of a shared-strings part holding `strings`.
std::string sharedStringsXml(const std::vector<std::string>& strings);

void writeXlsx(const std::filesystem::path& path, const XlsxWorkbook& workbook);

}  // namespace orvane::fixtures
