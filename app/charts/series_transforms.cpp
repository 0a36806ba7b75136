/*
 * Prepares chart data: it removes non-finite points, averages points over calendar intervals or a
 * rolling window, thins or samples long series, marks daily ranges and splits a line at long gaps.
 * The functions return new values and leave their input as it was. For calendar averages,
 * IntervalStarts gives each point the start of its interval, groupByInterval() collects the points
 * that share one, and bucketedPoints() turns each group into one point and sorts the result. That
 * template reads its input through ChartPoints or ReadingPoints, so series and plain readings are
 * averaged by the same rules. Condensing instead keeps state between calls: it is told the number
 * of finite values first and is then fed them one by one.
 */
#include "charts/series_transforms.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace orvane::app {

namespace {

// Points and day ranges start out empty, so series built on this do not carry over the ranges of
// their source.
ChartSeries emptyLike(const ChartSeries& series) {
  ChartSeries result;
  result.name = series.name;
  result.color = series.color;
  result.countNoun = series.countNoun;
  return result;
}

struct Group {
  Instant key;
  QList<int> members;  // indices of the points, in series order
};

// The start of the calendar interval of each date. Neighbouring points mostly share an interval;
// local-time conversions are slow, so the last interval is remembered and reused while dates fall
// inside it.
class IntervalStarts {
 public:
  explicit IntervalStarts(CalendarUnit unit) : unit_(unit) {}
  Instant of(Instant date) {
    // Intervals include their start and exclude their end: midnight belongs to the day it begins.
    if (date >= start_ && date < end_) return start_;
    // Points in date order mostly move on to the next interval, which starts where this one ends.
    if (date >= end_ && std::isfinite(end_)) {
      // For months with January remembered, 10 February lies before 1 March, so February is taken
      // without a full lookup. 20 April does not, and falls through to the calculation below.
      const Instant next = intervalEnd(end_, unit_);
      if (date < next) {
        // Both routes end in instantOfDay() of the same day, so the key is equal whichever was
        // taken. Grouping depends on this, as it compares keys exactly.
        start_ = end_;
        end_ = next;
        return start_;
      }
    }
    start_ = intervalStart(date, unit_);
    end_ = intervalEnd(start_, unit_);
    // Written as a negated test so that a NaN, for which every comparison is false, is caught too.
    // The infinite end switches the memory off, and the next date is computed afresh.
    if (!(date >= start_ && date < end_)) end_ = -INFINITY;  // calendar gave no interval
    return start_;
  }

