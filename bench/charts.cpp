// Trend chart figures: preparing 20,000 points, hovering over them (nearest point and repaint,
// driven by mouse moves offscreen) and a full paint at 1440 x 400.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/timing.h"
#include "charts/trend_chart.h"
#include "kit/chart_palette.h"

using namespace orvane::app;

namespace {

using orvane::bench::millisecondsOf;
using orvane::bench::percentile;

TrendChart::Inputs inputs(int count) {
  ChartSeries series;
  series.name = "Heart rate";
  series.color = SeriesColor::appleHealth;
  const Instant start = instantOf(QDateTime(QDate(2012, 1, 1), QTime(8, 0)));
  for (int i = 0; i < count; ++i) {
    ChartPoint p;
    p.date = start + i * 6.0 * 3600;  // four readings a day for about fourteen years
    p.value = 64 + 9 * std::sin(i * 0.013) + 6 * std::sin(i * 0.71) + (i % 7);
    p.unit = "bpm";
    p.source = "Apple Health";
    p.identify();
    series.points.append(p);
  }
  TrendChart::Inputs in;
  in.series = {series};
  in.range = TimeRange::all;
  in.height = 400;
  in.smoothing = Smoothing::raw;
  in.band = ReferenceBand::fromBounds(*ReferenceBand::parse("60-100"), "Resting 60–100 bpm");
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  CustomPeriod period(std::make_unique<MemoryCustomPeriodStore>());
  const TrendChart::Inputs data = inputs(count);

  // The chart core alone: what is drawn, the keyboard order, the time index and both domains.
  std::vector<double> core;
  for (int i = 0; i < 16; ++i) {
    const double ms = millisecondsOf([&] {
      const QList<ChartSeries> prepared = prepareSeries(data.series, data.smoothing, false, false);
      const QList<ChartPoint> points = drawnPoints(prepared);
      const QList<HoverRef> order = ordered(prepared);
      SeriesTimeIndex index;
      index.build(prepared);
      xDomain(points, data.range, false, period, currentInstant());
      yDomain(points, false, data.band);
    });
    if (i > 0) core.push_back(ms);  // the first run warms the caches
  }
  std::printf("prepare %d points in the chart core: median %.2f ms, p95 %.2f ms\n", count,
              percentile(core, 0.5), percentile(core, 0.95));

  TrendChart chart(nullptr, &period);
  chart.resize(1440, 400);
  std::vector<double> prepare;
  for (int i = 0; i < 16; ++i) {
    const double ms = millisecondsOf([&] { chart.setInputs(data); });
    if (i > 0) prepare.push_back(ms);
  }
  std::printf(
      "set the inputs of a chart, %d points (core, runs, legend, frame): median %.2f ms, p95 %.2f ms\n",
      count, percentile(prepare, 0.5), percentile(prepare, 0.95));

  TrendChart::Inputs thinned = data;
  thinned.smoothing = Smoothing::automatic;
  std::vector<double> prepareAuto;
  for (int i = 0; i < 15; ++i) prepareAuto.push_back(millisecondsOf([&] { chart.setInputs(thinned); }));
  std::printf("prepare %d points with Auto thinning: median %.2f ms\n", count, percentile(prepareAuto, 0.5));

  chart.setInputs(data);
  chart.show();
  if (!QTest::qWaitForWindowExposed(&chart)) return 1;
  QWidget* plot = chart.plotWidget();
  app.processEvents();

  // A full paint: every size change redraws the cached layers. The plot paints into an image made
  // once, so the figure is the chart's drawing and not the making of a new picture.
  std::vector<double> paint;
  QImage target(plot->size() + QSize(1, 0), QImage::Format_ARGB32_Premultiplied);
  for (int i = 0; i < 20; ++i) {
    chart.resize(1440 + (i % 2), 400);
    paint.push_back(millisecondsOf([&] { plot->render(&target); }));
  }
  std::printf("full paint of the plot at %dx%d: median %.2f ms, p95 %.2f ms\n", plot->width(), plot->height(),
              percentile(paint, 0.5), percentile(paint, 0.95));

  chart.resize(1440, 400);
  app.processEvents();
  std::vector<double> hover;
  const int moves = 300;
  for (int i = 0; i < moves; ++i) {
    const QPoint at(20 + (i * 4561) % (plot->width() - 80), 40 + (i * 37) % (plot->height() - 80));
    hover.push_back(millisecondsOf([&] {
      QTest::mouseMove(plot, at);
      app.processEvents();  // the repaint of the plot and the tooltip
    }));
  }
  std::printf("hover over %d points, %d moves: median %.2f ms, p95 %.2f ms (hovered: %s)\n", count, moves,
              percentile(hover, 0.5), percentile(hover, 0.95), chart.localHover() ? "yes" : "no");
  std::printf("RESULT chart_hover_ms %.2f ms\n", percentile(hover, 0.95));
  return 0;
}
