/*
 * Reads a DICOM Part 10 file into a map of short text values and the position of its pixel data,
 * then answers typed questions from that map. read() maps the file and checks its signature;
 * Parser walks the elements once, front to back, and fills the DICOMFile it was given. The
 * transfer syntax must be known before the first element after the meta group, because it decides
 * how element headers are laid out. Accessors look up and convert the stored text on each call and
 * supply a default or nullopt when a tag is missing or unusable.
 */
#include "core/dicom/dicom_file.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/dicom/dicom_bytes.h"
#include "core/dicom/mapped_file.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"

namespace orvane {

namespace {

// Tags whose value is a 16-bit binary number. Implicit VR headers do not name a type, so without
// this list rows, columns and bit depths would be decoded as text there. Number of frames
// (0028,0008) is absent because DICOM stores it as digits.
bool isBinaryShort(DICOMTag tag) {
  switch (tag) {
    case dicomTag(0x0028, 0x0002):
    case dicomTag(0x0028, 0x0006):
    case dicomTag(0x0028, 0x0010):
    case dicomTag(0x0028, 0x0011):
    case dicomTag(0x0028, 0x0100):
    case dicomTag(0x0028, 0x0101):
    case dicomTag(0x0028, 0x0102):
    case dicomTag(0x0028, 0x0103):
      return true;
    default:
      return false;
  }
}

// Binary VRs whose values are never kept as text.
bool isSkippedBinaryVR(std::string_view vr) {
  static constexpr std::string_view kSkipped[] = {"OB", "OW", "UN", "FL", "FD", "SL", "UL", "SS", "AT"};
  for (std::string_view s : kSkipped) {
    if (vr == s) return true;
  }
  return false;
}

// DICOM gives these three markers no VR under either encoding: a 4-byte length always follows the
// tag. They must therefore be recognised before header() is called on them.
constexpr std::uint32_t kItem = 0xFFFEE000;
constexpr std::uint32_t kItemDelimiter = 0xFFFEE00D;
constexpr std::uint32_t kSequenceDelimiter = 0xFFFEE0DD;

// Makes one pass over borrowed bytes, which must stay mapped until run() returns. Tag values are
// copied into the file as strings and pixel data is noted by offset, so the result does not depend
// on the mapping afterwards.
class Parser {
 public:
  Parser(const std::uint8_t* data, std::size_t size, DICOMFile& file) : d_(data), size_(size), file_(file) {}

  void run() {
    // The data elements start after the 128-byte preamble and the 4 bytes "DICM". The meta group
    // is explicit VR little endian whatever the rest of the file uses.
    std::size_t pos = 132;
    bool inMeta = true;
    bool explicitVR = true;
    while (remains(pos, 8)) {
      const DICOMTag tag = tagAt(pos);
      // The first tag outside group 0002 fixes the encoding, once, before its header is read.
      // Big-endian data would be misread by the little-endian helpers, so only the meta tags are
      // kept. A file that names no transfer syntax keeps the default in DICOMFile and is read as
      // implicit VR.
      if (inMeta && (tag >> 16) != 0x0002) {
        inMeta = false;
        if (file_.transferSyntax == dicom::kExplicitBigEndian) return;
        explicitVR = file_.transferSyntax != dicom::kImplicitLittleEndian;
      }
      Header h;
      if (!header(pos, explicitVR, h)) return endsInside();
      // Tested before the undefined length below, since compressed pixel data has one too and
      // would otherwise be skipped as a sequence. Elements after the pixel data are not read.
      if (tag == DICOMTagNames::pixelData) {
        pixelData(h);
        return;
      }
      if (h.length == dicom::kUndefinedLength) {
        if (!skipUndefined(h.valueStart, explicitVR, pos)) return endsInside();
        continue;
      }
      const std::size_t end = h.valueStart + h.length;
      // Tested before store(), which reads the value without a bounds check of its own.
      if (end > size_) return endsInside();
      // A sequence is stepped over whole, so tags nested in it do not overwrite top-level tags of
      // the same number.
      if (h.vr != "SQ") store(tag, h);
      if (tag == DICOMTagNames::transferSyntax) {
        if (auto ts = file_.string(DICOMTagNames::transferSyntax)) file_.transferSyntax = *ts;
      }
      pos = end;
    }
    // A piece of an element's header is left.
    if (pos < size_) endsInside();
  }

