#include "model/clinical_collections.h"

#include <utility>

#include "kit/plural.h"
#include "model/app_model.h"

namespace orvane::app {

ClinicalCollections ClinicalCollections::load(Database& db, std::chrono::system_clock::time_point today) {
  ClinicalCollections loaded;
  loaded.medications = Clinical::medications(db, today);
  loaded.conditions = Clinical::conditions(db, today);
  return loaded;
}

QString ClinicalCollections::counts() const {
  return Fmt::counted(static_cast<qint64>(medications.size()), QStringLiteral("medication")) +
         QStringLiteral(", ") +
         Fmt::counted(static_cast<qint64>(conditions.size()), QStringLiteral("condition"));
}

void AppModel::setClinical(ClinicalCollections value) {
  checkThread();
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
