/*
 * Stores the meal time chosen for a blood glucose sample, or clears it. GlucoseMeal translates
 * between the enum and its stored text. setGlucoseMealTime() checks the sample and changes its row
 * in health_glucose_meals within one transaction.
 */
#include "core/imports/health_import.h"

namespace orvane {

namespace GlucoseMeal {

const std::vector<GlucoseMealCorrection>& allCases() {
  static const std::vector<GlucoseMealCorrection> cases = {
      GlucoseMealCorrection::fasting, GlucoseMealCorrection::beforeMeal, GlucoseMealCorrection::afterMeal};
  return cases;
}

// These strings are stored in meal_time, so after a change here fromRawValue() would no longer
// recognise rows written earlier.
std::string_view rawValue(GlucoseMealCorrection meal) {
  switch (meal) {
    case GlucoseMealCorrection::fasting:
      return "fasting";
    case GlucoseMealCorrection::beforeMeal:
      return "before_meal";
    case GlucoseMealCorrection::afterMeal:
      return "after_meal";
  }
  return "fasting";
}

std::optional<GlucoseMealCorrection> fromRawValue(std::string_view raw) {
  for (const GlucoseMealCorrection meal : allCases()) {
    if (rawValue(meal) == raw) return meal;
  }
  return std::nullopt;
}

}  // namespace GlucoseMeal

void setGlucoseMealTime(Library& library, std::optional<GlucoseMealCorrection> meal, std::int64_t sampleKey) {
  Database& db = library.db();
  db.transaction([&] {
    const std::int64_t n = db.scalar(
        "SELECT COUNT(*) FROM health_samples\n WHERE key = ? AND type = "
        "'HKQuantityTypeIdentifierBloodGlucose'",
        {sampleKey});
    // Thrown before either write, so a key that is gone or belongs to another type changes
    // nothing, even when clearing.
    if (n != 1) throw AppleHealthError(2, "This Apple Health glucose reading is no longer available.");
    if (!meal) {
      db.run("DELETE FROM health_glucose_meals WHERE sample_key = ?", {sampleKey});
    } else {
      db.run(
          "INSERT INTO health_glucose_meals(sample_key, meal_time) VALUES (?, ?)\n"
          "ON CONFLICT(sample_key) DO UPDATE SET meal_time = excluded.meal_time",
          {sampleKey, GlucoseMeal::rawValue(*meal)});
    }
  });
}

}  // namespace orvane
