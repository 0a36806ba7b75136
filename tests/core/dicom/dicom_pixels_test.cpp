/*
 * Checks how pixel values and window images come out of DICOM files, and which message a refused
 * file gives. Test images are described in memory, written to a temporary folder, parsed, and then
 * decoded one frame at a time. Decoding goes back to the file on disk, so a file must stay in
 * place and unchanged between parsing and decoding unless the test is about that change. The
 * window tests skip the disk and build their pixels directly. Refusals are compared as whole
 * sentences, so a change of wording in the decoder has to be repeated here.
 */
#include "core/dicom/dicom_pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "tests/support/dicom_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

using fixtures::DicomImage;
using fixtures::TempFolder;

// Writes the image under the given name and parses it. A second call with the same name in the
// same folder replaces the first file, so a result that is decoded later needs a name of its own.
// The throw ends the test at once when parsing fails.
DICOMFile parsed(const TempFolder& dir, const DicomImage& image, const std::string& name = "i.dcm") {
  auto f = DICOMFile::read(dir.writeFile(name, fixtures::imageFile(image)));
  if (!f) throw std::runtime_error("not parsed");
  return *f;
}

// Turns a refusal into text that can be compared. Other exception types are not caught and fail
// the test, and "(decoded)" matches none of the expected messages, so an unexpected success shows
// up as a mismatch.
std::string decodeFailure(const DICOMFile& f, std::int64_t frame = 0) {
  try {
    f.pixels(frame);
  } catch (const DICOMFile::DecodeError& e) {
    return e.what();
  }
  return "(decoded)";
}

// Builds the full sentence around the variable part; the comparison is exact, down to the
// punctuation.
std::string unsupported(const std::string& what) {
  return "This image is stored as " + what +
         ", which Orvane cannot decode. The PNG copy shows the same picture.";
}
const std::string kNoPixels = "This file has no image (for example a dose report).";
const std::string kCutShort = "This file is cut short: it ends before its image does.";

// One row of the depth table: raw words as stored, and the values expected after bit extraction,
// sign extension and rescale. An empty highBit, slope or intercept is handed on to the builder as
// empty.
struct SampleCase {
  const char* name;
  int bitsAllocated, bitsStored;
  std::optional<int> highBit;
  bool isSigned;
  std::vector<std::uint16_t> words;
  std::vector<float> expected;
  std::optional<std::string> slope, intercept;
};

class NativeSamples : public ::testing::TestWithParam<SampleCase> {};

TEST_P(NativeSamples, DecodeToTheStoredValues) {
  const SampleCase& c = GetParam();
  DicomImage image;
  image.rows = 1;
  // The picture is a single row, so the number of words sets the width and each case can have its
  // own length.
  image.columns = static_cast<int>(c.words.size());
  image.bitsAllocated = c.bitsAllocated;
  image.bitsStored = c.bitsStored;
  image.highBit = c.highBit;
  image.isSigned = c.isSigned;
  image.slope = c.slope;
  image.intercept = c.intercept;
  image.samples = c.words;
  TempFolder dir;
  const DICOMPixels p = parsed(dir, image).pixels(0);
  // Exact comparison holds because 16-bit integers, and the halves used in the rescale case, fit a
  // float without rounding.
  EXPECT_EQ(p.values, c.expected);
  EXPECT_EQ(p.width, image.columns);
  EXPECT_EQ(p.height, 1);
  // The extremes must be those of the finished values, after sign and rescale, not of the raw
  // words.
  EXPECT_EQ(p.minimum, *std::min_element(c.expected.begin(), c.expected.end()));
  EXPECT_EQ(p.maximum, *std::max_element(c.expected.begin(), c.expected.end()));
}

