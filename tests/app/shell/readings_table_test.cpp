// The readings table as it draws itself: what each column's cells show in the three layouts, the
// rows painted anew when the chart above picks another reading, the way the sort arrow points, a
// long list reached in one move, sorts asked for while another runs, and long lists copied and
// exported off the GUI thread.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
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
// running through 3.0-12.9 out of step with the time (or 12.9-3.0, turned).
class SensorRows final : public ReadingList::Source {
 public:
  explicit SensorRows(int count, bool turned = false) : count_(count), turned_(turned) {}
  static constexpr Instant newest = 1709251200;
  double valueOf(qsizetype i) const {
    const double step = static_cast<double>((i * 37) % 100) / 10;
    return turned_ ? 12.9 - step : 3.0 + step;
  }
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
  bool turned_;
  QString iso_;
};

// A sensor record that notes which threads make its rows, and can hold the thread that comes to
// one row until it is let go (a copy caught halfway).
class WatchedRows final : public ReadingList::Source {
 public:
  WatchedRows(int count, std::optional<int> held = std::nullopt) : rows_(count), held_(held) {}
  qsizetype size() const override { return rows_.size(); }
  Reading at(qsizetype index) const override {
    if (QThread::currentThread() == qApp->thread())
      ++madeHere;
    else
      ++madeElsewhere;
    if (held_ && index == *held_) {
      std::unique_lock lock(mutex_);
      reached_ = true;
      letGo_.wait(lock, [this] { return free_; });
    }
    Reading r = rows_.at(index);
    // The row's place in the list, to find every row in the text.
    r.context = QStringLiteral("#%1").arg(index);
    return r;
  }
  int id(qsizetype index) const override { return rows_.id(index); }
  Instant date(qsizetype index) const override { return rows_.date(index); }
  const QString& iso(qsizetype index) const override { return rows_.iso(index); }
  std::optional<double> value(qsizetype index) const override { return rows_.value(index); }
  bool newestFirst() const override { return true; }
  bool anySecondary() const override { return false; }
  bool reached() const {
    const std::lock_guard lock(mutex_);
    return reached_;
  }
  void letGo() const {
    {
      const std::lock_guard lock(mutex_);
      free_ = true;
    }
    letGo_.notify_all();
  }

  mutable std::atomic<int> madeHere = 0;
  mutable std::atomic<int> madeElsewhere = 0;

 private:
  SensorRows rows_;
  std::optional<int> held_;
  mutable std::mutex mutex_;
  mutable std::condition_variable letGo_;
  mutable bool reached_ = false;
  mutable bool free_ = false;
};

