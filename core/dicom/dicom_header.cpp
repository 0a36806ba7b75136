#include "core/dicom/dicom_header.h"

#include <unicode/ucnv.h>
#include <unistd.h>

#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "core/dicom/dicom_bytes.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr std::size_t kHeaderWindow = 262144;
constexpr std::size_t kHeaderFirstRead = 8192;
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

// Bytes in a character set (an ICU converter name) as UTF-8; nothing when a byte sequence is not
// valid in it. One converter per set and thread, kept for the next value.
std::optional<std::string> decodeWith(const std::string& charset, std::string_view bytes) {
  thread_local std::map<std::string, std::unique_ptr<UConverter, ConverterCloser>> converters;
  auto& converter = converters[charset];
  UErrorCode status = U_ZERO_ERROR;
  if (!converter) {
    converter.reset(ucnv_open(charset.c_str(), &status));
    if (U_FAILURE(status)) {
      converter.reset();
      return std::nullopt;
    }
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
  }
  ucnv_reset(converter.get());
  std::u16string utf16(bytes.size() * 2 + 4, u'\0');
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(converter.get(), utf16.data(), static_cast<int32_t>(utf16.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(n) * 3);
  UErrorCode utf8Status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, reinterpret_cast<const UChar*>(utf16.data()), n, &utf8Status);
  out.resize(static_cast<std::size_t>(length));
  utf8Status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, nullptr, reinterpret_cast<const UChar*>(utf16.data()), n, &utf8Status);
  if (U_FAILURE(utf8Status) && utf8Status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  return out;
}

// The character set a defined term names, as an ICU converter name.
std::optional<std::string> charsetOfTerm(std::string_view term) {
  static const std::map<std::string, std::string, std::less<>> sets = {
      {"ISO_IR 6", "US-ASCII"},
      {"ISO 2022 IR 6", "US-ASCII"},
      {"ISO_IR 100", "ISO-8859-1"},
      {"ISO 2022 IR 100", "ISO-8859-1"},
      {"ISO_IR 101", "ISO-8859-2"},
      {"ISO 2022 IR 101", "ISO-8859-2"},
      {"ISO_IR 109", "ISO-8859-3"},
      {"ISO 2022 IR 109", "ISO-8859-3"},
      {"ISO_IR 110", "ISO-8859-4"},
      {"ISO 2022 IR 110", "ISO-8859-4"},
      {"ISO_IR 144", "ISO-8859-5"},
      {"ISO 2022 IR 144", "ISO-8859-5"},
      {"ISO_IR 127", "ISO-8859-6"},
      {"ISO 2022 IR 127", "ISO-8859-6"},
      {"ISO_IR 126", "ISO-8859-7"},
      {"ISO 2022 IR 126", "ISO-8859-7"},
      {"ISO_IR 138", "ISO-8859-8"},
      {"ISO 2022 IR 138", "ISO-8859-8"},
      {"ISO_IR 148", "ISO-8859-9"},
      {"ISO 2022 IR 148", "ISO-8859-9"},
      {"ISO_IR 203", "ISO-8859-15"},
      {"ISO 2022 IR 203", "ISO-8859-15"},
      {"ISO_IR 166", "TIS-620"},
      {"ISO 2022 IR 166", "TIS-620"},
      {"ISO_IR 13", "Shift_JIS"},
      {"ISO 2022 IR 13", "Shift_JIS"},
      {"ISO_IR 192", "UTF-8"},
      {"GB18030", "GB18030"},
      {"GBK", "GBK"},
  };
  const auto found = sets.find(term);
  if (found == sets.end()) return std::nullopt;
  return found->second;
}

// The set an ISO 2022 escape sequence designates, and whether it is a two-byte set used in the
// lower half (G0) rather than the upper half (G1). The JIS sets go back through an ICU ISO 2022
// converter, with the escape that designates them.
struct Designation {
  std::string charset;
  bool g0 = false;
  std::string escape;  // for the JIS two-byte sets
};

std::optional<Designation> designation(std::string_view escape) {
  static const std::map<std::string, Designation, std::less<>> known = {
      {"(B", {"US-ASCII", true, ""}},          {"(J", {"US-ASCII", true, ""}},
      {"$B", {"ISO-2022-JP", true, "\x1B$B"}}, {"$(D", {"ISO-2022-JP-2", true, "\x1B$(D"}},
      {")I", {"Shift_JIS", false, ""}},        {"-A", {"ISO-8859-1", false, ""}},
      {"-B", {"ISO-8859-2", false, ""}},       {"-C", {"ISO-8859-3", false, ""}},
      {"-D", {"ISO-8859-4", false, ""}},       {"-L", {"ISO-8859-5", false, ""}},
      {"-G", {"ISO-8859-6", false, ""}},       {"-F", {"ISO-8859-7", false, ""}},
      {"-H", {"ISO-8859-8", false, ""}},       {"-M", {"ISO-8859-9", false, ""}},
      {"-T", {"TIS-620", false, ""}},          {"-b", {"ISO-8859-15", false, ""}},
      {"$)C", {"EUC-KR", false, ""}},          {"$)A", {"GB2312", false, ""}},
  };
  const auto found = known.find(escape);
  if (found == known.end()) return std::nullopt;
  return found->second;
}

