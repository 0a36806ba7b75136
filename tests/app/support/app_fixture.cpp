#include "tests/app/support/app_fixture.h"

#include <QtTest>

#include "core/library/library.h"
#include "tests/app/support/run_folder.h"
#include "tests/support/sample_records.h"

namespace orvane::app::testing {

QString snapshotDir() {
  const QString kept = qEnvironmentVariable("ORVANE_TEST_SNAPSHOTS");
  const QString dir = !kept.isEmpty() ? kept : QString::fromStdString((runFolder() / "snapshots").string());
  QDir().mkpath(dir);
  return dir;
}

AppFixture::AppFixture(int documents) {
  // Qt keeps its own settings (the file dialog's) under the first configuration folder it sees,
  // for the whole program: give it one that outlives every fixture, so no fixture folder is
  // written again after it was removed and nothing reaches the user's own configuration.
  static QTemporaryDir qtConfig;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, qtConfig.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qtConfig.path());
  const QString base = dir_.path();
  qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
  // The sample library's working copy goes to the data folder: never the user's own.
  qputenv("XDG_DATA_HOME", (base + "/data").toUtf8());
  qputenv("ORVANE_ROOT", (base + "/records").toUtf8());
  qputenv("ORVANE_NO_KEYCHAIN", "1");
  qunsetenv("OPENAI_API_KEY");
  defaults_ = std::make_shared<QSettings>(base + "/defaults.ini", QSettings::IniFormat);
  if (documents >= 0) {
    fixtures::writeSampleRecords(root(), {documents, 3});
  } else {
    std::filesystem::create_directories(root());
  }
}

std::filesystem::path AppFixture::root() const {
  return (dir_.path() + "/records").toStdString();
}

std::unique_ptr<AppModel> AppFixture::model(const QStringList& arguments, bool start) {
  AppModel::Services services;
  services.arguments = arguments;
  services.defaults = defaults_;
  services.diskAccess = disk_;
  services.launchDetached = [this](const QString& program, const QStringList& args) {
    ++launches;
    launched = QStringList{program} + args;
    return true;
  };
  services.terminate = [this] { ++terminations; };
  services.timeScale = timeScale;
  services.predecessorDefaults = predecessors;
  services.predecessorDefaultsGiven = true;
  services.resourceDir = resourceDir;
  services.scanWritten = scanWritten;
  auto model = std::make_unique<AppModel>(std::move(services));
  if (start) model->start();
  return model;
}

bool AppFixture::settle(AppModel& model) {
  return QTest::qWaitFor(
      [&] {
        return !model.isOpening() && !model.isScanning() && !model.isReloading() && !model.isProcessing() &&
               (model.loadError() || model.revision() > 0 || model.showWelcome());
      },
      20000);
}

bool AppFixture::tasksEnded(AppModel& model) {
  for (int round = 0; round < 1000; ++round) {
    if (!model.tasks().waitForDone(60000)) return false;
    // Every ended run has posted its result by now.
    QCoreApplication::sendPostedEvents();
    if (model.tasks().waitForDone(0)) return true;
  }
  return false;
}

bool AppFixture::writeAndReload(AppModel& model, const std::function<void(Database&)>& write) {
  // One transaction: thousands of rows written one commit each took seconds.
  Database& db = model.library()->db();
  db.transaction([&] { write(db); });
  const auto before = model.revision();
  model.reload();
  return QTest::qWaitFor([&] { return model.revision() > before && !model.isReloading(); }, 60000);
}

}  // namespace orvane::app::testing
