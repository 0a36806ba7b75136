#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/imports/spreadsheet.h"
#include "tests/core/imports/spreadsheet_test_util.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xlsx_builder.h"
#include "tests/support/zip_builder.h"

namespace orvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using fixtures::describe;
using fixtures::XlsxSheet;
using fixtures::XlsxWorkbook;

// Styles: xf 0 general, 1 built-in date (14), 2 custom YYYY-MM-DD, 3 time h:mm, 4 quoted "h",
// 5 [Red]0.00, 6 minutes and seconds, 7 elapsed [h]:mm, 8 built-in date 22 (date and time).
const char* kStyles =
    "<numFmts count=\"6\">"
    "<numFmt numFmtId=\"164\" formatCode=\"YYYY-MM-DD\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"h:mm\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0.0&quot;h&quot;\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"[Red]0.00\"/>"
    "<numFmt numFmtId=\"168\" formatCode=\"mm:ss\"/>"
    "<numFmt numFmtId=\"169\" formatCode=\"[h]:mm\"/>"
    "</numFmts>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs count=\"9\">"
    "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/><xf numFmtId=\"167\"/><xf numFmtId=\"168\"/><xf numFmtId=\"169\"/>"
    "<xf numFmtId=\"22\"/>"
    "</cellXfs>";

std::vector<Spreadsheet::Table> read(const fixtures::TempFolder& folder, const XlsxWorkbook& workbook,
                                     const char* name = "book.xlsx") {
  const auto path = folder / name;
  fixtures::writeXlsx(path, workbook);
  return Spreadsheet::tables(path);
}

TEST(XlsxTest, ReadsCellValuesOfEveryKind) {
  fixtures::TempFolder folder;
  XlsxWorkbook book;
  book.sharedStrings = {"Date", "Weight", "a & b"};
  book.styles = kStyles;
  book.sheets = {
      XlsxSheet{"Log", 1,
                "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                "<c r=\"C1\" t=\"s\"><v>2</v></c></row>"
                "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000</v></c><c r=\"B2\"><v>72.5</v></c>"
                "<c r=\"C2\" t=\"b\"><v>1</v></c><c r=\"D2\" t=\"b\"><v>true</v></c></row>"
                "<row r=\"5\"><c r=\"B5\" t=\"inlineStr\"><is><t>inline</t></is></c>"
                "<c r=\"D5\" t=\"str\"><f>A1</f><v>formula text</v></c></row>"
                "<row r=\"6\"><c r=\"A6\" t=\"s\"><v>99</v></c><c r=\"B6\" t=\"e\"><v>#N/A</v></c>"
                "<c r=\"C6\"><v>2024-03-12</v></c><c r=\"D6\"><v>nan</v></c><c r=\"E6\"><v>0x1p3</v></c>"
                "<c r=\"F6\" s=\"1\"/><c r=\"G6\" t=\"s\"><v>-1</v></c></row>"
                "<row><c><v>1</v></c><c r=\"A7\"><v>2</v></c></row>"}};
  const auto tables = read(folder, book);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].name, "Log");
  EXPECT_EQ(describe(tables[0].rows),
            (Rows{{"t:Date", "t:Weight", "t:a & b"},
                  {"d:2023-03-15T00:00:00", "n:72.5", "n:1", "n:0"},
                  // Row 5 follows row 2 without a gap; B5 lands in its column.
                  {"e", "t:inline", "e", "t:formula text"},
                  {"t:", "t:#N/A", "t:2024-03-12", "t:nan", "t:0x1p3", "e", "t:"},
                  // Cells without a reference, or left of cells already there, are appended.
                  {"n:1", "n:2"}}));
}

TEST(XlsxTest, RecognisesDateFormats) {
  struct Case {
    int style;
    const char* value;
    bool date1904;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {1, "45000", false, "d:2023-03-15T00:00:00"},
      {1, "45000", true, "d:2027-03-16T00:00:00"},
      {2, "45000.5", false, "d:2023-03-15T12:00:00"},            // custom code, lower-cased
      {3, "0.3125", false, "d:1899-12-30T07:30:00"},             // a time of day alone
      {8, "45000.29513888889", false, "d:2023-03-15T07:05:00"},  // not a second short
      {4, "45000", false, "n:45000"},                            // quoted "h" is literal text
      {5, "45000", false, "n:45000"},                            // [Red] is a colour
      {6, "45000", false, "n:45000"},                            // minutes and seconds
      {7, "45000", false, "n:45000"},                            // elapsed hours lose their bracket
      {0, "45000", false, "n:45000"},
      {1, "1e300", false, "n:1e+300"},  // no calendar holds it
  };
  fixtures::TempFolder folder;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    XlsxWorkbook book;
    book.styles = kStyles;
    book.date1904 = c.date1904;
    book.sheets = {XlsxSheet{
        "S", 1, "<row><c r=\"A1\" s=\"" + std::to_string(c.style) + "\"><v>" + c.value + "</v></c></row>"}};
    const auto tables = read(folder, book, ("d" + std::to_string(i) + ".xlsx").c_str());
    EXPECT_EQ(describe(tables[0].rows), (Rows{{c.expected}})) << "case " << i;
  }
}

