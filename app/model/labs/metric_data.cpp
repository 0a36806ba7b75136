#include "model/labs/metric_data.h"

#include <algorithm>
#include <numeric>

#include <QHash>
#include <QStringList>

#include "kit/format.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

using platform::LargeVector;

namespace {

// Positions into `rows` in the order of a stable sort with Analyte::oldestFirst, reversed: newest
// first, with the rows left where they are (they are heavy, and a sort moves each many times). The
// first `read` rows mostly come newest first without ties already (a metric's rows as read): they
// are then the reverse of their sorted order, and only the rest (daily averages) is sorted and
// merged in, after equal ones of theirs as a stable sort of the whole list would put them.
LargeVector<std::uint32_t> newestFirstOrder(const LargeVector<const MeasurementRow*>& rows,
                                            std::size_t read) {
  LargeVector<OrderKey> keys;
  keys.reserve(rows.size());
  for (const MeasurementRow* row : rows) keys.push_back(orderKey(*row));
  const auto before = [&keys](std::uint32_t a, std::uint32_t b) { return oldestFirstKeys(keys[a], keys[b]); };
  LargeVector<std::uint32_t> order(rows.size());
  bool reversed = true;
  for (std::size_t i = 1; i < read && reversed; ++i)
    reversed = before(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1));
  if (reversed) {
    LargeVector<std::uint32_t> head(read), tail(rows.size() - read);
    std::iota(head.rbegin(), head.rend(), 0u);
    std::iota(tail.begin(), tail.end(), static_cast<std::uint32_t>(read));
    std::stable_sort(tail.begin(), tail.end(), before);
    // Equal rows: those of the first range first, as in a stable sort.
    std::merge(head.begin(), head.end(), tail.begin(), tail.end(), order.begin(), before);
  } else {
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), before);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

// What a sample's metadata says (Fmt::healthContext), read once per text and thread: a meter's
// samples repeat a few texts, and a text naming none of the keys it reads (nor escaping anything)
// says nothing.
std::optional<QString> healthContextOf(const QString& metadata) {
  if (metadata.isNull()) return std::nullopt;
  if (!metadata.contains(QLatin1Char('\\')) && !metadata.contains(QLatin1String("HKBloodGlucoseMealTime")) &&
      !metadata.contains(QLatin1String("HKWasUserEntered")) &&
      !metadata.contains(QLatin1String("HKVO2MaxTestType")))
    return std::nullopt;
  thread_local QHash<QString, std::optional<QString>> contexts;
  if (const auto it = contexts.constFind(metadata); it != contexts.constEnd()) return *it;
  if (contexts.size() > 4096) contexts.clear();
  return *contexts.insert(metadata, Fmt::healthContext(metadata));
}

}  // namespace

MetricData MetricData::fromRows(const QString& name, std::vector<MeasurementRow> rows, bool sortDaily) {
  auto kept = std::make_shared<MeasurementRowBlocks>();
  kept->push_back(blockOf(std::move(rows)));
  if (sortDaily) {
    LargeVector<const MeasurementRow*> all;
    all.reserve(kept->front().size());
    for (const MeasurementRow& row : kept->front()) all.push_back(&row);
    return fromPointers(name, std::move(kept), all, 0);
  }
  const auto& block = kept->front();
  auto groups = ResultGrouping::groupInOrder(
      block.size(), [&block](std::size_t i) -> const MeasurementRow& { return block[i]; },
      name == MetricFamily::glucose);
  return fromGroups(name, std::move(kept), std::move(groups));
}

MetricData MetricData::fromPointers(const QString& name, std::shared_ptr<const MeasurementRowBlocks> rows,
                                    const LargeVector<const MeasurementRow*>& all, std::size_t newestFirst) {
  const LargeVector<std::uint32_t> order = newestFirstOrder(all, newestFirst);
  auto rowAt = [&all, &order](std::size_t i) -> const MeasurementRow& { return *all[order[i]]; };
  auto groups = ResultGrouping::groupInOrder(order.size(), rowAt, name == MetricFamily::glucose);
  return fromGroups(name, std::move(rows), std::move(groups));
}

