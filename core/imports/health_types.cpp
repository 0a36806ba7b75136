/*
 * Maps Apple Health type identifiers to display metadata and storage units, and fills the
 * health_types table. A reading goes through normalize(): unitRule() picks the conversion from the
 * identifier, cleanUnit() strips bracketed parts from the unit, and convert() gives the value and
 * unit to store. Units travel between these steps as views, so the text behind them must stay
 * alive until normalize() copies the result. Metadata comes from the fixed catalogue(), and info()
 * derives a name for identifiers it lacks. writeTypes() stores that metadata, then summarises
 * health_daily and health_samples, so their rows must be in place first.
 */
#include <cstring>

#include "core/imports/health_import.h"
#include "core/imports/health_units.h"
#include "core/text/folding.h"

namespace orvane {

namespace health {

// Scans once and never looks again at text it has inserted: replacing "aa" with "a" in "aaa" gives
// "aa", not "a".
std::string replaceAll(std::string_view text, std::string_view piece, std::string_view with) {
  std::string out;
  // An empty piece is found at every position without moving `from` forward, so the loop below
  // would never end.
  if (piece.empty()) return std::string(text);
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + piece.size();
  }
  // When the last match ends the text, `from` equals its size; substr() allows that and gives an
  // empty tail.
  out.append(text.substr(from));
  return out;
}

// The match is exact and case-sensitive once the prefix is gone, so "BodyMass" and "BodyMassIndex"
// get different rules. An identifier that is not listed, such as the one for StepCount, gets
// UnitRule::other, which converts by unit alone.
UnitRule unitRule(std::string_view type) {
  const std::string shortType = removeAll(type, "HKQuantityTypeIdentifier");
  static const std::unordered_map<std::string_view, UnitRule> rules = {
      {"OxygenSaturation", UnitRule::fraction},
      {"BodyFatPercentage", UnitRule::fraction},
      {"WalkingDoubleSupportPercentage", UnitRule::fraction},
      {"WalkingAsymmetryPercentage", UnitRule::fraction},
      {"AppleWalkingSteadiness", UnitRule::fraction},
      {"BodyMass", UnitRule::bodyMass},
      {"LeanBodyMass", UnitRule::bodyMass},
      {"BloodGlucose", UnitRule::glucose},
      {"Height", UnitRule::height},
      {"BloodPressureSystolic", UnitRule::bloodPressure},
      {"BloodPressureDiastolic", UnitRule::bloodPressure},
      {"BodyMassIndex", UnitRule::bmi},
      {"HeartRate", UnitRule::heartRate},
      {"RestingHeartRate", UnitRule::heartRate},
      {"WalkingHeartRateAverage", UnitRule::heartRate},
      {"HeartRateRecoveryOneMinute", UnitRule::heartRate},
      {"RespiratoryRate", UnitRule::respiratory},
  };
  const auto it = rules.find(std::string_view(shortType));
  return it == rules.end() ? UnitRule::other : it->second;
}

// The result points either into the caller's `unit` or into `scratch`, so both must outlive it and
// `scratch` must not change while it is in use. For example, "mmol<180.2>/L" becomes "mmol/L",
// which convert() can then compare with plain unit names.
std::string_view cleanUnit(std::string_view unit, std::string& scratch) {
  if (unit.find('<') == std::string_view::npos) return unit;
  scratch.clear();
  std::size_t i = 0;
  while (i < unit.size()) {
    if (unit[i] == '<') {
      const std::size_t close = unit.find('>', i + 1);
      // An unclosed "<" is no bracketed part and stays.
      if (close == std::string_view::npos) {
        scratch.append(unit.substr(i));
        break;
      }
      i = close + 1;
    } else {
      // A ">" with no "<" before it also lands here and is kept as ordinary text.
      scratch.push_back(unit[i++]);
    }
  }
  return scratch;
}

// Where no conversion applies, the returned unit may be the `unit` view itself, so it is valid
// only as long as the caller's text. Unit names are compared exactly, apart from the glucose case.
std::pair<double, std::string_view> convert(UnitRule rule, double v, std::string_view unit) {
  switch (rule) {
    case UnitRule::fraction:
      // Values up to and including 1 are taken as fractions: 0.97 becomes 97 and 1 becomes 100,
      // while 97 is already a percentage and stays.
      return {v <= 1 ? v * 100 : v, "%"};
    case UnitRule::bodyMass:
      if (unit == "lb") return {v * 0.45359237, "kg"};
      return {v, unit};
    case UnitRule::glucose:
      // The length test comes first so that only five-byte units are lowercased; "mg/dL" and
      // "mg/dl" both match. A reading of 90 mg/dL becomes 90 / 18.016, about 5.0 mmol/L.
      if (unit.size() == 5 && text::asciiLowercase(unit) == "mg/dl") return {v / 18.016, "mmol/L"};
      return {v, "mmol/L"};
    case UnitRule::height:
      if (unit == "m") return {v * 100, "cm"};
      if (unit == "in") return {v * 2.54, "cm"};
      // All three length units end in centimetres: 6 ft gives 182.88 cm. Other units, "cm" among
      // them, pass through unchanged below.
      if (unit == "ft") return {v * 30.48, "cm"};
      return {v, unit};
    case UnitRule::bloodPressure:
      return {v, "mmHg"};
    case UnitRule::bmi:
      return {v, "kg/m\u00b2"};
    case UnitRule::heartRate:
      return {v, "bpm"};
    case UnitRule::respiratory:
      return {v, "breaths/min"};
    case UnitRule::other:
      break;
  }
  // Only UnitRule::other gets here, since the other cases return. The conversion depends on the
  // unit alone: 5 mi becomes 8.04672 km.
  if (unit == "mi") return {v * 1.609344, "km"};
  if (unit == "kJ") return {v / 4.184, "kcal"};
  // "Cal" with a capital is the kilocalorie, so only the label changes; a lowercase "cal" does not
  // match.
  if (unit == "Cal") return {v, "kcal"};
  // Subtracting before scaling matters: 98.6 gives 66.6 * 5 / 9 = 37. The arithmetic stays in
  // double because `v` is one.
  if (unit == "degF") return {(v - 32) * 5 / 9, "\u00b0C"};
  if (unit == "degC") return {v, "\u00b0C"};
  return {v, unit};
}

}  // namespace health

