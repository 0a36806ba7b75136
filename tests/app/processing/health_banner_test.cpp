// The Apple Health banner of Inbox & Processing: an export put into the records folder is found
// by a scan, imported with "Import New Data", and no longer offered afterwards; what a failed or
// refused import does, and which export a full re-import would use.

#include <fstream>

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "model/app_model.h"
#include "screens/processing/processing_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/health_export.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

bool logHas(const AppModel& model, const QString& text) {
  return std::any_of(model.log().begin(), model.log().end(),
                     [&text](const LogEntry& entry) { return entry.text.contains(text); });
}

bool scanned(AppModel& model) {
  model.scan();
  return QTest::qWaitFor([&model] { return !model.isScanning(); }, 30000);
}

}  // namespace

class HealthBannerTest : public QObject {
  Q_OBJECT

 private slots:
  void scanFindsAndImportImports() {
    AppFixture fixture(2);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    ProcessingView view(*model);
    auto* banner = view.findChild<QWidget*>(QStringLiteral("healthBanner"));
    QVERIFY(!banner->isVisibleTo(&view));
    // The export arrives while the application runs, as the welcome flow or the user places it.
    const auto zip = fixture.root() / "Apple Health" / "export.zip";
    fixtures::writeGeneratedHealthExport(zip, {.days = 60});
    QVERIFY(!banner->isVisibleTo(&view));

    QVERIFY(scanned(*model));
    QTRY_COMPARE(model->pendingHealthExports().size(), 1);
    QVERIFY(banner->isVisibleTo(&view));
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("healthBannerText"))->text(),
             QStringLiteral("New Apple Health export found: Apple Health/export.zip"));
    QCOMPARE(model->pendingCount(), model->docPendingCount() + 1);
    auto* import = view.findChild<QPushButton*>(QStringLiteral("importNewData"));
    QVERIFY(import->isVisibleTo(&view));

    import->click();
    QVERIFY(model->isImportingHealth());
    // While it runs the banner shows the import's progress instead of the button.
    QVERIFY(!import->isVisibleTo(&view));
    QVERIFY(view.findChild<QLabel*>(QStringLiteral("healthImportStatus"))->isVisibleTo(&view));
    QTRY_VERIFY_WITH_TIMEOUT(!model->isImportingHealth(), 60000);
    QVERIFY(!model->healthImportStatus());
    QTRY_VERIFY(model->pendingHealthExports().isEmpty());
    QVERIFY(!banner->isVisibleTo(&view));
    QVERIFY(!model->alertMessage());
    QVERIFY(logHas(*model, QStringLiteral(" import of export ")));
    QVERIFY(logHas(*model, QStringLiteral("7 workouts, 2 ECGs")));
    // The file just imported is what a full re-import would read.
    QTRY_VERIFY(model->healthExportToImport());
    QCOMPARE(model->healthExportToImport()->path.toStdString(), zip.string());
    QVERIFY(!model->healthExportToImport()->olderThanLastImport);

    // The same export again is no failure: its line says so.
    const int lines = static_cast<int>(model->log().size());
    model->importHealth(QString::fromStdString(zip.string()), false);
    QTRY_VERIFY_WITH_TIMEOUT(!model->isImportingHealth(), 60000);
    QTRY_VERIFY(model->log().size() > lines);
    QVERIFY(logHas(*model, QStringLiteral("already imported")));
    QVERIFY(!model->alertMessage());

    // Once the file is moved away nothing is left to re-import.
    std::filesystem::remove(zip);
    model->checkHealthExports();
    QTRY_VERIFY(!model->healthExportToImport());
  }

  void importRefusedOrFailing() {
    AppFixture fixture(2);
    const auto bad = fixture.root() / "Apple Health" / "export.zip";
    std::filesystem::create_directories(bad.parent_path());
    std::ofstream(bad) << "not a zip archive";
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));

    // Refused while the library is busy: nothing changes.
    model->setIsRebuilding(true);
    model->importHealth(QString::fromStdString(bad.string()), false);
    QVERIFY(!model->isImportingHealth());
    QVERIFY(!model->healthImportStatus());
    model->setIsRebuilding(false);

    const int lines = static_cast<int>(model->log().size());
    model->importHealth(QString::fromStdString(bad.string()), false);
    QCOMPARE(model->healthImportStatus(),
             std::optional<QString>(QStringLiteral("Starting Apple Health import\u2026")));
    QTRY_VERIFY_WITH_TIMEOUT(!model->isImportingHealth(), 60000);
    QVERIFY(model->alertMessage());
    QVERIFY(model->alertMessage()->startsWith(QStringLiteral("Apple Health import failed: ")));
    QCOMPARE(static_cast<int>(model->log().size()), lines);
    QVERIFY(!model->healthImportStatus());
  }
};

QTEST_MAIN(HealthBannerTest)
#include "health_banner_test.moc"
