// A small gallery of charts, light and dark, grabbed at fixed sizes into PNG snapshots (into
// $ORVANE_SNAPSHOT_DIR, or chart-gallery/ under the working folder) for a person to look at.
#include <QDir>
#include <QFrame>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

#include "chart_fixtures.h"
#include "charts/chart_launch_options.h"
#include "charts/range_picker.h"
#include "charts/sparkline.h"
#include "charts/trend_chart.h"

using namespace orvane::app;
using namespace orvane::app::fixtures;

namespace {

// One picture of the gallery. The build function returns a widget without a parent, which the
// caller owns, and the charts in it keep a pointer to the period, so the period has to outlive the
// widget.
struct Scene {
  QString name;
  QSize size;
  std::function<QWidget*(bool dark, CustomPeriod& period)> build;
};

QList<ChartSeries> glucoseSeries() {
  QList<ChartPoint> points;
  // The last of the 80 readings falls 79 * 4.4 = 347.6 days later, on 2 June 2025, so the whole
  // series lies within the year before fixedNow().
  const Instant start = at(2024, 6, 20, 8);
  for (int i = 0; i < 80; ++i) {
    ChartPoint p = reading(start + i * 4.4 * kSecondsPerDay + (i % 3) * 3600, wave(i, 5.1, 0.55), "mmol/L");
    if (i == 30 || i == 64) p.flag = "high";
    // True for i = 0, 9, 18 and so on up to 72: nine readings carry a document, the others count
    // as meter readings.
    if (i % 9 == 0) p.docID = "00000000000000a1";
    p.source = i % 9 == 0 ? "Lab report" : "Glucose meter";
    points << p;
  }
  // A few days with several readings, drawn as day spreads.
  for (int d : {14, 41, 70}) {
    // Five hours later is still the same local day for all three, though narrowly for index 41:
    // 18:36 and 23:36 on 17 December. Another offset, spacing or time zone could push the extra
    // reading into the next day and lose the spread. The extras are appended at the end, so the
    // list handed on is not in date order.
    ChartPoint extra = reading(points[d].date + 5 * 3600, points[d].value + 0.8, "mmol/L");
    extra.source = "Glucose meter";
    points << extra;
  }
  return {withDayRanges(series("Glucose", SeriesColor::documents, points))};
}

QList<ChartAnnotation> glucoseEvents() {
  return {event("m1", at(2024, 9, 2), "Started metformin"),
          event("s1", at(2024, 12, 10), "Abdominal ultrasound", "waveform"),
          event("m2", at(2025, 3, 18), "Dose raised to 1000 mg")};
}

TrendChart* lineChart(CustomPeriod& period, QWidget* parent) {
  auto* chart = new TrendChart(parent, &period);
  // The clock is fixed before the inputs arrive, so that the one-year range is measured from 15
  // June 2025 and not from the day the test runs.
  chart->setClock(fixedNow);
  TrendChart::Inputs in;
  in.series = glucoseSeries();
  in.range = TimeRange::y1;
  in.height = 300;
  in.smoothing = Smoothing::raw;
  // The parse result is dereferenced without a check, so the literal must be one that parse()
  // accepts.
  in.band = ReferenceBand::fromBounds(*ReferenceBand::parse("3.9-5.6"), "Reference range 3.9–5.6 mmol/L");
  in.annotations = glucoseEvents();
  chart->setInputs(in);
  return chart;
}

// Puts the content into a frame that carries the palette, which child widgets inherit. The frame
// becomes the parent, so deleting it deletes the chart too.
QWidget* framed(bool dark, QWidget* content) {
  auto* frame = new QWidget;
  frame->setPalette(dark ? darkPalette() : lightPalette());
  // Without this the frame's own area would not be painted in the Window colour. The last check in
  // snapshots() samples pixel (2, 2), which lies inside the margins set below: lightness 246 in
  // light, 31 in dark.
  frame->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(20, 18, 20, 18);
  layout->addWidget(content);
  content->setParent(frame);
  return frame;
}

// Only describes the scenes; no widget exists until a build function is called. The list is made
// anew on each call and addressed by index, so its order must be the same every time.
QList<Scene> scenes() {
  return {
      {"line",
       {760, 470},
       [](bool dark, CustomPeriod& period) { return framed(dark, lineChart(period, nullptr)); }},
      {"line-hover",
       {760, 470},
       [](bool dark, CustomPeriod& period) {
         TrendChart* chart = lineChart(period, nullptr);
         // An empty listener is enough: the chart words its tooltip hint by whether anyone is
         // connected to openRequested.
         QObject::connect(chart, &TrendChart::openRequested, chart, [](const ChartPoint&) {});
         QWidget* frame = framed(dark, chart);
         // A note for snapshots(), stored as a dynamic property: a position in keyboardOrder().
         // The pointer can only be moved there once the window is shown and laid out.
         chart->setProperty("hoverIndex", 52);
         return frame;
       }},
      {"line-keys",
       {760, 470},
       [](bool dark, CustomPeriod& period) {
         TrendChart* chart = lineChart(period, nullptr);
         QObject::connect(chart, &TrendChart::openRequested, chart, [](const ChartPoint&) {});
         // Also read by snapshots(): the number of Left presses after End, so 10 ends on the
         // eleventh newest reading.
         chart->setProperty("keySteps", 10);
         return framed(dark, chart);
       }},
      {"bars",
       {760, 360},
       [](bool dark, CustomPeriod& period) {
         auto* chart = new TrendChart(nullptr, &period);
         chart->setClock(fixedNow);
         QList<ChartPoint> days;
         // Thirty daily bars from 16 May to 14 June, the day before the fixed now. Stepping the
         // wave by three makes neighbouring bars differ more, and rounding keeps the step counts
         // whole.
         for (int i = 0; i < 30; ++i) {
           ChartPoint p =
               reading(at(2025, 5, 16) + i * kSecondsPerDay, std::round(wave(i * 3, 8200, 2600)), "steps");
           p.source = "Apple Health";
           days << p;
         }
         TrendChart::Inputs in;
         in.series = {series("Steps", SeriesColor::appleHealth, days)};
         in.range = TimeRange::m1;
         in.height = 220;
         in.bars = true;
         in.smoothing = Smoothing::raw;
         chart->setInputs(in);
         return framed(dark, chart);
       }},
      {"spread",
       {760, 420},
       [](bool dark, CustomPeriod& period) {
         auto* chart = new TrendChart(nullptr, &period);
         chart->setClock(fixedNow);
         QList<ChartPoint> systolic, diastolic;
         const Instant start = at(2023, 1, 3, 7);
         for (int i = 0; i < 420; ++i) {
           // Both series take the same instant, so each systolic value has a diastolic partner.
           // 419 * 2.1 days after the start is about 1 June 2025, inside the three-year range.
           const Instant t = start + i * 2.1 * kSecondsPerDay;
           systolic << reading(t, wave(i, 128, 9) + (i % 5) * 2.0, "mmHg");
           // Starting the wave seven steps further on keeps the lower line from being a scaled
           // copy of the upper one.
           diastolic << reading(t, wave(i + 7, 82, 6) + (i % 4) * 1.5, "mmHg");
         }
         TrendChart::Inputs in;
         in.series = {series("Systolic", SeriesColor::documents, systolic),
                      series("Diastolic", SeriesColor::secondary, diastolic)};
         in.range = TimeRange::y3;
         in.height = 260;
         in.smoothing = Smoothing::monthly;
         in.band = ReferenceBand::fromBounds(*ReferenceBand::parse("< 130"), "Systolic below 130 mmHg");
         chart->setInputs(in);
         return framed(dark, chart);
       }},
      {"gapped",
       {760, 450},
       [](bool dark, CustomPeriod& period) {
         auto* chart = new TrendChart(nullptr, &period);
         chart->setClock(fixedNow);
         QList<ChartPoint> points;
         const Instant start = at(2019, 2, 1);
         int i = 0;
         // Month offsets in four runs, with breaks of 12, 16 and 11 months between them.
         for (double month : QList<double>{0,  1,  2,  3,  4,  5,  6,  7,  8,  20, 21, 22, 23, 24, 25, 41,
                                           42, 43, 44, 45, 46, 47, 58, 59, 60, 61, 62, 63, 64, 65, 66}) {
           ChartPoint p = reading(start + month * 30.4 * kSecondsPerDay, wave(i++, 48, 7), "nmol/L");
           // The counter was already raised by i++ in the line above, so 12 means the twelfth
           // reading, at month 22, and not index 12.
           if (i == 12) p.flag = "low";
           p.docID = "00000000000000b2";
           points << p;
         }
         // A single reading 14 months after the last run, so one segment consists of a lone point.
         points << reading(start + 80 * 30.4 * kSecondsPerDay, 51, "nmol/L");
         // Even k falls at 7.5 * k months and odd k 1.2 months later, so the gaps alternate
         // between 8.7 and 6.3 months.
         QList<ChartAnnotation> events;
         for (int k = 0; k < 11; ++k)
           events << event(QString("e%1").arg(k), start + (k * 7.5 + (k % 2) * 1.2) * 30.4 * kSecondsPerDay,
                           k % 3 == 0   ? "CT scan"
                           : k % 3 == 1 ? "Vitamin D started"
                                        : "Visit at the endocrinologist",
                           "pills");
         // Thirty days after the event at month 30, near enough to crowd it. It is added after the
         // loop because it looks up events[4], which leaves the list out of date order.
         events << event("close", events[4].date + 30 * kSecondsPerDay, "Follow-up blood test");
         // Two months after a cluster: its own disc, on the raised row.
         events << event("near", events[8].date + 62 * kSecondsPerDay, "Repeat CT scan", "waveform");
         TrendChart::Inputs in;
         in.series = {series("Vitamin D", SeriesColor::documents, points)};
         in.range = TimeRange::all;
         in.height = 240;
         in.smoothing = Smoothing::raw;
         in.band =
             ReferenceBand::fromBounds(*ReferenceBand::parse("50 - 125"), "Reference range 50–125 nmol/L");
         in.annotations = events;
         chart->setInputs(in);
         return framed(dark, chart);
       }},
      {"dense",
       {760, 360},
       [](bool dark, CustomPeriod& period) {
         // Four readings a day for three years: more points than pixels, drawn as their band.
         auto* chart = new TrendChart(nullptr, &period);
         chart->setClock(fixedNow);
         QList<ChartPoint> points;
         const Instant start = at(2022, 6, 1, 6);
         // 4380 readings six hours apart, in a scene 760 pixels wide.
         for (int i = 0; i < 4 * 365 * 3; ++i)
           points << reading(start + i * 6 * 3600.0,
                             64 + 7 * std::sin(i * 0.011) + 5 * std::sin(i * 0.9) + (i % 5), "bpm");
         TrendChart::Inputs in;
         in.series = {series("Heart rate", SeriesColor::appleHealth, points)};
         in.range = TimeRange::y3;
         in.height = 240;
         in.smoothing = Smoothing::raw;
         chart->setInputs(in);
         return framed(dark, chart);
       }},
      {"compact-and-empty",
       {760, 370},
       [](bool dark, CustomPeriod& period) {
         auto* box = new QWidget;
         auto* layout = new QHBoxLayout(box);
         layout->setSpacing(24);
         auto* compact = new TrendChart(box, &period);
         compact->setClock(fixedNow);
         TrendChart::Inputs in;
         in.series = glucoseSeries();
         in.range = TimeRange::y1;
         in.height = 118;
         in.compact = true;
         in.band = ReferenceBand::fromBounds(*ReferenceBand::parse("3.9-5.6"));
         compact->setInputs(in);
         // Handled by the same loop in snapshots() as the full chart, so a compact chart is shown
         // hovered as well.
         compact->setProperty("hoverIndex", 40);
         layout->addWidget(compact, 1, Qt::AlignTop);
         auto* empty = new TrendChart(box, &period);
         empty->setClock(fixedNow);
         TrendChart::Inputs none;
         none.range = TimeRange::m3;
         none.height = 300;
         none.emptyHint = "The most recent result is from 5 Mar 2024.";
         empty->setInputs(none);
         // Gives the empty chart a listener, without which its button for showing all results
         // stays hidden.
         QObject::connect(empty, &TrendChart::showAllRequested, empty, [] {});
         layout->addWidget(empty, 1, Qt::AlignTop);
         auto* column = new QWidget;
         auto* rows = new QVBoxLayout(column);
         rows->addWidget(box);
         // Made without a parent; adding it to the layout of column hands it over, so the frame
         // frees it in the end.
         auto* picker = new RangePicker(nullptr, &period);
         picker->setRaw("1Y");
         rows->addWidget(picker, 0, Qt::AlignLeft);
         // A second picker showing a custom period, whose editor is grabbed too.
         period.set(QDate(2024, 3, 3), QDate(2024, 4, 12));
         auto* custom = new RangePicker(nullptr, &period);
         custom->setRaw("Custom");
         // Only the presence of this property counts in snapshots(), not its value.
         custom->setProperty("openEditor", true);
         rows->addWidget(custom, 0, Qt::AlignLeft);
         auto* sparkRow = new QHBoxLayout;
         for (int k = 0; k < 4; ++k) {
           QList<double> values;
           // Each sparkline starts 11 steps further along the wave and swings wider, with
           // amplitudes from 1 to 4, so the four shapes differ.
           for (int j = 0; j < 60; ++j) values << wave(j + k * 11, 5, 1 + k);
           auto* spark = new Sparkline(Sparkline::condense(values, 28),
                                       k % 2 ? SeriesColor::appleHealth : SeriesColor::documents);
           spark->setFixedSize(54, 20);
           sparkRow->addWidget(spark);
         }
         sparkRow->addStretch();
         rows->addLayout(sparkRow);
         return framed(dark, column);
       }},
  };
}

QString snapshotDir() {
  QString dir = qEnvironmentVariable("ORVANE_SNAPSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::current().filePath(QStringLiteral("chart-gallery"));
  // Does nothing if the folder exists. The result is not looked at here; a folder that could not
  // be made shows up as a failed save in snapshots().
  QDir().mkpath(dir);
  return dir;
}

}  // namespace

class ChartGalleryTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    useFixedZone();
    // One named style for every machine, so the snapshots do not follow the desktop's own. The
    // application takes ownership of it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  }

