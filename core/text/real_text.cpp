/*
 * Converts doubles to decimal text and back. realText lets std::to_chars find the shortest digits
 * that restore the same double, then picks the notation by the decimal exponent. parseReal checks
 * the whole grammar by hand before std::from_chars computes the value, so forms from_chars would
 * take by itself, such as "inf", are turned away first.
 */
#include "core/text/real_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace orvane::text {

std::string realText(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view scientific(buf, static_cast<std::size_t>(sci.ptr - buf));
  const auto e = scientific.find('e');
  int exponent = 0;
  // from_chars rejects a leading plus, so it is skipped; a minus is left in place, so "1e-05"
  // gives -5.
  std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                  scientific.data() + scientific.size(), exponent);
  if (v != 0 && (exponent < -4 || exponent >= 16)) return std::string(scientific);
  // The exponent is now between -4 and 15, so the fixed form is short enough for the buffer.
  const auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, static_cast<std::size_t>(fixed.ptr - buf));
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::optional<double> parseReal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Digits on both sides of the point count together: "5." and ".5" pass, "." and "-" do not.
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars takes no leading "+" and reads only what was checked above.
  const std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  double value = 0;
  const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

}  // namespace orvane::text
