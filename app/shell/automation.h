#pragma once

// The automation hooks of the window: the snapshot the launch options ask for, and, with a
// performance log, a heartbeat that notes the longest stall of the GUI thread.

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include "model/launch_options.h"

namespace orvane::app {

class AppModel;
class MainWindow;

class Automation : public QObject {
  Q_OBJECT

 public:
  Automation(AppModel& model, MainWindow& window);

  // Renders the window, or the sheet on view, into a PNG file; false when nothing was written.
  static bool writeSnapshot(MainWindow& window, const QString& path);

 private:
  void takeSnapshot(const SnapshotRequest& request);
  void writeSnapshotAfterTour(const SnapshotRequest& request);
  void beat();
  void noteMarks();
  // Notes the longest stall while the screen shown until now was on view, and starts anew.
  void noteStep();

  AppModel& model_;
  MainWindow& window_;
  QTimer heartbeat_;
  QElapsedTimer sinceBeat_;
  double longestStall_ = 0;
  // The longest stall since the tour began scrolling the screen it scrolls now.
  double scrollStall_ = 0;
  // The screen on view and the longest stall since it was shown; how often each was shown.
  QString step_;
  double stepStall_ = 0;
  QHash<QString, int> shown_;
  qsizetype marksSeen_ = 0;
};

// SIGTERM, SIGINT and SIGHUP, and the session manager's end of session, end the model's session
// through a self-pipe read on the GUI thread.
void installQuitSignals(AppModel& model);

}  // namespace orvane::app
