#pragma once

// The assistant's chart as the chart kit draws it, with no widgets: one chart series per
// assistant series (colours by origin, or by position when an origin repeats), the table rows of
// every kept point, the units in order of appearance and the common time axis of the card.

#include <memory>

#include <QList>
#include <QString>

#include "charts/chart_types.h"
#include "charts/trend_chart_model.h"
#include "core/assistant/chat_records.h"
#include "model/readings.h"

namespace orvane::app::ChatChartData {

struct Built {
  QList<ChartSeries> series;  // one per assistant series, in order (possibly without points)
  QList<Reading> readings;    // one per kept point, series after series
};

// What every card of one chart draws: made once and shared by all cards showing that chart, so a
// card holds no copy of the points of its own.
struct Plotted {
  SharedChart chart;
  std::shared_ptr<const ChatChart> points;  // held, and so its address, while the conversion is in use
  QList<ChartSeries> series;
  QStringList units;
  DateDomain domain;
  qsizetype kept = 0;  // points with a date, the rows the table will have
};

Built build(const ChatChart& chart);
QList<ChartSeries> series(const ChatChart& chart);
// The table's rows, made when the table is first opened.
QList<Reading> readings(const ChatChart& chart);
// The chart's conversion: the one in use by another card, else a new one; let go of with the last
// card that holds it.
std::shared_ptr<const Plotted> plotted(const SharedChart& chart);
// Charts whose conversion some card holds now (tests).
std::size_t chartsInUse();
// The distinct units of the series that have points, in order of first appearance.
QStringList orderedUnits(const QList<ChartSeries>& series);
// The series whose first point has the unit (a series without points counts as the empty unit).
QList<ChartSeries> seriesOfUnit(const QList<ChartSeries>& series, const QString& unit);
// The axis every chart of the card shares.
DateDomain commonDomain(const QList<ChartSeries>& series);
// The caption above one unit's chart.
QString caption(const QList<ChartSeries>& series, const QString& unit, int unitCount);

}  // namespace orvane::app::ChatChartData
