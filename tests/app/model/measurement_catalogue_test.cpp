// The measurement catalogue kept between reloads: after another program changes the records, a
// load through the kept catalogue equals one that reads every row whole, and takes up the rows only
// of the measurements whose records changed.

#include <QtTest>

#include "core/store/database.h"
#include "model/labs/measurement_catalogue.h"
#include "support/measurement_fixture.h"

using namespace orvane::app;
using orvane::app::testing::MeasurementLibrary;

class MeasurementCatalogueTest : public QObject {
  Q_OBJECT

 private slots:
  void changeByAnotherProgram_data();
  void changeByAnotherProgram();
};

namespace {

const std::string kHeartRate = "HKQuantityTypeIdentifierHeartRate";

// Documents whose results tie: two of one day in one measurement (the one read last is the newest),
// results with flags, a measurement with a log reading beside a document's, one with Apple Health
// samples beside a document's, and one with a single result.
void writeLibrary(MeasurementLibrary& lib) {
  lib.db().transaction([&] {
    lib.document("aaaaaaaaaaaaaaaa", "Lab A");
    lib.document("bbbbbbbbbbbbbbbb", "Lab B");
    lib.document("cccccccccccccccc", "Check-up");
    lib.document("dddddddddddddddd", "Clinic letter");
    lib.result("aaaaaaaaaaaaaaaa", {"HbA1c", "2024-02-01", 6.1, "%"});
    lib.result("aaaaaaaaaaaaaaaa", {"LDL cholesterol", "2024-02-01", 3.1, "mmol/L"});
    lib.result("bbbbbbbbbbbbbbbb", {"HbA1c", "2024-02-01", 6.4, "%", "high"});
    lib.result("bbbbbbbbbbbbbbbb", {"Creatinine", "2024-02-01", 80, "umol/L", "normal"});
    lib.result("cccccccccccccccc", {"HbA1c", "2023-08-01", 6.0, "%"});
    lib.result("cccccccccccccccc", {"Creatinine", "2023-08-01", 95, "umol/L", "high"});
    lib.result("cccccccccccccccc", {"Weight", "2023-08-01", 82, "kg"});
    lib.result("dddddddddddddddd", {"Vitamin D", "2022-01-01", 50, "nmol/L"});
    lib.result("dddddddddddddddd", {"Heart rate", "2024-01-05", 64, "count/min"});
    lib.logReading("Weight", "2024-03-01", std::string("2024-03-01T07:00:00Z"), 80.5, "kg", "scale.csv");
    for (int i = 0; i < 20; ++i)
      lib.healthSample(100 + i, kHeartRate, "Heart rate",
                       QDate(2024, 1, 1).addDays(i).toString(Qt::ISODate).toStdString() + "T08:00:00Z",
                       55 + i % 7, "count/min");
  });
}

}  // namespace

void MeasurementCatalogueTest::changeByAnotherProgram_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<int>("rowsTaken");  // rows of records the load after the change takes up
  // Times it reads the records through: once where the rows' count or ids tell the change.
  QTest::addColumn<int>("reads");
  QTest::newRow("nothing") << QString() << 0 << 1;
  QTest::newRow("a document's title")
      << "UPDATE documents SET title = title || '.' WHERE id = 'aaaaaaaaaaaaaaaa'" << 0 << 1;
  QTest::newRow("one result's value")
      << "UPDATE observations SET value_num = 7.2 WHERE doc_id = 'aaaaaaaaaaaaaaaa' AND name = 'HbA1c'" << 3
      << 2;
  QTest::newRow("one result's flag")
      << "UPDATE observations SET flag = 'low' WHERE doc_id = 'bbbbbbbbbbbbbbbb' AND name = 'Creatinine'" << 2
      << 2;
  QTest::newRow("a new result") << "INSERT INTO observations(doc_id, date, category, name, value_num, unit) "
                                   "VALUES ('bbbbbbbbbbbbbbbb', '2024-05-01', 'lab', 'HbA1c', 6.1, '%')"
                                << 4 << 1;
  // Its results written again as they were: they are read last now, and its HbA1c is the newest.
  // Their new row ids have its other result taken up by the first read too, then let go of.
  QTest::newRow("a document read again")
      << "CREATE TEMP TABLE again AS SELECT * FROM observations WHERE doc_id = 'aaaaaaaaaaaaaaaa';"
         "DELETE FROM observations WHERE doc_id = 'aaaaaaaaaaaaaaaa';"
         "INSERT INTO observations(doc_id, page, date, category, name, value_num, unit, flag) "
         "SELECT doc_id, page, date, category, name, value_num, unit, flag FROM again ORDER BY id;"
      << 4 << 1;
  QTest::newRow("a document about someone else")
      << "UPDATE documents SET about_other = 'sister' WHERE id = 'bbbbbbbbbbbbbbbb'" << 3 << 2;
  QTest::newRow("a document ignored")
      << "UPDATE documents SET status = 'ignored' WHERE id = 'cccccccccccccccc'" << 4 << 2;
  QTest::newRow("a new measurement")
      << "INSERT INTO observations(doc_id, date, category, name, value_num, unit) "
         "VALUES ('aaaaaaaaaaaaaaaa', '2024-02-01', 'lab', 'Ferritin', 40, 'ug/L')"
      << 1 << 1;
  QTest::newRow("a measurement's only result deleted")
      << "DELETE FROM observations WHERE name = 'Vitamin D'" << 0 << 1;
  QTest::newRow("a log reading") << "UPDATE manual_measurements SET value = 79.5" << 2 << 2;
  QTest::newRow("a new log reading")
      << "INSERT INTO manual_measurements(date, at, name, value, unit, source_file) "
         "VALUES ('2024-04-01', '2024-04-01T07:00:00Z', 'Weight', 80.1, 'kg', 'scale.csv')"
      << 3 << 1;
  QTest::newRow("a result beside Apple Health samples")
      << "UPDATE observations SET value_num = 66 WHERE name = 'Heart rate'" << 1 << 2;
  QTest::newRow("an Apple Health sample")
      << "UPDATE health_samples SET value_num = 90 WHERE key = 110" << 1 << 2;
}

void MeasurementCatalogueTest::changeByAnotherProgram() {
  QFETCH(QString, change);
  QFETCH(int, rowsTaken);
  QFETCH(int, reads);
  MeasurementLibrary lib;
  writeLibrary(lib);
  HealthCatalogueCache cache;
  const auto before = Analyte::loadAll(lib.db(), {}, &cache);
  QCOMPARE(before, testing::wholeCatalogue(lib.db()));
  const std::uint64_t taken = cache.recordRowsTaken();
  QCOMPARE(taken, std::uint64_t(10));
  const std::uint64_t readBefore = cache.recordReads();

  if (!change.isEmpty()) orvane::Database::open(*lib.db().sharedFile(), false)->execute(change.toStdString());
  const auto catalogue = Analyte::loadAll(lib.db(), {}, &cache);
  QCOMPARE(catalogue, testing::wholeCatalogue(lib.db()));
  QCOMPARE(cache.recordRowsTaken() - taken, std::uint64_t(rowsTaken));
  QCOMPARE(cache.recordReads() - readBefore, std::uint64_t(reads));
}

QTEST_MAIN(MeasurementCatalogueTest)
#include "measurement_catalogue_test.moc"
