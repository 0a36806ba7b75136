/*
 * Turns stored rows of one metric into its results: rows become a store, an order of positions
 * over it is grouped, and the charted unit is chosen from the leading rows of the groups.
 * Narrowing by meal or period returns a copy that shares the store and grouping and changes the
 * choice of groups, so the unit and the other units still describe the whole metric. Work on texts
 * is done once per distinct combination or day, in tables indexed by the store's own positions, so
 * a position is meaningful just with the store it came from.
 */
#include "model/labs/metric_data.h"

#include <algorithm>
#include <array>
#include <numeric>

#include <QHash>
#include <QStringList>

#include "kit/format.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

using platform::LargeVector;

namespace {

// What a sample's metadata says (Fmt::healthContext), read once per text and thread: a meter's
// samples repeat a few texts, and a text naming none of the keys it reads (nor escaping anything)
// says nothing.
std::optional<QString> healthContextOf(const QString& metadata) {
  if (metadata.isNull()) return std::nullopt;
  if (!metadata.contains(QLatin1Char('\\')) && !metadata.contains(QLatin1String("HKBloodGlucoseMealTime")) &&
      !metadata.contains(QLatin1String("HKWasUserEntered")) &&
      !metadata.contains(QLatin1String("HKVO2MaxTestType")))
    return std::nullopt;
  // One cache per thread, so no lock is needed. Hits are returned by value, so a later clear
  // cannot leave a caller with a dangling entry.
  thread_local QHash<QString, std::optional<QString>> contexts;
  if (const auto it = contexts.constFind(metadata); it != contexts.constEnd()) return *it;
  // Bounds the cache: it can reach 4097 texts, and the next new text then empties it before being
  // added.
  if (contexts.size() > 4096) contexts.clear();
  return *contexts.insert(metadata, Fmt::healthContext(metadata));
}

}  // namespace

MetricData MetricData::fromRows(const QString& name, const std::vector<MeasurementRow>& rows,
                                bool sortDaily) {
  MeasurementStore::Builder builder;
  for (const MeasurementRow& row : rows) builder.add(row);
  std::shared_ptr<const MeasurementStore> store = builder.finish();
  LargeVector<std::uint32_t> order;
  if (sortDaily) {
    order = newestFirstOrder(*store, {});
  } else {
    // Without sorting, the caller's order stands: positions 0, 1, 2 and so on, as the rows were
    // added.
    order.resize(store->size());
    std::iota(order.begin(), order.end(), 0u);
  }
  return fromOrder(name, std::move(store), order);
}

