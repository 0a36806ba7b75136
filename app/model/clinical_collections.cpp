#include "model/clinical_collections.h"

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
  clinical_ = std::move(value);
  emit conditionsChanged();
  emit medicationsChanged();
}

}  // namespace orvane::app