MetricData MetricData::fromGroups(const QString& name, std::shared_ptr<const MeasurementRowBlocks> rows,
                                  MeasurementGroups groups) {
  MetricData data;
  data.name = name;
  data.isFamily = name == MetricFamily::glucose;
  data.rows_ = std::move(rows);
  data.groups = std::move(groups);
  LargeVector<const MeasurementRow*> leading;
  for (const MeasurementGroup& group : data.groups) {
    const MeasurementRow& first = group.front();
    if (first.value && !first.date.isEmpty()) leading.push_back(&first);
  }
  if (!leading.empty()) {
    const MeasurementRow* chosen = leading.front();
    for (const MeasurementRow* row : leading) {
      if (!unitKeyOf(row->unit).isEmpty()) {
        chosen = row;
        break;
      }
    }
    data.unit = chosen->unit;
    data.unitKey = unitKeyOf(chosen->unit);
    QHash<QString, int> counts;
    QStringList seen;
    for (const MeasurementRow* row : leading) {
      if (unitKeyOf(row->unit) == data.unitKey) continue;
      const QString label = row->unit.isEmpty() ? QStringLiteral("no unit") : row->unit;
      if (!counts.contains(label)) seen.append(label);
      ++counts[label];
    }
    for (const QString& label : seen) data.otherUnits.append({label, counts[label]});
    std::stable_sort(data.otherUnits.begin(), data.otherUnits.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return data;
}

QMap<MealTime, int> MetricData::mealCounts() const {
  QMap<MealTime, int> counts;
  if (!isFamily) return counts;
  for (const MeasurementGroup& group : groups) ++counts[Meals::of(group.front())];
  return counts;
}

MetricData MetricData::filtered(const QSet<MealTime>& meals) const {
  if (!isFamily || meals.isEmpty()) return *this;
  MetricData copy = *this;
  copy.groups.clear();
  for (const MeasurementGroup& group : groups)
    if (meals.contains(Meals::of(group.front()))) copy.groups.push_back(group);
  copy.shownMeals = meals;
  return copy;
}

bool MetricData::oneMealGroup() const {
  if (!isFamily) return true;
  QSet<MealGroup> found;
  if (!shownMeals.isEmpty()) {
    for (MealTime meal : shownMeals) found.insert(Meals::group(meal));
  } else {
    for (const MeasurementGroup& group : groups) found.insert(Meals::group(Meals::of(group.front())));
  }
  return found.size() == 1;
}

LargeVector<const MeasurementGroup*> MetricData::visibleGroups(TimeRange range,
                                                               const CustomPeriod& period) const {
  LargeVector<const MeasurementGroup*> visible;
  const auto start = range.start(period);
  if (!start) {
    for (const MeasurementGroup& group : groups) visible.push_back(&group);
    return visible;
  }
  const QString from = isoDay(*start);
  const auto end = range.endISO(period);
  const QString until = end ? *end + QStringLiteral("T99") : QString();
  for (const MeasurementGroup& group : groups) {
    const QString& date = group.front().date;
    if (date < from) continue;
    if (end && date > until) continue;
    visible.push_back(&group);
  }
  return visible;
}

MetricData MetricData::scoped(TimeRange range, const CustomPeriod& period) const {
  if (range.value() != TimeRange::custom) return *this;
  MetricData copy = *this;
  copy.groups.clear();
  for (const MeasurementGroup* group : visibleGroups(range, period)) copy.groups.push_back(*group);
  return copy;
}

bool MetricData::charted(const MeasurementRow& row) const {
  return row.value && !row.date.isEmpty() && unitKeyOf(row.unit) == unitKey;
}

QString MetricData::sourceLabel(const QString& source, const QString& detail) {
  if (source == QLatin1String("apple_health_daily")) return QStringLiteral("Apple Health · daily average");
  if (source == QLatin1String("manual_log")) {
    const qsizetype slash = detail.lastIndexOf(QLatin1Char('/'));
    return QStringLiteral("Manual log · ") + detail.mid(slash + 1);
  }
  return QStringLiteral("Apple Health · ") + detail;
}

QString MetricData::contextText(const MeasurementGroup& group, bool includeMeal) const {
  if (group.empty()) return {};
  const MeasurementRow& first = group.front();
  QStringList parts;
  if (includeMeal && isFamily) {
    parts.append(textOf(Meals::of(first)));
    if (!first.glucoseMealTime.isEmpty()) parts.append(QStringLiteral("set in Orvane"));
  }
  if (first.isRecord()) {
    if (std::any_of(group.begin(), group.end(),
                    [](const MeasurementRow& r) { return r.source == QLatin1String("apple_health"); }))
      parts.append(QStringLiteral("also in Apple Health (entered by hand)"));
  } else if (auto context = healthContextOf(first.metadata)) {
    QString rest = *context;
    if (isFamily) {
      for (const char* phrase : {"Before meal · ", "After meal · ", "Before meal", "After meal"})
        rest.remove(QString::fromUtf8(phrase));
    }
    while (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'·')) rest.remove(0, 1);
    while (!rest.isEmpty() && (rest.back() == u' ' || rest.back() == u'·')) rest.chop(1);
    if (!rest.trimmed().isEmpty()) {
      rest[0] = rest[0].toUpper();
      parts.append(rest);
    }
  }
  return parts.join(QStringLiteral(" · "));
}

}  // namespace orvane::app