// The stored bits end at the high bit, and bits outside them are dropped. With 12 stored, 0xF123
// gives 0x123 for high bit 11 and 0xF12 for high bit 15; a high bit of 40 acts like 15. Signed
// samples extend from the top stored bit, so 0x0800 in 12 bits is -2048. The rescale comes last:
// 0xFFFF signed is -1, and -1 * 1.5 - 1.5 = -3.
INSTANTIATE_TEST_SUITE_P(
    Depths, NativeSamples,
    ::testing::Values(
        SampleCase{"U16Stored12", 16, 12, 11, false, {0xF123, 0x0FFF, 0x0001}, {0x123, 0xFFF, 1}},
        SampleCase{"U16Stored12HighBit15", 16, 12, 15, false, {0xF123, 0x0FFF, 0x0010}, {0xF12, 0x0FF, 1}},
        SampleCase{"U16Full", 16, 16, std::nullopt, false, {0xFFFF, 0, 1234}, {65535, 0, 1234}},
        SampleCase{"S16Stored12", 16, 12, 11, true, {0x0FFF, 0x0800, 0x07FF, 0xF001}, {-1, -2048, 2047, 1}},
        SampleCase{"S16Full", 16, 16, std::nullopt, true, {0xFFFF, 0x8000, 0x7FFF}, {-1, -32768, 32767}},
        SampleCase{"U8", 8, 8, std::nullopt, false, {0xFF, 0, 0x80}, {255, 0, 128}},
        SampleCase{"S8", 8, 8, std::nullopt, true, {0xFF, 0x80, 0x7F}, {-1, -128, 127}},
        SampleCase{"U8Stored6HighBit7", 8, 6, 7, false, {0xFF, 0x04, 0x80}, {63, 1, 32}},
        SampleCase{"HighBitOutOfRangeIsClamped", 16, 12, 40, false, {0xF123}, {0xF12}},
        SampleCase{"RescaleToHounsfield",
                   16,
                   16,
                   std::nullopt,
                   false,
                   {0, 1024, 2000},
                   {-1024, 0, 976},
                   "1",
                   "-1024"},
        SampleCase{"SlopeWithoutIntercept", 16, 16, std::nullopt, false, {3, 5}, {3, 5}, "1", std::nullopt},
        SampleCase{"SlopeAndIntercept", 16, 16, std::nullopt, true, {0xFFFF, 2}, {-3, 1.5f}, "1.5", "-1.5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativePixels, FramesAreCountedFromZero) {
  DicomImage image;
  image.rows = 1;
  image.columns = 2;
  image.frames = 3;
  // Three frames of 1 x 2 samples lie back to back, so frame 2 starts at sample 4 and reads 5 and
  // 6.
  image.samples = {1, 2, 3, 4, 5, 6};
  TempFolder dir;
  const DICOMFile f = parsed(dir, image);
  EXPECT_EQ(f.pixels(0).values, (std::vector<float>{1, 2}));
  EXPECT_EQ(f.pixels(2).values, (std::vector<float>{5, 6}));
  // An index past the last frame or below zero gets the no-image message, not a message about a
  // cut file.
  EXPECT_EQ(decodeFailure(f, 3), kNoPixels);
  EXPECT_EQ(decodeFailure(f, -1), kNoPixels);

  // A frame count of 0 is read as one frame: index 0 decodes and index 1 is refused, although the
  // file holds samples for more.
  image.frames = 0;
  const DICOMFile zero = parsed(dir, image, "zero.dcm");
  EXPECT_EQ(zero.pixels(0).values, (std::vector<float>{1, 2}));
  EXPECT_EQ(decodeFailure(zero, 1), kNoPixels);
}

TEST(NativePixels, RefusalsCarryTheirMessages) {
  TempFolder dir;
  DicomImage base;
  base.samples.assign(16, 1);

  // Each entry spoils one property of a valid image. The size message puts columns before rows,
  // and 10,000 x 10,001 is 100,010,000 pixels. Zero rows counts as having no image, not as an
  // unsupported format.
  const std::pair<std::function<void(DicomImage&)>, std::string> cases[] = {
      {[](DicomImage& i) { i.samplesPerPixel = 3; }, unsupported("a colour image")},
      {[](DicomImage& i) { i.bitsAllocated = i.bitsStored = 12; }, unsupported("12-bit (12 stored) samples")},
      {[](DicomImage& i) { i.bitsStored = 17; }, unsupported("16-bit (17 stored) samples")},
      {[](DicomImage& i) { i.transferSyntax = fixtures::kExplicitBigUID; },
       unsupported("uncompressed big-endian data")},
      {[](DicomImage& i) { i.rows = 10001, i.columns = 10000; },
       unsupported("oversized image (10000\u00D710001)")},
      {[](DicomImage& i) { i.rows = 0; }, kNoPixels},
  };
  for (const auto& [change, message] : cases) {
    // Starting from a fresh copy keeps one case's change from leaking into the next.
    DicomImage image = base;
    change(image);
    EXPECT_EQ(decodeFailure(parsed(dir, image)), message);
  }

  // The file may go away between parsing and decoding.
  const DICOMFile gone = parsed(dir, base, "gone.dcm");
  // The parsed object does not hold the samples, so decoding must open the file again. A file that
  // has vanished gives the no-image message, whereas one that has merely shrunk is reported as cut
  // short further down.
  std::filesystem::remove(dir.path() / "gone.dcm");
  EXPECT_EQ(decodeFailure(gone), kNoPixels);

  // A well-formed file without a pixel data element still parses; hasPixels tells it apart before
  // any decoding is tried.
  fixtures::DicomElements noPixelData;
  noPixelData.text(fixtures::tagOf(0x0008, 0x0060), "CS", "SR");
  const auto report =
      DICOMFile::read(dir.writeFile("sr.dcm", fixtures::part10(fixtures::kExplicitLittleUID, noPixelData)));
  EXPECT_EQ(decodeFailure(*report), kNoPixels);
  EXPECT_FALSE(report->hasPixels());
}

TEST(NativePixels, MonochromeOneIsInvertedByDefault) {
  DicomImage image;
  image.rows = 1;
  image.columns = 2;
  image.samples = {0, 100};
  image.photometric = "MONOCHROME1";
  TempFolder dir;
  const DICOMPixels p = parsed(dir, image).pixels(0);
  EXPECT_TRUE(p.invertedByDefault);
  // The window 50.5/101 runs from 0 to 100, so the two samples land on its ends. The last argument
  // is relative to the default: for MONOCHROME1, false already makes low values bright, and true
  // turns that back.
  EXPECT_EQ(p.image(50.5, 101, true)->bytes, (std::vector<std::uint8_t>{0, 255}));   // high values bright
  EXPECT_EQ(p.image(50.5, 101, false)->bytes, (std::vector<std::uint8_t>{255, 0}));  // high values dark

  image.photometric = "monochrome1";  // exact text only
  EXPECT_FALSE(parsed(dir, image, "lower.dcm").pixels(0).invertedByDefault);
}

// Makes a one-row picture without a file. The values must not be empty, since the extremes are
// dereferenced, and a NaN must not come first, because comparisons with it are false and it would
// stay as both minimum and maximum.
DICOMPixels pixelsOf(std::vector<float> values) {
  DICOMPixels p;
  p.width = static_cast<int>(values.size());
  p.height = 1;
  // Both extremes have to be taken before the vector is moved from.
  p.minimum = *std::min_element(values.begin(), values.end());
  p.maximum = *std::max_element(values.begin(), values.end());
  p.values = std::move(values);
  return p;
}

TEST(AutoWindow, SpansThePercentiles) {
  const auto window = [](const DICOMPixels& p) {
    const auto w = p.autoWindow();
    return std::pair{w.center, w.width};
  };
  // Equal values leave no range, so the width falls back to 1 and the center stays on the value.
  EXPECT_EQ(window(pixelsOf(std::vector<float>(100, 7))), (std::pair{7.0, 1.0}));
  std::vector<float> ramp(16);
  for (int i = 0; i < 16; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<float>(i);
  // With so few values the window covers the full range: (0 + 15) / 2 = 7.5 and 15 - 0 = 15.
  EXPECT_EQ(window(pixelsOf(ramp)), (std::pair{7.5, 15.0}));

  std::vector<float> image(512 * 512, 0);
  // 1,310 of 262,144 pixels lie above the 99th percentile, so both ends of the window are 0 and
  // the bright spots are ignored.
  std::fill_n(image.begin(), image.size() / 200, 4000.0f);  // 0.5% bright
  EXPECT_EQ(window(pixelsOf(image)), (std::pair{0.0, 1.0}));
  // Refilling from the start makes 5,242 bright pixels in total. That is more than 1%, so the
  // upper end reaches 4000 and the center moves to 2000.
  std::fill_n(image.begin(), image.size() / 50, 4000.0f);  // 2% bright
  const auto [center, width] = window(pixelsOf(image));
  EXPECT_NEAR(center, 2000, 1);
  EXPECT_NEAR(width, 4000, 1);

  // 1,000 values spread 0..999: the 1st to 99th percentile.
  std::vector<float> spread(1000);
  for (int i = 0; i < 1000; ++i) spread[static_cast<std::size_t>(i)] = static_cast<float>(i);
  const auto [c2, w2] = window(pixelsOf(spread));
  // The ends lie near 10 and 990, which gives a width of about 980; the tolerance leaves room for
  // how the percentiles are rounded.
  EXPECT_NEAR(c2, 499.5, 2);
  EXPECT_NEAR(w2, 980, 3);

  // Non-finite extremes and tiny ranges do not upset it.
  DICOMPixels odd = pixelsOf(std::vector<float>(20, 1.0f));
  // pixelsOf has already worked out the extremes, so the value and the maximum must both be
  // changed by hand to stay consistent.
  odd.values[3] = INFINITY;
  odd.maximum = INFINITY;
  EXPECT_EQ(window(odd), (std::pair{1.5, 1.0}));  // upper end: lower end + 1
  DICOMPixels tiny = pixelsOf(std::vector<float>(20, 0.0f));
  // 1e-42 is a subnormal float. A float scale such as 1 / range would overflow to infinity, and
  // the center must stay finite regardless.
  tiny.values[0] = tiny.maximum = 1e-42f;
  EXPECT_TRUE(std::isfinite(tiny.autoWindow().center));
}

TEST(WindowImage, LinearRampClippedAndRounded) {
  const DICOMPixels p = pixelsOf({-100, 0, 50, 100, 127.5, 255, 1000, NAN});
  // Center 128 and width 256 map 0..255 onto 0..255, one grey level per unit. Values outside are
  // clipped and 127.5 rounds up to 128.
  const auto image = p.image(128, 256, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 8);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->bytes, (std::vector<std::uint8_t>{0, 0, 50, 100, 128, 255, 255, 0}));
  // Inversion happens before rounding: 255 - 127.5 = 127.5 gives 128, where inverting the rounded
  // byte would give 127. NaN stays 0 both ways, so it is not inverted.
  EXPECT_EQ(p.image(128, 256, true)->bytes, (std::vector<std::uint8_t>{255, 255, 205, 155, 128, 0, 0, 0}));

  // A width of 1 or less is a one-unit ramp ending at the center.
  const DICOMPixels step = pixelsOf({9, 9.5, 10, 11});
  // The ramp runs from 9 to 10, so 9.5 gives 0.5 * 255 = 127.5, rounded to 128, and everything
  // from 10 upwards is 255.
  EXPECT_EQ(step.image(10, 0.5, false)->bytes, (std::vector<std::uint8_t>{0, 128, 255, 255}));

  // A center or width that is not finite yields no image instead of arbitrary bytes.
  EXPECT_FALSE(p.image(NAN, 10, false));
  EXPECT_FALSE(p.image(1, INFINITY, false));
  DICOMPixels mismatched = p;
  // Eight values no longer match 3 x 1, so rendering must refuse instead of indexing by the wrong
  // size.
  mismatched.width = 3;
  EXPECT_FALSE(mismatched.image(1, 10, false));
}

// --- Encapsulated data through the image decoder.

DicomImage encapsulated(std::string_view syntax, std::vector<std::string> fragments, int rows, int columns) {
  // Rows come before columns here, while the frame builders take width before height, so the
  // numbers swap places in the calls. Bit depth and sign keep the builder's defaults, and callers
  // with 8-bit data set them themselves.
  DicomImage image;
  image.transferSyntax = std::string(syntax);
  image.fragments = std::move(fragments);
  image.rows = rows;
  image.columns = columns;
  return image;
}

TEST(CompressedPixels, GreyJpegDecodesToItsSamples) {
  std::vector<std::uint8_t> samples(16 * 8);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i % 16) * 16);
  DicomImage image =
      encapsulated(fixtures::kJpegBaselineUID, {fixtures::jpegFrame(samples, 16, 8, 1, 100)}, 8, 16);
  image.bitsAllocated = 8;
  image.bitsStored = 8;
  TempFolder dir;
  const DICOMPixels p = parsed(dir, image).pixels(0);
  ASSERT_EQ(p.values.size(), samples.size());
  // JPEG is lossy, so the ramp of 0, 16, ... 240 may come back a few levels off.
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(p.values[i], samples[i], 3) << i;

  // Split over two fragments, the frame is joined again.
  const std::string whole = fixtures::jpegFrame(samples, 16, 8, 1, 100);
  // The image has one frame, so both fragments belong to it. The joined bytes equal the unsplit
  // picture, and the decoded values must therefore match exactly.
  image.fragments = {whole.substr(0, 100), whole.substr(100)};
  EXPECT_EQ(parsed(dir, image, "split.dcm").pixels(0).values, p.values);
}

