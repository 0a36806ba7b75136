/*
 * Checks how the latest value of each named measurement is chosen, which earlier value it is
 * compared with and which source it cites. Tests write lab observations, manual log entries or
 * Apple Health readings, then ask through latest() or one(), which both end in
 * VisitSummary::latestResults. A result is a copy, so after an SQL change it has to be fetched
 * again. Blood pressure is the special case: it is assembled from separate systolic and diastolic
 * readings.
 */
#include <gtest/gtest.h>

#include "core/clinical/visit_summary.h"
#include "tests/core/clinical/clinical_fixture.h"

namespace orvane::fixtures {
namespace {

class KeyResultsTest : public ClinicalTest {
 protected:
  KeyResultsTest() {
    rows.document({.id = "lab1", .title = "Lab report 1"})
        .document({.id = "lab2", .title = "Lab report 2"})
        .document({.id = "lab3", .title = "Lab report 3"});
  }

  // Names without a reading are left out, so a result's index need not match the index of its
  // name; use the name field to tell them apart.
  std::vector<VisitSummary::Result> latest(const std::vector<std::string>& names) {
    return VisitSummary::latestResults(db(), names);
  }

  std::optional<VisitSummary::Result> one(const std::string& name) {
    const auto results = latest({name});
    if (results.empty()) return std::nullopt;
    return results.front();
  }
};

// Weight is written first but HbA1c comes first in the result, because the order is that of
// keyResults() and not of the rows.
TEST_F(KeyResultsTest, KeepsTheOrderOfTheNamesAndOnlyThoseWithValues) {
  rows.observation({.doc = "lab1", .name = "Weight", .date = "2025-01-01", .value = 80, .unit = "kg"})
      .observation({.doc = "lab1", .name = "HbA1c", .date = "2025-01-01", .value = 5.9, .unit = "%"});
  const auto results = latest(VisitSummary::keyResults());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "HbA1c");
  EXPECT_EQ(results[1].name, "Weight");
  EXPECT_EQ(VisitSummary::keyResults().size(), 14u);
  EXPECT_EQ(VisitSummary::keyResults()[11], "Blood pressure");
}

TEST_F(KeyResultsTest, PreviousValueIsTheNewestEarlierOneInTheSameUnit) {
  rows.observation({.doc = "lab1",
                    .name = "HbA1c",
                    .date = "2025-03-10",
                    .value = 5.9,
                    .unit = "%",
                    .flag = "high",
                    .refRange = "4-5.6",
                    .page = 2})
      .observation({.doc = "lab2", .name = "HbA1c", .date = "2024-09-02", .value = 6.1, .unit = "%"})
      .observation({.doc = "lab3", .name = "HbA1c", .date = "2024-02-01", .value = 42, .unit = "mmol/mol"});
  auto r = one("HbA1c");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "5.9");
  EXPECT_EQ(r->unit, "%");
  EXPECT_EQ(r->date, "2025-03-10");
  EXPECT_EQ(r->flag, "high");
  EXPECT_EQ(r->refRange, "4-5.6");
  EXPECT_EQ(r->previous, "6.1");
  EXPECT_EQ(r->previousDate, "2024-09-02");
  EXPECT_EQ(r->source, (Clinical::Source{"Lab report 1", "lab1", 2, std::nullopt}));

  // The September row now has another unit and is passed over, although it is the newest earlier
  // one. unit_norm is cleared too, so that no normalised unit keeps the row comparable with %.
  db().execute("UPDATE observations SET unit = 'mmol/mol', unit_norm = NULL WHERE date = '2024-09-02'");
  db().execute("UPDATE observations SET unit = '%' WHERE date = '2024-02-01'");
  r = one("HbA1c");
  EXPECT_EQ(r->previous, "42");
  EXPECT_EQ(r->previousDate, "2024-02-01");
  // Only the mmol/mol row of September is left besides the latest, so both the previous value and
  // its date are unset.
  db().execute("DELETE FROM observations WHERE date = '2024-02-01'");
  r = one("HbA1c");
  EXPECT_EQ(r->previous, std::nullopt);
  EXPECT_EQ(r->previousDate, std::nullopt);
}