  void snapshots_data() {
    QTest::addColumn<int>("scene");
    QTest::addColumn<bool>("dark");
    const QList<Scene> all = scenes();
    for (int i = 0; i < all.size(); ++i) {
      // A row carries just the index; snapshots() calls scenes() again and picks the same entry.
      // Eight scenes give sixteen rows.
      QTest::newRow(qPrintable(all[i].name + "-light")) << i << false;
      QTest::newRow(qPrintable(all[i].name + "-dark")) << i << true;
    }
  }

  void snapshots() {
    QFETCH(int, scene);
    QFETCH(bool, dark);
    const Scene s = scenes()[scene];
    // Declared before the widget and therefore destroyed after it, as the charts and pickers
    // inside point to it.
    CustomPeriod period(std::make_unique<MemoryCustomPeriodStore>(), [] { return QDate(2025, 6, 15); });
    std::unique_ptr<QWidget> widget(s.build(dark, period));
    widget->setFixedSize(s.size);
    widget->show();
    // Positions in the plot are asked for below and need the final layout, which the shown window
    // has.
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    // The editor first: opening a popup takes the pointer away from the charts.
    const QString suffix = dark ? "-dark.png" : "-light.png";
    for (RangePicker* picker : widget->findChildren<RangePicker*>()) {
      if (!picker->property("openEditor").isValid()) continue;
      picker->calendarButton()->click();
      QVERIFY(picker->editing());
      // The name does not contain the scene, so a second scene with an open editor would overwrite
      // this picture.
      QVERIFY(picker->editor()->grab().save(QDir(snapshotDir()).filePath("range-editor" + suffix)));
      picker->editor()->hide();
    }
    for (TrendChart* chart : widget->findChildren<TrendChart*>()) {
      const QVariant hover = chart->property("hoverIndex");
      if (!hover.isValid()) continue;
      const std::optional<QPointF> at = chart->plotPosition(chart->keyboardOrder()[hover.toInt()]);
      QVERIFY(at);
      // A move to the same screen position as the last one sends no event, so step aside first.
      QTest::mouseMove(chart->plotWidget(), QPoint(1, 1));
      QTest::mouseMove(chart->plotWidget(), at->toPoint() + QPoint(2, 3));
      QVERIFY(chart->localHover());
    }
    // Comes last because a chart drops its key selection when it loses focus; nothing after this
    // loop moves the focus before the grab.
    for (TrendChart* chart : widget->findChildren<TrendChart*>()) {
      const QVariant steps = chart->property("keySteps");
      if (!steps.isValid()) continue;
      // The user tabs into the chart and steps back from the newest reading.
      chart->plotWidget()->setFocus(Qt::TabFocusReason);
      QTest::keyClick(chart->plotWidget(), Qt::Key_End);
      for (int i = 0; i < steps.toInt(); ++i) QTest::keyClick(chart->plotWidget(), Qt::Key_Left);
      QVERIFY(chart->keyIndex());
    }
    const QImage image = widget->grab().toImage();
    // The grab is in device pixels: a 760 by 470 scene on a screen of ratio 2 gives 1520 by 940.
    QCOMPARE(image.size(), s.size * widget->devicePixelRatioF());
    const QString path = QDir(snapshotDir()).filePath(s.name + suffix);
    QVERIFY(image.save(path));
    // The background really follows the appearance.
    QCOMPARE(image.pixelColor(2, 2).lightness() < 128, dark);
  }
};

QTEST_MAIN(ChartGalleryTest)
#include "chart_gallery_test.moc"
