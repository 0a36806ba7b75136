#pragma once
// Operations that derive a new series from a series (averaging, rolling means, thinning, day spreads,
// runs split at long silences) and the user's smoothing choice. Each is a pure function.
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

#include "charts/chart_types.h"
#include "core/platform/large_pages.h"

namespace orvane::app {

// The series with every non-finite value removed: a point whose value is not finite is dropped, a
// non-finite low or high is forgotten. Charts and transforms only ever see finite numbers.
ChartSeries finiteSeries(ChartSeries series);

// Start of the ISO 8601 calendar interval (weeks from Monday) holding the instant, local time.
Instant intervalStart(Instant instant, CalendarUnit unit);
// The start of the next interval after the one that starts at `start`.
Instant intervalEnd(Instant start, CalendarUnit unit);

ChartSeries bucketed(const ChartSeries& series, CalendarUnit unit);
ChartSeries rolling(const ChartSeries& series, double days);
ChartSeries thinned(const ChartSeries& series, int limit);
ChartSeries sampled(const ChartSeries& series, int limit);
ChartSeries withDayRanges(const ChartSeries& series);
ChartSeries::Runs runs(const ChartSeries& series);

// Points sorted by date, points of equal date in their stored order.
QList<ChartPoint> sortedByDate(const QList<ChartPoint>& points);

// A series shortened to `count` values by averaging consecutive slices (non-finite values dropped).
QList<double> condensed(const QList<double>& values, int count);

// condensed() over values handed over one at a time, for a series too long to hold: the number of
// finite values must be known beforehand. Gives what condensed() gives for the same values.
class Condensing {
 public:
  Condensing(qsizetype finite, int count);
  // A non-finite value is passed over; values beyond the `finite` announced are too.
  void add(double value);
  QList<double> result() const;

 private:
  void closeSlice();
  qsizetype n_;
  int count_;
  double step_ = 0;
  qsizetype seen_ = 0;
  qsizetype end_ = 0;  // the end of the slice being summed
  double sum_ = 0;
  QList<double> values_;
};

enum class Smoothing { automatic, raw, weekly, monthly, rolling };

// How many points a chart draws as they are: with the automatic smoothing up to its limit (lower on
// a compact chart), beyond which it averages them into weeks, months or quarters; with a weekly,
// monthly or rolling average a few, which it leaves alone.
struct SmoothingLimits {
  static constexpr int fullAutomatic = 300;
  static constexpr int compactAutomatic = 120;
  static constexpr int few = 8;
  static int automatic(bool compact);
  // True when the automatic, weekly or monthly smoothing averages `count` drawable readings into
  // calendar intervals.
  static bool averages(Smoothing smoothing, qsizetype count, bool compact);
};

// The dates and values of a series' points, in order: what statistics and domains read of them.
struct SeriesValues {
  platform::LargeVector<Instant> dates;
  platform::LargeVector<double> values;
  static SeriesValues of(const ChartSeries& series);
};

// Readings that carry only what averaging reads of a point (date, value, unit and source, the last
// two as positions in the texts), in date order: the many readings of a long series, kept apart
// from the heavy points a chart draws.
struct PlainReadings : SeriesValues {
  platform::LargeVector<int> units;
  platform::LargeVector<int> sources;
  QStringList unitTexts;
  QStringList sourceTexts;
};

// A point averagedReadings makes: an average of several readings, or a reading kept as it is (its
// date, value and interval only), which the caller makes whole from its position.
struct AveragedPoint {
  ChartPoint point;
  std::optional<std::size_t> reading;  // the kept reading's position among the readings
};

// What prepareSeries draws with a smoothing of Auto, Weekly or Monthly of points made only of these
// readings, in date order.
QList<AveragedPoint> averagedReadings(const PlainReadings& readings, Smoothing smoothing, bool compact);

QString rawValue(Smoothing smoothing);
std::optional<Smoothing> smoothingFromRaw(const QString& raw);
const QList<Smoothing>& allSmoothings();

}  // namespace orvane::app
