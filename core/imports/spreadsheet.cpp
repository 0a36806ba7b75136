#include "core/imports/spreadsheet.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/pdf/render_error.h"
#include "core/platform/zip_archive.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/real_text.h"
#include "core/text/utf8.h"

namespace orvane::Spreadsheet {

namespace {

// A delimited-text file larger than this is no hand-kept log; it is refused before it is read.
constexpr std::size_t kMaxTextFileBytes = std::size_t{256} << 20;

// Seconds from 1970-01-01 to 0001-01-01 and to 10000-01-01, the span that isoFormat can write.
constexpr double kFirstSecond = -62135596800.0;
constexpr double kEndSecond = 253402300800.0;

}  // namespace

std::optional<Instant> instantFromSeconds(double seconds) {
  if (!std::isfinite(seconds) || seconds < kFirstSecond || seconds >= kEndSecond) return std::nullopt;
  const double milliseconds = std::round(seconds * 1000.0);
  if (milliseconds >= kEndSecond * 1000.0) return std::nullopt;
  return Instant(std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds)));
}

std::string isoFormat(Instant instant) {
  using namespace std::chrono;
  const auto day = floor<days>(instant);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(instant - day));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return buf;
}

bool Cell::isEmpty() const {
  switch (kind()) {
    case Kind::empty:
      return true;
    case Kind::text:
      return text::trimSpacesAndTabs(textValue()).empty();
    default:
      return false;
  }
}

std::string Cell::string() const {
  switch (kind()) {
    case Kind::text:
      return textValue();
    case Kind::empty:
      return {};
    case Kind::date:
      return isoFormat(dateValue());
    case Kind::number: {
      const double x = numberValue();
      // std::round rounds halves away from zero; -0.0 is written as 0.
      if (x == std::round(x) && std::fabs(x) < 1e12) return std::to_string(static_cast<std::int64_t>(x));
      return text::realText(x);
    }
  }
  return {};
}

// ---- Delimited text ----

namespace {

// The code point that starts at byte i (valid UTF-8 assumed, as decoded text is).
UChar32 codePointAt(std::string_view s, std::size_t i) {
  UChar32 c = 0;
  int32_t offset = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), offset, static_cast<int32_t>(s.size()), c);
  return c;
}

UChar32 codePointBefore(std::string_view s, std::size_t i) {
  UChar32 c = 0;
  int32_t offset = static_cast<int32_t>(i);
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, offset, c);
  return c;
}

// True when the ASCII punctuation at byte i is a user-perceived character of its own: a combining
// mark, joiner or spacing mark after it, or a prepended mark before it, would make it part of a
// larger character (and then it is ordinary text). ASCII neighbours never join.
bool standsAlone(std::string_view s, std::size_t i) {
  if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80) {
    const auto next = u_getIntPropertyValue(codePointAt(s, i + 1), UCHAR_GRAPHEME_CLUSTER_BREAK);
    if (next == U_GCB_EXTEND || next == U_GCB_ZWJ || next == U_GCB_SPACING_MARK) return false;
  }
  if (i > 0 && static_cast<unsigned char>(s[i - 1]) >= 0x80) {
    if (u_getIntPropertyValue(codePointBefore(s, i), UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND)
      return false;
  }
  return true;
}

// Length of the newline character at byte i (LF, VT, FF, CR or CR LF, NEL, LS, PS), or 0.
std::size_t newlineAt(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (c >= '\n' && c <= '\f') return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

char chooseDelimiter(std::string_view text) {
  // The sample line is the first line with anything in it.
  std::size_t start = 0;
  std::size_t end = 0;
  for (std::size_t i = 0;;) {
    if (i == text.size()) {
      end = i;
      break;
    }
    const std::size_t newline = newlineAt(text, i);
    if (newline == 0) {
      ++i;
      continue;
    }
    if (i > start) {
      end = i;
      break;
    }
    i += newline;
    start = i;
  }
  std::array<std::size_t, 3> counts{};
  constexpr std::array<char, 3> candidates{';', '\t', ','};
  for (std::size_t i = start; i < end; ++i) {
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (text[i] == candidates[k] && (candidates[k] == '\t' || standsAlone(text, i))) ++counts[k];
    }
  }
  std::size_t best = 0;
  for (std::size_t k = 1; k < candidates.size(); ++k) {
    if (counts[k] > counts[best]) best = k;
  }
  return candidates[best];
}

class CsvParser {
 public:
  CsvParser(std::string_view text, char delimiter, std::size_t maxCells)
      : text_(text), delimiter_(delimiter), maxCells_(maxCells) {
    special_.fill(false);
    special_['"'] = special_[static_cast<unsigned char>(delimiter)] = special_['\r'] = special_['\n'] = true;
  }

  std::vector<Row> parse() {
    std::size_t i = 0;
    const std::size_t n = text_.size();
    while (i < n) {
      if (inQuotes_) {
        const std::size_t quote = text_.find('"', i);
        if (quote == std::string_view::npos) {
          field_.append(text_.substr(i));
          i = n;
          break;
        }
        field_.append(text_.substr(i, quote - i));
        i = quote;
        if (!standsAlone(text_, i)) {
          field_ += '"';
          ++i;
          continue;
        }
        if (i + 1 == n) {
          i = n;
          break;
        }
        if (text_[i + 1] == '"' && standsAlone(text_, i + 1)) {
          field_ += '"';
          i += 2;
          continue;
        }
        inQuotes_ = false;
        ++i;
        continue;
      }
      // Unquoted: ordinary text runs up to the next byte that may be special.
      std::size_t j = i;
      while (j < n && !special_[static_cast<unsigned char>(text_[j])]) ++j;
      if (j > i) {
        field_.append(text_.substr(i, j - i));
        i = j;
        if (i == n) break;
      }
      const char c = text_[i];
      if (c == '\n' || c == '\r') {
        endField();
        endRow();
        i += c == '\r' && i + 1 < n && text_[i + 1] == '\n' ? 2 : 1;
        continue;
      }
      // The tab is a control character: nothing ever joins it.
      if (c != '\t' && !standsAlone(text_, i)) {
        field_ += c;
        ++i;
        continue;
      }
      if (c == '"' && field_.empty()) {
        inQuotes_ = true;
        quoted_ = true;
      } else if (c == delimiter_) {
        endField();
      } else {
        field_ += c;
      }
      ++i;
    }
    if (!field_.empty() || !row_.empty()) {
      endField();
      rows_.push_back(std::move(row_));
    }
    return std::move(rows_);
  }

