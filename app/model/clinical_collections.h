#pragma once

// The merged medications and conditions a reload reads off the GUI thread, for the clinical
// screens, the dashboard and the visit summary.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"
#include "model/clinical_items.h"

namespace orvane {
class Database;
}

namespace orvane::app {

struct ReloadKeep;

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
  // Never fails: a list that cannot be read is empty. Runs on any thread. With the keeps, the texts
  // an earlier load worked out serve again.
  static ClinicalCollections load(
      Database& db, std::chrono::system_clock::time_point today = std::chrono::system_clock::now());
  static ClinicalCollections load(Database& db, std::chrono::system_clock::time_point today,
                                  Clinical::MedicationsKeep* medications,
                                  Clinical::ConditionsKeep* conditions);
  // The lists as load() makes them, or the last call's with the same `keep` where the rows they
  // are made of are as they were then (only titles changed: those retitled); where rows changed,
  // made again over the rows `keep` holds from the last call, of which only the rows added or
  // changed since are read, and the texts it worked out. Without `keep`, load().
  static std::shared_ptr<const ClinicalCollections> loadChanged(
      Database& db, ReloadKeep* keep,
      std::chrono::system_clock::time_point today = std::chrono::system_clock::now());
  // "3 medications, 2 conditions" for the reload's mark.
  QString counts() const;
  // The same lists with the sources of these documents (id → title) titled anew. The entries are
  // kept: they show no titles.
  ClinicalCollections retitled(const std::map<std::string, std::string>& titles) const;
};

}  // namespace orvane::app
