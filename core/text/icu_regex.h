#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::text {

// A compiled ICU regular expression over UTF-8 text. Positions are byte offsets into the text.
// One compiled Regex may be shared by many threads at once (each search uses its own matcher).
class Regex {
 public:
  enum Flags : unsigned {
    kNone = 0,
    kCaseInsensitive = 1u << 0,
    kMultiline = 1u << 1,  // ^ and $ also match at line breaks
    kDotAll = 1u << 2,     // . also matches line breaks
  };

  // One match: the whole match is group 0. A group that took no part has no span.
  class Match {
   public:
    bool matched(std::size_t group) const { return group < spans_.size() && spans_[group].has_value(); }
    std::size_t begin(std::size_t group = 0) const { return spans_.at(group).value().first; }
    std::size_t end(std::size_t group = 0) const { return spans_.at(group).value().second; }
    // The text of a group; empty when the group took no part.
    std::string_view str(std::size_t group = 0) const {
      if (!matched(group)) return {};
      const auto& [b, e] = *spans_[group];
      return text_.substr(b, e - b);
    }
    std::size_t groupCount() const { return spans_.empty() ? 0 : spans_.size() - 1; }

   private:
    friend class Regex;
    std::string_view text_;
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans_;
  };

  // Throws orvane::Error when the pattern does not compile. A time limit (in ICU's match steps,
  // roughly milliseconds each) bounds every single search over text from outside: a search that
  // runs longer finds nothing, so a hostile text can slow a caller but never stall it.
  explicit Regex(std::string_view pattern, unsigned flags = kNone, std::int32_t timeLimit = 0);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  // The text as a pattern that matches it literally.
  static std::string escape(std::string_view literal);

  // The leftmost match starting at or after byte offset `from`. The text must outlive the Match.
  std::optional<Match> search(std::string_view text, std::size_t from = 0) const;
  // Every non-overlapping match, left to right.
  std::vector<Match> searchAll(std::string_view text) const;
  // True when the pattern matches the whole text.
  bool fullMatch(std::string_view text) const;
  // True when the text has a match anywhere.
  bool contains(std::string_view text) const { return search(text).has_value(); }
  // Every match replaced by the replacement, taken literally (no group references).
  std::string replaceAll(std::string_view text, std::string_view replacement) const;
  // The first match replaced by the replacement, taken literally.
  std::string replaceFirst(std::string_view text, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::text
