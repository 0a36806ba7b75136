#pragma once

// Unicode helpers for the imaging display texts: case mapping, folding for comparison, NFC and
// ICU regular expressions.

#include <memory>
#include <string>
#include <string_view>

namespace orvane::unicode {

std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
// Case and diacritics removed, for comparing texts the way a person reads them.
std::string folded(std::string_view utf8);
// Canonical composition (NFC).
std::string nfc(std::string_view utf8);
// The first user-perceived character upper-cased, the rest unchanged.
std::string capitalized(std::string_view utf8);

// A compiled ICU regular expression; safe to share between threads.
class Regex {
 public:
  explicit Regex(std::string_view pattern, bool caseInsensitive = false);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // True when the pattern matches the whole text.
  bool matches(std::string_view utf8) const;
  // Every match replaced by the replacement text (taken literally).
  std::string replaceAll(std::string_view utf8, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::unicode
