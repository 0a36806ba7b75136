#pragma once

// A private world for one application test: a temporary records folder and support folder (set
// through the environment before any model exists), the user's choices in an INI file of their
// own, a stand-in for the disk-access probe, and a recorder for relaunches and quits.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QSettings>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "model/app_model.h"

namespace orvane::app::testing {

// Where the tests leave their pictures of screens: snapshots/ in the run's own folder, gone with the
// run, so that two runs at once never write over each other's; a person who wants to look at them
// names a folder in ORVANE_TEST_SNAPSHOTS. Made when missing.
QString snapshotDir();

// The rows of a picture test: each appearance at the smallest window and a large one, as the
// columns "dark" (bool) and "size" (QSize).
inline void addAppearanceAndSizeRows() {
  QTest::addColumn<bool>("dark");
  QTest::addColumn<QSize>("size");
  for (const bool dark : {false, true})
    for (const QSize size : {QSize(1100, 700), QSize(1440, 900)})
      QTest::newRow(
          qPrintable(QString("%1 %2x%3").arg(dark ? "dark" : "light").arg(size.width()).arg(size.height())))
          << dark << size;
}

class FakeDiskAccess : public DiskAccessProbe {
 public:
  std::atomic<bool> inProcessAccess{true};
  std::atomic<bool> freshProcessAccess{false};
  std::atomic<int> inProcessCalls{0};
  std::atomic<int> freshProcessCalls{0};
  int settingsOpened = 0;

  bool inProcess() override {
    ++inProcessCalls;
    return inProcessAccess;
  }
  bool freshProcess() override {
    ++freshProcessCalls;
    return freshProcessAccess;
  }
  void openSettings() override { ++settingsOpened; }
  void revealApplication() override {}
};

class AppFixture {
 public:
  // `documents` < 0 leaves the records folder without a library (the welcome case).
  explicit AppFixture(int documents = 40);

  std::filesystem::path root() const;
  std::shared_ptr<QSettings> defaults() const { return defaults_; }
  std::shared_ptr<FakeDiskAccess> disk() const { return disk_; }

  // A model over this world; `start` runs its start-up.
  std::unique_ptr<AppModel> model(const QStringList& arguments = {}, bool start = true);
  // The predecessor's choices the next model carries over (none unless set).
  std::vector<std::shared_ptr<QSettings>> predecessors;
  // Where the next model looks for the sample library (beside the program unless set).
  std::optional<std::filesystem::path> resourceDir;
  // What the next model's scans run on their worker after their writes (nothing unless set).
  std::function<void()> scanWritten;
  // How the next model scales its pauses and bounds: shortened unless set.
  double timeScale = 0.01;
  // Waits until the library is open (or failed) and the work after opening has settled.
  static bool settle(AppModel& model);
  // Waits until every run of the model's tasks has ended and its result has been handled or
  // dropped, with the runs that handling started: the moment after which nothing asked for so far
  // can still land. What a test that shows that nothing follows waits for.
  static bool tasksEnded(AppModel& model);
  // Writes rows straight into the open library's database, then reloads the model and waits for
  // the new revision.
  static bool writeAndReload(AppModel& model, const std::function<void(Database&)>& write);

  QStringList launched;  // program then arguments of the last relaunch
  int launches = 0;
  int terminations = 0;

 private:
  QTemporaryDir dir_;
  std::shared_ptr<QSettings> defaults_;
  std::shared_ptr<FakeDiskAccess> disk_ = std::make_shared<FakeDiskAccess>();
};

}  // namespace orvane::app::testing
