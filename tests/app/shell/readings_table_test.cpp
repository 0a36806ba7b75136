// The readings table as it draws itself: what each column's cells show in the three layouts, the
// rows painted anew when the chart above picks another reading, the way the sort arrow points, and
// a long list handed to the view as it comes to the rows.

#include <algorithm>
#include <memory>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include "charts/chart_binding.h"
#include "kit/chart_palette.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/readings_table.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

constexpr Instant day = 86400;

// Four readings a day apart, the newest last: the first from a document page, the others from a
// watch; each carries what every layout reads (per-day rows have no time).
QList<Reading> readings(bool daily = false) {
  QList<Reading> rows;
  for (int i = 0; i < 4; ++i) {
    Reading r;
    r.id = i + 1;
    r.date = 1709251200 + i * day;  // 1 March 2024 on
    r.dateText = QStringLiteral("%1 Mar 2024").arg(i + 1);
    if (!daily) r.timeText = QStringLiteral("08:0%1").arg(i);
    r.value = 60 + i;
    r.valueText = QString::number(60 + i);
    r.unit = QStringLiteral("bpm");
    r.series = i == 0 ? QStringLiteral("Documents") : QStringLiteral("Apple Health");
    r.source = i == 0 ? QStringLiteral("Clinic letter") : QStringLiteral("Watch");
    if (i == 0) r.links = {{QStringLiteral("Letter, March"), QStringLiteral("aaaaaaaaaaaaaaaa"), 2}};
    r.context = QStringLiteral("resting");
    r.refRange = QStringLiteral("50 - 90");
    r.low = 55.04 + i;
    r.high = 70.06 + i;
    r.count = 1234 + i;
    rows.append(r);
  }
  return rows;
}

// One cell as the table draws it: "●" and the source or link where the source cell paints it,
// else the model's text; "(secondary)" where it is drawn in the secondary colour.
QString shownCell(const QTableView& view, int row, int column) {
  const QModelIndex index = view.model()->index(row, column);
  QString text;
  if (qobject_cast<ReadingSourceDelegate*>(view.itemDelegateForColumn(column))) {
    const Reading r = static_cast<const ReadingsModel*>(view.model())->row(row);
    text = QStringLiteral("● ") + (r.links.isEmpty() ? r.source : r.links.front().label());
  } else {
    text = index.data().toString();
    if (index.data(Qt::ForegroundRole).value<QColor>() == secondaryColor(QApplication::palette()))
      text += QStringLiteral(" (secondary)");
  }
  return view.model()->headerData(column, Qt::Horizontal).toString() + QStringLiteral(": ") + text;
}

// The rows the window shows painted in the selection colour, read from what was last painted (a
// grab() would draw the widget afresh and hide a row left stale).
QList<int> paintedSelected(QTableView& view) {
  QWidget* window = view.window();
  const QImage shot = window->windowHandle()->screen()->grabWindow(window->winId()).toImage();
  const QPalette palette = view.palette();
  QList<int> rows;
  for (int row = 0; row < view.model()->rowCount(); ++row) {
    const QPoint at =
        view.viewport()->mapTo(window, QPoint(4, view.rowViewportPosition(row) + view.rowHeight(row) / 2));
    const QColor colour = shot.pixelColor(at * shot.devicePixelRatio());
    if (colour == palette.color(QPalette::Active, QPalette::Highlight) ||
        colour == palette.color(QPalette::Inactive, QPalette::Highlight))
      rows.append(row);
  }
  return rows;
}

