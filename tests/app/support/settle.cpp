/*
 * Waits by polling inside the event loop until a condition holds or time runs out, and reports
 * which of the two it was. The layout wait forces pending layouts through on each poll and
 * compares the resulting geometry with the poll before. The screens wait is the same one with a
 * readiness check over the model and the views on show.
 */
#include "tests/app/support/settle.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QLayout>
#include <QList>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include "model/app_model.h"
#include "model/dashboard_loader.h"
#include "screens/activity/activity_view.h"
#include "screens/clinical/vaccinations_view.h"
#include "screens/dashboard/dashboard_screen.h"
#include "screens/documents/detail/detail_view.h"

namespace orvane::app::testing {

namespace {

// Where every widget shown under `top` sits, in `top`'s coordinates.
QList<QRect> shownGeometry(QWidget& top) {
  // The top's own geometry is in its parent's coordinates, so moving or resizing it counts as a
  // change too.
  QList<QRect> geometry{top.geometry()};
  for (QWidget* widget : top.findChildren<QWidget*>()) {
    if (widget->isVisible()) geometry.append(QRect(widget->mapTo(&top, QPoint(0, 0)), widget->size()));
  }
  return geometry;
}

}  // namespace

bool settleLayout(QWidget& top, const std::function<bool()>& ready, int timeoutMs) {
  QList<QRect> last;
  // Counts polls that matched the one before. The first poll meets an empty `last` and gives 0, so
  // at least three equal readings are needed.
  int calm = 0;
  return QTest::qWaitFor(
      [&] {
        if (ready && !ready()) {
          calm = 0;
          return false;
        }
        QCoreApplication::sendPostedEvents();
        // Parents first (findChildren lists them before their children), so a child's layout
        // runs in the size its parent's gave it.
        QList<QWidget*> widgets{&top};
        widgets.append(top.findChildren<QWidget*>());
        for (QWidget* widget : widgets) {
          if (widget->isVisible() && widget->layout()) widget->layout()->activate();
        }
        // Delivers what the activations posted, so that the reading below includes its effects.
        QCoreApplication::sendPostedEvents();
        const QList<QRect> now = shownGeometry(top);
        calm = now == last ? calm + 1 : 0;
        last = now;
        return calm >= 2;
      },
      timeoutMs);
}

namespace {

// Every view of this kind on show has loaded.
template <class View, class Loaded>
bool shownLoaded(QWidget& window, Loaded loaded) {
  const auto views = window.findChildren<View*>();
  // Hidden views pass, and so does a window with no view of this kind.
  return std::all_of(views.begin(), views.end(),
                     [&](View* view) { return !view->isVisible() || loaded(*view); });
}

}  // namespace

bool waitPastTimers(std::chrono::milliseconds delay) {
  // Shared: a wait that gives up leaves the timer behind.
  auto past = std::make_shared<bool>(false);
  // The callback owns its copy of the flag, so it can still fire after this function has returned.
  QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), [past] { *past = true; });
  return QTest::qWaitFor([&] { return *past; }, static_cast<int>(delay.count()) + 60000);
}

bool settleScreens(QWidget& window, AppModel& model, int timeoutMs) {
  return settleLayout(
      window,
      [&] {
        // Asked again on every poll: a reload that starts midway sets the calm count back to 0.
        return !model.isOpening() && !model.isReloading() && !model.isScanning() &&
               shownLoaded<DashboardScreen>(
                   window, [](DashboardScreen& s) { return s.loader().loaded() && !s.loader().loading(); }) &&
               shownLoaded<ActivityView>(window, [](ActivityView& v) { return v.isLoaded(); }) &&
               shownLoaded<VaccinationsView>(window, [](VaccinationsView& v) { return v.isLoaded(); }) &&
               shownLoaded<DocumentDetailView>(window, [](DocumentDetailView& v) { return v.isLoaded(); });
      },
      timeoutMs);
}

}  // namespace orvane::app::testing