 private:
  CalendarUnit unit_;
  // An end of minus infinity means that nothing is remembered: no date lies before it.
  Instant start_ = 0, end_ = -INFINITY;
};

// Points grouped by the start of their calendar interval, groups in order of first appearance.
template <class DateAt>
QList<Group> groupByInterval(qsizetype count, DateAt dateAt, CalendarUnit unit) {
  QList<Group> groups;
  // Maps an interval's start to its position in groups, so points of one interval come together
  // even when others lie between them.
  QHash<Instant, qsizetype> slot;
  IntervalStarts starts(unit);
  for (int i = 0; i < count; ++i) {
    const Instant key = starts.of(dateAt(i));
    auto found = slot.constFind(key);
    if (found == slot.cend()) {
      slot.insert(key, groups.size());
      groups.append(Group{key, {i}});
    } else {
      groups[*found].members.append(i);
    }
  }
  return groups;
}

QList<Group> groupByInterval(const QList<ChartPoint>& points, CalendarUnit unit) {
  return groupByInterval(
      points.size(), [&points](int i) { return points[i].date; }, unit);
}

Instant dateOf(const ChartPoint& point) {
  return point.date;
}

Instant dateOf(const AveragedPoint& made) {
  return made.point.date;
}

// Points sorted by date, points of equal date in their stored order.
template <class Point>
QList<Point> sortedByDateOf(const QList<Point>& points) {
  const auto byDate = [](const Point& a, const Point& b) { return dateOf(a) < dateOf(b); };
  // Most series arrive in order; sharing the list then costs nothing.
  if (std::is_sorted(points.cbegin(), points.cend(), byDate)) return points;
  QList<Point> sorted = points;
  std::stable_sort(sorted.begin(), sorted.end(), byDate);
  return sorted;
}

// What averaging reads of a series' points: the points themselves.
struct ChartPoints {
  using Made = ChartPoint;
  // Only a reference: the list must live as long as this adapter, which is why callers keep their
  // finite copy in a local variable.
  const QList<ChartPoint>& points;
  qsizetype size() const { return points.size(); }
  Instant date(int i) const { return points[i].date; }
  double value(int i) const { return points[i].value; }
  // A point that is already an average brings its own extremes: a value of 5 with low 2 and high 9
  // counts as 2 and 9, so averaging again does not narrow the range.
  double low(int i) const { return points[i].low.value_or(points[i].value); }
  double high(int i) const { return points[i].high.value_or(points[i].value); }
  int count(int i) const { return points[i].count; }
  const QString* source(int i) const { return points[i].source ? &*points[i].source : nullptr; }
  const QString& unit(int i) const { return points[i].unit; }
  // Keeps everything the point had, its own date included, and only notes the interval it was
  // reduced to.
  ChartPoint single(int i, CalendarUnit unit) const {
    ChartPoint single = points[i];
    single.bucket = unit;
    return single;
  }
  static ChartPoint average(ChartPoint mean) { return mean; }
};

// What averaging reads of plain readings: the finite ones, by their position among all.
struct ReadingPoints {
  using Made = AveragedPoint;
  const PlainReadings& readings;
  // Positions in the full arrays, so index i of this adapter means the i-th finite reading and not
  // the i-th reading.
  std::vector<std::size_t> finite;
  qsizetype size() const { return static_cast<qsizetype>(finite.size()); }
  Instant date(int i) const { return readings.dates[finite[static_cast<std::size_t>(i)]]; }
  double value(int i) const { return readings.values[finite[static_cast<std::size_t>(i)]]; }
  double low(int i) const { return value(i); }
  double high(int i) const { return value(i); }
  int count(int) const { return 1; }
  // Every reading has a source text here, so this is not null and one differing text is enough to
  // leave the mean without a source.
  const QString* source(int i) const {
    return &readings.sourceTexts[readings.sources[finite[static_cast<std::size_t>(i)]]];
  }
  const QString& unit(int i) const {
    return readings.unitTexts[readings.units[finite[static_cast<std::size_t>(i)]]];
  }
  AveragedPoint single(int i, CalendarUnit unit) const {
    AveragedPoint single;
    single.point.date = date(i);
    single.point.value = value(i);
    single.point.bucket = unit;
    // The position among all readings lets a caller get back to the original; an average stands
    // for several and has none.
    single.reading = finite[static_cast<std::size_t>(i)];
    return single;
  }
  static AveragedPoint average(ChartPoint mean) { return {std::move(mean), std::nullopt}; }
};

// The points averaged into calendar intervals: an interval of one point keeps it, an interval of
// several gets their mean, with their low, high and count, and their source when all that name one
// agree.
template <class Points>
QList<typename Points::Made> bucketedPoints(const Points& points, CalendarUnit unit) {
  QList<typename Points::Made> result;
  const QList<Group> groups = groupByInterval(
      points.size(), [&points](int i) { return points.date(i); }, unit);
  result.reserve(groups.size());
  for (const auto& [key, members] : groups) {
    // A lone point stays at its own date, while a mean is placed at the start of its interval.
    if (members.size() == 1) {
      result.append(points.single(members.front(), unit));
      continue;
    }
    double sum = 0, low = INFINITY, high = -INFINITY;
    int count = 0;
    bool sourceAgrees = true;
    const QString* source = nullptr;
    for (int index : members) {
      sum += points.value(index);
      low = std::min(low, points.low(index));
      high = std::max(high, points.high(index));
      count += points.count(index);
      if (const QString* named = points.source(index)) {
        if (!source)
          source = named;
        else if (*source != *named)
          sourceAgrees = false;
      }
    }
    ChartPoint mean;
    mean.date = key;
    // Each point weighs the same whatever its count: 10 with count 1 and 20 with count 3 give a
    // mean of 15 and a count of 4.
    mean.value = sum / members.size();
    mean.low = low;
    mean.high = high;
    mean.count = count;
    mean.unit = points.unit(members.front());
    // The first point's source, when every point that names one names the same.
    if (sourceAgrees && source && points.source(members.front())) mean.source = *source;
    mean.bucket = unit;
    mean.identify();
    result.append(Points::average(std::move(mean)));
  }
  // Groups come in order of first appearance, which is date order only if the input was, so the
  // result is sorted again.
  return sortedByDateOf(result);
}

// Thinning averages by week when the points span no more weeks than the limit, else by month, or
// by quarter when months still leave more than twice the limit.
template <class Points>
QList<typename Points::Made> thinnedPoints(const Points& points, int limit, Instant earliest,
                                           Instant latest) {
  // The limit steers the choice of interval and is not a hard cap. With a limit of 52, 300 days
  // are 42.9 weeks and are averaged by week, though they can touch 44 calendar weeks.
  const double weeks = (latest - earliest) / kSecondsPerDay / 7.0;
  if (weeks <= limit) return bucketedPoints(points, CalendarUnit::weekOfYear);
  QList<typename Points::Made> monthly = bucketedPoints(points, CalendarUnit::month);
  // With a limit of 52, 104 monthly points are kept and 105 lead to quarters. The points are then
  // averaged anew from the originals, not from the monthly means.
  if (monthly.size() > 2 * limit) return bucketedPoints(points, CalendarUnit::quarter);
  return monthly;
}

// A day's low-high mark over its points, when it has two different values.
void appendDayRange(QList<ChartRange>& ranges, Instant day, qsizetype count, double low, double high,
                    double dateSum) {
  // The mark stands at the mean time of the day's points: 5 at 08:00 and 8 at 18:00 give a mark
  // from 5 to 8 at 13:00.
  if (count >= 2 && high > low) ranges.append(ChartRange{dateSum / count, low, high, day});
}

// The day ranges of points in date order, whose days follow one another in runs: the same marks as
// grouping them, without a table of days. None when the days do not come in rising runs.
std::optional<QList<ChartRange>> dayRangesInOrder(const QList<ChartPoint>& points) {
  QList<ChartRange> ranges;
  IntervalStarts starts(CalendarUnit::day);
  Instant day = 0;
  qsizetype count = 0;
  double low = INFINITY, high = -INFINITY, dateSum = 0;
  for (const ChartPoint& p : points) {
    const Instant key = starts.of(p.date);
    if (count == 0 || key != day) {
      if (count > 0) {
        // A day that goes backwards may already have had its mark, so the result is given up and
        // the caller groups by table instead.
        if (key < day) return std::nullopt;
        appendDayRange(ranges, day, count, low, high, dateSum);
      }
      day = key;
      count = 0;
      low = INFINITY, high = -INFINITY, dateSum = 0;
    }
    ++count;
    low = std::min(low, p.value);
    high = std::max(high, p.value);
    dateSum += p.date;
  }
  // The last day has no successor to close it, so it is closed here; with no points the count is
  // still zero and nothing is added.
  if (count > 0) appendDayRange(ranges, day, count, low, high, dateSum);
  return ranges;
}

}  // namespace