TEST(CompressedPixels, ColourJpegBecomesGrey) {
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < 64; ++i) rgb.insert(rgb.end(), {200, 200, 200});
  TempFolder dir;
  // The picture has three components, while samplesPerPixel in the header keeps its default. Equal
  // red, green and blue give about 200 whichever weights turn them into grey.
  DicomImage image = encapsulated(fixtures::kJpegBaselineUID, {fixtures::jpegFrame(rgb, 8, 8, 3, 100)}, 8, 8);
  image.bitsStored = 8;
  const DICOMPixels p = parsed(dir, image).pixels(0);
  for (float v : p.values) EXPECT_NEAR(v, 200, 2);
}

TEST(CompressedPixels, SignedJpegComesBackAsTwosComplement) {
  // Pixel Representation 1: the byte 0xF0 is -16, and then the rescale applies.
  TempFolder dir;
  DicomImage image =
      encapsulated(fixtures::kJpegBaselineUID,
                   {fixtures::jpegFrame(std::vector<std::uint8_t>(64, 0xF0), 8, 8, 1, 100)}, 8, 8);
  image.bitsAllocated = 8;
  image.bitsStored = 8;
  image.isSigned = true;
  image.slope = "2";
  image.intercept = "1";
  // 0xF0 is 240, and 240 - 256 = -16; then -16 * 2 + 1 = -31. The picture is flat, so an exact
  // comparison works where the ramp above needs a tolerance.
  const DICOMPixels p = parsed(dir, image).pixels(0);
  for (float v : p.values) EXPECT_EQ(v, -31);
}

