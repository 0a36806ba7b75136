/*
 * Changes case, normalizes, splits and trims UTF-8 text, with ICU supplying the Unicode rules.
 * Case mapping, composition and folding have a short path for ASCII; other text is repaired,
 * converted to ICU's UTF-16, changed and converted back. Word splitting and the code point trims
 * walk the UTF-8 bytes directly with a small predicate, so invalid bytes are not repaired there
 * but end a run or stop the trim. Trims return views, so the caller's text must outlive them.
 */
#include "core/text/folding.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text/utf8.h"

namespace orvane::text {

namespace {

// ICU counts lengths in int32_t, so the text must be shorter than 2 GiB.
icu::UnicodeString fromUtf8(std::string_view utf8) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ASCII takes a byte loop; other text is repaired and mapped by ICU in the root locale.
std::string mapCase(std::string_view utf8, bool upper) {
  if (isAscii(utf8)) return upper ? asciiUppercase(utf8) : asciiLowercase(utf8);
  icu::UnicodeString s = fromUtf8(repairUtf8(utf8));
  if (upper)
    s.toUpper(icu::Locale::getRoot());
  else
    s.toLower(icu::Locale::getRoot());
  return toUtf8(s);
}

// Takes the instance getter as a parameter so that NFC and NFD share the error handling: on
// failure the text comes back unnormalized. ICU owns the instance, which must not be deleted.
icu::UnicodeString normalized(const icu::Normalizer2* (*instance)(UErrorCode&), const icu::UnicodeString& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = n->normalize(s, status);
  return U_FAILURE(status) ? s : out;
}

// Reads one code point; invalid bytes give a negative value and advance by at least one byte.
UChar32 nextCodePoint(std::string_view s, int32_t& i) {
  // U8_NEXT reads a byte before it compares with the length, so i must be below the size on entry.
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// The maximal runs of code points that `member(c, inWord)` keeps, in order; invalid bytes end a run.
template <class Member>
std::vector<std::string> wordRuns(std::string_view utf8, Member member) {
  std::vector<std::string> words;
  std::size_t start = 0;
  bool inWord = false;
  for (int32_t i = 0; i < static_cast<int32_t>(utf8.size());) {
    const int32_t at = i;
    const UChar32 c = nextCodePoint(utf8, i);
    // The sign is tested first, so predicates see valid code points only.
    const bool kept = c >= 0 && member(c, inWord);
    if (kept && !inWord) start = static_cast<std::size_t>(at);
    // With letters kept, "ab, c" starts a run at 0, emits bytes 0 to 2 at the comma, and starts
    // again at 4.
    if (!kept && inWord) words.emplace_back(utf8.substr(start, static_cast<std::size_t>(at) - start));
    inWord = kept;
  }
  // A run that reaches the end of the text has no following character to close it.
  if (inWord) words.emplace_back(utf8.substr(start));
  return words;
}

// The text without the code points that `strip` accepts at both ends.
template <class Strip>
std::string_view trimIf(std::string_view utf8, Strip strip) {
  int32_t begin = 0;
  const auto size = static_cast<int32_t>(utf8.size());
  while (begin < size) {
    int32_t i = begin;
    const UChar32 c = nextCodePoint(utf8, i);
    if (c < 0 || !strip(c)) break;
    begin = i;
  }
  int32_t end = size;
  // Walks back no further than begin, so text made up wholly of stripped characters gives an empty
  // view.
  while (end > begin) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(utf8.data()), begin, i, c);
    if (c < 0 || !strip(c)) break;
    end = i;
  }
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLowercase(c);
  return out;
}

std::string asciiUppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUppercase(c);
  return out;
}

std::string lowercase(std::string_view utf8) {
  return mapCase(utf8, false);
}

std::string uppercase(std::string_view utf8) {
  return mapCase(utf8, true);
}

std::string capitalize(std::string_view utf8) {
  // Repaired first, so the rest is cut where the (possibly replaced) first character ends.
  const std::string valid = repairUtf8(utf8);
  const std::string first = prefixCharacters(valid, 1);
  // The cut uses the byte length before upper-casing, which may change it: "ßa" gives "SS" plus
  // "a".
  return uppercase(first) + valid.substr(first.size());
}

std::string composeNfc(std::string_view utf8) {
  if (isAscii(utf8)) return std::string(utf8);
  return toUtf8(normalized(&icu::Normalizer2::getNFCInstance, fromUtf8(repairUtf8(utf8))));
}

std::string fold(std::string_view utf8) {
  if (isAscii(utf8)) return lowercase(utf8);
  const icu::UnicodeString decomposed =
      normalized(&icu::Normalizer2::getNFDInstance, fromUtf8(repairUtf8(utf8)));
  icu::UnicodeString bare;
  // After decomposition "á" is "a" followed by U+0301, and dropping the non-spacing mark leaves
  // "a". Spacing and enclosing marks are kept.
  for (int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
  }
  bare.foldCase(U_FOLD_CASE_DEFAULT);
  // Case folding turns Cherokee small letters into capitals, so lower-casing has to come after it.
  bare.toLower(icu::Locale::getRoot());
  return toUtf8(normalized(&icu::Normalizer2::getNFCInstance, bare));
}

std::vector<std::string> letterWords(std::string_view utf8) {
  return wordRuns(utf8, [](UChar32 c, bool inWord) {
    // A mark extends a run but cannot start one, so a decomposed accent stays in its word while a
    // stray mark is skipped.
    return u_isalpha(c) || (inWord && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0);
  });
}

std::vector<std::string> alphanumericWords(std::string_view utf8) {
  return wordRuns(utf8, [](UChar32 c, bool) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
  });
}

std::vector<std::string> codePointRuns(std::string_view utf8, bool (*keep)(char32_t)) {
  return wordRuns(utf8, [keep](UChar32 c, bool) { return keep(static_cast<char32_t>(c)); });
}

bool isWhiteSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trimWhiteSpace(std::string_view utf8) {
  return trimIf(utf8, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string_view trimSpacesAndTabs(std::string_view utf8) {
  // Tab is a control character in Unicode, not a space separator, hence its own test.
  return trimIf(utf8, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string_view trimAny(std::string_view text, std::string_view bytes) {
  const std::size_t first = text.find_first_not_of(bytes);
  if (first == std::string_view::npos) return {};
  // Some byte outside the set exists here, so the backward search cannot fail: "  ab " gives first
  // 2, last 3 and length 2.
  return text.substr(first, text.find_last_not_of(bytes) - first + 1);
}

std::string_view trimAsciiWhiteSpace(std::string_view text) {
  return trimAny(text, " \t\n\r\v\f");
}

}  // namespace orvane::text
