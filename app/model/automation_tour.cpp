// The performance log and the tour of the screens that the -perfLog launch option asks for.

#include <array>
#include <functional>
#include <memory>

#include <QTimer>

#include "core/text/atomic_file.h"
#include "model/app_model.h"
#include "model/tour_scroll.h"

namespace orvane::app {

namespace {

// Every screen top to bottom in the sidebar, then back to the first.
constexpr std::array<SidebarItem, Sidebar::count + 1> tourOrder = [] {
  std::array<SidebarItem, Sidebar::count + 1> order{};
  for (std::size_t i = 0; i < Sidebar::count; ++i) order[i] = Sidebar::sidebarOrder[i];
  order[Sidebar::count] = Sidebar::sidebarOrder[0];
  return order;
}();
// After the switches, the screens with the longest content are scrolled through to their ends, and
// the documents list filtered by a type.
constexpr std::array<SidebarItem, 3> scrolledScreens = {SidebarItem::documents, SidebarItem::clinical,
                                                        SidebarItem::timeline};

// Shows the screen of scrolledScreens[stop], asks it to scroll through and notes how long that took;
// then the next one, and `done` after the last.
void scrollThrough(AppModel& model, std::size_t stop, std::function<void()> done) {
  if (stop == scrolledScreens.size() || !model.tourScroll().hasScreens()) {
    done();
    return;
  }
  const SidebarItem item = scrolledScreens[stop];
  model.setSelection(item);
  QTimer::singleShot(model.pause(700), &model, [&model, item, stop, done = std::move(done)] {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        &model.tourScroll(), &TourScroll::finished, &model, [&model, item, stop, started, connection, done] {
          QObject::disconnect(*connection);
          model.perf(QStringLiteral("scroll through %1").arg(Sidebar::rawValue(item)),
                     started->nsecsElapsed() / 1e9);
          QTimer::singleShot(model.pause(700), &model,
                             [&model, stop, done] { scrollThrough(model, stop + 1, done); });
        });
    model.tourScroll().request(item);
  });
}

}  // namespace

void AppModel::perf(const QString& label, double seconds) {
  if (!perfPath_) return;
  perfLines_.append(label + QStringLiteral(": ") + QString::number(seconds * 1000, 'f', 1) +
                    QStringLiteral(" ms"));
  emit perfLinesChanged();
  // Written off the GUI thread, one write after the other, each with every line so far: the
  // file's sync must not show up in the figures it records.
  const std::string path = perfPath_->toStdString();
  const std::string text = perfLines_.join(QLatin1Char('\n')).toStdString();
  perfWriter_.run<bool>(
      QStringLiteral("perf-log-%1").arg(perfLines_.size()), this,
      [path, text](std::stop_token) {
        try {
          text::writeFileAtomically(path, text);
        } catch (const Error&) {
          // The performance log is best effort.
        }
        return true;
      },
      [](bool) {});
}

void AppModel::startTour() {
  tourRunning_ = true;
  QTimer::singleShot(pause(3500), this, [this] { tourStep(1, 0); });
}

void AppModel::tourStep(int pass, std::size_t index) {
  if (index == tourOrder.size()) {
    if (pass == 1) {
      tourStep(2, 0);
      return;
    }
    scrollThrough(*this, 0, [this] {
      perf(QStringLiteral("tour finished"), 0);
      tourRunning_ = false;
    });
    return;
  }
  const SidebarItem item = tourOrder[index];
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  setSelection(item);
  // Two turns of the event loop let the switch lay out and paint before the time is taken.
  QTimer::singleShot(1, this, [this, started, item, pass, index] {
    QTimer::singleShot(1, this, [this, started, item, pass, index] {
      const double seconds = std::max(0.0, started->nsecsElapsed() / 1e9 - 0.002);
      perf(QStringLiteral("switch to %1 (round %2)").arg(Sidebar::rawValue(item)).arg(pass), seconds);
      QTimer::singleShot(pause(700), this, [this, pass, index] { tourStep(pass, index + 1); });
    });
  });
}

}  // namespace orvane::app