 private:
  void endsInside() { file_.cutShort = true; }

  // vr points into the mapped bytes and is empty under implicit VR.
  struct Header {
    std::string_view vr;
    std::uint32_t length = 0;
    std::size_t valueStart = 0;
  };

  // Subtracts instead of adding so that a huge n cannot wrap around. With size 140, position 132
  // has 8 bytes left and position 133 has not; the first test keeps size_ - pos from wrapping when
  // pos is past the end.
  bool remains(std::size_t pos, std::size_t n) const { return pos <= size_ && n <= size_ - pos; }
  DICOMTag tagAt(std::size_t pos) const { return dicomTag(dicom::le16(d_ + pos), dicom::le16(d_ + pos + 2)); }

  // Reads the element header at pos (8 bytes known to remain).
  bool header(std::size_t pos, bool explicitVR, Header& h) const {
    if (!explicitVR) {
      h.vr = {};
      h.length = dicom::le32(d_ + pos + 4);
      h.valueStart = pos + 8;
      return true;
    }
    h.vr = std::string_view(reinterpret_cast<const char*>(d_ + pos + 4), 2);
    // The long form holds its 4-byte length at offset 8 and its value at 12, so 4 bytes beyond
    // those already checked are needed. The short form has a 2-byte length at offset 6 and can
    // never declare an undefined length.
    if (dicom::isLongFormVR(h.vr)) {
      if (!remains(pos, 12)) return false;
      h.length = dicom::le32(d_ + pos + 8);
      h.valueStart = pos + 12;
    } else {
      h.length = dicom::le16(d_ + pos + 6);
      h.valueStart = pos + 8;
    }
    return true;
  }

  void pixelData(const Header& h) {
    if (h.length != dicom::kUndefinedLength) {
      if (h.length == 0) return;
      // A value that runs past the end is clipped, not dropped: 1000 declared bytes with 600 left
      // give a pixelLength of 600 and set cutShort. header() has made sure that valueStart is
      // within the data, so the subtraction cannot wrap.
      if (h.length > size_ - h.valueStart) endsInside();
      file_.pixelOffset = static_cast<std::int64_t>(h.valueStart);
      file_.pixelLength = static_cast<std::int64_t>(std::min<std::size_t>(h.length, size_ - h.valueStart));
      return;
    }
    file_.encapsulated = true;
    std::size_t pos = h.valueStart;
    // The first item is the offset table, present even when its length is 0. It is stepped over so
    // that it does not count as a fragment.
    if (remains(pos, 8) && tagAt(pos) == kItem) {
      const std::uint32_t tableLength = dicom::le32(d_ + pos + 4);
      if (!remains(pos + 8, tableLength)) return endsInside();
      pos += 8 + tableLength;
    }
    std::int64_t total = 0;
    while (remains(pos, 8) && tagAt(pos) == kItem) {
      const std::size_t start = pos + 8;
      const std::uint32_t declared = dicom::le32(d_ + pos + 4);
      // No return here: the part that exists is kept as the last fragment. pos then equals size_,
      // which ends the loop.
      if (declared > size_ - start) endsInside();
      const std::size_t length = std::min<std::size_t>(declared, size_ - start);
      if (length > 0) {
        file_.pixelFragments.push_back({static_cast<std::int64_t>(start), static_cast<std::int64_t>(length)});
        total += static_cast<std::int64_t>(length);
      }
      pos = start + length;
    }
    // The fragments end with a delimiter, never with the file.
    if (!remains(pos, 8)) endsInside();
    // pixelLength adds up the fragments' data without the 8-byte item headers between them.
    // Fragments of 100 and 50 bytes give 150, so pixelOffset + pixelLength is not the end of the
    // data; readers must go by pixelFragments.
    if (!file_.pixelFragments.empty()) {
      file_.pixelOffset = file_.pixelFragments.front().offset;
      file_.pixelLength = total;
    }
  }

