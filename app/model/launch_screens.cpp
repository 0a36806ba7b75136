/*
 * Applies a launch plan to the model through its setters. Fields the plan leaves unset are skipped
 * and flags are only switched on, so a later start does not clear selections or close sheets here.
 */
#include "model/launch_screens.h"

#include "model/app_model.h"
#include "model/launch_options.h"

namespace orvane::app {

void showLaunchScreens(AppModel& model, const LaunchPlan& plan) {
  model.setSelection(plan.selection);
  if (!plan.selectedDocIDs.isEmpty())
    model.setSelectedDocIDs(QSet<QString>(plan.selectedDocIDs.begin(), plan.selectedDocIDs.end()));
  if (plan.selectedMetric) model.setSelectedMetric(plan.selectedMetric);
  if (plan.compareMetric) model.setCompareMetric(plan.compareMetric);
  if (plan.imagingStudyID) model.setImagingStudyID(plan.imagingStudyID);
  if (plan.imagingMode) model.setImagingMode(plan.imagingMode);
  if (plan.showVisitSummary) model.setShowVisitSummary(true);
  if (plan.showMailImport) model.setShowMailImport(true);
  if (plan.showDataQuality) model.setShowDataQuality(true);
  if (plan.showPalette) model.setShowPalette(true);
}

void followLaunchOptions(AppModel& model, const QStringList& arguments) {
  const LaunchOptions options = LaunchOptions::parse(arguments);
  // Going on with no options would select the shown screen again, or the dashboard, the plan's
  // default, when none is shown.
  if (options.isEmpty()) return;
  // The shown screen stands in for the remembered one, so it stays unless an option names another.
  const auto shown = model.selection();
  showLaunchScreens(
      model, LaunchPlan::decide(options, shown ? std::optional(Sidebar::rawValue(*shown)) : std::nullopt));
}

}  // namespace orvane::app
