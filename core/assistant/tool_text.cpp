#include "core/assistant/tool_text.h"

#include <algorithm>
#include <cmath>

#include "core/store/database.h"
#include "core/text/utf8.h"

namespace orvane::ToolText {

std::optional<std::string> text(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::int64_t> integer(const nlohmann::json& arguments, std::string_view key) {
  if (!arguments.is_object()) return std::nullopt;
  const auto it = arguments.find(key);
  if (it == arguments.end()) return std::nullopt;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      return INT64_MAX;
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!std::isfinite(v) || v != std::trunc(v)) return std::nullopt;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

std::string number(double value) {
  // The database's own real-to-text rule, so the tools write numbers as the rows read them.
  return SQLValue(value).asString().value_or("");
}

std::string oneLine(std::string_view text, bool tabs) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || (tabs && c == '\t')) c = ' ';
  return out;
}

std::string valid(std::string text) {
  if (text::isValidUtf8(text)) return text;
  return text::repairUtf8(text);
}

Bounded bounded(std::string_view text, std::size_t limit) {
  // A text of at most `limit` bytes has at most `limit` characters; a longer one is read only as
  // far as one character past the limit, however long it is.
  if (text.size() <= limit) return {valid(std::string(text)), false};
  std::string head = text::prefixCharacters(text, limit + 1);
  if (text::characterCount(head) <= limit) return {std::move(head), false};
  return {text::prefixCharacters(head, limit), true};
}

std::string capped(std::string text, std::size_t limit) {
  // A text of at most `limit` bytes has at most `limit` characters.
  if (text.size() <= limit) return text;
  const std::size_t characters = text::characterCount(text);
  if (characters <= limit) return text;
  const std::string note = "\n\u2026 (output cut: it had " + std::to_string(characters) +
                           " characters and only the first ones are shown)";
  // The note is inside the limit too.
  std::string out = text::prefixCharacters(text, limit - std::min(limit, text::characterCount(note)));
  out += note;
  return out;
}

bool LengthWatch::exceeded(std::string_view whole, std::string_view added) {
  if (!characters_) {
    if (whole.size() <= limit_) return false;
    characters_ = text::characterCount(whole);
  } else {
    *characters_ += text::characterCount(added);
  }
  return *characters_ > limit_;
}

}  // namespace orvane::ToolText
