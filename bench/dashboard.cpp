// The dashboard and the command palette at scale: a library of 10,000 documents with 200,000
// results over about 1,000 measurements, a few years of Apple Health days, and a pinned heart rate
// of 50,000 readings (or as many as asked: a watch gives about 100,000 a year). Timed: the
// dashboard's load on a fresh screen, from the request until its result is applied and painted;
// the palette over the main window, per keystroke while a query is typed and erased letter by
// letter (filter, rows rebuilt, panel laid out and painted); and the GUI thread's longest stall
// during each, and while the trend period changes (the GUI thread's longest stall over the loads
// and the period changes is the first RESULT line).
//   bench_dashboard ROOT [all|palette|load] [READINGS]   (ROOT: an empty folder for the generated
//   library; "palette" times the palette alone, for profiling it, "load" the dashboard alone;
//   READINGS: the pinned heart rate's readings, 50,000 by default)

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include "bench/app_bench.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/command_palette.h"
#include "model/dashboard.h"
#include "model/dashboard_loader.h"
#include "model/since_visit.h"
#include "screens/dashboard/dashboard_screen.h"
#include "shell/command_palette_view.h"
#include "shell/main_window.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::Heartbeat;
using orvane::bench::medianOf;
using orvane::bench::milliseconds;
using orvane::bench::percentile;

constexpr int kDocuments = 10'000;
constexpr int kResults = 200'000;
constexpr int kMeasurements = 1'000;
constexpr int kHealthDays = 3 * 365;
constexpr int kLoads = 7;
// One pinned measurement of many readings, as a watch's heart rate gives: its card is worked out
// off the GUI thread, for the load and for every change of period.
constexpr int kDefaultHeartRateReadings = 50'000;
int kHeartRateReadings = kDefaultHeartRateReadings;
const QString kHeartRate = QStringLiteral("Heart rate");

struct HealthType {
  const char* type;
  const char* name;
  const char* measurement;
  const char* unit;
  double base;
  double spread;
};

// What the activity card, the pinned weight and resting heart rate, and the "Since your visit"
// comparisons read.
const std::vector<HealthType> kHealth{
    {"HKQuantityTypeIdentifierStepCount", "Steps", "daily", "count", 8000, 2500},
    {"HKQuantityTypeIdentifierAppleExerciseTime", "Exercise minutes", "daily", "min", 35, 15},
    {"SleepAsleep", "Sleep", "daily", "h", 7.1, 0.8},
    {"HKQuantityTypeIdentifierRestingHeartRate", "Resting heart rate", "sample", "count/min", 62, 5},
    {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "Heart rate variability (SDNN)", "daily", "ms", 45,
     10},
    {"HKQuantityTypeIdentifierBodyMass", "Weight", "sample", "kg", 78, 2},
};

std::string isoDay(const QDate& day) {
  return day.toString(Qt::ISODate).toStdString();
}