TEST_F(KeyResultsTest, SameDayAndSameReadingAreNotThePreviousValue) {
  // Of the two readings of the newest day, the later written (3.9) is the latest.
  rows.observation(
          {.doc = "lab2", .name = "LDL cholesterol", .date = "2025-03-10", .value = 4.0, .unit = "mmol/L"})
      .observation(
          {.doc = "lab1", .name = "LDL cholesterol", .date = "2025-03-10", .value = 3.9, .unit = "mmol/L"})
      .observation(
          {.doc = "lab2", .name = "LDL cholesterol", .date = "2025-03", .value = 3.9, .unit = "mmol/L"})
      .observation(
          {.doc = "lab3", .name = "LDL cholesterol", .date = "2024-09-02", .value = 4.2, .unit = "mmol/l"});
  // The 4.0 is on the same day as the latest and does not count as earlier. The row dated 2025-03
  // has the same value, 3.9, in the same month, so it is taken for the same reading. That leaves
  // 4.2, whose mmol/l matches mmol/L.
  auto r = one("LDL cholesterol");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->previous, "4.2");
  EXPECT_EQ(r->previousDate, "2024-09-02");
  // With a different value the month-dated row is a reading of its own and, being newer than 4.2,
  // becomes the previous one.
  db().execute("UPDATE observations SET value_num = 3.7 WHERE date = '2025-03'");
  EXPECT_EQ(one("LDL cholesterol")->previous, "3.7");
}

TEST_F(KeyResultsTest, FindsThePreviousValueBehindManyReadingsOfTheNewestDay) {
  // One transaction for the 140 inserts, which saves a commit for each row.
  db().execute("BEGIN");
  // Seventy readings on the newest day push the older one far down, so a search through only the
  // first few rows would miss it.
  for (int i = 0; i < 70; ++i) {
    rows.observation(
        {.doc = "lab1", .name = "Weight", .date = "2025-03-10", .value = 80.0 + i % 3, .unit = "kg"});
    // Adding 10 keeps the minutes at two digits, 10 to 59. After 50 rounds the times repeat, which
    // gives several readings for one moment.
    rows.manual({.name = "Blood pressure systolic",
                 .date = "2025-03-10",
                 .at = "2025-03-10T08:" + std::to_string(10 + i % 50),
                 .value = 120});
  }
  db().execute("COMMIT");
  rows.observation({.doc = "lab2", .name = "Weight", .date = "2024-01-01", .value = 75, .unit = "kg"})
      .manual({.name = "Blood pressure systolic", .date = "2024-01-01", .value = 140});
  const auto weight = one("Weight");
  ASSERT_TRUE(weight);
  EXPECT_EQ(weight->previous, "75");
  EXPECT_EQ(weight->previousDate, "2024-01-01");
  const auto bp = one("Blood pressure");
  ASSERT_TRUE(bp);
  EXPECT_EQ(bp->previous, "140");
  EXPECT_EQ(bp->previousDate, "2024-01-01");
}

TEST_F(KeyResultsTest, AnotherPersonsResultIsNeverTheOwnersLatest) {
  rows.document({.id = "mother", .title = "Mother's lab", .aboutOther = "named patient born 1948"});
  rows.observation({.doc = "lab1", .name = "Creatinine", .date = "2024-01-01", .value = 80, .unit = "umol/L"})
      .observation(
          {.doc = "mother", .name = "Creatinine", .date = "2025-05-01", .value = 140, .unit = "umol/L"});
  const auto r = one("Creatinine");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "80");
  EXPECT_EQ(r->previous, std::nullopt);
  // The only blood pressure is in the mother's document, so there is no result at all, not an
  // older or empty one.
  rows.observation({.doc = "mother", .name = "Blood pressure systolic", .date = "2025-05-01", .value = 170});
  EXPECT_FALSE(one("Blood pressure"));
}