TEST(CompressedPixels, Jpeg2000KeepsSixteenBitValues) {
  const std::vector<std::uint16_t> words = {0, 1, 4095, 0xFC18, 65535, 1000};
  TempFolder dir;

  DicomImage image =
      encapsulated(fixtures::kJpeg2000UID, {fixtures::jpeg2000Frame(words, 3, 2, false)}, 2, 3);
  EXPECT_EQ(parsed(dir, image).pixels(0).values, (std::vector<float>{0, 1, 4095, 0xFC18, 65535, 1000}));

  // Signed data kept as unsigned words in the codestream: restored before the rescale.
  image.isSigned = true;
  // The codestream is the same as before and only the header changes. 0xFC18 is read as -1000 and
  // becomes -1001, and 65535 is read as -1 and becomes -2.
  image.intercept = "-1";
  EXPECT_EQ(parsed(dir, image, "s.dcm").pixels(0).values, (std::vector<float>{-1, 0, 4094, -1001, -2, 999}));

  // A signed codestream decodes to signed values by itself.
  std::vector<std::uint16_t> negative = {0, 0xFFFF, 0xFC18, 100, 0x8000, 0x7FFF};
  DicomImage signedStream =
      encapsulated(fixtures::kJpeg2000UID, {fixtures::jpeg2000Frame(negative, 3, 2, true)}, 2, 3);
  // Header and codestream are both signed here, so the sign must be applied once: 0xFC18 stays
  // -1000.
  signedStream.isSigned = true;
  EXPECT_EQ(parsed(dir, signedStream, "ss.dcm").pixels(0).values,
            (std::vector<float>{0, -1, -1000, 100, -32768, 32767}));
}

