/*
 * Runs the Apple Health importer on export archives built on the spot and checks the database, the
 * ECG folder and the reported result. mayExport and juneExport are the usual pair: the second
 * repeats the first under a later date and adds three records. A forced run, or the first one, is
 * full and replaces what was there; a later run is a delta that reads from a cutoff day thirty
 * days before the date of the export the tables hold. Tests of refused or failed runs compare
 * dump() before and after to show that nothing changed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "core/imports/health_archive.h"
#include "core/imports/health_import.h"
#include "core/text/file_read.h"
#include "tests/support/expect_error.h"
#include "tests/support/health_export.h"
#include "tests/support/library_test.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::ecgCsv;
using fixtures::healthElement;
using fixtures::healthExportXml;
using fixtures::healthRecord;
using fixtures::writeHealthExport;

using fixtures::healthType::bodyMass;
using fixtures::healthType::glucose;
using fixtures::healthType::heartRate;
using fixtures::healthType::steps;
// 05:36 UTC. Thirty days before this date is 2024-04-19, the cutoff many tests below expect.
constexpr const char* kMay = "2024-05-19 07:36:00 +0200";
constexpr const char* kJune = "2024-06-01 09:00:00 +0200";

// Sets TZ for one test and puts the old value back.
class FixedTimeZone {
 public:
  // The old value is copied, because the pointer from getenv need not survive the setenv that
  // follows. tzset makes the C library take up the new zone.
  explicit FixedTimeZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Objects may be nested, since the inner one saves the outer one's zone and gives it back; they
  // must end in reverse order of their creation.
  ~FixedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set, which is not the same as set to an empty text; the destructor then
  // unsets it.
  std::optional<std::string> saved_;
};

// at("2024-05-10") gives "2024-05-10 08:00:00 +0200". The offset is fixed, so a time in these
// exports is the same instant in whatever zone the test runs.
std::string at(const char* day, const char* time = "08:00:00") {
  return std::string(day) + " " + time + " +0200";
}

// The first export: samples with metadata and entities, frequent types, a workout with statistics,
// the profile, and a line holding two elements.
std::string mayExport() {
  // The counts expected further down come from this list. Ten records are read: one weight, one
  // glucose, two steps, three heart rates (60, 70 and 80), two made-up scores and one event. The
  // heart rate of 99 shares its line with the one of 60 and is passed over. A last argument of
  // false leaves the element open, so that the metadata or statistics lines after it fall inside
  // it until its closing tag.
  return healthExportXml(
      kMay,
      {
          " " +
              healthElement("Me", {{"HKCharacteristicTypeIdentifierDateOfBirth", "1980-01-02"},
                                   {"HKCharacteristicTypeIdentifierBiologicalSex", "HKBiologicalSexFemale"}}),
          healthRecord(bodyMass, "Scale & Co", at("2024-04-01"), at("2024-04-01"), "154.3", "lb"),
          healthRecord(glucose, "Meter", at("2024-05-10"), at("2024-05-10"), "99", "mg/dL", false),
          "  " + healthElement("MetadataEntry", {{"key", "HKBloodGlucoseMealTime"}, {"value", "1"}}),
          "  " + healthElement("MetadataEntry", {{"key", "HKMetadataKeySyncVersion"}, {"value", "2"}}),
          " </Record>",
          healthRecord(steps, "Phone", at("2024-04-01"), at("2024-04-01", "08:30:00"), "500", "count"),
          healthRecord(steps, "Watch", at("2024-04-01"), at("2024-04-01", "08:30:00"), "600", "count"),
          healthRecord(heartRate, "Watch", at("2024-05-10"), at("2024-05-10"), "60", "count/min") +
              healthRecord(heartRate, "Watch", at("2024-05-10", "09:00:00"), at("2024-05-10", "09:00:00"),
                           "99", "count/min"),
          healthRecord(heartRate, "Watch", at("2024-05-10", "10:00:00"), at("2024-05-10", "10:00:00"), "70",
                       "count/min"),
          healthRecord(heartRate, "Watch", at("2024-05-10", "11:00:00"), at("2024-05-10", "11:00:00"), "80",
                       "count/min"),
          healthRecord("HKQuantityTypeIdentifierMadeUpScore", "App", at("2024-05-11"), at("2024-05-11"),
                       "1.23456"),
          healthRecord("HKQuantityTypeIdentifierMadeUpScore", "App", at("2024-05-12"), at("2024-05-12"),
                       "-1.2345"),
          healthRecord("HKCategoryTypeIdentifierHighHeartRateEvent", "Watch", at("2024-05-12"),
                       at("2024-05-12"), "HKCategoryValueNotApplicable"),
          " " + healthElement("Workout",
                              {{"workoutActivityType", "HKWorkoutActivityTypeRunning"},
                               {"duration", "30"},
                               {"durationUnit", "min"},
                               {"sourceName", "Watch"},
                               {"startDate", at("2024-05-12")},
                               {"endDate", at("2024-05-12", "08:30:00")}},
                              false),
          "  " + healthElement("WorkoutStatistics", {{"type", "HKQuantityTypeIdentifierActiveEnergyBurned"},
                                                     {"sum", "300"},
                                                     {"unit", "kcal"}}),
          " </Workout>",
      });
}

// The same export written on another date.
std::string redated(std::string xml, const char* date) {
  // The search includes the attribute name and quotes, so that it meets the export date and not a
  // start date. If the text were missing, replace would throw for a position past the end.
  const std::string from = std::string("value=\"") + kMay + "\"";
  xml.replace(xml.find(from), from.size(), std::string("value=\"") + date + "\"");
  return xml;
}

// The next export: everything of May again plus newer records and an old one.
std::string juneExport() {
  auto xml = redated(mayExport(), kJune);
  // Chosen around the cutoff of 2024-04-19: the weight of 30 May lies after it, the weight of 1
  // March before it, and the heart rate belongs to a type kept as daily values, so it adds a day
  // but no sample.
  const std::string more =
      healthRecord(bodyMass, "Scale & Co", at("2024-05-30"), at("2024-05-30"), "70", "kg") + "\n" +
      healthRecord(bodyMass, "Scale & Co", at("2024-03-01"), at("2024-03-01"), "75", "kg") + "\n" +
      healthRecord(heartRate, "Watch", at("2024-05-31"), at("2024-05-31"), "65", "count/min") + "\n";
  // Inserted before the closing tag, because records after it would make the export count as cut
  // short.
  xml.insert(xml.rfind("</HealthData>"), more);
  return xml;
}

// Gives a test an empty library with an importer on it. Nothing is imported until the test asks
// for it, so the first run in a test meets empty tables.
class HealthImportTest : public fixtures::LibraryTest {
 protected:
  AppleHealthImporter importer{library};
  // A delta's cutoff is a local day, so without a fixed zone the expected dates would depend on
  // the computer running the tests.
  FixedTimeZone zone{"Europe/Prague"};

  // The path is relative to the library root, where the importer looks for exports. The pairs in
  // ecgs are the file name and contents of a recording.
  fs::path exportAt(std::string_view rel, const std::string& xml,
                    const std::vector<std::pair<std::string, std::string>>& ecgs = {}) {
    const fs::path path = lib.root() / rel;
    fs::create_directories(path.parent_path());
    writeHealthExport(path, xml, ecgs);
    return path;
  }

  // The name is joined into the statement because a table name can't be bound as a parameter.
  std::int64_t count(const char* table) { return lib.count(std::string("SELECT COUNT(*) FROM ") + table); }

  // Every Apple Health table as text, to show that nothing changed.
  std::string dump() {
    // Empty tables add nothing, so a library without an import gives an empty text. Tests rely on
    // that to show that a refused run left no row at all, the log of imports included.
    std::string out;
    for (const char* table : {"health_samples", "health_daily", "health_workouts", "health_ecg",
                              "health_profile", "health_types", "health_imports", "health_glucose_meals"}) {
      // Sorted by the first column, since SQL promises no order without it and two dumps of the
      // same rows could differ.
      for (const Row& row : library.db().query(std::string("SELECT * FROM ") + table + " ORDER BY 1")) {
        out += table;
        for (const auto& v : row.values()) {
          out += '|';
          // NULL is written out, so that a value turning from NULL into an empty text shows as a
          // change.
          out += v.asString().value_or("NULL");
        }
        out += "\n";
      }
    }
    return out;
  }
};

TEST_F(HealthImportTest, FullThenDeltaThenSkipped) {
  // Walks one library through the life of an import: full on empty tables, delta for the next
  // export, skipped for the same one, then full again on request. The steps build on each other,
  // so their order matters.
  const auto may = exportAt("export.zip", mayExport(),
                            {{"ecg_2024-05-10.csv", ecgCsv("2024-05-10 09:00:00 +0200", "Sinus Rhythm",
                                                           "512 hertz", {1.5, -2.25})}});
  std::vector<std::string> progress;
  // Full is not asked for, yet the run is full, because there is no earlier import to continue
  // from.
  const auto first = importer.run(may, false, [&](std::string_view text) { progress.emplace_back(text); });
  EXPECT_EQ(progress, (std::vector<std::string>{"Reading export.xml from export.zip\u2026",
                                                "Apple Health: reading ECG recordings\u2026",
                                                "Apple Health: saving\u2026"}));
  EXPECT_EQ(first.mode, "full");
  EXPECT_EQ(first.exportDate, "2024-05-19T07:36:00+02:00");
  EXPECT_FALSE(first.cutoff);
  EXPECT_EQ(first.recordsSeen, 10);  // the second record of the two-element line is not read
  EXPECT_EQ(first.samplesAdded, 5);  // weight, glucose, two made-up scores, one event
  EXPECT_EQ(first.workoutsAdded, 1);
  EXPECT_EQ(first.ecgAdded, 1);
  // The export holds six pairs of day and type with a number: weight, glucose, steps, heart rate
  // and the made-up score on two days. The event's value is a name, not a number.
  EXPECT_EQ(first.daysUpdated, 6);
  // The seconds depend on the machine, so the expected text is built from the result itself.
  EXPECT_EQ(first.description(),
            "Apple Health full import of export 2024-05-19T07:36:00+02:00: 10 records read, 5 new samples, 6 "
            "day\u00d7type aggregates updated, 1 workouts, 1 ECGs (" +
                std::to_string(static_cast<int>(first.seconds)) + "s)");

  EXPECT_EQ(lib.value("SELECT source FROM health_samples WHERE type = ?", {bodyMass}), "Scale & Co");
  // Of the two metadata entries the meal time is kept and the sync version is left out.
  EXPECT_EQ(lib.value("SELECT metadata FROM health_samples WHERE type = ?", {glucose}),
            R"({"HKBloodGlucoseMealTime":"1"})");
  EXPECT_EQ(
      lib.value("SELECT unit FROM health_samples WHERE type = 'HKCategoryTypeIdentifierHighHeartRateEvent'"),
      "");
  // Phone and watch cover the same half hour, so the day's value is 600 and not the sum of 1100.
  // The lowest, highest and count still take in both records.
  EXPECT_EQ(
      lib.value("SELECT value || ' ' || min || ' ' || max || ' ' || count FROM health_daily WHERE type = ?",
                {steps}),
      "600.0 500.0 600.0 2");
  // An average this time: 60, 70 and 80 give 70. The unit count/min is stored as bpm.
  EXPECT_EQ(
      lib.value("SELECT value || ' ' || min || ' ' || max || ' ' || count || ' ' || unit FROM health_daily "
                "WHERE type = ?",
                {heartRate}),
      "70.0 60.0 80.0 3 bpm");
  // Values are rounded to three decimals: 1.23456 becomes 1.235, and -1.2345 goes away from zero
  // to -1.235.
  EXPECT_EQ(lib.value("SELECT group_concat(value, ' ') FROM (SELECT value FROM health_daily WHERE type = "
                      "'HKQuantityTypeIdentifierMadeUpScore' ORDER BY date)"),
            "1.235 -1.235");
  // The activity loses its HKWorkoutActivityType prefix, and the energy comes from the statistics
  // line inside the workout.
  EXPECT_EQ(lib.value("SELECT activity || ' ' || duration_min || ' ' || energy_kcal FROM health_workouts"),
            "Running 30.0 300.0");
  EXPECT_EQ(lib.value("SELECT value FROM health_profile WHERE key = 'BiologicalSex'"), "Female");
  EXPECT_EQ(lib.value("SELECT value FROM health_profile WHERE key = 'ExportDate'"),
            "2024-05-19T07:36:00+02:00");
  EXPECT_EQ(
      lib.value("SELECT name || ' ' || kind || ' ' || sample_count || ' ' || first_date || ' ' || unit FROM "
                "health_types WHERE type = ?",
                {steps}),
      "Steps cumulative 2 2024-04-01 count");
  EXPECT_EQ(lib.value("SELECT sample_count FROM health_types WHERE type = "
                      "'HKCategoryTypeIdentifierHighHeartRateEvent'"),
            "1");
  EXPECT_EQ(lib.value("SELECT mode || ' ' || records_seen || ' ' || samples_added || ' ' || ecg_added FROM "
                      "health_imports"),
            "full 10 5 1");
  EXPECT_TRUE(importer.pendingExports().empty());

  // The next export as a delta: thirty days before the last export date are read again.
  const auto june = exportAt("Health/export.zip", juneExport());
  // The May archive is still in the library but was imported, so the new one is the whole list.
  EXPECT_EQ(importer.pendingExports(), std::vector<fs::path>{june});
  const auto second = importer.run(june, false);
  EXPECT_EQ(second.mode, "delta");
  // Counted back from the last import's date, 2024-05-19, not from the date of the export being
  // read.
  EXPECT_EQ(second.cutoff, "2024-04-19");
  EXPECT_EQ(second.samplesAdded, 1);  // the new weight; the old one lies before the cutoff
  EXPECT_EQ(second.workoutsAdded, 0);
  EXPECT_EQ(second.ecgAdded, 0);  // the recording of May is listed again, not added
  // Five from May and the new weight. May's glucose, scores and event lie after the cutoff and are
  // read again without being doubled; its weight of 1 April lies before it and stays as it was.
  EXPECT_EQ(count("health_samples"), 6);
  // Days before the cutoff keep what the first import wrote.
  EXPECT_EQ(lib.value("SELECT value FROM health_daily WHERE type = ? AND date = '2024-04-01'", {steps}),
            "600.0");
  EXPECT_EQ(lib.value("SELECT value FROM health_daily WHERE type = ? AND date = '2024-05-31'", {heartRate}),
            "65.0");
  EXPECT_EQ(lib.value("SELECT count(*) FROM health_daily WHERE date = '2024-03-01'"), "0");

  // The same archive again stops at its export date.
  const std::string before = dump();
  const auto third = importer.run(june, false);
  EXPECT_TRUE(third.alreadyImported);
  EXPECT_EQ(third.seconds, 0);
  EXPECT_EQ(third.description(), "This export (2024-06-01T09:00:00+02:00) was already imported.");
  // A skipped run still leaves a row in the log of imports.
  EXPECT_EQ(lib.value("SELECT mode FROM health_imports ORDER BY id DESC LIMIT 1"), "skipped");
  EXPECT_EQ(count("health_samples"), 6);
  // Compares the dump up to the first row of health_imports, because the skipped run has just
  // added a row there and the full texts would differ.
  EXPECT_EQ(dump().substr(0, before.find("health_imports")), before.substr(0, before.find("health_imports")));

  // Asked for in full, it is imported again from scratch.
  const auto fourth = importer.run(june, true);
  // Forcing a full run sets aside both the check of the export date and the cutoff.
  EXPECT_FALSE(fourth.alreadyImported);
  EXPECT_EQ(fourth.mode, "full");
  EXPECT_EQ(count("health_samples"), 7);  // the old weight of March is read this time
  EXPECT_EQ(lib.value("SELECT count(*) FROM health_daily WHERE date = '2024-03-01'"), "1");
}

TEST_F(HealthImportTest, NewerExportImportsAfterAnOlderOneWasImportedInFull) {
  const auto june = exportAt("export.zip", juneExport());
  const auto may = exportAt("Old/export.zip", mayExport());
  // Both runs are forced, so May's export replaces June's although it is older. Its five samples
  // are what remains.
  importer.run(june, true);
  importer.run(may, true);
  EXPECT_EQ(count("health_samples"), 5);
  // June's export was imported before, but the comparison is with the export the tables now hold,
  // so it counts as newer again.
  const auto again = importer.run(june, false);
  EXPECT_FALSE(again.alreadyImported);
  EXPECT_EQ(again.mode, "delta");
  EXPECT_EQ(again.cutoff, "2024-04-19");  // from May's date, the export the tables now hold
  // Five from May plus the weight of 30 May; the weight of 1 March lies before the cutoff.
  EXPECT_EQ(count("health_samples"), 6);
}

// A full import of an older export leaves only what it holds: a type that only the newer export
// had is gone, not listed with no data.
TEST_F(HealthImportTest, AFullImportOfAnOlderExportLeavesOnlyItsOwnTypes) {
  // Its one record is of a type that May's export lacks, so the type's row can tell whether the
  // later full import cleared it.
  const auto newer =
      exportAt("export.zip", healthExportXml("2024-07-01 09:00:00 +0200",
                                             {healthRecord("HKQuantityTypeIdentifierRestingHeartRate",
                                                           "Watch", "2024-06-30 08:00:00 +0200",
                                                           "2024-06-30 08:00:00 +0200", "55", "count/min")}));
  const auto may = exportAt("Old/export.zip", mayExport());
  const std::string resting =
      "SELECT COUNT(*) FROM health_types WHERE type = 'HKQuantityTypeIdentifierRestingHeartRate'";
  importer.run(newer, true);
  EXPECT_EQ(lib.value(resting), "1");
  importer.run(may, true);
  EXPECT_EQ(lib.value(resting), "0");
  // No listed type may be left without a last date or a count, which a row outliving its data
  // would show.
  EXPECT_EQ(lib.value("SELECT COUNT(*) FROM health_types WHERE last_date IS NULL OR sample_count IS NULL"),
            "0");
  EXPECT_EQ(lib.value("SELECT COUNT(*) FROM health_types WHERE type = ?", {steps}), "1");
}

// The sentence for a damaged export names at most three members, then counts the rest, one as
// one.
TEST(HealthArchiveTexts, ADamagedExportCountsTheMembersItDoesNotName) {
  // Sits on both sides of the limit of three names: at three nothing is counted, at four the rest
  // is "1 more member", at five "2 more members".
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {1, "export.zip is damaged: m1. Nothing was imported."},
      {3, "export.zip is damaged: m1; m2; m3. Nothing was imported."},
      {4, "export.zip is damaged: m1; m2; m3; and 1 more member. Nothing was imported."},
      {5, "export.zip is damaged: m1; m2; m3; and 2 more members. Nothing was imported."},
  };
  for (const auto& [count, text] : cases) {
    std::vector<std::string> problems;
    for (std::size_t i = 1; i <= count; ++i) problems.push_back("m" + std::to_string(i));
    // The path has a folder in front, and the sentence shows the file name alone.
    EXPECT_EQ(health::damagedExport("/a/export.zip", problems), text) << count;
  }
}

// Counts in the import's summary read as on every screen, digits grouped.
TEST(HealthImportTexts, CountsAreGrouped) {
  // The result is filled in by hand, so the wording is tested without a library or an archive.
  // U+202F, a narrow no-break space, groups the digits: 2500 reads as 2, the space, 500.
  AppleHealthImporter::Result result;
  result.mode = "full";
  result.exportDate = "2024-05-19T07:36:00+02:00";
  result.recordsSeen = 11101;
  result.samplesAdded = 2500;
  result.daysUpdated = 12;
  result.workoutsAdded = 1;
  result.ecgAdded = 0;
  EXPECT_EQ(result.description(),
            "Apple Health full import of export 2024-05-19T07:36:00+02:00: 11\u202F101 records read, "
            "2\u202F500 new samples, 12 day\u00d7type aggregates updated, 1 workouts, 0 ECGs (0s)");
}

TEST_F(HealthImportTest, ExportDatesWithOtherOffsetsCompareAsInstants) {
  // 08:00 at +02:00 is 06:00 UTC; the next export at 07:00 UTC is newer though its text sorts first.
  const auto first = exportAt(
      "export.zip",
      healthExportXml("2024-05-19 08:00:00 +0200",
                      {healthRecord(bodyMass, "S", at("2024-05-19"), at("2024-05-19"), "70", "kg")}));
  const auto next = exportAt(
      "Later/export.zip",
      healthExportXml("2024-05-19 07:00:00 +0000",
                      {healthRecord(bodyMass, "S", at("2024-05-18"), at("2024-05-18"), "71", "kg")}));
  importer.run(first, false);
  // A comparison of the texts would put 07:00 before 08:00 and skip this export. As instants it is
  // an hour newer, 07:00 UTC against 06:00 UTC.
  const auto result = importer.run(next, false);
  EXPECT_FALSE(result.alreadyImported);
  EXPECT_EQ(result.samplesAdded, 1);
  // Written an hour earlier in UTC than the first: not newer.
  const auto older = exportAt("Older/export.zip", healthExportXml("2024-05-19 06:30:00 +0000", {}));
  // The tables now hold the export of 07:00 UTC, and this one is from 06:30 UTC, half an hour
  // before it, so the run is skipped.
  const auto skipped = importer.run(older, false);
  EXPECT_TRUE(skipped.alreadyImported);
  // The wording differs from that for the same export once more, which says "already imported".
  // Both dates read alike because the sentence shows days without times.
  EXPECT_EQ(skipped.description(),
            "This export (19 May 2024) is older than the data already imported (19 May 2024); nothing was "
            "added.");
}

TEST_F(HealthImportTest, OlderWorkoutsTakeTheirTotalsFromTheirOwnAttributes) {
  // Writes a workout left open, with the given totals among its attributes. The caller adds the
  // closing tag and can put statistics lines before it.
  const auto workout = [](const char* day, std::vector<std::pair<std::string, std::string>> totals) {
    std::vector<std::pair<std::string, std::string>> attributes{
        {"workoutActivityType", "HKWorkoutActivityTypeWalking"},
        {"duration", "60"},
        {"durationUnit", "min"},
        {"sourceName", "Phone"},
        {"startDate", at(day)},
        {"endDate", at(day, "09:00:00")}};
    attributes.insert(attributes.end(), totals.begin(), totals.end());
    return " " + healthElement("Workout", attributes, false);
  };
  const auto path = exportAt(
      "export.zip",
      healthExportXml(kMay, {workout("2024-05-01", {{"totalDistance", "2"},
                                                    {"totalDistanceUnit", "mi"},
                                                    {"totalEnergyBurned", "418.4"},
                                                    {"totalEnergyBurnedUnit", "kJ"}}),
                             " </Workout>",
                             workout("2024-05-02", {{"totalDistance", "3500"},
                                                    {"totalDistanceUnit", "m"},
                                                    {"totalEnergyBurned", "150"},
                                                    {"totalEnergyBurnedUnit", "kcal"}}),
                             // A statistics line wins over the attribute.
                             "  " + healthElement("WorkoutStatistics",
                                                  {{"type", "HKQuantityTypeIdentifierActiveEnergyBurned"},
                                                   {"sum", "170"},
                                                   {"unit", "kcal"}}),
                             " </Workout>", workout("2024-05-03", {}), " </Workout>"}));
  importer.run(path, false);
  // Totals are stored in kilometres and kilocalories: 2 mi is 3.219 km, 418.4 kJ is 100 kcal, 3500
  // m is 3.5 km. The second workout takes 170 from its statistics line over 150 from its
  // attribute. The third states no totals, so both stay NULL and print as "-".
  EXPECT_EQ(lib.value("SELECT group_concat(ifnull(round(distance_km, 3), '-') || ' ' || "
                      "ifnull(round(energy_kcal, 3), '-'), ', ') FROM (SELECT * FROM health_workouts "
                      "ORDER BY start_at)"),
            "3.219 100.0, 3.5 170.0, - -");
}

TEST_F(HealthImportTest, ADeltaImportRecountsTheCutoffDayItself) {
  // The cutoff of the delta is 2024-04-19, thirty days before May's export.
  const auto may =
      exportAt("export.zip", healthExportXml(kMay, {healthRecord(steps, "Watch", at("2024-04-19"),
                                                                 at("2024-04-19"), "500", "count")}));
  // The June export has the day before the cutoff, the cutoff day's old record and a later one of
  // that same day.
  const auto june =
      exportAt("Health/export.zip",
               healthExportXml(
                   kJune, {healthRecord(steps, "Watch", at("2024-04-18"), at("2024-04-18"), "100", "count"),
                           healthRecord(steps, "Watch", at("2024-04-19"), at("2024-04-19"), "500", "count"),
                           healthRecord(steps, "Watch", at("2024-04-19", "12:00:00"),
                                        at("2024-04-19", "12:00:00"), "300", "count")}));
  importer.run(may, false);
  EXPECT_EQ(importer.run(june, false).cutoff, "2024-04-19");
  // The cutoff day is counted anew from the records read, 500 + 300 = 800; adding them to the
  // stored 500 would give 1300. The 100 steps of 18 April lie before the cutoff and leave no row.
  EXPECT_EQ(
      lib.value("SELECT group_concat(date || ' ' || value, ', ') FROM health_daily WHERE type = ?", {steps}),
      "2024-04-19 800.0");
}

TEST_F(HealthImportTest, CutoffIsALocalDayOfThisComputer) {
  const auto may = exportAt("export.zip", mayExport());
  const auto june = exportAt("Health/export.zip", juneExport());
  importer.run(may, true);
  {
    // The inner zone replaces Prague until the end of this block, so the same two exports meet
    // another local day.
    FixedTimeZone honolulu("Pacific/Honolulu");  // 05:36 UTC is the previous evening there
    const auto result = importer.run(june, false);
    // May's export was written on 18 May at 19:36 in Honolulu, and thirty days before that is 18
    // April. In Prague the same instant gives 19 April.
    EXPECT_EQ(result.cutoff, "2024-04-18");
    EXPECT_EQ(lib.value("SELECT cutoff FROM health_imports ORDER BY id DESC LIMIT 1"), "2024-04-18");
  }
}

TEST_F(HealthImportTest, ArchiveWithoutExportChangesNothing) {
  // With data already in place, the dump can show that a refused full import doesn't clear the
  // tables first.
  importer.run(exportAt("export.zip", mayExport()), true);
  const std::string before = dump();

  const fs::path noMember = lib.root() / "Other" / "export.zip";
  fs::create_directories(noMember.parent_path());
  // A proper archive without the export in it; the next file is no archive at all. Both get the
  // same message, since neither can be told to be an export.
  fixtures::writeZip(noMember, {{"something/else.xml", "<x/>"}});
  const fs::path notZip = lib.write("Third/export.zip", "not a zip at all");
  // Here the member exists and is complete but holds no records, so the code is the same and the
  // message another.
  const fs::path empty =
      exportAt("Fourth/export.zip", "<?xml version=\"1.0\"?>\n<HealthData>\n</HealthData>\n");
  for (const auto& path : {noMember, notZip}) {
    const auto e = fixtures::expectError<AppleHealthError>([&] { importer.run(path, true); });
    EXPECT_EQ(e.code(), 1) << path;
    EXPECT_STREQ(e.what(),
                 "export.zip doesn't look like an Apple Health export (no apple_health_export/export.xml).");
  }
  const auto e = fixtures::expectError<AppleHealthError>([&] { importer.run(empty, true); });
  EXPECT_EQ(e.code(), 1);
  EXPECT_STREQ(
      e.what(),
      "export.zip doesn't look like an Apple Health export (its apple_health_export/export.xml holds "
      "no Health records).");
  // A file that isn't there has its own code, apart from 1 for a file that is no usable export.
  EXPECT_EQ(
      fixtures::expectError<AppleHealthError>([&] { importer.run(lib.root() / "missing.zip", true); }).code(),
      3);
  EXPECT_EQ(dump(), before);
}

// A damaged export says what is damaged and imports nothing: a part of it read in part, or left
// out, would import some records and no word of the others (a full import even in place of all
// the earlier ones).
TEST_F(HealthImportTest, ADamagedExportNamesTheDamageAndImportsNothing) {
  const std::string recordings = "apple_health_export/electrocardiograms/";
  const std::string csv = ecgCsv("2024-05-10 09:00:00 +0200", "Sinus Rhythm", "512 hertz", {1, 2, 3});
  // Stored uncompressed, so that a test can change a byte of a member's contents.
  const auto write = [&](const fs::path& zip) {
    fixtures::writeZip(zip, {{"apple_health_export/export.xml", mayExport(), true},
                             {recordings + "ecg_1.csv", csv, true},
                             {recordings + "ecg_2.csv", csv}});
  };
  const auto bytesOf = [](const fs::path& zip) { return *text::readFile(zip); };
  const auto rewrite = [](const fs::path& zip, const std::string& bytes) {
    std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  };
  // Flips the lowest bit of the first character found, which turns 154.3 into 054.3. The XML stays
  // well formed, so nothing but the archive's checksum can show the change. If the text isn't
  // found, at() throws and the case can't pass on an undamaged archive.
  const auto flipFirst = [&](const fs::path& zip, std::string_view text) {
    std::string bytes = bytesOf(zip);
    bytes.at(bytes.find(text)) ^= 1;
    rewrite(zip, bytes);
  };
  const auto anyName = [](std::string_view) { return true; };
  const auto recording = [&](std::string_view name) { return name.starts_with(recordings); };
  // Sixteen below 2^32, so it fits a 32-bit size field and isn't 0xFFFFFFFF, the value ZIP uses to
  // point to a 64-bit size.
  constexpr std::uint32_t fourGiB = 0xFFFFFFF0;

  // The damage function changes a freshly written archive in place, and says is a part of the
  // message that must name what was hit.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* says;
  };
  // The archive cut in half loses its end, where a ZIP keeps the list of its members, so no member
  // can be named and the message says "cut short". The other cases leave the list readable and
  // must name the member.
  const Case cases[] = {
      {"every size stated as 4 GiB",
       [&](const fs::path& zip) { fixtures::stateSizes(zip, fourGiB, anyName); },
       "apple_health_export/export.xml"},
      {"the recordings' sizes stated as 4 GiB",
       [&](const fs::path& zip) { fixtures::stateSizes(zip, fourGiB, recording); },
       "apple_health_export/electrocardiograms/ecg_1.csv"},
      {"a recording's size stated short",
       [&](const fs::path& zip) {
         fixtures::stateSizes(zip, 10, [&](std::string_view name) { return name.ends_with("ecg_2.csv"); });
       },
       "apple_health_export/electrocardiograms/ecg_2.csv"},
      {"cut short",
       [&](const fs::path& zip) { rewrite(zip, bytesOf(zip).substr(0, bytesOf(zip).size() / 2)); },
       "cut short"},
      {"a bit changed in a reading", [&](const fs::path& zip) { flipFirst(zip, "154.3"); },
       "apple_health_export/export.xml can't be read"},
      {"a bit changed in a recording", [&](const fs::path& zip) { flipFirst(zip, "Sinus Rhythm"); },
       "apple_health_export/electrocardiograms/ecg_1.csv can't be read"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, because the file name has to stay export.zip for the
    // message.
    const fs::path zip = lib.root() / ("Damaged " + std::to_string(++n)) / "export.zip";
    write(zip);
    c.damage(zip);
    const auto e = fixtures::expectError<AppleHealthError>([&] { importer.run(zip, true); });
    // Code 4 marks damage, apart from 1 for a file that is no export.
    EXPECT_EQ(e.code(), 4);
    EXPECT_TRUE(std::string_view(e.what()).starts_with("export.zip is damaged: ")) << e.what();
    EXPECT_NE(std::string_view(e.what()).find(c.says), std::string_view::npos) << e.what();
    // Nothing was imported before these cases, so an empty dump also means that no row was added
    // to the log of imports.
    EXPECT_EQ(dump(), "");
  }

  // Whole, the same export brings both recordings.
  const fs::path whole = lib.root() / "Whole" / "export.zip";
  // Shows that the cases above failed through their damage and not through the way the archive is
  // written.
  write(whole);
  EXPECT_EQ(importer.run(whole, true).ecgAdded, 2);
}

// An archive that is whole around an export.xml cut part of the way through is as damaged as one
// cut itself: it is refused whole, and the earlier import stays in place of the part it holds.
TEST_F(HealthImportTest, AnExportCutInsideItsRecordsIsRefusedAndTheEarlierDataStays) {
  importer.run(exportAt("export.zip", mayExport()), true);
  const std::string before = dump();
  ASSERT_NE(before, "");
  const std::string xml = juneExport();
  // The root element on the line of the XML declaration, as some exports write it.
  const std::string oneLine = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HealthData locale=\"en_US\">" +
                              xml.substr(xml.find('\n', xml.find("<HealthData ")));
  // A marker that isn't found gives an empty text, which the ASSERT in the loop reports, so a
  // changed fixture can't turn a case into something else.
  const auto upTo = [](const std::string& whole, std::size_t at) {
    return at == std::string::npos ? std::string() : whole.substr(0, at);
  };
  // Cutting after a complete record or before the closing tag leaves tidy lines, so the missing
  // end of the root has to give the cut away. Adding 5 to the closing tag's position leaves
  // "</Hea".
  const struct {
    const char* name;
    std::string text;
  } cuts[] = {
      {"inside a record", upTo(xml, xml.find("\"154.3\""))},
      {"inside a record's metadata", upTo(xml, xml.find("HKBloodGlucoseMealTime"))},
      {"after a whole record", upTo(xml, xml.find("\n", xml.find("\"154.3\"")) + 1)},
      {"before the closing tag", upTo(xml, xml.rfind("</HealthData>"))},
      {"inside a record, the root on the declaration's line", upTo(oneLine, oneLine.find("\"154.3\""))},
      {"inside the closing tag", upTo(xml, xml.rfind("</HealthData>") + 5)},
      // Whole as far as it goes, but not one record in it: a full import would empty the tables.
      {"after the export date, before the first record",
       upTo(xml, xml.find("\n", xml.find("<ExportDate ")) + 1)},
      // Whatever follows the closing tag is the start of another export cut short.
      {"records after the closing tag",
       xml + healthRecord(bodyMass, "Scale & Co", at("2024-06-01"), at("2024-06-01"), "69", "kg") + "\n"},
  };
  int n = 0;
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    ASSERT_FALSE(cut.text.empty());
    // The archive is whole and its checksums match; what is cut is the XML inside, so this is
    // found in the text and not by the ZIP reader.
    const fs::path zip = exportAt("Cut " + std::to_string(++n) + "/export.zip", cut.text);
    const auto e = fixtures::expectError<AppleHealthError>([&] { importer.run(zip, true); });
    EXPECT_EQ(e.code(), 4);
    EXPECT_EQ(
        std::string_view(e.what()),
        "export.zip is damaged: apple_health_export/export.xml is cut short before its end. Nothing was "
        "imported.");
    // The run was forced to be full, which replaces earlier data when it succeeds; here the data
    // of May must still be there.
    EXPECT_EQ(dump(), before);
  }
}

// An export is whole when its last bytes that are not blank close its root, however its lines are
// laid out; an empty root is whole too (and holds nothing to import).
TEST_F(HealthImportTest, AnExportEndingInItsClosingTagIsWhole) {
  const std::string xml = juneExport();
  // The next lines cut off exactly this ending by its length, so the layout is checked first.
  ASSERT_TRUE(xml.ends_with("\n</HealthData>\n"));
  // Ends with the last record and no line break, so that a case can add its own ending.
  const std::string body = xml.substr(0, xml.size() - std::string_view("\n</HealthData>\n").size());
  // Runs from the start of the file to the end of the root's line, declaration included; its
  // length tells where the records begin.
  const std::string rootLine = xml.substr(0, xml.find('\n', xml.find("<HealthData ")));
  const struct {
    const char* name;
    std::string text;
  } wholes[] = {
      {"closing tag followed by CR LF", body + "\r\n</HealthData>\r\n"},
      {"closing tag followed by spaces and blank lines", body + "\n</HealthData>  \n \n\n"},
      {"closing tag without a line break", body + "\n</HealthData>"},
      {"closing tag on the line of the last record", body + "</HealthData>\n"},
      {"root on the line of the declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><HealthData locale=\"en_US\">" +
           xml.substr(rootLine.size())},
  };
  // The unchanged export sets the numbers that the other layouts must match.
  const auto expected = importer.run(exportAt("export.zip", xml), true);
  // Without this, two imports that both read nothing would agree and the test would pass.
  ASSERT_GT(expected.samplesAdded, 0);
  int n = 0;
  for (const auto& c : wholes) {
    SCOPED_TRACE(c.name);
    const fs::path zip = exportAt("Whole " + std::to_string(++n) + "/export.zip", c.text);
    try {
      // Full each time, since a delta would find the samples already there and add none.
      const auto result = importer.run(zip, true);
      EXPECT_EQ(result.recordsSeen, expected.recordsSeen);
      EXPECT_EQ(result.samplesAdded, expected.samplesAdded);
    } catch (const AppleHealthError& e) {
      ADD_FAILURE() << e.what();
    }
  }

  // An empty root is no cut export: it only holds no records.
  for (const std::string empty : {"<?xml version=\"1.0\"?>\n<HealthData/>\n",
                                  "<?xml version=\"1.0\"?><HealthData locale=\"en_US\"/>\r\n"}) {
    // Code 1 for an export without records, not 4 for a damaged one: the self-closing root is its
    // own end.
    const auto e = fixtures::expectError<AppleHealthError>(
        [&] { importer.run(exportAt("Empty " + std::to_string(++n) + "/export.zip", empty), true); });
    EXPECT_EQ(e.code(), 1) << empty;
  }
}

TEST_F(HealthImportTest, FailureWhileWritingRollsEverythingBack) {
  importer.run(exportAt("export.zip", mayExport()), true);
  importer.run(exportAt("Health/export.zip", juneExport()), false);
  // Puts a row into health_glucose_meals, so that the comparison of dumps covers this table with
  // something in it.
  setGlucoseMealTime(library, GlucoseMealCorrection::fasting,
                     std::stoll(lib.value("SELECT key FROM health_samples WHERE type = ?", {glucose})));
  const std::string before = dump();

  // Fails after the clears, the import row and the samples are written.
  library.db().execute(
      "CREATE TRIGGER planted_failure BEFORE INSERT ON health_workouts BEGIN SELECT RAISE(ABORT, 'planted "
      "failure'); END;");
  auto july = juneExport();
  // A later export date, since the delta run would otherwise stop as already imported before it
  // writes.
  july.replace(july.find(kJune), std::string_view(kJune).size(), "2024-07-01 09:00:00 +0200");
  // Another size, so that the archive is not taken for June's.
  july.insert(july.rfind("</HealthData>"),
              healthRecord(bodyMass, "S", at("2024-06-30"), at("2024-06-30"), "69", "kg") + "\n");
  const auto newer = exportAt("New/export.zip", july);
  // Both ways must reach the trigger. The delta's cutoff is 2024-05-02, thirty days before June's
  // export, so the workout of 12 May is read again and its insert fails.
  for (const bool full : {true, false}) {
    EXPECT_THROW(importer.run(newer, full), DatabaseError);
    EXPECT_EQ(dump(), before);
  }
  // The failed runs must not mark the archive as imported, or it would drop out of the list with
  // its records missing.
  const auto pending = importer.pendingExports();
  EXPECT_NE(std::find(pending.begin(), pending.end(), newer), pending.end());
}

TEST_F(HealthImportTest, ExportWithoutDateLine) {
  const auto undated = exportAt(
      "export.zip",
      healthExportXml("", {healthRecord(bodyMass, "S", at("2024-05-02"), at("2024-05-02"), "70", "kg")}));
  // A full run needs no date to compare with, so an export without one can be imported.
  const auto full = importer.run(undated, true);
  EXPECT_EQ(full.exportDate, "");
  EXPECT_EQ(full.samplesAdded, 1);
  // In a delta run an empty date is never newer: the whole file is read and the run is skipped.
  const auto delta = importer.run(undated, false);
  EXPECT_TRUE(delta.alreadyImported);
  // The record is counted as read although the run adds nothing.
  EXPECT_EQ(delta.recordsSeen, 1);
}

TEST_F(HealthImportTest, StopRequestWritesNothing) {
  const auto zip = exportAt("export.zip", mayExport());
  std::stop_source stop;
  // Requested before the run begins, so the run must notice it by itself; no progress callback is
  // given either.
  stop.request_stop();
  EXPECT_THROW(importer.run(zip, true, {}, stop.get_token()), Cancelled);
  EXPECT_EQ(dump(), "");
}

// A stop that comes once the samples are saved finds the import landed: the kept readings made after
// it are only a faster way to them, so the run reports what it wrote rather than a stop.
TEST_F(HealthImportTest, AStopAfterTheImportLandedReportsItLanded) {
  const auto zip = exportAt("export.zip", mayExport());
  std::stop_source stop;
  const auto result = importer.run(
      zip, true,
      [&](std::string_view text) {
        // The stop comes from inside the progress callback, at the moment saving is announced,
        // which makes its timing the same in each run.
        if (text == "Apple Health: saving\u2026") stop.request_stop();
      },
      stop.get_token());
  // Shows that the callback met its text. If the wording changed, no stop would be sent and the
  // other checks would pass without testing anything.
  EXPECT_TRUE(stop.stop_requested());
  EXPECT_GT(result.samplesAdded, 0);
  // The reported number must be what the table really holds.
  EXPECT_EQ(count("health_samples"), result.samplesAdded);
  EXPECT_EQ(lib.value("SELECT mode FROM health_imports"), "full");
}

TEST_F(HealthImportTest, OverLongLinesAreSkippedAndCounted) {
  // Low enough that a record with a source name of 600 characters goes over it while an ordinary
  // record stays below.
  importer.setLineLimit(400);
  const std::string longLine =
      healthRecord(bodyMass, std::string(600, 'x'), at("2024-05-01"), at("2024-05-01"), "80", "kg");
  const auto zip =
      exportAt("export.zip", healthExportXml(kMay, {longLine, healthRecord(bodyMass, "S", at("2024-05-02"),
                                                                           at("2024-05-02"), "70", "kg")}));
  const auto result = importer.run(zip, true);
  EXPECT_EQ(result.longLinesSkipped, 1);
  // The skipped line appears in longLinesSkipped and not among the records read.
  EXPECT_EQ(result.recordsSeen, 1);
  EXPECT_EQ(count("health_samples"), 1);
  EXPECT_NE(result.description().find("1 over-long lines skipped"), std::string::npos);
}

TEST_F(HealthImportTest, FindsExportsAtTheTopAndOneFolderDown) {
  // The contents are no archive, so the search goes by name and place without opening the files.
  // At the top the name is matched without regard to case.
  lib.write("Export.ZIP", "x");
  lib.write("Apple Health/export.zip", "x");
  lib.write("Orvane/export.zip", "x");
  lib.write("Tessary/export.zip", "x");
  lib.write("Deep/er/export.zip", "x");
  lib.write("Other/Export.zip", "x");  // only the exact name inside a folder
  lib.write(".hidden/export.zip", "x");
  // The expected list leaves out the folders Orvane and Tessary, the hidden folder, the file two
  // folders down and the name in another case. The order is by path.
  EXPECT_EQ(importer.findExports(),
            (std::vector<fs::path>{lib.root() / "Apple Health/export.zip", lib.root() / "Export.ZIP"}));
}

TEST_F(HealthImportTest, MovedArchiveWithSameSizeAndTimeIsNotPending) {
  const auto zip = exportAt("export.zip", mayExport());
  importer.run(zip, true);
  fs::create_directories(lib.root() / "Moved");
  // A rename keeps size and modification time, and by these the archive is recognised although its
  // path is new.
  fs::rename(zip, lib.root() / "Moved" / "export.zip");
  EXPECT_TRUE(importer.pendingExports().empty());
  ASSERT_TRUE(importer.lastImport());
  EXPECT_EQ(importer.lastImport()->string("mode"), "full");
}

TEST_F(HealthImportTest, ECGHeadersAndSamples) {
  // A recording with gaps: no classification, no device, a quoted rate, a text line between the
  // readings and a number written as 4e1.
  const std::string headerThenText =
      "Name,Someone\nRecorded Date,2024-05-10 09:00:00 +0200\nClassification,\nDevice,\nSample Rate,\"256 "
      "hertz\"\n\nLead,Lead I\nUnit,uV\n12.5\n-3\nnote\n4e1\n";
  const auto zip =
      exportAt("export.zip", mayExport(),
               {{"a.csv", ecgCsv("2024-05-10 09:00:00 +0200", "Sinus Rhythm", "256 hertz", {1, 2})},
                {"b.CSV", headerThenText},
                {"readme.txt", "not a recording"}});
  // Two of the three files: the extension is matched without regard to case, and readme.txt is
  // passed over.
  EXPECT_EQ(importer.run(zip, true).ecgAdded, 2);
  // The path is stored relative to the library root, not as a full path.
  EXPECT_EQ(
      lib.value(
          "SELECT recorded_at || '|' || classification || '|' || device || '|' || sample_rate || '|' || "
          "path FROM health_ecg WHERE file = 'a.csv'"),
      "2024-05-10T09:00:00+02:00|Sinus Rhythm|Watch7,3|256.0|Orvane/Data/apple-health/ecg/a.csv");
  // An empty classification becomes NULL but an empty device an empty text. The quoted rate is
  // read as 256 here, unlike in ecgSamples below.
  EXPECT_EQ(
      lib.value("SELECT classification IS NULL AND symptoms IS NULL AND device = '' AND sample_rate = 256 "
                "FROM health_ecg WHERE file = 'b.CSV'"),
      "1");

  const fs::path folder = importer.ecgFolder();
  EXPECT_EQ(AppleHealthImporter::ecgSamples(folder / "a.csv"),
            (std::pair<std::vector<double>, double>{{1, 2}, 256}));
  // Quoted rate: no number here, so the default; the text lines between are passed over.
  EXPECT_EQ(AppleHealthImporter::ecgSamples(folder / "b.CSV"),
            (std::pair<std::vector<double>, double>{{12.5, -3, 40}, 512}));
  // A missing file gives no readings and the default rate instead of an error.
  EXPECT_EQ(AppleHealthImporter::ecgSamples(folder / "missing.csv"),
            (std::pair<std::vector<double>, double>{{}, 512}));

  // The same archive once more: no new rows.
  EXPECT_EQ(importer.run(zip, true).ecgAdded, 0);
}

TEST_F(HealthImportTest, HostileECGEntriesAreRefused) {
  const fixtures::TempFolder outside;
  // Lies outside the library, so a change to it would mean that the import wrote through a link.
  const fs::path victim = outside.writeFile("victim.csv", "original");
  const fs::path folder = importer.ecgFolder();
  fs::create_directories(folder);
  fs::create_symlink(victim, folder / "planted.csv");

  const std::string prefix = "apple_health_export/electrocardiograms/";
  const std::string csv = ecgCsv("2024-05-10 09:00:00 +0200", "Sinus Rhythm", "512 hertz", {1});
  const fs::path zip = lib.root() / "export.zip";
  // The names try subfolders, steps upwards, "." and "..", a backslash and a link made by the
  // archive. The last entry is an ordinary recording outside the recordings' folder.
  fixtures::writeZip(zip, {
                              {"apple_health_export/export.xml", mayExport()},
                              {prefix, ""},
                              {prefix + "sub/", ""},
                              {prefix + "sub/nested.csv", csv},
                              {prefix + "../../../escape.csv", csv},
                              {prefix + "..", csv},
                              {prefix + ".", csv},
                              {prefix + "back\\slash.csv", csv},
                              {prefix + "link.csv", victim.string(), false, true},
                              {prefix + "planted.csv", csv},
                              {"elsewhere/other.csv", csv},
                          });
  importer.run(zip, true);

  // Base names only, inside the ECG folder; the link in the archive is not made, the planted one
  // is replaced and its target left alone.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  // nested.csv and escape.csv land under their base names whatever path came before them. The
  // names ".", ".." and the one with a backslash yield no file.
  EXPECT_EQ(names, (std::set<std::string>{"escape.csv", "nested.csv", "planted.csv"}));
  EXPECT_FALSE(fs::is_symlink(folder / "planted.csv"));
  EXPECT_EQ(text::readFile(victim), "original");
  EXPECT_FALSE(fs::exists(lib.root() / "escape.csv"));
  EXPECT_FALSE(fs::exists(library.paths().dataDir() / "escape.csv"));
  // One row for each file that was written, so the refused entries left none in the table either.
  EXPECT_EQ(count("health_ecg"), 3);
}

TEST_F(HealthImportTest, GlucoseMealTimesSetClearedAndKeptAcrossReimport) {
  const auto zip = exportAt("export.zip", mayExport());
  importer.run(zip, true);
  const std::int64_t glucoseKey =
      std::stoll(lib.value("SELECT key FROM health_samples WHERE type = ?", {glucose}));
  const std::int64_t weightKey =
      std::stoll(lib.value("SELECT key FROM health_samples WHERE type = ?", {bodyMass}));

  // Set twice with the same value and then with another: the single value found below shows that a
  // reading has one row, which is replaced.
  setGlucoseMealTime(library, GlucoseMealCorrection::beforeMeal, glucoseKey);
  setGlucoseMealTime(library, GlucoseMealCorrection::beforeMeal, glucoseKey);
  setGlucoseMealTime(library, GlucoseMealCorrection::afterMeal, glucoseKey);
  EXPECT_EQ(lib.value("SELECT group_concat(meal_time) FROM health_glucose_meals"), "after_meal");
  // The correction is kept in its own table and must also show in measurements, where it is looked
  // up by the sample's key.
  EXPECT_EQ(lib.value("SELECT glucose_meal_time FROM measurements WHERE health_sample_key = ?", {glucoseKey}),
            "after_meal");

  // A full re-import gives the reading the same key, so the correction shows again.
  importer.run(zip, true);
  // The correction is tied to the key alone, so it would be lost or land on another reading if a
  // full import numbered the samples differently.
  EXPECT_EQ(lib.value("SELECT glucose_meal_time FROM measurements WHERE health_sample_key = ?", {glucoseKey}),
            "after_meal");

  setGlucoseMealTime(library, std::nullopt, glucoseKey);
  setGlucoseMealTime(library, std::nullopt, glucoseKey);  // nothing to remove: fine
  EXPECT_EQ(count("health_glucose_meals"), 0);

  // The weight's key belongs to a stored sample, which is not enough: the key must be that of a
  // glucose reading. Both keys get the same message.
  for (const std::int64_t key : {weightKey, std::int64_t{42}}) {
    const auto e = fixtures::expectError<AppleHealthError>(
        [&] { setGlucoseMealTime(library, GlucoseMealCorrection::fasting, key); });
    EXPECT_EQ(e.code(), 2);
    EXPECT_STREQ(e.what(), "This Apple Health glucose reading is no longer available.");
  }
  // A refused correction must not leave a row behind.
  EXPECT_EQ(count("health_glucose_meals"), 0);
}

TEST(GlucoseMealCorrections, RawValues) {
  std::vector<std::string_view> raw;
  for (const auto meal : GlucoseMeal::allCases()) raw.push_back(GlucoseMeal::rawValue(meal));
  // These texts are what the database stores, as "after_meal" above shows, so renaming one would
  // cut off corrections already saved.
  EXPECT_EQ(raw, (std::vector<std::string_view>{"fasting", "before_meal", "after_meal"}));
  EXPECT_EQ(GlucoseMeal::fromRawValue("before_meal"), GlucoseMealCorrection::beforeMeal);
  // The match is exact, so another case or an empty text gives no value and not a default.
  EXPECT_FALSE(GlucoseMeal::fromRawValue("Fasting"));
  EXPECT_FALSE(GlucoseMeal::fromRawValue(""));
}

}  // namespace
}  // namespace orvane
