#pragma once

// The statistics row above a measurement's chart, as texts: the latest result and its change, the
// span and (for glucose) the average and the share within target, and the printed reference.

#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "model/labs/metric_data.h"

namespace orvane::app {

struct StatTileText {
  QString title;
  QString figure;
  QString caption;
  std::optional<QString> flag;  // the latest result's flag, for its badge
  // The printed range that is not drawn stands as running text, with the reason below it.
  bool figureIsProse = false;
  QString explanation;
  bool operator==(const StatTileText&) const = default;
};

namespace MetricStatistics {

// One result as text: the number to two decimals and the unit, else the printed text.
QString resultText(const MeasurementRow& row);
// `data` is limited to the meal filter and scoped to the period; `series` are the chart's readings
// before smoothing, taken one series after the other.
QList<StatTileText> tiles(const MetricData& data, const std::vector<SeriesValues>& series,
                          const MetricData::Reference& reference, const QString& periodPhrase);

}  // namespace MetricStatistics

}  // namespace orvane::app
