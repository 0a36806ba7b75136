/*
 * Checks how CSV and TSV text becomes rows of cells, first on strings given to csvRows, then on
 * files given to tables. The string tests cover the choice of delimiter, quoting, line ends,
 * combining marks and the cell limit. The file tests add what happens around that parser: decoding
 * the bytes, naming the table after the file and refusing other extensions. Rows are compared in
 * the notation of describe, where "t:" precedes the text of a cell and a bare "e" is an empty
 * cell.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/imports/spreadsheet.h"
#include "core/pdf/render_error.h"
#include "tests/core/imports/spreadsheet_test_util.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using fixtures::describe;

// The rows tell two kinds of nothing apart: "t:" is a text of no characters, which a quoted pair
// gives, and "e" is a cell with nothing between its delimiters.
struct CsvCase {
  const char* name;
  std::string text;
  Rows rows;
};

TEST(CsvRowsTest, SplitsFieldsRowsAndQuotes) {
  // The delimiter is the one found most often in the sample line. "a\tb\tc;d" has two tabs against
  // one semicolon, so it splits at tabs, and "date;sys,dia" has one of both, so the semicolon is
  // taken. Literals are broken after \xA8 and \xBF because a hex escape would swallow a following
  // letter such as b or a.
  const std::vector<CsvCase> cases = {
      {"semicolon wins a tie", "date;sys,dia\n1;2,3", {{"t:date", "t:sys,dia"}, {"t:1", "t:2,3"}}},
      {"only the first line counts", "date,sys,dia\n1;2;3", {{"t:date", "t:sys", "t:dia"}, {"t:1;2;3"}}},
      {"tab beats semicolon", "a\tb\tc;d\n", {{"t:a", "t:b", "t:c;d"}}},
      {"first non-empty line is the sample", "\n\r\na,b\n", {{"t:a", "t:b"}}},
      {"blank lines vanish, CRLF ends rows", "a,b\r\n\r\n   \r\n1,2\r\n", {{"t:a", "t:b"}, {"t:1", "t:2"}}},
      {"lone CR ends a row", "a,b\rc,d", {{"t:a", "t:b"}, {"t:c", "t:d"}}},
      {"CRLF inside quotes stays", "x,y\n\"a\r\nb\",c\n", {{"t:x", "t:y"}, {"t:a\r\nb", "t:c"}}},
      {"doubled quote", "\"a\"\"b\",x", {{"t:a\"b", "t:x"}}},
      {"two quotes alone are dropped", "a,b\n\"\"\n1,2", {{"t:a", "t:b"}, {"t:1", "t:2"}}},
      {"two quotes make an empty text", "a,b\n\"\",1\n", {{"t:a", "t:b"}, {"t:", "t:1"}}},
      {"quote inside an unquoted field", "ab\"c,d", {{"t:ab\"c", "t:d"}}},
      {"text after a closing quote", "\"ab\"c,d", {{"t:abc", "t:d"}}},
      {"trailing delimiter adds an empty cell", "a,b,\n", {{"t:a", "t:b", "e"}}},
      {"line of delimiters stays", "a;b;c\n;;\n", {{"t:a", "t:b", "t:c"}, {"e", "e", "e"}}},
      {"open quote keeps the rest", "a,\"b,c\nd", {{"t:a", "t:b,c\nd"}}},
      {"last line of spaces stays", "a,b\n   ", {{"t:a", "t:b"}, {"t:   "}}},
      {"other newlines are text",
       "x,y\na\xE2\x80\xA8"
       "b,c\n",
       {{"t:x", "t:y"},
        {"t:a\xE2\x80\xA8"
         "b",
         "t:c"}}},
      {"other newlines end the sample line",
       "a\xE2\x80\xA8"
       "b,c\n",
       {{"t:a\xE2\x80\xA8"
         "b,c"}}},
      {"leading byte-order mark",
       "\xEF\xBB\xBF"
       "a,b\n",
       {{"t:a", "t:b"}}},
      {"no delimiter at all", "hello\nworld", {{"t:hello"}, {"t:world"}}},
      {"empty text", "", {}},
  };
  // The name is printed on a mismatch, since the rows alone don't say which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(Spreadsheet::csvRows(c.text)), c.rows) << c.name;
  }
}

TEST(CsvRowsTest, WalksUserPerceivedCharacters) {
  // U+0301 (combining acute) and U+0903 (a spacing mark) join the character before them, and
  // U+0600 (a prepended mark) the one after it: such a delimiter or quote is text.
  const std::vector<CsvCase> cases = {
      {"comma with a combining mark",
       "a,\xCC\x81"
       "b,c\n",
       {{"t:a,\xCC\x81"
         "b",
         "t:c"}}},
      {"comma with a spacing mark", "a,\xE0\xA4\x83,c", {{"t:a,\xE0\xA4\x83", "t:c"}}},
      {"prepended mark before a comma", "a\xD8\x80,b,c", {{"t:a\xD8\x80,b", "t:c"}}},
      {"quote with a combining mark opens nothing",
       "\"\xCC\x81"
       "a,b",
       {{"t:\"\xCC\x81"
         "a",
         "t:b"}}},
      {"quote with a mark inside quotes is text",
       "\"a\"\xCC\x81"
       "b\",c",
       {{"t:a\"\xCC\x81"
         "b",
         "t:c"}}},
      {"marks on ordinary letters change nothing", "e\xCC\x81,b", {{"t:e\xCC\x81", "t:b"}}},
      {"a mark after a line break starts the next row",
       "a,b\n\xCC\x81,c",
       {{"t:a", "t:b"}, {"t:\xCC\x81", "t:c"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(Spreadsheet::csvRows(c.text)), c.rows) << c.name;
  }
  // A delimiter that carries a mark is not counted when the delimiter is chosen.
  EXPECT_EQ(describe(Spreadsheet::csvRows("a,\xCC\x81,\xCC\x81;b")),
            (Rows{{"t:a,\xCC\x81,\xCC\x81", "t:b"}}));
}

TEST(CsvRowsTest, RefusesMoreCellsThanAllowed) {
  // A line of delimiters is many cells for few bytes.
  EXPECT_EQ(Spreadsheet::csvRows(std::string(99, ';'), 100).front().size(), 100u);
  try {
    // The limit holds for the whole table. Fifty semicolons make 51 cells, so either row alone
    // would pass, but together they make 102.
    Spreadsheet::csvRows(std::string(50, ';') + "\n" + std::string(50, ';'), 100);
    // Reached when nothing was thrown; without it the test would pass on a parser that ignores the
    // limit.
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_STREQ(e.what(), "The spreadsheet could not be read (it holds too many cells).");
  }
}

// The bytes are what the file holds; firstCell is the UTF-8 text expected once they are decoded.
struct EncodingCase {
  const char* name;
  std::string bytes;
  std::string firstCell;
};

TEST(CsvFileTest, DecodesTheFourEncodings) {
  const std::string header = "D\xC3\xA1tum;\xC5\xA0pi\xC4\x8Dka;Pozn\xC3\xA1mka";  // Dátum;Špička;Poznámka
  // The UTF-16 texts hold zero bytes, so they are built with an explicit length; a plain literal
  // would end at the first zero. The length is 46: two bytes of byte-order mark and 22 units of
  // two bytes, line break included.
  const std::vector<EncodingCase> cases = {
      {"UTF-8", header + "\n1;2;3\n", "D\xC3\xA1tum"},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + header + "\n1;2;3\n", "D\xC3\xA1tum"},
      {"UTF-16LE with a byte-order mark",
       std::string("\xFF\xFE"
                   "D\0\xE1\0t\0u\0m\0;\0\x60\x01p\0i\0\x0D\x01k\0a\0;\0P\0o\0z\0n\0\xE1\0m\0k\0a\0\n\0",
                   46),
       "D\xC3\xA1tum"},
      {"UTF-16BE with a byte-order mark",
       std::string(
           "\xFE\xFF\0D\0\xE1\0t\0u\0m\0;\x01\x60\0p\0i\x01\x0D\0k\0a\0;\0P\0o\0z\0n\0\xE1\0m\0k\0a\0\n", 46),
       "D\xC3\xA1tum"},
      // Š is 0x8A in Windows-1250 and has no place in ISO 8859-2.
      {"Windows-1250", "D\xE1tum;\x8Api\xE8ka;Pozn\xE1mka\n", "D\xC3\xA1tum"},
      // ISO 8859-2 is taken when a byte is unassigned in Windows-1250 (0x81 here, Š is 0xA9).
      {"ISO 8859-2", "D\xE1tum;\xA9pi\xE8ka\x81;Pozn\xE1mka\n", "D\xC3\xA1tum"},
  };
  fixtures::TempFolder folder;
  for (const auto& c : cases) {
    const auto path = folder.writeFile(std::string(c.name) + ".csv", c.bytes);
    const auto tables = Spreadsheet::tables(path);
    // ASSERT stops the test here, because the lines below index into the table and its first row.
    ASSERT_EQ(tables.size(), 1u) << c.name;
    EXPECT_EQ(tables[0].name, c.name);
    ASSERT_FALSE(tables[0].rows.empty()) << c.name;
    ASSERT_EQ(tables[0].rows[0].size(), 3u) << c.name;
    EXPECT_EQ(tables[0].rows[0][0].string(), c.firstCell) << c.name;
    // Byte 0x81 decodes to U+0081 in ISO 8859-2, which is C2 81 in UTF-8, so that one case expects
    // it after the word. The name is wrapped in std::string to compare characters, not pointers.
    EXPECT_EQ(tables[0].rows[0][1].string(),
              "\xC5\xA0pi\xC4\x8Dka" + std::string(c.name == std::string("ISO 8859-2") ? "\xC2\x81" : ""))
        << c.name;
  }
}

TEST(CsvFileTest, RemovesByteOrderMarksAnywhere) {
  fixtures::TempFolder folder;
  // One mark stands at the start of the second line and one before its line break, as when files
  // that begin with a mark are joined.
  const auto path = folder.writeFile("joined.csv",
                                     "a,b\n\xEF\xBB\xBF"
                                     "c,d\xEF\xBB\xBF\n");
  EXPECT_EQ(describe(Spreadsheet::tables(path)[0].rows), (Rows{{"t:a", "t:b"}, {"t:c", "t:d"}}));
}

TEST(SpreadsheetTablesTest, ChoosesTheReaderByExtension) {
  fixtures::TempFolder folder;
  // The extension is compared without regard to case, and does not choose the delimiter.
  const auto upper = folder.writeFile("LOG.CSV", "a;b\n");
  EXPECT_EQ(Spreadsheet::tables(upper)[0].name, "LOG");
  // Two semicolons outnumber one tab, so the semicolon splits the line in spite of the .tsv name
  // and the tab stays inside the last cell.
  const auto tsv = folder.writeFile("blood pressure.tsv", "a;b;c\td\n");
  const auto tables = Spreadsheet::tables(tsv);
  EXPECT_EQ(tables[0].name, "blood pressure");
  EXPECT_EQ(describe(tables[0].rows), (Rows{{"t:a", "t:b", "t:c\td"}}));

  struct Refused {
    const char* file;
    const char* detail;
    const char* text;
  };
  // The contents would parse as CSV, so the refusal rests on the extension. The detail keeps its
  // case as written, "Ods", and is empty for a file without an extension.
  for (const Refused& r :
       {Refused{"log.xls", "xls", "Tables in .xls files can't be read. Export the table as .xlsx or CSV."},
        Refused{"log.Ods", "Ods", "Tables in .Ods files can't be read. Export the table as .xlsx or CSV."},
        Refused{"log", "", "Tables in . files can't be read. Export the table as .xlsx or CSV."}}) {
    const auto path = folder.writeFile(r.file, "a,b");
    try {
      Spreadsheet::tables(path);
      ADD_FAILURE() << r.file;
    } catch (const Spreadsheet::ReadError& e) {
      EXPECT_EQ(e.kind(), Spreadsheet::ReadError::Kind::unsupported);
      EXPECT_EQ(e.detail(), r.detail);
      EXPECT_STREQ(e.what(), r.text);
    }
  }
  // The extension is accepted here and the missing file is what fails. EXPECT_THROW also takes
  // types derived from Error.
  EXPECT_THROW(Spreadsheet::tables(folder / "missing.csv"), Error);
}

}  // namespace
}  // namespace orvane
