#include "core/text/charset.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

#include "core/text/utf8.h"

namespace orvane::text {

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter openConverter(std::string_view ianaName) {
  if (ianaName.empty()) return nullptr;
  const std::string name(ianaName);
  UErrorCode status = U_ZERO_ERROR;
  Converter c(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  return c;
}

bool asciiOnly(std::string_view bytes) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string lowerAscii(std::string_view name) {
  std::string lower;
  for (const char c : name) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower;
}

// Charsets in which ASCII bytes stand for themselves (not UTF-16, UTF-7 and the like).
bool asciiCompatible(const std::string& lower) {
  for (const std::string_view prefix :
       {"us-ascii", "ascii", "iso-8859-", "iso8859", "windows-12", "cp12", "latin"})
    if (lower.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::optional<std::string> charsetName(std::string_view ianaName) {
  const Converter c = openConverter(ianaName);
  if (!c) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const char* name = ucnv_getName(c.get(), &status);
  if (U_FAILURE(status) || !name) return std::nullopt;
  return std::string(name);
}

std::string decodeCharset(std::string_view bytes, std::string_view ianaName) {
  // UTF-8 and plain ASCII text, by far the most common, need no converter.
  const std::string lower = lowerAscii(ianaName);
  if (lower.empty() || lower == "utf-8" || lower == "utf8") return repairUtf8(bytes);
  if (asciiCompatible(lower) && asciiOnly(bytes)) return std::string(bytes);
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return repairUtf8(bytes);
  const Converter c = openConverter(ianaName);
  if (!c) return repairUtf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  // Stop at the first byte sequence the charset does not define: the text then is not in it.
  ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return repairUtf8(bytes);
  const icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), c.get(), status);
  if (U_FAILURE(status) || text.isBogus()) return repairUtf8(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace orvane::text