// The positions of the rows of a comma-separated text of WatchedRows, from their context field;
// -1 for a line without one.
QList<int> placesIn(const QString& text) {
  QList<int> places;
  const QList<QStringView> lines = QStringView(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype mark = lines[i].indexOf(QLatin1Char('#'));
    bool ok = false;
    const int place =
        mark < 0 ? -1
                 : lines[i].mid(mark + 1, lines[i].indexOf(QLatin1Char(','), mark) - mark - 1).toInt(&ok);
    places.append(ok ? place : -1);
  }
  return places;
}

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

  // 300,000 readings: the view is told of every one at once, so that Ctrl+End, the scroll bar's
  // end and middle and a reading chosen far down each reach their row in one move; a sort puts
  // them all in order off the GUI thread, and the export holds every one.
  void aLongListIsReachedInOneMove() {
    constexpr int count = 300'000;
    World world;
    ReadingsTable table(*world.model, std::nullopt);
    table.setInputs({.readings = ReadingList(std::make_shared<const SensorRows>(count)),
                     .coverage = QStringLiteral("300,000 readings"),
                     .name = QStringLiteral("Glucose")});
    table.resize(760, 400);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTableView& view = *table.view();
    auto* rows = static_cast<ReadingsModel*>(view.model());
    QTRY_COMPARE(rows->rowCount(), count);
    QCOMPARE(rows->id(0), 0);
    // The lowest row the view shows.
    auto bottomRow = [](QTableView& v) {
      for (int y = v.viewport()->height() - 1; y >= 0; --y)
        if (const int row = v.rowAt(y); row >= 0)
          return static_cast<const ReadingsModel*>(v.model())->id(row);
      return -1;
    };
    auto topRow = [](QTableView& v) {
      const QModelIndex index = v.indexAt(QPoint(2, v.rowHeight(0) / 2));
      return index.isValid() ? static_cast<const ReadingsModel*>(v.model())->id(index.row()) : -1;
    };

    // The scroll bar stands for every reading: its end shows the last, its middle the middle.
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_COMPARE(bottomRow(view), count - 1);
    bar->setValue(bar->maximum() / 2);
    const int screenful = view.viewport()->height() / view.rowHeight(0) + 1;
    QTRY_VERIFY2(std::abs(topRow(view) - count / 2) <= screenful, qPrintable(QString::number(topRow(view))));
    bar->setValue(0);
    QTRY_COMPARE(topRow(view), 0);

    // Ctrl+End: the last reading, the oldest, in one key press.
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(view.currentIndex().row(), count - 1);
    QTRY_COMPARE(bottomRow(view), count - 1);

    // Chosen far down (as a click on the chart does) in a fresh table: shown.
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

    // Sorted by value on a worker: every reading in order.
    QSignalSpy sorted(&table, &ReadingsTable::sorted);
    table.sortBy(Readings::Key::value);
    QVERIFY(sorted.wait(30000) || sorted.count() == 1);
    QVERIFY(!table.sorting());
    QCOMPARE(rows->rowCount(), count);
    QCOMPARE(rows->row(0).value, 3.0);
    QCOMPARE(rows->row(count - 1).value, 12.9);
    // The current reading followed to its new row.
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

  // A long list reaches the view over a few turns of the event loop, not all in the turn it
  // arrives in; a move to a row the view is not told of yet lands on it at once, and once events
  // run the scroll bar stands for every reading. A list that comes while one is told replaces it.
  void aRowNotToldYetIsReachedAtOnce_data() {
    QTest::addColumn<QString>("move");
    QTest::addColumn<int>("target");  // the reading that must be current or selected after it
    QTest::newRow("Ctrl+End") << QStringLiteral("ctrl+end") << 299'999;
    QTest::newRow("picked far down") << QStringLiteral("pick") << 280'000;
    QTest::newRow("none, events run") << QString() << -1;
    QTest::newRow("a shorter list before the rest is told") << QStringLiteral("replace") << -1;
  }
  void aRowNotToldYetIsReachedAtOnce() {
    QFETCH(QString, move);
    QFETCH(int, target);
    int count = 300'000;
    World world;
    ReadingsTable table(*world.model, std::nullopt);
    table.resize(760, 400);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    QTableView& view = *table.view();
    auto* rows = static_cast<ReadingsModel*>(view.model());
    table.setInputs({.readings = ReadingList(std::make_shared<const SensorRows>(count)),
                     .name = QStringLiteral("Glucose")});
    QVERIFY2(rows->rowCount() < count, "every row told to the view in the turn the list arrived");
    QCOMPARE(rows->id(0), 0);
    auto bottomRow = [&] {
      for (int y = view.viewport()->height() - 1; y >= 0; --y)
        if (const int row = view.rowAt(y); row >= 0) return rows->id(row);
      return -1;
    };
    if (move == QLatin1String("ctrl+end")) {
      view.setFocus();
      QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
      QCOMPARE(rows->rowCount(), count);
      QCOMPARE(rows->id(view.currentIndex().row()), target);
      QTRY_COMPARE(bottomRow(), target);
    } else if (move == QLatin1String("pick")) {
      table.select(target);
      QCOMPARE(table.selectedId(), std::optional<int>(target));
      const QModelIndexList selected = view.selectionModel()->selectedRows();
      QCOMPARE(selected.size(), 1);
      QCOMPARE(rows->id(selected.front().row()), target);
      QTRY_VERIFY(view.viewport()->rect().intersects(view.visualRect(selected.front())));
    } else if (move == QLatin1String("replace")) {
      // Longer than the first step told, shorter than the rows told by the next.
      count = ReadingsModel::toldFirst + 1'000;
      table.setInputs({.readings = ReadingList(std::make_shared<const SensorRows>(count, true)),
                       .name = QStringLiteral("Glucose")});
    }
    QTRY_COMPARE(rows->rowCount(), count);
    // No more rows come after the last: the view holds the list, not the one before it.
    QScrollBar* bar = view.verticalScrollBar();
    bar->setValue(bar->maximum());
    QTRY_COMPARE(bottomRow(), count - 1);
    QCOMPARE(rows->rowCount(), count);
    QCOMPARE(rows->row(count - 1).value,
             SensorRows(count, move == QLatin1String("replace")).valueOf(count - 1));
  }

  // Copy CSV and Export… of a long list: the rows are made on a worker, never on the GUI thread,
  // and the clipboard or the file gets every one, in the table's order.
  void longListsAreWrittenOffTheGuiThread_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("byValue");
    QTest::newRow("copied") << 300'000 << false << false;
    QTest::newRow("exported") << 300'000 << true << false;
    QTest::newRow("copied, sorted by value") << 30'000 << false << true;
  }
  void longListsAreWrittenOffTheGuiThread() {
    QFETCH(int, count);
    QFETCH(bool, toFile);
    QFETCH(bool, byValue);
    World world;
    auto source = std::make_shared<const WatchedRows>(count);
    ReadingsTable table(*world.model, std::nullopt);
    table.setInputs({.readings = ReadingList(source),
                     .name = QStringLiteral("Glucose"),
                     .period = QStringLiteral("all time")});
    if (byValue) {
      table.sortBy(Readings::Key::value);
      QTRY_VERIFY_WITH_TIMEOUT(!table.sorting(), 30000);
    }
    QList<int> expected;
    if (byValue) {
      for (int place : Readings::sortedOrder(ReadingList(source), table.sortOrder())) expected.append(place);
    } else {
      for (int place = 0; place < count; ++place) expected.append(place);
    }
    // Only the copy or export from here: the table measured its columns over a spread of rows.
    source->madeHere = 0;
    source->madeElsewhere = 0;
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("glucose.csv"));
    QString written;
    if (toFile) {
      // Through the save panel, as the button asks.
      table.exportCSV();
      auto* dialog = table.findChild<QFileDialog*>();
      QVERIFY(dialog);
      dialog->selectFile(path);
      static_cast<QDialog*>(dialog)->accept();
      QTRY_VERIFY_WITH_TIMEOUT(table.message() == QStringLiteral("Saved glucose.csv"), 45000);
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      written = QString::fromUtf8(file.readAll());
    } else {
      table.copyCSV();
      QTRY_VERIFY_WITH_TIMEOUT(table.message().startsWith(QStringLiteral("Copied")), 45000);
      QCOMPARE(table.message(), Readings::copiedMessage(count));
      written = QApplication::clipboard()->text();
    }
    QCOMPARE(source->madeHere.load(), 0);
    QVERIFY(source->madeElsewhere.load() >= count);
    QVERIFY(written.startsWith(
        QStringLiteral("date,time,value,unit,flag,context,reference,series,source,page\n")));
    QVERIFY(written.endsWith(QLatin1Char('\n')));
    const QList<int> places = placesIn(written);
    QCOMPARE(places.size(), count);
    QVERIFY(places == expected);
  }

  // A copy or export caught halfway shows how far it is and can be stopped: then nothing is copied
  // or saved, and the buttons serve again.
  void aWriteCanBeStopped_data() {
    QTest::addColumn<bool>("toFile");
    QTest::newRow("copy") << false;
    QTest::newRow("export") << true;
  }
  void aWriteCanBeStopped() {
    QFETCH(bool, toFile);
    World world;
    auto source = std::make_shared<const WatchedRows>(100'000, 50'001);
    ReadingsTable table(*world.model, std::nullopt);
    table.setInputs({.readings = ReadingList(source), .name = QStringLiteral("Glucose")});
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("glucose.csv"));
    if (toFile)
      table.exportTo(path);
    else
      table.copyCSV();
    auto* copy = table.findChild<QPushButton*>(QStringLiteral("copyCSV"));
    auto* stop = table.findChild<QPushButton*>(QStringLiteral("stopCSV"));
    QVERIFY(table.writing());
    QVERIFY(!copy->isEnabled());
    QVERIFY(!stop->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(source->reached(), 30000);
    // Held halfway: what is written so far shows.
    QTRY_VERIFY(table.message() != QStringLiteral("Copying… 0 %") &&
                table.message() != QStringLiteral("Saving… 0 %"));
    QVERIFY2(table.message().startsWith(toFile ? QStringLiteral("Saving… ") : QStringLiteral("Copying… ")),
             qPrintable(table.message()));
    QTest::mouseClick(stop, Qt::LeftButton);
    source->letGo();
    QTRY_VERIFY_WITH_TIMEOUT(!table.writing(), 30000);
    QCOMPARE(table.message(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(!QFile::exists(path));
    QVERIFY(copy->isEnabled());
    QVERIFY(stop->isHidden());
  }

  // On a page scrolled down to the table, the button pressed goes off while the rows are written:
  // the focus moves to Cancel and back, never to a control at the top, so the page stays put.
  void aWriteLeavesThePageWhereItWas() {
    World world;
    auto source = std::make_shared<const WatchedRows>(100'000, 50'001);
    QScrollArea page;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* above = new QLineEdit;  // what would take the focus next, at the top
    column->addWidget(above);
    column->addSpacing(1500);
    auto* table = new ReadingsTable(*world.model, std::nullopt);
    table->setInputs({.readings = ReadingList(source), .name = QStringLiteral("Glucose")});
    table->setMinimumHeight(400);
    column->addWidget(table);
    page.setWidget(content);
    page.setWidgetResizable(true);
    page.resize(900, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    page.verticalScrollBar()->setValue(page.verticalScrollBar()->maximum());
    const int scrolled = page.verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    auto* copy = table->findChild<QPushButton*>(QStringLiteral("copyCSV"));
    auto* stop = table->findChild<QPushButton*>(QStringLiteral("stopCSV"));
    copy->setFocus(Qt::MouseFocusReason);
    QTest::mouseClick(copy, Qt::LeftButton);
    QVERIFY(table->writing());
    QCOMPARE(QApplication::focusWidget(), stop);
    QCOMPARE(page.verticalScrollBar()->value(), scrolled);
    QTRY_VERIFY_WITH_TIMEOUT(source->reached(), 30000);
    QTest::mouseClick(stop, Qt::LeftButton);
    source->letGo();
    QTRY_VERIFY_WITH_TIMEOUT(!table->writing(), 30000);
    QCOMPARE(QApplication::focusWidget(), copy);
    QCOMPARE(page.verticalScrollBar()->value(), scrolled);
  }

  // Sorts of a long list asked for while another runs on a worker: the rows end in the order asked
  // for last, and a sort that lands for an order or a list no longer shown is never applied.
  void sortsAskedWhileOneRunsEndInTheLastOrder_data() {
    using K = Readings::Key;
    QTest::addColumn<QList<int>>("steps");  // sort keys clicked, or -1: a new list of rows
    QTest::addColumn<QList<Readings::SortKey>>("order");
    QTest::newRow("asked again before the first lands")
        << QList<int>{int(K::value), int(K::value)}
        << QList<Readings::SortKey>{{K::value, false}, {K::date, false}};
    QTest::newRow("clicked four times, by date last")
        << QList<int>{int(K::value), int(K::date), int(K::date), int(K::date)}
        << QList<Readings::SortKey>{{K::date, false}, {K::value, true}};
    QTest::newRow("a third asked while the second waits")
        << QList<int>{int(K::value), int(K::source), int(K::value)}
        << QList<Readings::SortKey>{{K::value, true}, {K::source, true}, {K::date, false}};
    QTest::newRow("new rows before the sort lands")
        << QList<int>{int(K::value), -1} << QList<Readings::SortKey>{{K::value, true}, {K::date, false}};
    QTest::newRow("new rows, then sorted again")
        << QList<int>{int(K::value), -1, int(K::value)}
        << QList<Readings::SortKey>{{K::value, false}, {K::date, false}};
  }
  void sortsAskedWhileOneRunsEndInTheLastOrder() {
    QFETCH(QList<int>, steps);
    QFETCH(QList<Readings::SortKey>, order);
    World world;
    ReadingsTable table(*world.model, std::nullopt);
    ReadingList rows(std::make_shared<const SensorRows>(30'000));
    table.setInputs({.readings = rows, .name = QStringLiteral("Glucose")});
    // All asked for within one turn of the event loop: no sort can land in between.
    for (int step : steps) {
      if (step >= 0) {
        table.sortBy(Readings::Key(step));
      } else {
        // As many rows, the other way round in value: a sort of the first list would show wrongly.
        rows = ReadingList(std::make_shared<const SensorRows>(30'000, true));
        table.setInputs({.readings = rows, .name = QStringLiteral("Glucose")});
      }
    }
    QCOMPARE(table.sortOrder(), order);
    QTRY_VERIFY_WITH_TIMEOUT(!table.sorting(), 30000);
    QList<int> expected;
    for (int place : Readings::sortedOrder(rows, order)) expected.append(rows.id(place));
    QList<int> shown;
    const auto* model = static_cast<const ReadingsModel*>(table.view()->model());
    for (int row = 0; row < model->rowCount(); ++row) shown.append(model->id(row));
    QVERIFY(shown == expected);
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
    // The model keeps its contract with views through the new rows and every change of order.
    QAbstractItemModelTester tester(ordered.view()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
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