ChartSeries finiteSeries(ChartSeries series) {
  const bool clean = std::all_of(series.points.cbegin(), series.points.cend(), [](const ChartPoint& p) {
    return std::isfinite(p.value) && std::isfinite(p.date) && (!p.low || std::isfinite(*p.low)) &&
           (!p.high || std::isfinite(*p.high));
  });
  // A series whose points are all finite comes back as it is, its ranges included.
  if (clean) return series;
  QList<ChartPoint> kept;
  kept.reserve(series.points.size());
  for (ChartPoint& p : series.points) {
    if (!std::isfinite(p.value) || !std::isfinite(p.date)) continue;
    // A bad low or high costs the point only that bound, while a bad value or date above drops it
    // altogether.
    if (p.low && !std::isfinite(*p.low)) p.low.reset();
    if (p.high && !std::isfinite(*p.high)) p.high.reset();
    kept.append(std::move(p));
  }
  series.points = std::move(kept);
  series.ranges.removeIf([](const ChartRange& r) {
    return !std::isfinite(r.low) || !std::isfinite(r.high) || !std::isfinite(r.date);
  });
  return series;
}

QList<ChartPoint> sortedByDate(const QList<ChartPoint>& points) {
  return sortedByDateOf(points);
}

Instant intervalStart(Instant instant, CalendarUnit unit) {
  QDate day = localDay(instant);
  // A date the calendar cannot express is its own start, which makes it a group of its own in the
  // averages.
  if (!day.isValid()) return instant;
  switch (unit) {
    case CalendarUnit::day:
      break;
    case CalendarUnit::weekOfYear:
      // Weeks start on Monday: dayOfWeek() is 4 for a Thursday, so it goes back 3 days, and 7 for
      // a Sunday, which goes back 6.
      day = day.addDays(1 - day.dayOfWeek());
      break;
    case CalendarUnit::month:
      day = QDate(day.year(), day.month(), 1);
      break;
    case CalendarUnit::quarter:
      // Integer division finds the quarter's first month: for August, (8 - 1) / 3 * 3 + 1 is 7,
      // July.
      day = QDate(day.year(), (day.month() - 1) / 3 * 3 + 1, 1);
      break;
  }
  return instantOfDay(day);
}

