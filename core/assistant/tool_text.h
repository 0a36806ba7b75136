#pragma once

// Small helpers shared by the assistant's tools: reading model arguments and writing numbers
// and bounded texts for the model.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::ToolText {

// The argument when it is a JSON string; null and every other type count as absent.
std::optional<std::string> text(const nlohmann::json& arguments, std::string_view key);
// The argument when it is a JSON number with a whole value.
std::optional<std::int64_t> integer(const nlohmann::json& arguments, std::string_view key);

// The shortest decimal text that reads back to the same double; whole values keep one decimal
// place ("5.0"), very large or small magnitudes are written with an exponent.
std::string number(double value);

// Every line feed (and, with tabs, every tab) replaced by a space.
std::string oneLine(std::string_view text, bool tabs = false);

// The text as valid UTF-8, every ill-formed sequence replaced by U+FFFD: what a tool hands on may
// quote any bytes a database holds, and what goes out is written as JSON.
std::string valid(std::string text);

// A text from the model kept to its first `limit` characters (valid UTF-8), and whether any were
// left out.
struct Bounded {
  std::string text;
  bool cut = false;
};
Bounded bounded(std::string_view text, std::size_t limit);

// A text of more than `limit` characters cut so that, with the line that says it was cut, it has
// at most `limit`; a text within the limit is returned as it is.
std::string capped(std::string text, std::size_t limit);

// Counts the characters of a growing text only once it may have passed a limit: a text of at
// most `limit` bytes has at most `limit` characters.
class LengthWatch {
 public:
  explicit LengthWatch(std::size_t limit) : limit_(limit) {}
  // Call after appending `added` to `whole`; true once `whole` has more than `limit` characters.
  bool exceeded(std::string_view whole, std::string_view added);

 private:
  std::size_t limit_;
  std::optional<std::size_t> characters_;
};

}  // namespace orvane::ToolText
