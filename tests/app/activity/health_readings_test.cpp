// The Apple Health detail's readings are the shared readings table: per-day rows with their lowest,
// highest and sample count (or single readings for a sample type), copied whole as CSV, sorted by
// a header click, the row of a point clicked on the chart selected, and "Show All Time" offered
// when the period holds nothing.

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include "charts/trend_chart.h"
#include "core/store/database.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/health_detail_view.h"
#include "shell/readings_table.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

// These identifiers tie the fixture to the views: the same string is the type written to the
// database and the type the detail view is opened for. Resting heart rate is set up as a daily
// type, blood glucose as a sample type, and the two give different table columns.
const QString resting = QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate");
const QString glucose = QStringLiteral("HKQuantityTypeIdentifierBloodGlucose");

// Dates are counted back from today, so the fixture's rows keep their place inside or outside the
// default period whenever the test runs.
QString daysAgo(int days) {
  return QDate::currentDate().addDays(-days).toString(Qt::ISODate);
}

// A library with three days of resting heart rate and three glucose readings, `age` days back
// and after.
struct HealthLibrary {
  // Declared before the model it makes, so it is destroyed after it.
  AppFixture world{2};
  std::unique_ptr<AppModel> model;

  // The newest rows lie `age` days back and the oldest daily row two days earlier: the default 2
  // gives days 4, 3 and 2 back, while 500 gives 502 to 500.
  explicit HealthLibrary(int age = 2) {
    model = world.model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    QVERIFY(AppFixture::writeAndReload(*model, [age](Database& db) {
      db.run(
          "INSERT INTO health_types(type, name, kind, measurement, unit, last_date) VALUES "
          "(?, 'Resting heart rate', 'quantity', 'daily', 'count/min', ?), "
          "(?, 'Blood glucose', 'quantity', 'sample', 'mmol/L', ?)",
          {resting.toStdString(), daysAgo(age).toStdString(), glucose.toStdString(),
           daysAgo(age).toStdString()});
      // The counts run 12, 9, 14 by date, so neither date order matches an order by count and a
      // sort on Samples can be told from the unsorted table.
      const struct {
        int day;
        double value, low, high;
        int count;
      } days[] = {{age + 2, 61.5, 58, 66, 12}, {age + 1, 57.25, 55, 60, 9}, {age, 64, 60, 71, 14}};
      for (const auto& d : days)
        db.run(
            "INSERT INTO health_daily(date, type, value, min, max, count, unit) VALUES (?, ?, ?, ?, ?, ?, "
            "'count/min')",
            {daysAgo(d.day).toStdString(), resting.toStdString(), d.value, d.low, d.high,
             std::int64_t{d.count}});
      // Two readings share a day and differ only in time. Newest first they are 6.1, 7.25, 5.4, so
      // 7.25 is the middle one both on the chart and in the table.
      const struct {
        int key, day;
        const char* time;
        double value;
      } samples[] = {{1, age + 1, "07:30", 5.4}, {2, age + 1, "13:10", 7.25}, {3, age, "08:00", 6.1}};
      for (const auto& s : samples)
        db.run(
            "INSERT INTO health_samples(key, type, source, start_at, value_num, unit) VALUES (?, ?, "
            "'Meter', ?, ?, 'mmol/L')",
            {std::int64_t{s.key}, glucose.toStdString(),
             (daysAgo(s.day) + QStringLiteral("T") + QString::fromLatin1(s.time) + QStringLiteral(":00Z"))
                 .toStdString(),
             s.value});
    }));
  }
};

// Returns null if the series has not loaded within 20 seconds. The spy exists before the readings
// are checked, and readings already there skip the wait, since their signal would not come again.
ReadingsTable* loadedTable(HealthDetailView& detail) {
  QSignalSpy series(&detail, &HealthDetailView::seriesLoaded);
  if (detail.readings().isEmpty() && !series.wait(20000)) return nullptr;
  // A widget given to deleteLater stays a child until its deletion is handled, so without this
  // findChild could return a table already replaced.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return detail.findChild<ReadingsTable*>(QStringLiteral("readingsTable"));
}

QStringList headers(const QTableView& view) {
  QStringList out;
  for (int i = 0; i < view.model()->columnCount(); ++i)
    out.append(view.model()->headerData(i, Qt::Horizontal).toString());
  return out;
}

}  // namespace

class HealthReadingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }

  void dailyTypeCopiesAndSorts() {
    HealthLibrary lib;
    HealthDetailView detail(*lib.model, resting, Preferences::rangeHealth, true);
    detail.resize(1000, 900);
    ReadingsTable* table = loadedTable(detail);
    QVERIFY(table);
    QCOMPARE(headers(*table->view()),
             (QStringList{"Date", "Average", "Lowest", "Highest", "Samples", "Source"}));
    QCOMPARE(table->inputs().name, QStringLiteral("Resting heart rate"));
    QCOMPARE(table->inputs().period, QStringLiteral("last year"));
    QVERIFY(table->findChild<QPushButton*>(QStringLiteral("exportCSV"))->isEnabled());

    table->copyCSV();
    // The unit comes from the table's own row, so the expected text does not assume that the
    // stored count/min is shown unchanged.
    const QString unit = table->sortedRows().front().unit;
    // Before any header click the rows are newest first. Whole numbers carry no decimals (64),
    // others keep theirs (57.25), and the last row ends with a newline too.
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("date,value,unit,lowest,highest,samples,series,source\n") + daysAgo(2) + ",64," +
                 unit + ",60,71,14,Resting heart rate,Apple Health\n" + daysAgo(3) + ",57.25," + unit +
                 ",55,60,9,Resting heart rate,Apple Health\n" + daysAgo(4) + ",61.5," + unit +
                 ",58,66,12,Resting heart rate,Apple Health\n");

    // The Samples header sorts smallest first; a second click reverses it.
    auto* header = table->view()->horizontalHeader();
    // Section 4, counted from zero, is Samples. The click lands 10 pixels inside it, off the
    // border where a press could start a resize.
    const QPoint samples(header->sectionViewportPosition(4) + 10, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, samples);
    QList<int> counts;
    for (const Reading& r : table->sortedRows()) counts.append(*r.count);
    QCOMPARE(counts, (QList<int>{9, 12, 14}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, samples);
    counts.clear();
    for (const Reading& r : table->sortedRows()) counts.append(*r.count);
    QCOMPARE(counts, (QList<int>{14, 12, 9}));
  }

  void chartClickSelectsTheRow() {
    HealthLibrary lib;
    HealthDetailView detail(*lib.model, glucose, Preferences::rangeHealth, true);
    detail.resize(1000, 900);
    ReadingsTable* table = loadedTable(detail);
    QVERIFY(table);
    detail.show();
    QVERIFY(QTest::qWaitForWindowExposed(&detail));
    // A sample type lists single readings with their time, newest first.
    QCOMPARE(headers(*table->view()), (QStringList{"Date", "Value", "Context", "Source"}));
    QCOMPARE(table->sortedRows().size(), 3);

    auto* chart = detail.findChild<TrendChart*>(QStringLiteral("healthChart"));
    QVERIFY(chart);
    // The middle reading in time: the 13:10 one.
    const HoverRef middle = chart->keyboardOrder()[1];
    const Instant date = chart->pointAt(middle).date;
    const QPoint at = chart->plotPosition(middle)->toPoint();
    // The pointer stops 1 pixel right of and 2 below the point, so the click must find the nearby
    // point without an exact hit.
    QTest::mouseMove(chart->plotWidget(), at + QPoint(3, 3));
    QTest::mouseMove(chart->plotWidget(), at + QPoint(1, 2));
    QTest::mouseClick(chart->plotWidget(), Qt::LeftButton, {}, at + QPoint(1, 2));
    const QModelIndexList selected = table->view()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    // Row 0 is the 08:00 reading of the later day, row 1 the 13:10 one and row 2 the 07:30 one.
    QCOMPARE(selected.front().row(), 1);
    QCOMPARE(table->sortedRows()[1].date, date);
    QCOMPARE(table->sortedRows()[1].valueText, QStringLiteral("7.25"));

    // And back: a row picked in the table marks the chart.
    table->view()->selectRow(2);
    // The mark is waited for before the next line dereferences it.
    QTRY_VERIFY(chart->selectedMark());
    QCOMPARE(chart->pointAt(*chart->selectedMark()).date, table->sortedRows()[2].date);
  }

  void emptyPeriodOffersAllTime() {
    HealthLibrary lib(500);  // older than the default year
    HealthDetailView detail(*lib.model, resting, Preferences::rangeHealth, true);
    QSignalSpy series(&detail, &HealthDetailView::seriesLoaded);
    // Empty readings look the same before and after loading, so only the signal tells that the
    // period really holds nothing.
    QVERIFY(series.wait(20000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* table = detail.findChild<ReadingsTable*>(QStringLiteral("readingsTable"));
    QVERIFY(table);
    QVERIFY(table->sortedRows().isEmpty());
    QVERIFY(!table->findChild<QPushButton*>(QStringLiteral("copyCSV"))->isEnabled());
    auto* showAll = table->findChild<QPushButton*>(QStringLiteral("readingsShowAll"));
    // The window is not shown in this test, so isVisible would be false for the button;
    // isVisibleTo asks only whether it is hidden within the table.
    QVERIFY(showAll && showAll->isVisibleTo(table));
    showAll->click();
    // The click must change the period held by the model, and the view then reloads and finds the
    // three daily rows from 500 to 502 days back.
    QCOMPARE(lib.model->range(QStringLiteral("range.health"), {}), QStringLiteral("All"));
    QTRY_COMPARE(detail.readings().size(), 3);
  }
};

// The moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(HealthReadingsTest)
#include "health_readings_test.moc"
