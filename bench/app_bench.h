#pragma once

// What the benchmarks of the application's screens share: a model over a records folder, opened
// offscreen before any screen is built, and a wait that keeps the event loop turning.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include "model/app_model.h"

namespace orvane::bench {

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
  qputenv("ORVANE_ROOT", QByteArray::fromStdString(records));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(root + "/config"));
  qputenv("ORVANE_NO_KEYCHAIN", "1");
}

// A model on the Documents screen over that folder, once its library is open and loaded; nothing
// (and a line on stderr) when it did not open.
inline std::unique_ptr<app::AppModel> openedModel(const std::string& root) {
  app::AppModel::Services services;
  services.arguments = {"-noPrewarm", "1", "-section", "documents"};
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
