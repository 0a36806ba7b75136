/*
 * Wraps ICU regular expressions so that they run on UTF-8 text and report byte offsets. The
 * constructor compiles the pattern once; each search or full match then makes its own matcher from
 * it, so no matching state is carried between calls. Searching and replacing both go through
 * forEachMatch, which hands over matches in text order. A bad pattern throws, whereas an ICU error
 * during matching, a time-out included, just ends the walk or counts as no match.
 */
#include "core/text/icu_regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "core/error.h"
#include "core/text/utf8.h"

namespace orvane::text {

namespace {

struct UTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// The UText reads the bytes in place, so they must outlive it and any matcher reset to it.
UTextPtr openUtf8(std::string_view s, UErrorCode& status) {
  return UTextPtr(utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status));
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
  std::int32_t timeLimit = 0;

  // The matcher refers to the pattern and must not outlive it. A time limit of 0 or less leaves
  // matching unlimited.
  std::unique_ptr<icu::RegexMatcher> matcher(UErrorCode& status) const {
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(status));
    if (m && U_SUCCESS(status) && timeLimit > 0) m->setTimeLimit(timeLimit, status);
    return m;
  }

  // Runs `each` for successive matches until it returns false; positions are UTF-8 byte offsets
  // because the matcher reads the text through a UTF-8 UText.
  template <typename F>
  void forEachMatch(std::string_view text, std::size_t from, F&& each) const {
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr ut = openUtf8(text, status);
    std::unique_ptr<icu::RegexMatcher> m = matcher(status);
    // ICU calls do nothing once status holds a failure, so this one check covers opening the text
    // and making the matcher.
    if (U_FAILURE(status) || !m) return;
    m->reset(ut.get());
    if (from > text.size()) return;
    // Starting at an offset does not cut the text: lookbehind still sees what precedes it, and "^"
    // does not match there merely because the search starts there.
    if (!m->find(static_cast<int64_t>(from), status) || U_FAILURE(status)) return;
    do {
      Match match;
      match.text_ = text;
      // Group 0 is the whole match and is not in ICU's count, hence one span more.
      const int32_t groups = m->groupCount();
      match.spans_.resize(static_cast<std::size_t>(groups) + 1);
      for (int32_t g = 0; g <= groups; ++g) {
        const int64_t b = m->start64(g, status);
        const int64_t e = m->end64(g, status);
        if (U_FAILURE(status)) return;
        // A group that took no part starts at -1 and keeps its initial span, as group 1 does when
        // "(a)|(b)" matches "b".
        if (b >= 0)
          match.spans_[static_cast<std::size_t>(g)] = {static_cast<std::size_t>(b),
                                                       static_cast<std::size_t>(e)};
      }
      if (!each(match)) return;
    } while (m->find(status) && U_SUCCESS(status));
  }
};

Regex::Regex(std::string_view pattern, unsigned flags, std::int32_t timeLimit)
    : impl_(std::make_unique<Impl>()) {
  impl_->timeLimit = timeLimit;
  uint32_t icuFlags = 0;
  if (flags & kCaseInsensitive) icuFlags |= UREGEX_CASE_INSENSITIVE;
  if (flags & kMultiline) icuFlags |= UREGEX_MULTILINE;
  if (flags & kDotAll) icuFlags |= UREGEX_DOTALL;
  const std::string valid = repairUtf8(pattern);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  UTextPtr ut = openUtf8(valid, status);
  if (U_SUCCESS(status))
    impl_->pattern.reset(icu::RegexPattern::compile(ut.get(), icuFlags, parseError, status));
  if (U_FAILURE(status) || !impl_->pattern)
    throw Error("Invalid regular expression \"" + valid + "\": " + u_errorName(status));
}

// Defined here, where Impl is complete, as deleting it through unique_ptr requires. A moved-from
// Regex has no Impl and must not be used for matching.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::string Regex::escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  // Letters and digits stay bare because a backslash would give many of them a meaning, as in
  // "\d"; bytes from 0x80 up stay bare so that no UTF-8 sequence is split. "a.b" becomes "a\.b".
  for (const char c : literal) {
    // Every ASCII character that is not a letter or digit may be escaped in ICU patterns.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       static_cast<unsigned char>(c) >= 0x80;
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<Regex::Match> Regex::search(std::string_view text, std::size_t from) const {
  std::optional<Match> found;
  impl_->forEachMatch(text, from, [&](const Match& m) {
    found = m;
    return false;
  });
  return found;
}

std::vector<Regex::Match> Regex::searchAll(std::string_view text) const {
  std::vector<Match> all;
  impl_->forEachMatch(text, 0, [&](const Match& m) {
    all.push_back(m);
    return true;
  });
  return all;
}

bool Regex::fullMatch(std::string_view text) const {
  UErrorCode status = U_ZERO_ERROR;
  UTextPtr ut = openUtf8(text, status);
  std::unique_ptr<icu::RegexMatcher> m = impl_->matcher(status);
  if (U_FAILURE(status) || !m) return false;
  m->reset(ut.get());
  const bool whole = m->matches(status);
  return U_SUCCESS(status) && whole;
}

namespace {

// Needs matches in order and without overlap. The replacement is literal, so "$1" is not expanded.
// Replacing "1" and "22" in "a1b22" by "X" gives "aXbX".
std::string replaceMatches(std::string_view text, const std::vector<Regex::Match>& matches,
                           std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  for (const auto& m : matches) {
    out.append(text.substr(last, m.begin() - last));
    out.append(replacement);
    last = m.end();
  }
  out.append(text.substr(last));
  return out;
}

}  // namespace

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
  return replaceMatches(text, searchAll(text), replacement);
}

std::string Regex::replaceFirst(std::string_view text, std::string_view replacement) const {
  // Without a match the list stays empty and the text comes back unchanged.
  std::vector<Match> first;
  if (auto m = search(text)) first.push_back(*m);
  return replaceMatches(text, first, replacement);
}

}  // namespace orvane::text
