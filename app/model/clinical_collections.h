#pragma once

// The merged medications and conditions a reload reads off the GUI thread, for the clinical
// screens, the dashboard and the visit summary.

#include <chrono>
#include <memory>
#include <vector>

#include <QString>

#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"
#include "model/clinical_items.h"

namespace orvane {
class Database;
}

namespace orvane::app {

struct ClinicalCollections {
  std::vector<Clinical::Condition> conditions;
  std::vector<Clinical::Medication> medications;
  // The entries of the Conditions and Medications tabs, made from the lists with them.
  std::shared_ptr<const ClinicalView::Entries> conditionEntries =
      std::make_shared<const ClinicalView::Entries>();
  std::shared_ptr<const ClinicalView::Entries> medicationEntries =
      std::make_shared<const ClinicalView::Entries>();

  // The entries from the lists, and whether they were made from these lists.
  void makeEntries();
  bool hasEntries() const;
  // Never fails: a list that cannot be read is empty. Runs on any thread.
  static ClinicalCollections load(
      Database& db, std::chrono::system_clock::time_point today = std::chrono::system_clock::now());
  // "3 medications, 2 conditions" for the reload's mark.
  QString counts() const;
};

}  // namespace orvane::app
