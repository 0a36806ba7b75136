/*
 * Checks DICOMHeader, which reads a chosen set of top-level tags from the start of a DICOM file
 * into a map, and its choice of text encoding. A parameterized suite writes one built file per
 * case and compares the entire map, so an unwanted extra tag fails as surely as a missing one.
 * Further tests cut a file at each length and feed in absurd element lengths, where the reader
 * must keep what it has already read and stop. The last tests call stringEncoding and decodeText
 * directly, the two steps that turn a declared character set and raw bytes into UTF-8.
 */
#include "core/dicom/dicom_header.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/dicom_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

using fixtures::DicomElements;
using fixtures::DicomEncoding;
using fixtures::tagOf;
using fixtures::TempFolder;

// Puts a sequence whose items say "XA" between two top-level tags, with the outer modality "MR"
// after it. A reader that takes tags from inside items, or loses its place when leaving the
// sequence, cannot produce the expected date and "MR" together.
DicomElements modalitySequence(DicomEncoding encoding, bool undefinedLength, bool undefinedItems) {
  DicomElements inner(encoding);
  inner.text(tagOf(0x0008, 0x0060), "CS", "XA");
  DicomElements d(encoding);
  d.text(tagOf(0x0008, 0x0020), "DA", "20240105");
  d.sequence(tagOf(0x0008, 0x1110), {inner, inner}, undefinedLength, undefinedItems);
  d.text(tagOf(0x0008, 0x0060), "CS", "MR");
  return d;
}

// Nested sequences of undefined length, each inside an undefined-length item of the one before.
DicomElements nested(int levels) {
  DicomElements body;
  body.text(tagOf(0x0008, 0x0060), "CS", "XA");
  // Each round wraps the previous result in one more sequence, so nested(2) is a sequence holding
  // an item that holds a sequence with the "XA" item.
  for (int i = 0; i < levels; ++i) {
    DicomElements outer;
    outer.sequence(tagOf(0x0008, 0x1115), {body}, true, true);
    body = outer;
  }
  return body;
}

// The bytes come from a function, so a case's file is built when its test runs. The name becomes
// part of the test's name, so it must be unique and made of letters, digits or underscores.
struct HeaderCase {
  const char* name;
  std::function<std::string()> bytes;
  DICOMTags expected;
  // GoogleTest finds this overload by argument-dependent lookup and prints the short name for a
  // failing case instead of a raw dump of the struct.
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class HeaderReadTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderReadTest, ReadsTheWantedTopLevelTags) {
  TempFolder dir;
  const auto file = dir.writeFile("f.dcm", GetParam().bytes());
  // Compares whole maps, so expected must list each wanted tag the file contains.
  EXPECT_EQ(DICOMHeader::read(file), GetParam().expected);
}

