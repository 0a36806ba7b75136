#include "model/chat_chart_data.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include <QDate>
#include <QDateTime>
#include <QStringBuilder>
#include <QStringList>

#include "charts/time_range.h"
#include "kit/format.h"
#include "kit/std_text.h"

namespace orvane::app::ChatChartData {

namespace {

QString unitOf(const ChartSeries& series) {
  return series.points.isEmpty() ? QString() : series.points.first().unit;
}

// A text made once for a run of points that repeat it (the source of every reading of a metric),
// so the points share one string instead of each holding its own.
class RepeatedText {
 public:
  const QString& of(const std::string& text) {
    if (!made_ || text != last_) {
      last_ = text;
      made_ = true;
      value_ = fromStd(text);
    }
    return value_;
  }

 private:
  std::string last_;
  QString value_;
  bool made_ = false;
};

// The local midnight of a chart date, as the chart kit places it. A chart of daily readings has
// thousands of dates: the plain forms ("2024", "2024-03", "2024-03-05") are read here without a
// date-time object per point, using one zone offset per month that has no clock change; anything
// else goes the general way.
class ChartDates {
 public:
  std::optional<Instant> of(const QString& text) {
    int year = 0;
    int month = 7;
    int day = 1;
    if (!plain(text, year, month, day)) {
      const auto date = Fmt::chartDate(text);
      return date ? std::optional(instantOf(*date)) : std::nullopt;
    }
    const QDate calendarDay(year, month, day);
    if (!calendarDay.isValid()) return std::nullopt;
    const int key = year * 12 + month;
    auto found = offsets_.find(key);
    if (found == offsets_.end()) {
      const QDate first(year, month, 1);
      const int a = first.startOfDay().offsetFromUtc();
      const int b = first.addDays(first.daysInMonth() - 1).startOfDay().offsetFromUtc();
      found = offsets_.emplace(key, a == b ? std::optional(a) : std::nullopt).first;
    }
    if (!found->second) return instantOf(calendarDay.startOfDay());
    const qint64 utcMidnight = calendarDay.toJulianDay() * 86400 - kUnixEpochJulianDay * 86400;
    return instantOfUnixSeconds(utcMidnight - *found->second);
  }

 private:
  static constexpr qint64 kUnixEpochJulianDay = 2440588;

  // Four digits, optionally "-" and two digits, optionally "-" and two more.
  static bool plain(const QString& text, int& year, int& month, int& day) {
    const auto digits = [&](qsizetype from, qsizetype count, int& out) {
      out = 0;
      for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return false;
        out = out * 10 + (c - u'0');
      }
      return true;
    };
    const qsizetype n = text.size();
    if (n != 4 && n != 7 && n != 10) return false;
    if (!digits(0, 4, year)) return false;
    if (n == 4) return true;
    if (text[4] != u'-' || !digits(5, 2, month)) return false;
    day = 15;
    if (n == 7) return month >= 1 && month <= 12;
    if (text[7] != u'-' || !digits(8, 2, day)) return false;
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
  }

  std::map<int, std::optional<int>> offsets_;
};

// One point the chart keeps, as both the chart and the table read it.
struct KeptPoint {
  const ChatChart::Point& point;
  Instant date;
  QString dateText;    // the first ten characters of the stored date
  QString sourceText;  // the reading's source
  std::optional<QString> chartSource;
};

// Calls `visit(seriesIndex, kept)` for every point with a date, series after series.
template <typename Visit>
void walk(const ChatChart& chart, Visit&& visit) {
  int index = 0;
  ChartDates dates;
  for (const auto& source : chart.series) {
    const QString label = fromStd(source.label);
    RepeatedText sources;
    for (const auto& point : source.points) {
      const QString dateText = fromStd(point.date).left(10);
      const auto date = dates.of(dateText);
      if (!date) continue;
      QString sourceText;
      std::optional<QString> chartSource;
      if (source.origin == "document") {
        if (point.source) chartSource = sources.of(*point.source);
        sourceText = chartSource.value_or(QString());
      } else if (source.origin == "apple_health") {
        sourceText = sources.of("Apple Health \u00B7 " + point.source.value_or(std::string()));
        chartSource = sourceText;
      } else {
        sourceText = label;
        chartSource = label;
      }
      visit(index, KeptPoint{point, *date, dateText, sourceText, chartSource});
    }
    ++index;
  }
}

ChartColor colourOf(const ChatChart& chart, std::size_t position) {
  std::map<std::string, int> perOrigin;
  for (const auto& series : chart.series) ++perOrigin[series.origin];
  const bool byPosition =
      std::any_of(perOrigin.begin(), perOrigin.end(), [](const auto& e) { return e.second >= 2; });
  if (byPosition) return chatChartColor(static_cast<int>(position));
  const std::string& origin = chart.series[position].origin;
  if (origin == "document") return SeriesColor::documents;
  if (origin == "apple_health") return SeriesColor::appleHealth;
  return SeriesColor::secondary;
}

}  // namespace

