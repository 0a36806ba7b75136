#pragma once

// What the launch options show: the first screen and the selections and sheets they ask for, for
// the first start and for a later one handed to the running instance.

#include <QStringList>

namespace orvane::app {

class AppModel;
struct LaunchPlan;

// Shows the screen, selections and sheets of the plan.
void showLaunchScreens(AppModel& model, const LaunchPlan& plan);

// The screen options of a later start ("section", "doc", "metric", "study", "summary", …): the
// screen they name is shown; without one the shown screen stays. Automation options (snapshots,
// the tour, restarts) served their own start and are not taken.
void followLaunchOptions(AppModel& model, const QStringList& arguments);

}  // namespace orvane::app