  // Steps over an element of undefined length, nested sequences and items included; false when
  // the data ends first.
  bool skipUndefined(std::size_t valueStart, bool explicitVR, std::size_t& out) const {
    std::size_t pos = valueStart;
    // Counts the open sequences of undefined length, beginning with the one just entered. Items
    // are not counted: an item of undefined length has its elements walked by this same loop, and
    // its delimiter is merely passed. One such sequence inside another takes depth from 1 to 2, to
    // 1, to 0. Each pass moves on by at least 8 bytes or returns, so the loop ends on any input.
    std::uint64_t depth = 1;
    while (depth > 0) {
      if (!remains(pos, 8)) return false;
      const DICOMTag tag = tagAt(pos);
      if (tag == kItem) {
        const std::uint32_t length = dicom::le32(d_ + pos + 4);
        pos += 8;
        // An item of known length is jumped in one step, with whatever is nested in it.
        if (length != dicom::kUndefinedLength) {
          if (!remains(pos, length)) return false;
          pos += length;
        }
      } else if (tag == kItemDelimiter) {
        pos += 8;
      } else if (tag == kSequenceDelimiter) {
        pos += 8;
        --depth;
      } else {
        Header h;
        if (!header(pos, explicitVR, h)) return false;
        if (h.length == dicom::kUndefinedLength) {
          ++depth;
          pos = h.valueStart;
        } else {
          if (!remains(h.valueStart, h.length)) return false;
          pos = h.valueStart + h.length;
        }
      }
    }
    out = pos;
    return true;
  }

  void store(DICOMTag tag, const Header& h) {
    // Empty and long values leave no entry, so they look the same as a missing tag later.
    if (h.length < 1 || h.length > 512) return;
    const std::uint8_t* value = d_ + h.valueStart;
    // Kept as decimal text so that intValue() reads it like any number stored as digits: bytes 00
    // 02 become "512". Only the first number of a multi-valued element is kept.
    if ((isBinaryShort(tag) || h.vr == "US") && h.length >= 2) {
      file_.tags[tag] = std::to_string(dicom::le16(value));
      return;
    }
    if (isSkippedBinaryVR(h.vr)) return;
    const std::string_view bytes(reinterpret_cast<const char*>(value), h.length);
    const bool isCharset = tag == DICOMTagNames::specificCharacterSet;
    // The character set element is itself ASCII and changes the encoding only for elements after
    // it. This works because DICOM orders elements by ascending tag, which puts (0008,0005) ahead
    // of the text it governs.
    std::string text = DICOMHeader::decodeText(bytes, isCharset ? DICOMTextEncoding::ascii : encoding_);
    if (isCharset) encoding_ = DICOMHeader::stringEncoding(text);
    file_.tags[tag] = std::move(text);
  }

  const std::uint8_t* d_;
  std::size_t size_;
  DICOMFile& file_;
  DICOMTextEncoding encoding_ = DICOMTextEncoding::isoLatin1;
};

// The first value of a tag converted whole, with an optional leading sign.
template <class Number>
std::optional<Number> firstNumber(const DICOMTags& tags, DICOMTag tag) {
  const auto it = tags.find(tag);
  if (it == tags.end()) return std::nullopt;
  std::string_view piece = text::trimAny(DICOMHeader::firstValue(it->second), " \t");
  // std::from_chars accepts a minus but no plus, so the plus is removed first. "+-5" is refused,
  // as it would otherwise read as -5.
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    if (!piece.empty() && piece.front() == '-') return std::nullopt;
  }
  Number value{};
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The whole piece must be used up: "12abc" gives nothing, and neither does "1.5" when an integer
  // is asked for. A number out of range is refused through ec.
  if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

DICOMFile::DecodeError DICOMFile::DecodeError::unsupported(std::string what) {
  // Built before what is moved into the payload on return.
  const std::string text = "This image is stored as " + what +
                           ", which Orvane cannot decode. The PNG copy shows the same picture.";
  return DecodeError(Kind::unsupported, std::move(what), text);
}

DICOMFile::DecodeError DICOMFile::DecodeError::cutShort() {
  return DecodeError(Kind::cutShort, {}, "This file is cut short: it ends before its image does.");
}

DICOMFile::DecodeError DICOMFile::DecodeError::noPixels() {
  return DecodeError(Kind::noPixels, {}, "This file has no image (for example a dose report).");
}

bool DICOMFile::isDICOM(const std::filesystem::path& file) {
  const auto head = text::readFilePrefix(file, 132);
  return head && head->size() == 132 && head->compare(128, 4, "DICM") == 0;
}

std::optional<DICOMFile> DICOMFile::read(const std::filesystem::path& file) {
  auto mapped = dicom::MappedFile::open(file);
  // Also guarantees that the four signature bytes at offset 128 can be read.
  if (!mapped || mapped->size() <= 140) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(mapped->data() + 128), 4) != "DICM") return std::nullopt;
  DICOMFile result;
  result.url = file;
  // Damaged data is not a failure here: the partly filled result is returned, with cutShort set
  // when the data ended early.
  Parser(mapped->data(), mapped->size(), result).run();
  return result;
}

