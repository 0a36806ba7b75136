/*
 * Cuts the closing "Follow-ups:" block off a model's answer and returns the remaining text with
 * the suggested questions. splitFollowUps tries the one-line form split at "|" first, then a
 * bulleted or numbered list, and hands back the whole trimmed answer when neither yields a usable
 * question. Both forms pass their pieces through keepValid, and withSuggestions cuts the answer
 * where the match begins.
 */
#include <unicode/utf8.h>

#include "core/assistant/chat_agent.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

// An exclusive bound: 159 characters are kept, 160 are dropped.
constexpr std::size_t kSuggestionCharacters = 160;
constexpr std::size_t kMostSuggestions = 3;

const text::Regex& oneLinePattern() {
  static const text::Regex pattern("(?:^|\\n)\\s*\\**Follow-ups:\\**\\s*[^\\n]+$",
                                   text::Regex::kCaseInsensitive);
  return pattern;
}

const text::Regex& listPattern() {
  // Accepts one to four items though three are kept at most, so a fourth is cut off with the block
  // instead of staying in the answer.
  static const text::Regex pattern(
      "(?:^|\\n)\\s*\\**Follow-ups:\\**\\s*(?:\\n\\s*(?:[-\u2022*]|\\d+\\.)\\s+[^\\n]+){1,4}$",
      text::Regex::kCaseInsensitive);
  return pattern;
}

const text::Regex& listMarker() {
  static const text::Regex pattern("^\\s*(?:[-\u2022*]|\\d+\\.)\\s+", text::Regex::kCaseInsensitive);
  return pattern;
}

// U8_NEXT and U8_PREV give a negative value for malformed bytes, which must not reach the cast.
bool isItemEdge(UChar32 c) {
  return c == '-' || c == '*' || c == 0x2022 || (c >= 0 && text::isWhiteSpace(static_cast<char32_t>(c)));
}

// Trims white space, line breaks, hyphens, bullets and asterisks at both ends.
std::string_view itemTrim(std::string_view item) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(item.data());
  int32_t begin = 0;
  auto end = static_cast<int32_t>(item.size());
  while (begin < end) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, end, c);
    if (!isItemEdge(c)) break;
    begin = next;
  }
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, begin, previous, c);
    if (!isItemEdge(c)) break;
    end = previous;
  }
  return item.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Adds a trimmed suggestion when it is not empty and short enough.
void keepValid(std::string_view item, std::vector<std::string>& into) {
  const std::string_view trimmed = itemTrim(item);
  if (trimmed.empty() || text::characterCount(trimmed) >= kSuggestionCharacters) return;
  into.emplace_back(trimmed);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at <= text.size()) {
    const auto end = text.find(separator, at);
    const std::string_view piece =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return pieces;
}

ChatAgent::FollowUpSplit withSuggestions(std::string_view t, std::size_t blockStart,
                                         std::vector<std::string> suggestions) {
  // Capped after filtering, so an empty or overlong piece takes no place from a later good one.
  if (suggestions.size() > kMostSuggestions) suggestions.resize(kMostSuggestions);
  return {std::string(text::trimWhiteSpace(t.substr(0, blockStart))), std::move(suggestions)};
}

}  // namespace

ChatAgent::FollowUpSplit ChatAgent::splitFollowUps(std::string_view answer) {
  // The views below point into this repaired copy, so match offsets fit it and not the original
  // answer.
  const std::string valid = text::repairUtf8(answer);
  const std::string_view t = text::trimWhiteSpace(valid);

  if (const auto match = oneLinePattern().search(t)) {
    const std::string_view block = match->str();
    // The first colon is the one after "Follow-ups", so a question may hold colons. "Follow-ups:**
    // A? | B?" gives "A?" and "B?", as itemTrim removes the asterisks.
    if (const auto colon = block.find(':'); colon != std::string_view::npos) {
      std::vector<std::string> suggestions;
      for (const std::string_view piece : split(block.substr(colon + 1), '|')) keepValid(piece, suggestions);
      if (!suggestions.empty()) return withSuggestions(t, match->begin(), std::move(suggestions));
    }
  }

  const auto match = listPattern().search(t);
  if (!match) return {std::string(t), {}};
  const std::vector<std::string_view> lines = split(match->str(), '\n');
  if (lines.size() < 2) return {std::string(t), {}};
  std::vector<std::string> suggestions;
  // For "\nFollow-ups:\n- A?\n- B?" split drops the empty piece before the first break, so index 0
  // is the heading.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string line(lines[i]);
    // itemTrim leaves digits alone, so "2. " has to go here.
    keepValid(listMarker().replaceFirst(line, ""), suggestions);
  }
  if (suggestions.empty()) return {std::string(t), {}};
  return withSuggestions(t, match->begin(), std::move(suggestions));
}

}  // namespace orvane