TEST(CompressedPixels, Jpeg2000BelowSixteenBitsKeepsItsValues) {
  TempFolder dir;
  struct Case {
    int bits;
    bool isSigned;
    std::int32_t first;  // the ramp runs from here over 64x64 samples, wrapping at 2^bits
    int bitsStored = 0;  // the codestream's precision when 0
  } cases[] = {{12, false, 0},
               {12, true, -2048},
               {13, true, -4096},
               {10, false, 0},
               {16, false, 0},
               // Fewer bits stored than the signed codestream holds: restored once, not rescaled.
               {16, true, -2048, 12}};
  for (const Case& c : cases) {
    std::vector<std::int32_t> samples(64 * 64);
    // 4,096 samples run through a 12-bit range once and a 10-bit range four times. The signed
    // 13-bit ramp covers just -4096 to -1, so its maximum is negative.
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = c.first + static_cast<std::int32_t>(i % (std::size_t{1} << c.bits));
    // A nonzero first sample reveals scaling, which a zero would survive. Stretching 12 bits to 16
    // would turn 7 into 112.
    samples[0] = c.isSigned ? -2000 : 7;
    DicomImage image =
        encapsulated(fixtures::kJpeg2000UID,
                     {fixtures::jpeg2000FrameWithPrecision(samples, 64, 64, c.bits, c.isSigned)}, 64, 64);
    image.bitsStored = c.bitsStored ? c.bitsStored : c.bits;
    image.isSigned = c.isSigned;
    // Two depths occur twice and share a file name, which works because each file is decoded
    // before the next one is written.
    const auto values = parsed(dir, image, "p" + std::to_string(c.bits) + ".dcm").pixels(0).values;
    ASSERT_EQ(values.size(), samples.size());
    EXPECT_EQ(values[0], float(samples[0])) << c.bits << (c.isSigned ? " signed" : "");
    EXPECT_EQ(values[4095], float(samples[4095])) << c.bits << (c.isSigned ? " signed" : "");
    EXPECT_EQ(*std::max_element(values.begin(), values.end()),
              float(*std::max_element(samples.begin(), samples.end())));
  }
}

