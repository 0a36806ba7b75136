/*
 * Builds small DICOM files byte by byte in a temporary folder, reads them back with
 * DICOMFile::read and checks which tags, pixel offsets and pixel lengths come out. The read tests
 * cover size and prefix limits, transfer syntaxes, nested sequences, stored value sizes, character
 * sets, compressed fragments and truncated files. The accessor tests skip the disk: they fill the
 * public tags map of a DICOMFile by hand and check defaults, number parsing and fallbacks between
 * tags. Expected offsets are worked out from the sizes of the built bytes, so they depend on the
 * exact header lengths the builder writes.
 */
#include "core/dicom/dicom_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/dicom_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

using fixtures::DicomElements;
using fixtures::DicomEncoding;
using fixtures::tagOf;
using fixtures::TempFolder;

// Throws when the read yields nothing, so GoogleTest fails the test there instead of the code
// dereferencing an empty optional. Calls in one folder reuse the name p.dcm, so the returned
// object has to be enough on its own for the checks that follow.
DICOMFile parse(const TempFolder& dir, const std::string& bytes) {
  auto file = DICOMFile::read(dir.writeFile("p.dcm", bytes));
  if (!file) throw std::runtime_error("not parsed");
  return *file;
}

TEST(DicomFileRead, SizeAndPrefixRules) {
  TempFolder dir;
  // 128 bytes of preamble, 4 of "DICM" and 8 more make 140. That is one byte too short for read,
  // which accepts 141, while isDICOM already says yes because it asks for no more than the prefix.
  const std::string exactly140 = std::string(128, '\0') + "DICM" + std::string(8, '\0');
  const auto small = dir.writeFile("140.dcm", exactly140);
  EXPECT_FALSE(DICOMFile::read(small));
  EXPECT_TRUE(DICOMFile::isDICOM(small));
  EXPECT_TRUE(DICOMFile::read(dir.writeFile("141.dcm", exactly140 + '\0')));
  // 131 bytes end after "DIC", so the prefix itself is incomplete.
  EXPECT_FALSE(DICOMFile::isDICOM(dir.writeFile("131.dcm", exactly140.substr(0, 131))));
  EXPECT_FALSE(DICOMFile::read(dir.writeFile("nodicm.dcm", std::string(400, '\0'))));
  EXPECT_FALSE(DICOMFile::isDICOM(dir.path() / "absent"));
  EXPECT_FALSE(DICOMFile::read(dir.path() / "absent"));
  // The folder exists but is not a regular file, and it must be refused like a missing one.
  EXPECT_FALSE(DICOMFile::read(dir.path()));
  // A FIFO is neither waited on nor read.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(DICOMFile::read(dir.path() / "fifo"));
  EXPECT_FALSE(DICOMFile::isDICOM(dir.path() / "fifo"));
  EXPECT_TRUE(DICOMHeader::read(dir.path() / "fifo").empty());
}

TEST(DicomFileRead, MissingTransferSyntaxMeansImplicit) {
  TempFolder dir;
  // Implicit encoding writes no VR into the stream, so the reader has to know from the tag alone
  // that Rows is a binary number and Modality is text.
  DicomElements implicit(DicomEncoding::implicitLittle);
  implicit.text(tagOf(0x0008, 0x0060), "CS", "MR").us(tagOf(0x0028, 0x0010), {512});
  // The first file has a meta group that lacks the transfer syntax element; the second has no meta
  // group, and its data set starts straight after "DICM". Both must report the implicit little
  // endian UID.
  for (const std::string& bytes :
       {fixtures::part10(std::nullopt, implicit), std::string(128, '\0') + "DICM" + implicit.data()}) {
    const DICOMFile f = parse(dir, bytes);
    EXPECT_EQ(f.transferSyntax, "1.2.840.10008.1.2");
    EXPECT_EQ(f.modality(), "MR");
    EXPECT_EQ(f.rows(), 512);  // Rows read as a number without a VR
  }
}

