// Labs & Vitals at scale: a library of 10,000 documents with 200,000 results and 1,000,000 Apple
// Health samples (300,000 of them glucose). Timed: the catalogue built, the list of 500
// measurements shown, the detail of a measurement with 50,000 readings (from the request to its
// chart painted by the event loop), the readings table sorted, hovering over the chart, and the GUI
// thread's longest stall while details load.
//   bench_labs ROOT [all|detail|worker] [READINGS]   (ROOT: an empty folder for the generated
//   library; "detail" times only the detail, "worker" only its worker part: for profiling;
//   READINGS: the detail's readings, 50,000 by default, as a scale gives over many years or a
//   watch in half a year)
//   bench_labs ROOT million RECORDS   (RECORDS: the records folder bench_library make-health made):
//   Glucose, ten years of a sensor, clicked in the list of a 1440x900 window until its chart is
//   painted, what the program holds more while it shows, and the GUI thread's longest stall while
//   the million arrive; then over the million, the GUI thread's longest stall for Ctrl+End, the
//   scroll bar taken to its end and a reading picked far down, and for Copy CSV of them all with
//   the process's peak memory above its level before; and what the process holds at rest on the
//   small measurement after each of 12 openings of the large one.

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "bench/app_bench.h"
#include "charts/trend_chart.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/palette.h"
#include "kit/preferences.h"
#include "model/app_model.h"
#include "model/labs/measurement_catalogue.h"
#include "model/labs/metric_detail.h"
#include "screens/labs/labs_screen.h"
#include "shell/readings_table.h"
#include "shell/search_field.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::Heartbeat;
using orvane::bench::medianOf;
using orvane::bench::milliseconds;
using orvane::bench::millisecondsOf;
using orvane::bench::percentile;

// Sees every event of the application and notes a paint of the widget `target` names (asked at
// the paint: the widget may be made and painted within one turn of the event loop).
class PaintWatch : public QObject {
 public:
  std::function<const QObject*()> target;
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && target && watched == target()) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

constexpr int kDocuments = 10'000;
constexpr int kResults = 200'000;
constexpr int kLabNames = 495;  // with the five Apple Health measurements, 500 in the list
const char* const kDetailName = "Weight";

// Words that put the generated names into every section of the list.
const std::vector<std::string> kStems{"Cholesterol", "Hemoglobin",    "Creatinine", "ALT",
                                      "Sodium",      "Platelets",     "HDL",        "Potassium",
                                      "Bilirubin",   "Insulin",       "Waist",      "Triglycerides",
                                      "Ferritin",    "Urine protein", "Calcium"};

struct Sample {
  const char* type;
  const char* name;
  const char* unit;
  int count;
  double base;
  double spread;
};

