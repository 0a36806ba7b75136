// The range picker, the sparkline and the flow layout, driven through their widgets.
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "chart_fixtures.h"
#include "charts/flow_layout.h"
#include "charts/range_picker.h"
#include "charts/sparkline.h"

using namespace orvane::app;
using namespace orvane::app::fixtures;

namespace {

// A fixed-size item standing in for a chip.
class Box : public QWidget {
 public:
  Box(int w, int h, QWidget* parent) : QWidget(parent), hint_(w, h) {}
  // A plain QWidget has no valid size hint, so this override is what gives the flow layout an
  // exact natural size to place, which lets the tests expect whole pixel rectangles.
  QSize sizeHint() const override { return hint_; }

 private:
  QSize hint_;
};

// One picker in a shown window, bound to a period kept in memory. Members are destroyed in reverse
// order, so the window and the picker inside it go before the period the picker points to; keep
// `period` declared first.
struct PickerHarness {
  // The clock is pinned to 15 June 2025. Every default, maximum and quick-fill date expected below
  // is worked out from that day, so changing it means changing those dates too.
  CustomPeriod period{std::make_unique<MemoryCustomPeriodStore>(), [] { return QDate(2025, 6, 15); }};
  QWidget window;
  RangePicker* picker;

  explicit PickerHarness(const QString& raw) {
    // The window is the picker's parent and deletes it, so the harness holds a bare pointer and
    // must not delete it as well.
    picker = new RangePicker(&window, &period);
    picker->setRaw(raw);
    window.resize(600, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }
  template <typename T>
  T* editorChild(const char* name) const {
    // Finds a control by its object name and type. A name or type that doesn't match gives null,
    // which the tests would dereference, so renaming a control in the editor means renaming it
    // here.
    return picker->editor()->findChild<T*>(name);
  }
  // Collects the checked preset segments in preset order. Returning a list rather than one value
  // lets a test catch two segments checked at once, as well as none, which is what "Custom" gives.
  QStringList checked() const {
    QStringList raws;
    for (TimeRange r : TimeRange::presets())
      if (picker->segment(r.rawValue())->isChecked()) raws << r.rawValue();
    return raws;
  }
};

}  // namespace

// Qt Test runs each private slot as a test, apart from initTestCase, which runs once before them,
// and slots ending in _data, which supply rows to the slot of the same name.
class ChartControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useFixedZone();
    // A fixed style keeps the widgets' look and metrics from depending on the platform's own.
    // QApplication takes ownership of the style object.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }

  void presetSegments() {
    PickerHarness h("3Y");
    QCOMPARE(h.checked(), QStringList{"3Y"});
    QVERIFY(h.picker->calendarButton()->text().isEmpty());
    QCOMPARE(h.picker->calendarButton()->toolTip(), QString("Show a period between two dates"));
    QCOMPARE(h.picker->segment("1Y")->toolTip(), QString("Last year"));
    QSignalSpy changed(h.picker, &RangePicker::rawChanged);
    QTest::mouseClick(h.picker->segment("5Y"), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString("5Y"));
    QCOMPARE(h.checked(), QStringList{"5Y"});
    QTest::mouseClick(h.picker->segment("5Y"), Qt::LeftButton);
    QCOMPARE(h.checked(), QStringList{"5Y"});  // a second press keeps it chosen
    // The press on the segment already chosen emits nothing, so the count stays at the one change
    // from 3Y to 5Y.
    QCOMPARE(changed.count(), 1);
  }

  void customShowsItsPeriod() {
    PickerHarness h("Custom");
    // The period is set after the picker already shows "Custom", so the button text below also
    // depends on the picker reacting to the change.
    h.period.set(QDate(2024, 3, 3), QDate(2024, 4, 12));
    QVERIFY(h.checked().isEmpty());
    // Both dates fall in 2024, so the year is written once, at the end. Dates in different years
    // each carry their own, as in pickersFollowTheSharedPeriod.
    QCOMPARE(h.picker->calendarButton()->text(), QString("3 Mar – 12 Apr 2024"));
    QCOMPARE(h.picker->calendarButton()->toolTip(),
             QString("Showing 3 Mar – 12 Apr 2024 — click to change the dates"));
    QCOMPARE(h.picker->calendarButton()->accessibleName(), QString("Custom period, 3 Mar – 12 Apr 2024"));
  }

