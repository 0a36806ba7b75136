// A metric's kept readings found out of date by the Labs detail: the detail shows the samples as
// they stand, and the readings are made again on a worker, so that the next opening reads them
// without waiting for a scan.

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QThread>
#include <QtTest>

#include "core/imports/health_series.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/labs/metric_data.h"
#include "screens/labs/labs_screen.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/measurement_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::MeasurementLibrary;

namespace {

constexpr const char* kGlucose = "HKQuantityTypeIdentifierBloodGlucose";

}  // namespace

class KeptReadingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }

  void anOutdatedDetailShowsTheSamplesAndHasItsReadingsMadeAgain() {
    AppFixture world{2};
    auto model = world.model(QStringList{"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    const std::filesystem::path database = world.root() / "Orvane" / "Data" / "health.sqlite";
    MeasurementLibrary lib(database);
    std::vector<MeasurementLibrary::Sample> samples;
    for (int day = 1; day <= 28; ++day) {
      const std::string start =
          "2024-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T07:00:00Z";
      samples.push_back({1000 + day, kGlucose, "Glucose", start, 5.0 + day / 10.0, "mmol/L"});
    }
    lib.healthSamples(samples);
    QCOMPARE(HealthSeries::refresh(lib.db()), 1);
    // Another program corrects the latest value: no reading added or removed.
    lib.db().run("UPDATE health_samples SET value_num = 9.75 WHERE key = 1028");
    QVERIFY(!HealthSeries::current(lib.db(), kGlucose));

    const auto before = model->revision();
    model->reload();
    QVERIFY(QTest::qWaitFor([&] { return model->revision() > before && !model->isReloading(); }, 20000));
    std::mutex lock;
    std::vector<std::thread::id> writers;
    Database::observeStatements([&](std::string_view sql) {
      if (sql.find("INTO health_sample_series") == std::string_view::npos) return;
      std::lock_guard guard(lock);
      writers.push_back(std::this_thread::get_id());
    });
    LabsScreen screen(*model);
    screen.resize(1100, 700);
    model->setSelectedMetric(QStringLiteral("Glucose"));
    QVERIFY(QTest::qWaitFor([&] { return screen.data() && screen.data()->name == QStringLiteral("Glucose"); },
                            20000));
    QVERIFY(screen.data()->keptReadingsOutdated);
    QCOMPARE(screen.data()->latest()->value, std::optional<double>(9.75));

    // Made again without a scan, on a worker.
    QTRY_VERIFY_WITH_TIMEOUT(HealthSeries::current(lib.db(), kGlucose).has_value(), 20000);
    Database::observeStatements({});
    {
      std::lock_guard guard(lock);
      QVERIFY(!writers.empty());
      for (const std::thread::id& writer : writers) QVERIFY(writer != std::this_thread::get_id());
    }
    const MetricData again = MetricData::load(lib.db(), QStringLiteral("Glucose"));
    QVERIFY(!again.keptReadingsOutdated);
    QCOMPARE(again.latest()->value, std::optional<double>(9.75));

    // The remake is the model's own write: the watcher does not take it for another program's and
    // reload everything.
    QVERIFY(AppFixture::tasksEnded(*model));
    QVERIFY(!model->isReloading());
    const auto remade = model->revision();
    model->pollDatabase();
    QVERIFY(AppFixture::tasksEnded(*model));
    QVERIFY(!model->isReloading());
    QCOMPARE(model->revision(), remade);
  }
};

QTEST_MAIN(KeptReadingsTest)
#include "kept_readings_test.moc"
