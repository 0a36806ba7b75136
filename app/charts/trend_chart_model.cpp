/*
 * Turns raw series into data that is ready to draw, and derives the axes, event clusters, keyboard
 * order and texts from it. The prepared series come first: their flattened points set both
 * domains, the date domain then selects and groups the events, and the clusters give the disc rows
 * and the event key. A HoverRef is only a pair of positions in the prepared list, so keyboard
 * order, time index and refs must be derived again whenever that list changes. The functions keep
 * no state between calls; only SeriesTimeIndex does, and it has to be built before it is queried.
 */
#include "charts/trend_chart_model.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/format.h"
#include "kit/plural.h"

namespace orvane::app {

namespace {

// Measured in steps, not in axis units: it nudges quotients before floor and ceil, and is
// multiplied by the step where a tick is compared with zero.
constexpr double kTolerance = 1e-9;

// The factor is the power of ten to keep: 100 keeps two decimals (3.14159 becomes 314, then 3.14)
// and 10 keeps one.
double roundTo(double value, double factor) {
  return std::round(value * factor) / factor;
}

// Trimming removes the space left behind by an empty unit.
QString valueWithUnit(double value, const QString& unit) {
  return (Fmt::number(roundTo(value, 100)) + ' ' + unit).trimmed();
}

}  // namespace

// Every case appends exactly one series per input, even an empty one, so a series index means the
// same before and after. A new smoothing case must append too, or all later series would shift.
QList<ChartSeries> prepareSeries(const QList<ChartSeries>& input, Smoothing smoothing, bool bars,
                                 bool compact) {
  QList<ChartSeries> prepared;
  prepared.reserve(input.size());
  const int limit = SmoothingLimits::automatic(compact);
  for (const ChartSeries& raw : input) {
    const ChartSeries series = finiteSeries(raw);
    if (bars) {
      prepared.append(series);
      continue;
    }
    // Guards only the weekly, monthly and rolling cases, where a short series passes through
    // ungrouped; the automatic case relies on its own limit instead.
    const bool few = series.points.size() <= SmoothingLimits::few;
    switch (smoothing) {
      case Smoothing::automatic:
        prepared.append(thinned(series, limit));
        break;
      case Smoothing::raw:
        prepared.append(series);
        break;
      case Smoothing::weekly:
        prepared.append(few ? series : bucketed(series, CalendarUnit::weekOfYear));
        break;
      case Smoothing::monthly:
        prepared.append(few ? series : bucketed(series, CalendarUnit::month));
        break;
      case Smoothing::rolling:
        // The rolling pass sees all points and sampling picks from its result. In the other order
        // the window would be computed from points already thinned out.
        prepared.append(few ? series : sampled(rolling(series, 30), 400));
        break;
    }
  }
  return prepared;
}

// With several series the result is not in date order, so its first and last entries are not the
// earliest and latest; latestPoint and xDomain scan the whole list.
QList<ChartPoint> drawnPoints(const QList<ChartSeries>& prepared) {
  QList<ChartPoint> points;
  qsizetype total = 0;
  for (const ChartSeries& s : prepared) total += s.points.size();
  points.reserve(total);
  for (const ChartSeries& s : prepared) points.append(s.points);
  return points;
}

// The pointer refers into the caller's list and is valid only while that list lives unchanged.
const ChartPoint* latestPoint(const QList<ChartPoint>& points) {
  const ChartPoint* latest = nullptr;
  for (const ChartPoint& p : points)
    if (!latest || p.date > latest->date) latest = &p;
  return latest;
}

DateDomain xDomain(const QList<ChartPoint>& points, TimeRange range, bool bars, const CustomPeriod& period,
                   Instant now) {
  // Without points both bounds stay at now, so a range without a start still yields a window
  // around the current instant.
  Instant lower = now, upper = now;
  if (!points.isEmpty()) {
    lower = upper = points.front().date;
    for (const ChartPoint& p : points) {
      lower = std::min(lower, p.date);
      upper = std::max(upper, p.date);
    }
  }
  const std::optional<Instant> start = range.start(period);
  if (!start) {
    // The padding is 2% of the span, but at least 2 days for lines and 20 for bars. Points spread
    // over 365 days get 7.3 days on each side as lines, while 50 days would give 1 day and are
    // raised to 2.
    const double pad = std::max(0.02 * (upper - lower), (bars ? 20 : 2) * kSecondsPerDay);
    return {lower - pad, upper + pad};
  }
  Instant end = now;
  // The last day of a custom period counts in full, so the axis runs to the instant of the day
  // after it.
  if (range.value() == TimeRange::custom) end = instantOfDay(period.days().to.addDays(1));
  // Points outside the period widen the axis instead of falling off it.
  DateDomain domain{std::min(*start, lower), std::max(end, upper)};
  if (domain.lower > domain.upper) std::swap(domain.lower, domain.upper);
  return domain;
}

// Works in stages whose order matters: data extremes, a minimum height, a nearby band edge, 10%
// padding, then rounding outwards to half steps. The band is weighed against the widened height,
// and padding comes after it so that an included band edge does not sit on the border.
ValueDomain yDomain(const QList<ChartPoint>& points, bool bars, const std::optional<ReferenceBand>& band) {
  double bottom = 0, top = 1;
  if (!points.isEmpty()) {
    bottom = INFINITY;
    top = -INFINITY;
    for (const ChartPoint& p : points) {
      // Lines take in the low and high of grouped points so that their spread fits the plot; bars
      // show only the value.
      bottom = std::min(bottom, bars ? p.value : p.low.value_or(p.value));
      top = std::max(top, bars ? p.value : p.high.value_or(p.value));
    }
  }
  if (bottom > top) std::swap(bottom, top);
  if (bars) {
    bottom = 0;
  } else {
    // The height is at least 15% of the largest magnitude, or a tiny wobble would fill the plot.
    // Values from 98 to 102 need 15.3, so the window becomes 92.35 to 107.65 around the middle,
    // 100.
    const double m = 0.15 * std::max(std::fabs(bottom), std::fabs(top));
    if (top - bottom < m) {
      const double mid = (bottom + top) / 2;
      bottom = mid - m / 2;
      top = mid + m / 2;
      // Percentages that never exceed 100 keep their axis at 100 at most.
      const bool percent = !points.isEmpty() && points.front().unit == QLatin1String("%");
      const bool noneAbove =
          std::none_of(points.cbegin(), points.cend(), [](const ChartPoint& p) { return p.value > 100; });
      if (percent && top > 100 && noneAbove) {
        // The window is moved down rather than cut, so it keeps its minimum height: 97 to 99 %
        // first gives 90.575 to 105.425, then 85.15 to 100 at this stage.
        bottom -= top - 100;
        top = 100;
      }
    }
    // A band edge extends the axis only when it lies within 1.5 data heights; a distant one would
    // flatten the data. With data from 90 to 110 the reach is 30: an upper edge at 135 is
    // included, one at 145 is not. The reach is fixed before either edge moves, so one edge cannot
    // help the other in.
    const double reach = 1.5 * std::max({top - bottom, 0.02 * std::fabs(top), 1e-9});
    if (band) {
      if (band->low && *band->low < bottom && bottom - *band->low <= reach) bottom = *band->low;
      if (band->high && *band->high > top && *band->high - top <= reach) top = *band->high;
    }
  }
  double span = top - bottom;
  // For lines this happens when all values are zero, because the minimum height above is then zero
  // as well.
  if (span <= 0) span = std::max(0.1 * std::fabs(top), 1.0);
  const double lower = bars ? bottom : bottom - 0.1 * span;
  const double upper = top + 0.1 * span;
  double step = 1;
  // A quarter of the padded height is rounded to 1, 2, 5 or 10 times a power of ten and then
  // halved, so the ends snap to a finer grid than that rounded step. For values from 98 to 102 the
  // padded window is 90.82 to 109.18, raw is 4.59, the step is 2.5 and the domain ends up as 90 to
  // 110.
  const double raw = (upper - lower) / 4;
  if (raw > 0 && std::isfinite(raw)) {
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double r = raw / mag;
    const double multiplier = r < 1.5 ? 1 : r < 3 ? 2 : r < 7 ? 5 : 10;
    step = mag * multiplier / 2;
  }
  // Division leaves crumbs (0.1 / 0.025 is not quite 4), so whole multiples are snapped first.
  double niceLower = std::floor(lower / step + kTolerance) * step;
  // Padding and rounding can slip below zero without any negative data: values from 1 to 20 give
  // -0.9, then -2.5. The axis then starts at 0, unless a value or a low is itself negative.
  const bool anyNegative = std::any_of(points.cbegin(), points.cend(),
                                       [](const ChartPoint& p) { return p.low.value_or(p.value) < 0; });
  if (!anyNegative && niceLower < 0) niceLower = 0;
  double niceUpper = std::ceil(upper / step - kTolerance) * step;
  // Keeps the domain at least one step high.
  if (niceUpper <= niceLower) niceUpper = niceLower + step;
  return {niceLower, niceUpper};
}

QList<AnnotationCluster> visibleAnnotations(const QList<ChartAnnotation>& annotations,
                                            const DateDomain& domain) {
  QList<ChartAnnotation> visible;
  for (const ChartAnnotation& a : annotations)
    if (domain.contains(a.date)) visible.append(a);
  // The id settles equal dates, so grouping and numbering do not depend on the order in which the
  // events were passed.
  std::stable_sort(visible.begin(), visible.end(), [](const ChartAnnotation& a, const ChartAnnotation& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.id < b.id;
  });
  // Events join a cluster by their distance to its first item, not to its latest one, so a chain
  // of close events cannot grow without end. Over 100 days the threshold is 2 days: of events on
  // days 0, 1.5 and 3 the first two share a cluster and the third starts a new one. The 30-day cap
  // takes over once the span exceeds 1,500 days.
  const double threshold = std::min(0.02 * domain.span(), 30 * kSecondsPerDay);
  QList<AnnotationCluster> clusters;
  for (const ChartAnnotation& a : visible) {
    if (!clusters.isEmpty() && a.date - clusters.back().items.front().date <= threshold)
      clusters.back().items.append(a);
    else
      clusters.append(AnnotationCluster{{a}});
  }
  // Only the latest 8 clusters remain. This happens before numbering, so number 1 is the first
  // cluster kept, not the first event in the data.
  if (clusters.size() >= 9) clusters = clusters.mid(clusters.size() - 8);
  return clusters;
}

// Each disc depends on the one before it, so the state is replayed from the first cluster, which
// is never raised. A disc rises when it is closer than 3.5% of the span to its predecessor and
// that one is not raised. Over 100 days, clusters on days 0, 3, 6 and 9 come out low, raised, low,
// raised.
bool raised(const QList<AnnotationCluster>& clusters, int index, double spanDays) {
  bool previousRaised = false;
  for (int i = 1; i <= index && i < clusters.size(); ++i) {
    const double gap = clusters[i].items.front().date - clusters[i - 1].items.front().date;
    const bool current = gap < spanDays * kSecondsPerDay * 0.035 && !previousRaised;
    previousRaised = current;
  }
  // The loop stops at the last cluster, so without the range test an index past the end would
  // report that cluster's state.
  return index >= 1 && index < clusters.size() && previousRaised;
}

QString accessibilitySummary(const QList<ChartPoint>& points, TimeRange range, const CustomPeriod& period) {
  const ChartPoint* latest = latestPoint(points);
  if (!latest) return QStringLiteral("Chart, no data");
  // Phrase, value and date are filled in by a single call, so text in one of them that looks like
  // a place marker is not replaced by the next.
  return QStringLiteral("Chart of %1 values, %2. Latest %3 on %4.")
      .arg(Fmt::count(points.size()))
      .arg(range.phrase(period), (Fmt::number(latest->value) + ' ' + latest->unit).trimmed(),
           Fmt::date(isoDay(latest->date)));
}

QString emptyMessage(TimeRange range, const CustomPeriod& period) {
  if (range.value() == TimeRange::all) return QStringLiteral("No numeric results to chart.");
  QString phrase = range.phrase(period);
  // A phrase such as "last 30 days" ends up as "No results in the past 30 days."; a phrase without
  // "last " is used as it is.
  phrase.replace(QStringLiteral("last "), QStringLiteral("past "));
  return QStringLiteral("No results in the ") + phrase + '.';
}

QList<HoverRef> ordered(const QList<ChartSeries>& series) {
  QList<HoverRef> order;
  for (int s = 0; s < series.size(); ++s)
    for (int p = 0; p < series[s].points.size(); ++p) order.append({s, p});
  // The refs start out in series order, which a stable sort preserves for equal dates. The binary
  // search in stepTarget depends on this date order.
  std::stable_sort(order.begin(), order.end(), [&](const HoverRef& a, const HoverRef& b) {
    return series[a.series].points[a.point].date < series[b.series].points[b.point].date;
  });
  return order;
}

std::optional<HoverRef> nearest(std::optional<Instant> date, const QList<ChartSeries>& series) {
  if (!date) return std::nullopt;
  std::optional<HoverRef> best;
  double bestDistance = INFINITY;
  for (int s = 0; s < series.size(); ++s) {
    for (int p = 0; p < series[s].points.size(); ++p) {
      const double distance = std::fabs(series[s].points[p].date - *date);
      // The comparison is strict, so an equally close point found later does not replace the
      // earlier one.
      if (distance < bestDistance) {
        bestDistance = distance;
        best = HoverRef{s, p};
      }
    }
  }
  return best;
}

// Stores positions, not points. Build it again after any change to the series and query it with
// the same list, otherwise the positions name wrong points or run past the end.
void SeriesTimeIndex::build(const QList<ChartSeries>& series) {
  order_.clear();
  order_.reserve(series.size());
  for (const ChartSeries& s : series) {
    QList<int> indices(s.points.size());
    for (int i = 0; i < indices.size(); ++i) indices[i] = i;
    // Starting from ascending positions, the stable sort keeps equal dates in stored order, which
    // the run lookup in the query relies on.
    std::stable_sort(indices.begin(), indices.end(),
                     [&](int a, int b) { return s.points[a].date < s.points[b].date; });
    order_.append(std::move(indices));
  }
}

// Only two points per series can be closest: the first one at or after the date, and the first of
// the run of equal dates just before it. With points on days 1, 5, 5 and 9, a query for day 6
// compares day 9 (distance 3) with the first day 5 (distance 1) and returns position 1.
std::optional<HoverRef> SeriesTimeIndex::nearest(Instant date, const QList<ChartSeries>& series) const {
  std::optional<HoverRef> best;
  double bestDistance = INFINITY;
  for (int s = 0; s < series.size() && s < order_.size(); ++s) {
    const QList<int>& byDate = order_[s];
    const QList<ChartPoint>& points = series[s].points;
    if (byDate.isEmpty()) continue;
    // Points of equal date sit together in stored order, so the first of a run is the earliest point.
    auto above = std::lower_bound(byDate.cbegin(), byDate.cend(), date,
                                  [&](int index, Instant d) { return points[index].date < d; });
    std::optional<int> candidate;
    double distance = INFINITY;
    // When both sides are equally far, the smaller stored position wins, as in the linear scan.
    // For points stored as day 4 and day 8, a query for day 6 looks at position 1 first and then
    // switches to 0.
    auto consider = [&](int index) {
      const double d = std::fabs(points[index].date - date);
      if (d < distance || (d == distance && index < *candidate)) {
        distance = d;
        candidate = index;
      }
    };
    if (above != byDate.cend()) consider(*above);
    if (above != byDate.cbegin()) {
      const Instant belowDate = points[*(above - 1)].date;
      auto runStart = std::lower_bound(byDate.cbegin(), above, belowDate,
                                       [&](int index, Instant d) { return points[index].date < d; });
      consider(*runStart);
    }
    if (candidate && distance < bestDistance) {
      bestDistance = distance;
      best = HoverRef{s, *candidate};
    }
  }
  return best;
}

std::optional<int> stepTarget(const QList<HoverRef>& order, const QList<ChartSeries>& series,
                              std::optional<int> keyIndex, std::optional<Instant> anchor,
                              std::optional<int> by, std::optional<int> to) {
  const qsizetype n = order.size();
  if (n == 0) return std::nullopt;
  auto dateAt = [&](qsizetype i) { return series[order[i].series].points[order[i].point].date; };
  // Starting one past the end lets a first step back land on the newest point: with 12 entries, -1
  // gives 11. A first step forward gives 13 and is clamped to 11 too.
  qint64 current = n;
  if (keyIndex) {
    current = *keyIndex;
  } else if (anchor) {
    // The order is sorted by date: the closest date is at the first entry not before the anchor or
    // at the first entry of the run just before it; the earlier index wins a tie.
    qsizetype lo = 0, hi = n;
    while (lo < hi) {
      const qsizetype mid = (lo + hi) / 2;
      if (dateAt(mid) < *anchor)
        lo = mid + 1;
      else
        hi = mid;
    }
    std::optional<qsizetype> best;
    if (lo > 0) {
      qsizetype runStart = lo - 1;
      while (runStart > 0 && dateAt(runStart - 1) == dateAt(lo - 1)) --runStart;
      best = runStart;
    }
    if (lo < n && (!best || std::fabs(dateAt(lo) - *anchor) < std::fabs(dateAt(*best) - *anchor))) best = lo;
    // Always set here: with n above zero, either lo is positive or it is 0 and thus below n.
    current = *best;
  }
  // A given position overrides the delta. The sum is taken in 64 bits, so a very large delta is
  // clamped rather than overflowing.
  const qint64 target = to ? static_cast<qint64>(*to) : current + by.value_or(0);
  return static_cast<int>(std::clamp<qint64>(target, 0, n - 1));
}

QString dateText(const ChartPoint& point) {
  const QDate day = localDay(point.date);
  const QString iso = day.toString(QStringLiteral("yyyy-MM-dd"));
  // A point without a bucket is treated as a single day.
  switch (point.bucket.value_or(CalendarUnit::day)) {
    case CalendarUnit::month:
      // The C locale keeps the month name in English whatever the user's locale is, matching the
      // fixed English texts around it.
      return QLocale::c().monthName(day.month()) + ' ' + QString::number(day.year());
    case CalendarUnit::quarter:
      return QStringLiteral("Quarter from ") + Fmt::date(iso.left(7));
    case CalendarUnit::weekOfYear:
      return QStringLiteral("Week of ") + Fmt::date(iso);
    case CalendarUnit::day:
      break;
  }
  return Fmt::date(iso);
}

// Missing parts are left out instead of added empty, so the joined text has no stray commas. The
// position is spoken only when the count is given too.
QString spoken(const ChartPoint& point, const ChartSeries& series, std::optional<int> position,
               std::optional<int> count) {
  QStringList parts{valueWithUnit(point.value, point.unit)};
  if (point.isFlagged())
    parts << QStringLiteral("flagged ") + *point.flag + QStringLiteral(" in the document");
  parts << dateText(point) + (point.time ? QStringLiteral(", ") + *point.time : QString());
  if (point.count > 1)
    parts << QStringLiteral("average of %1 %2").arg(Fmt::count(point.count), series.countNoun);
  if (point.context && !point.context->isEmpty()) parts << *point.context;
  parts << point.source.value_or(series.name);
  if (position && count) parts << QStringLiteral("%1 of %2").arg(*position).arg(*count);
  return parts.join(QStringLiteral(", "));
}

// Tries growing steps and takes the first that yields no more than the desired number of ticks.
// For 90 to 110 with 4 desired, the base is 1; a step of 5 would give 5 ticks, so 10 is chosen and
// the ticks are 90, 100 and 110.
QList<double> valueTicks(const ValueDomain& domain, int desired) {
  const double span = domain.upper - domain.lower;
  // Written as a negation so that a NaN span is caught as well.
  if (!(span > 0) || !std::isfinite(span)) return {domain.lower};
  const double base = std::pow(10.0, std::floor(std::log10(span / std::max(desired, 1))));
  for (double multiplier : {1.0, 2.0, 2.5, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0}) {
    const double step = base * multiplier;
    const double first = std::ceil(domain.lower / step - kTolerance);
    const double last = std::floor(domain.upper / step + kTolerance);
    if (last - first + 1 > desired) continue;
    QList<double> ticks;
    for (double k = first; k <= last; ++k) {
      const double tick = k * step;
      // Rounding up a small negative quotient yields negative zero; this makes it a plain 0.
      ticks.append(std::fabs(tick) < step * kTolerance ? 0.0 : tick);
    }
    return ticks;
  }
  return {domain.lower, domain.upper};
}

namespace {

// The table below must stay sorted by approxDays because the first interval that fits is taken.
// That length only serves the choice; the ticks themselves follow the calendar.
struct TickInterval {
  CalendarUnit unit;
  int count;
  double approxDays;
};

}  // namespace

QList<Instant> dateTicks(const DateDomain& domain, int desired) {
  static const TickInterval intervals[] = {
      {CalendarUnit::day, 1, 1},         {CalendarUnit::day, 2, 2},
      {CalendarUnit::weekOfYear, 1, 7},  {CalendarUnit::weekOfYear, 2, 14},
      {CalendarUnit::month, 1, 30.4},    {CalendarUnit::month, 2, 60.9},
      {CalendarUnit::month, 3, 91.3},    {CalendarUnit::month, 6, 182.6},
      {CalendarUnit::month, 12, 365.25}, {CalendarUnit::month, 24, 730.5},
      {CalendarUnit::month, 60, 1826},   {CalendarUnit::month, 120, 3652},
      {CalendarUnit::month, 240, 7305},  {CalendarUnit::month, 600, 18262},
      {CalendarUnit::month, 1200, 36525}};
  const double spanDays = domain.spanDays();
  if (!(spanDays > 0) || !std::isfinite(spanDays)) return {};
  // The longest interval stands in when none brings the count down to the desired number. Over 100
  // days with 6 desired, two weeks give 7.1 and are refused, one month gives 3.3 and is taken.
  const TickInterval* chosen = &intervals[std::size(intervals) - 1];
  for (const TickInterval& interval : intervals) {
    if (spanDays / interval.approxDays <= desired) {
      chosen = &interval;
      break;
    }
  }
  QList<Instant> ticks;
  QDate day = localDay(domain.lower);
  if (chosen->unit == CalendarUnit::month) {
    // Months counted from year 0 so that 3-, 6- and 12-month ticks start quarters, halves and years.
    qint64 month = qint64(day.year()) * 12 + day.month() - 1;
    // Rounds up to the next multiple of the count. February 2024 is month 24289; with a count of 3
    // it becomes 24291, April 2024, while January (24288) stays.
    month = (month + chosen->count - 1) / chosen->count * chosen->count;
    for (; ticks.size() < 1000; month += chosen->count) {
      const Instant t =
          instantOfDay(QDate(static_cast<int>(month / 12), static_cast<int>(month % 12) + 1, 1));
      if (t > domain.upper) break;
      // The first candidate can lie before the domain, since a month tick falls on the 1st even if
      // the domain starts mid-month.
      if (t >= domain.lower) ticks.append(t);
    }
    return ticks;
  }
  // Steps back to the Monday of the week: a Thursday is day 4 and moves by -3.
  if (chosen->unit == CalendarUnit::weekOfYear) day = day.addDays(1 - day.dayOfWeek());
  const int stepDays = chosen->unit == CalendarUnit::weekOfYear ? 7 * chosen->count : chosen->count;
  // Ties two-day ticks to even Julian day numbers, so they keep their dates when the domain moves
  // by a day.
  if (chosen->unit == CalendarUnit::day && chosen->count > 1 && day.toJulianDay() % chosen->count != 0)
    day = day.addDays(chosen->count - day.toJulianDay() % chosen->count);
  for (; ticks.size() < 1000; day = day.addDays(stepDays)) {
    const Instant t = instantOfDay(day);
    if (t > domain.upper) break;
    if (t >= domain.lower) ticks.append(t);
  }
  return ticks;
}

QString dateTickLabel(Instant tick, double spanDays) {
  const QDate day = localDay(tick);
  if (spanDays > 1500) return QString::number(day.year());
  if (spanDays > 100) {
    const QString monthYear = Fmt::date(day.toString(QStringLiteral("yyyy-MM")));  // "Mar 2024"
    // Relies on the year coming last: "Mar 2024" is cut at its last space and becomes "Mar 24".
    return monthYear.left(monthYear.lastIndexOf(' ')) + ' ' + day.toString(QStringLiteral("yy"));
  }
  const QString full = Fmt::date(day.toString(QStringLiteral("yyyy-MM-dd")));  // "12 Mar 2024"
  return full.left(full.lastIndexOf(' '));
}

QStringList TooltipContent::lines() const {
  QStringList all{(value + ' ' + unit).trimmed()};
  if (flag) all << *flag;
  all << date << details << source;
  if (!hint.isEmpty()) all << hint;
  return all;
}

TooltipContent tooltipContent(const ChartPoint& point, const ChartSeries& series,
                              const TooltipContext& context) {
  TooltipContent content;
  content.value = Fmt::number(roundTo(point.value, 100));
  content.unit = point.unit;
  if (point.isFlagged()) content.flag = point.flag;
  content.date = dateText(point) + (point.time ? QStringLiteral(", ") + *point.time : QString());
  if (point.context && !point.context->isEmpty()) content.details << *point.context;
  // The range is shown only when both ends are known, rounded to one decimal while the value keeps
  // two: a low of 4.86 reads 4.9.
  if (point.count >= 2 && point.low && point.high) {
    content.details << QStringLiteral("Average of %1 %2 · %3–%4")
                           .arg(Fmt::count(point.count), series.countNoun, Fmt::axis(roundTo(*point.low, 10)),
                                Fmt::axis(roundTo(*point.high, 10)));
  } else if (point.count >= 2 && !point.low) {
    content.details << QStringLiteral("Average of %1 %2").arg(Fmt::count(point.count), series.countNoun);
  }
  if (point.original) content.details << QStringLiteral("In the document: ") + *point.original;
  if (!context.compact && point.refRange && !point.refRange->isEmpty())
    content.details << QStringLiteral("Reference: ") + *point.refRange;
  content.source = point.source.value_or(series.name);
  if (!context.compact) {
    // Opening needs both a document on the point and a host that can open it. The keyboard hint
    // takes precedence over the mouse hints, and with a selection a single click selects, so the
    // page opens on a double click.
    const bool opens = point.docID && context.canOpen;
    if (context.keyStepping) {
      content.hint = QStringLiteral("← → to step") +
                     (opens ? QStringLiteral(" · Return opens the page") : QString()) +
                     QStringLiteral(" · Esc to end");
    } else if (opens) {
      content.hint = context.hasSelection ? QStringLiteral("Click to select · double-click to open the page")
                                          : QStringLiteral("Click to open the page");
    } else if (context.hasSelection) {
      content.hint = QStringLiteral("Click to find it in the table");
    }
  }
  return content;
}

// The tooltip hangs 10 beyond the point, on the side with more room. At width 600, x = 300 gives a
// leading inset of 310, and x = 400 gives a trailing inset of 210, measured from the right. The
// cap leaves 120 for the tooltip; the outer max makes the inset 0 when the plot is narrower than
// that.
TooltipPlacement tooltipPlacement(double x, double width) {
  if (x <= 0.55 * width) return {false, std::max(0.0, std::min(x + 10, width - 120))};
  return {true, std::max(0.0, std::min((width - x) + 10, width - 120))};
}

QList<LegendItem> legendItems(const QList<ChartSeries>& prepared, bool bars,
                              const std::optional<ReferenceBand>& band) {
  QList<LegendItem> items;
  if (prepared.size() > 1)
    for (const ChartSeries& s : prepared) items.append({LegendSwatch::series, s.name, s.color});
  auto anyPoint = [&](auto predicate) {
    return std::any_of(prepared.cbegin(), prepared.cend(), [&](const ChartSeries& s) {
      return std::any_of(s.points.cbegin(), s.points.cend(), predicate);
    });
  };
  // Spread, day ranges and gaps are explained for lines only; yDomain likewise ignores low and
  // high for bars. Flagged points and the band are listed for both kinds.
  if (!bars) {
    if (anyPoint([](const ChartPoint& p) { return p.low.has_value(); }))
      items.append({LegendSwatch::spread, QStringLiteral("Lowest–highest in each week or month"), {}});
    if (std::any_of(prepared.cbegin(), prepared.cend(),
                    [](const ChartSeries& s) { return !s.ranges.isEmpty(); }))
      items.append(
          {LegendSwatch::dayRange, QStringLiteral("Lowest–highest on days with several readings"), {}});
    if (std::any_of(prepared.cbegin(), prepared.cend(),
                    [](const ChartSeries& s) { return !runs(s).gaps.isEmpty(); }))
      items.append({LegendSwatch::gap, QStringLiteral("Faint line: no results in between"), {}});
  }
  if (anyPoint([](const ChartPoint& p) { return p.isFlagged(); }))
    items.append({LegendSwatch::flagged, QStringLiteral("Flagged in the document"), {}});
  if (band) items.append({LegendSwatch::reference, band->caption, {}});
  return items;
}

// Events of one cluster share its number, counted from 1: clusters {A, B} and {C} give 1 A, 1 B, 2
// C.
QList<EventKeyEntry> eventKeyEntries(const QList<AnnotationCluster>& clusters) {
  QList<EventKeyEntry> entries;
  for (int k = 0; k < clusters.size(); ++k)
    for (const ChartAnnotation& event : clusters[k].items) entries.append({k + 1, event});
  return entries;
}

}  // namespace orvane::app
