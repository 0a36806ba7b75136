#pragma once

#include <optional>
#include <string>
#include <string_view>

// The comparison key of a unit as written: two results are in the same unit exactly when their
// keys are equal (mg/dL and "mg/dl."; µmol/L and μmol/l; K/µL and ×10⁹/L).
namespace orvane::UnitKey {

// Lower-cased, micro signs as "u", spaces removed, "," as ".", trailing points dropped, and the
// usual synonyms merged. An empty or absent unit gives the empty key.
std::string of(std::string_view unit);
inline std::string of(const std::string& unit) {
  return of(std::string_view(unit));
}
inline std::string of(const char* unit) {
  return of(std::string_view(unit));
}
inline std::string of(const std::optional<std::string>& unit) {
  return unit ? of(std::string_view(*unit)) : std::string();
}

}  // namespace orvane::UnitKey
