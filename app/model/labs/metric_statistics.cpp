/*
 * Turns a metric's latest and previous results, its chart values and its printed reference into an
 * ordered list of text tiles. Each tile is appended only when its data is there, except the first,
 * which is appended even without a result. The span, average and share within target come from one
 * pass over the values of all series, so they share one total. The reference band decides which
 * values count as within target and later gets a tile of its own.
 */
#include "model/labs/metric_statistics.h"

#include <algorithm>
#include <cmath>

#include "kit/format.h"
#include "kit/plural.h"

namespace orvane::app {

namespace MetricStatistics {

namespace {

QString withUnit(const QString& figure, const QString& unit) {
  return figure + QLatin1Char(' ') + unit;
}

// A missing bound leaves that side open, and a value equal to a bound counts only if that bound is
// inclusive: with an exclusive low of 4 and no high, 4 is outside and 4.1 inside.
bool inside(const ReferenceBand& band, double v) {
  const bool aboveLow = !band.low || v > *band.low || (v == *band.low && band.lowInclusive);
  const bool belowHigh = !band.high || v < *band.high || (v == *band.high && band.highInclusive);
  return aboveLow && belowHigh;
}

}  // namespace

QString resultText(const MeasurementRow& row) {
  if (row.value) return Fmt::number(roundedTo(*row.value, 2)) + QLatin1Char(' ') + row.unit;
  return row.valueText;
}

QList<StatTileText> tiles(const MetricData& data, const std::vector<SeriesValues>& series,
                          const MetricData::Reference& reference, const QString& periodPhrase) {
  QList<StatTileText> out;
  const auto latest = data.latest();
  const auto previous = data.previous();
  StatTileText first{QStringLiteral("Latest")};
  if (latest) {
    first.figure = resultText(*latest);
    first.caption = MetricData::when(latest);
    first.flag = latest->flagValue();
  }
  out.append(first);
  // Both results need a number, so a text-only result gives no change. The difference is taken
  // before any rounding here.
  if (latest && previous && latest->value && previous->value) {
    out.append({QStringLiteral("Change"),
                withUnit(Fmt::signedChange(*latest->value - *previous->value), data.unit),
                QStringLiteral("since ") + Fmt::number(roundedTo(*previous->value, 2)) +
                    QStringLiteral(" on ") + MetricData::when(previous)});
  }
  qsizetype total = 0;
  for (const SeriesValues& s : series) total += static_cast<qsizetype>(s.values.size());
  // From two values on, a span has two ends; this also keeps the divisions by `total` below away
  // from zero.
  if (total >= 2) {
    double low = 0;
    double high = 0;
    double sum = 0;
    int within = 0;
    // Lets the first value set both ends; starting from 0, the readings 5 and 7 would give a
    // lowest of 0.
    bool seen = false;
    for (const SeriesValues& s : series) {
      for (const double value : s.values) {
        low = seen ? std::min(low, value) : value;
        high = seen ? std::max(high, value) : value;
        seen = true;
        sum += value;
        if (reference.band && inside(*reference.band, value)) ++within;
      }
    }
    const auto count = [](qsizetype n) { return Fmt::count(n); };
    out.append(
        {QStringLiteral("Lowest – highest"),
         withUnit(Fmt::number(roundedTo(low, 2)) + QStringLiteral(" – ") + Fmt::number(roundedTo(high, 2)),
                  data.unit),
         count(total) + QStringLiteral(" results, ") + periodPhrase});
    if (data.isFamily) {
      out.append({QStringLiteral("Average"),
                  withUnit(Fmt::number(roundedTo(sum / static_cast<double>(total), 1)), data.unit),
                  periodPhrase});
      if (reference.band) {
        // Rounded to a whole percent: 2 of 3 gives 66.67, shown as 67%.
        const auto percent = static_cast<qint64>(std::round(100.0 * within / static_cast<double>(total)));
        out.append({QStringLiteral("Within target"),
                    count(within) + QStringLiteral(" of ") + count(total) + QStringLiteral(" · ") +
                        QString::number(percent) + QLatin1Char('%'),
                    withUnit(reference.band->text(), data.unit)});
      }
    }
  }
  if (reference.band) {
    QString caption = QStringLiteral("printed ") + Fmt::date(reference.date.value_or(QString()));
    // The figure is in the metric's unit, so a converted range also shows its printed text and
    // unit.
    if (reference.band->converted)
      caption += QStringLiteral(" as ") + reference.text.value_or(QString()) + QLatin1Char(' ') +
                 reference.printedUnit + QStringLiteral(", converted");
    out.append(
        {QStringLiteral("Reference in document"), withUnit(reference.band->text(), data.unit), caption});
  } else if (reference.reason && reference.text) {
    StatTileText tile{QStringLiteral("Reference in document")};
    // With no band to show, an interval keeps its printed unit, not the metric's; other text
    // stands without a unit.
    if (reference.isInterval) {
      tile.figure = withUnit(*reference.text, reference.printedUnit);
    } else {
      tile.figure = *reference.text;
      tile.figureIsProse = true;
    }
    tile.explanation = reference.explanation();
    out.append(tile);
  }
  return out;
}

}  // namespace MetricStatistics

}  // namespace orvane::app
