#include "model/labs/result_grouping.h"

#include <algorithm>
#include <cmath>

#include <QHash>
#include <QSet>

namespace orvane::app::ResultGrouping {

using platform::LargeVector;

QString valueKey(const MeasurementRow& row) {
  if (!row.value) return row.valueText;
  // The precision the value is shown with: small values keep four decimals.
  const double v = *row.value;
  return QString::asprintf(std::fabs(v) < 0.1 && v != 0 ? "%.4f" : "%.2f", v);
}

std::optional<QString> at(const MeasurementGroup& group) {
  for (const MeasurementRow& row : group)
    if (!row.at.isEmpty()) return row.at;
  return std::nullopt;
}

namespace {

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
  QStringView at;   // into a row, which outlives the key
  bool operator==(const CopyKey&) const = default;
};

size_t qHash(const CopyKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.date, key.unit, key.meal, key.isDoc, key.detail, key.at);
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

// A result as its rows are grouped: the entries of one copy key form a chain of other values.
struct Entry {
  const QString* date;  // the first row's: rows never move
  int dateNumber = 0;
  int unit = 0;
  int meal = -1;
  bool isDoc = false;
  std::optional<QString> value;  // the value key, once it is asked for
  MeasurementGroup rows;
  int foldedInto = -1;
  int next = -1;  // the entry of the same copy key with the next other value
};

const QString& valueOf(LargeVector<Entry>& entries, int index) {
  Entry& entry = entries[static_cast<std::size_t>(index)];
  if (!entry.value) entry.value = valueKey(entry.rows.front());
  return *entry.value;
}

// Partial dates join the fullest matching date of theirs: the latest one, so the outcome does
// not depend on the order the rows came in; a target that was itself folded passes them on.
void foldPartialDates(LargeVector<Entry>& entries) {
  const bool partial = std::any_of(entries.begin(), entries.end(), [](const Entry& e) {
    return e.isDoc && !e.date->isEmpty() && e.date->size() < 10;
  });
  if (!partial) return;
  QHash<MatchKey, std::vector<int>> matchIndex;
  auto matchOf = [&](int index) {
    const Entry& entry = entries[static_cast<std::size_t>(index)];
    return MatchKey{valueOf(entries, index), entry.unit, entry.meal};
  };
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].isDoc && entries[i].date->size() >= 7)
      matchIndex[matchOf(static_cast<int>(i))].push_back(static_cast<int>(i));
  auto live = [&entries](int index) {
    while (entries[static_cast<std::size_t>(index)].foldedInto >= 0)
      index = entries[static_cast<std::size_t>(index)].foldedInto;
    return index;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& entry = entries[i];
    if (!entry.isDoc || entry.date->isEmpty() || entry.date->size() >= 10) continue;
    const auto candidates = matchIndex.constFind(matchOf(static_cast<int>(i)));
    if (candidates == matchIndex.constEnd()) continue;
    int best = -1;
    for (int c : *candidates) {
      if (static_cast<std::size_t>(c) == i) continue;
      const QString& date = *entries[static_cast<std::size_t>(c)].date;
      if (date.size() <= entry.date->size() || !date.startsWith(*entry.date)) continue;
      if (best < 0 || date > *entries[static_cast<std::size_t>(best)].date) best = c;
    }
    if (best < 0) continue;
    const int target = live(best);
    if (static_cast<std::size_t>(target) == i) continue;
    entries[static_cast<std::size_t>(target)].rows.append(entry.rows);
    entry.rows = {};
    entry.foldedInto = target;
  }
}

// Hand-entered Apple Health readings that repeat a record join it. `days` holds each group's
// numbered date and unit key.
MeasurementGroups joinHandEntered(MeasurementGroups groups, const LargeVector<std::pair<int, int>>& days,
                                  bool meals) {
  QHash<RecordKey, std::vector<std::size_t>> records;
  QSet<std::pair<int, int>> recordDays;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const MeasurementRow& first = groups[g].front();
    if (!first.isRecord() || !first.value || first.date.size() != 10) continue;
    records[RecordKey{days[g].first, days[g].second, valueKey(first)}].push_back(g);
    recordDays.insert(days[g]);
  }
  if (records.isEmpty()) return groups;
  std::vector<bool> taken(groups.size(), false);
  std::vector<bool> removed(groups.size(), false);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const MeasurementRow& first = groups[g].front();
    if (first.source != QLatin1String("apple_health") || !first.value || first.date.isEmpty()) continue;
    if (!recordDays.contains(days[g])) continue;
    const auto candidates = records.constFind(RecordKey{days[g].first, days[g].second, valueKey(first)});
    if (candidates == records.constEnd()) continue;
    if (HealthMetadata::stringValue(QStringLiteral("HKWasUserEntered"), first.metadata) != QLatin1String("1"))
      continue;
    for (std::size_t r : *candidates) {
      if (taken[r]) continue;
      if (meals && !mealsMatch(Meals::of(groups[r].front()), Meals::of(first))) continue;
      groups[r].append(groups[g]);
      taken[r] = true;
      removed[g] = true;
      break;
    }
  }
  MeasurementGroups kept;
  kept.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!removed[g]) kept.push_back(std::move(groups[g]));
  return kept;
}

}  // namespace