std::optional<std::string> DICOMFile::string(DICOMTag tag) const {
  const auto it = tags.find(tag);
  // An empty value counts as missing, which lets the fallbacks in callers such as
  // seriesDescription() and laterality() take over.
  if (it == tags.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> DICOMFile::intValue(DICOMTag tag) const {
  return firstNumber<std::int64_t>(tags, tag);
}

std::optional<double> DICOMFile::doubleValue(DICOMTag tag) const {
  return firstNumber<double>(tags, tag);
}

std::int64_t DICOMFile::rows() const {
  return intValue(dicomTag(0x0028, 0x0010)).value_or(0);
}
std::int64_t DICOMFile::columns() const {
  return intValue(dicomTag(0x0028, 0x0011)).value_or(0);
}
std::int64_t DICOMFile::bitsAllocated() const {
  return intValue(dicomTag(0x0028, 0x0100)).value_or(16);
}
std::int64_t DICOMFile::bitsStored() const {
  if (auto v = intValue(dicomTag(0x0028, 0x0101))) return *v;
  return bitsAllocated();
}
std::int64_t DICOMFile::highBit() const {
  if (auto v = intValue(dicomTag(0x0028, 0x0102))) return *v;
  const std::int64_t stored = bitsStored();
  // Without a stored high bit the sample is taken to fill the lowest bits: 12 bits stored give
  // high bit 11. The INT64_MIN case avoids a signed overflow.
  return stored == INT64_MIN ? stored : stored - 1;
}
bool DICOMFile::isSigned() const {
  return intValue(dicomTag(0x0028, 0x0103)) == 1;
}
std::int64_t DICOMFile::samplesPerPixel() const {
  return intValue(dicomTag(0x0028, 0x0002)).value_or(1);
}
std::string DICOMFile::photometric() const {
  return string(dicomTag(0x0028, 0x0004)).value_or("MONOCHROME2");
}
std::int64_t DICOMFile::frames() const {
  return intValue(dicomTag(0x0028, 0x0008)).value_or(1);
}
// The defaults, slope 1 and intercept 0, leave stored values unchanged when rescaled.
double DICOMFile::slope() const {
  return doubleValue(dicomTag(0x0028, 0x1053)).value_or(1.0);
}
double DICOMFile::intercept() const {
  return doubleValue(dicomTag(0x0028, 0x1052)).value_or(0.0);
}
// Several windows may be stored in one element; this and windowWidth() both take the first, so the
// two belong together.
std::optional<double> DICOMFile::windowCenter() const {
  return doubleValue(dicomTag(0x0028, 0x1050));
}
std::optional<double> DICOMFile::windowWidth() const {
  return doubleValue(dicomTag(0x0028, 0x1051));
}
std::string DICOMFile::seriesUID() const {
  return string(DICOMTagNames::seriesInstanceUID).value_or("");
}
std::optional<std::int64_t> DICOMFile::seriesNumber() const {
  return intValue(DICOMTagNames::seriesNumber);
}
std::optional<std::int64_t> DICOMFile::instanceNumber() const {
  return intValue(dicomTag(0x0020, 0x0013));
}
std::string DICOMFile::seriesDescription() const {
  if (auto s = string(DICOMTagNames::seriesDescription)) return *s;
  return string(dicomTag(0x0018, 0x1030)).value_or("");
}
std::string DICOMFile::modality() const {
  return string(DICOMTagNames::modality).value_or("");
}

std::optional<std::string> DICOMFile::laterality() const {
  auto value = string(dicomTag(0x0020, 0x0062));
  // The second tag is tried only when the first is missing or empty. An unknown code in the first
  // gives nullopt without a second try.
  if (!value) value = string(dicomTag(0x0020, 0x0060));
  if (!value) return std::nullopt;
  const std::string upper = text::asciiUppercase(*value);
  if (upper == "L") return "Left";
  if (upper == "R") return "Right";
  if (upper == "B") return "Both sides";
  return std::nullopt;
}

bool DICOMFile::hasPixels() const {
  // Stays true for a file cut short inside its pixel data, as long as some bytes of it are there.
  return pixelLength > 0 && rows() > 0 && columns() > 0;
}

const std::vector<std::pair<DICOMTag, std::string>>& DICOMFile::display() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. The order of the entries is the order shown.
  static const std::vector<std::pair<DICOMTag, std::string>> list = {
      {dicomTag(0x0008, 0x0060), "Modality"},
      {dicomTag(0x0008, 0x0020), "Study date"},
      {dicomTag(0x0008, 0x0030), "Study time"},
      {dicomTag(0x0008, 0x1030), "Study"},
      {dicomTag(0x0008, 0x103E), "Series"},
      {dicomTag(0x0018, 0x1030), "Protocol"},
      {dicomTag(0x0018, 0x0015), "Body part"},
      {dicomTag(0x0020, 0x0062), "Image laterality"},
      {dicomTag(0x0020, 0x0060), "Laterality"},
      {dicomTag(0x0018, 0x5101), "View"},
      {dicomTag(0x0018, 0x5100), "Patient position"},
      {dicomTag(0x0008, 0x0080), "Institution"},
      {dicomTag(0x0008, 0x0070), "Manufacturer"},
      {dicomTag(0x0008, 0x1090), "Model"},
      {dicomTag(0x0018, 0x0087), "Field strength (T)"},
      {dicomTag(0x0018, 0x0024), "Sequence"},
      {dicomTag(0x0018, 0x0080), "Repetition time (ms)"},
      {dicomTag(0x0018, 0x0081), "Echo time (ms)"},
      {dicomTag(0x0018, 0x0050), "Slice thickness (mm)"},
      {dicomTag(0x0018, 0x0088), "Slice spacing (mm)"},
      {dicomTag(0x0020, 0x1041), "Slice location (mm)"},
      {dicomTag(0x0028, 0x0030), "Pixel spacing (mm)"},
      {dicomTag(0x0018, 0x1164), "Detector pixel spacing (mm)"},
      {dicomTag(0x0018, 0x0060), "Tube voltage (kV)"},
      {dicomTag(0x0018, 0x1152), "Exposure (mAs)"},
      {dicomTag(0x0020, 0x0011), "Series number"},
      {dicomTag(0x0020, 0x0013), "Image number"},
      {dicomTag(0x0028, 0x0010), "Rows"},
      {dicomTag(0x0028, 0x0011), "Columns"},
      {dicomTag(0x0028, 0x0101), "Bits stored"},
      {dicomTag(0x0028, 0x0004), "Photometric interpretation"},
      {dicomTag(0x0028, 0x1050), "Stored window center"},
      {dicomTag(0x0028, 0x1051), "Stored window width"},
      {dicomTag(0x0028, 0x1052), "Rescale intercept"},
      {dicomTag(0x0028, 0x1053), "Rescale slope"},
  };
  return list;
}

std::string DICOMFile::syntaxName(std::string_view uid) {
  static const std::unordered_map<std::string_view, std::string_view> names = {
      {"1.2.840.10008.1.2", "uncompressed (implicit VR)"},
      {"1.2.840.10008.1.2.1", "uncompressed (explicit VR)"},
      {"1.2.840.10008.1.2.2", "uncompressed big-endian data"},
      {"1.2.840.10008.1.2.5", "RLE-compressed data"},
      {"1.2.840.10008.1.2.4.50", "JPEG"},
      {"1.2.840.10008.1.2.4.51", "JPEG"},
      {"1.2.840.10008.1.2.4.57", "lossless JPEG"},
      {"1.2.840.10008.1.2.4.70", "lossless JPEG"},
      {"1.2.840.10008.1.2.4.80", "JPEG-LS"},
      {"1.2.840.10008.1.2.4.81", "JPEG-LS"},
      {"1.2.840.10008.1.2.4.90", "JPEG 2000"},
      {"1.2.840.10008.1.2.4.91", "JPEG 2000"},
  };
  // Only an exact match finds a name; any other UID is returned inside the phrase so that it can
  // still be identified.
  const auto it = names.find(uid);
  if (it != names.end()) return std::string(it->second);
  return "transfer syntax " + std::string(uid);
}

}  // namespace orvane
