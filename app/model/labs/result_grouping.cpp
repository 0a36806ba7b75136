#include "model/labs/result_grouping.h"

#include <algorithm>
#include <cmath>

#include <QHash>
#include <QSet>

namespace orvane::app::ResultGrouping {

using platform::LargeVector;

namespace {

QString valueKeyOf(std::optional<double> value, const QString& valueText) {
  if (!value) return valueText;
  // The precision the value is shown with: small values keep four decimals.
  const double v = *value;
  return QString::asprintf(std::fabs(v) < 0.1 && v != 0 ? "%.4f" : "%.2f", v);
}

}  // namespace

QString valueKey(const MeasurementRow& row) {
  return valueKeyOf(row.value, row.valueText);
}

std::optional<QString> at(const MeasurementGroup& group) {
  for (const MeasurementRow& row : group)
    if (!row.at.isEmpty()) return row.at;
  return std::nullopt;
}

namespace {

// Whether a sample's metadata says it was entered by hand.
bool handEnteredIn(const QString& metadata) {
  return HealthMetadata::stringValue(QStringLiteral("HKWasUserEntered"), metadata) == QLatin1String("1");
}

bool mealsMatch(MealTime record, MealTime reading) {
  if (record == reading || reading == MealTime::notStated) return true;
  if (reading == MealTime::beforeMeal) return record == MealTime::fasting;
  if (reading == MealTime::afterMeal) return Meals::isAfterMeal(record);
  return false;
}

// Texts that repeat from row to row (days, unit keys, sources), numbered as they first appear.
class Numbering {
 public:
  int of(const QString& text) {
    if (last_ >= 0 && text == lastText_) return last_;
    auto it = numbers_.constFind(text);
    if (it == numbers_.constEnd()) it = numbers_.insert(text, static_cast<int>(numbers_.size()));
    lastText_ = text;
    last_ = *it;
    return last_;
  }

 private:
  QHash<QString, int> numbers_;
  QString lastText_;
  int last_ = -1;
};

// What makes rows copies of one result, but for the value: values are compared (and written out,
// which is most of the cost) only between rows that agree on all the rest.
struct CopyKey {
  int date = 0;
  int unit = 0;   // numbered unit key
  int meal = -1;  // -1 when meals are not told apart
  bool isDoc = false;
  int detail = -1;  // source and time: only for readings that are not a document's
  MomentKey at;     // its text is in a row or a store, which outlive the key
  bool operator==(const CopyKey&) const = default;
};

size_t qHash(const CopyKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.date, key.unit, key.meal, key.isDoc, key.detail, key.at.number, key.at.text);
}

// A value, unit and meal: what a result with a partial date is matched by.
struct MatchKey {
  QString value;
  int unit = 0;
  int meal = -1;
  bool operator==(const MatchKey&) const = default;
};

size_t qHash(const MatchKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.value, key.unit, key.meal);
}

// A record's day, value and unit: what a hand-entered Apple Health reading repeats.
struct RecordKey {
  int date = 0;
  int unit = 0;
  QString value;
  bool operator==(const RecordKey&) const = default;
};

size_t qHash(const RecordKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.date, key.unit, key.value);
}

// A result as its rows are grouped: the entries of one copy key form a chain of other values. Its
// rows are a chain of positions (through `next` of the grouping), in the order they came. One is
// made for nearly every reading: its value key, asked for few, is kept beside the entries.
struct Entry {
  const QString* date;  // the first row's: rows never move
  int dateNumber = 0;
  int unit = 0;
  int meal = -1;
  bool isDoc = false;
  std::int32_t head = -1;
  std::int32_t tail = -1;
  int foldedInto = -1;
  int nextValue = -1;  // the entry of the same copy key with the next other value
};