  void editorStoresReversedDatesInOrder() {
    PickerHarness h("1Y");
    QSignalSpy changed(h.picker, &RangePicker::rawChanged);
    h.picker->calendarButton()->click();
    QVERIFY(h.picker->editing());
    auto* from = h.editorChild<QDateEdit>("rangeFrom");
    auto* to = h.editorChild<QDateEdit>("rangeTo");
    QCOMPARE(from->date(), QDate(2024, 6, 15));  // the default year up to today
    QCOMPARE(to->date(), QDate(2025, 6, 15));
    QCOMPARE(to->maximumDate(), QDate(2025, 6, 15));
    // isVisibleTo asks whether the button would show if the editor did, so the answer doesn't
    // depend on the editor being on screen. The button is hidden here because a preset is active;
    // with "Custom" it is offered.
    QVERIFY(!h.editorChild<QPushButton>("rangeShowAll")->isVisibleTo(h.picker->editor()));
    auto* warning = h.editorChild<QLabel>("rangeWarning");
    QVERIFY(!warning->isVisibleTo(h.picker->editor()));
    // 5 May to 1 May is reversed. The editor accepts it with a warning, and showing it stores 1
    // May as the start and 5 May as the end.
    from->setDate(QDate(2025, 5, 5));
    to->setDate(QDate(2025, 5, 1));
    QVERIFY(warning->isVisibleTo(h.picker->editor()));
    h.editorChild<QPushButton>("rangeShow")->click();
    QVERIFY(!h.picker->editing());
    QCOMPARE(h.period.store().value(CustomPeriod::fromKey), std::optional<QString>("2025-05-01"));
    QCOMPARE(h.period.store().value(CustomPeriod::toKey), std::optional<QString>("2025-05-05"));
    QCOMPARE(h.picker->raw(), QString("Custom"));
    // Storing the dates and switching from 1Y to Custom together count as a single change of the
    // raw value.
    QCOMPARE(changed.count(), 1);
  }

  void quickFillsStoreNothing() {
    PickerHarness h("All");
    h.picker->calendarButton()->click();
    h.editorChild<QPushButton>("rangeLastYear")->click();
    QCOMPARE(h.editorChild<QDateEdit>("rangeFrom")->date(), QDate(2024, 1, 1));
    QCOMPARE(h.editorChild<QDateEdit>("rangeTo")->date(), QDate(2024, 12, 31));
    h.editorChild<QPushButton>("rangeThisYear")->click();
    QCOMPARE(h.editorChild<QDateEdit>("rangeFrom")->date(), QDate(2025, 1, 1));
    // This year ends at the pinned today, 15 June, not at 31 December, while last year above fills
    // the whole of 2024.
    QCOMPARE(h.editorChild<QDateEdit>("rangeTo")->date(), QDate(2025, 6, 15));
    QVERIFY(!h.period.store().value(CustomPeriod::fromKey));
    // Escape cancels; the next opening shows the stored period again.
    QTest::keyClick(h.picker->editor(), Qt::Key_Escape);
    QVERIFY(!h.picker->editing());
    QVERIFY(!h.period.store().value(CustomPeriod::stampKey));
    QCOMPARE(h.picker->raw(), QString("All"));
    h.picker->calendarButton()->click();
    // The quick fill had left 1 January 2025 in this field. Seeing the default start again proves
    // that cancelling dropped it.
    QCOMPARE(h.editorChild<QDateEdit>("rangeFrom")->date(), QDate(2024, 6, 15));
    // Return shows.
    QTest::keyClick(h.picker->editor(), Qt::Key_Return);
    QVERIFY(!h.picker->editing());
    QCOMPARE(h.picker->raw(), QString("Custom"));
    // Return stores even a default period nobody edited, so the stamp that was absent after Escape
    // now exists.
    QVERIFY(h.period.store().value(CustomPeriod::stampKey));
  }

