#include "model/labs/metric_series.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <thread>

#include <QHash>

#include "charts/trend_chart_model.h"
#include "core/text/worker_pool.h"
#include "kit/format.h"
#include "model/labs/metric_data.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

using platform::LargeVector;

namespace {

// A text that many rows share (a unit), as a copy of this thread's own: threads that each
// take a reference to one text contend for its count, which costs more than copying it once.
const QString& threadCopy(const QString& text) {
  thread_local QString shared, copy;
  if (text.isEmpty()) return text;
  if (text.constData() != shared.constData() || text.size() != shared.size()) {
    shared = text;
    copy = QString(text.constData(), text.size());
  }
  return copy;
}

// A meter's readings follow one another with one source: its label is written once per run (per
// thread: the chart's points and the table's texts are made in slices side by side).
QString runLabel(const QString& source, const QString& detail) {
  thread_local QString lastSource, lastDetail, label;
  if (label.isNull() || source != lastSource || detail != lastDetail) {
    lastSource = source;
    lastDetail = detail;
    label = MetricData::sourceLabel(source, detail);
  }
  return label;
}

// Positions in date order, as a stable sort leaves them: the points are then made once, in that
// order, instead of being made and then moved about (they are heavy), and a list in order is shared
// as it is by the series' transforms.
LargeVector<std::size_t> dateOrder(const LargeVector<Instant>& dates) {
  LargeVector<std::size_t> order(dates.size());
  // Groups come newest first as a rule: their runs of equal dates are then taken from the last
  // to the first, each in its own order, which is the stable sort's order without sorting.
  if (std::is_sorted(dates.rbegin(), dates.rend())) {
    std::size_t k = 0;
    for (std::size_t end = dates.size(); end > 0;) {
      std::size_t begin = end - 1;
      while (begin > 0 && dates[begin - 1] == dates[end - 1]) --begin;
      for (std::size_t i = begin; i < end; ++i) order[k++] = i;
      end = begin;
    }
    return order;
  }
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&dates](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
  return order;
}

}  // namespace

QString pointSource(const QString& source, const QString& detail) {
  return source == QLatin1String("document") ? detail : runLabel(source, detail);
}

void inSlices(std::size_t count, const std::function<void(std::size_t from, std::size_t to)>& make) {
  constexpr std::size_t kSlice = 4096, kWorkers = 4;
  const std::size_t slices = (count + kSlice - 1) / kSlice;
  const std::size_t threads = std::min<std::size_t>(
      {slices, kWorkers, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  WorkerPool::forEach(slices, threads, {}, [&](std::size_t, std::size_t slice) {
    make(slice * kSlice, std::min(count, (slice + 1) * kSlice));
  });
}

std::int64_t MetricData::atOf(const MetricGroup& group) {
  for (std::size_t k = 0; k < group.size(); ++k)
    if (group.store().hasAt(group.position(k))) return group.position(k);
  return -1;
}

std::optional<Instant> MetricData::momentOfGroup(const MetricGroup& group, std::int64_t at) {
  const MeasurementStore& rows = group.store();
  const QString& date = rows.date(group.position(0));
  if (at < 0) return momentOf(std::nullopt, date);
  return rows.moment(static_cast<std::uint32_t>(at), date);
}

std::optional<ChartPoint> MetricData::point(const MetricGroup& group) const {
  if (group.empty()) return std::nullopt;
  if (!charted(group.position(0))) return std::nullopt;
  const std::int64_t at = atOf(group);
  const auto moment = momentOfGroup(group, at);
  if (!moment) return std::nullopt;
  ChartPoint p;
  fillPoint(p, group, at, *moment);
  return p;
}

void MetricData::fillPoint(ChartPoint& p, const MetricGroup& group, std::int64_t at, Instant moment) const {
  const StoredRow first = group.front();
  p.date = moment;
  p.value = *first.value;
  p.unit = threadCopy(first.unit);
  p.flag = first.flagValue();
  p.source = pointSource(first.source, first.detail);
  if (!first.docID.isEmpty()) p.docID = first.docID;
  p.page = first.page;
  if (!first.refRange.isEmpty()) p.refRange = first.refRange;
  if (first.isRecord()) p.original = originalText(first.value, first.valueText);
  if (at >= 0) {
    if (const QString time = group.store().timeText(static_cast<std::uint32_t>(at)); !time.isEmpty())
      p.time = time;
  }
  if (const QString context = contextText(group, true); !context.trimmed().isEmpty()) p.context = context;
  // date|value|document|page|source|context, written once into its final size.
  const QString date = identityNumber(p.date), value = identityNumber(p.value),
                page = QString::number(first.page.value_or(-1));
  const QString& context = p.context ? *p.context : QString();
  p.id.reserve(date.size() + value.size() + first.docID.size() + page.size() + p.source->size() +
               context.size() + 5);
  p.id.append(date).append(u'|').append(value).append(u'|').append(first.docID).append(u'|').append(page);
  p.id.append(u'|').append(*p.source).append(u'|').append(context);
}

QList<ChartSeries> MetricData::series(TimeRange range, ColorBy colorBy, const CustomPeriod& period) const {
  return madeSeries(range, colorBy, period, std::nullopt, false, nullptr);
}

QList<ChartSeries> MetricData::drawnSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                           Smoothing smoothing, bool compact,
                                           std::vector<SeriesValues>* raw) const {
  return madeSeries(range, colorBy, period, smoothing, compact, raw);
}

namespace {

// A charted group (its position in the metric's groups) with the row that gives its time.
struct Placed {
  std::uint32_t group;
  std::int64_t at;
};

// The charted groups of one series with their moments, in the order of the groups.
struct Pending {
  LargeVector<Placed> placed;
  LargeVector<Instant> dates;
};

// By meal group (before, after, not stated), else documents and Apple Health.
using PendingSeries = std::array<Pending, 3>;

// What a series is made for: the raw series (with the marks of days of several readings when
// coloured by source), or one smoothed for drawing, with what statistics read of it before.
struct SeriesAsked {
  const MetricData& data;
  std::optional<Smoothing> smoothing;
  bool compact = false;
  bool byMeal = false;
  std::vector<SeriesValues>* raw = nullptr;
};

// Each pending group's point, made by make(point, position among the pending), in date order.
template <class Make>
QList<ChartPoint> inDateOrder(const Pending& pending, const Make& make) {
  const LargeVector<std::size_t> order = dateOrder(pending.dates);
  QList<ChartPoint> points(static_cast<qsizetype>(order.size()));
  ChartPoint* made = points.data();
  inSlices(order.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) make(made[k], order[k]);
  });
  return points;
}