// Expects the start of an interval, as intervalStart() returns it; from a mid-month date it would
// give the same day a month later. It steps in calendar days and not in seconds, so days of 23 or
// 25 hours at a clock change come out right.
Instant intervalEnd(Instant start, CalendarUnit unit) {
  const QDate day = localDay(start);
  switch (unit) {
    case CalendarUnit::day:
      return instantOfDay(day.addDays(1));
    case CalendarUnit::weekOfYear:
      return instantOfDay(day.addDays(7));
    case CalendarUnit::month:
      return instantOfDay(day.addMonths(1));
    case CalendarUnit::quarter:
      return instantOfDay(day.addMonths(3));
  }
  return start + kSecondsPerDay;
}

ChartSeries bucketed(const ChartSeries& input, CalendarUnit unit) {
  const ChartSeries series = finiteSeries(input);
  ChartSeries result = emptyLike(series);
  result.points = bucketedPoints(ChartPoints{series.points}, unit);
  return result;
}

// Each point gets the mean of itself and the points up to the given number of days before it, that
// limit included. The sum is carried along, so each value is added once and taken off at most
// once. With 30 days and points on days 0, 20 and 45, the last mean covers days 20 and 45.
ChartSeries rolling(const ChartSeries& input, double days) {
  const ChartSeries series = finiteSeries(input);
  ChartSeries result = emptyLike(series);
  const QList<ChartPoint> sorted = sortedByDate(series.points);
  // The label drops a fraction that the window keeps: 7.5 days are used as such but named "7-day
  // average".
  const QString suffix = QStringLiteral("%1-day average").arg(static_cast<long long>(days));
  double sum = 0;
  int start = 0;
  result.points.reserve(sorted.size());
  for (int i = 0; i < sorted.size(); ++i) {
    const ChartPoint& current = sorted[i];
    sum += current.value;
    // Needs the points in date order, and stops at the current point at the latest as long as days
    // is not negative.
    while (sorted[start].date < current.date - days * kSecondsPerDay) {
      sum -= sorted[start].value;
      ++start;
    }
    const int inWindow = i - start + 1;
    ChartPoint mean = current;
    mean.value = sum / inWindow;
    mean.count = inWindow;
    // These details belong to a single reading and would be misleading on a mean of several.
    mean.low.reset();
    mean.high.reset();
    mean.flag.reset();
    mean.docID.reset();
    mean.original.reset();
    // The index keeps the ids apart even if two source points share one.
    mean.id = current.id + QStringLiteral("|rolling|") + QString::number(i);
    mean.source = current.source ? *current.source + QStringLiteral(" · ") + suffix : suffix;
    result.points.append(std::move(mean));
  }
  return result;
}