TEST(XlsxTest, NamesSheetsThroughTheRelationships) {
  fixtures::TempFolder folder;
  XlsxWorkbook book;
  // The user moved "Pressure" before "Weight": its part is still sheet2.xml.
  book.sheets = {XlsxSheet{"Pressure", 2, "<row><c r=\"A1\" t=\"inlineStr\"><is><t>p</t></is></c></row>"},
                 XlsxSheet{"Weight", 1, "<row><c r=\"A1\" t=\"inlineStr\"><is><t>w</t></is></c></row>"},
                 XlsxSheet{"Third", 10, ""}};
  auto tables = read(folder, book, "reordered.xlsx");
  ASSERT_EQ(tables.size(), 3u);
  // Parts are read as sheet1, sheet2, sheet10.
  EXPECT_EQ(tables[0].name, "Weight");
  EXPECT_EQ(describe(tables[0].rows), (Rows{{"t:w"}}));
  EXPECT_EQ(tables[1].name, "Pressure");
  EXPECT_EQ(describe(tables[1].rows), (Rows{{"t:p"}}));
  EXPECT_EQ(tables[2].name, "Third");
  EXPECT_TRUE(tables[2].rows.empty());

  // Without relationships names go by position, and a part beyond the names is "Sheet 3".
  book.withoutRelationships = true;
  book.sheets = {XlsxSheet{"One", 1, ""}, XlsxSheet{"Two", 2, ""}, XlsxSheet{"", 3, ""}};
  tables = read(folder, book, "plain.xlsx");
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].name, "One");
  EXPECT_EQ(tables[1].name, "Two");
  EXPECT_EQ(tables[2].name, "Sheet 3");
}

TEST(XlsxTest, SharedStringsJoinRichTextRuns) {
  fixtures::TempFolder folder;
  const auto path = folder / "rich.xlsx";
  fixtures::writeZip(
      path, {{"xl/sharedStrings.xml",
              "<sst><si><r><t>Blood "
              "</t></r><r><rPr/><t>pressure</t></r></si><si><t>x</t><rPh><t>y</t></rPh></si></sst>"},
             {"xl/worksheets/sheet1.xml",
              "<worksheet><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
              "<c r=\"XFD1\"><v>3</v></c></row></sheetData></worksheet>"}});
  const auto tables = Spreadsheet::tables(path);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].name, "Sheet 1");
  ASSERT_EQ(tables[0].rows[0].size(), 16384u);
  EXPECT_EQ(tables[0].rows[0][0].string(), "Blood pressure");
  EXPECT_EQ(tables[0].rows[0][1].string(), "xy");
  EXPECT_EQ(tables[0].rows[0][16383].string(), "3");
}

TEST(XlsxTest, OddAndHostileParts) {
  const auto rowsOf = [](const std::string& sheetXml) {
    return describe(Spreadsheet::xlsxTablesFromMembers({{"xl/worksheets/sheet1.xml", sheetXml}})[0].rows);
  };
  // A reference beyond column XFD lands in XFD.
  EXPECT_EQ(rowsOf("<w><sheetData><row><c r=\"ZZZZ1\"><v>1</v></c></row></sheetData></w>")[0].size(), 16384u);
  // Elements with a namespace prefix are not the ones read.
  EXPECT_EQ(rowsOf("<x:w><x:sheetData><x:row><x:c><x:v>1</x:v></x:c></x:row></x:sheetData></x:w>"), Rows{});
  // Malformed XML keeps the rows read before the fault.
  EXPECT_EQ(rowsOf("<w><row><c><v>1</v></c></row><row><c><v>2</v></c></row><row><c><v>3</v></oops>"),
            (Rows{{"n:1"}, {"n:2"}}));
  // Text in CDATA sections is passed over; predefined entities and character references are read.
  EXPECT_EQ(rowsOf("<w><row><c t=\"str\"><v><![CDATA[hidden]]></v></c><c "
                   "t=\"str\"><v>&lt;&#x10D;&gt;</v></c></row></w>"),
            (Rows{{"e", "t:<\xC4\x8D>"}}));
  // A part that declares entities is not read past the declaration: nothing expands.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<w><row><c t=\"str\"><v>&b;</v></c></row></w>";
  EXPECT_EQ(rowsOf(laughs), Rows{});
  // An external entity is never fetched.
  EXPECT_EQ(rowsOf("<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<w><row><c t=\"str\"><v>&x;</v></c></row></w>"),
            Rows{});

  try {
    Spreadsheet::xlsxTablesFromMembers(
        {{"xl/workbook.xml", "<workbook/>"}, {"xl/worksheets/other.xml", "<w/>"}});
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_STREQ(e.what(), "The spreadsheet could not be read (no worksheets found).");
  }
}

}  // namespace
}  // namespace orvane