// A value under ISO 2022 code extensions: runs between escape sequences are decoded in the set
// designated for their half, lower-half bytes in G0 and upper-half bytes in G1.
std::optional<std::string> decodeExtended(std::string_view bytes, const std::string& initial) {
  Designation g0{"US-ASCII", true, ""};
  Designation g1{initial == "US-ASCII" ? "ISO-8859-1" : initial, false, ""};
  std::string out;
  std::string run;
  bool runHigh = false;
  auto flush = [&]() -> bool {
    if (run.empty()) return true;
    const Designation& set = runHigh ? g1 : g0;
    std::string input = set.escape.empty() ? run : set.escape + run + "\x1B(B";
    auto decoded = decodeWith(set.charset, input);
    run.clear();
    if (!decoded) return false;
    out += *decoded;
    return true;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == 0x1B) {
      if (!flush()) return std::nullopt;
      std::size_t end = i + 1;
      // Intermediate bytes (0x20-0x2F), then one final byte.
      while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
             static_cast<unsigned char>(bytes[end]) <= 0x2F)
        ++end;
      if (end >= bytes.size()) return std::nullopt;
      const auto set = designation(bytes.substr(i + 1, end - i));
      if (!set) return std::nullopt;
      (set->g0 ? g0 : g1) = *set;
      i = end + 1;
      continue;
    }
    const bool high = c >= 0x80;
    if (high != runHigh && !flush()) return std::nullopt;
    runHigh = high;
    run.push_back(static_cast<char>(c));
    ++i;
  }
  if (!flush()) return std::nullopt;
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
    std::size_t target = std::min(limit_, std::max({needed, bytes_.size() * 2, kHeaderFirstRead}));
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

struct ElementWalk {
  Window& window;
  bool explicitVR;
  DICOMTextEncoding encoding = DICOMTextEncoding::isoLatin1;
};

bool sequence(ElementWalk& w, std::size_t& pos, int depth);

bool element(ElementWalk& w, std::size_t& pos, int depth, DICOMTags* target, bool captureAll) {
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
bool sequence(ElementWalk& w, std::size_t& pos, int depth) {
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
  Window win(opened->fd(), std::min(kHeaderWindow, opened->size()));
  if (!win.has(0, 133) || std::string_view(reinterpret_cast<const char*>(win.at(128)), 4) != "DICM")
    return {};

  std::size_t pos = 132;
  DICOMTags meta;
  ElementWalk w{win, true};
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
  DICOMTextEncoding encoding = DICOMTextEncoding::isoLatin1;
  if (auto charset = charsetOfTerm(upper); charset && *charset != "US-ASCII") encoding.charset = *charset;
  // Several ISO 2022 terms: values may switch sets with escape sequences.
  int values = 0;
  bool extended = false;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t stop = std::min(value.find('\\', start), value.size());
    const std::string term =
        text::asciiUppercase(text::trimAsciiWhiteSpace(value.substr(start, stop - start)));
    extended = extended || term.starts_with("ISO 2022");
    ++values;
    start = stop + 1;
  }
  encoding.codeExtensions = extended && values > 1;
  return encoding;
}

std::string decodeText(std::string_view bytes, const DICOMTextEncoding& encoding) {
  std::string out;
  std::optional<std::string> decoded;
  if (encoding.codeExtensions) {
    decoded = decodeExtended(bytes, encoding.charset);
  } else if (encoding.charset == "UTF-8") {
    if (text::isValidUtf8(bytes)) decoded = std::string(bytes);
  } else if (encoding.charset != "ISO-8859-1" && encoding.charset != "US-ASCII") {
    decoded = decodeWith(encoding.charset, bytes);
  }
  // ASCII bytes above 0x7F, and anything not valid in its set, read as Latin 1.
  if (decoded)
    out = std::move(*decoded);
  else
    appendLatin1(out, bytes);
  // Trimming after decoding: in the multi-byte sets a space byte can be part of a character.
  const std::string_view trimmed = text::trimAny(out, std::string_view(" \0", 2));
  return std::string(trimmed);
}

}  // namespace DICOMHeader
}  // namespace orvane