TEST(DicomFileRead, BigEndianKeepsOnlyTheMetaGroup) {
  TempFolder dir;
  fixtures::DicomImage image;
  image.transferSyntax = fixtures::kExplicitBigUID;
  image.samples.assign(16, 1);
  const DICOMFile f = parse(dir, fixtures::imageFile(image));
  EXPECT_EQ(f.transferSyntax, fixtures::kExplicitBigUID);
  EXPECT_FALSE(f.tags.empty());
  // A tag packs the group into its upper 16 bits, so the shift leaves 0x0002 for elements of the
  // meta group. The meta group is little endian in each syntax, which is why it stays readable
  // here.
  for (const auto& [tag, value] : f.tags) EXPECT_EQ(tag >> 16, 0x0002u) << std::hex << tag;
  EXPECT_EQ(f.pixelLength, 0);
}

TEST(DicomFileRead, UndefinedLengthSequencesAreSkippedToTheirOwnEnd) {
  DicomElements icon;
  // The icon carries its own Rows and 64 bytes of pixel data. If the skip ended too early, these
  // would be taken for the main image's values.
  icon.us(tagOf(0x0028, 0x0010), {8}).raw(tagOf(0x7FE0, 0x0010), "OB", std::string(64, 'i'));
  DicomElements deeper;
  deeper.text(tagOf(0x0008, 0x1030), "LO", "inner");
  DicomElements item;
  // The item mixes undefined and defined lengths at both sequence and item level, and adds a UN
  // element of undefined length that must be walked like a sequence. Stopping at the first end
  // marker found, rather than the matching one, would expose "XA", "inner" or "deep" as top-level
  // values.
  item.text(tagOf(0x0008, 0x0060), "CS", "XA")
      .sequence(tagOf(0x0008, 0x1111), {deeper, deeper}, true, false)
      .sequence(tagOf(0x0008, 0x1112), {deeper}, false, true)
      .header(tagOf(0x0009, 0x1001), "UN", fixtures::kUndefined)
      .item(fixtures::kUndefined)
      .text(tagOf(0x0008, 0x0080), "LO", "deep")
      .itemEnd()
      .sequenceEnd();
  DicomElements d;
  d.text(tagOf(0x0008, 0x0020), "DA", "20240105")
      .sequence(tagOf(0x0008, 0x1110), {item, item}, true, true)
      .sequence(tagOf(0x0088, 0x0200), {icon}, true, true)
      .text(tagOf(0x0008, 0x0060), "CS", "CT")
      .raw(tagOf(0x7FE0, 0x0010), "OW", std::string(32, '\x01'));
  TempFolder dir;
  const std::string bytes = fixtures::part10(fixtures::kExplicitLittleUID, d);
  const DICOMFile f = parse(dir, bytes);
  EXPECT_EQ(f.modality(), "CT");
  EXPECT_FALSE(f.tags.contains(dicomTag(0x0008, 0x1030)));
  EXPECT_FALSE(f.tags.contains(dicomTag(0x0008, 0x0080)));
  EXPECT_FALSE(f.tags.contains(dicomTag(0x0028, 0x0010)));
  EXPECT_EQ(f.pixelLength, 32);
  // The 32 bytes of OW data come last in the file, so they begin 32 bytes before its end.
  EXPECT_EQ(f.pixelOffset, static_cast<std::int64_t>(bytes.size()) - 32);
}

