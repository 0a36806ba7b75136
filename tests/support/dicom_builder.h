#pragma once

// Writes DICOM Part 10 files byte by byte for tests and benchmarks: any transfer syntax form,
// sequences of defined and undefined length, odd lengths, truncations and raw bytes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fixtures {

enum class DicomEncoding { explicitLittle, implicitLittle, explicitBig };

inline constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

inline constexpr std::uint32_t tagOf(std::uint16_t group, std::uint16_t element) {
  return (static_cast<std::uint32_t>(group) << 16) | element;
}

// A run of encoded elements in one encoding.
class DicomElements {
 public:
  explicit DicomElements(DicomEncoding encoding = DicomEncoding::explicitLittle) : encoding_(encoding) {}

  // An element whose value is exactly these bytes (odd lengths allowed).
  DicomElements& raw(std::uint32_t tag, std::string_view vr, std::string_view value);
  // A text element padded to even length (NUL for UI, space otherwise).
  DicomElements& text(std::uint32_t tag, std::string_view vr, std::string_view value);
  // Unsigned shorts (VR US).
  DicomElements& us(std::uint32_t tag, std::initializer_list<std::uint16_t> values);
  // An element header with the given length and no value (for undefined lengths or lies).
  DicomElements& header(std::uint32_t tag, std::string_view vr, std::uint32_t length);
  // Item, item delimiter and sequence delimiter headers.
  DicomElements& item(std::uint32_t length = kUndefined);
  DicomElements& itemEnd();
  DicomElements& sequenceEnd();
  // A sequence whose items each hold the given elements; lengths defined or undefined.
  DicomElements& sequence(std::uint32_t tag, const std::vector<DicomElements>& items, bool undefinedLength,
                          bool undefinedItems);
  // Bytes appended as they are.
  DicomElements& bytes(std::string_view data);

  const std::string& data() const { return data_; }
  DicomEncoding encoding() const { return encoding_; }

 private:
  void put16(std::uint16_t v);
  void put32(std::uint32_t v);
  void putTag(std::uint32_t tag);
  DicomEncoding encoding_;
  std::string data_;
};

inline constexpr std::string_view kExplicitLittleUID = "1.2.840.10008.1.2.1";
inline constexpr std::string_view kImplicitLittleUID = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicitBigUID = "1.2.840.10008.1.2.2";
inline constexpr std::string_view kJpegBaselineUID = "1.2.840.10008.1.2.4.50";
inline constexpr std::string_view kJpeg2000UID = "1.2.840.10008.1.2.4.90";
inline constexpr std::string_view kRleUID = "1.2.840.10008.1.2.5";

// The meta group (group length, SOP class/instance, transfer syntax when given).
DicomElements metaGroup(std::optional<std::string_view> transferSyntax,
                        std::string_view sopClass = "1.2.840.10008.5.1.4.1.1.2");

// Preamble, "DICM", meta group and data set.
std::string part10(const DicomElements& meta, const DicomElements& dataset);
std::string part10(std::optional<std::string_view> transferSyntax, const DicomElements& dataset);

// An image file: the usual image tags, then pixel data.
struct DicomImage {
  int rows = 4;
  int columns = 4;
  int bitsAllocated = 16;
  int bitsStored = 16;
  std::optional<int> highBit;
  bool isSigned = false;
  int samplesPerPixel = 1;
  std::optional<int> frames;
  std::string photometric = "MONOCHROME2";
  std::optional<std::string> slope;
  std::optional<std::string> intercept;
  std::optional<std::string> windowCenter;
  std::optional<std::string> windowWidth;
  std::string modality = "CT";
  std::optional<std::string> seriesUID;
  std::optional<std::string> seriesNumber;
  std::optional<std::string> instanceNumber;
  std::optional<std::string> sliceLocation;
  std::optional<std::string> seriesDescription;
  std::optional<std::string> imageLaterality;
  std::string studyDescription = "Test study";
  std::optional<std::string> studyDate;         // (0008,0020)
  std::optional<std::string> institutionName;   // (0008,0080)
  std::optional<std::string> bodyPartExamined;  // (0018,0015)
  // Native little-endian sample words (8- or 16-bit per bitsAllocated), all frames in order.
  std::vector<std::uint16_t> samples;
  // Encapsulated data: each entry one fragment; used instead of samples when not empty.
  std::vector<std::string> fragments;
  std::string transferSyntax = std::string(kExplicitLittleUID);
};

// The data set of an image (everything but the meta group), in the image's transfer syntax form.
DicomElements imageDataset(const DicomImage& image);
std::string imageFile(const DicomImage& image);

// Pixel Data of undefined length: an offset table (empty when none given) and the fragments.
DicomElements& encapsulatedPixels(DicomElements& dataset, const std::vector<std::string>& fragments,
                                  std::string_view offsetTable = {});

void writeBytes(const std::filesystem::path& file, std::string_view bytes);

// Encoded frames for encapsulated pixel data. JPEG: 8-bit samples, 1 or 3 bands interleaved.
std::string jpegFrame(const std::vector<std::uint8_t>& samples, int width, int height, int bands,
                      int quality = 95);
// JPEG 2000 codestream (lossless), 16-bit samples; signed samples make a signed codestream.
std::string jpeg2000Frame(const std::vector<std::uint16_t>& samples, int width, int height,
                          bool signedSamples);

// JPEG 2000 codestream (lossless) of the given precision, made with OpenJPEG's encoder.
std::string jpeg2000FrameWithPrecision(const std::vector<std::int32_t>& samples, int width, int height,
                                       int bits, bool signedSamples);

// A small imaging disc: DICOMDIR at the root, images under DICOM/<series>/.
struct DicomDirSeries {
  std::string folder;  // relative to the disc root, e.g. "DICOM/S1"
  DicomImage image;    // template; instance numbers 1...count are filled in
  int count = 1;
};
void writeDicomDirTree(const std::filesystem::path& root, const std::vector<DicomDirSeries>& series);

}  // namespace orvane::fixtures