TEST(CompressedPixels, Jpeg2000OfAnotherSizeIsRefusedBeforeDecoding) {
  TempFolder dir;
  // The frame says 3 x 2; the image says 200,000 x 1 (and the other way round).
  const std::string frame = fixtures::jpeg2000Frame({1, 2, 3, 4, 5, 6}, 3, 2, false);
  EXPECT_EQ(decodeFailure(parsed(dir, encapsulated(fixtures::kJpeg2000UID, {frame}, 1, 200000))),
            unsupported("damaged JPEG 2000 data"));
  std::string huge = frame;
  // The marker FF 51 opens the codestream's size segment. Two bytes each of marker, length and
  // capabilities come first, so offset 6 is the top byte of the big-endian width, and 3 becomes
  // 2,130,706,435.
  const std::size_t siz = huge.find("\xFF\x51");
  huge[siz + 6] = '\x7F';  // Xsiz far beyond the image's 3 columns
  EXPECT_EQ(decodeFailure(parsed(dir, encapsulated(fixtures::kJpeg2000UID, {huge}, 2, 3), "h.dcm")),
            unsupported("damaged JPEG 2000 data"));
}

TEST(CompressedPixels, MultiFrameTakesOneFragmentPerFrame) {
  TempFolder dir;
  DicomImage image = encapsulated(
      fixtures::kJpeg2000UID,
      {fixtures::jpeg2000Frame({1, 2}, 2, 1, false), fixtures::jpeg2000Frame({3, 4}, 2, 1, false)}, 1, 2);
  // With several frames, fragment n is frame n, unlike the single-frame case above, where all
  // fragments are joined.
  image.frames = 2;
  const DICOMFile f = parsed(dir, image);
  EXPECT_EQ(f.pixels(0).values, (std::vector<float>{1, 2}));
  EXPECT_EQ(f.pixels(1).values, (std::vector<float>{3, 4}));
  EXPECT_EQ(decodeFailure(f, 2), kNoPixels);
}