 private:
  void endField() {
    if (++cells_ > maxCells_) throw ReadError::tooManyCells();
    row_.push_back(!field_.empty() || quoted_ ? Cell::text(field_) : Cell::empty());
    field_.clear();
    quoted_ = false;
  }

  void endRow() {
    const std::size_t width = row_.size();
    if (!(width == 1 && row_.front().isEmpty())) rows_.push_back(std::move(row_));
    row_ = Row();
    row_.reserve(width);
  }

  std::string_view text_;
  char delimiter_;
  std::array<bool, 256> special_{};
  std::string field_;
  bool quoted_ = false;
  bool inQuotes_ = false;
  std::size_t maxCells_;
  std::size_t cells_ = 0;
  Row row_;
  std::vector<Row> rows_;
};

// Converts bytes in a legacy charset to UTF-8; nothing when a byte has no mapping.
std::optional<std::string> convertToUtf8(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(charset, &status), &ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string units(bytes.size() + 1, u'\0');
  const int32_t length = ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()),
                                       bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &written, units.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  utf8.resize(static_cast<std::size_t>(written));
  return utf8;
}

}  // namespace

std::vector<Row> csvRows(std::string_view text, std::size_t maxCells) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return CsvParser(text, chooseDelimiter(text), maxCells).parse();
}

std::optional<std::string> decodeText(std::string_view bytes) {
  // A byte-order mark names UTF-16 unambiguously; read any other way the text would be garbage.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    if (auto text = convertToUtf8(bytes.substr(2), bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE")) return text;
  }
  if (text::isValidUtf8(bytes)) return std::string(bytes);
  // Windows-1250 leaves five bytes unassigned; ICU would map them to control characters.
  if (bytes.find_first_of(std::string_view("\x81\x83\x88\x90\x98", 5)) == std::string_view::npos) {
    if (auto text = convertToUtf8(bytes, "windows-1250")) return text;
  }
  // ISO 8859-2 assigns every byte, so ISO 8859-1 is only the last resort should that ever fail.
  if (auto text = convertToUtf8(bytes, "ISO-8859-2")) return text;
  return convertToUtf8(bytes, "ISO-8859-1");
}

namespace {

std::vector<Table> delimitedTables(const std::filesystem::path& file) {
  std::string problem;
  auto opened = text::openRegularFile(file, &problem);
  if (!opened) throw Error("Cannot read " + file.filename().string() + ": " + problem);
  if (opened->size() > kMaxTextFileBytes) throw ReadError::unreadable("the file is too large");
  auto bytes = opened->readUpTo(kMaxTextFileBytes + 1);
  if (!bytes) throw Error("Cannot read " + file.filename().string() + ": " + std::strerror(errno));
  if (bytes->size() > kMaxTextFileBytes) throw ReadError::unreadable("the file is too large");
  // Most logs are UTF-8 already: their bytes are kept rather than copied.
  auto text = text::isValidUtf8(*bytes) ? std::optional<std::string>(std::move(*bytes)) : decodeText(*bytes);
  if (!text) throw RenderError::unreadable(file.filename().string());
  // Byte-order marks anywhere (files joined together) are no content.
  std::string cleaned;
  if (text->find("\xEF\xBB\xBF") != std::string::npos) {
    cleaned.reserve(text->size());
    std::string_view rest = *text;
    for (std::size_t mark; (mark = rest.find("\xEF\xBB\xBF")) != std::string_view::npos;) {
      cleaned.append(rest.substr(0, mark));
      rest.remove_prefix(mark + 3);
    }
    cleaned.append(rest);
    text = std::move(cleaned);
  }
  return {Table{file.stem().string(), csvRows(*text)}};
}

ReadError archiveError(const platform::ZipError& error) {
  return ReadError::unreadable(error.what());
}

}  // namespace

std::vector<std::string> zipEntries(const std::filesystem::path& archive) {
  try {
    return platform::ZipArchive::open(archive).entryNames();
  } catch (const platform::ZipError& error) {
    throw archiveError(error);
  }
}

std::string zipData(const std::filesystem::path& archive, std::string_view entry) {
  try {
    return platform::ZipArchive::open(archive).read(entry);
  } catch (const platform::ZipError& error) {
    throw archiveError(error);
  }
}

std::vector<Table> tables(const std::filesystem::path& given) {
  // A package folder may be named with a trailing slash.
  const std::filesystem::path file = given.has_filename() ? given : given.parent_path();
  std::string extension = file.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const std::string lower = text::asciiLowercase(extension);
  if (lower == "numbers") return numbersTables(file);
  if (lower == "xlsx") return xlsxTables(file);
  if (lower == "csv" || lower == "tsv" || lower == "txt") return delimitedTables(file);
  throw ReadError::unsupported(extension);
}

}  // namespace orvane::Spreadsheet