// Rows of a vector, in their order.
class VectorRows {
 public:
  explicit VectorRows(const std::vector<MeasurementRow>& rows) : rows_(rows) {}
  std::size_t size() const { return rows_.size(); }
  const QString& date(std::size_t i) const { return rows_[i].date; }
  const QString& unit(std::size_t i) const { return rows_[i].unit; }
  const QString& detail(std::size_t i) const { return rows_[i].detail; }
  bool isDocument(std::size_t i) const { return rows_[i].source == QLatin1String("document"); }
  bool isRecord(std::size_t i) const { return rows_[i].isRecord(); }
  bool isHealthSample(std::size_t i) const { return rows_[i].source == QLatin1String("apple_health"); }
  MomentKey moment(std::size_t i) const { return {0, rows_[i].at}; }
  MealTime meal(std::size_t i) const { return Meals::of(rows_[i]); }
  std::optional<double> value(std::size_t i) const { return rows_[i].value; }
  QString valueKey(std::size_t i) const { return valueKeyOf(rows_[i].value, rows_[i].valueText); }
  bool handEntered(std::size_t i) const { return handEnteredIn(rows_[i].metadata); }
  // Each row's day numbered, in order.
  LargeVector<int> dateNumbers() const {
    LargeVector<int> numbers;
    numbers.reserve(rows_.size());
    Numbering dates;
    for (const MeasurementRow& row : rows_) numbers.push_back(dates.of(row.date));
    return numbers;
  }

 private:
  const std::vector<MeasurementRow>& rows_;
};

// Rows of a store, in an order of their own.
class StoredRows {
 public:
  StoredRows(const MeasurementStore& store, const LargeVector<std::uint32_t>& order)
      : store_(store), order_(order) {}
  std::size_t size() const { return order_.size(); }
  const QString& date(std::size_t i) const { return store_.date(order_[i]); }
  const QString& unit(std::size_t i) const { return store_.unit(order_[i]); }
  const QString& detail(std::size_t i) const { return store_.detail(order_[i]); }
  bool isDocument(std::size_t i) const { return store_.isDocument(order_[i]); }
  bool isRecord(std::size_t i) const { return store_.isRecord(order_[i]); }
  bool isHealthSample(std::size_t i) const {
    return store_.source(order_[i]) == QLatin1String("apple_health");
  }
  MomentKey moment(std::size_t i) const { return store_.momentKey(order_[i]); }
  // A meal time is read from the columns rows of one combination share: once per combination.
  MealTime meal(std::size_t i) const {
    const std::uint32_t row = order_[i];
    const std::size_t shape = store_.shapeIndex(row);
    if (shape >= meals_.size()) meals_.resize(shape + 1, -1);
    if (meals_[shape] < 0)
      meals_[shape] = static_cast<signed char>(
          Meals::of(store_.glucoseMealTime(row), store_.name(row), store_.source(row), store_.metadata(row)));
    return static_cast<MealTime>(meals_[shape]);
  }
  std::optional<double> value(std::size_t i) const { return store_.value(order_[i]); }
  QString valueKey(std::size_t i) const {
    return valueKeyOf(store_.value(order_[i]), store_.valueText(order_[i]));
  }
  // Read once per combination of the columns rows share, as the meal time is.
  bool handEntered(std::size_t i) const {
    const std::uint32_t row = order_[i];
    const std::size_t shape = store_.shapeIndex(row);
    if (shape >= handEntered_.size()) handEntered_.resize(shape + 1, -1);
    if (handEntered_[shape] < 0) handEntered_[shape] = handEnteredIn(store_.metadata(row)) ? 1 : 0;
    return handEntered_[shape] == 1;
  }
  LargeVector<int> dateNumbers() const {
    LargeVector<int> numbers;
    numbers.reserve(order_.size());
    for (std::uint32_t row : order_) numbers.push_back(static_cast<int>(store_.dateIndex(row)));
    return numbers;
  }

 private:
  const MeasurementStore& store_;
  const LargeVector<std::uint32_t>& order_;
  mutable std::vector<signed char> meals_;
  mutable std::vector<signed char> handEntered_;
};

template <class Rows>
class Grouping {
 public:
  Grouping(const Rows& rows, bool meals) : rows_(rows), meals_(meals), next_(rows.size(), -1) {}

  Grouped run() {
    addAll();
    foldPartialDates();
    return joinHandEntered();
  }

 private:
  QString valueOf(int index) {
    auto it = values_.constFind(index);
    if (it == values_.constEnd())
      it = values_.insert(
          index, rows_.valueKey(static_cast<std::size_t>(entries_[static_cast<std::size_t>(index)].head)));
    return *it;
  }

  void append(Entry& to, Entry& from) {
    if (from.head < 0) return;
    next_[static_cast<std::size_t>(to.tail)] = from.head;
    to.tail = from.tail;
    from.head = from.tail = -1;
  }

