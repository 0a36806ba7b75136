/*
 * Small stateless helpers that work on bytes and return new values. The integer form of grouped
 * only writes the number in decimal and hands it to the text form, which does the grouping.
 */
#include "core/text/strings.h"

namespace orvane::text {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Built as a new text rather than replaced in place: in-place replacement draws a false
// overlap warning from the Release build of GCC 12.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    // The search goes on behind the match in the source, so inserted text is never searched again.
    // An empty `from` would leave start where it is and the loop would not end.
    start = at + from.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string fileNameOf(const std::filesystem::path& file) {
  return file.filename().string();
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string grouped(std::string_view number) {
  static constexpr std::string_view minus = "\u2212";
  static constexpr std::string_view narrowSpace = "\u202F";
  std::string_view sign;
  std::string_view rest = number;
  // The sign may be a hyphen or U+2212, which takes three bytes; it is set aside so that it does
  // not count as digits.
  if (rest.starts_with('-')) {
    sign = rest.substr(0, 1);
  } else if (rest.starts_with(minus)) {
    sign = rest.substr(0, minus.size());
  }
  rest.remove_prefix(sign.size());
  const std::string_view integer = rest.substr(0, rest.find('.'));
  if (integer.size() < 4) return std::string(number);
  // "1e+16" has no point, so all of it is tested here and it comes back unchanged.
  for (const char c : integer)
    if (c < '0' || c > '9') return std::string(number);
  std::string out(sign);
  for (std::size_t i = 0; i < integer.size(); ++i) {
    // A space goes in where the digits left are a multiple of three: "12345" is split at i = 2,
    // with three left.
    if (i > 0 && (integer.size() - i) % 3 == 0) out += narrowSpace;
    out += integer[i];
  }
  out += rest.substr(integer.size());
  return out;
}

std::string grouped(std::int64_t n) {
  return grouped(std::string_view(std::to_string(n)));
}

}  // namespace orvane::text
