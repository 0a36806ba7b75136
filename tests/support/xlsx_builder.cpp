/*
 * Writes a small XLSX workbook by assembling its XML parts as strings and handing them to
 * writeZip. The workbook part lists the sheets by relationship id, the relationships part maps
 * each id to a worksheet file, and the worksheet parts follow with the caller's cell XML. Names
 * and shared strings are escaped on the way in, while cell XML and styles go in untouched, so the
 * caller must supply well-formed fragments.
 */
#include "tests/support/xlsx_builder.h"
#include "tests/support/xml_text.h"

#include "tests/support/zip_builder.h"

namespace orvane::fixtures {

namespace {

constexpr const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

}  // namespace

std::string sharedStringsXml(const std::vector<std::string>& strings) {
  std::string xml = std::string(kHeader) +
                    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
                    std::to_string(strings.size()) + "\">";
  // A cell refers to a shared string by its position from 0, so the order is kept and duplicates
  // stay as separate entries.
  for (const auto& s : strings) xml += "<si><t>" + xmlEscaped(s) + "</t></si>";
  return xml + "</sst>";
}

void writeXlsx(const std::filesystem::path& path, const XlsxWorkbook& workbook) {
  std::vector<ZipMember> members;
  std::string types = std::string(kHeader) +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
  members.push_back({"[Content_Types].xml", types});
  std::string book = std::string(kHeader) +
                     "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                     "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
  if (workbook.date1904) book += "<workbookPr date1904=\"1\"/>";
  book += "<sheets>";
  std::string rels = std::string(kHeader) +
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // One pass fills both parts so that their ids agree. A second tab with part 5 gets sheetId 2 and
  // rId2 in the workbook, and rId2 points to worksheets/sheet5.xml; tab order and file number are
  // thus independent.
  for (std::size_t i = 0; i < workbook.sheets.size(); ++i) {
    const auto& sheet = workbook.sheets[i];
    const std::string id = "rId" + std::to_string(i + 1);
    book += "<sheet name=\"" + xmlEscaped(sheet.name) + "\" sheetId=\"" + std::to_string(i + 1) +
            "\" r:id=\"" + id + "\"/>";
    rels += "<Relationship Id=\"" + id +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            std::to_string(sheet.part) + ".xml\"/>";
  }
  book += "</sheets></workbook>";
  rels += "</Relationships>";
  members.push_back({"xl/workbook.xml", book});
  // Without this part the rId values in the workbook lead nowhere, which lets a test see how a
  // reader copes.
  if (!workbook.withoutRelationships) members.push_back({"xl/_rels/workbook.xml.rels", rels});
  if (!workbook.sharedStrings.empty())
    members.push_back({"xl/sharedStrings.xml", sharedStringsXml(workbook.sharedStrings)});
  if (!workbook.styles.empty()) {
    members.push_back(
        {"xl/styles.xml", std::string(kHeader) +
                              "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                              "2006/main\">" +
                              workbook.styles + "</styleSheet>"});
  }
  // The file name is built from the part number just as the relationship target was. Two sheets
  // with the same part would ask for the same member name, so part numbers should differ within a
  // workbook.
  for (const auto& sheet : workbook.sheets) {
    members.push_back({"xl/worksheets/sheet" + std::to_string(sheet.part) + ".xml",
                       std::string(kHeader) +
                           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                           "<sheetData>" +
                           sheet.sheetData + "</sheetData></worksheet>"});
  }
  writeZip(path, members);
}

}  // namespace orvane::fixtures