// The shared clinical library of 10,000 documents (40,000 results), then results up to 200,000
// under panel names of its analytes until the catalogue holds about 1,000 measurements, dated
// back from today so the recent cards have content.
void writeLibrary(const std::string& records) {
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  Database& db = library->db();
  db.execute("PRAGMA synchronous = OFF;");
  fixtures::generateClinicalLibrary(db, kDocuments);
  std::vector<std::string> ids;
  for (const Row& row : db.query("SELECT id FROM documents ORDER BY rowid")) ids.push_back(*row.string("id"));
  std::vector<std::string> known;
  for (const Row& row : db.query("SELECT DISTINCT name FROM observations ORDER BY name"))
    known.push_back(*row.string("name"));
  const auto existing = db.scalar("SELECT COUNT(*) FROM observations");
  const int newNames = kMeasurements - static_cast<int>(known.size()) - static_cast<int>(kHealth.size());
  const QDate today = QDate::currentDate();
  std::mt19937 random(11);
  std::normal_distribution<double> noise(0, 1);
  db.transaction([&] {
    fixtures::ClinicalRows rows(db);
    for (int r = 0; r < kResults - existing; ++r) {
      const int n = r % newNames;
      // Panels of the known analytes, so that a word typed matches some of each.
      const std::string name =
          known[static_cast<std::size_t>(n) % known.size()] + " panel " + std::to_string(n);
      const double value = 10 + n % 40 + 3 * noise(random);
      rows.observation({.doc = ids[static_cast<std::size_t>(r) % ids.size()],
                        .name = name,
                        .date = isoDay(today.addDays(-(r * 7 % 4000))),
                        .value = value,
                        .unit = "mmol/L",
                        .flag = value > 13 + n % 40 ? fixtures::Opt("high") : std::nullopt,
                        .refRange = std::to_string(5 + n % 40) + " - " + std::to_string(13 + n % 40),
                        .page = 1});
    }
    std::int64_t key = 0;
    for (const HealthType& h : kHealth) {
      db.run("INSERT OR IGNORE INTO health_types(type, name, measurement) VALUES (?, ?, ?)",
             {std::string(h.type), std::string(h.name), std::string(h.measurement)});
      for (int d = 0; d < kHealthDays; ++d) {
        const std::string day = isoDay(today.addDays(-d));
        const double value = h.base + h.spread * noise(random);
        db.run("INSERT INTO health_daily(date, type, value, count, unit) VALUES (?, ?, ?, 1, ?)",
               {day, std::string(h.type), value, std::string(h.unit)});
        if (std::string(h.measurement) == "sample")
          db.run(
              "INSERT INTO health_samples(key, type, source, start_at, value_num, unit) VALUES (?, ?, "
              "'Watch', "
              "?, ?, ?)",
              {++key, std::string(h.type), day + "T07:00:00+01:00", value, std::string(h.unit)});
      }
    }
    // The pinned heart rate: a reading every half hour back from today.
    db.run("INSERT OR IGNORE INTO health_types(type, name, measurement) VALUES (?, ?, 'sample')",
           {std::string("HKQuantityTypeIdentifierHeartRate"), kHeartRate.toStdString()});
    const QDateTime now(today, QTime(12, 0));
    for (int i = 0; i < kHeartRateReadings; ++i) {
      const QDateTime at = now.addSecs(-1800LL * i);
      db.run(
          "INSERT INTO health_samples(key, type, source, start_at, value_num, unit) VALUES (?, "
          "'HKQuantityTypeIdentifierHeartRate', 'Watch', ?, ?, 'count/min')",
          {++key, at.toString(Qt::ISODate).toStdString() + "+01:00", 72 + 9 * noise(random)});
    }
  });
}

// Watches a fresh dashboard until every load it asked for has landed and been drawn.
struct Settled {
  DashboardScreen& screen;
  bool drawn = false;