// 1,000,000 samples in all; the weight's 50,000 (or as many as asked) are the detail that is timed.
constexpr int kDefaultDetailReadings = 50'000;
std::vector<Sample> kSamples{
    {"HKQuantityTypeIdentifierBloodGlucose", "Glucose", "mmol/L", 300'000, 5.6, 2.5},
    {"HKQuantityTypeIdentifierRestingHeartRate", "Resting heart rate", "count/min", 500'000, 62, 9},
    {"HKQuantityTypeIdentifierBodyMass", "Weight", "kg", 50'000, 78, 4},
    {"HKQuantityTypeIdentifierBloodPressureSystolic", "Blood pressure systolic", "mmHg", 75'000, 128, 14},
    {"HKQuantityTypeIdentifierBloodPressureDiastolic", "Blood pressure diastolic", "mmHg", 75'000, 82, 9},
};

std::string day(int offset) {
  return QDate(2012, 1, 1).addDays(offset).toString(Qt::ISODate).toStdString();
}

void writeLibrary(const std::string& records) {
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  Database& db = library->db();
  db.execute("PRAGMA synchronous = OFF;");
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 1);
  db.transaction([&] {
    fixtures::ClinicalRows rows(db);
    for (int d = 0; d < kDocuments; ++d) {
      char id[17];
      std::snprintf(id, sizeof id, "%016x", d + 1);
      rows.document(
          {.id = id, .title = "Laboratory report " + std::to_string(d), .date = day(d * 5000 / kDocuments)});
    }
    for (int r = 0; r < kResults; ++r) {
      const int d = r % kDocuments;
      char id[17];
      std::snprintf(id, sizeof id, "%016x", d + 1);
      const int n = r % kLabNames;
      const std::string name = kStems[static_cast<std::size_t>(n) % kStems.size()] + " " + std::to_string(n);
      const double value = 10 + n % 40 + 3 * noise(random);
      rows.observation({.doc = id,
                        .name = name,
                        .date = day(d * 5000 / kDocuments),
                        .value = value,
                        .unit = "mmol/L",
                        .flag = value > 13 + n % 40 ? fixtures::Opt("high") : std::nullopt,
                        .refRange = std::to_string(5 + n % 40) + " - " + std::to_string(13 + n % 40),
                        .page = 1});
    }
    std::int64_t key = 0;
    for (const Sample& s : kSamples) {
      db.run("INSERT INTO health_types(type, name, measurement) VALUES (?, ?, 'sample')",
             {std::string(s.type), std::string(s.name)});
      const double minutes = 5000.0 * 24 * 60 / s.count;
      for (int i = 0; i < s.count; ++i) {
        const QDateTime at =
            QDateTime(QDate(2012, 1, 1), QTime(6, 0)).addSecs(static_cast<qint64>(i * minutes * 60));
        db.run(
            "INSERT INTO health_samples(key, type, source, start_at, value_num, unit) VALUES (?, ?, 'Meter', "
            "?, ?, "
            "?)",
            {++key, std::string(s.type), at.toString(Qt::ISODate).toStdString() + "+01:00",
             s.base + s.spread * noise(random), std::string(s.unit)});
      }
    }
  });
}

// The process's resident memory now and at its peak, in MB, as /proc tells it.
std::pair<double, double> residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double now = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now = std::atof(line.c_str() + 6) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atof(line.c_str() + 6) / 1024;
  }
  return {now, peak};
}

// Waits for `done` as the application's event loop waits: asleep until an event comes (a timer
// wakes it every 2 ms to ask), so that the GUI thread takes no core from the workers it waits for.
bool waitAsleep(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  QTimer tick;
  tick.start(2);
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// The GUI thread's longest stretch of work between two turns of its event loop, by its own CPU
// time (what it did, whatever else the machine ran) and by the clock (what the user waited): a
// 2 ms timer on the GUI thread notes both at each turn.
struct StallProbe {
  QTimer timer;
  QElapsedTimer clock;
  double lastCPU = 0;
  qint64 lastWall = 0;
  double longestCPU = 0;
  double longestWall = 0;
  static double threadCPU() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  StallProbe() {
    timer.setInterval(2);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [this] { beat(); });
  }
  void beat() {
    const double cpu = threadCPU();
    const qint64 wall = clock.nsecsElapsed();
    longestCPU = std::max(longestCPU, cpu - lastCPU);
    longestWall = std::max(longestWall, static_cast<double>(wall - lastWall) / 1e6);
    lastCPU = cpu;
    lastWall = wall;
  }
  void start() {
    clock.start();
    lastWall = 0;
    lastCPU = threadCPU();
    longestCPU = longestWall = 0;
    timer.start();
  }
  void stop() {
    beat();
    timer.stop();
  }
};

// Turns the event loop for `ms` milliseconds: what a load lets go of off the GUI thread is gone.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  waitAsleep([&timer, ms] { return timer.elapsed() >= ms; }, ms + 1000);
}

// The detail of the measurement with a million readings over the library bench_library
// make-health made: a click on it in the list until its chart is painted, alternating with a small
// measurement, and what the process holds more while it shows than before the first click.
int million(int argc, char** argv, const std::string& root, const std::string& records) {
  bench::useRecordsFolder(root, records);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  const QString large = QStringLiteral("Glucose");
  const QString small = QStringLiteral("Weight");
  model.setRange(Preferences::rangeLabs, QStringLiteral("All"));
  model.setSelectedMetric(small);
  LabsScreen screen(model);
  screen.resize(1440, 900);
  screen.show();
  auto shows = [&screen](const QString& name) {
    return screen.data() && screen.data()->name == name && screen.chart() && screen.readingsTable();
  };
  if (!waitAsleep([&] { return shows(small); }, 120000)) return 1;
  settle(2000);
  const double before = residentMB().first;
  auto* list = screen.findChild<QTreeWidget*>(QStringLiteral("labsList"));
  PaintWatch watch;
  watch.target = [&]() -> const QObject* { return shows(large) ? screen.chart()->plotWidget() : nullptr; };
  app.installEventFilter(&watch);
  auto click = [&](const QString& name) {
    QTreeWidgetItem* item = screen.itemFor(name);
    if (!item) return false;
    list->scrollToItem(item);
    QCoreApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    return true;
  };
  std::vector<double> shown;
  std::vector<double> held;
  std::vector<double> stalls;
  int readings = 0;
  StallProbe probe;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer timer;
    timer.start();
    watch.painted = false;
    probe.start();
    if (!click(large)) {
      std::fprintf(stderr, "no %s in the list\n", qPrintable(large));
      return 1;
    }
    if (!waitAsleep([&] { return shows(large) && watch.painted; }, 120000)) {
      std::fprintf(stderr, "the detail did not show\n");
      return 1;
    }
    shown.push_back(milliseconds(timer));
    readings = static_cast<int>(screen.readingsTable()->inputs().readings.size());
    // What it holds while it shows, once the load's leftovers are let go of; the stall counts
    // until then, the table's first rows painted and the worker's leftovers handed back.
    settle(3000);
    probe.stop();
    stalls.push_back(probe.longestCPU);
    held.push_back(residentMB().first - before);
    std::printf(
        "round %d: shown in %.0f ms, %d readings in the table (%d told to its view), %.0f MB more held; "
        "longest GUI-thread stall %.0f ms of its CPU (%.0f ms by the clock)\n",
        round + 1, shown.back(), readings, screen.readingsTable()->view()->model()->rowCount(), held.back(),
        probe.longestCPU, probe.longestWall);
    std::fflush(stdout);
    probe.start();
    click(small);
    waitAsleep([&] { return shows(small); }, 120000);
    settle(2000);
    probe.stop();
    std::printf("         back to %s: longest GUI-thread stall %.0f ms of its CPU (%.0f ms by the clock)\n",
                qPrintable(small), probe.longestCPU, probe.longestWall);
  }
  app.removeEventFilter(&watch);
  const auto [now, peak] = residentMB();
  std::printf("before the first click %.0f MB; after the rounds %.0f MB; peak of the process %.0f MB\n",
              before, now, peak);
  const double stall = percentile(stalls, 1.0);

  // Memory at rest over many openings: the large detail, then the small one, and what the process
  // holds on the small one once it has settled (the freed pages handed back). What one opening
  // leaves behind adds up over the openings after the first. Beside it what the allocator has
  // handed out: growing with it, something is kept; flat, the pages are held but free.
  std::vector<double> rest;
  std::vector<double> inUse;
  for (int opening = 0; opening < 12; ++opening) {
    click(large);
    if (!waitAsleep([&] { return shows(large); }, 120000)) return 1;
    settle(1500);
    click(small);
    if (!waitAsleep([&] { return shows(small); }, 120000)) return 1;
    settle(2500);
    rest.push_back(residentMB().first);
    inUse.push_back(static_cast<double>(mallinfo2().uordblks) / (1 << 20));
  }
  std::printf("at rest on %s after each opening of %s:", qPrintable(small), qPrintable(large));
  for (const double mb : rest) std::printf(" %.0f", mb);
  std::printf(" MB; in use by the allocator:");
  for (const double mb : inUse) std::printf(" %.1f", mb);
  std::printf(" MB\n");
  const double restGrowth = rest.back() - rest[1];

  // The table over the million: any reading reached in one move, and all of them copied.
  click(large);
  if (!waitAsleep([&] { return shows(large); }, 120000)) return 1;
  settle(3000);
  ReadingsTable* table = screen.readingsTable();
  QTableView* view = table->view();
  const int last = static_cast<int>(table->inputs().readings.size()) - 1;
  const auto lastShown = [view] {
    const QModelIndex index = view->indexAt(QPoint(2, view->viewport()->height() - view->rowHeight(0) / 2));
    return index.isValid() ? index.row() : -1;
  };
  auto moved = [&](const char* what, const std::function<void()>& move) {
    probe.start();
    move();
    settle(1000);
    probe.stop();
    std::printf(
        "%s: longest GUI-thread stall %.0f ms by the clock (%.0f ms of its CPU); row %d of %d at the "
        "bottom of the view\n",
        what, probe.longestWall, probe.longestCPU, lastShown(), last);
    return probe.longestWall;
  };
  view->setFocus();
  const double end = moved("Ctrl+End", [&] { QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier); });
  moved("back with Ctrl+Home", [&] { QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier); });
  const double bar = moved("the scroll bar taken to its end", [&] {
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  });
  moved("back to the top", [&] { view->verticalScrollBar()->setValue(0); });
  const double picked =
      moved("a reading picked far down", [&] { table->select(table->inputs().readings.id(last - 1000)); });

  // Copy CSV of every reading: the peak counted from here (the kernel forgets the earlier one).
  settle(2000);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double beforeCopy = residentMB().first;
  QElapsedTimer copyClock;
  copyClock.start();
  probe.start();
  table->copyCSV();
  if (!waitAsleep([&] { return table->message().startsWith(QStringLiteral("Copied")); }, 600000)) {
    std::fprintf(stderr, "the copy did not end\n");
    return 1;
  }
  const double copied = milliseconds(copyClock);
  settle(1000);
  probe.stop();
  const double copyPeak = residentMB().second - beforeCopy;
  const double copyStall = probe.longestWall;
  const QString text = QApplication::clipboard()->text();
  std::printf(
      "Copy CSV of %d readings: %lld lines on the clipboard in %.0f ms; longest GUI-thread stall %.0f ms "
      "by the clock (%.0f ms of its CPU); peak %.0f MB above the %.0f MB before\n",
      last + 1, static_cast<long long>(text.count(QLatin1Char('\n'))), copied, probe.longestWall,
      probe.longestCPU, copyPeak, beforeCopy);

  std::printf("%s with %d readings: shown median %.0f ms (target 1,000), held median %.0f MB (target 150)\n",
              qPrintable(large), readings, medianOf(shown), medianOf(held));
  std::printf("GUI-thread stall while the million arrive: longest %.0f ms of its CPU (target 50)\n", stall);
  std::printf(
      "Ctrl+End, the scroll bar's end, a reading picked far down: longest stall %.0f / %.0f / %.0f ms "
      "(target 50)\n",
      end, bar, picked);
  std::printf("RESULT labs_detail_million_stall_ms %.0f ms\n", stall);
  std::printf("RESULT labs_detail_million_shown_ms %.0f ms\n", medianOf(shown));
  std::printf("RESULT labs_detail_million_held_mb %.0f MB\n", medianOf(held));
  std::printf("RESULT labs_copy_million_stall_ms %.0f ms\n", copyStall);
  std::printf("RESULT labs_copy_million_peak_mb %.0f MB\n", copyPeak);
  std::printf("RESULT labs_reach_end_ms %.0f ms\n", end);
  std::printf("RESULT labs_rest_growth_mb %.0f MB\n", restGrowth);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[2]) == "million") return million(argc, argv, argv[1], argv[3]);
  const std::string mode = argc >= 3 ? argv[2] : "all";
  const int readings = argc >= 4 ? std::atoi(argv[3]) : kDefaultDetailReadings;
  if (argc < 2 || argc > 4 || !(mode == "all" || mode == "detail" || mode == "worker") || readings <= 0) {
    std::fprintf(stderr, "usage: bench_labs ROOT [all|detail|worker] [READINGS] | ROOT million RECORDS\n");
    return 2;
  }
  for (Sample& s : kSamples)
    if (std::string(s.name) == kDetailName) s.count = readings;
  // The figure of another size than the usual is named after it ("labs_detail_500k_ms").
  const std::string size =
      readings == kDefaultDetailReadings ? "" : "_" + std::to_string(readings / 1000) + "k";
  const bool detailOnly = mode != "all";
  const bool workerOnly = mode == "worker";
  const std::string root = argv[1];
  const std::string records = root + "/records";
  // A library written by an earlier run in the same folder is used again (for profiling runs).
  if (std::filesystem::exists(LibraryPaths(records).databaseURL())) {
    std::printf("using the library written before in %s\n", root.c_str());
  } else {
    std::size_t samples = 0;
    for (const Sample& s : kSamples) samples += static_cast<std::size_t>(s.count);
    std::printf("generating 10,000 documents, 200,000 results and %zu Apple Health samples…\n", samples);
    std::fflush(stdout);
    const auto started = bench::Clock::now();
    writeLibrary(records);
    std::printf("written in %.1f s\n", milliseconds(bench::Clock::now() - started) / 1000);
  }
  bench::useRecordsFolder(root, records);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);

  // The catalogue, as the reload builds it on its worker.
  if (!detailOnly) {
    auto db = Database::open(LibraryPaths(records).databaseURL(), true);
    std::vector<double> runs;
    std::size_t entries = 0;
    for (int i = 0; i < 3; ++i)
      runs.push_back(millisecondsOf([&] { entries = Analyte::loadAll(*db).size(); }));
    std::printf("catalogue of %zu measurements built (worker): median %.0f ms\n", entries, medianOf(runs));
    // As reloads after a change that touched no Apple Health data build it: through the part of
    // it a first load kept.
    HealthCatalogueCache kept;
    Analyte::loadAll(*db, {}, &kept);
    runs.clear();
    for (int i = 0; i < 3; ++i)
      runs.push_back(millisecondsOf([&] { entries = Analyte::loadAll(*db, {}, &kept).size(); }));
    std::printf("catalogue built again with its Apple Health part kept (worker): median %.0f ms\n",
                medianOf(runs));
  }

  // The detail's worker part on its own: the rows read and grouped, then the detail built from them.
  {
    auto db = Database::open(LibraryPaths(records).databaseURL(), true);
    const QString name = QString::fromLatin1(kDetailName);
    const MetricDetail::Choice choice = MetricDetail::Choice::of(
        {}, TimeRange::all, MetricData::ColorBy::meal, Smoothing::automatic, CustomPeriod::shared());
    // CPU time beside wall time: on a shared machine it moves less with the load of others.
    auto cpuMilliseconds = [] {
      timespec t{};
      clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    };
    std::vector<double> loads, builds, loadsCPU, buildsCPU;
    for (int i = 0; i < 5; ++i) {
      std::optional<MetricData> data;
      double cpu = cpuMilliseconds();
      loads.push_back(millisecondsOf([&] { data.emplace(MetricData::load(*db, name)); }));
      loadsCPU.push_back(cpuMilliseconds() - cpu);
      cpu = cpuMilliseconds();
      builds.push_back(millisecondsOf([&] { MetricDetail::build(*data, nullptr, choice); }));
      buildsCPU.push_back(cpuMilliseconds() - cpu);
    }
    std::printf(
        "detail on the worker: read and grouped median %.0f ms (CPU %.0f ms, fastest %.0f ms), built median "
        "%.0f ms (CPU %.0f ms, fastest %.0f ms)\n",
        medianOf(loads), medianOf(loadsCPU), percentile(loads, 0), medianOf(builds), medianOf(buildsCPU),
        percentile(builds, 0));
  }
  if (workerOnly) return 0;

  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  model.setSelectedMetric(QStringLiteral("Sodium 4"));
  LabsScreen screen(model);
  screen.resize(1440, 900);
  screen.show();
  bench::waitFor([&] { return screen.data() != nullptr; }, 60000);

  // The whole list rebuilt and painted: a filter cleared.
  auto* search = screen.findChild<SearchField*>(QStringLiteral("labsSearch"));
  auto* list = screen.findChild<QTreeWidget*>(QStringLiteral("labsList"));
  std::vector<double> listed;
  for (int i = 0; i < 7; ++i) {
    search->setText(QStringLiteral("sodium"));
    QCoreApplication::processEvents();
    listed.push_back(millisecondsOf([&] {
      search->setText(QString());
      list->viewport()->repaint();
    }));
  }
  std::printf("list of %zu measurements shown: median %.1f ms, max %.1f ms (target 100 ms)\n",
              screen.visible().size(), medianOf(listed), percentile(listed, 1.0));

  // The detail: from choosing the measurement to its chart painted, alternating with a small one so
  // every round loads. The paint is the one the event loop makes of what changed, as it would for
  // the user: forcing a synchronous repaint of the whole window would add the list and every other
  // widget, which the detail landing does not touch. The GUI thread's part is its longest turn of
  // the event loop (the widgets made, the previous detail let go, the detail painted).
  Heartbeat heartbeat;
  heartbeat.start();
  std::vector<double> details;
  std::vector<double> turns;
  std::vector<double> paints;
  int shownReadings = 0;
  const int rounds = detailOnly ? 15 : 5;
  PaintWatch watch;
  watch.target = [&screen]() -> const QObject* {
    const bool shown = screen.data() && screen.data()->name == QLatin1String(kDetailName) && screen.chart();
    return shown ? screen.chart()->plotWidget() : nullptr;
  };
  app.installEventFilter(&watch);
  auto turn = [] {
    return millisecondsOf([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 1); });
  };
  for (int i = 0; i < rounds; ++i) {
    model.setSelectedMetric(QStringLiteral("Sodium 4"));
    bench::waitFor([&] { return screen.data() && screen.data()->name == QLatin1String("Sodium 4"); }, 60000);
    QElapsedTimer timer;
    timer.start();
    watch.painted = false;
    model.setSelectedMetric(QString::fromLatin1(kDetailName));
    double longestTurn = 0;
    double paint = 0;  // the turn in which the chart was painted
    while (!(screen.data() && screen.data()->name == QLatin1String(kDetailName) && screen.chart() &&
             screen.readingsTable() && watch.painted) &&
           timer.elapsed() < 60000) {
      const bool painted = watch.painted;
      const double took = turn();
      longestTurn = std::max(longestTurn, took);
      if (!painted && watch.painted) paint = took;
    }
    paints.push_back(paint);
    details.push_back(milliseconds(timer));
    turns.push_back(longestTurn);
    // Counted without making the rows, which the table makes only as they are shown.
    shownReadings = static_cast<int>(screen.readingsTable()->inputs().readings.size());
  }
  heartbeat.timer.stop();
  app.removeEventFilter(&watch);
  std::printf("detail of %s with %d readings: median %.0f ms, min %.0f ms, max %.0f ms (target %s)\n",
              kDetailName, shownReadings, medianOf(details), percentile(details, 0), percentile(details, 1.0),
              readings > kDefaultDetailReadings ? "600 ms at 500,000" : "100 ms");
  std::printf(
      "detail on the GUI thread: longest turn median %.0f ms, max %.0f ms; the turn that painted it median "
      "%.0f ms\n",
      medianOf(turns), percentile(turns, 1.0), medianOf(paints));
  std::printf("longest GUI-thread stall while details loaded: %.0f ms (target 50 ms)\n", heartbeat.longest);
  if (detailOnly) {
    std::printf("RESULT labs_detail%s_ms %.0f ms\n", size.c_str(), medianOf(details));
    return 0;
  }

  // Sorting the readings table by each column in turn, until the rows show in the new order (a
  // long list is sorted on a worker).
  ReadingsTable* table = screen.readingsTable();
  std::vector<double> sorts;
  for (int round = 0; round < 2; ++round) {
    for (Readings::Key key : {Readings::Key::value, Readings::Key::date, Readings::Key::source,
                              Readings::Key::context, Readings::Key::value}) {
      sorts.push_back(millisecondsOf([&] {
        table->sortBy(key);
        bench::waitFor([table] { return !table->sorting(); }, 60000);
        table->view()->viewport()->repaint();
      }));
    }
  }
  std::printf("readings table sorted (%d rows): median %.1f ms, max %.1f ms (target 100 ms)\n", shownReadings,
              medianOf(sorts), percentile(sorts, 1.0));

  // Hovering over the chart: the nearest reading found and the plot repainted.
  TrendChart* chart = screen.chart();
  QWidget* plot = chart->plotWidget();
  std::vector<double> hover;
  for (int i = 0; i < 200; ++i) {
    const QPoint at(20 + (i * 4561) % std::max(1, plot->width() - 80),
                    20 + (i * 37) % std::max(1, plot->height() - 40));
    hover.push_back(millisecondsOf([&] {
      QTest::mouseMove(plot, at);
      QCoreApplication::processEvents();
    }));
  }
  std::printf("chart hover over %d drawn points: median %.2f ms, p95 %.2f ms (target 16 ms)\n",
              static_cast<int>(chart->drawnPoints().size()), medianOf(hover), percentile(hover, 0.95));
  std::printf("RESULT labs_detail%s_ms %.0f ms\n", size.c_str(), medianOf(details));
  return 0;
}