// Lab readings pair within one document and page, so 128 goes with 82 and not with 90 on page 3.
// Watch readings pair by exact time: 135 at 08:00 goes with 88, not with 85 five minutes later.
// The previous value may come from another kind of source.
TEST_F(KeyResultsTest, PairsBloodPressureBySourcePageAndMoment) {
  rows.observation(
          {.doc = "lab1", .name = "Blood pressure systolic", .date = "2025-05-30", .value = 128, .page = 2})
      .observation(
          {.doc = "lab1", .name = "Blood pressure diastolic", .date = "2025-05-30", .value = 82, .page = 2})
      .observation(
          {.doc = "lab1", .name = "Blood pressure diastolic", .date = "2025-05-30", .value = 90, .page = 3})
      .healthSample({.name = "Blood pressure systolic",
                     .startAt = "2025-04-01T08:00:00",
                     .value = 135,
                     .unit = "mmHg",
                     .source = "Watch"})
      .healthSample({.name = "Blood pressure diastolic",
                     .startAt = "2025-04-01T08:05:00",
                     .value = 85,
                     .unit = "mmHg",
                     .source = "Watch"})
      .healthSample({.name = "Blood pressure diastolic",
                     .startAt = "2025-04-01T08:00:00",
                     .value = 88,
                     .unit = "mmHg",
                     .source = "Watch"});
  auto r = one("Blood pressure");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "128/82");
  EXPECT_EQ(r->unit, "mmHg");
  EXPECT_EQ(r->refRange, std::nullopt);
  EXPECT_EQ(r->previous, "135/88");
  EXPECT_EQ(r->previousDate, "2025-04-01");
  EXPECT_EQ(r->source, (Clinical::Source{"Lab report 1", "lab1", 2, std::nullopt}));

  // The 90 on page 3 is still there but does not fill the gap; the systolic value then stands
  // alone, without a slash.
  db().execute("DELETE FROM observations WHERE name = 'Blood pressure diastolic' AND page = 2");
  EXPECT_EQ(one("Blood pressure")->value, "128");
}

TEST_F(KeyResultsTest, PairsUntimedLogReadingsByDay) {
  // The systolic entry has no time, so it takes the untimed 75 and not the 70 logged at 07:00 on
  // the same day.
  rows.manual({.name = "Blood pressure systolic", .date = "2025-05-01", .value = 120, .unit = "mmHg"})
      .manual(
          {.name = "Blood pressure diastolic", .date = "2025-05-01", .at = "2025-05-01T07:00", .value = 70})
      .manual({.name = "Blood pressure diastolic", .date = "2025-05-01", .value = 75});
  const auto r = one("Blood pressure");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, "120/75");
  EXPECT_EQ(r->source,
            (Clinical::Source{"Manual log \u00B7 bp.csv", std::nullopt, std::nullopt, "Logs/bp.csv"}));
}

TEST_F(KeyResultsTest, FormatsValuesAndCitesEverySource) {
  // At most two decimals, with trailing zeros removed and no exponent for large values. 0.125 is
  // exact in binary, so it is a true tie and must round up to 0.13, and -0.004 must not come out
  // as -0.
  const struct {
    double value;
    const char* text;
  } numbers[] = {{7.0, "7"},
                 {7.456, "7.46"},
                 {0.125, "0.13"},
                 {1234567.0, "1234567"},
                 {1000000.5, "1000000.5"},
                 {-0.004, "0"},
                 {6.5, "6.5"},
                 {2500000.0, "2500000"},
                 {-3.0, "-3"}};
  for (const auto& n : numbers) {
    // All rounds use the same date, so the row of the round before has to go first.
    db().execute("DELETE FROM observations");
    rows.observation({.doc = "lab1", .name = "BMI", .date = "2025-01-01", .value = n.value});
    EXPECT_EQ(one("BMI")->value, n.text) << n.value;
  }
  rows.healthSample(
      {.name = "Weight", .startAt = "2025-02-01T07:00:00", .value = 80, .unit = "kg", .source = "Watch"});
  EXPECT_EQ(one("Weight")->source.title, "Apple Health \u00B7 Watch");
  // The daily row holds only the type D:Weight; this row links it to the name Weight.
  db().execute("INSERT INTO health_types(type, name, measurement) VALUES ('D:Weight', 'Weight', 'daily')");
  db().execute(
      "INSERT INTO health_daily(date, type, value, unit) VALUES ('2025-03-01', 'D:Weight', 79, 'kg')");
  EXPECT_EQ(one("Weight")->source,
            (Clinical::Source{"Apple Health", std::nullopt, std::nullopt, std::nullopt}));
  // The daily value of March is now the latest, and the sample of February, from another table,
  // becomes its previous value.
  EXPECT_EQ(one("Weight")->previous, "80");
}

TEST_F(KeyResultsTest, EmptyOrBrokenDatabaseGivesNothing) {
  EXPECT_TRUE(latest(VisitSummary::keyResults()).empty());
  // Queries on the missing view fail, and that must end in an empty list, not in an exception.
  db().execute("DROP VIEW measurements");
  EXPECT_TRUE(latest(VisitSummary::keyResults()).empty());
}

}  // namespace
}  // namespace orvane::fixtures