QList<ChartPoint> pointsOf(const MetricData& data, const Pending& pending) {
  return inDateOrder(pending, [&](ChartPoint& p, std::size_t i) {
    data.fillPoint(p, data.groups[pending.placed[i].group], pending.placed[i].at, pending.dates[i]);
  });
}

// The readings of the pending groups with what averaging them reads (date, value, unit, source),
// in date order, and for each its position among the pending, so that one left alone in its
// interval can be made whole. Units and sources are texts of a few runs: each is kept once.
PlainReadings plainReadingsOf(const MetricData& data, const Pending& pending,
                              LargeVector<std::size_t>& order) {
  order = dateOrder(pending.dates);
  PlainReadings plain;
  plain.dates.reserve(order.size());
  plain.values.reserve(order.size());
  plain.units.reserve(order.size());
  plain.sources.reserve(order.size());
  QHash<QString, int> unitNumbers, sourceNumbers;
  auto numberOf = [](QStringList& texts, QHash<QString, int>& numbers, const QString& text) {
    if (!texts.isEmpty() && texts.back() == text) return static_cast<int>(texts.size() - 1);
    if (const auto known = numbers.constFind(text); known != numbers.constEnd()) return *known;
    const int number = static_cast<int>(texts.size());
    numbers.insert(text, number);
    texts.append(text);
    return number;
  };
  const MeasurementStore& rows = data.groups.store();
  for (std::size_t i : order) {
    const std::uint32_t first = data.groups[pending.placed[i].group].position(0);
    plain.dates.push_back(pending.dates[i]);
    plain.values.push_back(*rows.value(first));
    plain.units.push_back(numberOf(plain.unitTexts, unitNumbers, rows.unit(first)));
    plain.sources.push_back(
        numberOf(plain.sourceTexts, sourceNumbers, pointSource(rows.source(first), rows.detail(first))));
  }
  return plain;
}

