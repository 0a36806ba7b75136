/*
 * Converts an assistant's chart into what its card shows. One pass over the source series makes a
 * drawable series for each and, for every point whose date can be read, both a chart point and a
 * table reading, so the two hold the same values in the same order. The other functions work on
 * the finished series: they find the units, pick the series of one unit, word its caption, and
 * span one date range over all points.
 */
#include "screens/ask/chat_chart_data.h"

#include <cmath>
#include <map>
#include <memory>

#include <QStringList>

#include "charts/time_range.h"
#include "kit/format.h"

namespace orvane::app::ChatChartData {

namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

// The first point speaks for its whole series, because the conversion gives every point the unit
// of its source series.
QString unitOf(const ChartSeries& series) {
  return series.points.isEmpty() ? QString() : series.points.first().unit;
}

}  // namespace

Built build(const ChatChart& chart) {
  Built built;
  std::map<std::string, int> perOrigin;
  for (const auto& series : chart.series) ++perOrigin[series.origin];
  // Colour by origin tells series apart only while no origin repeats. With origins document,
  // document and apple_health, the count for document is 2, so all three series take their colours
  // by position: 0, 1 and 2.
  const bool byPosition =
      std::any_of(perOrigin.begin(), perOrigin.end(), [](const auto& e) { return e.second >= 2; });
  const bool several = chart.series.size() >= 2;

  int position = 0;
  for (const auto& source : chart.series) {
    ChartSeries series;
    series.name = qs(source.label);
    if (byPosition) {
      series.color = chatChartColor(position);
    } else if (source.origin == "document") {
      series.color = SeriesColor::documents;
    } else if (source.origin == "apple_health") {
      series.color = SeriesColor::appleHealth;
    } else {
      series.color = SeriesColor::secondary;
    }
    ++position;
    for (const auto& point : source.points) {
      // Only the day counts: "2024-03-05T08:30" is cut to "2024-03-05". A point whose date cannot
      // be read is left out of both chart and table, so a series may end up without points.
      const QString dateText = qs(point.date).left(10);
      const auto date = Fmt::chartDate(dateText);
      if (!date) continue;
      QString sourceText;
      if (source.origin == "document") {
        sourceText = point.source ? qs(*point.source) : QString();
      } else if (source.origin == "apple_health") {
        sourceText = QStringLiteral("Apple Health \u00B7 ") + (point.source ? qs(*point.source) : QString());
      } else {
        sourceText = qs(source.label);
      }
      ChartPoint p;
      p.date = instantOf(*date);
      p.value = point.value;
      p.unit = qs(source.unit);
      if (source.origin == "document") {
        if (point.source) p.source = qs(*point.source);
      } else {
        p.source = sourceText;
      }
      if (point.docID) p.docID = qs(*point.docID);
      if (point.page) p.page = static_cast<int>(*point.page);
      // Absent parts keep their place in the identity: no document gives an empty field, no page
      // gives -1.
      p.id = QStringLiteral("%1|%2|%3|%4|%5|")
                 .arg(identityNumber(p.date), identityNumber(p.value), p.docID.value_or(QString()))
                 .arg(p.page.value_or(-1))
                 .arg(p.source.value_or(QString()));
      series.points.append(p);

      Reading reading;
      // Numbered across all series, so the id equals the reading's index in the list.
      reading.id = static_cast<int>(built.readings.size());
      reading.date = p.date;
      reading.dateText = Fmt::date(dateText);
      reading.value = point.value;
      // Only the text is rounded: 3.14159 becomes 314.159, then 314, then 3.14, while the
      // reading's value keeps full precision.
      reading.valueText = Fmt::number(std::round(point.value * 100) / 100);
      reading.unit = p.unit;
      reading.series = series.name;
      reading.source = sourceText;
      if (point.docID)
        reading.links.append(
            {point.source ? qs(*point.source) : QStringLiteral("Document"), *p.docID, p.page});
      reading.context = several ? series.name : QString();
      built.readings.append(reading);
    }
    built.series.append(series);
  }
  return built;
}

QStringList orderedUnits(const QList<ChartSeries>& series) {
  QStringList units;
  for (const ChartSeries& s : series) {
    // Units come in order of first appearance, each once. A series without points has no unit to
    // offer and would otherwise add an empty one.
    if (s.points.isEmpty()) continue;
    if (!units.contains(unitOf(s))) units.append(unitOf(s));
  }
  return units;
}

QList<ChartSeries> seriesOfUnit(const QList<ChartSeries>& series, const QString& unit) {
  QList<ChartSeries> out;
  // A series without points compares equal to an empty unit, so asking for that unit returns it
  // too.
  for (const ChartSeries& s : series)
    if (unitOf(s) == unit) out.append(s);
  return out;
}

DateDomain commonDomain(const QList<ChartSeries>& series) {
  QList<ChartPoint> all;
  for (const ChartSeries& s : series) all += s.points;
  // The range "All" never reads the custom period.
  static CustomPeriod unused(std::make_unique<MemoryCustomPeriodStore>());
  return xDomain(all, TimeRange::all, false, unused, currentInstant());
}

QString caption(const QList<ChartSeries>& series, const QString& unit, int unitCount) {
  // With a single unit the names are left out. With several, the caption reads like "HDL, LDL
  // (mg/dL)".
  if (unitCount <= 1) return unit;
  QStringList names;
  for (const ChartSeries& s : seriesOfUnit(series, unit)) names.append(s.name);
  return names.join(QStringLiteral(", ")) + QStringLiteral(" (") + unit + QStringLiteral(")");
}

}  // namespace orvane::app::ChatChartData