// A file that ends early is said to be cut short, wherever it ends, and no frame is shown in
// part; the frames it holds whole still decode.
TEST(Pixels, AFileCutShortSaysSo) {
  TempFolder dir;
  DicomImage native;
  native.rows = native.columns = 32;
  native.samples.assign(32 * 32, 9);
  const std::string nativeFile = fixtures::imageFile(native);
  std::vector<std::uint8_t> grey(16 * 16);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i);
  DicomImage jpeg = encapsulated(fixtures::kJpegBaselineUID, {fixtures::jpegFrame(grey, 16, 16, 1)}, 16, 16);
  jpeg.bitsAllocated = jpeg.bitsStored = 8;
  const std::string jpegFile = fixtures::imageFile(jpeg);
  const std::size_t inHeader = nativeFile.find("Test study") + 4;
  ASSERT_LT(inHeader, 1024u);
  const std::size_t pixelValues = 32 * 32 * 2;
  // The pixel data is the last element, and its explicit header takes 12 bytes: tag 4, type 2,
  // reserved 2, length 4. The assertion on the tag bytes catches a builder that starts to write
  // anything after it.
  const std::size_t pixelHeader = nativeFile.size() - pixelValues - 12;
  ASSERT_EQ(nativeFile.compare(pixelHeader, 4, std::string("\xE0\x7F\x10\x00", 4)), 0);
  // The search text contains zero bytes, so its length is given explicitly; a plain literal would
  // end at the first of them.
  const std::size_t rowsHeader = nativeFile.find(std::string("\x28\x00\x10\x00US", 6));
  ASSERT_LT(rowsHeader, pixelHeader);

  // The reference avoids copying the file for each row, so the strings must outlive the table.
  struct Case {
    const char* name;
    const std::string& whole;
    std::size_t kept;
  };
  const Case cases[] = {
      {"half of a native file", nativeFile, nativeFile.size() / 2},
      {"the first KiB of a native file", nativeFile, 1024},
      {"a native file without its last sample", nativeFile, nativeFile.size() - 2},
      {"a file cut inside a value before its pixels", nativeFile, inHeader},
      {"a file cut inside an element's header before its pixels", nativeFile, rowsHeader + 5},
      {"a file cut inside its pixel data's tag", nativeFile, pixelHeader + 4},
      {"a file cut inside its pixel data's length", nativeFile, pixelHeader + 10},
      {"a file cut right after its pixel data's element header", nativeFile, pixelHeader + 12},
      {"half of a compressed file", jpegFile, jpegFile.size() / 2},
      {"a compressed file without its sequence's end", jpegFile, jpegFile.size() - 8},
  };
  // The uncut files must decode first, or the refusals below would prove nothing about the
  // cutting.
  EXPECT_NO_THROW(parsed(dir, native).pixels(0));
  EXPECT_NO_THROW(parsed(dir, jpeg).pixels(0));
  for (const Case& c : cases) {
    const auto cut = DICOMFile::read(dir.writeFile("cut.dcm", c.whole.substr(0, c.kept)));
    ASSERT_TRUE(cut) << c.name;
    EXPECT_EQ(decodeFailure(*cut), kCutShort) << c.name;
  }

  // Wherever a file with an image ends early, in a value, between elements or inside an element's
  // header, what is shown of it says it is cut short, never that it holds no image.
  for (const std::string* whole : {&nativeFile, &jpegFile}) {
    // 140 bytes get past the 128-byte preamble and the four-byte DICM mark. The loop stops one
    // byte before the full size, so the complete file is not among the cuts.
    for (std::size_t kept = 140; kept < whole->size(); ++kept) {
      const auto cut = DICOMFile::read(dir.writeFile("cut.dcm", whole->substr(0, kept)));
      // Cuts too early to parse, or to show that there are pixels, fall outside this rule.
      if (!cut || !cut->hasPixels()) continue;
      EXPECT_EQ(decodeFailure(*cut), kCutShort)
          << (whole == &nativeFile ? "native" : "compressed") << " file cut after " << kept << " bytes";
    }
  }

  // Frames of a multi-frame file: the whole one decodes, the cut one is refused.
  DicomImage frames = encapsulated(
      fixtures::kJpeg2000UID,
      {fixtures::jpeg2000Frame({1, 2}, 2, 1, false), fixtures::jpeg2000Frame({3, 4}, 2, 1, false)}, 1, 2);
  frames.frames = 2;
  const std::string framesFile = fixtures::imageFile(frames);
  // The cut removes the 8-byte sequence end and 4 more bytes, which leaves the first frame whole
  // and the second damaged.
  const auto cut =
      DICOMFile::read(dir.writeFile("frames.dcm", framesFile.substr(0, framesFile.size() - 8 - 4)));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->pixels(0).values, (std::vector<float>{1, 2}));
  EXPECT_EQ(decodeFailure(*cut, 1), kCutShort);

  // A file cut after it was read (a copy still being written, a disc pulled out) says the same,
  // wherever it now ends: inside the header of its pixel data, inside the samples, inside a frame.
  const std::size_t secondFrame = framesFile.rfind(fixtures::jpeg2000Frame({3, 4}, 2, 1, false));
  ASSERT_NE(secondFrame, std::string::npos);
  struct Later {
    const char* name;
    const std::string& whole;
    std::size_t kept;
    std::int64_t frame;
  };
  // The 8 bytes before a frame are its item's tag and length, so cutting there leaves no trace of
  // the second item.
  const Later later[] = {
      {"inside the pixel data's element header", nativeFile, pixelHeader + 6, 0},
      {"right after the pixel data's element header", nativeFile, pixelHeader + 12, 0},
      {"inside the samples", nativeFile, nativeFile.size() - pixelValues / 2, 0},
      {"inside a compressed picture", jpegFile, jpegFile.size() / 2, 0},
      {"inside the second frame", framesFile, secondFrame + 4, 1},
      {"before the second frame's item", framesFile, secondFrame - 8, 1},
  };
  for (const Later& c : later) {
    const std::filesystem::path file = dir.writeFile("later.dcm", c.whole);
    const auto read = DICOMFile::read(file);
    ASSERT_TRUE(read && read->hasPixels()) << c.name;
    // The order matters: the whole file is parsed first and then shortened under the same path, so
    // the cut can be noticed only while decoding.
    dir.writeFile("later.dcm", c.whole.substr(0, c.kept));
    EXPECT_EQ(decodeFailure(*read, c.frame), kCutShort) << c.name;
  }
}