  // Copies of one result share its date. When each date's rows come together (as they are read,
  // newest first), only the current date's heads can be met again, so the map holds one day at a
  // time: small enough to stay in the cache at a watch's hundreds of thousands of readings.
  void addAll() {
    const std::size_t count = rows_.size();
    const LargeVector<int> dates = rows_.dateNumbers();
    bool byDay = true;
    {
      std::vector<bool> done;
      int current = -1;
      for (int number : dates) {
        if (number == current) continue;
        if (current >= 0) done[static_cast<std::size_t>(current)] = true;
        if (static_cast<std::size_t>(number) >= done.size())
          done.resize(static_cast<std::size_t>(number) + 1);
        byDay = byDay && !done[static_cast<std::size_t>(number)];
        current = number;
      }
    }
    // Most rows are results of their own: room for one entry each, made once.
    entries_.reserve(count);
    QHash<CopyKey, int> heads;
    if (!byDay) heads.reserve(static_cast<qsizetype>(count));
    Numbering units, details;
    const QString* lastUnit = nullptr;
    int lastUnitNumber = -1;
    int day = -1;
    for (std::size_t i = 0; i < count; ++i) {
      const bool isDoc = rows_.isDocument(i);
      const QString& unit = rows_.unit(i);
      if (!lastUnit || unit != *lastUnit) {
        lastUnit = &unit;
        lastUnitNumber = units.of(unitKeyOf(unit));
      }
      if (byDay && dates[i] != day) {
        day = dates[i];
        // Made at once for as many heads as the day before had, as a sensor's days are alike (a map
        // grown key by key is made again at every doubling); no more than a sensor's day holds, as
        // a day of a great many results (documents without a day, say) is not followed by another.
        constexpr qsizetype kSensorDay = 512;
        const qsizetype before = std::min(heads.size(), kSensorDay);
        heads.clear();
        heads.reserve(before);
      }
      CopyKey key{dates[i],
                  lastUnitNumber,
                  meals_ ? static_cast<int>(rows_.meal(i)) : -1,
                  isDoc,
                  isDoc ? -1 : details.of(rows_.detail(i)),
                  isDoc ? MomentKey() : rows_.moment(i)};
      auto startEntry = [&](std::optional<QString> value) {
        entries_.push_back(Entry{&rows_.date(i), key.date, key.unit, key.meal, isDoc, -1, -1, -1, -1});
        const int made = static_cast<int>(entries_.size() - 1);
        if (value) values_.insert(made, std::move(*value));
        return made;
      };
      int index = -1;
      if (const auto head = heads.constFind(key); head == heads.constEnd()) {
        index = startEntry(std::nullopt);
        heads.insert(std::move(key), index);
      } else {
        QString value = rows_.valueKey(i);
        int last = -1;
        for (int e = *head; e >= 0 && index < 0;
             last = e, e = entries_[static_cast<std::size_t>(e)].nextValue)
          if (valueOf(e) == value) index = e;
        if (index < 0) {
          index = startEntry(std::move(value));
          entries_[static_cast<std::size_t>(last)].nextValue = index;
        }
      }
      Entry& entry = entries_[static_cast<std::size_t>(index)];
      const auto position = static_cast<std::int32_t>(i);
      if (entry.head < 0)
        entry.head = position;
      else
        next_[static_cast<std::size_t>(entry.tail)] = position;
      entry.tail = position;
    }
  }