TEST(DicomFileRead, StoresShortValuesOnly) {
  DicomElements d;
  // 512 bytes is the longest text kept, and 513 is dropped. Four blanks are trimmed to a stored
  // empty string, which string() reports as no value, whereas the zero-length IS element leaves no
  // entry in the map at all.
  d.text(tagOf(0x0008, 0x1030), "LO", std::string(512, 'a'))
      .text(tagOf(0x0008, 0x103E), "LT", std::string(513, 'b'))
      .text(tagOf(0x0008, 0x0080), "LO", "    ")
      .us(tagOf(0x0028, 0x0010), {300, 400})
      .raw(tagOf(0x0028, 0x0011), "SS", std::string("\x02\x01", 2))  // a binary-short tag whatever its VR
      .raw(tagOf(0x0018, 0x0050), "FD", std::string(8, '\x01'))
      .raw(tagOf(0x0018, 0x9089), "OF", "1234")
      .raw(tagOf(0x0020, 0x0013), "IS", "");
  TempFolder dir;
  const DICOMFile f = parse(dir, fixtures::part10(fixtures::kExplicitLittleUID, d));
  EXPECT_EQ(f.string(dicomTag(0x0008, 0x1030)), std::string(512, 'a'));
  EXPECT_FALSE(f.tags.contains(dicomTag(0x0008, 0x103E)));
  ASSERT_TRUE(f.tags.contains(dicomTag(0x0008, 0x0080)));
  EXPECT_EQ(f.tags.at(dicomTag(0x0008, 0x0080)), "");
  EXPECT_FALSE(f.string(dicomTag(0x0008, 0x0080)));
  // Only the first of the two shorts, 300 and 400, is kept.
  EXPECT_EQ(f.tags.at(dicomTag(0x0028, 0x0010)), "300");
  // The bytes 02 01 read as little endian give 0x0102, which is 258.
  EXPECT_EQ(f.columns(), 258);
  EXPECT_FALSE(f.tags.contains(dicomTag(0x0018, 0x0050)));
  EXPECT_EQ(f.tags.at(dicomTag(0x0018, 0x9089)), "1234");
  EXPECT_FALSE(f.tags.contains(dicomTag(0x0020, 0x0013)));
}

TEST(DicomFileRead, CharacterSetDecodesLaterValues) {
  DicomElements d;
  // The institution name stands before the character set on purpose, since a declaration affects
  // just the values read after it.
  d.text(tagOf(0x0008, 0x0080), "LO", "\xC3\xA1")
      .text(tagOf(0x0008, 0x0005), "CS", "ISO_IR 192")
      .text(tagOf(0x0008, 0x1030), "LO", "\xC3\xA1")
      .text(tagOf(0x0008, 0x103E), "LO", "\xE1");
  TempFolder dir;
  const DICOMFile f = parse(dir, fixtures::part10(fixtures::kExplicitLittleUID, d));
  EXPECT_EQ(f.tags.at(dicomTag(0x0008, 0x0080)), "\xC3\x83\xC2\xA1");  // read before: Latin 1
  EXPECT_EQ(f.tags.at(dicomTag(0x0008, 0x1030)), "\xC3\xA1");
  EXPECT_EQ(f.tags.at(dicomTag(0x0008, 0x103E)), "\xC3\xA1");  // not UTF-8: Latin 1
}

