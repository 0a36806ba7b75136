// The predecessor's per-screen choices, carried over once on the first start.

#include "kit/preferences.h"
#include "model/app_model.h"

namespace orvane::app {

void AppModel::migrateDefaultsFromTessaryIfNeeded() {
  static const char* const keys[] = {
      "lastSection",  "sidebarHidden", "dashboard.trends", "range.dashboard", "range.labs",
      "range.health", "range.meds",    "ask.showHistory",  "documents.kind",  "documents.scope",
      "clinical.tab", "labs.groupBy",  "timeline.filter"};
  if (Preferences::read(*defaults_, Preferences::migratedFromTessary).toBool()) return;
  std::vector<std::shared_ptr<QSettings>> domains = services_.predecessorDefaults;
  if (!services_.predecessorDefaultsGiven) {
    domains = {std::make_shared<QSettings>(QStringLiteral("Tessary"), QStringLiteral("Tessary")),
               std::make_shared<QSettings>(QStringLiteral("Tessary"), QStringLiteral("Tessary Development"))};
  }
  for (const auto& domain : domains) {
    if (!domain || domain->allKeys().isEmpty()) continue;
    // A key already set, by the user or by the release domain before, is never overwritten.
    for (const char* key : keys) {
      if (!defaults_->contains(QLatin1String(key)) && domain->contains(QLatin1String(key))) {
        defaults_->setValue(QLatin1String(key), domain->value(QLatin1String(key)));
      }
    }
  }
  Preferences::write(*defaults_, Preferences::migratedFromTessary, true);
}

}  // namespace orvane::app