// The table is built on the first call and never freed, so the returned reference stays valid even
// while other static objects are being destroyed at exit. Keys are full identifiers, except for
// the four sleep, stand and mindfulness entries at the end, which have no HK prefix.
const std::unordered_map<std::string, AppleHealthImporter::TypeInfo>& AppleHealthImporter::catalogue() {
  static const auto* table = [] {
    // Plain pointers let the list be constexpr; the owning strings are made when the map is
    // filled. A null `measurement` becomes an empty optional. In this list, entries with a
    // measurement have `raw` set, and cumulative ones have neither.
    struct Entry {
      const char* type;
      const char* name;
      const char* kind;
      const char* measurement;
      bool raw;
    };
    static constexpr Entry entries[] = {
        {"HKQuantityTypeIdentifierBodyMass", "Weight", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierBodyMassIndex", "BMI", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierBodyFatPercentage", "Body fat", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierLeanBodyMass", "Lean body mass", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierHeight", "Height", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierWaistCircumference", "Waist circumference", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierBloodPressureSystolic", "Blood pressure systolic", "discrete", "sample",
         true},
        {"HKQuantityTypeIdentifierBloodPressureDiastolic", "Blood pressure diastolic", "discrete", "sample",
         true},
        {"HKQuantityTypeIdentifierBloodGlucose", "Glucose", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierVO2Max", "VO2 max", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierBodyTemperature", "Temperature", "discrete", "sample", true},
        {"HKQuantityTypeIdentifierAppleSleepingWristTemperature", "Wrist temperature (sleep)", "discrete",
         "sample", true},
        {"HKQuantityTypeIdentifierRestingHeartRate", "Resting heart rate", "discrete", "daily", true},
        {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "Heart rate variability (SDNN)", "discrete",
         "daily", true},
        {"HKQuantityTypeIdentifierWalkingHeartRateAverage", "Walking heart rate", "discrete", "daily", true},
        {"HKQuantityTypeIdentifierOxygenSaturation", "SpO2", "discrete", "daily", true},
        {"HKQuantityTypeIdentifierRespiratoryRate", "Respiratory rate", "discrete", "daily", true},
        {"HKQuantityTypeIdentifierHeartRateRecoveryOneMinute", "Heart rate recovery (1 min)", "discrete",
         nullptr, true},
        {"HKQuantityTypeIdentifierSixMinuteWalkTestDistance", "Six-minute walk distance", "discrete", nullptr,
         true},
        {"HKQuantityTypeIdentifierAppleWalkingSteadiness", "Walking steadiness", "discrete", nullptr, true},
        {"HKQuantityTypeIdentifierEstimatedWorkoutEffortScore", "Workout effort score", "discrete", nullptr,
         true},
        {"HKQuantityTypeIdentifierHeartRate", "Heart rate", "discrete", nullptr, false},
        {"HKQuantityTypeIdentifierStepCount", "Steps", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierActiveEnergyBurned", "Active energy", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierBasalEnergyBurned", "Resting energy", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierDistanceWalkingRunning", "Walking + running distance", "cumulative",
         nullptr, false},
        {"HKQuantityTypeIdentifierDistanceCycling", "Cycling distance", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierDistanceSwimming", "Swimming distance", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierFlightsClimbed", "Flights climbed", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierAppleExerciseTime", "Exercise minutes", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierAppleStandTime", "Stand minutes", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierTimeInDaylight", "Time in daylight", "cumulative", nullptr, false},
        {"HKQuantityTypeIdentifierPhysicalEffort", "Physical effort", "discrete", nullptr, false},
        {"HKQuantityTypeIdentifierWalkingSpeed", "Walking speed", "discrete", nullptr, false},
        {"HKQuantityTypeIdentifierWalkingStepLength", "Step length", "discrete", nullptr, false},
        {"HKQuantityTypeIdentifierWalkingDoubleSupportPercentage", "Double support time", "discrete", nullptr,
         false},
        {"HKQuantityTypeIdentifierWalkingAsymmetryPercentage", "Walking asymmetry", "discrete", nullptr,
         false},
        {"HKQuantityTypeIdentifierEnvironmentalAudioExposure", "Environmental sound level", "discrete",
         nullptr, false},
        {"HKQuantityTypeIdentifierHeadphoneAudioExposure", "Headphone audio level", "discrete", nullptr,
         false},
        {"HKQuantityTypeIdentifierStairAscentSpeed", "Stair speed (up)", "discrete", nullptr, false},
        {"HKQuantityTypeIdentifierStairDescentSpeed", "Stair speed (down)", "discrete", nullptr, false},
        {"HKQuantityTypeIdentifierEnvironmentalSoundReduction", "Sound reduction", "discrete", nullptr,
         false},
        {"SleepAsleep", "Sleep (asleep)", "cumulative", nullptr, false},
        {"SleepInBed", "Sleep (in bed)", "cumulative", nullptr, false},
        {"StandHours", "Stand hours", "cumulative", nullptr, false},
        {"MindfulMinutes", "Mindful minutes", "cumulative", nullptr, false},
    };
    auto* map = new std::unordered_map<std::string, TypeInfo>();
    for (const Entry& e : entries) {
      TypeInfo info{e.name, e.kind, std::nullopt, e.raw};
      if (e.measurement) info.measurement = e.measurement;
      map->emplace(e.type, std::move(info));
    }
    return map;
  }();
  return *table;
}

// Known types come from the catalogue. For others the name is built from the identifier:
// "HKQuantityTypeIdentifierPushCount" loses its prefix, is split into "Push Count" and ends as
// "Push count". Such types get no measurement and have `raw` set.
AppleHealthImporter::TypeInfo AppleHealthImporter::info(std::string_view type) {
  const auto& table = catalogue();
  if (const auto it = table.find(std::string(type)); it != table.end()) return it->second;

  std::string bare = health::removeAll(type, "HKQuantityTypeIdentifier");
  bare = health::removeAll(bare, "HKCategoryTypeIdentifier");
  bare = health::removeAll(bare, "HKDataType");
  // A space between a lower-case letter and the upper-case letter after it, then sentence case.
  std::string spaced;
  spaced.reserve(bare.size() + 8);
  for (std::size_t i = 0; i < bare.size(); ++i) {
    spaced.push_back(bare[i]);
    // Only a lower-case letter followed by an upper-case one is split, so runs of capitals and
    // digits stay joined: "UVExposure" ends as "Uvexposure".
    if (i + 1 < bare.size() && bare[i] >= 'a' && bare[i] <= 'z' && bare[i + 1] >= 'A' && bare[i + 1] <= 'Z') {
      spaced.push_back(' ');
      spaced.push_back(bare[++i]);
    }
  }
  std::string name = text::lowercase(spaced);
  name = text::capitalize(name);
  // Tested on the full identifier, because `bare` has already lost the prefix that tells
  // categories apart.
  const bool category = type.starts_with("HKCategory");
  return TypeInfo{std::move(name), category ? "category" : "discrete", std::nullopt, true};
}

std::pair<double, std::string> AppleHealthImporter::normalize(std::string_view type, double value,
                                                              std::string_view unit) {
  // Declared here so that it outlives `u`, which may point into it; the return copies the unit
  // into its own string before `scratch` is destroyed.
  std::string scratch;
  const auto [v, u] = health::convert(health::unitRule(type), value, health::cleanUnit(unit, scratch));
  return {v, std::string(u)};
}

// Upserts the metadata of the given types, then recomputes unit, count and date range for every
// row of health_types, not just those in `types`. Each COALESCE falls back to samples when the
// daily subquery yields NULL, as SUM, MIN and MAX do over no rows. With neither source,
// sample_count is 0 and the dates are NULL.
void AppleHealthImporter::writeTypes(Database& db, const std::set<std::string>& types) {
  for (const std::string& type : types) {
    const TypeInfo entry = info(type);
    // The unit goes in as NULL and is left out of the conflict clause, since the UPDATE that
    // follows fills it from the imported rows.
    db.run(
        "INSERT INTO health_types(type, name, kind, measurement, unit) VALUES (?,?,?,?,?)\n"
        "ON CONFLICT(type) DO UPDATE SET name = excluded.name, kind = excluded.kind, measurement = "
        "excluded.measurement",
        {type, entry.name, entry.kind, entry.measurement, nullptr});
  }
  // Daily aggregates win over samples: category types have only samples.
  db.execute(
      "UPDATE health_types SET\n"
      "  unit = COALESCE((SELECT unit FROM health_daily d WHERE d.type = health_types.type AND unit <> '' "
      "LIMIT "
      "1),\n"
      "                  (SELECT unit FROM health_samples s WHERE s.type = health_types.type LIMIT 1)),\n"
      "  sample_count = COALESCE((SELECT SUM(count) FROM health_daily d WHERE d.type = health_types.type),\n"
      "                          (SELECT COUNT(*) FROM health_samples s WHERE s.type = health_types.type)),\n"
      "  first_date = COALESCE((SELECT MIN(date) FROM health_daily d WHERE d.type = health_types.type),\n"
      "                        (SELECT MIN(substr(start_at,1,10)) FROM health_samples s WHERE s.type = "
      "health_types.type)),\n"
      "  last_date = COALESCE((SELECT MAX(date) FROM health_daily d WHERE d.type = health_types.type),\n"
      "                       (SELECT MAX(substr(start_at,1,10)) FROM health_samples s WHERE s.type = "
      "health_types.type));");
}

}  // namespace orvane
