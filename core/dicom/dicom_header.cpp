#include "core/dicom/dicom_header.h"

#include <unicode/ucnv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/dicom/dicom_bytes.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr std::size_t kWindow = 262144;
constexpr std::size_t kFirstRead = 8192;
constexpr int kMaxDepth = 16;

void appendLatin1(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::optional<std::string> decodeLatin2(std::string_view bytes) {
  thread_local std::unique_ptr<UConverter, ConverterCloser> converter;
  UErrorCode status = U_ZERO_ERROR;
  if (!converter) {
    converter.reset(ucnv_open("ISO-8859-2", &status));
    if (U_FAILURE(status)) {
      converter.reset();
      return std::nullopt;
    }
  }
  ucnv_reset(converter.get());
  // ISO 8859-2 maps every byte to one BMP code point, so one UTF-16 unit per byte.
  std::u16string utf16(bytes.size(), u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (int32_t i = 0; i < n; ++i) {
    const char16_t u = utf16[static_cast<std::size_t>(i)];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

// The first 256 KiB of a file, fetched only as far as the walk needs them. Checks that a value
// ends inside the window use the window's size alone, so skipped values are never read.
class Window {
 public:
  explicit Window(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

  std::size_t limit() const { return limit_; }

  // True when n bytes at pos lie inside the window; fetches them when needed.
  bool has(std::size_t pos, std::size_t n) {
    if (pos > limit_ || n > limit_ - pos) return false;
    if (pos + n <= bytes_.size()) return true;
    return fetch(pos + n) && pos + n <= bytes_.size();
  }

  const std::uint8_t* at(std::size_t pos) const { return bytes_.data() + pos; }
  std::uint16_t u16(std::size_t pos) const { return dicom::le16(at(pos)); }
  std::uint32_t u32(std::size_t pos) const { return dicom::le32(at(pos)); }

 private:
  bool fetch(std::size_t needed) {
    std::size_t target = std::min(limit_, std::max({needed, bytes_.size() * 2, kFirstRead}));
    std::size_t have = bytes_.size();
    bytes_.resize(target);
    while (have < target) {
      const ssize_t got = ::pread(fd_, bytes_.data() + have, target - have, static_cast<off_t>(have));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The file ended early or failed: what was read so far is the whole window.
        limit_ = have;
        break;
      }
      have += static_cast<std::size_t>(got);
    }
    bytes_.resize(have);
    return have >= needed;
  }

  int fd_;
  std::size_t limit_;
  std::vector<std::uint8_t> bytes_;
};

struct Walk {
  Window& window;
  bool explicitVR;
  DICOMTextEncoding encoding = DICOMTextEncoding::isoLatin1;
};

bool sequence(Walk& w, std::size_t& pos, int depth);

bool element(Walk& w, std::size_t& pos, int depth, DICOMTags* target, bool captureAll) {
  Window& win = w.window;
  if (depth > kMaxDepth || !win.has(pos, 8)) return false;
  const DICOMTag tag = dicomTag(win.u16(pos), win.u16(pos + 2));
  std::uint32_t length = 0;
  std::size_t valueStart = 0;
  bool isSequence = false;
  if (w.explicitVR) {
    const std::string_view vr(reinterpret_cast<const char*>(win.at(pos + 4)), 2);
    isSequence = vr == "SQ";
    if (dicom::isLongFormVR(vr)) {
      if (!win.has(pos, 12)) return false;
      length = win.u32(pos + 8);
      valueStart = pos + 12;
    } else {
      length = win.u16(pos + 6);
      valueStart = pos + 8;
    }
  } else {
    length = win.u32(pos + 4);
    valueStart = pos + 8;
  }
  pos = valueStart;
  if (length == dicom::kUndefinedLength) return sequence(w, pos, depth + 1);
  const std::size_t end = valueStart + length;
  if (end > win.limit()) return false;
  // A sequence of defined length is stepped over whole: nothing inside one is stored, and
  // walking its items could not change where the reading goes on.
  if (!isSequence && depth == 0 && target && (captureAll || DICOMHeader::wanted().contains(tag))) {
    if (!win.has(valueStart, length)) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(win.at(valueStart)), length);
    const bool isCharset = tag == DICOMTagNames::specificCharacterSet;
    std::string text = DICOMHeader::decodeText(bytes, isCharset ? DICOMTextEncoding::ascii : w.encoding);
    if (isCharset) w.encoding = DICOMHeader::stringEncoding(text);
    (*target)[tag] = std::move(text);
  }
  pos = end;
  return true;
}

// The position is at the first item of an element of undefined length.
bool sequence(Walk& w, std::size_t& pos, int depth) {
  Window& win = w.window;
  if (depth > kMaxDepth) return false;
  for (;;) {
    if (!win.has(pos, 8)) return false;
    const std::uint16_t group = win.u16(pos);
    const std::uint16_t elem = win.u16(pos + 2);
    const std::uint32_t length = win.u32(pos + 4);
    pos += 8;
    if (group != 0xFFFE) return false;
    if (elem == 0xE0DD) return true;
    if (elem == 0xE000 && length == dicom::kUndefinedLength) {
      if (depth >= kMaxDepth) return false;
      for (;;) {
        if (!win.has(pos, 8)) return false;
        const std::uint16_t g = win.u16(pos);
        if (g == 0xFFFE && win.u16(pos + 2) == 0xE00D) {
          pos += 8;
          break;
        }
        if (g == 0x7FE0) return false;
        if (!element(w, pos, depth + 1, nullptr, false)) return false;
      }
      continue;
    }
    // An item of defined length, or a stray delimiter, is stepped over with its contents.
    if (elem == 0xE000 || length != dicom::kUndefinedLength) {
      if (pos > win.limit() || length > win.limit() - pos) return false;
      pos += length;
    }
  }
}

}  // namespace

namespace DICOMHeader {

const std::unordered_set<DICOMTag>& wanted() {
  using namespace DICOMTagNames;
  static const std::unordered_set<DICOMTag> tags = {
      specificCharacterSet, studyDate,        modality,          institutionName, studyDescription,
      seriesDescription,    bodyPartExamined, seriesInstanceUID, seriesNumber,
  };
  return tags;
}

DICOMTags read(const std::filesystem::path& file) {
  const auto opened = text::openRegularFile(file);
  if (!opened) return {};
  Window win(opened->fd(), std::min(kWindow, opened->size()));
  if (!win.has(0, 133) || std::string_view(reinterpret_cast<const char*>(win.at(128)), 4) != "DICM")
    return {};

  std::size_t pos = 132;
  DICOMTags meta;
  Walk w{win, true};
  while (win.has(pos, 8) && win.u16(pos) == 0x0002) {
    if (!element(w, pos, 0, &meta, true)) break;
  }
  const auto syntax = meta.find(DICOMTagNames::transferSyntax);
  if (syntax != meta.end() && syntax->second == dicom::kExplicitBigEndian) return {};
  w.explicitVR = !(syntax != meta.end() && syntax->second == dicom::kImplicitLittleEndian);

  DICOMTags result;
  while (win.has(pos, 8)) {
    const std::uint16_t group = win.u16(pos);
    if (group == 0x7FE0 || (group == 0xFFFE && win.u16(pos + 2) == 0xE00D)) break;
    if (!element(w, pos, 0, &result, false)) break;
  }
  return result;
}

std::string_view firstValue(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t stop = std::min(text.find('\\', start), text.size());
    if (stop > start) return text.substr(start, stop - start);
    start = stop + 1;
  }
  return {};
}

DICOMTextEncoding stringEncoding(const std::optional<std::string>& specificCharacterSet) {
  const std::string_view value =
      specificCharacterSet ? std::string_view(*specificCharacterSet) : std::string_view();
  const std::string upper = text::asciiUppercase(text::trimAsciiWhiteSpace(firstValue(value)));
  if (upper == "ISO_IR 192") return DICOMTextEncoding::utf8;
  if (upper == "ISO_IR 101") return DICOMTextEncoding::isoLatin2;
  return DICOMTextEncoding::isoLatin1;
}

std::string decodeText(std::string_view bytes, DICOMTextEncoding encoding) {
  std::string out;
  switch (encoding) {
    case DICOMTextEncoding::utf8:
      if (text::isValidUtf8(bytes)) {
        out.assign(bytes);
      } else {
        appendLatin1(out, bytes);
      }
      break;
    case DICOMTextEncoding::isoLatin2:
      if (auto decoded = decodeLatin2(bytes)) {
        out = std::move(*decoded);
      } else {
        appendLatin1(out, bytes);
      }
      break;
    case DICOMTextEncoding::ascii:  // bytes above 0x7F are not ASCII: read as Latin 1
    case DICOMTextEncoding::isoLatin1:
      appendLatin1(out, bytes);
      break;
  }
  // Spaces and NULs are single bytes in every encoding above, so trimming bytes is exact.
  const std::string_view trimmed = text::trimAny(out, std::string_view(" \0", 2));
  return std::string(trimmed);
}

}  // namespace DICOMHeader
}  // namespace orvane