QList<ChartSeries> series(const ChatChart& chart) {
  QList<ChartSeries> built;
  built.reserve(static_cast<qsizetype>(chart.series.size()));
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    ChartSeries series;
    series.name = fromStd(chart.series[i].label);
    series.color = colourOf(chart, i);
    series.points.reserve(static_cast<qsizetype>(chart.series[i].points.size()));
    built.append(std::move(series));
  }
  std::vector<QString> units;
  for (const auto& source : chart.series) units.push_back(fromStd(source.unit));
  walk(chart, [&](int index, const KeptPoint& kept) {
    ChartPoint p;
    p.date = kept.date;
    p.value = kept.point.value;
    p.unit = units[static_cast<std::size_t>(index)];
    p.source = kept.chartSource;
    if (kept.point.docID) p.docID = fromStd(*kept.point.docID);
    if (kept.point.page) p.page = static_cast<int>(*kept.point.page);
    // Built in one piece: thousands of points each make one.
    p.id = identityNumber(p.date) % u'|' % identityNumber(p.value) % u'|' % p.docID.value_or(QString()) %
           u'|' % QString::number(p.page.value_or(-1)) % u'|' % p.source.value_or(QString()) % u'|';
    built[index].points.append(std::move(p));
  });
  for (ChartSeries& s : built) s.points.squeeze();
  return built;
}

QList<Reading> readings(const ChatChart& chart) {
  QList<Reading> rows;
  const bool several = chart.series.size() >= 2;
  std::vector<QString> labels;
  std::vector<QString> units;
  for (const auto& source : chart.series) {
    labels.push_back(fromStd(source.label));
    units.push_back(fromStd(source.unit));
  }
  walk(chart, [&](int index, const KeptPoint& kept) {
    const auto at = static_cast<std::size_t>(index);
    Reading reading;
    reading.id = static_cast<int>(rows.size());
    reading.date = kept.date;
    reading.dateText = Fmt::date(kept.dateText);
    reading.value = kept.point.value;
    reading.valueText = Fmt::number(std::round(kept.point.value * 100) / 100);
    reading.unit = units[at];
    reading.series = labels[at];
    reading.source = kept.sourceText;
    if (kept.point.docID)
      reading.links.append(
          {kept.point.source ? fromStd(*kept.point.source) : QStringLiteral("Document"),
           fromStd(*kept.point.docID),
           kept.point.page ? std::optional<int>(static_cast<int>(*kept.point.page)) : std::nullopt});
    reading.context = several ? labels[at] : QString();
    rows.append(std::move(reading));
  });
  return rows;
}

Built build(const ChatChart& chart) {
  return {series(chart), readings(chart)};
}

namespace {

// Keyed by the chart's address: an entry lives only while a card holds it, and it holds the chart,
// so no other chart can take that address meanwhile. Cards on the GUI thread and the files' worker,
// which converts the newest charts of a conversation being opened, share it.
std::mutex inUseLock;
std::map<const ChatChart*, std::weak_ptr<const Plotted>>& inUse() {
  static std::map<const ChatChart*, std::weak_ptr<const Plotted>> charts;
  return charts;
}

std::shared_ptr<const Plotted> findInUse(const ChatChart* key) {
  auto& charts = inUse();
  std::erase_if(charts, [](const auto& entry) { return entry.second.expired(); });
  const auto found = charts.find(key);
  return found == charts.end() ? nullptr : found->second.lock();
}

}  // namespace

std::shared_ptr<const Plotted> plotted(const SharedChart& chart) {
  std::shared_ptr<const ChatChart> points = chart.hold();
  const ChatChart* key = points.get();
  {
    const std::lock_guard guard(inUseLock);
    if (auto held = findInUse(key)) return held;
  }
  // Converted outside the lock: the other thread's cards wait for no conversion but their own.
  auto made = std::make_shared<Plotted>();
  made->chart = chart;
  made->points = std::move(points);
  made->series = series(*made->points);
  made->units = orderedUnits(made->series);
  made->domain = commonDomain(made->series);
  for (const ChartSeries& s : made->series) made->kept += s.points.size();
  const std::lock_guard guard(inUseLock);
  if (auto held = findInUse(key)) return held;
  inUse()[key] = made;
  return made;
}

std::size_t chartsInUse() {
  const std::lock_guard guard(inUseLock);
  auto& charts = inUse();
  std::erase_if(charts, [](const auto& entry) { return entry.second.expired(); });
  return charts.size();
}

QStringList orderedUnits(const QList<ChartSeries>& series) {
  QStringList units;
  for (const ChartSeries& s : series) {
    if (s.points.isEmpty()) continue;
    if (!units.contains(unitOf(s))) units.append(unitOf(s));
  }
  return units;
}

QList<ChartSeries> seriesOfUnit(const QList<ChartSeries>& series, const QString& unit) {
  QList<ChartSeries> out;
  for (const ChartSeries& s : series)
    if (unitOf(s) == unit) out.append(s);
  return out;
}

DateDomain commonDomain(const QList<ChartSeries>& series) {
  // Only the earliest and latest dates count: two stand-in points give the same axis as all of them.
  std::optional<ChartPoint> earliest;
  std::optional<ChartPoint> latest;
  for (const ChartSeries& s : series)
    for (const ChartPoint& p : s.points) {
      if (!earliest || p.date < earliest->date) earliest = p;
      if (!latest || p.date > latest->date) latest = p;
    }
  QList<ChartPoint> ends;
  if (earliest) ends = {*earliest, *latest};
  // The range "All" never reads the custom period.
  static CustomPeriod unused(std::make_unique<MemoryCustomPeriodStore>());
  return xDomain(ends, TimeRange::all, false, unused, currentInstant());
}

QString caption(const QList<ChartSeries>& series, const QString& unit, int unitCount) {
  if (unitCount <= 1) return unit;
  QStringList names;
  for (const ChartSeries& s : seriesOfUnit(series, unit)) names.append(s.name);
  return names.join(QStringLiteral(", ")) + QStringLiteral(" (") + unit + QStringLiteral(")");
}

}  // namespace orvane::app::ChatChartData
