#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// ASCII letters lower-cased (upper-cased); every other byte, UTF-8 included, left as it is. For
// keys, codes and protocol words, where full case mapping would be wrong or wasted.
constexpr char asciiLowercase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char asciiUppercase(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string asciiLowercase(std::string_view text);
std::string asciiUppercase(std::string_view text);

// Full Unicode lower-casing, independent of the user's locale.
std::string lowercase(std::string_view utf8);

// Full Unicode upper-casing, independent of the user's locale ("straße" gives "STRASSE").
std::string uppercase(std::string_view utf8);

// The first user-perceived character upper-cased, the rest left as it is.
std::string capitalize(std::string_view utf8);

// Unicode canonical composition (NFC), so that composed and decomposed accents compare equal.
std::string composeNfc(std::string_view utf8);

// The case- and diacritic-insensitive form of a text: case folded, accents and other combining
// marks removed, lower-cased, in NFC. "Nováková" and "NOVAKOVA" both give "novakova".
std::string fold(std::string_view utf8);

// The maximal runs of letters of a text, in order. Every character that is not a letter (space,
// digit, punctuation, apostrophe, hyphen) separates words; combining marks stay with their letter.
std::vector<std::string> letterWords(std::string_view utf8);

// The pieces of a text between the characters that are not letters, marks or digits (any
// script), in order; empty pieces dropped.
std::vector<std::string> alphanumericWords(std::string_view utf8);

// The maximal runs of code points that `keep` accepts, in order; invalid bytes end a run.
std::vector<std::string> codePointRuns(std::string_view utf8, bool (*keep)(char32_t));

// True when the code point has the Unicode White_Space property (spaces, tabs, line breaks).
bool isWhiteSpace(char32_t c);

// Removes white space (White_Space property) from both ends.
std::string_view trimWhiteSpace(std::string_view utf8);

// Removes spaces (Unicode space separators) and tabs from both ends; line breaks stay.
std::string_view trimSpacesAndTabs(std::string_view utf8);

// Removes every byte found in `bytes` (an ASCII set such as " \t") from both ends.
std::string_view trimAny(std::string_view text, std::string_view bytes);

// Removes ASCII white space (space, tab, line feed, carriage return, vertical tab, form feed)
// from both ends; other white space such as a no-break space stays.
std::string_view trimAsciiWhiteSpace(std::string_view text);

}  // namespace orvane::text
