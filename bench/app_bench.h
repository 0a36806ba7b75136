#pragma once

// What the benchmarks of the application's screens share: a model over a records folder, opened
// offscreen before any screen is built, a wait that keeps the event loop turning, and a heartbeat
// that finds the GUI thread's longest stall.

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include "bench/timing.h"
#include "core/platform/local_zone.h"
#include "model/app_model.h"

namespace orvane::bench {

// The time since `timer` started, in milliseconds.
inline double milliseconds(const QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The longest gap between ticks of a 2 ms timer on the GUI thread.
struct Heartbeat {
  QTimer timer;
  QElapsedTimer clock;
  qint64 last = 0;
  double longest = 0;
  Heartbeat() {
    timer.setInterval(2);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] {
      const qint64 now = clock.nsecsElapsed();
      longest = std::max(longest, static_cast<double>(now - last) / 1e6);
      last = now;
    });
  }
  void start() {
    clock.start();
    last = 0;
    longest = 0;
    timer.start();
  }
};

// Turns the event loop until `done`, for at most `ms` milliseconds.
inline bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// Points the application at `records`, with its settings under `root` and no keyring; before the
// QApplication exists.
inline void useRecordsFolder(const std::string& root, const std::string& records) {
  platform::pinLocalTimeZone();  // as the application does
  qputenv("ORVANE_ROOT", QByteArray::fromStdString(records));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root + "/config"));
  qputenv("ORVANE_NO_KEYCHAIN", "1");
}

// A model on the Documents screen over that folder, once its library is open and loaded; nothing
// (and a line on stderr) when it did not open.
// `terminate` stands for ending the process once a quit is done.
inline std::unique_ptr<app::AppModel> openedModel(const std::string& root,
                                                  std::function<void()> terminate = {}) {
  app::AppModel::Services services;
  services.arguments = {"-noPrewarm", "1", "-section", "documents"};
  if (terminate) services.terminate = std::move(terminate);
  services.defaults =
      std::make_shared<QSettings>(QString::fromStdString(root + "/defaults.ini"), QSettings::IniFormat);
  auto model = std::make_unique<app::AppModel>(std::move(services));
  model->start();
  if (!waitFor(
          [&] {
            return !model->isOpening() && model->revision() > 0 && !model->isScanning() &&
                   !model->isReloading();
          },
          120000)) {
    std::fprintf(stderr, "the library did not open\n");
    return nullptr;
  }
  return model;
}

}  // namespace orvane::bench