MetricData MetricData::fromOrder(const QString& name, std::shared_ptr<const MeasurementStore> store,
                                 const LargeVector<std::uint32_t>& order) {
  MetricData data;
  data.name = name;
  data.isFamily = name == MetricFamily::glucose;
  // Grouped before the store pointer is moved into the groups below; after that move the local
  // pointer is null, so the store is read through the groups.
  auto grouping =
      std::make_shared<MetricGroups::Grouping>(ResultGrouping::groupStored(*store, order, data.isFamily));
  data.groups = MetricGroups(std::move(store), std::move(grouping));
  const MeasurementStore& rows = data.groups.store();
  LargeVector<std::uint32_t> leading;
  for (const MetricGroup& group : data.groups) {
    const std::uint32_t first = group.position(0);
    // A result counts once, by its leading row, and just when that row has both a value and a day.
    if (rows.value(first) && !rows.date(first).isEmpty()) leading.push_back(first);
  }
  if (!leading.empty()) {
    // The first leading row whose unit key is not empty decides the unit; with none, the first
    // leading row does. Keys "", "a", "b" choose the second row.
    std::uint32_t chosen = leading.front();
    for (std::uint32_t row : leading) {
      if (!unitKeyOf(rows.unit(row)).isEmpty()) {
        chosen = row;
        break;
      }
    }
    data.unit = rows.unit(chosen);
    data.unitKey = unitKeyOf(rows.unit(chosen));
    // One flag per combination of columns, so testing a stored row is a lookup and not a text
    // comparison. Stays empty when no leading row qualified.
    data.chartedUnits_.resize(rows.distinctShapes());
    for (std::size_t shape = 0; shape < rows.distinctShapes(); ++shape)
      data.chartedUnits_[shape] =
          unitKeyOf(rows.unitOfShape(static_cast<MeasurementStore::Index>(shape))) == data.unitKey;
    QHash<QString, int> counts;
    QStringList seen;
    for (std::uint32_t row : leading) {
      if (data.chartedUnits_[rows.shapeIndex(row)]) continue;
      const QString& unit = rows.unit(row);
      const QString label = unit.isEmpty() ? QStringLiteral("no unit") : unit;
      // The hash has no order of its own, so the labels are listed as first met. The stable sort
      // then keeps that order among equal counts: A, B, B, C gives B 2, A 1, C 1.
      if (!counts.contains(label)) seen.append(label);
      ++counts[label];
    }
    for (const QString& label : seen) data.otherUnits.append({label, counts[label]});
    std::stable_sort(data.otherUnits.begin(), data.otherUnits.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return data;
}

namespace {

// The meal time of each group's leading row, read once per combination of the columns it reads.
class LeadingMeals {
 public:
  explicit LeadingMeals(const MeasurementStore& store) : store_(store) {}
  MealTime of(const MetricGroup& group) {
    const std::uint32_t row = group.position(0);
    const std::size_t shape = store_.shapeIndex(row);
    // -1 marks a combination not read yet. Combination 5 on an empty table makes six entries.
    if (shape >= meals_.size()) meals_.resize(shape + 1, -1);
    if (meals_[shape] < 0)
      meals_[shape] = static_cast<signed char>(
          Meals::of(store_.glucoseMealTime(row), store_.name(row), store_.source(row), store_.metadata(row)));
    return static_cast<MealTime>(meals_[shape]);
  }

 private:
  const MeasurementStore& store_;
  std::vector<signed char> meals_;
};

}  // namespace

QMap<MealTime, int> MetricData::mealCounts() const {
  QMap<MealTime, int> counts;
  if (!isFamily) return counts;
  // Indexed by the meal's number without a check, so each MealTime value must lie within 0 to 6.
  std::array<int, 7> byMeal{};
  LeadingMeals meals(groups.store());
  for (const MetricGroup& group : groups) ++byMeal[static_cast<std::size_t>(meals.of(group))];
  for (std::size_t m = 0; m < byMeal.size(); ++m)
    if (byMeal[m] > 0) counts.insert(static_cast<MealTime>(m), byMeal[m]);
  return counts;
}

MetricData MetricData::filtered(const QSet<MealTime>& meals) const {
  // An empty set means no filter, not an empty result.
  if (!isFamily || meals.isEmpty()) return *this;
  MetricData copy = *this;
  LargeVector<std::uint32_t> kept;
  LeadingMeals leading(groups.store());
  for (std::size_t i = 0; i < groups.size(); ++i)
    if (meals.contains(leading.of(groups[i]))) kept.push_back(static_cast<std::uint32_t>(i));
  copy.groups = groups.picked(kept);
  copy.shownMeals = meals;
  return copy;
}

bool MetricData::oneMealGroup() const {
  if (!isFamily) return true;
  QSet<MealGroup> found;
  // With a filter set, its meals decide, even one that no group has. Otherwise the groups are
  // read, and having no groups gives false.
  if (!shownMeals.isEmpty()) {
    for (MealTime meal : shownMeals) found.insert(Meals::group(meal));
  } else {
    LeadingMeals leading(groups.store());
    for (const MetricGroup& group : groups) found.insert(Meals::group(leading.of(group)));
  }
  return found.size() == 1;
}

LargeVector<std::uint32_t> MetricData::visibleGroups(TimeRange range, const CustomPeriod& period) const {
  LargeVector<std::uint32_t> visible;
  // No start means no limit: every position is returned and the end is not looked at.
  const auto start = range.start(period);
  if (!start) {
    visible.resize(groups.size());
    std::iota(visible.begin(), visible.end(), 0u);
    return visible;
  }
  const QString from = isoDay(*start);
  const auto end = range.endISO(period);
  // Days are compared as text, and "T99" sorts after any hour, so the last day is included whole:
  // with an end of "2024-05-31", "2024-05-31T23:59" stays and "2024-06-01" falls out.
  const QString until = end ? *end + QStringLiteral("T99") : QString();
  const MeasurementStore& rows = groups.store();
  // Days repeat from group to group: each is compared once.
  std::vector<signed char> inside;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::uint32_t first = groups[i].position(0);
    const std::size_t day = rows.dateIndex(first);
    if (day >= inside.size()) inside.resize(day + 1, -1);
    if (inside[day] < 0) {
      const QString& date = rows.date(first);
      inside[day] = !(date < from) && !(end && date > until) ? 1 : 0;
    }
    // Positions among the current groups, not numbers in the whole grouping, which is what
    // picked() takes; this lets a period be applied on top of a meal filter.
    if (inside[day]) visible.push_back(static_cast<std::uint32_t>(i));
  }
  return visible;
}

MetricData MetricData::scoped(TimeRange range, const CustomPeriod& period) const {
  // Just a custom period cuts the groups here; for other ranges the data comes back whole.
  if (range.value() != TimeRange::custom) return *this;
  MetricData copy = *this;
  copy.groups = groups.picked(visibleGroups(range, period));
  return copy;
}

bool MetricData::charted(const MeasurementRow& row) const {
  return row.value && !row.date.isEmpty() && unitKeyOf(row.unit) == unitKey;
}

bool MetricData::charted(std::uint32_t position) const {
  const MeasurementStore& rows = groups.store();
  if (!rows.value(position) || rows.date(position).isEmpty()) return false;
  // The table is empty when no leading row had a value and a day; the unit keys are then compared
  // directly.
  if (const std::size_t shape = rows.shapeIndex(position); shape < chartedUnits_.size())
    return chartedUnits_[shape] != 0;
  return unitKeyOf(rows.unit(position)) == unitKey;
}

QString MetricData::sourceLabel(const QString& source, const QString& detail) {
  if (source == QLatin1String("apple_health_daily")) return QStringLiteral("Apple Health · daily average");
  if (source == QLatin1String("manual_log")) {
    // Without a slash the index is -1, so the text is kept from 0, whole; "a/b" gives "b".
    const qsizetype slash = detail.lastIndexOf(QLatin1Char('/'));
    return QStringLiteral("Manual log · ") + detail.mid(slash + 1);
  }
  return QStringLiteral("Apple Health · ") + detail;
}

QString MetricData::contextText(const MetricGroup& group, bool includeMeal) const {
  if (group.empty()) return {};
  // Its texts are references into the store, which must outlive this row.
  const StoredRow first = group.front();
  QStringList parts;
  if (includeMeal && isFamily) {
    parts.append(textOf(Meals::of(first.glucoseMealTime, first.name, first.source, first.metadata)));
    if (!first.glucoseMealTime.isEmpty()) parts.append(QStringLiteral("set in Orvane"));
  }
  if (first.isRecord()) {
    bool fromHealth = false;
    for (std::size_t k = 0; k < group.size() && !fromHealth; ++k)
      fromHealth = group.store().source(group.position(k)) == QLatin1String("apple_health");
    if (fromHealth) parts.append(QStringLiteral("also in Apple Health (entered by hand)"));
  } else if (auto context = healthContextOf(first.metadata)) {
    QString rest = *context;
    if (isFamily) {
      // The forms with a separator go first: "a · Before meal · b" becomes "a · b", where removing
      // the bare phrase first would leave two separators in a row.
      for (const char* phrase : {"Before meal · ", "After meal · ", "Before meal", "After meal"})
        rest.remove(QString::fromUtf8(phrase));
    }
    while (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'·')) rest.remove(0, 1);
    while (!rest.isEmpty() && (rest.back() == u' ' || rest.back() == u'·')) rest.chop(1);
    // Trimming separators from both ends may leave nothing, and the first character can be raised
    // only when there is one.
    if (!rest.trimmed().isEmpty()) {
      rest[0] = rest[0].toUpper();
      parts.append(rest);
    }
  }
  return parts.join(QStringLiteral(" · "));
}

}  // namespace orvane::app