  void showAllTimeLeavesThePeriod() {
    PickerHarness h("Custom");
    h.period.set(QDate(2024, 1, 1), QDate(2024, 2, 1));
    // The stamp is taken before the editor opens. If it is the same at the end, going to "All" has
    // not rewritten the stored period.
    const QString stamp = h.period.stamp();
    h.picker->calendarButton()->click();
    auto* showAll = h.editorChild<QPushButton>("rangeShowAll");
    QVERIFY(showAll->isVisibleTo(h.picker->editor()));
    showAll->click();
    QCOMPARE(h.picker->raw(), QString("All"));
    QVERIFY(!h.picker->editing());
    QCOMPARE(h.period.stamp(), stamp);
  }

  void pickersFollowTheSharedPeriod() {
    PickerHarness h("Custom");
    // This picker has no parent and lives on the stack. Declared after the harness, it is
    // destroyed first, while the shared period still exists.
    RangePicker other(nullptr, &h.period);
    other.setRaw("Custom");
    h.period.set(QDate(2023, 12, 20), QDate(2024, 1, 5));
    QCOMPARE(other.calendarButton()->text(), QString("20 Dec 2023 – 5 Jan 2024"));
    QCOMPARE(h.picker->calendarButton()->text(), other.calendarButton()->text());
  }