ChartSeries thinned(const ChartSeries& series, int limit) {
  // This also lets an empty series out before its earliest and latest points are dereferenced
  // below, given a limit of zero or more.
  if (series.points.size() <= limit) return series;
  const auto [earliest, latest] =
      std::minmax_element(series.points.cbegin(), series.points.cend(),
                          [](const ChartPoint& a, const ChartPoint& b) { return a.date < b.date; });
  const ChartSeries finite = finiteSeries(series);
  ChartSeries result = emptyLike(finite);
  result.points = thinnedPoints(ChartPoints{finite.points}, limit, earliest->date, latest->date);
  return result;
}

// Entry i of both arrays belongs to point i; the order is that of the series and nothing is
// filtered out.
SeriesValues SeriesValues::of(const ChartSeries& series) {
  SeriesValues values;
  values.dates.reserve(static_cast<std::size_t>(series.points.size()));
  values.values.reserve(static_cast<std::size_t>(series.points.size()));
  for (const ChartPoint& p : series.points) {
    values.dates.push_back(p.date);
    values.values.push_back(p.value);
  }
  return values;
}

int SmoothingLimits::automatic(bool compact) {
  return compact ? compactAutomatic : fullAutomatic;
}

// Counts must exceed the limit, so a count equal to it is still left alone. Rolling answers false
// because its means are made by rolling() and not by calendar interval.
bool SmoothingLimits::averages(Smoothing smoothing, qsizetype count, bool compact) {
  switch (smoothing) {
    case Smoothing::automatic:
      return count > automatic(compact);
    case Smoothing::weekly:
    case Smoothing::monthly:
      return count > few;
    case Smoothing::raw:
    case Smoothing::rolling:
      return false;
  }
  return false;
}

QList<AveragedPoint> averagedReadings(const PlainReadings& readings, Smoothing smoothing, bool compact) {
  ReadingPoints points{readings, {}};
  points.finite.reserve(readings.dates.size());
  for (std::size_t i = 0; i < readings.dates.size(); ++i)
    if (std::isfinite(readings.values[i]) && std::isfinite(readings.dates[i])) points.finite.push_back(i);
  const int limit = SmoothingLimits::automatic(compact);
  // Judged by the number of finite readings, not of all readings.
  const bool few = !SmoothingLimits::averages(smoothing, points.size(), compact);
  if (!few && smoothing == Smoothing::automatic) {
    // More readings than the limit were required to get here, so there is an earliest and a latest
    // one.
    const auto [earliest, latest] = std::minmax_element(
        points.finite.cbegin(), points.finite.cend(),
        [&readings](std::size_t a, std::size_t b) { return readings.dates[a] < readings.dates[b]; });
    return thinnedPoints(points, limit, readings.dates[*earliest], readings.dates[*latest]);
  }
  if (!few && smoothing == Smoothing::weekly) return bucketedPoints(points, CalendarUnit::weekOfYear);
  if (!few && smoothing == Smoothing::monthly) return bucketedPoints(points, CalendarUnit::month);
  // Left as they are.
  QList<AveragedPoint> kept;
  // These stay in the order of the readings, unsorted, whereas the averaged results above come
  // back in date order.
  kept.reserve(points.size());
  for (std::size_t i : points.finite) {
    AveragedPoint p;
    p.point.date = readings.dates[i];
    p.point.value = readings.values[i];
    p.reading = i;
    kept.append(std::move(p));
  }
  return kept;
}

