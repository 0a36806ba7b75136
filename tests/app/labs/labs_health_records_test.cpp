// Labs & Vitals over an imported Apple Health export: the ECG recordings and the heart
// notifications are shown by the Apple Health detail (on the Labs period, without its link back to
// Labs), the Timeline's ECG entry opens its recording there, and reloads keep what the samples
// gave the catalogue.

#include <filesystem>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "kit/clickable_row.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "screens/labs/labs_screen.h"
#include "screens/timeline/timeline_screen.h"
#include "shell/ecg_view.h"
#include "shell/health_detail_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/measurement_fixture.h"
#include "tests/support/health_export.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::snapshotDir;

namespace {

// A library with two weeks of generated Apple Health data, two ECG recordings among them, imported
// the way the user imports it; Labs & Vitals over it.
struct Imported {
  AppFixture world{2};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<LabsScreen> labs;

  Imported() {
    const auto zip = world.root() / "Apple Health" / "export.zip";
    fixtures::writeGeneratedHealthExport(zip, {.days = 14});
    model = world.model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    const std::int64_t before = model->revision();
    model->importHealth(QString::fromStdString(zip.string()), false);
    QVERIFY(
        QTest::qWaitFor([&] { return !model->isImportingHealth() && model->revision() > before; }, 60000));
    QVERIFY(AppFixture::settle(*model));
    labs = std::make_unique<LabsScreen>(*model);
    labs->resize(1100, 700);
  }
};

// An export of a scale's and a glucose meter's readings, one of each a day for the 40 days from
// 2024-01-01, exported the day after; `shift` moves the values.
void writeMeterExport(const std::filesystem::path& zip, int shift) {
  const QDate first(2024, 1, 1);
  std::vector<std::string> lines;
  for (int d = 0; d < 40; ++d) {
    const std::string day = first.addDays(d).toString(Qt::ISODate).toStdString();
    const std::string morning = day + " 07:00:00 +0100", later = day + " 08:30:00 +0100";
    lines.push_back(fixtures::healthRecord(fixtures::healthType::bodyMass, "Scale", morning, morning,
                                           std::to_string(78 + (d + shift) % 6), "kg"));
    lines.push_back(fixtures::healthRecord(fixtures::healthType::glucose, "Meter", later, later,
                                           std::to_string(90 + (d + shift) % 17), "mg/dL"));
  }
  const std::string exported = first.addDays(40).toString(Qt::ISODate).toStdString() + " 09:00:00 +0100";
  fixtures::writeHealthExport(zip, fixtures::healthExportXml(exported, lines));
}

}  // namespace

class LabsHealthRecordsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }

  void recordsShowTheHealthDetail_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("pane");
    QTest::newRow("ECG recordings") << "ECG recordings"
                                    << "ecg"
                                    << "ecgPane";
    QTest::newRow("heart notifications") << "Heart notifications"
                                         << "events"
                                         << "eventsPane";
  }
  void recordsShowTheHealthDetail() {
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, pane);
    Imported lib;
    QVERIFY(lib.model->analyte(name));
    lib.model->setSelectedMetric(name);
    QTRY_COMPARE(lib.labs->detailState(), QStringLiteral("health"));
    HealthDetailView* detail = lib.labs->healthDetail();
    QVERIFY(detail);
    QCOMPARE(detail->type(), type);
    QTRY_VERIFY(detail->findChild<QWidget*>(pane));
    // Nothing of the placeholder that pointed elsewhere is left in view.
    for (const QLabel* label : lib.labs->findChildren<QLabel*>())
      QVERIFY(!(label->isVisibleTo(lib.labs.get()) &&
                label->text().contains(QStringLiteral("shown in Activity"))));

    // The Labs period governs it, not Activity's.
    if (type == QStringLiteral("events")) {
      const auto count = [&] {
        const auto* label = detail->findChild<QLabel*>(QStringLiteral("eventCount"));
        return label ? label->text() : QString();
      };
      QTRY_VERIFY(count().endsWith(QStringLiteral("all time")));
      lib.model->setRange(QStringLiteral("range.health"), QStringLiteral("1M"));
      QVERIFY(count().endsWith(QStringLiteral("all time")));
      lib.model->setRange(QStringLiteral("range.labs"), QStringLiteral("1M"));
      QTRY_VERIFY(!count().endsWith(QStringLiteral("all time")));
    }

    // Another measurement takes the detail away again.
    const auto& analytes = lib.model->analytes();
    const auto other =
        std::find_if(analytes.begin(), analytes.end(), [](const Analyte& a) { return !a.record; });
    QVERIFY(other != analytes.end());
    lib.model->setSelectedMetric(other->name);
    QTRY_COMPARE(lib.labs->detailState(), QStringLiteral("detail"));
    QVERIFY(!lib.labs->healthDetail());

    // Back to the record and to the same measurement again: the record's pane leaves at once, the
    // loading sign standing until the measurement's data is read again.
    lib.model->setSelectedMetric(name);
    QTRY_COMPARE(lib.labs->detailState(), QStringLiteral("health"));
    lib.model->setSelectedMetric(other->name);
    QCOMPARE(lib.labs->detailState(), QStringLiteral("loading"));
    QVERIFY(!lib.labs->healthDetail());
    QTRY_COMPARE(lib.labs->detailState(), QStringLiteral("detail"));
  }

  void detailInLabsHasNoLinkBackToLabs() {
    Imported lib;
    // The metric pane of a type Labs lists offers the link from Activity only.
    const QString type = QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate");
    HealthDetailView fromActivity(*lib.model, type, Preferences::rangeHealth, true);
    HealthDetailView inLabs(*lib.model, type, Preferences::rangeLabs, false);
    QTRY_VERIFY(fromActivity.findChild<QPushButton*>(QStringLiteral("labsLink")));
    QTRY_VERIFY(!inLabs.lists().types.isEmpty());
    QVERIFY(!inLabs.findChild<QPushButton*>(QStringLiteral("labsLink")));
  }

  void timelineEcgEntryOpensTheRecording() {
    Imported lib;
    TimelineScreen timeline(*lib.model);
    QTRY_VERIFY(!timeline.items().empty());
    const auto& items = timeline.items();
    const auto ecg = std::find_if(items.begin(), items.end(), [](const Timeline::Item& item) {
      return item.row.kind == QStringLiteral("apple_health") &&
             item.row.title.value_or(QString()).startsWith(QStringLiteral("ECG"));
    });
    QVERIFY(ecg != items.end());
    const QString day = ecg->row.date.value_or(QString());
    timeline.openEntry(ecg->row);
    QCOMPARE(lib.model->selection(), SidebarItem::labs);
    QTRY_COMPARE(lib.labs->detailState(), QStringLiteral("health"));
    ECGView* viewer = nullptr;
    QTRY_VERIFY((viewer = lib.labs->findChild<ECGView*>()));
    QVERIFY(!lib.model->pendingECGDate());
    QVERIFY(viewer->recording().recordedAt.startsWith(day));

    // Asked again while the recordings are in view, the detail opens it at once.
    viewer->close();
    QTRY_VERIFY(!lib.labs->findChild<ECGView*>());
    timeline.openEntry(ecg->row);
    QTRY_VERIFY(lib.labs->findChild<ECGView*>());
    QVERIFY(!lib.model->pendingECGDate());
  }

  // A reload after a document's change reads no Apple Health sample; one after another export is
  // imported in place of the first (as many samples of the same days, other values) reads them
  // again. Each time the catalogue is the one every row read whole gives.
  void reloadsKeepWhatHealthSamplesGave() {
    AppFixture world{2};
    auto model = world.model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    auto import = [&](int shift) {
      const auto zip = world.root() / "Apple Health" / ("export-" + std::to_string(shift) + ".zip");
      writeMeterExport(zip, shift);
      const std::int64_t before = model->revision();
      model->importHealth(QString::fromStdString(zip.string()), true);
      return QTest::qWaitFor([&] { return !model->isImportingHealth() && model->revision() > before; },
                             60000) &&
             AppFixture::settle(*model) && AppFixture::tasksEnded(*model);
    };
    QVERIFY(import(0));
    testing::MeasurementLibrary db(world.root() / "Orvane" / "Data" / "health.sqlite");
    QCOMPARE(model->analytes(), testing::wholeCatalogue(db.db()));
    const std::uint64_t read = model->catalogueCache().samplesRead();
    QVERIFY(read > 0);

    db.document("eeeeeeeeeeeeeeee", "Lab");
    db.result("eeeeeeeeeeeeeeee", {"Ferritin", "2024-03-01", 30, "ug/L"});
    db.result("eeeeeeeeeeeeeeee", {"Weight", "2024-01-20", 177, "lb"});
    QVERIFY(AppFixture::writeAndReload(*model, [](Database&) {}));
    QVERIFY(model->analyte(QStringLiteral("Ferritin")));
    QCOMPARE(model->catalogueCache().samplesRead(), read);
    QCOMPARE(model->analytes(), testing::wholeCatalogue(db.db()));

    QVERIFY(import(3));
    QCOMPARE(model->analytes(), testing::wholeCatalogue(db.db()));
    QVERIFY(model->catalogueCache().samplesRead() > read);
  }

  void snapshots_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void snapshots() {
    QFETCH(bool, dark);
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    Imported lib;
    lib.model->setSelectedMetric(QStringLiteral("ECG recordings"));
    QTRY_VERIFY(lib.labs->healthDetail() &&
                lib.labs->healthDetail()->findChild<QWidget*>(QStringLiteral("ecgRow0")));
    lib.labs->show();
    QVERIFY(lib.labs->grab().save(snapshotDir() +
                                  QStringLiteral("/labs-ecg-%1.png").arg(dark ? "dark" : "light")));
  }
};

QTEST_MAIN(LabsHealthRecordsTest)
#include "labs_health_records_test.moc"