// Which way the sort arrow of a header section points: the pixels it adds at the section's end,
// the upper half against the lower half (an arrow pointing down is widest at its top).
QString arrowIn(QHeaderView& header, int section) {
  header.setSortIndicatorShown(false);
  const QImage plain = header.grab().toImage();
  header.setSortIndicatorShown(true);
  const QImage marked = header.grab().toImage();
  // Only the section's right end, where the arrow stands: the title moves over to make room for
  // it.
  const int right = header.sectionViewportPosition(section) + header.sectionSize(section);
  const QRect rect(right - 24, 0, 24, header.height());
  QList<QPoint> added;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (plain.pixel(x, y) != marked.pixel(x, y)) added.append({x, y});
  if (added.isEmpty()) return QStringLiteral("none");
  int top = added.front().y(), bottom = top;
  for (const QPoint& p : added) {
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  }
  const double middle = (top + bottom) / 2.0;
  int upper = 0, lower = 0;
  for (const QPoint& p : added) {
    if (p.y() < middle) ++upper;
    if (p.y() > middle) ++lower;
  }
  return upper > lower   ? QStringLiteral("down")
         : upper < lower ? QStringLiteral("up")
                         : QStringLiteral("flat");
}

// Rows handed over one at a time, as a long measurement's are, by a list that says it stands
// newest first.
class NewestFirstRows final : public ReadingList::Source {
 public:
  explicit NewestFirstRows(QList<Reading> rows) : rows_(std::move(rows)) {}
  qsizetype size() const override { return rows_.size(); }
  Reading at(qsizetype index) const override { return rows_.at(index); }
  int id(qsizetype index) const override { return rows_.at(index).id; }
  Instant date(qsizetype index) const override { return rows_.at(index).date; }
  const QString& iso(qsizetype index) const override { return rows_.at(index).iso; }
  std::optional<double> value(qsizetype index) const override { return rows_.at(index).value; }
  bool newestFirst() const override { return true; }

 private:
  QList<Reading> rows_;
};

// A long sensor record made as it is read: reading i is i × 5 minutes before the first, its value
// running through 3.0-12.9 out of step with the time.
class SensorRows final : public ReadingList::Source {
 public:
  explicit SensorRows(int count) : count_(count) {}
  static constexpr Instant newest = 1709251200;
  static double valueOf(qsizetype i) { return 3.0 + static_cast<double>((i * 37) % 100) / 10; }
  qsizetype size() const override { return count_; }
  Reading at(qsizetype index) const override {
    Reading r;
    r.id = static_cast<int>(index);
    r.date = date(index);
    r.dateText = QStringLiteral("reading %1").arg(index);
    r.value = valueOf(index);
    r.valueText = QString::number(*r.value);
    r.unit = QStringLiteral("mmol/L");
    r.source = QStringLiteral("Sensor");
    return r;
  }
  int id(qsizetype index) const override { return static_cast<int>(index); }
  Instant date(qsizetype index) const override { return newest - static_cast<Instant>(index) * 300; }
  const QString& iso(qsizetype) const override { return iso_; }
  std::optional<double> value(qsizetype index) const override { return valueOf(index); }
  bool newestFirst() const override { return true; }

 private:
  int count_;
  QString iso_;
};

struct World {
  AppFixture fixture{0};
  std::unique_ptr<AppModel> model = fixture.model({"-noPrewarm", "1"});
  World() { AppFixture::settle(*model); }
};

}  // namespace

class ReadingsTableTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }

  void columnsShowTheirCells_data() {
    QTest::addColumn<bool>("daily");
    QTest::addColumn<bool>("totals");
    QTest::addColumn<QString>("valueTitle");
    QTest::addColumn<QStringList>("newest");  // the cells of the first row, newest first
    QTest::addColumn<QStringList>("linked");  // the cells of the last row, the linked one
    const QString nnbsp = QStringLiteral("\u202F");
    QTest::newRow("single readings") << false << false << "Value"
                                     << QStringList{"Date: 4 Mar 2024  08:03", "Value: 63 bpm",
                                                    "Context: resting · ref 50 - 90 (secondary)",
                                                    "Source: ● Watch"}
                                     << QStringList{"Date: 1 Mar 2024  08:00", "Value: 60 bpm",
                                                    "Context: resting · ref 50 - 90 (secondary)",
                                                    "Source: ● Letter, March · p.2"};
    // The day's lowest and highest in tenths; the source as text, never in the Highest column.
    QTest::newRow("per day") << true << false << "Average"
                             << QStringList{"Date: 4 Mar 2024",
                                            "Average: 63 bpm",
                                            "Lowest: 58 (secondary)",
                                            "Highest: 73.1 (secondary)",
                                            "Samples: 1" + nnbsp + "237 (secondary)",
                                            "Source: Watch (secondary)"}
                             << QStringList{"Date: 1 Mar 2024",
                                            "Average: 60 bpm",
                                            "Lowest: 55 (secondary)",
                                            "Highest: 70.1 (secondary)",
                                            "Samples: 1" + nnbsp + "234 (secondary)",
                                            "Source: Clinic letter (secondary)"};
    QTest::newRow("daily totals") << true << true << "Total"
                                  << QStringList{"Date: 4 Mar 2024", "Total: 63 bpm",
                                                 "Samples: 1" + nnbsp + "237 (secondary)",
                                                 "Source: Watch (secondary)"}
                                  << QStringList{"Date: 1 Mar 2024", "Total: 60 bpm",
                                                 "Samples: 1" + nnbsp + "234 (secondary)",
                                                 "Source: Clinic letter (secondary)"};
  }
  void columnsShowTheirCells() {
    QFETCH(bool, daily);
    QFETCH(bool, totals);
    QFETCH(QString, valueTitle);
    QFETCH(QStringList, newest);
    QFETCH(QStringList, linked);
    World world;
    ReadingsTable table(*world.model, std::nullopt);
    // A table that showed single readings first: its source cell must not stay on column 3.
    table.setInputs({.readings = readings(), .name = QStringLiteral("Pulse")});
    table.setInputs({.readings = readings(daily),
                     .daily = daily,
                     .valueTitle = valueTitle,
                     .name = QStringLiteral("Pulse"),
                     .totals = totals});
    const QTableView& view = *table.view();
    QStringList first, last;
    for (int column = 0; column < view.model()->columnCount(); ++column) {
      first.append(shownCell(view, 0, column));
      last.append(shownCell(view, 3, column));
    }
    QCOMPARE(first, newest);
    QCOMPARE(last, linked);
  }

  // A chart click that selects another reading repaints the row selected before as well as the new
  // one, whichever way the selection moves and however far.
  void chartClicksRepaintTheRows_data() {
    QTest::addColumn<QList<int>>("chosen");  // readings clicked in turn, by their place in readings()
    // Rows run newest first: reading i is shown in row 3 - i.
    QTest::newRow("up one row") << QList<int>{1, 2};
    QTest::newRow("down one row") << QList<int>{2, 1};
    QTest::newRow("down two rows") << QList<int>{2, 0};
    QTest::newRow("up two rows") << QList<int>{0, 2};
    QTest::newRow("down, then up past the first") << QList<int>{2, 0, 1};
  }
  void chartClicksRepaintTheRows() {
    QFETCH(QList<int>, chosen);
    World world;
    ChartDateBinding selected;
    ReadingsTable table(*world.model, std::nullopt);
    table.setSelectedDate(&selected);
    table.setInputs({.readings = readings(), .name = QStringLiteral("Pulse")});
    table.resize(760, 320);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTableView& view = *table.view();
    QTRY_VERIFY(paintedSelected(view).isEmpty());
    const QList<Reading> rows = readings();
    for (const int reading : chosen) {
      selected.setValue(rows[reading].date);
      QTRY_COMPARE(paintedSelected(view), QList<int>{3 - reading});
    }
    selected.setValue(std::nullopt);
    QTRY_VERIFY(paintedSelected(view).isEmpty());
  }

  void sortArrowPointsTheWayTheRowsRun() {
    World world;
    ReadingsTable table(*world.model, std::nullopt);
    table.setInputs({.readings = readings(), .name = QStringLiteral("Pulse")});
    table.resize(760, 320);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QHeaderView& header = *table.view()->horizontalHeader();
    // Newest first.
    QCOMPARE(table.sortedRows().front().id, 4);
    QCOMPARE(arrowIn(header, 0), QStringLiteral("down"));
    table.sortBy(Readings::Key::date);
    QCOMPARE(table.sortedRows().front().id, 1);
    QCOMPARE(arrowIn(header, 0), QStringLiteral("up"));
    // Another column starts smallest first.
    table.sortBy(Readings::Key::value);
    QCOMPARE(table.sortedRows().front().id, 1);
    QCOMPARE(arrowIn(header, 1), QStringLiteral("up"));
    QCOMPARE(arrowIn(header, 0), QStringLiteral("none"));
  }

  // 300,000 readings: the view is told of a screenful and more as it comes to them, never of them
  // all at once; Ctrl+End, the scroll bar's end, a reading chosen far down and the export still reach
  // every one, and a sort puts them all in order off the GUI thread.
  void aLongListReachesTheViewAsItComesToTheRows() {
    constexpr int count = 300'000;
    World world;
    ReadingsTable table(*world.model, std::nullopt);
    QAbstractItemModelTester tester(table.view()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    table.setInputs({.readings = ReadingList(std::make_shared<const SensorRows>(count)),
                     .coverage = QStringLiteral("300,000 readings"),
                     .name = QStringLiteral("Glucose")});
    table.resize(760, 400);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTableView& view = *table.view();
    auto* rows = static_cast<ReadingsModel*>(view.model());
    auto told = [&] { return std::max(rows->rowCount(), view.verticalHeader()->count()); };
    // What the view knows of after the reset is a bounded count, not the list.
    QVERIFY2(told() <= 1000, qPrintable(QString::number(told())));
    QCOMPARE(rows->total(), count);
    QCOMPARE(rows->id(0), 0);

    // Ctrl+End: the last reading, the oldest.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(rows->id(view.currentIndex().row()), count - 1);
    QCOMPARE(view.currentIndex().row(), count - 1);
    QTRY_VERIFY(view.viewport()->rect().intersects(view.visualRect(view.currentIndex())));

    // Chosen far down (as a click on the chart does) in a fresh table: shown, and what the view
    // was told of ends a little past it.
    ReadingsTable far(*world.model, std::nullopt);
    far.setInputs(table.inputs());
    far.resize(760, 400);
    far.show();
    QVERIFY(QTest::qWaitForWindowExposed(&far));
    far.select(200'000);
    auto* farRows = static_cast<ReadingsModel*>(far.view()->model());
    const QModelIndexList selected = far.view()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(farRows->id(selected.front().row()), 200'000);
    QTRY_VERIFY(far.view()->viewport()->rect().intersects(far.view()->visualRect(selected.front())));
    QVERIFY2(farRows->rowCount() < 201'000, qPrintable(QString::number(farRows->rowCount())));

    // The scroll bar dragged to its end again and again reaches the end in growing steps.
    ReadingsTable scrolled(*world.model, std::nullopt);
    scrolled.setInputs(table.inputs());
    scrolled.resize(760, 400);
    scrolled.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scrolled));
    QScrollBar* bar = scrolled.view()->verticalScrollBar();
    auto* scrolledRows = static_cast<ReadingsModel*>(scrolled.view()->model());
    int drags = 0;
    while (scrolledRows->canFetchMore({}) && drags < 100) {
      bar->setValue(bar->maximum());
      QCoreApplication::processEvents();
      ++drags;
    }
    QCOMPARE(scrolledRows->rowCount(), count);
    QVERIFY2(drags <= 20, qPrintable(QString::number(drags)));
    // Dragged once more to the end the list has now: the last reading at the bottom.
    auto lastShown = [&] {
      bar->setValue(bar->maximum());
      const QRect area = scrolled.view()->viewport()->rect();
      return scrolled.view()->indexAt(QPoint(2, area.bottom() - scrolled.view()->rowHeight(0) / 2));
    };
    QTRY_VERIFY(lastShown().isValid() && scrolledRows->id(lastShown().row()) == count - 1);

    // Sorted by value on a worker: every reading in order, the view told of no more than before.
    const int toldBefore = rows->rowCount();
    QSignalSpy sorted(&table, &ReadingsTable::sorted);
    table.sortBy(Readings::Key::value);
    QVERIFY(sorted.wait(30000) || sorted.count() == 1);
    QVERIFY(!table.sorting());
    QCOMPARE(rows->rowCount(), toldBefore);
    QCOMPARE(rows->row(0).value, 3.0);
    QCOMPARE(rows->row(count - 1).value, 12.9);
    // The current reading followed to its new row, told to the view as it is shown.
    QCOMPARE(rows->id(view.currentIndex().row()), count - 1);

    // The export holds every reading, in the table's order.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("glucose.csv"));
    QCOMPARE(table.writeCSV(path), std::nullopt);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), count + 2);  // the header, the rows, and the empty text after the last line feed
    QVERIFY2(lines[1].contains(",3,"), lines[1].constData());
    QVERIFY2(lines[count].contains(",12.9,"), lines[count].constData());
  }

  // Rows that stand newest first are shown without being sorted; sorted away and back they show
  // what rows that must be sorted show, row for row, and the view's current reading follows.
  void rowsInTheirOrderSortAsAnyOthers() {
    World world;
    QList<Reading> rows = readings();
    std::reverse(rows.begin(), rows.end());
    // Two readings of one date (kept in their given order) and values that do not follow the dates.
    Reading twin = rows[1];
    twin.id = 9;
    twin.value = 70;
    rows.insert(2, twin);
    rows[0].value = 50;
    ReadingsTable plain(*world.model, std::nullopt);
    ReadingsTable ordered(*world.model, std::nullopt);
    plain.setInputs({.readings = ReadingList(rows), .name = QStringLiteral("Pulse")});
    ordered.setInputs({.readings = ReadingList(std::make_shared<const NewestFirstRows>(rows)),
                       .name = QStringLiteral("Pulse")});
    auto shown = [](const ReadingsTable& table) {
      QList<int> ids;
      for (const Reading& r : table.sortedRows()) ids.append(r.id);
      for (int row = 0; row < table.view()->model()->rowCount(); ++row)
        if (static_cast<const ReadingsModel*>(table.view()->model())->row(row).id != ids[row]) ids.append(-1);
      return ids;
    };
    auto current = [](const ReadingsTable& table) {
      const QModelIndex index = table.view()->currentIndex();
      return index.isValid() ? static_cast<const ReadingsModel*>(table.view()->model())->id(index.row()) : -1;
    };
    QCOMPARE(shown(ordered), (QList<int>{4, 3, 9, 2, 1}));
    for (auto* table : {&plain, &ordered}) {
      table->view()->setCurrentIndex(table->view()->model()->index(2, 0));
      table->select(9);
    }
    using K = Readings::Key;
    // Oldest first, newest first again (the rows as they stand), then smallest value first,
    // largest, and newest by date with values after.
    for (K key : {K::date, K::date, K::value, K::value, K::date}) {
      plain.sortBy(key);
      ordered.sortBy(key);
      QCOMPARE(shown(ordered), shown(plain));
      QCOMPARE(current(ordered), 9);
      QCOMPARE(current(plain), 9);
      if (ordered.sortOrder() == QList<Readings::SortKey>{{K::date, false}})
        QCOMPARE(shown(ordered), (QList<int>{4, 3, 9, 2, 1}));
    }
  }
};

QTEST_MAIN(ReadingsTableTest)
#include "readings_table_test.moc"
