/*
 * Reduces a unit as written to a key that can be compared as plain text. of() first evens out
 * case, signs and spacing and then merges synonyms, an order the lists depend on because they hold
 * keys in the evened-out form. Units merged through a list stand for the same quantity, so their
 * numbers compare without conversion.
 */
#include "core/library/unit_key.h"

#include <array>
#include <string>

#include "core/text/folding.h"
#include "core/text/strings.h"

namespace orvane::UnitKey {

namespace {

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  s = text::replaceAll(s, from, to);
}

template <std::size_t N>
bool isOneOf(const std::string& key, const std::array<std::string_view, N>& list) {
  for (std::string_view entry : list)
    if (key == entry) return true;
  return false;
}

}  // namespace

std::string of(std::string_view unit) {
  std::string key = text::lowercase(unit);
  replaceAll(key, "\u03BC", "u");  // Greek small letter mu
  replaceAll(key, "\u00B5", "u");  // micro sign
  replaceAll(key, " ", "");
  // This has to come before trailing points are dropped, so that "mg/dl," also ends as "mg/dl".
  replaceAll(key, ",", ".");
  replaceAll(key, "\u00B2", "2");
  replaceAll(key, "\u00D7", "x");
  while (!key.empty() && key.back() == '.') key.pop_back();

  // The lists hold keys in the form the replacements above give them: "×10¹²/L" is "x10¹2/l".
  static constexpr std::array<std::string_view, 4> feet{"ft", "\u2032", "'", "feet"};
  static constexpr std::array<std::string_view, 8> perNanolitre{
      "x10e3/ul", "k/ul", "x10^9/l", "10^9/l", "10e9/l", "x10\u2079/l", "thou/ul", "x10(9)/l"};
  static constexpr std::array<std::string_view, 8> perPicolitre{
      "x10e6/ul", "m/ul", "x10^12/l", "10^12/l", "10e12/l", "x10\u00B92/l", "mil/ul", "x10(12)/l"};
  static constexpr std::array<std::string_view, 4> milliUnits{"uiu/ml", "miu/l", "mu/l", "uu/ml"};

  if (key == "iu/l") key = "u/l";
  // Whatever follows is cut off: "mL/min/1.73 m²" becomes "ml/min".
  if (key.starts_with("ml/min")) key = "ml/min";
  if (key.starts_with("ml/s")) key = "ml/s";
  if (isOneOf(key, feet)) key = "ft";
  if (isOneOf(key, perNanolitre)) key = "10^9/l";
  if (isOneOf(key, perPicolitre)) key = "10^12/l";
  // A millionth of a unit per millilitre equals a thousandth per litre, hence one key.
  if (isOneOf(key, milliUnits)) key = "miu/l";
  return key;
}

}  // namespace orvane::UnitKey
