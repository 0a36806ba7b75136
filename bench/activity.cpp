// The Activity screen over an imported Apple Health export of about 1,000,000 samples. Timed: the
// overview from its request to its list applied and painted, the heart-rate detail of 300,000
// readings (read and grouped on a worker) until its chart and table are painted, one ECG recording
// of 15,360 samples parsed and one window of it painted, and the GUI thread's longest stall.
//   bench_activity ROOT   (ROOT/records: a library the Apple Health import has filled)

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QListWidget>

#include "bench/app_bench.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/palette.h"
#include "model/activity_data.h"
#include "model/activity_detail.h"
#include "model/app_model.h"
#include "screens/activity/activity_view.h"
#include "shell/ecg_view.h"
#include "shell/health_detail_view.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::Heartbeat;
using orvane::bench::medianOf;
using orvane::bench::milliseconds;
using orvane::bench::millisecondsOf;
using orvane::bench::percentile;

const QString kHeartRate = QStringLiteral("HKQuantityTypeIdentifierHeartRate");
constexpr int kHeartReadings = 300'000;

struct Prepared {
  std::int64_t samples = 0;  // records the import read
  int days = 0;
};

// The import keeps heart rate as daily aggregates only; the detail is timed at its worst, with every
// reading stored the way the sample types keep theirs (a quarter with a motion context). The
// imported days are then moved to end yesterday, so that the list's recent window has data.
Prepared prepare(const std::string& records) {
  auto library = Library::open(LibraryPaths(records), false);
  Database& db = library->db();
  db.execute("PRAGMA synchronous = OFF;");
  Prepared prepared;
  prepared.samples = db.scalar("SELECT COALESCE(SUM(records_seen), 0) FROM health_imports");
  const Row span = db.query("SELECT MIN(date) AS first, MAX(date) AS last FROM health_daily").at(0);
  const QDate from =
      QDate::fromString(QString::fromStdString(span.string("first").value_or("")), Qt::ISODate);
  const QDate to = QDate::fromString(QString::fromStdString(span.string("last").value_or("")), Qt::ISODate);
  prepared.days = static_cast<int>(from.daysTo(to)) + 1;
  const std::string shift =
      QStringLiteral("+%1 days").arg(to.daysTo(QDate::currentDate().addDays(-1))).toStdString();
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  db.transaction([&] {
    const double step = static_cast<double>(prepared.days) * 86400 / kHeartReadings;
    const QDateTime start(from, QTime(0, 0), Qt::OffsetFromUTC, 3600);
    for (int i = 0; i < kHeartReadings; ++i) {
      const QDateTime at = start.addSecs(static_cast<qint64>(i * step));
      const std::string metadata =
          i % 4 ? std::string()
                : "{\"HKMetadataKeyHeartRateMotionContext\":\"" + std::to_string(i / 4 % 3) + "\"}";
      db.run(
          "INSERT INTO health_samples(key, type, source, start_at, end_at, value_num, unit, metadata) "
          "VALUES (?, ?, 'Someone\u2019s Apple Watch', ?, ?, ?, 'count/min', NULLIF(?, ''))",
          {-1 - static_cast<std::int64_t>(i), kHeartRate.toStdString(),
           at.toString(Qt::ISODateWithMs).left(19).toStdString() + "+01:00",
           at.toString(Qt::ISODateWithMs).left(19).toStdString() + "+01:00", 55 + 60 * unit(random),
           metadata});
    }
    db.run("UPDATE health_types SET measurement = 'sample' WHERE type = ?", {kHeartRate.toStdString()});
    db.run("UPDATE health_daily SET date = date(date, ?)", {shift});
    db.run(
        "UPDATE health_samples SET start_at = date(substr(start_at, 1, 10), ?1) || substr(start_at, 11), "
        "end_at = date(substr(end_at, 1, 10), ?1) || substr(end_at, 11) WHERE end_at IS NOT NULL",
        {shift});
    db.run(
        "UPDATE health_samples SET start_at = date(substr(start_at, 1, 10), ?1) || substr(start_at, 11) "
        "WHERE end_at IS NULL",
        {shift});
    db.run("UPDATE health_workouts SET start_at = date(substr(start_at, 1, 10), ?1) || substr(start_at, 11)",
           {shift});
    db.run("UPDATE health_types SET first_date = date(first_date, ?1), last_date = date(last_date, ?1)",
           {shift});
  });
  return prepared;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_activity ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string records = root + "/records";
  const auto started = bench::Clock::now();
  const Prepared prepared = prepare(records);
  std::printf("library of %lld imported samples over %d days, with %d heart-rate readings stored (%.1f s)\n",
              static_cast<long long>(prepared.samples), prepared.days, kHeartReadings,
              milliseconds(bench::Clock::now() - started) / 1000);
  std::fflush(stdout);
  bench::useRecordsFolder(root, records);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);

  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  model.defaults().setValue(QStringLiteral("range.health"), QStringLiteral("All"));
  model.defaults().setValue(QStringLiteral("health.smoothing"), QStringLiteral("Auto"));
  model.defaults().setValue(QStringLiteral("health.metric"), QStringLiteral("workouts"));
  Heartbeat heartbeat;
  heartbeat.start();

  // The overview: a fresh screen from its request to the list applied and painted.
  std::vector<double> overview;
  int rows = 0;
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer timer;
    timer.start();
    ActivityView screen(model);
    screen.resize(1440, 900);
    screen.show();
    bench::waitFor([&] { return screen.isLoaded(); }, 60000);
    screen.repaint();
    overview.push_back(milliseconds(timer));
    rows = screen.findChild<QListWidget*>(QStringLiteral("activityTypes"))->count();
    bench::waitFor([&] { return model.tasks().waitForDone(0); }, 60000);
  }
  const double overviewStall = heartbeat.longest;
  std::printf("overview of %d list rows applied and painted: median %.0f ms, max %.0f ms (target 300 ms)\n",
              rows, medianOf(overview), percentile(overview, 1.0));

  // Its parts as the worker runs them: the read, the grouping and the table's preparation.
  {
    const auto reader = model.reader();
    const HealthDetail::Bounds all = HealthDetail::bounds(TimeRange(TimeRange::all), CustomPeriod::shared());
    std::vector<double> reads, groupings, coverages;
    for (int i = 0; i < 3; ++i) {
      HealthDetail::SeriesRead read;
      reads.push_back(millisecondsOf([&] {
        read = HealthDetail::read(*reader, {kHeartRate}, QStringLiteral("Heart rate"), true, false, all);
      }));
      groupings.push_back(millisecondsOf([&] {
        HealthDetail::smooth(read.series, Smoothing::automatic, false, TimeRange(TimeRange::all),
                             CustomPeriod::shared());
      }));
      coverages.push_back(millisecondsOf([&] { read.readings.coverage(false); }));
    }
    std::printf("  on the worker: read %.0f ms, grouping %.0f ms, coverage line %.0f ms (medians)\n",
                medianOf(reads), medianOf(groupings), medianOf(coverages));
  }

  // The heart-rate detail: from choosing it to its chart and readings painted, alternating with
  // the workouts so every round reads again.
  ActivityView screen(model);
  screen.resize(1440, 900);
  screen.show();
  bench::waitFor([&] { return screen.isLoaded(); }, 60000);
  heartbeat.start();
  std::vector<double> details;
  qsizetype readings = 0;
  for (int i = 0; i < 5; ++i) {
    screen.select(HealthPseudoType::workouts);
    bench::waitFor([&] { return model.tasks().waitForDone(0); }, 60000);
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    screen.select(kHeartRate);
    HealthDetailView* detail = screen.detail();
    bench::waitFor([&] { return !detail->readings().isEmpty(); }, 60000);
    screen.repaint();
    details.push_back(milliseconds(timer));
    readings = detail->readings().size();
  }
  const double detailStall = heartbeat.longest;
  std::printf(
      "heart-rate detail of %lld readings (worker read and grouping, then painted): median %.0f ms, "
      "max %.0f ms (target 500 ms)\n",
      static_cast<long long>(readings), medianOf(details), percentile(details, 1.0));

  // An ECG recording: its file parsed, then its first window painted in the viewer.
  const auto reader = model.reader();
  const QList<HealthDetail::EcgRecording> ecgs = HealthDetail::load(*reader, HealthPseudoType::ecg).ecgs;
  if (ecgs.isEmpty()) {
    std::fprintf(stderr, "the import stored no ECG recording\n");
    return 1;
  }
  const LibraryPaths& paths = model.library()->paths();
  std::vector<double> parses;
  qsizetype samples = 0;
  for (int i = 0; i < 15; ++i) {
    parses.push_back(millisecondsOf(
        [&] { samples = HealthDetail::loadWaveform(&paths, ecgs[i % ecgs.size()].path).samples.size(); }));
  }
  std::printf("ECG of %lld samples parsed: median %.2f ms, max %.2f ms (target 20 ms)\n",
              static_cast<long long>(samples), medianOf(parses), percentile(parses, 1.0));

  heartbeat.start();
  ECGView viewer(model, ecgs.first());
  viewer.show();
  bench::waitFor([&] { return !viewer.loading(); }, 60000);
  QCoreApplication::processEvents();
  std::vector<double> paints;
  for (int i = 0; i < 30; ++i) {
    viewer.setWindow(i % 3 * 10);
    paints.push_back(millisecondsOf([&] { viewer.plot()->repaint(); }));
  }
  const double ecgStall = heartbeat.longest;
  heartbeat.timer.stop();
  std::printf("ECG window of %lld points painted: median %.2f ms, max %.2f ms (target 2 ms)\n",
              static_cast<long long>(viewer.plot()->points().size()), medianOf(paints),
              percentile(paints, 1.0));
  std::printf("longest GUI-thread stall: overview %.0f ms, detail %.0f ms, ECG %.0f ms (target 50 ms)\n",
              overviewStall, detailStall, ecgStall);
  std::printf("RESULT activity_overview_ms %.0f ms\n", medianOf(overview));
  return 0;
}