  // Partial dates join the fullest matching date of theirs: the latest one, so the outcome does
  // not depend on the order the rows came in; a target that was itself folded passes them on.
  void foldPartialDates() {
    const bool partial = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) {
      return e.isDoc && !e.date->isEmpty() && e.date->size() < 10;
    });
    if (!partial) return;
    QHash<MatchKey, std::vector<int>> matchIndex;
    auto matchOf = [&](int index) {
      const QString value = valueOf(index);
      const Entry& entry = entries_[static_cast<std::size_t>(index)];
      return MatchKey{value, entry.unit, entry.meal};
    };
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].isDoc && entries_[i].date->size() >= 7)
        matchIndex[matchOf(static_cast<int>(i))].push_back(static_cast<int>(i));
    auto live = [this](int index) {
      while (entries_[static_cast<std::size_t>(index)].foldedInto >= 0)
        index = entries_[static_cast<std::size_t>(index)].foldedInto;
      return index;
    };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      if (!entry.isDoc || entry.date->isEmpty() || entry.date->size() >= 10) continue;
      const auto candidates = matchIndex.constFind(matchOf(static_cast<int>(i)));
      if (candidates == matchIndex.constEnd()) continue;
      int best = -1;
      for (int c : *candidates) {
        if (static_cast<std::size_t>(c) == i) continue;
        const QString& date = *entries_[static_cast<std::size_t>(c)].date;
        if (date.size() <= entry.date->size() || !date.startsWith(*entry.date)) continue;
        if (best < 0 || date > *entries_[static_cast<std::size_t>(best)].date) best = c;
      }
      if (best < 0) continue;
      const int target = live(best);
      if (static_cast<std::size_t>(target) == i) continue;
      append(entries_[static_cast<std::size_t>(target)], entry);
      entry.foldedInto = target;
    }
  }

  // Hand-entered Apple Health readings that repeat a record join it.
  Grouped joinHandEntered() {
    std::vector<std::size_t> groups;  // the entries left, in order
    groups.reserve(entries_.size());
    for (std::size_t e = 0; e < entries_.size(); ++e)
      if (entries_[e].foldedInto < 0) groups.push_back(e);
    QHash<RecordKey, std::vector<std::size_t>> records;
    QSet<std::pair<int, int>> recordDays;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Entry& entry = entries_[groups[g]];
      const auto first = static_cast<std::size_t>(entry.head);
      if (!rows_.isRecord(first) || !rows_.value(first) || rows_.date(first).size() != 10) continue;
      records[RecordKey{entry.dateNumber, entry.unit, rows_.valueKey(first)}].push_back(g);
      recordDays.insert({entry.dateNumber, entry.unit});
    }
    std::vector<bool> removed(groups.size(), false);
    if (!records.isEmpty()) {
      std::vector<bool> taken(groups.size(), false);
      for (std::size_t g = 0; g < groups.size(); ++g) {
        Entry& entry = entries_[groups[g]];
        const auto first = static_cast<std::size_t>(entry.head);
        if (!rows_.isHealthSample(first) || !rows_.value(first) || rows_.date(first).isEmpty()) continue;
        if (!recordDays.contains({entry.dateNumber, entry.unit})) continue;
        // Asked before the value is written out: a sensor's readings never are.
        if (!rows_.handEntered(first)) continue;
        const auto candidates =
            records.constFind(RecordKey{entry.dateNumber, entry.unit, rows_.valueKey(first)});
        if (candidates == records.constEnd()) continue;
        for (std::size_t r : *candidates) {
          if (taken[r]) continue;
          Entry& record = entries_[groups[r]];
          if (meals_ && !mealsMatch(rows_.meal(static_cast<std::size_t>(record.head)), rows_.meal(first)))
            continue;
          append(record, entry);
          taken[r] = true;
          removed[g] = true;
          break;
        }
      }
    }
    Grouped out;
    out.members.reserve(rows_.size());
    out.starts.reserve(groups.size() + 1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (removed[g]) continue;
      out.starts.push_back(static_cast<std::uint32_t>(out.members.size()));
      for (std::int32_t p = entries_[groups[g]].head; p >= 0; p = next_[static_cast<std::size_t>(p)])
        out.members.push_back(static_cast<std::uint32_t>(p));
    }
    out.starts.push_back(static_cast<std::uint32_t>(out.members.size()));
    return out;
  }

  const Rows& rows_;
  bool meals_;
  LargeVector<std::int32_t> next_;  // the next row of a row's group
  LargeVector<Entry> entries_;
  QHash<int, QString> values_;  // the value keys of the entries asked for, by entry
};

}  // namespace

MeasurementGroups group(const std::vector<MeasurementRow>& rows, bool meals) {
  const VectorRows access(rows);
  const Grouped grouped = Grouping<VectorRows>(access, meals).run();
  MeasurementGroups groups;
  groups.reserve(grouped.starts.empty() ? 0 : grouped.starts.size() - 1);
  for (std::size_t g = 0; g + 1 < grouped.starts.size(); ++g) {
    MeasurementGroup group;
    for (std::uint32_t k = grouped.starts[g]; k < grouped.starts[g + 1]; ++k)
      group.add(rows[grouped.members[k]]);
    groups.push_back(std::move(group));
  }
  return groups;
}

Grouped groupStored(const MeasurementStore& store, const LargeVector<std::uint32_t>& order, bool meals) {
  const StoredRows access(store, order);
  Grouped grouped = Grouping<StoredRows>(access, meals).run();
  // Positions in the order given, as positions into the store.
  for (std::uint32_t& member : grouped.members) member = order[member];
  return grouped;
}

}  // namespace orvane::app::ResultGrouping