// The visible charted groups, each with its time in its series: worked out in slices, then the
// groups put in their series in order.
PendingSeries placedGroups(const MetricData& data, TimeRange range, const CustomPeriod& period, bool byMeal) {
  PendingSeries pending;
  const auto visible = data.visibleGroups(range, period);
  for (Pending& p : pending) {
    p.placed.reserve(visible.size());
    p.dates.reserve(visible.size());
  }
  struct Place {
    int slot = -1;  // none: not charted
    Instant moment = 0;
    std::int64_t at = -1;
  };
  LargeVector<Place> places(visible.size());
  const MeasurementStore& rows = data.groups.store();
  inSlices(visible.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const MetricGroup group = data.groups[visible[k]];
      if (group.empty() || !data.charted(group.position(0))) continue;
      Place& place = places[k];
      place.at = MetricData::atOf(group);
      const auto moment = MetricData::momentOfGroup(group, place.at);
      if (!moment) continue;
      place.moment = *moment;
      const std::uint32_t first = group.position(0);
      place.slot =
          byMeal ? static_cast<int>(Meals::group(Meals::of(rows.glucoseMealTime(first), rows.name(first),
                                                           rows.source(first), rows.metadata(first))))
                 : (rows.isRecord(first) ? 0 : 1);
    }
  });
  for (std::size_t k = 0; k < visible.size(); ++k) {
    Place& place = places[k];
    if (place.slot < 0) continue;
    pending[static_cast<std::size_t>(place.slot)].placed.push_back({visible[k], place.at});
    pending[static_cast<std::size_t>(place.slot)].dates.push_back(place.moment);
  }
  return pending;
}

// The series averaged into weeks or months (as smoothing does many readings): of a point only its
// date, value, unit and source are read, and of the day marks nothing; only a point alone in its
// interval is kept whole, and only such points are made whole.
ChartSeries averagedSeries(ChartSeries s, const Pending& p, const SeriesAsked& asked) {
  LargeVector<std::size_t> order;
  PlainReadings plain = plainReadingsOf(asked.data, p, order);
  QList<AveragedPoint> averaged = averagedReadings(plain, *asked.smoothing, asked.compact);
  if (asked.raw) asked.raw->push_back(std::move(static_cast<SeriesValues&>(plain)));
  s.points.reserve(averaged.size());
  for (AveragedPoint& made : averaged) {
    if (!made.reading) {
      s.points.append(std::move(made.point));
      continue;
    }
    const std::size_t i = order[*made.reading];
    ChartPoint whole;
    asked.data.fillPoint(whole, asked.data.groups[p.placed[i].group], p.placed[i].at, p.dates[i]);
    whole.bucket = made.point.bucket;
    s.points.append(std::move(whole));
  }
  return s;
}

// One series as asked for, from its pending groups.
ChartSeries seriesOf(ChartSeries s, const Pending& p, const SeriesAsked& asked) {
  if (!asked.smoothing) {
    s.points = pointsOf(asked.data, p);
    return asked.byMeal ? s : withDayRanges(s);
  }
  const MeasurementStore& rows = asked.data.groups.store();
  const qsizetype drawable = std::count_if(p.placed.begin(), p.placed.end(), [&](const Placed& placed) {
    const auto i = static_cast<std::size_t>(&placed - p.placed.data());
    return std::isfinite(*rows.value(asked.data.groups[placed.group].position(0))) &&
           std::isfinite(p.dates[i]);
  });
  if (SmoothingLimits::averages(*asked.smoothing, drawable, asked.compact))
    return averagedSeries(std::move(s), p, asked);
  s.points = pointsOf(asked.data, p);
  if (!asked.byMeal) s = withDayRanges(s);
  if (asked.raw) asked.raw->push_back(SeriesValues::of(s));
  return prepareSeries({s}, *asked.smoothing, false, asked.compact).front();
}

}  // namespace

QList<ChartSeries> MetricData::madeSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                          std::optional<Smoothing> smoothing, bool compact,
                                          std::vector<SeriesValues>* raw) const {
  const bool byMeal = isFamily && colorBy == ColorBy::meal;
  const SeriesAsked asked{*this, smoothing, compact, byMeal, raw};
  const PendingSeries pending = placedGroups(*this, range, period, byMeal);
  QList<ChartSeries> out;
  auto add = [&](const QString& name, const ChartColor& color, const Pending& p) {
    if (p.placed.empty()) return;
    ChartSeries s;
    s.name = name;
    s.color = color;
    out.append(seriesOf(std::move(s), p, asked));
  };
  if (byMeal) {
    for (MealGroup mealGroup : {MealGroup::before, MealGroup::after, MealGroup::notStated})
      add(textOf(mealGroup), Meals::color(mealGroup), pending[static_cast<std::size_t>(mealGroup)]);
    return out;
  }
  add(QStringLiteral("Documents"), SeriesColor::documents, pending[0]);
  add(QStringLiteral("Apple Health"), SeriesColor::appleHealth, pending[1]);
  return out;
}

}  // namespace orvane::app
