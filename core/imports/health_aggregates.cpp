/*
 * Collects what a health export says per day, per workout and about the person, and writes it to
 * the database. add() folds single readings into one running aggregate per type and day, which
 * writeAggregates() later reduces to one value a row. A workout element opens an entry that its
 * statistics lines then complete, so handleWorkout() must come before handleWorkoutStatistics().
 * The write methods read the collected state without changing it and belong after the scan.
 */
#include <algorithm>
#include <cmath>

#include "core/imports/health_import.h"
#include "core/imports/health_rows.h"
#include "core/imports/health_units.h"

namespace orvane {

namespace {

// The type fills the high 32 bits and the day the low 32: type 3 and day 5 give 12884901893.
// Readers undo this with a shift and a narrowing cast. The type is widened first, as shifting a
// 32-bit value by 32 is undefined.
std::uint64_t aggregateKey(std::uint32_t type, std::uint32_t day) {
  return (static_cast<std::uint64_t>(type) << 32) | day;
}

// Three decimals, halves away from zero.
double roundTo3(double v) {
  // 2.5625 becomes 2562.5, then 2563, then 2.563; -2.5625 becomes -2.563.
  return std::round(v * 1000) / 1000;
}

// Infinities and NaN become nullopt, so they are not stored as a day's minimum or maximum.
std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

// Keeps sums per source beside the overall sum, because cumulative types later need the former and
// averaged types the latter. Readings of 4000 from a phone, 5000 from a watch and 500 more from
// the phone leave 4500 and 5000 by source and 9500 overall.
void AppleHealthImporter::Scan::add(std::string_view day, std::uint32_t type, double value,
                                    std::string_view unit, std::string_view source) {
  DayAgg& agg = aggregates_[aggregateKey(type, days_.of(day))];
  const std::uint32_t from = sources_.of(source);
  auto it = std::find_if(agg.bySource.begin(), agg.bySource.end(),
                         [from](const auto& e) { return e.first == from; });
  if (it == agg.bySource.end()) {
    agg.bySource.emplace_back(from, value);
  } else {
    it->second += value;
  }
  agg.sum += value;
  agg.min = std::min(agg.min, value);
  agg.max = std::max(agg.max, value);
  agg.count += 1;
  // The latest unit labels the whole aggregate; values are added here without conversion, so the
  // readings of a type need to arrive in one unit.
  agg.unit = units_.of(unit);
}

AppleHealthImporter::Agg AppleHealthImporter::Scan::publicAgg(const DayAgg& agg) const {
  Agg out;
  out.sum = agg.sum;
  out.min = agg.min;
  out.max = agg.max;
  out.count = agg.count;
  out.unit = units_.texts[agg.unit];
  for (const auto& [source, value] : agg.bySource) out.bySource[sources_.texts[source]] += value;
  return out;
}

// Turns the packed keys back into text of the form day|type, so the map is ordered by that text
// and not by the numeric key.
std::map<std::string, AppleHealthImporter::Agg> AppleHealthImporter::Scan::aggregates() const {
  std::map<std::string, Agg> out;
  for (const auto& [key, agg] : aggregates_) {
    const auto& day = days_.texts[static_cast<std::uint32_t>(key)];
    const auto& type = typeSlots_[static_cast<std::uint32_t>(key >> 32)].id;
    out.emplace(day + "|" + type, publicAgg(agg));
  }
  return out;
}

// Returns the number of rows handed to the insert, which includes those replacing an earlier row.
// The pending rows hold pointers into this object's containers, which must stay unchanged until
// the insert is done.
std::int64_t AppleHealthImporter::Scan::writeAggregates(Database& db) const {
  struct Pending {
    const std::string* day;
    const TypeSlot* type;
    const DayAgg* agg;
  };
  std::vector<Pending> rows;
  rows.reserve(aggregates_.size());
  for (const auto& [key, agg] : aggregates_) {
    const std::string& day = days_.texts[static_cast<std::uint32_t>(key)];
    // Days are compared as text, which follows the calendar when the year comes first and the
    // parts have fixed width. The cutoff day itself is kept.
    if (options_.cutoff && day < *options_.cutoff) continue;
    rows.push_back({&day, &typeSlots_[static_cast<std::uint32_t>(key >> 32)], &agg});
  }
  health::insertRows(db,
                     "INSERT OR REPLACE INTO health_daily(date, type, value, min, max, count, unit) VALUES "
                     "(?,?,?,?,?,?,?)",
                     rows.size(), [&](std::size_t i, SQLParams& row) {
                       const Pending& p = rows[i];
                       const DayAgg& agg = *p.agg;
                       double value = 0;
                       if (p.type->cumulative) {
                         // A day's total comes from the one source that recorded the most, so a
                         // phone and a watch counting the same steps do not double them.
                         value = agg.bySource.empty() ? agg.sum : agg.bySource.front().second;
                         // With 4500 from a phone and 5000 from a watch the day counts 5000, not
                         // 9500.
                         for (const auto& [source, sum] : agg.bySource) value = std::max(value, sum);
                       } else {
                         // Other types get the mean over the readings of all sources: 60, 70 and
                         // 80 give 210 / 3 = 70. The divisor is at least 1.
                         value = agg.sum / static_cast<double>(agg.count < 2 ? 1 : agg.count);
                       }
                       // The values must follow the column order of the statement, as the
                       // placeholders are bound by position.
                       row.emplace_back(*p.day);
                       row.emplace_back(p.type->id);
                       row.emplace_back(roundTo3(value));
                       row.emplace_back(finite(agg.min));
                       row.emplace_back(finite(agg.max));
                       row.emplace_back(agg.count);
                       row.emplace_back(units_.texts[agg.unit]);
                     });
  return static_cast<std::int64_t>(rows.size());
}

// ---- Workouts ----

namespace {

// A workout's totals in the units the table keeps, from the units the export names.
double kilocalories(double value, std::string_view unit) {
  // 418.4 kJ gives 100 kcal; any other unit is taken as kilocalories already.
  return unit == "kJ" ? value / 4.184 : value;
}
double kilometres(double value, std::string_view unit) {
  // 5000 m gives 5 and 10 mi gives 16.09344; other units pass unchanged as kilometres.
  return unit == "mi" ? value * 1.609344 : unit == "m" ? value / 1000 : value;
}

}  // namespace

void AppleHealthImporter::Scan::handleWorkout(const Attributes& attributes, bool selfClosing) {
  const auto startDate = attributes.get("startDate");
  const auto endDate = attributes.get("endDate");
  if (!startDate || !endDate) return;
  if (options_.cutoff && startDate->substr(0, 10) < *options_.cutoff) {
    // Closes any earlier entry, so that statistics of this skipped workout are not credited to it.
    openWorkout_.reset();
    return;
  }
  Workout workout;
  workout.activity =
      health::removeAll(attributes.get("workoutActivityType").value_or(""), "HKWorkoutActivityType");
  workout.source = std::string(attributes.get("sourceName").value_or(""));
  if (const auto duration = number(attributes.get("duration").value_or(""))) {
    const std::string_view unit = attributes.get("durationUnit").value_or("");
    // 90 s gives 1.5 and 1.5 hr gives 90; any other unit is taken as minutes.
    workout.durationMin = unit == "s" ? *duration / 60 : unit == "hr" ? *duration * 60 : *duration;
  }
  // Older exports give the totals as attributes of the workout and no statistics lines; statistics
  // that follow replace them.
  if (const auto energy = number(attributes.get("totalEnergyBurned").value_or("")))
    workout.energyKcal = kilocalories(*energy, attributes.get("totalEnergyBurnedUnit").value_or(""));
  if (const auto distance = number(attributes.get("totalDistance").value_or("")))
    workout.distanceKm = kilometres(*distance, attributes.get("totalDistanceUnit").value_or(""));
  // Built from the dates as exported, before isoString(). The same workout gets the same key in a
  // later import, where writeWorkouts() ignores it; changing these parts would make stored
  // workouts look new.
  workout.key = fingerprint({"Workout", workout.source, *startDate, *endDate, workout.activity});
  workout.start = isoString(*startDate);
  workout.end = isoString(*endDate);
  workouts_.push_back(std::move(workout));
  if (selfClosing) {
    openWorkout_.reset();
  } else {
    // An index stays valid when workouts_ grows and reallocates, which a pointer would not.
    openWorkout_ = workouts_.size() - 1;
  }
}

// Requires an open workout, since openWorkout_ is dereferenced without a test. A later line of the
// same kind overwrites the earlier figure, and energy or distance without a sum leaves the
// existing total alone.
void AppleHealthImporter::Scan::handleWorkoutStatistics(const Attributes& attributes) {
  Workout& workout = workouts_[*openWorkout_];
  const std::string_view type = attributes.get("type").value_or("");
  const std::string_view unit = attributes.get("unit").value_or("");
  const auto sum = number(attributes.get("sum").value_or(""));
  if (type.ends_with("ActiveEnergyBurned") && sum) {
    workout.energyKcal = kilocalories(*sum, unit);
  } else if (type.find("Distance") != std::string_view::npos && sum) {
    workout.distanceKm = kilometres(*sum, unit);
  } else if (type.ends_with("HeartRate")) {
    workout.avgHR = number(attributes.get("average").value_or(""));
    workout.maxHR = number(attributes.get("maximum").value_or(""));
  }
}

// A workout whose key is already stored keeps its old row, even if its totals have changed since.
void AppleHealthImporter::Scan::writeWorkouts(Database& db) const {
  health::insertRows(db,
                     "INSERT OR IGNORE INTO health_workouts(key, activity, start_at, end_at, duration_min, "
                     "distance_km, energy_kcal, avg_hr, max_hr, source)\nVALUES (?,?,?,?,?,?,?,?,?,?)",
                     workouts_.size(), [&](std::size_t i, SQLParams& row) {
                       const Workout& w = workouts_[i];
                       row.emplace_back(w.key);
                       row.emplace_back(w.activity);
                       row.emplace_back(w.start);
                       row.emplace_back(w.end);
                       row.emplace_back(w.durationMin);
                       row.emplace_back(w.distanceKm);
                       row.emplace_back(w.energyKcal);
                       row.emplace_back(w.avgHR);
                       row.emplace_back(w.maxHR);
                       row.emplace_back(w.source);
                     });
}

// ---- Profile ----

void AppleHealthImporter::Scan::handleMe(const Attributes& attributes) {
  // A repeated attribute counts with its later value, also when that one is empty.
  for (const auto& [name, value] : attributes.all()) {
    if (value.empty()) continue;
    std::string key = health::removeAll(name, "HKCharacteristicTypeIdentifier");
    // Strips the type prefixes from the value: "HKBiologicalSexFemale" is kept as "Female".
    profile_[std::move(key)] = health::removeAll(health::removeAll(value, "HKBiologicalSex"), "HKBloodType");
  }
}

// Replaces the keys found in this export and deletes none, so other stored keys remain. The export
// date is written last and wins over a profile entry of the same name.
void AppleHealthImporter::Scan::writeProfile(Database& db, std::string_view exportDate) const {
  for (const auto& [key, value] : profile_) {
    db.run("INSERT OR REPLACE INTO health_profile(key, value) VALUES (?,?)", {key, value});
  }
  db.run("INSERT OR REPLACE INTO health_profile(key, value) VALUES ('ExportDate', ?)", {exportDate});
}

}  // namespace orvane
