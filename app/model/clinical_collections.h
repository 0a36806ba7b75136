#pragma once

// The merged medications and conditions a reload reads off the GUI thread, for the clinical
// screens, the dashboard and the visit summary.

#include <chrono>
#include <vector>

#include <QString>

#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"

namespace orvane {
class Database;
}

namespace orvane::app {

struct ClinicalCollections {
  std::vector<Clinical::Condition> conditions;
  std::vector<Clinical::Medication> medications;

  // Never fails: a list that cannot be read is empty.
  static ClinicalCollections load(
      Database& db, std::chrono::system_clock::time_point today = std::chrono::system_clock::now());
  // "3 medications, 2 conditions" for the reload's mark.
  QString counts() const;
};

}  // namespace orvane::app
