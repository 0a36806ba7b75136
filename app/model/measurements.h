#pragma once

// What the application knows of one measurement and of all of them: the rows of the measurements
// view, the rule that folds copies of one result into one group, the meal timing of glucose
// readings, the catalogue of every measurement name and the data of one metric with what charts
// and tables derive from it. No widgets: the dashboard, Activity and the assistant's chart cards
// use it as Labs & Vitals does.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "charts/chart_types.h"
#include "charts/series_transforms.h"
#include "charts/time_range.h"
#include "core/platform/large_pages.h"
#include "kit/chart_palette.h"
#include "model/analyte.h"
#include "model/readings.h"

namespace orvane {
class Database;
class Row;
struct ImagingStudy;
namespace Clinical {
struct Medication;
}
}  // namespace orvane

namespace orvane::app {

// One row of the measurements view (or of a row shaped like it). An empty text stands for NULL.
struct MeasurementRow {
  QString name;
  QString date;
  std::optional<double> value;
  QString valueText;
  QString unit;
  QString source;
  QString detail;
  QString docID;
  std::optional<int> page;
  QString flag;
  QString refRange;
  QString at;
  QString metadata;
  QString unitOriginal;
  std::optional<double> valueOriginal;
  QString docDate;
  std::optional<std::int64_t> healthSampleKey;
  QString glucoseMealTime;