TEST(DicomFileRead, EncapsulatedFragments) {
  TempFolder dir;
  DicomElements d;
  d.us(tagOf(0x0028, 0x0010), {4});
  const std::string prefixBytes = fixtures::part10(fixtures::kJpegBaselineUID, d);
  fixtures::encapsulatedPixels(d, {"aaaa", "", "bb", "cccccc"});
  std::string bytes = fixtures::part10(fixtures::kJpegBaselineUID, d);
  DICOMFile f = parse(dir, bytes);
  EXPECT_TRUE(f.encapsulated);
  // An explicit OB header takes 12 bytes (tag 4, VR 2, reserved 2, length 4), and the empty offset
  // table is a bare 8-byte item header. So start is where the first fragment's item header lies,
  // and its data begins 8 bytes later.
  const auto start = static_cast<std::int64_t>(prefixBytes.size()) + 12 + 8;  // pixel header, empty table
  ASSERT_EQ(f.pixelFragments.size(), 3u);
  EXPECT_EQ(f.pixelFragments[0], (DICOMFile::PixelFragment{start + 8, 4}));
  // Past the first fragment's 4 bytes come the 8-byte header of the empty fragment, which is not
  // listed, and the 8-byte header of "bb".
  EXPECT_EQ(f.pixelFragments[1], (DICOMFile::PixelFragment{start + 8 + 4 + 8 + 8, 2}));
  EXPECT_EQ(f.pixelOffset, start + 8);
  // The length sums the fragment data without item headers: 4 + 2 + 6 = 12.
  EXPECT_EQ(f.pixelLength, 12);

  // Cut inside the last fragment: it keeps the bytes present.
  bytes.resize(bytes.size() - 8 - 3);
  // The cut removes the 8-byte sequence delimiter and 3 of the last fragment's 6 bytes, leaving 3,
  // so the total falls to 4 + 2 + 3 = 9.
  f = parse(dir, bytes);
  ASSERT_EQ(f.pixelFragments.size(), 3u);
  EXPECT_EQ(f.pixelFragments[2].length, 3);
  EXPECT_EQ(f.pixelLength, 9);

  // An offset table running past the end leaves no fragments.
  DicomElements lying;
  lying.header(tagOf(0x7FE0, 0x0010), "OB", fixtures::kUndefined).item(4000).bytes("tiny");
  f = parse(dir, fixtures::part10(fixtures::kJpegBaselineUID, lying));
  EXPECT_TRUE(f.encapsulated);
  EXPECT_TRUE(f.pixelFragments.empty());
  EXPECT_EQ(f.pixelLength, 0);
}

TEST(DicomFileRead, NativePixelDataCutShortKeepsTheRest) {
  fixtures::DicomImage image;
  image.samples.assign(16, 7);
  std::string bytes = fixtures::imageFile(image);
  bytes.resize(bytes.size() - 10);
  TempFolder dir;
  const DICOMFile f = parse(dir, bytes);
  // Sixteen samples of 2 bytes make 32, and the cut takes 10.
  EXPECT_EQ(f.pixelLength, 22);
  EXPECT_TRUE(f.hasPixels());
}

TEST(DicomFileRead, EveryTruncationParsesWithoutHarm) {
  fixtures::DicomImage image;
  image.seriesUID = "1.2.3";
  image.samples.assign(16, 3);
  DicomElements d = fixtures::imageDataset(image);
  DicomElements seq;
  seq.text(tagOf(0x0008, 0x0060), "CS", "XA");
  DicomElements withSequences;
  withSequences.sequence(tagOf(0x0008, 0x1110), {seq, seq}, true, true).bytes(d.data());
  const std::string whole = fixtures::part10(fixtures::kExplicitLittleUID, withSequences);
  TempFolder dir;
  // 141 is the smallest size read accepts, so each longer prefix must parse, even one that ends
  // inside the meta group or a nested sequence.
  for (std::size_t cut = 141; cut <= whole.size(); ++cut) {
    const auto f = DICOMFile::read(dir.writeFile("t.dcm", whole.substr(0, cut)));
    ASSERT_TRUE(f) << cut;
    // Whatever was lost, the pixel range must stay inside the bytes present, or a later read of
    // the pixels would run past the end.
    EXPECT_LE(f->pixelOffset + f->pixelLength, static_cast<std::int64_t>(cut));
    if (cut == whole.size()) {
      EXPECT_EQ(f->seriesUID(), "1.2.3");
    }
  }
}

