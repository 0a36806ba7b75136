#pragma once

// The owner's vaccinations: doses given and doses planned, each in a vaccine family, the same
// dose from several documents merged, and a planned dose dropped once a given dose of its family
// lies within a week of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clinical/clinical.h"

namespace orvane {

class Database;

namespace Clinical {

struct Vaccination {
  std::string date;
  std::string family;
  std::string detail;
  bool given = false;
  std::vector<Source> sources;

  // date|family|given, and for "Other" the lower-cased detail as well.
  std::string id() const;
};

// The family whose word occurs first in the text ("COVID-19", "Influenza", ...), or nothing.
std::optional<std::string> vaccineFamily(std::string_view text);

// Given doses and then planned ones, latest date first. Never fails.
std::vector<Vaccination> vaccinations(Database& db);

}  // namespace Clinical
}  // namespace orvane
