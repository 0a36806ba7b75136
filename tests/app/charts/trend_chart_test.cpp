// The trend chart widget driven as a user would: pointer moves, clicks, keys, the tooltip, the
// legend and event key, the empty state, shared dates, the launch-option hooks and accessibility,
// which must leave alone the objects of the web engine that Qt asks it about.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

#include "chart_fixtures.h"
#include "charts/chart_launch_options.h"
#include "charts/chart_strokes.h"
#include "charts/chart_tooltip.h"
#include "charts/trend_chart.h"
#include "kit/local_web_view.h"
#include "tests/support/temp_folder.h"

using namespace orvane::app;
using namespace orvane::app::fixtures;

namespace {

// Six readings ten days apart; the second and the fifth come from a document.
QList<ChartPoint> readings() {
  QList<ChartPoint> points;
  for (int i = 0; i < 6; ++i) {
    // The values run 5, 5.7, 6.4, 5, 5.7, 6.4 and the days 1, 11, 21 and 31 March, 10 and 20
    // April. Summer time begins on 30 March, so the last three readings lie at 01:00 local time
    // and do not equal at() for their day; tests compare those through dateOf().
    ChartPoint p = reading(at(2025, 3, 1) + i * 10 * kSecondsPerDay, 5 + (i % 3) * 0.7, "mmol/L");
    if (i == 1 || i == 4) {
      // The documents end in a1 and a4, so a test can tell which reading was opened.
      p.docID = QString("00000000000000a%1").arg(i);
      p.page = 2;
      p.source = "Lab report";
    }
    points << p;
  }
  return points;
}

TrendChart::Inputs inputs(QList<ChartPoint> points = readings()) {
  TrendChart::Inputs in;
  in.series = {series("Glucose", SeriesColor::documents, std::move(points))};
  // The whole span and raw smoothing keep all six readings as separate points, so positions 0 to 5
  // in the tests match the order of readings().
  in.range = TimeRange::all;
  in.height = 240;
  in.smoothing = Smoothing::raw;
  return in;
}

// A shown window with one chart, plus helpers that address points by their position in keyboard
// order, 0 being the oldest. Members are destroyed in reverse order: the window goes first and
// takes the chart with it, then the period the chart points to.
struct Harness {
  CustomPeriod period{std::make_unique<MemoryCustomPeriodStore>(), [] { return QDate(2025, 6, 15); }};
  QWidget window;
  TrendChart* chart;

  explicit Harness(TrendChart::Inputs in = inputs()) {
    window.resize(640, 420);
    chart = new TrendChart(&window, &period);
    chart->setClock(fixedNow);
    chart->setInputs(std::move(in));
    chart->setGeometry(10, 10, 620, 400);
    window.show();
    // Hovering and clicking need real positions, which exist once the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
  }

  QWidget* plot() const { return chart->plotWidget(); }
  // Two steps: keyboardOrder() turns a key position into the chart's own point index, and
  // pointAt() turns that into the reading.
  Instant dateOf(int keyPosition) const { return chart->pointAt(chart->keyboardOrder()[keyPosition]).date; }
  // In the plot's coordinates, not the window's. The position is dereferenced unchecked, so ask
  // only for a point that is drawn.
  QPoint positionOf(int keyPosition) const {
    return chart->plotPosition(chart->keyboardOrder()[keyPosition])->toPoint();
  }
  void hover(int keyPosition) const {
    // The pointer must really move for an event to be sent; both places are over the same point.
    QTest::mouseMove(plot(), positionOf(keyPosition) + QPoint(3, 3));
    QTest::mouseMove(plot(), positionOf(keyPosition) + QPoint(1, 2));
  }
  void key(Qt::Key k) const { QTest::keyClick(plot(), k); }
  // Whether the plot took a key or let it pass on.
  bool handled(Qt::Key k) const {
    // sendEvent() delivers at once and leaves ownership here, so the event can live on the stack
    // and its accepted flag can be read straight after. key() gives no such answer.
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(plot(), &event);
    return event.isAccepted();
  }
  ChartTooltip* tooltip() const { return chart->findChild<ChartTooltip*>("chartTooltip"); }
  // Position -1 stands for no selection, which lets QCOMPARE work with plain integers.
  int keyIndex() const { return chart->keyIndex().value_or(-1); }
};

// Collects the texts of labels in the parent, at any depth. Visibility is judged relative to the
// parent, so a label counts if it would show whenever the parent does.
QStringList texts(QWidget* parent, const QString& objectName = {}) {
  QStringList all;
  for (QLabel* label : parent->findChildren<QLabel*>(objectName))
    if (label->isVisibleTo(parent) && !label->text().isEmpty()) all << label->text();
  return all;
}

}  // namespace

class TrendChartTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useFixedZone();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ChartLaunchOptions::current() = {};
  }

  // The launch options are one object shared by the whole process. The hook tests change it, so it
  // is cleared before every test and every data row; otherwise a later chart could act on a
  // leftover option.
  void init() { ChartLaunchOptions::current() = {}; }

  // Many translucent strokes drawn at once give the pixels drawing them one by one gives, to a
  // rounding: where they stand apart, and where they overlap (which must still darken).
  void translucentStrokesDrawnAtOnce_data() {
    QTest::addColumn<double>("gap");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("tolerance");
    // With a pen 3 wide, a gap of 5.9 leaves the strokes apart, 2.0 makes neighbours overlap by 1,
    // and 0.4 puts seven or eight strokes over one spot. Overlaps add up more rounding, hence the
    // wider tolerance.
    QTest::newRow("apart") << 5.9 << 1.0 << 1;
    QTest::newRow("apart, high density screen") << 5.9 << 2.0 << 1;
    QTest::newRow("apart, scaled screen") << 5.9 << 1.25 << 1;
    QTest::newRow("overlapping") << 2.0 << 1.0 << 2;
    QTest::newRow("overlapping densely, scaled screen") << 0.4 << 1.25 << 2;
  }
  void translucentStrokesDrawnAtOnce() {
    QFETCH(double, gap);
    QFETCH(double, ratio);
    QFETCH(int, tolerance);
    QList<QLineF> lines;
    for (int i = 0; i < 60; ++i) {
      // Fractional coordinates bring antialiased edges into play, and the two remainders vary both
      // ends of the strokes. The widest case ends at 12.3 + 59 * 5.9 = 360.4, within the 400 wide
      // canvas.
      const double x = 12.3 + i * gap;
      lines.append(QLineF(x, 150.4 - i % 7, x, 30.2 + i % 5));
    }
    // An alpha of 56 covers about 22 percent, two strokes on top of each other about 39. Merging
    // all lines into one shape would lose that difference.
    const QPen pen(QColor(0, 120, 220, 56), 3, Qt::SolidLine, Qt::RoundCap);
    auto canvas = [ratio] {
      // The image is sized in device pixels while the painter works in logical ones: at ratio 1.25
      // it is 500 by 225, and the same coordinates still fit.
      QImage image(QSize(400, 180) * ratio, QImage::Format_ARGB32_Premultiplied);
      image.setDevicePixelRatio(ratio);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      painter.fillRect(QRectF(0, 60, 400, 40), QColor(200, 0, 0, 25));  // something beneath
      return image;
    };
    QImage oneByOne = canvas(), atOnce = canvas();
    {
      // Each painter has its own block, so it has finished with its image before the pixels are
      // read.
      QPainter painter(&oneByOne);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(pen);
      for (const QLineF& line : lines) painter.drawLine(line);
    }
    {
      QPainter painter(&atOnce);
      painter.setRenderHint(QPainter::Antialiasing);
      drawTranslucentStrokes(painter, lines, pen);
    }
    // The largest difference found in any channel of any pixel. It is taken on the stored,
    // premultiplied values, without converting them back first.
    int worst = 0;
    for (int y = 0; y < oneByOne.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(oneByOne.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(atOnce.constScanLine(y));
      for (int x = 0; x < oneByOne.width(); ++x)
        worst = std::max({worst, std::abs(qAlpha(a[x]) - qAlpha(b[x])), std::abs(qRed(a[x]) - qRed(b[x])),
                          std::abs(qGreen(a[x]) - qGreen(b[x])), std::abs(qBlue(a[x]) - qBlue(b[x]))});
    }
    QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));
  }

  void hoverShowsTooltipAndSharesTheDate() {
    Harness h;
    ChartDateBinding linked;
    h.chart->setLinkedDate(&linked);
    h.hover(1);
    QCOMPARE(h.chart->localHover(), std::optional(h.chart->keyboardOrder()[1]));
    // 11 March lies before the change to summer time, so the reading is exactly at local midnight
    // and equals at().
    QCOMPARE(linked.value(), std::optional(at(2025, 3, 11)));
    QVERIFY(h.tooltip()->isVisible());
    QCOMPARE(h.tooltip()->content().value, QString("5.7"));
    QCOMPARE(h.tooltip()->content().date, QString("11 Mar 2025"));
    QCOMPARE(h.tooltip()->content().source, QString("Lab report"));
    QVERIFY(texts(h.tooltip()).contains("11 Mar 2025"));
    QVERIFY(h.tooltip()->content().hint.isEmpty());  // nothing to open, no table

    // Sent directly, so the test does not depend on where the real pointer could go.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(h.plot(), &leave);
    QVERIFY(!h.chart->localHover());
    // Leaving also clears the shared date, so a linked chart would not keep showing a stale mark.
    QVERIFY(!linked.value());
    QVERIFY(!h.tooltip()->isVisible());
  }

  void tooltipTextIsPlain() {
    QList<ChartPoint> points = readings();
    points[1].source = "<b>Lab</b> &amp; clinic";
    Harness h(inputs(points));
    h.hover(1);
    QVERIFY(texts(h.tooltip()).contains("<b>Lab</b> &amp; clinic"));
    // This is the telling check: text() returns the string as it was set even if the label
    // displays it as rich text, so the comparison above would pass either way.
    for (QLabel* label : h.tooltip()->findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);
  }

  void tooltipHints_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<bool>("withOpen");
    QTest::addColumn<bool>("withSelection");
    QTest::addColumn<QString>("hint");
    // Position 1 has a document and position 0 has none. The last two rows keep the listener
    // connected, which shows that the opening hint needs a document as well.
    QTest::newRow("document, open and table")
        << 1 << true << true << "Click to select · double-click to open the page";
    QTest::newRow("document, open only") << 1 << true << false << "Click to open the page";
    QTest::newRow("no document, table") << 0 << true << true << "Click to find it in the table";
    QTest::newRow("no document, no table") << 0 << true << false << "";
  }

  void tooltipHints() {
    QFETCH(int, position);
    QFETCH(bool, withOpen);
    QFETCH(bool, withSelection);
    QFETCH(QString, hint);
    Harness h;
    ChartDateBinding selected;
    if (withSelection) h.chart->setSelectedDate(&selected);
    if (withOpen) connect(h.chart, &TrendChart::openRequested, h.chart, [](const ChartPoint&) {});
    h.hover(position);
    QCOMPARE(h.tooltip()->content().hint, hint);
  }

  void tooltipSidesFollowThePoint() {
    Harness h;
    h.hover(0);
    const QRect left = h.tooltip()->geometry();
    h.hover(5);
    const QRect right = h.tooltip()->geometry();
    QVERIFY(left.center().x() < h.chart->width() / 2);
    QVERIFY(right.center().x() > h.chart->width() / 2);
    // Hanging from the trailing side, the card ends left of the hovered point.
    QVERIFY(h.plot()->mapTo(h.chart, h.positionOf(5)).x() > right.right() - ChartTooltip::kShadow);
  }

  void clickSelectsOrOpens() {
    Harness h;
    ChartDateBinding selected;
    h.chart->setSelectedDate(&selected);
    // The spy is a real connection, so from here on the chart has a listener for opening pages.
    QSignalSpy opened(h.chart, &TrendChart::openRequested);
    h.hover(4);
    // The same spot where hover() left the pointer, so the click lands on the hovered point.
    QTest::mouseClick(h.plot(), Qt::LeftButton, {}, h.positionOf(4) + QPoint(1, 2));
    QCOMPARE(selected.value(), std::optional(h.dateOf(4)));
    QCOMPARE(h.keyIndex(), 4);
    QVERIFY(h.plot()->hasFocus());
    QCOMPARE(opened.count(), 0);
    // A single click only selected. With a selection bound, it takes a double click to open the
    // page, and it must do so exactly once.
    QTest::mouseDClick(h.plot(), Qt::LeftButton, {}, h.positionOf(4) + QPoint(1, 2));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).value<ChartPoint>().docID, std::optional<QString>("00000000000000a4"));

    // Without a table to select in, a click opens the page.
    h.chart->setSelectedDate(nullptr);
    QTest::mouseClick(h.plot(), Qt::LeftButton, {}, h.positionOf(4) + QPoint(1, 2));
    // The count goes on from the double click: one more click, one more opening.
    QCOMPARE(opened.count(), 2);
  }

  void compactClickSelectsWithoutFocus() {
    TrendChart::Inputs in = inputs();
    in.compact = true;
    in.height = 118;
    Harness h(in);
    ChartDateBinding selected;
    h.chart->setSelectedDate(&selected);
    h.hover(2);
    QTest::mouseClick(h.plot(), Qt::LeftButton, {}, h.positionOf(2) + QPoint(1, 2));
    // Unlike the full chart in clickSelectsOrOpens(), a compact one sets the selected date but
    // takes neither focus nor a key position, and shows no hint although a selection is bound.
    QVERIFY(!h.plot()->hasFocus());
    QVERIFY(!h.chart->keyIndex());
    QCOMPARE(selected.value(), std::optional(at(2025, 3, 21)));
    QVERIFY(h.tooltip()->content().hint.isEmpty());
    QVERIFY(!h.chart->findChild<QWidget*>("chartUnit")->isVisible());
  }

  void keyboardStepping() {
    Harness h;
    ChartDateBinding linked, selected;
    h.chart->setLinkedDate(&linked);
    h.chart->setSelectedDate(&selected);
    h.plot()->setFocus();
    h.key(Qt::Key_Left);
    QCOMPARE(h.keyIndex(), 5);  // the first press selects the newest point
    // The announcement ends with the position among all points; the accessible value below leaves
    // that out. 6.4 is 5 + 2 * 0.7, the last reading.
    QCOMPARE(h.chart->lastAnnouncement(), QString("6.4 mmol/L, 20 Apr 2025, Glucose, 6 of 6"));
    QCOMPARE(h.chart->accessibleValue(), QString("6.4 mmol/L, 20 Apr 2025, Glucose"));
    QCOMPARE(linked.value(), std::optional(h.dateOf(5)));
    QCOMPARE(selected.value(), linked.value());
    h.key(Qt::Key_Home);
    QCOMPARE(h.keyIndex(), 0);
    // Stepping stops at both ends and does not wrap round, as the Right key after End shows too.
    h.key(Qt::Key_Left);
    QCOMPARE(h.keyIndex(), 0);
    QCOMPARE(h.chart->lastAnnouncement(), QString("5 mmol/L, 1 Mar 2025, Glucose, 1 of 6"));
    h.key(Qt::Key_End);
    QCOMPARE(h.keyIndex(), 5);
    h.key(Qt::Key_Right);
    QCOMPARE(h.keyIndex(), 5);
    QVERIFY(h.tooltip()->isVisible());
    QCOMPARE(h.tooltip()->content().hint, QString("← → to step · Esc to end"));

    QVERIFY(h.handled(Qt::Key_Escape));
    QVERIFY(!h.chart->keyIndex());
    QVERIFY(!linked.value());
    // Escape ends the key selection and clears the shared hover date, yet the selected row stays
    // where stepping left it.
    QCOMPARE(selected.value(), std::optional(h.dateOf(5)));
    QVERIFY(!h.handled(Qt::Key_Escape));  // nothing left to end: the key passes on
  }

  void steppingStartsFromHoverOrSelectedRow() {
    Harness h;
    ChartDateBinding selected;
    h.chart->setSelectedDate(&selected);
    h.hover(2);
    h.plot()->setFocus();
    h.key(Qt::Key_Right);
    QCOMPARE(h.keyIndex(), 3);
    // The keyboard takes over from the pointer: the first step uses the hovered point as its start
    // and then drops the hover.
    QVERIFY(!h.chart->localHover());
    QEvent leave(QEvent::Leave);
    // The pointer leaves and the key selection ends, so that only the selected date can decide
    // where the next step begins.
    QApplication::sendEvent(h.plot(), &leave);
    h.key(Qt::Key_Escape);
    selected.setValue(at(2025, 3, 12));  // a row near the second reading
    h.key(Qt::Key_Left);
    // 12 March is nearest to position 1, and one step left of that is 0. Had the selected row been
    // ignored, the first press would have gone to the newest point, 5.
    QCOMPARE(h.keyIndex(), 0);
  }

  void returnOpensOnlyDocumentReadings() {
    Harness h;
    QSignalSpy opened(h.chart, &TrendChart::openRequested);
    h.plot()->setFocus();
    QVERIFY(!h.handled(Qt::Key_Return));  // no selection: passes on
    // Position 5 has no document, so Return is not taken even though a listener is connected. One
    // step left, position 4 has one.
    h.key(Qt::Key_End);
    QVERIFY(!h.handled(Qt::Key_Return));  // Apple Health style reading without a document
    QCOMPARE(opened.count(), 0);
    h.key(Qt::Key_Left);
    QVERIFY(h.handled(Qt::Key_Return));
    QCOMPARE(opened.count(), 1);
    QCOMPARE(h.tooltip()->content().hint, QString("← → to step · Return opens the page · Esc to end"));
  }

  void reloadEndsTheSelection() {
    Harness h;
    QSignalSpy opened(h.chart, &TrendChart::openRequested);
    h.plot()->setFocus();
    h.key(Qt::Key_End);
    h.key(Qt::Key_Left);
    QCOMPARE(h.keyIndex(), 4);
    // The same number of points, but other readings: the old position must not open another page.
    QList<ChartPoint> other = readings();
    // Swapping the dates puts the reading without a document at position 4, where the selection
    // stood, and the one with a document at 5. The count stays six, so comparing counts would not
    // notice the change.
    std::swap(other[4].date, other[5].date);
    other[4].identify();
    other[5].id.clear();
    other[5].identify();
    h.chart->setInputs(inputs(other));
    QVERIFY(!h.chart->keyIndex());
    QVERIFY(!h.handled(Qt::Key_Return));
    QCOMPARE(opened.count(), 0);
    // The very same readings again keep it.
    h.key(Qt::Key_End);
    h.chart->setInputs(inputs(other));
    QCOMPARE(h.keyIndex(), 5);
  }

  void focusLossEndsTheSelection() {
    Harness h;
    // A child of the harness window, which frees it; it only serves as another place for the focus
    // to go.
    auto* other = new QPushButton("other", &h.window);
    other->show();
    h.plot()->setFocus();
    h.key(Qt::Key_End);
    QVERIFY(h.chart->keyIndex());
    other->setFocus();
    QVERIFY(!h.chart->keyIndex());
  }

  void linkedChartsClearEachOther() {
    Harness first;
    Harness second;
    // Clear of the first window, which is 640 wide, so that the pointer is over one chart at a
    // time.
    second.window.move(700, 0);
    QTest::mouseMove(&first.window, QPoint(1, 1));  // the pointer rests outside both charts
    ChartDateBinding linked;
    first.chart->setLinkedDate(&linked);
    second.chart->setLinkedDate(&linked);
    first.plot()->setFocus();
    first.key(Qt::Key_End);
    QCOMPARE(first.keyIndex(), 5);
    // displayedHover() also covers a mark that comes from the shared date, whereas localHover() is
    // about the chart's own pointer.
    QVERIFY(second.chart->displayedHover());  // the linked date marks the same day over there
    second.hover(5);                          // the selected point's exact date keeps it
    QCOMPARE(first.keyIndex(), 5);
    // Another date is written into the shared binding, so the first chart sees that the user has
    // moved on and gives up its key selection.
    second.hover(3);
    QVERIFY(!first.chart->keyIndex());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(second.plot(), &leave);
    // With the pointer gone the shared date is empty, and the first chart has no mark of its own
    // left to show.
    QVERIFY(!first.chart->displayedHover());
  }

  void legendAndEventKey() {
    TrendChart::Inputs in = inputs();
    // A flagged point and a band each add an entry to the legend; the name of a single series does
    // not appear in it.
    in.series[0].points[2].flag = "high";
    in.band = ReferenceBand::fromBounds(*ReferenceBand::parse("4-6"), "Reference range 4–6 mmol/L");
    // Six clusters of two events each: twelve entries, numbered by cluster.
    for (int i = 0; i < 12; ++i)
      in.annotations << fixtures::event(QString("e%1").arg(i, 2, 10, QChar('0')),
                                        at(2025, 3, 1) + (i / 2) * 8 * kSecondsPerDay,
                                        QString("Event %1").arg(i));
    in.annotations.back().label = "Scan & report";  // plain text, no shortcut
    // The dates come from i / 2 in whole numbers, so events 0 and 1 share 1 March, 2 and 3 share 9
    // March, and 10 and 11 share 10 April.
    Harness h(in);
    QWidget* legend = h.chart->findChild<QWidget*>("chartLegend");
    QCOMPARE(texts(legend), (QStringList{"Flagged in the document", "Reference range 4–6 mmol/L"}));

    QWidget* key = h.chart->findChild<QWidget*>("chartEventKey");
    // Looked up afresh at every call, because the buttons change when the list is expanded.
    auto pills = [&] { return key->findChildren<QAbstractButton*>("chartEvent"); };
    // Twelve entries, nine shown: events 0 to 2 are held back as the earliest. The first button is
    // therefore event 3, which belongs to the second cluster.
    QCOMPARE(pills().size(), 9);
    QCOMPARE(pills().front()->accessibleName(), QString("Event 2: Event 3 · 9 Mar 2025"));
    auto* toggle = key->findChild<QPushButton*>("chartEventToggle");
    QCOMPARE(toggle->text(), QString("+3 earlier"));
    QSignalSpy activated(h.chart, &TrendChart::annotationActivated);
    QTest::mouseClick(pills().back(), Qt::LeftButton);
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).value<ChartAnnotation>().id, QString("e11"));
    QCOMPARE(pills().back()->accessibleName(), QString("Event 6: Scan & report · 10 Apr 2025"));
    // Qt turns an ampersand in a button's text into a shortcut unless it is escaped. An empty
    // shortcut shows that the label's ampersand was taken literally.
    QVERIFY(pills().back()->shortcut().isEmpty());
    toggle->click();
    // Waits with the event loop running, so the key may be rebuilt after the click has returned.
    // The toggle is then looked up again, as the earlier pointer may no longer be valid.
    QTRY_COMPARE(pills().size(), 12);
    QCOMPARE(key->findChild<QPushButton*>("chartEventToggle")->text(), QString("Show fewer"));
  }

  void legendPlainAndTwoSeries() {
    Harness one;
    // One series with no flag and no band leaves nothing to explain, so the legend is hidden.
    QVERIFY(!one.chart->findChild<QWidget*>("chartLegend")->isVisible());
    TrendChart::Inputs in = inputs();
    in.series << series("Second", SeriesColor::secondary, readings());
    Harness two(in);
    QCOMPARE(texts(two.chart->findChild<QWidget*>("chartLegend")), (QStringList{"Glucose", "Second"}));
  }

  void emptyState() {
    TrendChart::Inputs in = inputs({});
    in.range = TimeRange::m1;
    in.emptyHint = "The most recent result is from 5 Mar 2024.";
    Harness h(in);
    QWidget* empty = h.chart->findChild<QWidget*>("chartEmptyState");
    QVERIFY(empty->isVisible());
    QVERIFY(!h.plot()->isVisible());
    QVERIFY(texts(empty).contains("No results in the past month."));
    QVERIFY(texts(empty).contains("The most recent result is from 5 Mar 2024."));
    QCOMPARE(empty->accessibleName(),
             QString("No results in the past month. The most recent result is from 5 Mar 2024."));
    auto* showAll = h.chart->findChild<QPushButton*>("chartShowAll");
    QVERIFY(!showAll->isVisible());  // nobody listens yet
    // Creating the spy connects to the signal, and the button appears at that moment without new
    // inputs.
    QSignalSpy spy(h.chart, &TrendChart::showAllRequested);
    QVERIFY(showAll->isVisible());
    showAll->click();
    QCOMPARE(spy.count(), 1);
    // The full chart's empty state asks for 160, not the 240 set as the chart's height; the
    // compact one below takes its height of 118 as given.
    QCOMPARE(empty->minimumHeight(), 160);

    in.range = TimeRange::all;
    h.chart->setInputs(in);
    QVERIFY(texts(empty).contains("No numeric results to chart."));
    // The spy is still connected, but with the range already at all there is nothing more to show.
    QVERIFY(!showAll->isVisible());
    in.compact = true;
    in.height = 118;
    h.chart->setInputs(in);
    QCOMPARE(empty->minimumHeight(), 118);
  }

  void listenersMayComeAndGo() {
    TrendChart::Inputs in = inputs({});
    in.range = TimeRange::m1;
    Harness h(in);
    auto* showAll = h.chart->findChild<QPushButton*>("chartShowAll");
    {
      // Enough listeners that one shares the chart's signal lock: destroying it must not hang.
      std::vector<std::unique_ptr<QObject>> listeners;
      // Qt guards connections with a limited pool of locks chosen by object address, so among 400
      // objects some share the chart's. Their destruction at the end of the block runs while such
      // a lock may be held.
      for (int i = 0; i < 400; ++i) {
        listeners.push_back(std::make_unique<QObject>());
        QObject::connect(h.chart, &TrendChart::showAllRequested, listeners.back().get(), [] {});
        QObject::connect(h.chart, &TrendChart::openRequested, listeners.back().get(), [] {});
      }
      QVERIFY(showAll->isVisible());
    }
    // Waits rather than checking at once, so the chart may notice the lost listeners in a later
    // turn of the event loop.
    QTRY_VERIFY(!showAll->isVisible());
  }

  void unitCaption() {
    Harness h;
    auto* unit = h.chart->findChild<QLabel*>("chartUnit");
    QVERIFY(unit->isVisible());
    QCOMPARE(unit->text(), QString("mmol/L"));
    QCOMPARE(unit->accessibleName(), QString("Unit: mmol/L"));
    QList<ChartPoint> unitless = readings();
    for (ChartPoint& p : unitless) p.unit.clear();
    // Readings without a unit hide the caption altogether instead of leaving an empty one.
    h.chart->setInputs(inputs(unitless));
    QVERIFY(!unit->isVisible());
  }

  void nonFiniteReadingsNeverReachTheChart() {
    QList<ChartPoint> points = readings();
    // One value that is not a number and one infinite, both dated after the real readings. Exactly
    // the six finite ones must remain, and an infinity let through would also spoil the upper end
    // of the axis.
    points << reading(at(2025, 5, 1), qQNaN()) << reading(at(2025, 5, 2), qInf());
    Harness h(inputs(points));
    QCOMPARE(h.chart->drawnPoints().size(), 6);
    QVERIFY(std::isfinite(h.chart->yDomain().upper));
  }

  void keyHookStepsTheFirstFullChart() {
    ChartLaunchOptions::current() = ChartLaunchOptions::parse({"app", "-testChartKeys", "3"});
    // No delay keeps the test short, but the hook still needs a turn of the event loop, hence the
    // waiting comparison below.
    ChartLaunchOptions::current().keysDelayMs = 0;
    TrendChart::Inputs compact = inputs();
    compact.compact = true;
    // Created before the full chart on purpose: it must neither react to the hook nor use it up.
    Harness card(compact);
    Harness first;
    // Three steps from the end of six points lead to position 6 - 3 = 3.
    QTRY_COMPARE(first.keyIndex(), 3);  // the third-newest of six
    QVERIFY(ChartLaunchOptions::current().testKeysUsed);
    QVERIFY(!card.chart->keyIndex());
    Harness second;
    QTest::qWait(0);  // its turn for the hook: proves that the hook is not used again
    QVERIFY(!second.chart->keyIndex());
  }

  void hoverAndSelectHooks() {
    ChartLaunchOptions::current() =
        ChartLaunchOptions::parse({"app", "-testHover", "0.5", "-testSelect", "0"});
    ChartLaunchOptions::current().selectDelayMs = 0;
    TrendChart::Inputs in = inputs();
    // Built by hand rather than with Harness, so that the selected date is bound before the inputs
    // arrive and the window is shown.
    CustomPeriod period(std::make_unique<MemoryCustomPeriodStore>());
    TrendChart chart(nullptr, &period);
    ChartDateBinding selected;
    chart.setSelectedDate(&selected);
    chart.setInputs(in);
    chart.resize(600, 300);
    chart.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chart));
    const DateDomain x = chart.xDomain();
    // The option is a fraction of the visible dates: 0.5 means the middle of the domain, and the
    // nearest point to it is hovered.
    QCOMPARE(chart.displayedHover(), nearest(x.lower + 0.5 * x.span(), chart.prepared()));
    // Rules out that the comparison above passed because both sides were empty.
    QVERIFY(chart.displayedHover());
    // Fraction 0 is the left edge, whose nearest reading is the first, on 1 March.
    QTRY_COMPARE(selected.value(), std::optional(at(2025, 3, 1)));
    QCOMPARE(chart.selectedMark(), std::optional(chart.keyboardOrder()[0]));
  }

  void launchOptionParsing() {
    // Text that is no number leaves its option unset and does not stop the next one from being
    // read. A leading plus sign is accepted, while a fraction is refused for the key count, which
    // must be whole.
    ChartLaunchOptions o = ChartLaunchOptions::parse({"app", "-testHover", "abc", "-testChartKeys", "+2"});
    QVERIFY(!o.testHover);
    QCOMPARE(o.testKeys, std::optional(2));
    QVERIFY(!ChartLaunchOptions::parse({"app", "-testChartKeys", "1.5"}).testKeys);
    QCOMPARE(ChartLaunchOptions::parse({"app", "-testSelect", "0.25"}).testSelect, std::optional(0.25));
  }

  void accessibility() {
    QAccessible::setActive(true);
    Harness h;
    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(h.plot());
    QVERIFY(plot);
    QCOMPARE(plot->role(), QAccessible::Chart);
    QCOMPARE(plot->text(QAccessible::Name),
             QString("Chart of 6 values, all time. Latest 6.4 mmol/L on 20 Apr 2025."));
    QVERIFY(plot->text(QAccessible::Description).startsWith("Use the left and right arrow keys"));
    // Linux has screen readers, not one by name.
    QVERIFY(plot->text(QAccessible::Description).contains("a screen reader"));
    // Nothing is selected yet, so the value is an empty text.
    QCOMPARE(plot->text(QAccessible::Value), QString());
    QAccessibleValueInterface* value = plot->valueInterface();
    QVERIFY(value);
    QAccessibleActionInterface* actions = plot->actionInterface();
    QVERIFY(actions);
    // The decrease action behaves like the Left key: with no selection it picks the newest point,
    // and the second call steps back to 4.
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(h.keyIndex(), 5);
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    QCOMPARE(value->currentValue().toInt(), 4);
    // The last part is the reading's source when it has one. A reading without a source, like the
    // one in keyboardStepping(), is described by its series name.
    QCOMPARE(plot->text(QAccessible::Value), QString("5.7 mmol/L, 10 Apr 2025, Lab report"));
    // The facets of the selected point, one child each.
    QCOMPARE(plot->childCount(), 3);
    QStringList facets;
    for (int i = 0; i < plot->childCount(); ++i)
      facets << plot->child(i)->text(QAccessible::Name) + "=" + plot->child(i)->text(QAccessible::Value);
    QCOMPARE(facets, (QStringList{"Date=10 Apr 2025", "Value=5.7 mmol/L", "Series=Glucose"}));
    QCOMPARE(plot->indexOfChild(plot->child(2)), 2);
    // The numeric value is the key position, so a screen reader can jump straight to a point by
    // setting it.
    value->setCurrentValue(0);
    QCOMPARE(h.keyIndex(), 0);
    // Switched off again, because the setting holds for the whole process.
    QAccessible::setActive(false);
  }

  // The chart's accessibility factory is asked about every object, the web engine's own among
  // them, which carry no C++ type information: asking about them, and giving the page focus (which
  // asks), leaves the process alive.
  void accessibilityFactorySparesForeignObjects() {
    QAccessible::setActive(true);
    Harness h;
    QVERIFY(QAccessible::queryAccessibleInterface(h.plot()));
    // Declared before the view, so the page's folder is removed only after the view is gone.
    orvane::fixtures::TempFolder folder;
    const auto page = folder.writeFile("records/disc/index.html", "<p>page</p><input id=field>");
    WebView web;
    QSignalSpy finished(&web, &WebView::loadFinished);
    // The page lies below this folder, which is set before the page is loaded.
    web.setRecordsFolder(QString::fromStdString((folder.path() / "records").string()));
    web.setFileUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    web.resize(320, 240);
    web.show();
    QVERIFY(finished.wait(60000));
    QVERIFY(finished.last().at(0).toBool());
    // The web view passes its focus to an inner widget of the engine. That widget and its children
    // are the foreign objects this test is about.
    QWidget* input = web.engineView()->focusProxy();
    QVERIFY(input);
    QObjectList foreign{input};
    foreign += input->findChildren<QObject*>();
    for (QObject* object : foreign) {
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
      // Having no interface is fine, and so is another role; the factory just must not claim the
      // object as a chart.
      QVERIFY(!face || face->role() != QAccessible::Chart);
    }
    web.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&web));
    input->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(input->hasFocus());
    QVERIFY(QGuiApplication::focusObject());
    // The result is of no interest: coming back from the call is what counts.
    QAccessible::queryAccessibleInterface(QGuiApplication::focusObject());
    // The chart is still described as one.
    QCOMPARE(QAccessible::queryAccessibleInterface(h.plot())->role(), QAccessible::Chart);
  }

  void barsHoverByHorizontalDistance() {
    TrendChart::Inputs in = inputs();
    in.bars = true;
    // Monthly smoothing would merge four readings in March and two in April. Six drawn points show
    // that bars pass it over.
    in.smoothing = Smoothing::monthly;
    Harness h(in);
    QCOMPARE(h.chart->drawnPoints().size(), 6);  // bars draw what the host passed
    // Bars are measured from zero, although the lowest reading is 5.
    QCOMPARE(h.chart->yDomain().lower, 0.0);
    // Far above the bar, straight over its date: still that bar.
    QTest::mouseMove(h.plot(), QPoint(h.positionOf(2).x(), 12));
    QCOMPARE(h.chart->localHover(), std::optional(h.chart->keyboardOrder()[2]));
  }

  void paletteFollowsAppearance() {
    QVERIFY(!isDarkPalette(lightPalette()));
    QVERIFY(isDarkPalette(darkPalette()));
    QCOMPARE(SeriesColor::reference.resolve(true), SeriesColor::reference.resolve(false));
    // The second value is the dark one: 0x00A888 is 0, 168 and 136 in decimal.
    const QColor teal = AppearanceColor{0x00B894, 0x00A888}.resolve(true);
    QCOMPARE(teal.red(), 0);
    QCOMPARE(teal.green(), 168);
    QCOMPARE(teal.blue(), 136);
    QCOMPARE(chatChartColor(7).light(), SeriesColor::appleHealth.light());

    // The same series redraws in the other value when the appearance changes.
    Harness h;
    h.window.setPalette(lightPalette());
    const QPoint at = h.positionOf(3);
    // Sampled at the centre of a point with no hover or selection drawn over it. grab() renders
    // the plot anew, so the second sample shows the palette set just before it.
    QCOMPARE(h.plot()->grab().toImage().pixelColor(at).rgb(), SeriesColor::documents.resolve(false).rgb());
    h.window.setPalette(darkPalette());
    QCOMPARE(h.plot()->grab().toImage().pixelColor(at).rgb(), SeriesColor::documents.resolve(true).rgb());
  }
};

QTEST_MAIN(TrendChartTest)
#include "trend_chart_test.moc"