ChartSeries sampled(const ChartSeries& series, int limit) {
  const qsizetype n = series.points.size();
  // A limit of 1 would divide by zero below, so it returns the whole series, as do zero and
  // negative limits.
  if (limit <= 1 || n <= limit) return series;
  ChartSeries result = series;
  result.points.clear();
  result.points.reserve(limit);
  for (int i = 0; i < limit; ++i) {
    // Spreads the picks evenly and includes both ends: 10 points with a limit of 4 give indices 0,
    // 3, 6 and 9. With more points than picks the step is above 1, so no index comes twice.
    const auto index = std::min<qsizetype>(
        n - 1, static_cast<qsizetype>(std::round(static_cast<double>(i) * (n - 1) / (limit - 1))));
    result.points.append(series.points[index]);
  }
  return result;
}

ChartSeries withDayRanges(const ChartSeries& series) {
  ChartSeries result = finiteSeries(series);
  result.ranges.clear();
  // Read through a const list: the points are shared with the caller's series, and a non-const
  // lookup would copy them all.
  const QList<ChartPoint>& points = std::as_const(result.points);
  const bool inOrder =
      std::is_sorted(points.cbegin(), points.cend(),
                     [](const ChartPoint& a, const ChartPoint& b) { return a.date < b.date; });
  if (inOrder) {
    // Gives nothing if the days did not rise, and the grouping below then does the work.
    if (auto ranges = dayRangesInOrder(points)) {
      result.ranges = std::move(*ranges);
      return result;
    }
  }
  // Handles points in any order; the marks then follow the first appearance of each day.
  for (const auto& [day, members] : groupByInterval(points, CalendarUnit::day)) {
    double low = INFINITY, high = -INFINITY, dateSum = 0;
    for (int index : members) {
      low = std::min(low, points[index].value);
      high = std::max(high, points[index].value);
      dateSum += points[index].date;
    }
    appendDayRange(result.ranges, day, members.size(), low, high, dateSum);
  }
  return result;
}

ChartSeries::Runs runs(const ChartSeries& series) {
  ChartSeries::Runs result;
  const QList<ChartPoint> sorted = sortedByDate(series.points);
  // Two points have only one interval and so nothing to compare it with; they stay one solid run,
  // as does an empty series.
  if (sorted.size() < 3) {
    result.solid.append({series.name, sorted});
    return result;
  }
  QList<double> intervals;
  intervals.reserve(sorted.size() - 1);
  for (int i = 1; i < sorted.size(); ++i) intervals.append(sorted[i].date - sorted[i - 1].date);
  std::sort(intervals.begin(), intervals.end());
  // A gap is more than five times the median interval, but at least 60 days. Weekly points give 35
  // days, so 60 applies; points 30 days apart give 150. For an even number of intervals the upper
  // of the two middle ones is used.
  const double threshold = std::max(5 * intervals[intervals.size() / 2], 60 * kSecondsPerDay);
  // Runs are cut out of the sorted list whole, so the points are copied once.
  qsizetype runStart = 0;
  // The run covers runStart up to but not including end, and its number is the count of runs
  // closed before it.
  auto closeRun = [&](qsizetype end) {
    result.solid.append(
        {series.name + '-' + QString::number(result.solid.size()), sorted.mid(runStart, end - runStart)});
  };
  for (qsizetype i = 1; i < sorted.size(); ++i) {
    if (sorted[i].date - sorted[i - 1].date > threshold) {
      closeRun(i);
      // A gap holds the last point before it and the first one after, both of which also belong to
      // their solid runs.
      result.gaps.append({series.name + QStringLiteral("-gap-") + QString::number(result.gaps.size()),
                          {sorted[i - 1], sorted[i]}});
      runStart = i;
    }
  }
  closeRun(sorted.size());
  return result;
}

