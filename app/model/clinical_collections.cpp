#include "model/clinical_collections.h"

#include <utility>

#include "kit/plural.h"
#include "model/app_model.h"

namespace orvane::app {

ClinicalCollections ClinicalCollections::load(Database& db, std::chrono::system_clock::time_point today) {
  ClinicalCollections loaded;
  loaded.medications = Clinical::medications(db, today);
  loaded.conditions = Clinical::conditions(db, today);
  // Here, off the GUI thread: tens of thousands of entries take longer than a frame to convert.
  loaded.makeEntries();
  return loaded;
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

void AppModel::setClinical(ClinicalCollections value) {
  checkThread();
  // Lists put together by hand come without their entries.
  if (!value.hasEntries()) value.makeEntries();
  auto previous = std::exchange(clinical_, std::make_shared<const ClinicalCollections>(std::move(value)));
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
