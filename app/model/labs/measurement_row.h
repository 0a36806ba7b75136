#pragma once

// One measurement's reading as the application knows it: the row of the measurements view, the
// groups that point to rows, the meal timing of glucose readings, the families that chart several
// names as one, and what a row says of its moment, unit and printed value. No widgets.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <stop_token>
#include <vector>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include "charts/chart_types.h"
#include "core/platform/large_pages.h"
#include "kit/chart_palette.h"
#include "kit/enum_text.h"

namespace orvane {
class Database;
class Row;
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

// The rows of one result (copies of it reported by several sources) as read, newest first, among
// rows kept in a list of their own (the catalogue's), which the group points to. A metric's data
// keeps its groups as positions in its store (MetricGroup).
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

// Groups of rows kept elsewhere (the catalogue's): what grows with a measurement's readings is kept
// in vectors that, once large, take whole huge pages.
using MeasurementGroups = platform::LargeVector<MeasurementGroup>;

enum class MealTime { fasting, beforeMeal, afterBreakfast, afterLunch, afterDinner, afterMeal, notStated };
enum class MealGroup { before, after, notStated };

template <>
struct EnumTexts<MealTime> {
  static constexpr std::array table{EnumText{MealTime::fasting, "Fasting"},
                                    EnumText{MealTime::beforeMeal, "Before a meal"},
                                    EnumText{MealTime::afterBreakfast, "After breakfast"},
                                    EnumText{MealTime::afterLunch, "After lunch"},
                                    EnumText{MealTime::afterDinner, "After dinner"},
                                    EnumText{MealTime::afterMeal, "After a meal"},
                                    EnumText{MealTime::notStated, "Time not stated"}};
};

template <>
struct EnumTexts<MealGroup> {
  static constexpr std::array table{EnumText{MealGroup::before, "Fasting / before a meal"},
                                    EnumText{MealGroup::after, "After a meal"},
                                    EnumText{MealGroup::notStated, "Time not stated"}};
};

namespace Meals {
const QList<MealTime>& allTimes();
bool isAfterMeal(MealTime meal);
MealTime of(const QString& name, const QString& source, const QString& metadata);
// A stored correction first, then the name, source and metadata.
MealTime of(const QString& glucoseMealTime, const QString& name, const QString& source,
            const QString& metadata);
MealTime of(const MeasurementRow& row);
MealGroup group(MealTime meal);
AppearanceColor color(MealGroup group);
}  // namespace Meals

namespace HealthMetadata {
// One value of a sample's metadata object as text (1 and "1" both give "1").
std::optional<QString> stringValue(const QString& key, const QString& metadata);
}  // namespace HealthMetadata

namespace MetricFamily {
inline const QString glucose = QStringLiteral("Glucose");
std::optional<QString> of(const QString& name);
}  // namespace MetricFamily

// Rounded half away from zero to a number of decimals.
double roundedTo(double value, int decimals);

// The comparison key of a unit text (UnitKey::of), worked out once per text and thread.
QString unitKeyOf(const QString& unit);

// The moment of a reading: a full timestamp as written (a time without a zone is local time), else
// the chart date of its stored day.
std::optional<Instant> momentOf(const std::optional<QString>& at, const QString& date);
// "HH:mm" of a timestamp; empty without a time.
QString timeOf(const std::optional<QString>& at);
// The printed text of a record's value when it says something the number does not.
std::optional<QString> originalText(const MeasurementRow& row);
// The same of a record's value and printed text.
std::optional<QString> originalText(std::optional<double> value, const QString& valueText);

// What the strict oldest-first order of rows (Analyte::oldestFirst) reads of a row.
struct OrderKey {
  QStringView date;
  bool hasValue = false;
  QStringView at;
  bool isDocument = false;
};
OrderKey orderKey(const MeasurementRow& row);
// Below zero when a row of key `a` comes before one of key `b` oldest first, above zero when after,
// zero when the order ranks them equal.
int compareOldestFirst(const OrderKey& a, const OrderKey& b);
// True when a row of key `a` comes before one of key `b` oldest first.
bool oldestFirstKeys(const OrderKey& a, const OrderKey& b);

}  // namespace orvane::app

inline size_t qHash(orvane::app::MealTime meal, size_t seed = 0) {
  return ::qHash(static_cast<int>(meal), seed);
}
