#pragma once
// The trend chart without widgets: what is drawn (prepared series), the axes' domains and ticks,
// event clusters, the keyboard order, nearest points, stepping, and the texts a chart speaks or
// shows in its tooltip, legend and event key.
#include <QColor>
#include <QList>
#include <QString>
#include <optional>

#include "charts/chart_types.h"
#include "charts/series_transforms.h"
#include "charts/time_range.h"

namespace orvane::app {

struct DateDomain {
  Instant lower = 0;
  Instant upper = 0;
  double span() const { return upper - lower; }
  double spanDays() const { return span() / kSecondsPerDay; }
  bool contains(Instant t) const { return t >= lower && t <= upper; }
  bool operator==(const DateDomain&) const = default;
};

struct ValueDomain {
  double lower = 0;
  double upper = 1;
  bool operator==(const ValueDomain&) const = default;
};

// The series as drawn: bars unchanged, otherwise smoothed (limit 120 compact, 300 otherwise).
QList<ChartSeries> prepareSeries(const QList<ChartSeries>& series, Smoothing smoothing, bool bars,
                                 bool compact);
// Every point of the prepared series, series after series.
QList<ChartPoint> drawnPoints(const QList<ChartSeries>& prepared);
// The latest point (greatest date, the first such in drawn order), or null.
const ChartPoint* latestPoint(const QList<ChartPoint>& points);

DateDomain xDomain(const QList<ChartPoint>& points, TimeRange range, bool bars, const CustomPeriod& period,
                   Instant now);
ValueDomain yDomain(const QList<ChartPoint>& points, bool bars, const std::optional<ReferenceBand>& band);

QList<AnnotationCluster> visibleAnnotations(const QList<ChartAnnotation>& annotations,
                                            const DateDomain& domain);
// Whether the numbered disc of cluster `index` sits on the raised row above the plot.
bool raised(const QList<AnnotationCluster>& clusters, int index, double spanDays);

QString accessibilitySummary(const QList<ChartPoint>& points, TimeRange range, const CustomPeriod& period);
// The empty state's sentence for a range.
QString emptyMessage(TimeRange range, const CustomPeriod& period);

// One drawn point, named by its series and its place in that series.
struct HoverRef {
  int series = -1;
  int point = -1;
  bool operator==(const HoverRef&) const = default;
};

// Every point of every series in date order (stable: equal dates keep series order).
QList<HoverRef> ordered(const QList<ChartSeries>& series);
// The point closest in time; ties go to the earlier series, then the earlier point.
std::optional<HoverRef> nearest(std::optional<Instant> date, const QList<ChartSeries>& series);

// Per series, its points sorted by date, so the nearest point is found by binary search.
class SeriesTimeIndex {
 public:
  void build(const QList<ChartSeries>& series);
  // Same answer as `nearest` above.
  std::optional<HoverRef> nearest(Instant date, const QList<ChartSeries>& series) const;
  // Point indices of one series sorted by date.
  const QList<int>& byDate(int series) const { return order_[series]; }

 private:
  QList<QList<int>> order_;
};

// Where a keyboard step lands in `order` (n entries): from `keyIndex`, else the point nearest the
// anchor date, else one past the newest; moved by `by` or to `to`, clamped. Absent when n is 0.
std::optional<int> stepTarget(const QList<HoverRef>& order, const QList<ChartSeries>& series,
                              std::optional<int> keyIndex, std::optional<Instant> anchor,
                              std::optional<int> by, std::optional<int> to);

// The date of a point as text for its bucket ("March 2024", "Week of 4 Mar 2024", "12 Mar 2024").
QString dateText(const ChartPoint& point);
// The spoken description of one point; with a position and count it ends with "3 of 12".
QString spoken(const ChartPoint& point, const ChartSeries& series, std::optional<int> position = std::nullopt,
               std::optional<int> count = std::nullopt);

// Ticks of the value axis at nice numbers inside the domain, aiming at `desired` values.
QList<double> valueTicks(const ValueDomain& domain, int desired);
// Ticks of the time axis at calendar boundaries inside the domain, aiming at `desired` values.
QList<Instant> dateTicks(const DateDomain& domain, int desired);
// The label of a time tick: the year above 1,500 days of span, "Mar 24" above 100 days, else "12 Mar".
QString dateTickLabel(Instant tick, double spanDays);

// What the tooltip says about one point.
struct TooltipContent {
  QString value;
  QString unit;
  std::optional<QString> flag;  // flagged points only
  QString date;
  QStringList details;  // context, averaging, the printed value, the reference range
  QString source;
  QString hint;
  QStringList lines() const;  // every text in reading order, for tests and accessibility
};

struct TooltipContext {
  bool compact = false;
  bool keyStepping = false;   // a keyboard selection is shown and the pointer hovers nothing
  bool canOpen = false;       // the host can open a point's page
  bool hasSelection = false;  // the host passed a selected-date binding
};

TooltipContent tooltipContent(const ChartPoint& point, const ChartSeries& series,
                              const TooltipContext& context);

// Where the tooltip hangs: from the leading or the trailing edge, with an inset.
struct TooltipPlacement {
  bool trailing = false;
  double inset = 0;
  bool operator==(const TooltipPlacement&) const = default;
};
TooltipPlacement tooltipPlacement(double x, double width);

enum class LegendSwatch { series, spread, dayRange, gap, flagged, reference };
struct LegendItem {
  LegendSwatch swatch;
  QString text;
  ChartColor color;  // series items only
};
QList<LegendItem> legendItems(const QList<ChartSeries>& prepared, bool bars,
                              const std::optional<ReferenceBand>& band);

struct EventKeyEntry {
  int number;
  ChartAnnotation event;
};
QList<EventKeyEntry> eventKeyEntries(const QList<AnnotationCluster>& clusters);
constexpr int kEventKeyShown = 9;

}  // namespace orvane::app
