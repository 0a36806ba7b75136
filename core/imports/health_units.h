#pragma once

// The unit conversions of the Apple Health import, shared by normalize() and the line scanner,
// which picks a type's conversion once and then converts without building any text.

#include <string>
#include <string_view>
#include <utility>

namespace orvane::health {

enum class UnitRule {
  other,
  fraction,
  bodyMass,
  glucose,
  height,
  bloodPressure,
  bmi,
  heartRate,
  respiratory
};

// The conversion of a type identifier.
UnitRule unitRule(std::string_view type);

// The unit with every bracketed part ("<...>") removed; the unit itself when it has none,
// otherwise the cleaned text kept in `scratch`.
std::string_view cleanUnit(std::string_view unit, std::string& scratch);

// The value and unit to store. The unit is a fixed text or `cleanedUnit` itself.
std::pair<double, std::string_view> convert(UnitRule rule, double value, std::string_view cleanedUnit);

}  // namespace orvane::health

namespace orvane::health {

// The text with every occurrence of `piece` replaced by `with`, left to right.
std::string replaceAll(std::string_view text, std::string_view piece, std::string_view with);
// The text with every occurrence of `piece` removed.
inline std::string removeAll(std::string_view text, std::string_view piece) {
  return replaceAll(text, piece, {});
}

}  // namespace orvane::health
