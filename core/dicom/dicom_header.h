#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

// A DICOM tag key: group in the upper 16 bits, element in the lower 16 bits.
using DICOMTag = std::uint32_t;
using DICOMTags = std::unordered_map<DICOMTag, std::string>;

constexpr DICOMTag dicomTag(std::uint16_t group, std::uint16_t element) {
  return (static_cast<DICOMTag>(group) << 16) | element;
}

// The study-level tags that the header reader keeps, and the structural tags both readers
// look for.
namespace DICOMTagNames {
constexpr DICOMTag transferSyntax = dicomTag(0x0002, 0x0010);
constexpr DICOMTag pixelData = dicomTag(0x7FE0, 0x0010);
constexpr DICOMTag specificCharacterSet = dicomTag(0x0008, 0x0005);
constexpr DICOMTag studyDate = dicomTag(0x0008, 0x0020);
constexpr DICOMTag modality = dicomTag(0x0008, 0x0060);
constexpr DICOMTag institutionName = dicomTag(0x0008, 0x0080);
constexpr DICOMTag studyDescription = dicomTag(0x0008, 0x1030);
constexpr DICOMTag seriesDescription = dicomTag(0x0008, 0x103E);
constexpr DICOMTag bodyPartExamined = dicomTag(0x0018, 0x0015);
constexpr DICOMTag seriesInstanceUID = dicomTag(0x0020, 0x000E);
constexpr DICOMTag seriesNumber = dicomTag(0x0020, 0x0011);
}  // namespace DICOMTagNames

// The text encoding a Specific Character Set selects: the character set of its first value (an
// ICU converter name), and with several "ISO 2022" values the code extensions that escape
// sequences in a value may switch to.
struct DICOMTextEncoding {
  std::string charset;
  bool codeExtensions = false;

  static const DICOMTextEncoding ascii;
  static const DICOMTextEncoding isoLatin1;
  static const DICOMTextEncoding isoLatin2;
  static const DICOMTextEncoding utf8;

  bool operator==(const DICOMTextEncoding&) const = default;
};
inline const DICOMTextEncoding DICOMTextEncoding::ascii{"US-ASCII", false};
inline const DICOMTextEncoding DICOMTextEncoding::isoLatin1{"ISO-8859-1", false};
inline const DICOMTextEncoding DICOMTextEncoding::isoLatin2{"ISO-8859-2", false};
inline const DICOMTextEncoding DICOMTextEncoding::utf8{"UTF-8", false};

// Light reader of the study-level tags of one Part 10 file, for cataloguing imaging discs quickly.
namespace DICOMHeader {

// The nine tags that read() keeps.
const std::unordered_set<DICOMTag>& wanted();

// The values of the wanted tags of the top-level data set, as text. Only the first 256 KiB of the
// file are ever looked at, and of those only what the walk reaches; pixel data is never read.
// Empty when the file cannot be read, is not a Part 10 file or is big endian. Never throws.
DICOMTags read(const std::filesystem::path& file);

// The first non-empty value of a multi-valued text (values separated by "\\"), untrimmed.
std::string_view firstValue(std::string_view text);

// The encoding named by the first value of a Specific Character Set (0008,0005); ISO Latin 1 for
// none or one that is not known.
DICOMTextEncoding stringEncoding(const std::optional<std::string>& specificCharacterSet);

// Decodes a value's bytes in the encoding (ISO Latin 1 when they are not valid in it) and trims
// spaces and NUL characters from both ends.
std::string decodeText(std::string_view bytes, const DICOMTextEncoding& encoding);

}  // namespace DICOMHeader

}  // namespace orvane