  static MeasurementRow from(const Row& row);
  // The source is a person's own record: a document or a measurement log.
  bool isRecord() const;
  std::optional<QString> flagValue() const { return flag.isEmpty() ? std::nullopt : std::optional(flag); }
};

// The rows of one result (copies of it reported by several sources) as read, newest first. The
// rows stay where their measurement keeps them and a group points to them: grouping, narrowing to
// meals or a period and copying a measurement move no rows, and most groups hold one.
class MeasurementGroup {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MeasurementRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const MeasurementRow*;
    using reference = const MeasurementRow&;
    const_iterator() = default;
    const_iterator(const MeasurementGroup* group, std::size_t index) : group_(group), index_(index) {}
    reference operator*() const { return (*group_)[index_]; }
    pointer operator->() const { return &(*group_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++index_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    const MeasurementGroup* group_ = nullptr;
    std::size_t index_ = 0;
  };

  MeasurementGroup() = default;
  explicit MeasurementGroup(const MeasurementRow& first) : first_(&first) {}

  bool empty() const { return first_ == nullptr; }
  std::size_t size() const { return first_ ? 1 + more_.size() : 0; }
  const MeasurementRow& front() const { return *first_; }
  const MeasurementRow& operator[](std::size_t i) const { return i == 0 ? *first_ : *more_[i - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void add(const MeasurementRow& row);
  // The rows of `other` after these.
  void append(const MeasurementGroup& other);

 private:
  const MeasurementRow* first_ = nullptr;
  std::vector<const MeasurementRow*> more_;
};

// Rows kept in blocks that never move, so that groups can point to them. What grows with a
// measurement's readings is kept in vectors that, once large, take whole huge pages.
using MeasurementRowBlocks = std::vector<platform::LargeVector<MeasurementRow>>;
using MeasurementGroups = platform::LargeVector<MeasurementGroup>;

enum class MealTime { fasting, beforeMeal, afterBreakfast, afterLunch, afterDinner, afterMeal, notStated };
enum class MealGroup { before, after, notStated };

namespace Meals {
const QList<MealTime>& allTimes();
QString title(MealTime meal);
std::optional<MealTime> fromTitle(const QString& title);
bool isAfterMeal(MealTime meal);
MealTime of(const QString& name, const QString& source, const QString& metadata);
MealTime of(const MeasurementRow& row);
MealGroup group(MealTime meal);
QString title(MealGroup group);
AppearanceColor color(MealGroup group);
}  // namespace Meals

namespace HealthMetadata {
// One value of a sample's metadata object as text (1 and "1" both give "1").
std::optional<QString> stringValue(const QString& key, const QString& metadata);
}  // namespace HealthMetadata

namespace MetricFamily {
inline const QString glucose = QStringLiteral("Glucose");
std::optional<QString> of(const QString& name);
// The names to load for a charted name: the family's members for "Glucose".
QStringList members(const QString& name, Database& db, std::stop_token stop = {});
}  // namespace MetricFamily

namespace ResultGrouping {
// The rows of one measurement, sorted by date text, as one group per result, in the order of
// each result's first appearance. The groups point into `rows`, which must outlive them.
MeasurementGroups group(const std::vector<MeasurementRow>& rows, bool meals);
MeasurementGroups group(std::vector<MeasurementRow>&& rows, bool meals) = delete;
std::optional<QString> at(const MeasurementGroup& group);
// The text a value is compared by: the number at the precision it is shown with, else the
// printed text.
QString valueKey(const MeasurementRow& row);
}  // namespace ResultGrouping

// Rounded half away from zero to a number of decimals.
double roundedTo(double value, int decimals);

class MetricData {
 public:
  enum class ColorBy { source, meal };
  static QString title(ColorBy colorBy);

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
  MeasurementGroups groups;
  QString unit;
  QString unitKey;
  QList<QPair<QString, int>> otherUnits;
  bool isFamily = false;
  QSet<MealTime> shownMeals;

  // From this many Apple Health samples on, a measurement's samples are read in spans of days side
  // by side, each on a connection of its own to the library's file.
  static constexpr int sideBySideSamples = 20000;
  // Everything known of one measurement, read through the connection. Never fails. Results of
  // documents about another person are left out.
  static MetricData load(Database& db, const QString& name, std::stop_token stop = {});
  // Builds the value from rows read newest first.
  static MetricData fromRows(const QString& name, std::vector<MeasurementRow> rows, bool sortDaily);

  QMap<MealTime, int> mealCounts() const;
  MetricData filtered(const QSet<MealTime>& meals) const;
  bool oneMealGroup() const;
  MetricData scoped(TimeRange range, const CustomPeriod& period) const;
  platform::LargeVector<const MeasurementGroup*> visibleGroups(TimeRange range,
                                                               const CustomPeriod& period) const;
  std::optional<MeasurementRow> latest() const;
  std::optional<MeasurementRow> previous() const;

  static QString sourceLabel(const QString& source, const QString& detail);
  static QString when(const std::optional<MeasurementRow>& row);

  std::optional<ChartPoint> point(const MeasurementGroup& group) const;
  QString contextText(const MeasurementGroup& group, bool includeMeal) const;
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
  // The value over groups already made (the rows of each in the order read, newest first) of the
  // rows kept in `rows`.
  static MetricData fromGroups(const QString& name, std::shared_ptr<const MeasurementRowBlocks> rows,
                               MeasurementGroups groups);
  // The value over rows kept in `rows` that `all` points to, put in order as sorting them with
  // Analyte::oldestFirst and reversing would; the first `newestFirst` come newest first as a rule.
  static MetricData fromPointers(const QString& name, std::shared_ptr<const MeasurementRowBlocks> rows,
                                 const platform::LargeVector<const MeasurementRow*>& all,
                                 std::size_t newestFirst);
  bool charted(const MeasurementRow& row) const;
  QList<ChartSeries> madeSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                std::optional<Smoothing> smoothing, bool compact,
                                std::vector<SeriesValues>* raw) const;
  // The point of a charted group whose moment is known.
  void fillPoint(ChartPoint& p, const MeasurementGroup& group, const std::optional<QString>& at,
                 Instant moment) const;

  // The rows the groups point to, shared by the copies of this value.
  std::shared_ptr<const MeasurementRowBlocks> rows_;
};

// The markers charts show: active medications from the day they were first taken, imaging studies
// on their day; by date, stable.
QList<ChartAnnotation> chartEvents(const std::vector<Clinical::Medication>& medications,
                                   const std::vector<ImagingStudy>& studies);

}  // namespace orvane::app

inline size_t qHash(orvane::app::MealTime meal, size_t seed = 0) {
  return ::qHash(static_cast<int>(meal), seed);
}