const std::string kLongText(2000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, HeaderReadTest,
    ::testing::Values(
        HeaderCase{"ExplicitLittleEndian",
                   [] {
                     DicomElements d;
                     d.text(tagOf(0x0008, 0x0020), "DA", "20240105")
                         .text(tagOf(0x0008, 0x0060), "CS", "CT")
                         .text(tagOf(0x0008, 0x0070), "LO", "Maker")  // not wanted
                         .text(tagOf(0x0008, 0x0080), "LO", "Nemocnica Sever")
                         .text(tagOf(0x0020, 0x0011), "IS", "3");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::studyDate, "20240105"},
                    {DICOMTagNames::modality, "CT"},
                    {DICOMTagNames::institutionName, "Nemocnica Sever"},
                    {DICOMTagNames::seriesNumber, "3"}}},
        HeaderCase{"ImplicitLittleEndian",
                   [] {
                     DicomElements d(DicomEncoding::implicitLittle);
                     // The backslash between values is kept in the stored text; splitting is left
                     // to whoever uses the value.
                     d.text(tagOf(0x0008, 0x0060), "CS", "MR").text(tagOf(0x0008, 0x103E), "LO", "AX T1\\b");
                     return fixtures::part10(fixtures::kImplicitLittleUID, d);
                   },
                   {{DICOMTagNames::modality, "MR"}, {DICOMTagNames::seriesDescription, "AX T1\\b"}}},
        HeaderCase{"NoTransferSyntaxReadsExplicit",
                   [] {
                     // The data set is explicit little endian, but the meta group does not say so.
                     // This reader must still get its tags, while DICOMFile::read is expected to
                     // treat a missing syntax as implicit.
                     DicomElements d;
                     d.text(tagOf(0x0008, 0x0060), "CS", "DX").text(tagOf(0x0008, 0x1030), "LO", "Chest");
                     return fixtures::part10(std::nullopt, d);
                   },
                   {{DICOMTagNames::modality, "DX"}, {DICOMTagNames::studyDescription, "Chest"}}},
        HeaderCase{"BigEndianGivesNothing",
                   [] {
                     // Unlike DICOMFile::read, which keeps the meta group of such a file, the
                     // header reader returns an empty map.
                     DicomElements d(DicomEncoding::explicitBig);
                     d.text(tagOf(0x0008, 0x0060), "CS", "CT");
                     return fixtures::part10(fixtures::kExplicitBigUID, d);
                   },
                   {}},
        HeaderCase{"ExactlyOneByteAfterPrefix", [] { return std::string(128, '\0') + "DICM" + "x"; }, {}},
        HeaderCase{"NoPrefix", [] { return std::string(400, '\0'); }, {}},
        HeaderCase{"EmptyFile", [] { return std::string(); }, {}},
        HeaderCase{"SequenceDefinedLength",
                   [] {
                     // With defined lengths the reader can jump over the sequence by its byte
                     // count; the two cases after this one force it to find the end through the
                     // delimiters.
                     return fixtures::part10(fixtures::kExplicitLittleUID,
                                             modalitySequence(DicomEncoding::explicitLittle, false, false));
                   },
                   {{DICOMTagNames::studyDate, "20240105"}, {DICOMTagNames::modality, "MR"}}},
        HeaderCase{"SequenceUndefinedLength",
                   [] {
                     return fixtures::part10(fixtures::kExplicitLittleUID,
                                             modalitySequence(DicomEncoding::explicitLittle, true, true));
                   },
                   {{DICOMTagNames::studyDate, "20240105"}, {DICOMTagNames::modality, "MR"}}},
        HeaderCase{"ImplicitSequenceUndefinedLength",
                   [] {
                     // Here no "SQ" appears in the stream, as implicit encoding has no VR, and the
                     // items have defined lengths inside a sequence of undefined length.
                     return fixtures::part10(fixtures::kImplicitLittleUID,
                                             modalitySequence(DicomEncoding::implicitLittle, true, false));
                   },
                   {{DICOMTagNames::studyDate, "20240105"}, {DICOMTagNames::modality, "MR"}}},
        HeaderCase{"LongTextStoredWhole",
                   [] {
                     DicomElements d;
                     // The 2000 characters are kept in full, whereas DICOMFile::read drops text
                     // beyond 512 bytes.
                     d.text(tagOf(0x0008, 0x1030), "LT", kLongText);
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::studyDescription, kLongText}}},
        HeaderCase{"TagsBeyondTheWindowAreNotFound",
                   [] {
                     DicomElements d;
                     // The private element alone holds 300 * 1024 = 307200 bytes, which pushes the
                     // study description beyond the part of the file that is read. The modality in
                     // front of it must survive.
                     d.text(tagOf(0x0008, 0x0060), "CS", "CT")
                         .raw(tagOf(0x0009, 0x1001), "OB", std::string(300 * 1024, '\x7f'))
                         .text(tagOf(0x0008, 0x1030), "LO", "Too far");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::modality, "CT"}}},
        HeaderCase{"StopsAtAnyPixelGroupElement",
                   [] {
                     DicomElements d;
                     // Element 0008 of group 7FE0 is not the pixel data element itself, so the
                     // stop has to depend on the group and not on the full tag (7FE0,0010).
                     d.text(tagOf(0x0008, 0x0060), "CS", "CT")
                         .raw(tagOf(0x7FE0, 0x0008), "OF", std::string(8, '\0'))
                         .text(tagOf(0x0008, 0x1030), "LO", "After pixels");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::modality, "CT"}}},
        HeaderCase{
            "StopsAtTopLevelItemDelimiter",
            [] {
              DicomElements d;
              // An item delimiter outside any item means the structure is broken, so reading ends
              // there and the description after it is not picked up.
              d.text(tagOf(0x0008, 0x0060), "CS", "CT").itemEnd().text(tagOf(0x0008, 0x1030), "LO", "x");
              return fixtures::part10(fixtures::kExplicitLittleUID, d);
            },
            {{DICOMTagNames::modality, "CT"}}},
        HeaderCase{
            "ValueRunningPastTheEndStops",
            [] {
              DicomElements d;
              // The header promises 200 bytes but 3 follow. The tag is left out rather than stored
              // as "abc", because a shortened text would look like a real value.
              d.text(tagOf(0x0008, 0x0060), "CS", "CT").header(tagOf(0x0008, 0x1030), "LO", 200).bytes("abc");
              return fixtures::part10(fixtures::kExplicitLittleUID, d);
            },
            {{DICOMTagNames::modality, "CT"}}},
        HeaderCase{"EightNestedLevelsAreWalked",
                   [] {
                     DicomElements d;
                     // Eight levels is the deepest nesting the walk accepts. Reaching the outer
                     // "MR" shows that all eight ends were matched.
                     d.text(tagOf(0x0008, 0x0020), "DA", "20240105").bytes(nested(8).data());
                     d.text(tagOf(0x0008, 0x0060), "CS", "MR");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::studyDate, "20240105"}, {DICOMTagNames::modality, "MR"}}},
        HeaderCase{"NineNestedLevelsEndTheReading",
                   [] {
                     DicomElements d;
                     // One level more ends the whole reading, not just that sequence: the date
                     // read earlier stays, and the modality behind the nesting is missing.
                     d.text(tagOf(0x0008, 0x0020), "DA", "20240105").bytes(nested(9).data());
                     d.text(tagOf(0x0008, 0x0060), "CS", "MR");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::studyDate, "20240105"}}},
        HeaderCase{"CharacterSetAppliesToLaterTagsOnly",
                   [] {
                     DicomElements d;
                     // The first value is empty, so the second one, ISO_IR 192, selects UTF-8. The
                     // stored tag still keeps its leading backslash.
                     d.text(tagOf(0x0008, 0x0005), "CS", "\\ISO_IR 192")
                         .text(tagOf(0x0008, 0x0080), "LO", "Fakultn\xC3\xA1 nemocnica");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::specificCharacterSet, "\\ISO_IR 192"},
                    {DICOMTagNames::institutionName, "Fakultn\xC3\xA1 nemocnica"}}},
        HeaderCase{"TagBeforeCharacterSetKeepsLatin1",
                   [] {
                     // Tags out of order on purpose: the encoding follows the reading order.
                     DicomElements d;
                     // Read before the declaration, the bytes C3 A1 count as two Latin 1
                     // characters and become C3 83 C2 A1 in UTF-8. The same bytes after the
                     // declaration are one character and stay as they are.
                     d.text(tagOf(0x0008, 0x1030), "LO", "Fakultn\xC3\xA1")
                         .text(tagOf(0x0008, 0x0005), "CS", "ISO_IR 192")
                         .text(tagOf(0x0008, 0x0080), "LO", "Fakultn\xC3\xA1");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::studyDescription, "Fakultn\xC3\x83\xC2\xA1"},
                    {DICOMTagNames::specificCharacterSet, "ISO_IR 192"},
                    {DICOMTagNames::institutionName, "Fakultn\xC3\xA1"}}},
        HeaderCase{"Latin2AndInvalidUtf8Fallback",
                   [] {
                     DicomElements d;
                     // The literal is split after \xA9 because a hex escape takes in as many hex
                     // digits as follow, and the "a" of "ahy" would be one of them. The character
                     // set is declared twice: the second declaration replaces the first in the map
                     // and changes the decoding from there on.
                     d.text(tagOf(0x0008, 0x0005), "CS", "ISO_IR 101")
                         .text(tagOf(0x0008, 0x0080), "LO",
                               "\xA9"
                               "ahy")  // Š in ISO 8859-2
                         .text(tagOf(0x0008, 0x0005), "CS", "ISO_IR 192")
                         .text(tagOf(0x0008, 0x1030), "LO", "\xE9t\xE9");  // not UTF-8: read as Latin 1
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::specificCharacterSet, "ISO_IR 192"},
                    {DICOMTagNames::institutionName,
                     "\xC5\xA0"
                     "ahy"},
                    {DICOMTagNames::studyDescription, "\xC3\xA9t\xC3\xA9"}}},
        HeaderCase{"EmptyAndPaddedValues",
                   [] {
                     DicomElements d;
                     // A zero-length value is stored as an empty string here, although
                     // DICOMFile::read leaves such a tag out. The explicit length 5 keeps the two
                     // NULs in the literal; they and the leading blank are trimmed to give "MR".
                     d.raw(tagOf(0x0008, 0x0020), "DA", "")
                         .raw(tagOf(0x0008, 0x0060), "CS", std::string(" MR\0\0", 5))
                         .raw(tagOf(0x0008, 0x1030), "LO", "odd");
                     return fixtures::part10(fixtures::kExplicitLittleUID, d);
                   },
                   {{DICOMTagNames::studyDate, ""},
                    {DICOMTagNames::modality, "MR"},
                    {DICOMTagNames::studyDescription, "odd"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderRead, MissingFileAndFolderGiveNothing) {
  TempFolder dir;
  EXPECT_TRUE(DICOMHeader::read(dir.path() / "absent.dcm").empty());
  // Opening a folder can succeed on some systems even though reading from it fails, so it is
  // checked apart from the missing file.
  EXPECT_TRUE(DICOMHeader::read(dir.path()).empty());
}

TEST(HeaderRead, EveryTruncationGivesAPrefixOfTheTags) {
  DicomElements d;
  // The study date occurs twice, here and inside modalitySequence, with the same value, so a cut
  // between the two cannot alter it. The nested block adds no tag of its own.
  d.text(tagOf(0x0008, 0x0005), "CS", "ISO_IR 192")
      .text(tagOf(0x0008, 0x0020), "DA", "20240105")
      .bytes(modalitySequence(DicomEncoding::explicitLittle, true, true).data())
      .bytes(nested(4).data())
      .text(tagOf(0x0008, 0x1030), "LO", "Knee")
      .text(tagOf(0x0020, 0x0011), "IS", "7");
  const std::string whole = fixtures::part10(fixtures::kExplicitLittleUID, d);
  TempFolder dir;
  const DICOMTags complete = DICOMHeader::read(dir.writeFile("whole.dcm", whole));
  // The five are character set, study date, modality, study description and series number. Without
  // this check an empty result would let the loop below pass without testing anything.
  ASSERT_EQ(complete.size(), 5u);
  // Starts at 0, so the empty file and cuts inside the preamble, prefix and meta group are covered
  // too. These may give an empty map, which passes.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const DICOMTags partial = DICOMHeader::read(dir.writeFile("cut.dcm", whole.substr(0, cut)));
    for (const auto& [tag, value] : partial) {
      ASSERT_TRUE(complete.contains(tag)) << cut;
      // A cut may only lose tags, never change one that was read whole.
      EXPECT_EQ(value, complete.at(tag)) << cut;
    }
  }
}

TEST(HeaderRead, HostileLengthsEndTheReadingQuietly) {
  const std::vector<std::string> dataSets = [] {
    std::vector<std::string> out;
    DicomElements a;
    // 0xFFFFFFF0 lies just below the marker for undefined length, so it counts as an ordinary size
    // of almost 4 GiB that the file cannot hold.
    a.text(tagOf(0x0008, 0x0060), "CS", "CT").header(tagOf(0x0009, 0x0010), "OB", 0xFFFFFFF0);
    out.push_back(a.data());
    DicomElements b;  // undefined-length sequence whose item claims 4 GiB
    // In 32-bit arithmetic, 0xFFFFFFF8 plus the 8 bytes of an item header wraps round to 0, so a
    // position computed that way would seem to lie within the file.
    b.text(tagOf(0x0008, 0x0060), "CS", "CT")
        .header(tagOf(0x0008, 0x1110), "SQ", fixtures::kUndefined)
        .item(0xFFFFFFF8);
    out.push_back(b.data());
    DicomElements c;  // sequence that never ends
    c.text(tagOf(0x0008, 0x0060), "CS", "CT").header(tagOf(0x0008, 0x1110), "SQ", fixtures::kUndefined);
    // A thousand empty items and no sequence delimiter: each item moves the walk forward by its
    // header, and the end of the data has to stop it.
    for (int i = 0; i < 1000; ++i) c.item(0);
    out.push_back(c.data());
    return out;
  }();
  TempFolder dir;
  for (const std::string& data : dataSets) {
    const DICOMTags tags = DICOMHeader::read(
        dir.writeFile("h.dcm", fixtures::part10(fixtures::kExplicitLittleUID, DicomElements().bytes(data))));
    // In all three data sets the modality comes before the bad element and must be kept.
    EXPECT_EQ(tags, (DICOMTags{{DICOMTagNames::modality, "CT"}}));
  }
}

TEST(HeaderStringEncoding, FirstNonEmptyValueChoosesTheEncoding) {
  // Case and surrounding white space do not matter, as " iso_ir 192 \n" shows. The first non-empty
  // value decides, so "ISO_IR 100\\ISO_IR 192" stays Latin 1 although UTF-8 is listed second.
  const std::pair<std::optional<std::string>, DICOMTextEncoding> cases[] = {
      {std::nullopt, DICOMTextEncoding::isoLatin1},
      {"", DICOMTextEncoding::isoLatin1},
      {"ISO_IR 192", DICOMTextEncoding::utf8},
      {" iso_ir 192 \n", DICOMTextEncoding::utf8},
      {"\\ISO_IR 192", DICOMTextEncoding::utf8},
      {"ISO_IR 101", DICOMTextEncoding::isoLatin2},
      {"ISO_IR 100\\ISO_IR 192", DICOMTextEncoding::isoLatin1},
      {"ISO 2022 IR 100", DICOMTextEncoding::isoLatin1},
  };
  for (const auto& [value, encoding] : cases) {
    EXPECT_EQ(DICOMHeader::stringEncoding(value), encoding) << value.value_or("(none)");
  }
}

TEST(HeaderStringEncoding, DeclaredCharacterSetsDecodeThroughICU) {
  // The ISO 2022 rows switch character sets within the text through escape sequences: ESC $ B
  // starts the two-byte Japanese set and ESC ( B returns to ASCII. In the GB18030 row at the end,
  // 0x81 is a lead byte without its partner, so the value falls back to Latin 1 and gives U+0081.
  struct Case {
    const char* characterSet;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ISO_IR 126", "\xC1\xE8\xE7\xED\xE1", "\u0391\u03B8\u03B7\u03BD\u03B1"},
      {"ISO_IR 144", "\xBB\xEE\xDA\xD5", "\u041B\u044E\u043A\u0435"},
      {"ISO_IR 138", "\xF9\xF8\xE5\xEF", "\u05E9\u05E8\u05D5\u05DF"},
      {"ISO_IR 127", "\xE4\xC8\xC7\xE6", "\u0644\u0628\u0627\u0646"},
      {"GB18030", "Wang^XiaoDong=\xCD\xF5^\xD0\xA1\xB6\xAB", "Wang^XiaoDong=\u738B^\u5C0F\u4E1C"},
      {"\\ISO 2022 IR 87", "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B",
       "Yamada^Tarou=\u5C71\u7530^\u592A\u90CE"},
      {"\\ISO 2022 IR 149", "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7",
       "Hong^Gildong=\u6D2A^\u5409\u6D1E"},
      {"ISO 2022 IR 6\\ISO 2022 IR 126", "x \x1B-F\xC1\xE8", "x \u0391\u03B8"},
      // An undeclared or unknown set, and bytes that are not valid in the declared one, read as Latin 1.
      {"ISO_IR 999", "caf\xE9", "caf\u00E9"},
      {"", "caf\xE9", "caf\u00E9"},
      {"GB18030", "\x81", "\u0081"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DICOMHeader::decodeText(c.bytes, DICOMHeader::stringEncoding(std::string(c.characterSet))),
              c.text)
        << c.characterSet;
  }
}

}  // namespace
}  // namespace orvane