  explicit Settled(DashboardScreen& s) : screen(s) {
    QObject::connect(&screen.loader(), &DashboardLoader::dataChanged, &screen, [this] { drawn = false; });
    QObject::connect(&screen.loader(), &DashboardLoader::sinceVisitChanged, &screen,
                     [this] { drawn = false; });
    QObject::connect(&screen.loader(), &DashboardLoader::trendsChanged, &screen, [this] { drawn = false; });
    QObject::connect(&screen, &DashboardScreen::rendered, &screen, [this] { drawn = true; });
  }
  bool operator()() const {
    const DashboardLoader& loader = screen.loader();
    return loader.loaded() && !loader.loading() && !loader.sinceVisitLoading() && drawn;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[2] : "all";
  const bool paletteOnly = mode == "palette";
  const bool loadOnly = mode == "load";
  if (argc >= 4) kHeartRateReadings = std::atoi(argv[3]);
  if (argc < 2 || argc > 4 || !(mode == "all" || paletteOnly || loadOnly) || kHeartRateReadings <= 0) {
    std::fprintf(stderr, "usage: bench_dashboard ROOT [all|palette|load] [READINGS]\n");
    return 2;
  }
  // The figures of another size than the usual are named after it ("dashboard_load_500k_ms").
  const std::string size = kHeartRateReadings == kDefaultHeartRateReadings
                               ? ""
                               : "_" + std::to_string(kHeartRateReadings / 1000) + "k";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string root = argv[1];
  const std::string records = root + "/records";
  std::printf("generating 10,000 documents with 200,000 results and %d days of Apple Health…\n", kHealthDays);
  const auto started = bench::Clock::now();
  writeLibrary(records);
  std::printf("written in %.1f s\n", milliseconds(bench::Clock::now() - started) / 1000);
  bench::useRecordsFolder(root, records);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  // The reads alone, as the loader runs them on its workers.
  if (!paletteOnly) {
    auto db = Database::open(LibraryPaths(records).databaseURL(), true);
    const QDate today = QDate::currentDate();
    std::vector<double> load, visits, since;
    for (int i = 0; i < 3; ++i) {
      load.push_back(bench::millisecondsOf([&] { Dashboard::load(*db, AppModel::defaultTrends(), today); }));
      std::vector<SinceVisit::Visit> found;
      visits.push_back(bench::millisecondsOf([&] { found = SinceVisit::loadVisits(*db, today); }));
      const auto chosen = SinceVisit::choose(found, std::nullopt, today);
      since.push_back(bench::millisecondsOf([&] {
        if (chosen) SinceVisit::compute(*db, chosen->date, today);
      }));
    }
    std::printf("reads on a worker: dashboard %.0f ms, visits %.0f ms, since the visit %.0f ms (medians)\n",
                medianOf(load), medianOf(visits), medianOf(since));
  }
  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  model.setTrendNames(AppModel::defaultTrends() + QStringList{kHeartRate});
  // Written to the settings file now: left to the event loop, that write (and its wait for the
  // disk) would land in the first load's turns, and it is this setup's, not the dashboard's.
  model.defaults().sync();
  std::printf("library: %d active documents, %zu measurements, %zu studies, %zu current medications\n",
              static_cast<int>(model.activeDocuments().size()), model.analytes().size(),
              model.studies().size(), model.medications().size());

  // The dashboard's load on a fresh screen each round: built, shown (which asks for the load),
  // every result applied, and the whole column painted.
  std::vector<double> loads;
  double loadStall = 0;
  double firstStall = 0;
  std::vector<double> periodChanges;
  double periodStall = 0;
  std::size_t trends = 0;
  double renderMs = 0;
  int renderCount = 0;
  for (int round = 0; round < (paletteOnly ? 0 : kLoads); ++round) {
    Heartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    auto screen = std::make_unique<DashboardScreen>(model);
    Settled settled(*screen);
    QObject::connect(screen.get(), &DashboardScreen::rendered, [&renderCount] { ++renderCount; });
    screen->resize(1440, 900);
    screen->show();
    if (!bench::waitFor([&] { return settled(); }, 60000)) {
      std::fprintf(stderr, "the dashboard did not load\n");
      return 1;
    }
    screen->repaint();
    loads.push_back(milliseconds(timer));
    heartbeat.timer.stop();
    // The first load is also the process's first use of the fonts and the icon font, which the app
    // pays as it starts and shows its first frame: reported apart, not as a stall of the load.
    double& stall = round == 0 ? firstStall : loadStall;
    stall = std::max(stall, heartbeat.longest);
    if (screen->loader().data().error) {
      std::fprintf(stderr, "the dashboard failed: %s\n", qPrintable(*screen->loader().data().error));
      return 1;
    }
    trends = screen->loader().data().metrics.size();
    if (round == kLoads - 1) {
      // Another period for the trend cards: drawn again from the data read, each until painted.
      Heartbeat periods;
      periods.start();
      for (const char* raw : {"1Y", "All", "1M", "3Y", "5Y"}) {
        QElapsedTimer changed;
        changed.start();
        model.setRange(QStringLiteral("range.dashboard"), QString::fromLatin1(raw));
        if (!bench::waitFor([&] { return settled(); }, 60000)) {
          std::fprintf(stderr, "the trend cards were not drawn again\n");
          return 1;
        }
        screen->repaint();
        periodChanges.push_back(milliseconds(changed));
      }
      periods.timer.stop();
      periodStall = periods.longest;
      std::vector<double> renders;
      for (int i = 0; i < 5; ++i)
        renders.push_back(bench::millisecondsOf([&] {
          screen->render();
          screen->repaint();
        }));
      renderMs = medianOf(renders);
    }
    screen.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The dashboard's figures, after the palette's when both are timed.
  const auto report = [&] {
    std::printf(
        "dashboard load (fresh screen to painted, %zu pinned trends): first %.0f ms, median %.0f ms, "
        "min %.0f, max %.0f over %d (target 300 ms)\n",
        trends, loads.front(), medianOf(loads), percentile(loads, 0), percentile(loads, 1), kLoads);
    std::printf(
        "longest GUI-thread stall while the dashboard loaded: %.1f ms (target 50 ms); in the first load, "
        "with the fonts loaded for the first time: %.1f ms\n",
        loadStall, firstStall);
    std::printf("column rebuilt and painted: median %.0f ms; %.1f rebuilds per load\n", renderMs,
                static_cast<double>(renderCount) / kLoads);
    std::printf(
        "another trend period (the %s card of %d readings among them) until painted: median %.0f ms, max "
        "%.0f ms; longest GUI-thread stall %.1f ms (target 50 ms)\n",
        qPrintable(kHeartRate), kHeartRateReadings, medianOf(periodChanges), percentile(periodChanges, 1),
        periodStall);
    std::printf("RESULT dashboard_longest_stall%s_ms %.1f ms\n", size.c_str(),
                std::max(loadStall, periodStall));
    std::printf("RESULT dashboard_load%s_ms %.0f ms\n", size.c_str(), medianOf(loads));
  };
  if (loadOnly) {
    report();
    return 0;
  }

  // The palette over the main window on the dashboard: each key typed and then erased, timed
  // until the rows are rebuilt, the panel placed and what changed painted.
  MainWindow window(model);
  window.resize(1440, 900);
  window.show();
  model.setSelection(SidebarItem::dashboard);
  bench::waitFor([] { return false; }, 2000);
  QElapsedTimer opening;
  opening.start();
  model.setShowPalette(true);
  QCoreApplication::processEvents();
  const double openMs = milliseconds(opening);
  // What opening folds once so that a keystroke only searches.
  std::vector<double> catalogues;
  for (int i = 0; i < 5; ++i)
    catalogues.push_back(bench::millisecondsOf(
        [&] { CommandPalette::Catalogue(CommandPalette::sourcesOf(model)).items({}); }));
  auto* palette = window.findChild<CommandPaletteView*>(QStringLiteral("commandPalette"));
  if (!palette) {
    std::fprintf(stderr, "the palette did not open\n");
    return 1;
  }
  QLineEdit* field = palette->field();
  std::vector<double> keystrokes;
  Heartbeat heartbeat;
  heartbeat.start();
  std::size_t widest = 0;
  const auto key = [&](auto press) {
    QElapsedTimer timer;
    timer.start();
    press();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    keystrokes.push_back(milliseconds(timer));
    std::fprintf(stderr, "KEY %s %zu %.2f\n", qPrintable(field->text()), palette->rows().size(),
                 keystrokes.back());
    widest = std::max(widest, palette->rows().size());
  };
  // Broad first letters, a measurement, a document by number, and words that match nothing, so
  // every document is looked at.
  for (int round = 0; round < 3; ++round) {
    for (const QString& query : {QStringLiteral("hemoglobin"), QStringLiteral("report 9817"),
                                 QStringLiteral("sodium panel 4"), QStringLiteral("vitamin k2 level")}) {
      for (QChar c : query) key([&] { QTest::keyClick(field, c.toLatin1()); });
      for (qsizetype i = 0; i < query.size(); ++i) key([&] { QTest::keyClick(field, Qt::Key_Backspace); });
    }
  }
  heartbeat.timer.stop();

  std::printf("palette opened: %.1f ms (its catalogue alone: median %.1f ms)\n", openMs,
              medianOf(catalogues));
  std::printf(
      "palette per keystroke (up to %zu rows): median %.2f ms, p95 %.2f ms, max %.2f ms over %zu keys "
      "(target 8 ms)\n",
      widest, medianOf(keystrokes), percentile(keystrokes, 0.95), percentile(keystrokes, 1),
      keystrokes.size());
  std::printf("longest GUI-thread stall while typing: %.1f ms (target 50 ms)\n", heartbeat.longest);
  if (!paletteOnly) report();
  model.setShowPalette(false);
  return 0;
}
