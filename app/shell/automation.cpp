#include "shell/automation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>

#include "model/app_model.h"
#include "model/tour_scroll.h"
#include "shell/main_window.h"
#include "shell/sheet_presenter.h"

namespace orvane::app {

namespace {

constexpr int heartbeatMs = 10;

}  // namespace

Automation::Automation(AppModel& model, MainWindow& window)
    : QObject(&window), model_(model), window_(window) {
  qRegisterMetaType<SnapshotRequest>();
  connect(&model_, &AppModel::snapshotRequested, this, &Automation::takeSnapshot);
  if (model_.perfPath()) {
    heartbeat_.setInterval(heartbeatMs);
    heartbeat_.setTimerType(Qt::PreciseTimer);
    connect(&heartbeat_, &QTimer::timeout, this, &Automation::beat);
    connect(&model_, &AppModel::perfLinesChanged, this, &Automation::noteMarks);
    connect(&model_.tourScroll(), &TourScroll::requested, this, [this] { scrollStall_ = 0; });
    connect(&model_, &AppModel::selectionChanged, this, &Automation::noteStep);
    sinceBeat_.start();
    heartbeat_.start();
  }
}

void Automation::beat() {
  const double gap = sinceBeat_.nsecsElapsed() / 1e9 - heartbeatMs / 1000.0;
  sinceBeat_.restart();
  longestStall_ = std::max(longestStall_, gap);
  scrollStall_ = std::max(scrollStall_, gap);
  stepStall_ = std::max(stepStall_, gap);
}

void Automation::noteStep() {
  // Each screen's own figure: what its switch, its loads arriving and its lists laying out cost.
  if (!step_.isEmpty())
    model_.perf(QStringLiteral("longest GUI-thread stall while showing ") + step_, stepStall_);
  step_.clear();
  stepStall_ = 0;
  if (const auto item = model_.selection()) {
    const QString name = Sidebar::rawValue(*item);
    step_ = QStringLiteral("%1 (%2)").arg(name).arg(++shown_[name]);
  }
}

void Automation::noteMarks() {
  // Writing a mark announces the marks again: take each line as seen before writing.
  while (marksSeen_ < model_.perfLines().size()) {
    const QString line = model_.perfLines()[marksSeen_++];
    if (line.startsWith(QLatin1String("documents list ready:"))) {
      model_.perf(QStringLiteral("longest GUI-thread stall until the list was ready"), longestStall_);
    } else if (line.startsWith(QLatin1String("scroll through "))) {
      model_.perf(QStringLiteral("longest GUI-thread stall during the ") + line.section(u':', 0, 0),
                  scrollStall_);
    } else if (line.startsWith(QLatin1String("tour finished:"))) {
      noteStep();
      model_.perf(QStringLiteral("longest GUI-thread stall"), longestStall_);
    }
  }
}

bool Automation::writeSnapshot(MainWindow& window, const QString& path) {
  QWidget* target = window.sheets()->activeSheet();
  if (!target) {
    if (auto* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) target = modal;
  }
  if (!target) target = &window;
  const QPixmap picture = target->grab();
  return !picture.isNull() && picture.save(path, "PNG");
}

void Automation::takeSnapshot(const SnapshotRequest& request) {
  QTimer::singleShot(model_.pause(800), this, [this, request] {
    if (!window_.isVisible() || window_.width() <= 600) return;
    if (request.size) {
      const QPoint topLeft = window_.geometry().topLeft();
      window_.resize(*request.size);
      window_.move(topLeft);
    }
    QTimer::singleShot(static_cast<int>(request.delaySeconds * 1000), this,
                       [this, request] { writeSnapshotAfterTour(request); });
  });
}

void Automation::writeSnapshotAfterTour(const SnapshotRequest& request) {
  // A snapshot that ends the run waits for the tour, so that the tour's figures are written.
  if (model_.tourRunning()) {
    QTimer::singleShot(500, this, [this, request] { writeSnapshotAfterTour(request); });
    return;
  }
  writeSnapshot(window_, request.path);
  model_.append(QStringLiteral("Wrote window snapshot to ") + request.path);
  if (request.quit) model_.quitNow();
}

namespace {

int signalPipe[2] = {-1, -1};
// The reader of the pipe, one for the one model.
QPointer<QSocketNotifier> signalReader;

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

void installQuitSignals(AppModel& model) {
  if (signalPipe[0] < 0) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
  }
  delete signalReader;
  signalReader = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &model);
  // Whoever sends the signal (a logout, a service manager, Ctrl+C in a terminal) waits for no
  // answer: it is the session's end, not the user's quit that may ask.
  QObject::connect(signalReader, &QSocketNotifier::activated, &model, [&model] {
    char buffer[16];
    // One end per signal received: a second one ends at once.
    const ssize_t n = ::read(signalPipe[0], buffer, sizeof buffer);
    for (ssize_t i = 0; i < n; ++i) model.endSession();
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);

  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::commitDataRequest, &model, [&model](QSessionManager& manager) {
      if (model.backupBusy()) manager.cancel();
      model.endSession();
    });
  }
}

}  // namespace orvane::app
