#include "model/clinical_collections.h"

#include <mutex>
#include <utility>

#include "core/store/json_convention.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "model/reload_inputs.h"

namespace orvane::app {

ClinicalCollections ClinicalCollections::load(Database& db, std::chrono::system_clock::time_point today) {
  return load(db, today, nullptr, nullptr);
}

ClinicalCollections ClinicalCollections::load(Database& db, std::chrono::system_clock::time_point today,
                                              Clinical::MedicationsKeep* medications,
                                              Clinical::ConditionsKeep* conditions) {
  ClinicalCollections loaded;
  loaded.medications = Clinical::medications(db, today, medications);
  loaded.conditions = Clinical::conditions(db, today, conditions);
  // Here, off the GUI thread: tens of thousands of entries take longer than a frame to convert.
  loaded.makeEntries();
  return loaded;
}

std::shared_ptr<const ClinicalCollections> ClinicalCollections::loadChanged(
    Database& db, ReloadKeep* keep, std::chrono::system_clock::time_point today) {
  if (!keep) return std::make_shared<const ClinicalCollections>(load(db, today));
  std::lock_guard lock(keep->mutex);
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
    lists = std::make_shared<const ClinicalCollections>(
        load(db, today, &keep->medicationTexts, &keep->conditionTexts));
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

namespace {

void retitle(Clinical::Source& source, const std::map<std::string, std::string>& titles) {
  if (!source.docID) return;
  if (const auto found = titles.find(*source.docID); found != titles.end()) source.title = found->second;
}

}  // namespace

ClinicalCollections ClinicalCollections::retitled(const std::map<std::string, std::string>& titles) const {
  ClinicalCollections lists = *this;
  for (Clinical::Medication& medication : lists.medications) {
    retitle(medication.source, titles);
    retitle(medication.firstSource, titles);
    if (medication.takenSource) retitle(*medication.takenSource, titles);
    for (Clinical::DoseEntry& dose : medication.doseHistory) retitle(dose.source, titles);
  }
  for (Clinical::Condition& condition : lists.conditions) {
    retitle(condition.source, titles);
    for (Clinical::Mention& mention : condition.mentionList) retitle(mention.source, titles);
  }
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
