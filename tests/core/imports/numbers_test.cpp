/*
 * Checks the reading of Numbers documents layer by layer: Snappy blocks are unpacked, chunks are
 * joined and split into messages, messages are split into protocol buffer fields, and tables are
 * built from the models, tiles and string lists found there. The lower layers keep what came
 * before any damage and stop, whereas the reader for a whole document throws a ReadError naming
 * the cause. Well-formed input comes mostly from the fixture builders, and damaged input is
 * assembled byte by byte. Limits on output size, rows, columns and cells are pinned with exact
 * numbers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/imports/spreadsheet.h"
#include "tests/core/imports/spreadsheet_test_util.h"
#include "tests/support/numbers_builder.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace orvane {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using fixtures::describe;
using fixtures::NumbersCell;
using fixtures::NumbersTable;
using fixtures::Proto;

// Takes ints so that values above 127 can be listed without narrowing errors, and keeps zero
// bytes, which a plain string literal would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// A block opens with the unpacked length as a varint, then come tagged elements; the low two bits
// of a tag choose between a literal and the three kinds of copy. Tag 0x08 is a literal of (8 >> 2)
// + 1 = 3 bytes, and 0x05 0x01 copies 5 bytes from 1 back, which turns "a" into six. In the
// damaged cases decoding stops at the bad element and returns the bytes made so far, so the "z"
// after a zero offset never appears.
TEST(NumbersSnappyTest, DecodesLiteralsAndCopies) {
  struct Case {
    const char* name;
    std::string block;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"literal", bytes({0x03, 0x08, 'a', 'b', 'c'}), "abc"},
      {"overlapping copy", bytes({0x06, 0x00, 'a', 0x05, 0x01}), "aaaaaa"},
      {"literal with a length byte", bytes({0x03, 0xF0, 0x02, 'x', 'y', 'z'}), "xyz"},
      {"copy with a 2-byte offset", bytes({0x06, 0x08, 'a', 'b', 'c', 0x0A, 0x03, 0x00}), "abcabc"},
      {"copy with a 4-byte offset", bytes({0x04, 0x04, 'a', 'b', 0x07, 0x02, 0x00, 0x00, 0x00}), "abab"},
      {"empty block", "", ""},
      {"preamble only", bytes({0x00}), ""},
      {"preamble that never ends", std::string(10, '\x80') + "\x00", ""},
      {"literal running past the block", bytes({0x05, 0x04, 'a', 'b', 0x10, 'c'}), "ab"},
      {"length bytes running past the block", bytes({0x05, 0x04, 'a', 'b', 0xF4}), "ab"},
      {"copy with offset 0", bytes({0x05, 0x04, 'a', 'b', 0x01, 0x00, 0x04, 'z'}), "ab"},
      {"copy reaching before the start", bytes({0x09, 0x04, 'a', 'b', 0x01, 0x03}), "ab"},
      {"copy cut short", bytes({0x05, 0x04, 'a', 'b', 0x02, 0x01}), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(Spreadsheet::snappy(c.block), c.output) << c.name;

  // Our own compressor's literals and copies round-trip.
  std::string text;
  // The numbers repeat after 37 rows, which gives the compressor long matches to copy. The size
  // check below shows that copies were really made, since a block of literals alone would also
  // round-trip.
  for (int i = 0; i < 2000; ++i) text += "row " + std::to_string(i % 37) + "; ";
  const std::string block = fixtures::snappyCompress(text);
  EXPECT_LT(block.size(), text.size() / 4);
  EXPECT_EQ(Spreadsheet::snappy(block), text);
}

TEST(NumbersSnappyTest, OutputIsBounded) {
  // A 64-byte literal, then copies of it, each adding 64 bytes for 3 bytes of input: the decoder
  // stops at its bound, not applying the copy or literal that would pass it.
  std::string block = fixtures::varintBytes(1) + bytes({0xF0, 63}) + std::string(64, 'a');
  // The tag 0xFE is a copy of 64 bytes with a two-byte offset, here 64.
  for (int i = 0; i < 40; ++i) block += bytes({0xFE, 0x40, 0x00});
  EXPECT_EQ(Spreadsheet::snappy(block).size(), 41u * 64);
  // An element is applied whole or not at all: 15 × 64 = 960 fits into 1,000 but 1,024 does not. A
  // bound of 64 admits the literal exactly, and 63 admits nothing.
  EXPECT_EQ(Spreadsheet::snappy(block, 1000).size(), 15u * 64);
  EXPECT_EQ(Spreadsheet::snappy(block, 64).size(), 64u);
  EXPECT_EQ(Spreadsheet::snappy(block, 63).size(), 0u);
  // An overlapping copy repeats the bytes before it.
  EXPECT_EQ(Spreadsheet::snappy(bytes({0x00, 0x08, 'a', 'b', 'c', 0x1A, 0x02, 0x00})), "abcbcbcbcb");
}

// A key holds the field number above its low three bits and the wire type in them: 0x08 is field 1
// with wire type 0. The varint 0x96 0x01 is 22 + (1 << 7) = 150, lowest seven bits first.
TEST(NumbersFieldsTest, SplitsProtocolBufferFields) {
  const auto one = Spreadsheet::fields(bytes({0x08, 0x96, 0x01}));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].number, 1u);
  EXPECT_EQ(one[0].wire, 0);
  EXPECT_EQ(one[0].varint, 150u);
  EXPECT_TRUE(Spreadsheet::fields(bytes({0x0B})).empty());  // a group start

  const std::string all =
      Proto().varint(1, 7).fixed64(2, 0x0102030405060708).bytes(3, "xyz").fixed32(4, 9).data();
  const auto list = Spreadsheet::fields(all);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].wire, 1);
  // Fixed-width fields come back as raw little-endian bytes, not as numbers, so the consumer has
  // to decode them.
  EXPECT_EQ(list[1].bytes.size(), 8u);
  EXPECT_EQ(list[2].bytes, "xyz");
  EXPECT_EQ(list[3].wire, 5);
  // The explicit length is needed because the text contains zero bytes.
  EXPECT_EQ(list[3].bytes, std::string("\x09\0\0\0", 4));

  // Hostile lengths end the list where the damage begins.
  struct Case {
    const char* name;
    std::string input;
    std::size_t count;
  };
  // The count is the number of whole fields before the damage. A length of 2^64 − 1 would wrap
  // around if it were added to a position, so it has to be compared with the bytes that are left.
  // A 64-bit varint takes at most ten bytes, which makes an eleventh an error.
  const std::vector<Case> cases = {
      {"length past the end", Proto().varint(1, 1).raw(bytes({0x12, 0x05, 'a'})).data(), 1},
      {"huge length", Proto().varint(1, 1).raw(bytes({0x12})).raw(fixtures::varintBytes(~0ull)).data(), 1},
      {"fixed64 cut short", bytes({0x09, 1, 2, 3}), 0},
      {"fixed32 cut short", bytes({0x0D, 1, 2}), 0},
      {"varint of eleven bytes", bytes({0x08}) + std::string(10, '\xFF') + "\x01", 0},
      {"varint running out", bytes({0x08, 0xFF}), 0},
      {"undefined wire type", bytes({0x08, 0x01, 0x0E, 0x01}), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Spreadsheet::fields(c.input).size(), c.count) << c.name;
}

// One object may carry several messages, and each of them is listed with the object's id. The
// chunks are joined before objects are split, since a chunk may end anywhere inside one.
TEST(NumbersArchiveTest, SplitsChunksIntoMessages) {
  const std::string stream =
      fixtures::iwaObject(7, {{6001, "ab"}, {6005, "cde"}}) + fixtures::iwaObject(8, {{1, ""}});
  const auto archive = fixtures::iwaArchive(stream, 5);  // several chunks, cut mid-object
  const auto decoded = Spreadsheet::messages(archive);
  ASSERT_EQ(decoded.list.size(), 3u);
  EXPECT_EQ(decoded.list[0].id, 7u);
  EXPECT_EQ(decoded.list[0].type, 6001u);
  EXPECT_EQ(decoded.list[0].body, "ab");
  EXPECT_EQ(decoded.list[1].body, "cde");
  EXPECT_EQ(decoded.list[2].id, 8u);
  EXPECT_EQ(decoded.list[2].body, "");

  EXPECT_TRUE(Spreadsheet::messages("").list.empty());
  EXPECT_TRUE(Spreadsheet::messages("\0\1\0").list.empty());
  // A chunk announcing more than the file holds ends the chunks; earlier ones still count.
  const std::string first = fixtures::iwaArchive(fixtures::iwaObject(1, {{5, "x"}}));
  EXPECT_EQ(Spreadsheet::messages(first + bytes({0, 0xFF, 0xFF, 0x00, 1, 2})).list.size(), 1u);
  // A message header without a body length ends the whole list, later objects included.
  Proto header;
  // Built by hand because the message info lacks field 3, the body length. Without it the start of
  // the next object is unknown, so object 3 cannot be reached even though it is intact.
  header.varint(1, 2).message(2, Proto().varint(1, 6001));
  const std::string broken = fixtures::varintBytes(header.data().size()) + header.data();
  const auto cut = Spreadsheet::messages(
      fixtures::iwaArchive(fixtures::iwaObject(1, {{5, "x"}}) + broken + fixtures::iwaObject(3, {{6, "y"}})));
  EXPECT_EQ(cut.list.size(), 1u);
  // A body longer than the rest of the stream, and an archive header longer than the stream.
  Proto longBody;
  // The header announces a body of 1,000 bytes and two follow. The message is dropped rather than
  // given a shortened body.
  longBody.varint(1, 2).message(2, Proto().varint(1, 6001).varint(3, 1000));
  EXPECT_TRUE(Spreadsheet::messages(fixtures::iwaArchive(fixtures::varintBytes(longBody.data().size()) +
                                                         longBody.data() + "xy"))
                  .list.empty());
  EXPECT_TRUE(Spreadsheet::messages(fixtures::iwaArchive(fixtures::varintBytes(50) + "abc")).list.empty());
  // An archive header without fields announces nothing and the next object is read.
  EXPECT_EQ(
      Spreadsheet::messages(fixtures::iwaArchive(std::string(1, '\0') + fixtures::iwaObject(4, {{9, "z"}})))
          .list.size(),
      1u);
}

// Covers the kinds of cell in one small table. Dates are seconds from 2001-01-01, so 366 days plus
// 8:15 hours is 2002-01-02T08:15. Decimals are a mantissa and a power of ten: 755 with −1 and the
// negative flag is −75.5.
NumbersTable sampleTable() {
  NumbersTable table;
  table.name = "Váha";
  table.rows = 4;
  table.columns = 4;
  table.cells = {
      {NumbersCell::makeText("Date"), NumbersCell::makeText("Weight"), NumbersCell::makeText("Note"), {}},
      {NumbersCell::makeDate(0), NumbersCell::makeNumber(72.5), NumbersCell::makeText("po behu"),
       NumbersCell::makeDecimal(75, 0)},
      {NumbersCell::makeDate(86400 * 366 + 8 * 3600 + 15 * 60),
       NumbersCell::makeDecimal(755, -1, true),
       {},
       NumbersCell::makeText("Weight")},
  };
  // A record holding both a double and a decimal: the double, 2.25, must win over the 1. The rest
  // of this row is not filled and reads as empty cells.
  NumbersCell both = NumbersCell::makeDecimal(1, 0);
  both.kind = NumbersCell::Kind::numberAndDecimal;
  both.number = 2.25;
  table.cells.push_back({both});
  return table;
}

// The same two tables are written as a single file and as a package folder, and must read alike,
// also when the folder's path ends in a slash. The second table has no name, which reads as an
// empty one.
TEST(NumbersReaderTest, ReadsSingleFileAndPackageDocuments) {
  fixtures::TempFolder folder;
  NumbersTable second;
  second.rows = 1;
  second.columns = 2;
  second.cells = {{NumbersCell::makeText("x"), NumbersCell::makeNumber(-1)}};
  fixtures::writeNumbers(folder / "log.numbers", {sampleTable(), second});
  fixtures::writeNumbers(folder.makeFolder("package.numbers"), {sampleTable(), second}, true);
  for (const char* name : {"log.numbers", "package.numbers", "package.numbers/"}) {
    const auto tables = Spreadsheet::tables(folder / name);
    ASSERT_EQ(tables.size(), 2u) << name;
    EXPECT_EQ(tables[0].name, "Váha");
    EXPECT_EQ(describe(tables[0].rows), (Rows{{"t:Date", "t:Weight", "t:Note", "e"},
                                              {"d:2001-01-01T00:00:00", "n:72.5", "t:po behu", "n:75"},
                                              {"d:2002-01-02T08:15:00", "n:-75.5", "e", "t:Weight"},
                                              {"n:2.25", "e", "e", "e"}}))
        << name;
    EXPECT_EQ(tables[1].name, "");
    EXPECT_EQ(describe(tables[1].rows), (Rows{{"t:x", "n:-1"}}));
  }
  try {
    Spreadsheet::tables(folder.makeFolder("bare.numbers"));
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_EQ(e.kind(), Spreadsheet::ReadError::Kind::unreadable);
  }
  // Neither member is a decodable archive, yet the error is the one for no table data, not the one
  // for damage.
  fixtures::writeZip(folder / "styles.numbers",
                     {{"Index/DocumentStylesheet.iwa", "x"}, {"Index/ViewState.iwa", "y"}});
  try {
    Spreadsheet::tables(folder / "styles.numbers");
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_STREQ(e.what(), "The spreadsheet could not be read (no table data found).");
  }
}

// A document that gives no table says why, rather than reading as no tables or an empty one.
TEST(NumbersReaderTest, ProtectedAndDamagedDocumentsGiveTheReadersError) {
  fixtures::TempFolder folder;
  auto archives = fixtures::numbersArchives({sampleTable()});
  // Picks one archive out of a complete document, so that a case can leave the others out. A name
  // that is not found gives an empty member.
  const auto member = [&](std::string_view name) {
    for (const auto& [entry, data] : archives)
      if (entry == name) return fixtures::ZipMember{entry, data, true};
    return fixtures::ZipMember{};
  };
  const fixtures::ZipMember model = member("Index/Document.iwa");
  const fixtures::ZipMember tiles = member("Index/Tables/DataList.iwa");
  // The model has a name in field 8 but no row or column count, which are fields 6 and 7.
  const fixtures::ZipMember sizeless{
      "Index/Document.iwa",
      fixtures::iwaArchive(fixtures::iwaObject(7, {{6001, Proto().bytes(8, "t").data()}})), true};
  // These bytes decode to nothing, so by themselves they would look like a lack of table data. The
  // password files beside them are what must decide the message.
  const fixtures::ZipMember encrypted{"Index/Document.iwa", std::string(64, '\x5a'), true};
  // An empty table, then with a damaged archive beside it, and a table model without the index
  // of its document: what is left of a damaged document reads as empty tables.
  NumbersTable blank;
  blank.name = "Table 1";
  blank.rows = 22;
  blank.columns = 7;
  std::vector<fixtures::ZipMember> blankMembers;
  for (const auto& [entry, data] : fixtures::numbersArchives({blank}))
    blankMembers.push_back({entry, data, true});
  const std::string metadata =
      fixtures::iwaArchive(fixtures::iwaObject(2, {{11006, Proto().bytes(1, std::string(300, 'm')).data()}}));
  std::vector<fixtures::ZipMember> damagedMetadata = blankMembers;
  // Cut in half, the last chunk announces more than is left. The blank table beside it can still
  // be decoded, but an empty table from a damaged document must be refused, or lost cells would
  // pass for blank ones.
  damagedMetadata.push_back({"Index/Metadata.iwa", metadata.substr(0, metadata.size() / 2), true});
  const fixtures::ZipMember loneModel{
      "Index/CalculationEngine.iwa",
      fixtures::iwaArchive(
          fixtures::iwaObject(7, {{6001, Proto().bytes(8, "t").varint(6, 1).varint(7, 1).data()}})),
      true};
  const std::string locked = "The spreadsheet could not be read (it is protected by a password).";
  const std::string damaged = "The spreadsheet could not be read (its table data are damaged).";
  const std::string none = "The spreadsheet could not be read (no table data found).";
  // The models that name missing data or lack a size count as damaged, while tiles without any
  // model count as no table at all.
  const struct {
    const char* name;
    std::vector<fixtures::ZipMember> members;
    std::string error;
  } cases[] = {
      {"locked.numbers", {{".iwph", "hint"}, {".iwpv2", "verifier"}, encrypted}, locked},
      {"tiles lost.numbers", {model}, damaged},
      {"sizeless.numbers", {sizeless, tiles}, damaged},
      {"no model.numbers", {tiles}, none},
      {"damaged metadata.numbers", damagedMetadata, damaged},
      {"no index.numbers", {loneModel}, damaged},
  };
  for (const auto& c : cases) {
    fixtures::writeZip(folder / c.name, c.members);
    try {
      Spreadsheet::tables(folder / c.name);
      ADD_FAILURE() << c.name;
    } catch (const Spreadsheet::ReadError& e) {
      EXPECT_EQ(e.what(), c.error) << c.name;
    }
  }
  // The same empty table from a sound document reads as it is.
  fixtures::writeZip(folder / "blank.numbers", blankMembers);
  const auto read = Spreadsheet::tables(folder / "blank.numbers");
  ASSERT_EQ(read.size(), 1u);
  // The blank table keeps its announced 22 rows, which shows that emptiness alone is no sign of
  // damage.
  EXPECT_EQ(read[0].rows.size(), 22u);
  // A package keeps the password files beside its Index.zip.
  const auto package = folder.makeFolder("locked package.numbers");
  fixtures::writeZip(package / "Index.zip", {encrypted});
  std::ofstream(package / ".iwpv2") << "verifier";
  try {
    Spreadsheet::tables(package);
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_EQ(e.what(), locked);
  }
}

// Rows are capped at 100,000 and columns at 10,000, and the table is still returned. "too many"
// stays under both caps, but 3,000 × 2,000 makes 6,000,000 cells and it is left out, as is the
// table without columns.
TEST(NumbersReaderTest, TilesOffsetsAndLimits) {
  // 300 rows come from two tiles; wide offsets count in units of four bytes.
  NumbersTable tall;
  tall.name = "tall";
  tall.rows = 300;
  tall.columns = 2;
  tall.wideOffsets = true;
  const std::string labels[] = {"r0", "r1", "r2"};
  for (int r = 0; r < 300; ++r)
    tall.cells.push_back({NumbersCell::makeNumber(r), NumbersCell::makeText(labels[r % 3])});
  // The model announces more rows than are filled, and more columns than the limit.
  NumbersTable capped;
  capped.name = "capped";
  capped.rows = 300'000;
  capped.columns = 1;
  capped.cells = {{NumbersCell::makeNumber(1)}};
  NumbersTable wide;
  wide.name = "wide";
  wide.rows = 1;
  wide.columns = 20'000;
  NumbersTable tooMany;
  tooMany.name = "too many";
  tooMany.rows = 3'000;
  tooMany.columns = 2'000;
  NumbersTable none;
  none.name = "no columns";
  none.rows = 5;
  std::vector<std::string> archives;
  for (auto& [name, data] : fixtures::numbersArchives({tall, capped, wide, tooMany, none})) {
    // This entry point gets bare contents without member names, so the stylesheet has to be left
    // out here.
    if (name.find("Stylesheet") == std::string::npos) archives.push_back(data);
  }
  const auto tables = Spreadsheet::numbersTablesFromArchives(archives);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[2].name, "wide");
  EXPECT_EQ(tables[2].rows[0].size(), 10'000u);
  EXPECT_EQ(tables[0].name, "tall");
  ASSERT_EQ(tables[0].rows.size(), 300u);
  EXPECT_EQ(describe(tables[0].rows[0]), (std::vector<std::string>{"n:0", "t:r0"}));
  // Labels repeat every three rows: 255 is divisible by 3 and gives r0, while 299 leaves 2 and
  // gives r2.
  EXPECT_EQ(describe(tables[0].rows[255]), (std::vector<std::string>{"n:255", "t:r0"}));
  EXPECT_EQ(describe(tables[0].rows[299]), (std::vector<std::string>{"n:299", "t:r2"}));
  // With a smaller budget for the document the later tables are left out.
  const auto fewer = Spreadsheet::numbersTablesFromArchives(archives, 1'000);
  ASSERT_EQ(fewer.size(), 1u);
  EXPECT_EQ(fewer[0].name, "tall");
  EXPECT_EQ(tables[1].name, "capped");
  EXPECT_EQ(tables[1].rows.size(), 100'000u);
  EXPECT_EQ(tables[1].rows[0][0], Spreadsheet::Cell::number(1));
}

// Builds tiles by hand to reach states the table builder does not make. A record is 8 bytes, then
// a 4-byte set of flags at offset 8, then the values the flags announce: 0x1 a 16-byte decimal,
// 0x2 a double, 0x4 a date, 0x8 a key into the string list. Anything under 12 bytes cannot be a
// record.
TEST(NumbersReaderTest, HostileCellRecordsAndTiles) {
  const auto u16 = [](std::size_t v) {
    return bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF)});
  };
  const auto u32 = [](std::uint32_t v) {
    return bytes({static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>(v >> 24)});
  };
  const auto row = [](std::uint64_t index, const std::string& storage, const std::string& offsets) {
    return Proto().message(5, Proto().varint(1, index).bytes(6, storage).bytes(7, offsets));
  };
  // The model points to its tile by object id, paired with the tile's index, and to the string
  // list, which is object 60 throughout.
  const auto modelOf = [](std::uint64_t rows, std::uint64_t columns, std::uint64_t tileId,
                          std::uint64_t tileIndex) {
    Proto store;
    store.message(3, Proto().message(1, Proto().varint(1, tileIndex).message(2, Proto().varint(1, tileId))));
    store.message(4, Proto().varint(1, 60));
    return Proto().varint(6, rows).varint(7, columns).message(4, store).bytes(8, "t").data();
  };
  const std::string head(8, '\0');
  double huge = 1e300;
  std::string storage;
  std::string offsets;
  // The offset must be noted before the record is appended, as it marks the record's start. The
  // position in the offsets list is the column, so the order of these calls decides which column a
  // case lands in.
  const auto put = [&](const std::string& record) {
    offsets += u16(storage.size());
    storage += record;
  };
  put(head + u32(0x8) + u32(99));                              // a key the string list lacks
  put(head + u32(0x4 | 0x8) + std::string(8, '\0') + u32(1));  // a date, then a text: the text
  put(head + u32(0x1) + std::string(8, '\0') + bytes({0, 0, 0, 0, 0, 0, 0, 0x78}));  // infinity
  put(head + u32(0x4) + std::string(reinterpret_cast<const char*>(&huge), 8));       // no calendar date
  offsets += u16(0xF000);                                                            // past the storage
  offsets += u16(0xFFFF);                                                            // no cell
  put(head + u32(0x2));                // a double cut short reads 0
  // The storage is 100 bytes long by now, so this offset is 94 and leaves 6.
  offsets += u16(storage.size() - 6);  // fewer than 12 bytes left
  Proto tile = row(0, storage, offsets);
  // Serialized messages may simply be joined: the repeated row field then holds the rows of both
  // parts.
  tile.raw(row(1, head + u32(0x1) + std::string(8, '\0'), u16(0)).data());  // a decimal cut short
  tile.raw(row(2, "", "\x01").data());                                      // an odd offsets byte
  const std::string strings = Proto().message(3, Proto().varint(1, 1).bytes(3, "one")).data();
  std::string stream = fixtures::iwaObject(1, {{6001, modelOf(3, 8, 50, 0)}}) +
                       fixtures::iwaObject(50, {{6002, tile.data()}}) +
                       fixtures::iwaObject(60, {{6005, strings}});
  // A row index so large that its table row would overflow is dropped; a tile index is capped.
  stream += fixtures::iwaObject(2, {{6001, modelOf(3, 1, 51, ~0ull)}}) +
            fixtures::iwaObject(
                51, {{6002, row(~0ull - 5, head + u32(0x2) + std::string(8, '\0'), u16(0)).data()}});
  const auto tables = Spreadsheet::numbersTablesFromArchives({fixtures::iwaArchive(stream)});
  ASSERT_EQ(tables.size(), 2u);
  // A missing key reads as an empty text and a cut double as 0, while the other unusable records
  // give empty cells. The table keeps its announced size of 3 × 8.
  EXPECT_EQ(describe(tables[0].rows), (Rows{{"t:", "t:one", "e", "e", "e", "e", "n:0", "e"},
                                            {"e", "e", "e", "e", "e", "e", "e", "e"},
                                            {"e", "e", "e", "e", "e", "e", "e", "e"}}));
  // The tile's one cell is a double of 0, so it would show as "n:0" if a wrapped row number put it
  // in the table.
  EXPECT_EQ(describe(tables[1].rows), (Rows{{"e"}, {"e"}, {"e"}}));
}

}  // namespace
}  // namespace orvane
