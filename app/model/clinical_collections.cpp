#include "model/clinical_collections.h"

#include <concepts>
#include <exception>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/store/json_convention.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "model/reload_inputs.h"

namespace orvane::app {

ClinicalCollections ClinicalCollections::load(Database& db, std::chrono::system_clock::time_point today) {
  ClinicalCollections loaded;
  loaded.medications = Clinical::medications(db, today);
  loaded.conditions = Clinical::conditions(db, today);
  // Here, off the GUI thread: tens of thousands of entries take longer than a frame to convert.
  loaded.makeEntries();
  return loaded;
}

namespace {

// Every source of a medication or a condition (either as const or not).
template <class Medication, class Visit>
requires std::same_as<std::remove_const_t<Medication>, Clinical::Medication>
void eachSource(Medication& medication, Visit visit) {
  visit(medication.source);
  visit(medication.firstSource);
  if (medication.takenSource) visit(*medication.takenSource);
  for (auto& dose : medication.doseHistory) visit(dose.source);
}

template <class Condition, class Visit>
requires std::same_as<std::remove_const_t<Condition>, Clinical::Condition>
void eachSource(Condition& condition, Visit visit) {
  visit(condition.source);
  for (auto& mention : condition.mentionList) visit(mention.source);
}

// The sources of these documents titled anew; the list is copied only where a title changes.
template <class Item>
void retitle(SharedList<Item>& list, const std::map<std::string, std::string>& titles) {
  const auto newTitle = [&](const Clinical::Source& source) -> const std::string* {
    if (!source.docID) return nullptr;
    const auto found = titles.find(*source.docID);
    return found != titles.end() && found->second != source.title ? &found->second : nullptr;
  };
  bool any = false;
  for (const Item& item : list)
    eachSource(item, [&](const Clinical::Source& source) { any = any || newTitle(source); });
  if (!any) return;
  for (Item& item : list.edit())
    eachSource(item, [&](Clinical::Source& source) {
      if (const std::string* title = newTitle(source)) source.title = *title;
    });
}

// One list of `loaded` made again over its keep, with its entries; where it is the keep's last
// list, the one `before` holds, with the documents these titles name retitled. `whole` makes the
// list, `changed` makes it unless it is the last one.
template <class Item, class Whole, class Changed, class Entries>
void loadList(ClinicalCollections& loaded, const ClinicalCollections* before,
              SharedList<Item> ClinicalCollections::*list,
              std::shared_ptr<const ClinicalView::Entries> ClinicalCollections::*entries,
              const std::map<std::string, std::string>& titles, Whole whole, Changed changed,
              Entries entriesOf) {
  if (before) {
    if (auto made = changed()) {
      loaded.*list = std::move(*made);
    } else {
      loaded.*list = before->*list;
      retitle(loaded.*list, titles);
      // The entries show no titles.
      loaded.*entries = before->*entries;
      return;
    }
  } else {
    loaded.*list = whole();
  }
  // Here, off the GUI thread: tens of thousands of entries take longer than a frame to convert.
  loaded.*entries = std::make_shared<const ClinicalView::Entries>(entriesOf(*(loaded.*list)));
}

}  // namespace

std::shared_ptr<const ClinicalCollections> ClinicalCollections::loadChanged(
    Database& db, ReloadKeep* keep, std::chrono::system_clock::time_point today) {
  if (!keep) return std::make_shared<const ClinicalCollections>(load(db, today));
  std::lock_guard lock(keep->mutex);
  // A load that failed half-way may have left a keep's last list other than the one shown: the
  // next load then makes both lists whole.
  struct Unwound {
    ReloadKeep& keep;
    int before = std::uncaught_exceptions();
    ~Unwound() {
      if (std::uncaught_exceptions() > before) keep.clinicalInputs.reset();
    }
  } unwound{*keep};
  const ClinicalInputs* previous = keep->clinical && keep->clinicalInputs ? &*keep->clinicalInputs : nullptr;
  // Read before the rows they stand for: a write in between leaves inputs the next load finds
  // changed, never ones that stand for rows this load did not see.
  ClinicalInputs inputs = ClinicalInputs::read(db, ISO::day(today), previous);
  std::shared_ptr<const ClinicalCollections> lists;
  if (previous && inputs.sameRows(*previous)) {
    lists = inputs.changedTitles.empty()
                ? keep->clinical
                : std::make_shared<const ClinicalCollections>(keep->clinical->retitled(inputs.changedTitles));
  } else {
    // The lists shown, titled as `previous` found the documents.
    const ClinicalCollections* before = previous ? keep->clinical.get() : nullptr;
    const auto& titles = inputs.changedTitles;
    auto loaded = std::make_shared<ClinicalCollections>();
    Clinical::MedicationsKeep& medications = keep->medicationTexts;
    loadList(
        *loaded, before, &ClinicalCollections::medications, &ClinicalCollections::medicationEntries, titles,
        [&] { return Clinical::medications(db, today, &medications); },
        [&] { return Clinical::changedMedications(db, today, medications); }, ClinicalView::medicationItems);
    Clinical::ConditionsKeep& conditions = keep->conditionTexts;
    loadList(
        *loaded, before, &ClinicalCollections::conditions, &ClinicalCollections::conditionEntries, titles,
        [&] { return Clinical::conditions(db, today, &conditions); },
        [&] { return Clinical::changedConditions(db, today, conditions); }, ClinicalView::conditionItems);
    lists = std::move(loaded);
  }
  inputs.changedTitles.clear();
  keep->clinicalInputs = std::move(inputs);
  keep->clinical = lists;
  return lists;
}

bool ClinicalCollections::hasEntries() const {
  return conditionEntries->items.size() == conditions.size() &&
         medicationEntries->items.size() == medications.size();
}

void ClinicalCollections::makeEntries() {
  conditionEntries = std::make_shared<const ClinicalView::Entries>(ClinicalView::conditionItems(conditions));
  medicationEntries =
      std::make_shared<const ClinicalView::Entries>(ClinicalView::medicationItems(medications));
}

QString ClinicalCollections::counts() const {
  return Fmt::counted(static_cast<qint64>(medications.size()), QStringLiteral("medication")) +
         QStringLiteral(", ") +
         Fmt::counted(static_cast<qint64>(conditions.size()), QStringLiteral("condition"));
}

ClinicalCollections ClinicalCollections::retitled(const std::map<std::string, std::string>& titles) const {
  ClinicalCollections lists = *this;
  retitle(lists.medications, titles);
  retitle(lists.conditions, titles);
  return lists;
}

void AppModel::setClinical(ClinicalCollections value) {
  // Lists put together by hand come without their entries.
  if (!value.hasEntries()) value.makeEntries();
  setClinical(std::make_shared<const ClinicalCollections>(std::move(value)));
}

void AppModel::setClinical(std::shared_ptr<const ClinicalCollections> value) {
  checkThread();
  auto previous = std::exchange(clinical_, std::move(value));
  emit conditionsChanged();
  emit medicationsChanged();
  // Thousands of entries with their mentions take a while to free: that happens off the GUI thread
  // (or wherever the last reader lets go of them).
  tasks_.run<bool>(
      QStringLiteral("clinical.release"), this,
      [previous = std::move(previous)](std::stop_token) mutable {
        previous.reset();
        return true;
      },
      [](bool) {});
}

}  // namespace orvane::app
