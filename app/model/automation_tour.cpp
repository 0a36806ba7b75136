// The performance log and the tour of the screens that the -perfLog launch option asks for.

#include <array>

#include <QTimer>

#include "core/text/atomic_file.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

constexpr std::array<SidebarItem, 11> tourOrder = {
    SidebarItem::dashboard, SidebarItem::ask,        SidebarItem::timeline,  SidebarItem::labs,
    SidebarItem::activity,  SidebarItem::clinical,   SidebarItem::documents, SidebarItem::search,
    SidebarItem::imaging,   SidebarItem::processing, SidebarItem::dashboard};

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
    perf(QStringLiteral("tour finished"), 0);
    tourRunning_ = false;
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
