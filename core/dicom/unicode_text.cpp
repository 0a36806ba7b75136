/*
 * Wraps ICU for callers that hold UTF-8: text is converted to ICU's UTF-16 strings, worked on and
 * converted back. A failed normalization or replacement falls back to simpler or unchanged text,
 * while an unavailable normalizer or an invalid pattern throws.
 */
#include "core/dicom/unicode_text.h"

#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

#include "core/text/utf8.h"

namespace orvane::unicode {

namespace {

icu::UnicodeString toUnicode(std::string_view utf8) {
  // ICU lengths are 32-bit signed, so the text must be shorter than 2 GiB.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// ICU owns the shared instance; callers borrow it and must not delete it.
const icu::Normalizer2& nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error("ICU normalizer unavailable");
  return *n;
}

const icu::Normalizer2& nfdInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || !n) throw std::runtime_error("ICU normalizer unavailable");
  return *n;
}

}  // namespace

std::string lowercased(std::string_view utf8) {
  return toUtf8(toUnicode(utf8).toLower());
}

std::string uppercased(std::string_view utf8) {
  return toUtf8(toUnicode(utf8).toUpper());
}

// Decomposing first splits an accent from its letter, so that it can be dropped: "Á" becomes A
// plus a combining acute, then "A", then "a". The final composition rejoins what decomposition
// split but did not drop, such as Korean syllables.
std::string folded(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString decomposed = nfdInstance().normalize(toUnicode(utf8), status);
  if (U_FAILURE(status)) return lowercased(utf8);
  icu::UnicodeString stripped;
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
    // A character outside the basic plane takes two UTF-16 units, so the step is 1 or 2.
    i += U16_LENGTH(c);
  }
  // Letters without a decomposition (ł, ø, đ) keep their shape; only marks are dropped.
  stripped.foldCase();
  status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfcInstance().normalize(stripped, status);
  return toUtf8(U_FAILURE(status) ? stripped : composed);
}

std::string nfc(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfcInstance().normalize(toUnicode(utf8), status);
  return U_FAILURE(status) ? std::string(utf8) : toUtf8(composed);
}

std::string capitalized(std::string_view utf8) {
  const std::string first = text::prefixCharacters(utf8, 1);
  // The rest is cut by the byte size of the original first character, since upper-casing can
  // change its length: "ßa" gives "SSa".
  return uppercased(first) + std::string(utf8.substr(first.size()));
}

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
  UParseError parseError;
  UErrorCode status = U_ZERO_ERROR;
  impl_->pattern.reset(icu::RegexPattern::compile(
      toUnicode(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
  if (U_FAILURE(status)) throw std::logic_error("invalid regular expression: " + std::string(pattern));
}

// Defined here because destroying impl_ needs the complete Impl.
Regex::~Regex() = default;

bool Regex::matches(std::string_view utf8) const {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string without copying it, so input must be declared before it and
  // outlive it. A matcher is made per call; the compiled pattern is not modified.
  const icu::UnicodeString input = toUnicode(utf8);
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return false;
  const bool found = m->matches(status);
  return U_SUCCESS(status) && found;
}

std::string Regex::replaceAll(std::string_view utf8, std::string_view replacement) const {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input = toUnicode(utf8);
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(input, status));
  if (U_FAILURE(status)) return std::string(utf8);
  // Quote the replacement so dollar signs and backslashes in it stay literal.
  const icu::UnicodeString plain = toUnicode(replacement);
  icu::UnicodeString literal;
  for (int32_t i = 0; i < plain.length(); ++i) {
    const char16_t c = plain.charAt(i);
    // "$1" becomes "\$1" and is inserted as those two characters, not as a group.
    if (c == u'$' || c == u'\\') literal.append(u'\\');
    literal.append(c);
  }
  const icu::UnicodeString result = m->replaceAll(literal, status);
  return U_FAILURE(status) ? std::string(utf8) : toUtf8(result);
}

}  // namespace orvane::unicode
