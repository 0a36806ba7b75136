#pragma once

// Everything the detail of one measurement shows, worked out from its data for one choice of meal
// times, period, colouring and smoothing: the chart's series already smoothed, the statistics, the
// reference, the readings with their coverage line. No widgets: it is built on a worker, so the
// GUI thread only makes widgets from finished values.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QDate>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "charts/series_transforms.h"
#include "charts/time_range.h"
#include "charts/trend_chart_model.h"
#include "model/labs/metric_data.h"
#include "model/labs/metric_statistics.h"
#include "model/readings.h"

namespace orvane::app {

class AppModel;

struct MetricDetail {
  // What the user chose, as it stood when the detail was asked for.
  struct Choice {
    QSet<MealTime> meals;
    TimeRange range = TimeRange::all;
    MetricData::ColorBy colorBy = MetricData::ColorBy::meal;
    Smoothing smoothing = Smoothing::automatic;
    // The custom period's stored texts and today's date: the shared period reads the settings
    // file, which stays on the GUI thread, so a worker reads this copy.
    std::optional<QString> customFrom;
    std::optional<QString> customTo;
    std::optional<QString> customStamp;
    QDate today;

    static Choice of(const QSet<MealTime>& meals, TimeRange range, MetricData::ColorBy colorBy,
                     Smoothing smoothing, CustomPeriod& period);
    // A period of its own over the copied texts; made and used on one thread.
    std::unique_ptr<CustomPeriod> period() const;
  };

  QString name;
  bool isFamily = false;
  TimeRange range = TimeRange::all;
  // The meal filter's chips: readings per meal time over the whole measurement, and the total.
  QMap<MealTime, int> mealCounts;
  int groupCount = 0;
  // The measurement limited to the chosen meal times.
  QString unit;
  QList<QPair<QString, int>> otherUnits;
  std::optional<QString> latestDate;
  bool hasAppleHealth = false;
  // More than 30 readings in a series: the smoothing choice is offered.
  bool dense = false;
  // The chart's series as drawn: smoothed for the choice, so the chart draws them as they are.
  QList<ChartSeries> series;
  MetricData::Reference reference;
  QList<StatTileText> tiles;
  QString phrase;
  // A compared measurement: its drawn series, its band and the time axis both charts share.
  QList<ChartSeries> compared;
  std::optional<ReferenceBand> comparedBand;
  std::optional<DateDomain> sharedDomain;
  ReadingList readings;
  QString coverage;

  // Never fails; stops between steps when asked (throws Cancelled).
  static MetricDetail build(const MetricData& data, const MetricData* compare, const Choice& choice,
                            std::stop_token stop = {});
};

// One load of the Labs detail: the data of the measurement and of the compared one, and the
// detail made of them.
struct MetricDetailLoad {
  std::shared_ptr<const MetricData> data;
  std::shared_ptr<const MetricData> compare;
  std::shared_ptr<const MetricDetail> detail;
  // Whether this load read samples whose kept readings were out of date (they are then being made
  // again on a worker).
  bool keptReadingsOutdated = false;
};
// Reads `selected` (and `compared`, when given) off the GUI thread and builds the detail for
// `choice`; data already read (`data`, with `compare`) is used again instead, as for a new choice
// of meals, period or colouring. Reading, grouping, charting and the table's rows all happen on
// the worker. One run in flight: a newer load stops the statement of the older one and drops its
// result; `done` gets it on the GUI thread. Nothing runs while no library is open.
void loadMetricDetail(AppModel& model, QObject* receiver, const QString& selected,
                      const std::optional<QString>& compared, MetricDetailLoad known,
                      const MetricDetail::Choice& choice, std::function<void(MetricDetailLoad)> done);
// Stops the load under way; its result is dropped.
void stopLoadingMetricDetail(AppModel& model);

}  // namespace orvane::app
