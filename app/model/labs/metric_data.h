#pragma once

// The data of one metric (a measurement name, or a family of names charted as one) with what
// charts, tables and the statistics row derive from it. No widgets: the dashboard, Activity and the
// assistant's chart cards use it as Labs & Vitals does.
//
// Its members are defined in four files beside this one: reading from the database (load) in
// measurement_reading.cpp; making, filtering and scoping the data and its titles in
// metric_data.cpp; the readings, the latest and previous ones and the reference range in
// metric_readings.cpp; the chart series and their points in metric_series.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include "charts/chart_types.h"
#include "charts/series_transforms.h"
#include "charts/time_range.h"
#include "core/platform/large_pages.h"
#include "kit/enum_text.h"
#include "model/labs/measurement_row.h"
#include "model/labs/measurement_store.h"
#include "model/readings.h"

namespace orvane {
class Database;
}

namespace orvane::app {

class MetricData {
 public:
  enum class ColorBy { source, meal };

  enum class Reason { stale, descriptive, incompatibleUnit };
  struct Reference {
    std::optional<ReferenceBand> band;
    std::optional<Reason> reason;
    std::optional<QString> text;
    QString printedUnit;
    std::optional<QString> date;
    bool isInterval = false;
    QString explanation() const;
  };

  QString name;
  MetricGroups groups;
  QString unit;
  QString unitKey;
  QList<QPair<QString, int>> otherUnits;
  bool isFamily = false;
  // Whether load() read the samples themselves because the kept readings of a type were missing,
  // out of date or failed a check: the caller has them made again, off the GUI thread.
  bool keptReadingsOutdated = false;
  QSet<MealTime> shownMeals;

  // Everything known of one measurement, read through the connection. Never fails. Results of
  // documents about another person are left out.
  static MetricData load(Database& db, const QString& name, std::stop_token stop = {});
  // Builds the value from rows read newest first (sorted as a load sorts them with daily averages
  // when `sortDaily`).
  static MetricData fromRows(const QString& name, const std::vector<MeasurementRow>& rows, bool sortDaily);

  QMap<MealTime, int> mealCounts() const;
  MetricData filtered(const QSet<MealTime>& meals) const;
  bool oneMealGroup() const;
  MetricData scoped(TimeRange range, const CustomPeriod& period) const;
  // The positions in `groups` of the groups whose leading date lies in the period.
  platform::LargeVector<std::uint32_t> visibleGroups(TimeRange range, const CustomPeriod& period) const;
  std::optional<MeasurementRow> latest() const;
  std::optional<MeasurementRow> previous() const;

  static QString sourceLabel(const QString& source, const QString& detail);
  static QString when(const std::optional<MeasurementRow>& row);

  // A row the chart draws: a dated value in the metric's unit.
  bool charted(const MeasurementRow& row) const;
  bool charted(std::uint32_t position) const;
  std::optional<ChartPoint> point(const MetricGroup& group) const;
  // The point of a charted group whose moment is known; `at` is the position of its first row with
  // a moment (none: -1).
  void fillPoint(ChartPoint& p, const MetricGroup& group, std::int64_t at, Instant moment) const;
  QString contextText(const MetricGroup& group, bool includeMeal) const;
  // The position of the first row of a group with a moment (ResultGrouping::at), -1 without.
  static std::int64_t atOf(const MetricGroup& group);
  // The moment of a group: of its first row with a moment, else of its day.
  static std::optional<Instant> momentOfGroup(const MetricGroup& group, std::int64_t at);
  QList<ChartSeries> series(TimeRange range, ColorBy colorBy, const CustomPeriod& period) const;
  // The series as a chart draws them with a smoothing (prepareSeries of `series`), and in `raw`
  // the series before smoothing as far as statistics read them: every point's date and value (a
  // point averaged into others is never made).
  QList<ChartSeries> drawnSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                 Smoothing smoothing, bool compact,
                                 std::vector<SeriesValues>* raw = nullptr) const;
  // The readings table's rows, made when they are shown.
  ReadingList readingList(TimeRange range, const CustomPeriod& period) const;
  QList<Reading> readings(TimeRange range, const CustomPeriod& period) const;
  Reference reference() const;
  QString printedUnit(const MeasurementRow& row) const;

 private:
  // Per combination of the store's columns, whether its unit is the metric's (a chart of years
  // asks it of every reading).
  std::vector<char> chartedUnits_;
  // The value over a store's rows in `order` (newest first), grouped.
  static MetricData fromOrder(const QString& name, std::shared_ptr<const MeasurementStore> store,
                              const platform::LargeVector<std::uint32_t>& order);
  QList<ChartSeries> madeSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                std::optional<Smoothing> smoothing, bool compact,
                                std::vector<SeriesValues>* raw) const;
};

template <>
struct EnumTexts<MetricData::ColorBy> {
  static constexpr std::array table{EnumText{MetricData::ColorBy::source, "By source"},
                                    EnumText{MetricData::ColorBy::meal, "By meal time"}};
};

}  // namespace orvane::app