TEST(DicomFileAccessors, DefaultsAndValueParsing) {
  DICOMFile f;
  EXPECT_EQ(f.rows(), 0);
  EXPECT_EQ(f.bitsAllocated(), 16);
  EXPECT_EQ(f.bitsStored(), 16);
  EXPECT_EQ(f.highBit(), 15);
  EXPECT_FALSE(f.isSigned());
  EXPECT_EQ(f.samplesPerPixel(), 1);
  EXPECT_EQ(f.photometric(), "MONOCHROME2");
  EXPECT_EQ(f.frames(), 1);
  EXPECT_EQ(f.slope(), 1.0);
  EXPECT_EQ(f.intercept(), 0.0);
  EXPECT_FALSE(f.windowCenter());
  EXPECT_EQ(f.seriesUID(), "");
  EXPECT_FALSE(f.laterality());

  f.tags[dicomTag(0x0028, 0x0101)] = "12";
  // With no high bit tag the value follows from bits stored: 12 - 1 = 11.
  EXPECT_EQ(f.highBit(), 11);

  struct Case {
    std::string text;
    std::optional<std::int64_t> integer;
    std::optional<double> number;
  };
  // The first non-empty part between backslashes counts, so "\\-20.5\\3" gives -20.5. The whole
  // part must parse, which rules out "12abc", and just one sign is allowed. Twenty nines overflow
  // a 64-bit integer but still fit a double as 1e20.
  const Case cases[] = {
      {"40\\400", 40, 40.0},
      {"\\-20.5\\3", std::nullopt, -20.5},
      {" \t+7 ", 7, 7.0},
      {"1e3", std::nullopt, 1000.0},
      {"12abc", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, 1e20},
  };
  for (const Case& c : cases) {
    f.tags[dicomTag(0x0028, 0x1050)] = c.text;
    EXPECT_EQ(f.intValue(dicomTag(0x0028, 0x1050)), c.integer) << c.text;
    EXPECT_EQ(f.windowCenter(), c.number) << c.text;
  }
}

TEST(DicomFileAccessors, DescriptionAndLaterality) {
  DICOMFile f;
  f.tags[dicomTag(0x0018, 0x1030)] = "Protocol";
  EXPECT_EQ(f.seriesDescription(), "Protocol");
  // The series description wins over the protocol name once both are present.
  f.tags[dicomTag(0x0008, 0x103E)] = "Series";
  EXPECT_EQ(f.seriesDescription(), "Series");

  // Each pair holds tag (0020,0062) and its fallback (0020,0060); nullptr leaves the tag out. An
  // empty first value falls through to the second, but an unknown one such as "X" does not, so
  // {"X", "L"} gives nothing.
  const std::pair<std::pair<const char*, const char*>, std::optional<std::string>> cases[] = {
      {{"r", nullptr}, "Right"}, {{"L", "R"}, "Left"},       {{"", "b"}, "Both sides"},
      {{nullptr, "R"}, "Right"}, {{"X", "L"}, std::nullopt}, {{nullptr, nullptr}, std::nullopt},
  };
  for (const auto& [values, expected] : cases) {
    DICOMFile g;
    if (values.first) g.tags[dicomTag(0x0020, 0x0062)] = values.first;
    if (values.second) g.tags[dicomTag(0x0020, 0x0060)] = values.second;
    EXPECT_EQ(g.laterality(), expected);
  }
}

TEST(DicomFileTables, SyntaxNamesAndDisplayList) {
  EXPECT_EQ(DICOMFile::syntaxName("1.2.840.10008.1.2.4.90"), "JPEG 2000");
  EXPECT_EQ(DICOMFile::syntaxName("1.2.840.10008.1.2.5"), "RLE-compressed data");
  EXPECT_EQ(DICOMFile::syntaxName("1.2.840.10008.1.2.4.70"), "lossless JPEG");
  // The UID must match exactly: with a trailing space it is unknown and is echoed back in the
  // generic wording.
  EXPECT_EQ(DICOMFile::syntaxName("1.2.840.10008.1.2.4.90 "), "transfer syntax 1.2.840.10008.1.2.4.90 ");
  // The size and both ends pin the list's order, so adding or moving an entry there means updating
  // these checks.
  ASSERT_EQ(DICOMFile::display().size(), 35u);
  EXPECT_EQ(DICOMFile::display().front(),
            (std::pair<DICOMTag, std::string>{dicomTag(0x0008, 0x0060), "Modality"}));
  EXPECT_EQ(DICOMFile::display().back(),
            (std::pair<DICOMTag, std::string>{dicomTag(0x0028, 0x1053), "Rescale slope"}));
}

}  // namespace
}  // namespace orvane
