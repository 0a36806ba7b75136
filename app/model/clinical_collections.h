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

// A list shared, not copied, by the sets of lists it stands in unchanged: a reload that changed
// only the conditions hands on the medications the screens already hold.
template <class T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::vector<T> items) : items_(std::make_shared<std::vector<T>>(std::move(items))) {}

  const std::vector<T>& operator*() const {
    static const std::vector<T> none;
    return items_ ? *items_ : none;
  }
  operator const std::vector<T>&() const { return **this; }
  auto begin() const { return (**this).begin(); }
  auto end() const { return (**this).end(); }
  std::size_t size() const { return (**this).size(); }
  bool empty() const { return (**this).empty(); }
  const T& operator[](std::size_t at) const { return (**this)[at]; }
  bool operator==(const SharedList& other) const { return **this == *other; }
  // The items to change, copied first when another set holds them too.
  std::vector<T>& edit() {
    if (!items_ || items_.use_count() > 1) items_ = std::make_shared<std::vector<T>>(**this);
    return *items_;
  }

 private:
  std::shared_ptr<std::vector<T>> items_;
};

struct ClinicalCollections {
  SharedList<Clinical::Condition> conditions;
  SharedList<Clinical::Medication> medications;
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
  // The lists as load() makes them, or the last call's with the same `keep` where the rows they
  // are made of are as they were then (only titles changed: those retitled); where rows changed,
  // made again over the rows `keep` holds from the last call, of which only the rows added or
  // changed since are read, and the texts it worked out. A list whose rows, dates and day are as
  // the last call found them is that call's list, with its entries, shared (retitled where
  // documents were). Without `keep`, load().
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