MeasurementGroups group(const std::vector<MeasurementRow>& rows, bool meals) {
  return groupInOrder(
      rows.size(), [&rows](std::size_t i) -> const MeasurementRow& { return rows[i]; }, meals);
}

struct InOrder::State {
  bool meals = false;
  LargeVector<Entry> entries;
  QHash<CopyKey, int> heads;
  Numbering dates, units, details;
  // Copies of one result share its date. When each date's rows come together (as they are read,
  // newest first), only the current date's heads can be met again, so the map holds one day at a
  // time: small enough to stay in the cache at a watch's hundreds of thousands of readings.
  LargeVector<int> dateNumbers;
  bool byDay = true;
  std::vector<bool> done;  // dates whose rows have come
  int current = -1;
  std::size_t next = 0;  // the row to add next
  int day = -1;
  QString lastUnit;
  int lastUnitNumber = -1;
};

InOrder::InOrder(std::size_t count, bool meals) : state_(std::make_unique<State>()) {
  state_->meals = meals;
  // Most rows are results of their own: room for one entry each, made once.
  state_->entries.reserve(count);
  state_->dateNumbers.reserve(count);
}

InOrder::~InOrder() = default;

void InOrder::addDate(const QString& date) {
  State& s = *state_;
  const int number = s.dates.of(date);
  s.dateNumbers.push_back(number);
  if (number == s.current) return;
  if (s.current >= 0) s.done[static_cast<std::size_t>(s.current)] = true;
  if (static_cast<std::size_t>(number) >= s.done.size()) s.done.resize(static_cast<std::size_t>(number) + 1);
  s.byDay = s.byDay && !s.done[static_cast<std::size_t>(number)];
  s.current = number;
}

void InOrder::add(const MeasurementRow& row) {
  State& s = *state_;
  LargeVector<Entry>& entries = s.entries;
  const std::size_t i = s.next++;
  if (i == 0 && !s.byDay) s.heads.reserve(static_cast<qsizetype>(s.dateNumbers.size()));
  const bool isDoc = row.source == QLatin1String("document");
  if (s.lastUnitNumber < 0 || row.unit != s.lastUnit) {
    s.lastUnit = row.unit;
    s.lastUnitNumber = s.units.of(unitKeyOf(row.unit));
  }
  if (s.byDay && s.dateNumbers[i] != s.day) {
    s.day = s.dateNumbers[i];
    s.heads.clear();
  }
  CopyKey key{s.dateNumbers[i],
              s.lastUnitNumber,
              s.meals ? static_cast<int>(Meals::of(row)) : -1,
              isDoc,
              isDoc ? -1 : s.details.of(row.detail),
              isDoc ? QStringView() : QStringView(row.at)};
  auto startEntry = [&](std::optional<QString> value) {
    entries.push_back(Entry{&row.date, key.date, key.unit, key.meal, isDoc, std::move(value), {}, -1, -1});
    return static_cast<int>(entries.size() - 1);
  };
  int index = -1;
  if (const auto head = s.heads.constFind(key); head == s.heads.constEnd()) {
    index = startEntry(std::nullopt);
    s.heads.insert(std::move(key), index);
  } else {
    QString value = valueKey(row);
    int last = -1;
    for (int e = *head; e >= 0 && index < 0; last = e, e = entries[static_cast<std::size_t>(e)].next)
      if (valueOf(entries, e) == value) index = e;
    if (index < 0) {
      index = startEntry(std::move(value));
      entries[static_cast<std::size_t>(last)].next = index;
    }
  }
  entries[static_cast<std::size_t>(index)].rows.add(row);
}

MeasurementGroups InOrder::groups() {
  LargeVector<Entry>& entries = state_->entries;
  foldPartialDates(entries);
  MeasurementGroups groups;
  LargeVector<std::pair<int, int>> days;  // each group's numbered date and unit key
  groups.reserve(entries.size());
  days.reserve(entries.size());
  for (Entry& entry : entries) {
    if (entry.foldedInto >= 0) continue;
    groups.push_back(std::move(entry.rows));
    days.emplace_back(entry.dateNumber, entry.unit);
  }
  return joinHandEntered(std::move(groups), days, state_->meals);
}

}  // namespace orvane::app::ResultGrouping
