// Writes the seed inputs of fuzz_spreadsheet into a folder, from the fixture builders the tests
// use: spreadsheet_fuzz_seeds tests/fuzz/spreadsheet_corpus

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/numbers_builder.h"
#include "tests/support/xlsx_builder.h"

namespace {

// The mode goes out as one raw byte ahead of the body, and the fuzz target picks its reader from
// that byte modulo 5. The values 0 to 4 used below therefore have to follow the cases of its
// switch.
void write(const std::filesystem::path& folder, const std::string& name, char mode, const std::string& body) {
  std::ofstream(folder / name, std::ios::binary) << mode << body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: spreadsheet_fuzz_seeds FOLDER\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  using namespace orvane::fixtures;

  std::string text;
  // The rows cycle through seven texts of six bytes, so the input repeats itself every 42 bytes.
  for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i % 7) + ";";
  write(folder, "snappy", '\0', snappyCompress(text));
  // Field 3 holds a nested message, because the target parses the bytes of a wire type 2 field as
  // fields once more.
  write(folder, "fields", '\1',
        Proto()
            .varint(1, 150)
            .fixed64(2, 7)
            .bytes(3, Proto().varint(1, 2).bytes(3, "x").data())
            .fixed32(4, 1)
            .data());

  NumbersTable table;
  table.name = "Tlak";
  table.rows = 3;
  table.columns = 4;
  // The date column holds a date cell in one row and text in the next, and the last row has no
  // pulse.
  table.cells = {{NumbersCell::makeText("Date"), NumbersCell::makeText("Systolic"),
                  NumbersCell::makeText("Pulse"), NumbersCell::makeText("Note")},
                 {NumbersCell::makeDate(7.3e8), NumbersCell::makeNumber(120), NumbersCell::makeDecimal(64, 0),
                  NumbersCell::makeText("ráno")},
                 {NumbersCell::makeText("12.3.2024 7:30"),
                  NumbersCell::makeDecimal(1185, -1, true),
                  {},
                  NumbersCell::makeText("večer")}};
  std::string archives;
  // The target takes its whole input as a single archive, so the parts kept are joined end to end.
  for (const auto& [name, data] : numbersArchives({table})) {
    if (name.find("Stylesheet") == std::string::npos) archives += data;
  }
  write(folder, "numbers", '\2', archives);

  // Mixes a byte order mark, both kinds of line end, a row of nothing but separators and doubled
  // quotes, where the note reads po "behu".
  write(folder, "csv_utf8", '\3',
        "\xEF\xBB\xBF"
        "Dátum;Čas;Tlak;Pulz;Poznámka\r\n1.3.2024;7:30;120/80;64;\"po \"\"behu\"\"\"\r\n"
        "2.3.2024;;125 / 82;70;\n;;\n3/12/2024 19:45,5;x;1,2;\n");
  // The bytes E1 and E9 are followed by plain letters, which is not valid UTF-8. The literal is
  // split after \x2C, a comma, because the 5 behind it would otherwise be read as part of the
  // escape.
  write(folder, "csv_1250", '\3',
        "D\xE1tum,V\xE1ha (kg),Glyk\xE9mia mmol/l\n12. 3. 2024,80\x2C"
        "5,\"5,6\"\n");

  // Cells A1 and B1 are indexes into the shared strings, and the style 1 of A2 picks the second
  // cell format below, which makes 45000.5 a date with a time of noon. The last row has no number
  // of its own.
  const std::string sheet =
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
      "t=\"s\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000.5</v></c><c r=\"B2\"><v>72.5</v></c><c r=\"C2\" "
      "t=\"b\"><v>1</v></c>"
      "</row><row><c r=\"D3\" t=\"inlineStr\"><is><t>note</t></is></c></row></sheetData></worksheet>";
  const std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"d.m.yyyy h:mm\"/></numFmts>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";
  // The separators are added as characters, since a NUL inside a literal would cut it short. The
  // target names the parts by position, so their order matters.
  write(folder, "xlsx", '\4',
        sheet + '\0' + sharedStringsXml({"Date", "Weight (kg)"}) + '\0' + styles + '\0' +
            "<workbook><workbookPr date1904=\"1\"/><sheets><sheet name=\"Váha\" "
            "r:id=\"rId1\"/></sheets></workbook>");
  return 0;
}