// smoothingFromRaw() compares against these same texts, so changing one means that the earlier
// text is no longer recognised.
QString rawValue(Smoothing smoothing) {
  switch (smoothing) {
    case Smoothing::automatic:
      return QStringLiteral("Auto");
    case Smoothing::raw:
      return QStringLiteral("Every reading");
    case Smoothing::weekly:
      return QStringLiteral("Weekly average");
    case Smoothing::monthly:
      return QStringLiteral("Monthly average");
    case Smoothing::rolling:
      return QStringLiteral("30-day rolling average");
  }
  return {};
}

// The list also decides what smoothingFromRaw() can recognise: a new kind of smoothing must be
// added here as well as in rawValue().
const QList<Smoothing>& allSmoothings() {
  static const QList<Smoothing> all{Smoothing::automatic, Smoothing::raw, Smoothing::weekly,
                                    Smoothing::monthly, Smoothing::rolling};
  return all;
}

std::optional<Smoothing> smoothingFromRaw(const QString& raw) {
  for (Smoothing s : allSmoothings())
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

QList<double> condensed(const QList<double>& input, int count) {
  // The slices are laid out from the total, so the finite values have to be counted before any is
  // added.
  qsizetype finite = 0;
  for (double v : input) finite += std::isfinite(v) ? 1 : 0;
  Condensing condensing(finite, count);
  for (double v : input) condensing.add(v);
  return condensing.result();
}

// The k-th slice runs from floor(n/count * k) to floor(n/count * (k + 1)), at least one value long;
// its values are summed in their order.
Condensing::Condensing(qsizetype finite, int count) : n_(finite), count_(count) {
  // Ten values in 4 slices give a step of 2.5 and bounds of 0, 2, 5, 7 and 10, so slices of 2, 3,
  // 2 and 3 values. With as many slices as values or more, the values pass through unchanged.
  if (count_ > 0 && count_ < n_) {
    step_ = static_cast<double>(n_) / count_;
    values_.reserve(count_);
    end_ = std::min<qsizetype>(std::max<qsizetype>(static_cast<qsizetype>(step_), 1), n_);
  } else if (count_ > 0) {
    values_.reserve(n_);
  }
}

void Condensing::closeSlice() {
  // The number of means so far is the index of the slice being closed, so its start can be worked
  // out again and need not be stored.
  const qsizetype start = static_cast<qsizetype>(step_ * static_cast<double>(values_.size()));
  values_.append(sum_ / static_cast<double>(end_ - start));
  sum_ = 0;
  const qsizetype k = values_.size();
  // After the last slice there is no next end to set.
  if (k < count_) {
    const qsizetype next = static_cast<qsizetype>(step_ * static_cast<double>(k));
    end_ = std::min<qsizetype>(std::max<qsizetype>(static_cast<qsizetype>(step_ * (k + 1)), next + 1), n_);
  }
}

void Condensing::add(double value) {
  // Skipped values are not counted, so seen_ stays in step with the finite total given at
  // construction; values beyond that total are ignored.
  if (!std::isfinite(value) || seen_ >= n_ || count_ <= 0) return;
  ++seen_;
  if (count_ >= n_) {
    values_.append(value);
    return;
  }
  sum_ += value;
  // A mean appears only once its slice is full. If fewer values arrive than were announced, the
  // unfinished slice is missing from result().
  if (seen_ == end_) closeSlice();
}

QList<double> Condensing::result() const {
  return values_;
}

}  // namespace orvane::app