  void sparklineCondense_data() {
    // The column names and types must match the QFETCH lines in sparklineCondense, which look the
    // values up by name.
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<double>>("expected");
    // Slice i runs from floor(i * n / count) up to the next slice's start, and its values are
    // averaged. Here the starts are 0, 1 and 3, so the slices are {1}, {2, 3} and {4, 5}, giving
    // 1, 2.5 and 4.5.
    QTest::newRow("five to three") << QList<double>{1, 2, 3, 4, 5} << 3 << QList<double>{1, 2.5, 4.5};
    QTest::newRow("ten to four") << QList<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} << 4
                                 << QList<double>{0.5, 3, 5.5, 8};
    QTest::newRow("fewer than asked") << QList<double>{3, 1} << 28 << QList<double>{3, 1};
    QTest::newRow("empty") << QList<double>{} << 28 << QList<double>{};
    QTest::newRow("zero count") << QList<double>{1, 2} << 0 << QList<double>{};
    // NaN and infinity are removed rather than turned into zeros, so one bad reading can't spoil
    // an average.
    QTest::newRow("not finite dropped") << QList<double>{1, qQNaN(), 3, qInf()} << 28 << QList<double>{1, 3};
  }

  void sparklineCondense() {
    QFETCH(QList<double>, values);
    QFETCH(int, count);
    QFETCH(QList<double>, expected);
    QCOMPARE(Sparkline::condense(values, count), expected);
  }

  void sparklineCondensesThirtyToTwentyEight() {
    QList<double> values;
    for (int i = 0; i < 30; ++i) values << i;
    const QList<double> out = Sparkline::condense(values, 28);
    QCOMPARE(out.size(), 28);
    // Slice 13 starts at floor(13 * 30 / 28) = 13 and slice 14 at 15, so it averages 13 and 14.
    // Slice 27 likewise covers 28 and 29, while slice 12 holds 12 alone.
    QCOMPARE(out[13], 13.5);  // the 14th slice averages two values
    QCOMPARE(out[27], 28.5);
    QCOMPARE(out[12], 12.0);
  }

  void sparklineLayout() {
    // In a 50 by 20 box the points span x from 1 to 46 and y from 3 to 17. Y grows downwards, so
    // the larger value gets the smaller y.
    QCOMPARE(Sparkline::layout({1, 2}, QSizeF(50, 20)), (QList<QPointF>{{1, 17}, {46, 3}}));
    // Equal values have no range to scale by, so they sit at mid-height, 10. The middle of three
    // points is halfway between 1 and 46, at 23.5.
    QCOMPARE(Sparkline::layout({4, 4, 4}, QSizeF(50, 20))[1], QPointF(23.5, 10));
    QVERIFY(Sparkline::layout({1}, QSizeF(50, 20)).isEmpty());
    // The end dot is drawn over the last point in the line's colour.
    Sparkline line({1, 2}, SeriesColor::appleHealth);
    // The light palette has to be set before grabbing, because the expected colour is the one
    // resolved for light mode.
    line.setPalette(lightPalette());
    line.resize(50, 20);
    const QImage image = line.grab().toImage();
    QCOMPARE(image.pixelColor(46, 3).rgb(), SeriesColor::appleHealth.resolve(false).rgb());
  }

  void flowRows() {
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 6);
    for (int w : {40, 50, 30}) flow->addWidget(new Box(w, 20, &host));
    // 40 + 8 + 50 = 98 fits in 100, but another 8 + 30 makes 136, so the third box wraps. Two rows
    // of 20 with 6 between them give 46.
    QCOMPARE(flow->heightForWidth(100), 46);
    const QList<FlowLayout::Placed> placed = flow->arrange(100);
    QCOMPARE(placed[0].rect, QRect(0, 0, 40, 20));
    QCOMPARE(placed[1].rect, QRect(48, 0, 50, 20));
    QCOMPARE(placed[2].rect, QRect(0, 26, 30, 20));
    // Width left open: one row, the widths and the spacing between them.
    QCOMPARE(flow->sizeHint(), QSize(40 + 8 + 50 + 8 + 30, 20));
    // An item ending exactly at the edge stays; one beyond it moves down.
    QCOMPARE(flow->arrange(98)[1].rect.top(), 0);
    QCOMPARE(flow->arrange(97)[1].rect.top(), 26);
  }

  void flowEdgeCases() {
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 6);
    // With no items there are no rows, and no spacing is counted either.
    QCOMPARE(flow->heightForWidth(100), 0);
    QCOMPARE(flow->sizeHint(), QSize(0, 0));
    for (int w : {30, 140, 30}) flow->addWidget(new Box(w, 20, &host));
    // A wide item is granted the available width and stands alone in its row.
    const QList<FlowLayout::Placed> placed = flow->arrange(100);
    QCOMPARE(placed[1].rect, QRect(0, 26, 100, 20));
    QCOMPARE(placed[2].rect, QRect(0, 52, 30, 20));
    // No width at all: natural sizes, one item per row.
    const QList<FlowLayout::Placed> zero = flow->arrange(0);
    // The limit to the available width applies only when there is some; at zero the 140 box keeps
    // its full width instead of shrinking to nothing.
    QCOMPARE(zero[1].rect, QRect(0, 26, 140, 20));
    QCOMPARE(zero[2].rect.top(), 52);
    // Placement follows the layout's geometry.
    host.resize(100, 200);
    flow->setGeometry(QRect(5, 7, 100, 200));
    // The third row starts at 2 * (20 + 6) = 52 within the layout, and the rectangle's own offset
    // of 5 and 7 moves it to (5, 59).
    QCOMPARE(flow->itemAt(2)->geometry().topLeft(), QPoint(5, 59));
  }

  void flowWrapsText() {
    // A wrapping label granted less than its natural width grows taller.
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 4);
    auto* label = new QLabel("A rather long label that has to wrap onto a second row", &host);
    label->setWordWrap(true);
    flow->addWidget(label);
    const int natural = label->sizeHint().height();
    // Only "taller" is checked, since the exact height depends on the font in use.
    QVERIFY(flow->heightForWidth(120) > natural);
  }
};

// Supplies main(), which creates the QApplication the widgets need and runs the slots. The moc
// output is included after it because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(ChartControlsTest)
#include "chart_controls_test.moc"