TEST(CompressedPixels, UnreadableDataNamesTheTransferSyntax) {
  TempFolder dir;
  const std::string jpeg = fixtures::jpegFrame(std::vector<std::uint8_t>(64, 9), 8, 8, 1);
  // The JPEG itself is sound, but it is 8 columns wide and the header says 9, so the picture is
  // refused.
  EXPECT_EQ(decodeFailure(parsed(dir, encapsulated(fixtures::kJpegBaselineUID, {jpeg}, 8, 9))),
            unsupported("JPEG"));
  EXPECT_EQ(decodeFailure(parsed(dir, encapsulated(fixtures::kRleUID, {std::string(64, '\x01')}, 8, 8))),
            unsupported("RLE-compressed data"));
  // An unknown transfer syntax is named by its UID in the message.
  EXPECT_EQ(decodeFailure(parsed(dir, encapsulated("1.2.3.4", {jpeg.substr(0, 40)}, 8, 8))),
            unsupported("transfer syntax 1.2.3.4"));
  // Other picture formats the library knows are not taken from a DICOM file.
  const std::string png = "\x89PNG\r\n\x1a\n" + std::string(64, '\0');
  EXPECT_EQ(decodeFailure(parsed(dir, encapsulated(fixtures::kJpegBaselineUID, {png}, 8, 8))),
            unsupported("JPEG"));
}

// Asks the shell, which exits with 0 when it can find the command. Output is discarded to keep the
// test log readable.
bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(CompressedPixels, DcmtkBaselineJpegDecodes) {
  if (!haveTool("dcmcjpeg")) GTEST_SKIP() << "dcmcjpeg is not installed";
  DicomImage image;
  image.rows = 8;
  image.columns = 8;
  image.bitsAllocated = 8;
  image.bitsStored = 8;
  // The values run from 0 to 252 and so fit the 8 bits declared above.
  for (int i = 0; i < 64; ++i) image.samples.push_back(static_cast<std::uint16_t>(i * 4));
  TempFolder dir;
  const auto plain = dir.writeFile("plain.dcm", fixtures::imageFile(image));
  const auto packed = dir.path() / "jpeg.dcm";
  // The options select baseline JPEG, keep the instance UID and set quality 100. The quotes let
  // the temporary path contain spaces.
  const std::string command =
      "dcmcjpeg +eb +un +q 100 '" + plain.string() + "' '" + packed.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const auto f = DICOMFile::read(packed);
  ASSERT_TRUE(f);
  // Confirms that the tool really compressed the file; otherwise the values below would say
  // nothing about JPEG decoding.
  EXPECT_TRUE(f->encapsulated);
  EXPECT_EQ(f->transferSyntax, "1.2.840.10008.1.2.4.50");
  const DICOMPixels p = f->pixels(0);
  for (int i = 0; i < 64; ++i) EXPECT_NEAR(p.values[static_cast<std::size_t>(i)], i * 4, 4) << i;
}

}  // namespace
}  // namespace orvane
