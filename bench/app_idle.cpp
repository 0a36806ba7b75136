// The window left alone after its start: what the program does on a timer while nobody uses it.
// The window is built over a library as the program starts (every screen built ahead of use), and
// once its start has settled an event filter counts the timer events the GUI thread delivers over a
// measured stretch, by receiver. The database watcher's poll (a repeating timer of the watch
// interval) is the one timer a program at rest keeps, and is counted apart; everything else (the
// freed pages' hand-back among it) counts as a wake-up. The count is scaled to a minute.
//
// usage: bench_app_idle WORK_FOLDER [SECONDS] [DOCUMENTS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include "bench/app_bench.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/main_window.h"
#include "tests/support/sample_records.h"

namespace {

using namespace orvane;
using namespace orvane::app;

constexpr std::chrono::milliseconds kWatch{4000};

// Counts the timer events of the GUI thread by receiver.
class TimerCount : public QObject {
 public:
  bool counting = false;
  int watcher = 0;
  std::map<std::string, int> others;
  int total() const {
    int n = 0;
    for (const auto& [name, count] : others) n += count;
    return n;
  }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    if (!counting || event->type() != QEvent::Timer) return false;
    const auto* timer = qobject_cast<const QTimer*>(receiver);
    if (timer && !timer->isSingleShot() && timer->interval() == kWatch.count()) {
      ++watcher;
      return false;
    }
    std::string name = receiver->metaObject()->className();
    if (!receiver->objectName().isEmpty()) name += " " + receiver->objectName().toStdString();
    if (timer) name += " (" + std::to_string(timer->interval()) + " ms)";
    ++others[name];
    return false;
  }
};

long residentKB() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_app_idle WORK_FOLDER [SECONDS] [DOCUMENTS]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string work = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 40;
  const int documents = argc > 3 ? std::atoi(argv[3]) : 2000;
  const std::string records = work + "/records";
  fixtures::writeSampleRecords(records, {documents, 12});
  bench::useRecordsFolder(work, records);
  qputenv("QT_QPA_PLATFORM", "offscreen");

  QApplication application(argc, argv);
  Palettes::apply(Appearance::light);
  AppModel::Services services;
  services.watchInterval = kWatch;
  services.defaults =
      std::make_shared<QSettings>(QString::fromStdString(work + "/defaults.ini"), QSettings::IniFormat);
  services.launchDetached = [](const QString&, const QStringList&) { return false; };
  services.terminate = [] {};
  AppModel model(std::move(services));
  MainWindow window(model);
  window.resize(1440, 900);
  window.show();
  model.start();
  if (!bench::waitFor([&] { return !model.isOpening() && model.revision() > 0 && !model.isScanning(); },
                      120000)) {
    std::fprintf(stderr, "the library did not open\n");
    return 1;
  }
  // The screens are built ahead of use over the next seconds, and what their loads let go of goes
  // back a second after the last: the start has settled well within ten.
  bench::waitFor([] { return false; }, 10000);

  TimerCount count;
  application.installEventFilter(&count);
  const long before = residentKB();
  QElapsedTimer clock;
  clock.start();
  count.counting = true;
  bench::waitFor([] { return false; }, seconds * 1000);
  count.counting = false;
  const double minutes = static_cast<double>(clock.elapsed()) / 60000;
  const long after = residentKB();

  std::printf("window left alone %.1f s after its start over %d documents\n", minutes * 60, documents);
  std::printf("database watcher's polls: %d (%.1f a minute)\n", count.watcher, count.watcher / minutes);
  std::printf("other timer events: %d\n", count.total());
  for (const auto& [name, n] : count.others) std::printf("  %s: %d\n", name.c_str(), n);
  std::printf("resident memory: %.1f MB at the stretch's start, %.1f MB at its end\n", before / 1024.0,
              after / 1024.0);
  std::printf("RESULT app_idle_wakeups_per_min %.1f per minute\n", count.total() / minutes);
  model.prepareToQuit();
  model.shutDown(std::chrono::milliseconds(5000));
  return 0;
}
