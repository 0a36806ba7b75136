/*
 * Checks how the Apple Health importer turns lines of the export XML into samples, daily
 * aggregates, workouts and a profile. The first tests call its static helpers directly: keys,
 * attribute scanning, dates, numbers, unit conversion and type descriptions. The later ones push
 * whole lines through a Scan with scanOf and read the results from its accessors. A Scan remembers
 * which record or workout is open, so the order of the input lines is part of each scenario.
 * Aggregates are looked up under a key made of the day, a bar and the type, such as
 * "2024-05-19|SleepAsleep".
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/imports/health_import.h"
#include "tests/support/health_export.h"

namespace orvane {
namespace {

using AHI = AppleHealthImporter;
using fixtures::healthElement;
using fixtures::healthRecord;

using fixtures::healthType::bodyMass;
using fixtures::healthType::glucose;
using fixtures::healthType::heartRate;
using fixtures::healthType::sleepAnalysis;
using fixtures::healthType::steps;

// Feeds the lines in order to one Scan, so an element opened by one line is still open for the
// next. The loop does not look at stopped(), which lets a test see what happens to lines that
// follow a stop. No finishing call is needed before the accessors are read.
AHI::Scan scanOf(const std::vector<std::string>& lines, AHI::Scan::Options options = {}) {
  AHI::Scan scan(std::move(options));
  for (const auto& line : lines) scan.processLine(line);
  return scan;
}

TEST(HealthKeys, FingerprintIsFnv1aWithSeparators) {
  // The key is a signed 64-bit number. The two expectations describe the same bits:
  // 18165171807098188405 - 2^64 = -281572266611363211. A change to the hash would change existing
  // keys, hence the fixed value.
  EXPECT_EQ(static_cast<std::uint64_t>(AHI::fingerprint({"abc"})), 18165171807098188405ull);
  EXPECT_EQ(AHI::fingerprint({"abc"}), -281572266611363211ll);
  // The separator keeps part boundaries apart.
  EXPECT_NE(AHI::fingerprint({"ab", "c"}), AHI::fingerprint({"a", "bc"}));
}

// Pins how lenient the attribute scanner is. Malformed input does not raise an error: the scanner
// returns the pairs it had read before the point where it gave up, which may be none.
TEST(HealthAttributes, ScannerTable) {
  struct Case {
    const char* line;
    std::map<std::string, std::string> expected;
  };
  // Rules behind the less obvious rows: a repeated name keeps its last value, and an unclosed
  // quote takes the rest of the line. Entities are decoded in a single pass, so "&amp;lt;" ends as
  // "&lt;" and not "<". Numeric references such as "&#38;" stay as written. A byte that is not
  // valid UTF-8 becomes the replacement character EF BF BD, while the valid two-byte é passes
  // through.
  const Case cases[] = {
      {R"(<Record type="A" value="1"/>)", {{"type", "A"}, {"value", "1"}}},
      {R"(<Record type='A' b="it's"/>)", {{"type", "A"}, {"b", "it's"}}},
      {R"(<Record a="1"b="2">)", {{"a", "1"}, {"b", "2"}}},
      {"<Record\ta=\"1\">", {}},  // no space after the element name
      {R"(<Record a="x" a="y"/>)", {{"a", "y"}}},
      {R"(<Record a=1 b="2"/>)", {}},         // unquoted: the element stops there
      {R"(<Record a="1" b=)", {{"a", "1"}}},  // "=" at the end
      {R"(<Record a="open ended)", {{"a", "open ended"}}},
      {R"(<Record a="1" / b="2">)", {{"a", "1"}}},  // "/" before the next "="
      {R"(<Record v="A &amp;lt; B"/>)", {{"v", "A &lt; B"}}},
      {R"(<Record v="&lt;&gt;&quot;&apos;&amp;&#38;"/>)", {{"v", "<>\"'&&#38;"}}},
      {"<Record v=\"caf\xC3\xA9 \xFF\"/>", {{"v", "caf\xC3\xA9 \xEF\xBF\xBD"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(AHI::attributes(c.line), c.expected) << c.line;
}

// The answer comes from the end of the line, and it decides whether later lines may belong to the
// element. Trailing blanks, tabs and carriage returns are ignored, so a line from a CRLF file is
// judged correctly.
TEST(HealthAttributes, SelfClosingTest) {
  EXPECT_TRUE(AHI::isSelfClosing("<Record a=\"1\"/>"));
  EXPECT_TRUE(AHI::isSelfClosing("<Record a=\"1\"/> \t\r"));
  EXPECT_FALSE(AHI::isSelfClosing("<Record a=\"1\">"));
  // A control character is not whitespace here, so it hides the "/>" before it.
  EXPECT_FALSE(AHI::isSelfClosing("<Record a=\"1\"/>\x01"));
  // A blank line has nothing left once its end is trimmed, and a lone ">" has no character before
  // it. Both must give false without reading ahead of the start of the text.
  EXPECT_FALSE(AHI::isSelfClosing("   "));
  EXPECT_FALSE(AHI::isSelfClosing(">"));
}

// The result is an optional count of seconds since 1970 in UTC. The separator may be a space or
// "T", and the offset may be written +0200, +02:00 or Z.
TEST(HealthDates, EpochReadsBothFormsAndOffsets) {
  const auto a = AHI::epoch("2024-05-19 07:36:00 +0200");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, 1716096960.0);  // 05:36 UTC
  EXPECT_EQ(AHI::epoch("2024-05-19T07:36:00+02:00"), a);
  EXPECT_EQ(AHI::epoch("2024-05-19 05:36:00 Z"), a);
  // A negative offset is added back: 00:36 + 5:00 = 05:36 UTC, the same instant as above.
  EXPECT_EQ(AHI::epoch("2024-05-19 00:36:00 -0500"), a);
  // Minus one is a valid time, one second before 1970, so failure has to be an empty optional and
  // cannot be a special number.
  EXPECT_EQ(AHI::epoch("1969-12-31 23:59:59 +0000"), -1.0);
  // A full date and time needs 19 characters, so a text cut short by one digit is refused instead
  // of being read as a different second.
  EXPECT_FALSE(AHI::epoch("2024-05-19 07:36:0"));  // 18 characters
  EXPECT_FALSE(AHI::epoch("2024-0x-19 07:36:00 +0200"));
}

// Normalising puts in the "T" and the colon of the offset without changing the local time. Text
// already in that form comes back unchanged, so applying it twice does no harm, and a bare date is
// left alone.
TEST(HealthDates, NormalForm) {
  EXPECT_EQ(AHI::isoString("2024-05-19 07:36:00 +0200"), "2024-05-19T07:36:00+02:00");
  EXPECT_EQ(AHI::isoString("2024-05-19T07:36:00+02:00"), "2024-05-19T07:36:00+02:00");
  EXPECT_EQ(AHI::isoString("2024-05-19"), "2024-05-19");
}

// The second argument is the candidate and the first is what it is compared with. The comparison
// is strict, so equal instants are not newer, and an empty candidate is not newer than a real
// date.
TEST(HealthDates, NewerComparesInstantsNotTexts) {
  // 08:00 at +0200 is 06:00 UTC, earlier than 07:00 UTC although its text sorts later.
  EXPECT_TRUE(AHI::isNewer("2024-05-19 08:00:00 +0200", "2024-05-19 07:00:00 +0000"));
  EXPECT_FALSE(AHI::isNewer("2024-05-19 07:00:00 +0000", "2024-05-19 08:00:00 +0200"));
  EXPECT_FALSE(AHI::isNewer("2024-05-19 07:00:00 +0000", "2024-05-19 09:00:00 +0200"));  // same instant
  EXPECT_FALSE(AHI::isNewer("2024-05-19 07:00:00 +0000", ""));
  // With no instant to compare, plain text order decides: "zzz" sorts after "not a date".
  EXPECT_TRUE(AHI::isNewer("not a date", "zzz"));  // unreadable: text order
}

TEST(HealthNumbers, OnlyDecimalAndExponentForms) {
  // An empty pair of braces means no value, which differs from zero. The whole text must be a
  // number: surrounding blanks, a decimal comma or an exponent without digits make it unreadable,
  // and 1e999 is refused because it does not fit a double. The accepted values are exact in
  // binary, so they can be compared with plain equality.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1", 1},   {"-1.5", -1.5}, {"+2", 2},     {"1e3", 1000},     {"2.5E-1", 0.25}, {".5", 0.5}, {"5.", 5},
      {"", {}},   {"nan", {}},    {"inf", {}},   {"-infinity", {}}, {"0x1p3", {}},    {"1e", {}},  {" 1", {}},
      {"1 ", {}}, {"1,5", {}},    {"1e999", {}}, {"-", {}},         {"--1", {}},      {".", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(AHI::number(text), expected) << text;
}

// Each type has one target unit, and normalize returns the converted value together with that
// unit's name.
TEST(HealthTypes, UnitConversionTable) {
  struct Case {
    const char* type;
    double value;
    const char* unit;
    double expected;
    const char* expectedUnit;
  };
  // A glucose unit the importer does not know leaves the number as it is but still reports mmol/L.
  // Case is ignored for mg/dL, and the molar mass inside "mmol<...>/L" does not disturb the match.
  // Oxygen saturation is scaled by its size: 0.97 becomes 97, while 1.5 is above 1 and is taken as
  // a percentage already. Fahrenheit works out as (98.6 - 32) * 5 / 9 = 37.
  const Case cases[] = {
      {bodyMass, 154.3, "lb", 69.9893, "kg"},
      {bodyMass, 70, "kg", 70, "kg"},
      {"HKQuantityTypeIdentifierOxygenSaturation", 0.97, "%", 97, "%"},
      {"HKQuantityTypeIdentifierOxygenSaturation", 97, "%", 97, "%"},
      // Exactly 1 is a whole fraction, not one per cent.
      {"HKQuantityTypeIdentifierOxygenSaturation", 1, "%", 100, "%"},
      {"HKQuantityTypeIdentifierOxygenSaturation", 1.5, "%", 1.5, "%"},
      {glucose, 99, "mg/dL", 5.4951, "mmol/L"},
      {glucose, 99, "MG/DL", 5.4951, "mmol/L"},
      {glucose, 5.5, "mmol<180.1558800000541>/L", 5.5, "mmol/L"},
      {glucose, 5.5, "whatever", 5.5, "mmol/L"},
      {"HKQuantityTypeIdentifierHeight", 1.8, "m", 180, "cm"},
      {"HKQuantityTypeIdentifierHeight", 70, "in", 177.8, "cm"},
      {"HKQuantityTypeIdentifierHeight", 6, "ft", 182.88, "cm"},
      {"HKQuantityTypeIdentifierHeight", 180, "cm", 180, "cm"},
      {"HKQuantityTypeIdentifierBodyTemperature", 98.6, "degF", 37, "\u00b0C"},
      {"HKQuantityTypeIdentifierBodyTemperature", 37, "degC", 37, "\u00b0C"},
      {"HKQuantityTypeIdentifierActiveEnergyBurned", 418.4, "kJ", 100, "kcal"},
      {"HKQuantityTypeIdentifierBasalEnergyBurned", 80, "Cal", 80, "kcal"},
      {"HKQuantityTypeIdentifierDistanceWalkingRunning", 1, "mi", 1.609344, "km"},
      {"HKQuantityTypeIdentifierBloodPressureSystolic", 120, "mmHg", 120, "mmHg"},
      {"HKQuantityTypeIdentifierBodyMassIndex", 22, "count", 22, "kg/m\u00b2"},
      {heartRate, 60, "count/min", 60, "bpm"},
      {"HKQuantityTypeIdentifierRespiratoryRate", 14, "count/min", 14, "breaths/min"},
      {steps, 100, "count", 100, "count"},
  };
  for (const Case& c : cases) {
    const auto [value, unit] = AHI::normalize(c.type, c.value, c.unit);
    // The tolerance is needed because some expected values are rounded to four decimals, such as
    // 154.3 * 0.45359237 = 69.9893.
    EXPECT_NEAR(value, c.expected, 1e-3) << c.type << " " << c.unit;
    EXPECT_EQ(unit, c.expectedUnit) << c.type << " " << c.unit;
  }
}

TEST(HealthTypes, CatalogueAndGeneratedEntries) {
  // Adding or removing a catalogue entry must be matched by a change to this number.
  EXPECT_EQ(AHI::catalogue().size(), 46u);
  // The last flag agrees with the scan tests below: weight has true and yields samples, steps has
  // false and yields aggregates alone.
  EXPECT_EQ(AHI::info(bodyMass), (AHI::TypeInfo{"Weight", "discrete", "sample", true}));
  EXPECT_EQ(AHI::info(steps), (AHI::TypeInfo{"Steps", "cumulative", std::nullopt, false}));
  // A readable name is built from the identifier: the HKCategoryTypeIdentifier or
  // HKQuantityTypeIdentifier prefix is dropped, the rest is split at its capitals, and words after
  // the first are put in lower case.
  EXPECT_EQ(AHI::info("HKCategoryTypeIdentifierLowCardioFitnessEvent"),
            (AHI::TypeInfo{"Low cardio fitness event", "category", std::nullopt, true}));
  EXPECT_EQ(AHI::info("HKCategoryTypeIdentifierIrregularHeartRhythmEvent").name,
            "Irregular heart rhythm event");
  EXPECT_EQ(AHI::info("HKQuantityTypeIdentifierNumberOfTimesFallen"),
            (AHI::TypeInfo{"Number of times fallen", "discrete", std::nullopt, true}));
}

// Follows one weight record through unit conversion, date normalising and duplicate removal, with
// different indentation before the element.
TEST(HealthScan, QuantityRecordBecomesSampleAndAggregate) {
  for (const std::string indent : {"", "    ", "\t "}) {
    const auto line = indent + healthElement("Record", {{"type", bodyMass},
                                                        {"sourceName", "Scale"},
                                                        {"unit", "lb"},
                                                        {"startDate", "2024-05-19 07:36:00 +0200"},
                                                        {"endDate", "2024-05-19 07:36:00 +0200"},
                                                        {"value", "154.3"}});
    // The same line twice gives one sample and one addition.
    const auto scan = scanOf({line, line});
    // The counter includes the duplicate, so it tells how many records were read and not how many
    // were stored.
    EXPECT_EQ(scan.recordsSeen(), 2);
    const auto samples = scan.samples();
    ASSERT_EQ(samples.size(), 1u);
    const auto& s = samples[0];
    EXPECT_EQ(s.start, "2024-05-19T07:36:00+02:00");
    EXPECT_EQ(s.end, s.start);
    EXPECT_EQ(s.source, "Scale");
    EXPECT_NEAR(*s.num, 69.99, 0.01);
    EXPECT_EQ(s.unit, "kg");
    EXPECT_FALSE(s.text);
    const auto aggs = scan.aggregates();
    ASSERT_EQ(aggs.count(std::string("2024-05-19|") + bodyMass), 1u);
    EXPECT_EQ(aggs.at(std::string("2024-05-19|") + bodyMass).count, 1);
  }
}

// An entry is attached to the record that is open when its line arrives. Of the five entries here
// one survives: the sync identifier is dropped, "NoValue" has no value, and the other two arrive
// while no record is open.
TEST(HealthScan, MetadataBelongsToTheOpenRecordOnly) {
  // The false at the end of the first record leaves its tag open, so the indented lines that
  // follow can belong to it until "</Record>".
  const auto scan = scanOf({
      healthRecord(glucose, "Meter", "2024-05-19 07:00:00 +0200", "2024-05-19 07:00:00 +0200", "99", "mg/dL",
                   false),
      "  " + healthElement("MetadataEntry", {{"key", "HKBloodGlucoseMealTime"}, {"value", "1"}}),
      "  " + healthElement("MetadataEntry", {{"key", "HKMetadataKeySyncIdentifier"}, {"value", "x"}}),
      "  " + healthElement("MetadataEntry", {{"key", "NoValue"}}),
      " </Record>",
      "  " + healthElement("MetadataEntry", {{"key", "After"}, {"value", "1"}}),
      // A self-closing record opens nothing either.
      healthRecord(glucose, "Meter", "2024-05-19 08:00:00 +0200", "2024-05-19 08:00:00 +0200", "100",
                   "mg/dL"),
      "  " + healthElement("MetadataEntry", {{"key", "Stray"}, {"value", "1"}}),
  });
  ASSERT_EQ(scan.samples().size(), 2u);
  EXPECT_EQ(scan.samples()[0].meta, (std::map<std::string, std::string>{{"HKBloodGlucoseMealTime", "1"}}));
  EXPECT_TRUE(scan.samples()[1].meta.empty());
}

TEST(HealthScan, OnlyTheFirstElementOfALineIsRead) {
  const auto one =
      healthRecord(bodyMass, "Scale", "2024-05-19 07:00:00 +0200", "2024-05-19 07:00:00 +0200", "70");
  const auto two =
      healthRecord(bodyMass, "Scale", "2024-05-20 07:00:00 +0200", "2024-05-20 07:00:00 +0200", "71");
  // Three lines, one record: the second element on a line is ignored, text before the tag
  // disqualifies the line, and "<Recording" must not pass as "<Record" merely because it starts
  // the same way.
  const auto scan =
      scanOf({one + two, "text before <Record type=\"X\" startDate=\"2024\"/>", "<Recording a=\"1\"/>"});
  EXPECT_EQ(scan.recordsSeen(), 1);
  ASSERT_EQ(scan.samples().size(), 1u);
  EXPECT_EQ(*scan.samples()[0].num, 70);
}

TEST(HealthScan, SkippedRecords) {
  const auto scan = scanOf({
      R"(<Record sourceName="x" startDate="2024-05-19 07:00:00 +0200" value="1"/>)",  // no type
      R"(<Record type="HKQuantityTypeIdentifierBodyMass" value="1"/>)",               // no start
      healthRecord(bodyMass, "S", "2024-05-19 07:00:00 +0200", "2024-05-19 07:00:00 +0200", "nan"),
      healthRecord(bodyMass, "S", "2024-05-19 07:00:00 +0200", "2024-05-19 07:00:00 +0200", "0x10"),
  });
  // A record without a type or a start date is not counted. One with an unreadable value is
  // counted, although it adds neither a sample nor an aggregate.
  EXPECT_EQ(scan.recordsSeen(), 2);
  EXPECT_TRUE(scan.samples().empty());
  EXPECT_TRUE(scan.aggregates().empty());
  // A type whose values were all unreadable is still met.
  EXPECT_EQ(scan.types(), (std::set<std::string>{bodyMass}));
}

// Phone and watch may count the same steps, so the day keeps a total for each source, 500 and 600,
// alongside the joint figures.
TEST(HealthScan, DailyValuesBySourceAndAverage) {
  const auto scan = scanOf({
      healthRecord(steps, "Phone", "2024-05-19 08:00:00 +0200", "2024-05-19 08:10:00 +0200", "500", "count"),
      healthRecord(steps, "Watch", "2024-05-19 09:00:00 +0200", "2024-05-19 09:10:00 +0200", "600", "count"),
      healthRecord(heartRate, "Watch", "2024-05-19 08:00:00 +0200", "2024-05-19 08:00:00 +0200", "60",
                   "count/min"),
      healthRecord(heartRate, "Watch", "2024-05-19 09:00:00 +0200", "2024-05-19 09:00:00 +0200", "70",
                   "count/min"),
      healthRecord(heartRate, "Watch", "2024-05-19 10:00:00 +0200", "2024-05-19 10:00:00 +0200", "80",
                   "count/min"),
  });
  // Frequent types are only aggregated.
  EXPECT_TRUE(scan.samples().empty());
  // The map is held in a local variable because the references taken from it below must not
  // outlive it.
  const auto aggs = scan.aggregates();
  const auto& stepDay = aggs.at(std::string("2024-05-19|") + steps);
  EXPECT_EQ(stepDay.count, 2);
  EXPECT_EQ(stepDay.min, 500);
  EXPECT_EQ(stepDay.max, 600);
  EXPECT_EQ(stepDay.bySource, (std::map<std::string, double>{{"Phone", 500}, {"Watch", 600}}));
  const auto& hr = aggs.at(std::string("2024-05-19|") + heartRate);
  // The average is left to the reader of the aggregate: sum 60 + 70 + 80 = 210 over three readings
  // gives 70.
  EXPECT_EQ(hr.sum, 210);
  EXPECT_EQ(hr.unit, "bpm");
}

// Category records carry a label instead of a number, so the amount comes from the time between
// start and end, or from counting, and is stored under a derived type name.
TEST(HealthScan, CategoryRecordsFeedDerivedTypes) {
  const auto scan = scanOf({
      healthRecord(sleepAnalysis, "Watch", "2024-05-18 23:00:00 +0200", "2024-05-19 07:00:00 +0200",
                   "HKCategoryValueSleepAnalysisAsleepCore"),
      healthRecord(sleepAnalysis, "Watch", "2024-05-18 22:30:00 +0200", "2024-05-19 07:00:00 +0200",
                   "HKCategoryValueSleepAnalysisInBed"),
      healthRecord("HKCategoryTypeIdentifierMindfulSession", "Phone", "2024-05-19 12:00:00 +0200",
                   "2024-05-19 12:10:00 +0200", ""),
      healthRecord("HKCategoryTypeIdentifierAppleStandHour", "Watch", "2024-05-19 12:00:00 +0200",
                   "2024-05-19 13:00:00 +0200", "HKCategoryValueAppleStandHourStood"),
      healthRecord("HKCategoryTypeIdentifierAppleStandHour", "Watch", "2024-05-19 13:00:00 +0200",
                   "2024-05-19 14:00:00 +0200", "HKCategoryValueAppleStandHourIdle"),
  });
  const auto aggs = scan.aggregates();
  // The night is booked on the day it ends: 23:00 on the 18th to 07:00 on the 19th gives 8 hours
  // for the 19th. Time in bed runs from 22:30 and has its own type, so the two are not added
  // together.
  EXPECT_EQ(aggs.at("2024-05-19|SleepAsleep").sum, 8);
  EXPECT_EQ(aggs.at("2024-05-19|SleepAsleep").unit, "h");
  EXPECT_EQ(aggs.at("2024-05-19|SleepInBed").sum, 8.5);
  EXPECT_EQ(aggs.at("2024-05-19|MindfulMinutes").sum, 10);
  EXPECT_EQ(aggs.at("2024-05-19|MindfulMinutes").unit, "min");
  // Of the two stand-hour records only the "Stood" one counts; "Idle" adds nothing.
  EXPECT_EQ(aggs.at("2024-05-19|StandHours").count, 1);
  // Sleep and mindfulness are kept as samples too; stand hours never.
  ASSERT_EQ(scan.samples().size(), 3u);
  // The sample keeps the label without its HKCategoryValueSleepAnalysis prefix.
  EXPECT_EQ(scan.samples()[0].text, "AsleepCore");
  EXPECT_EQ(scan.samples()[1].text, "InBed");
  EXPECT_EQ(scan.samples()[0].unit, "");
  EXPECT_TRUE(scan.types().contains("StandHours"));
}

// In a delta scan, sleep is measured against its own earlier cutoff. The night starting on 04-18
// is kept although it begins before the general cutoff of 04-19; the one starting on 04-17 is
// dropped.
TEST(HealthScan, DeltaCutoffRules) {
  AHI::Scan::Options delta;
  delta.full = false;
  delta.cutoff = "2024-04-19";
  delta.sleepCutoff = "2024-04-18";
  const auto scan = scanOf(
      {
          healthRecord(sleepAnalysis, "W", "2024-04-18 23:30:00 +0200", "2024-04-19 06:30:00 +0200",
                       "HKCategoryValueSleepAnalysisAsleepCore"),
          healthRecord(sleepAnalysis, "W", "2024-04-17 23:00:00 +0200", "2024-04-18 07:00:00 +0200",
                       "HKCategoryValueSleepAnalysisAsleepCore"),
          healthRecord(heartRate, "W", "2024-04-18 12:00:00 +0200", "2024-04-18 12:00:00 +0200", "70"),
          healthRecord(heartRate, "W", "2024-04-19 00:00:00 +0200", "2024-04-19 00:00:00 +0200", "71"),
          healthElement("Workout",
                        {{"workoutActivityType", "HKWorkoutActivityTypeRunning"},
                         {"startDate", "2024-04-18 10:00:00 +0200"},
                         {"endDate", "2024-04-18 11:00:00 +0200"}},
                        false),
          healthElement(
              "WorkoutStatistics",
              {{"type", "HKQuantityTypeIdentifierDistanceWalkingRunning"}, {"sum", "5"}, {"unit", "km"}}),
      },
      delta);
  // Records dropped by a cutoff are still counted, and the workout is not a record.
  EXPECT_EQ(scan.recordsSeen(), 4);
  ASSERT_EQ(scan.samples().size(), 1u);
  EXPECT_EQ(scan.samples()[0].start, "2024-04-18T23:30:00+02:00");
  const auto aggs = scan.aggregates();
  EXPECT_FALSE(aggs.contains(std::string("2024-04-18|") + heartRate));
  // The cutoff day itself is included. Midnight at +0200 is still 22:00 UTC on the 18th, so this
  // also shows that the day is taken from the local date as written.
  EXPECT_TRUE(aggs.contains(std::string("2024-04-19|") + heartRate));
  // The old workout is skipped, and the statistics line after it must not bring it back or attach
  // to anything else.
  EXPECT_TRUE(scan.workouts().empty());
}

// Covers unit conversion for duration, energy and distance, and the rule that statistics belong to
// the workout that is open at that moment.
TEST(HealthScan, WorkoutsWithStatistics) {
  // The first character of the duration becomes the last digit of the end time, so "900", "1.5"
  // and "2" end at 08:00:09, 08:00:01 and 08:00:02. The end time is part of the key, which keeps
  // the three workouts distinct. A duration used here must therefore start with a digit.
  const auto workout = [](const char* duration, const char* unit, bool selfClosing) {
    return healthElement("Workout",
                         {{"workoutActivityType", "HKWorkoutActivityTypeRunning"},
                          {"duration", duration},
                          {"durationUnit", unit},
                          {"sourceName", "Watch"},
                          {"startDate", "2024-05-19 07:00:00 +0200"},
                          {"endDate", std::string("2024-05-19 08:00:0") + duration[0] + " +0200"}},
                         selfClosing);
  };
  const auto stat = [](const char* type, fixtures::HealthAttributes extra) {
    fixtures::HealthAttributes attributes = {{"type", type}};
    attributes.insert(attributes.end(), extra.begin(), extra.end());
    return "  " + healthElement("WorkoutStatistics", attributes);
  };
  const auto scan = scanOf({
      workout("900", "s", false),
      stat("HKQuantityTypeIdentifierActiveEnergyBurned", {{"sum", "418.4"}, {"unit", "kJ"}}),
      stat("HKQuantityTypeIdentifierDistanceWalkingRunning", {{"sum", "500"}, {"unit", "m"}}),
      stat("HKQuantityTypeIdentifierHeartRate",
           {{"average", "140"}, {"maximum", "171"}, {"unit", "count/min"}}),
      "</Workout>",
      stat("HKQuantityTypeIdentifierActiveEnergyBurned", {{"sum", "1"}, {"unit", "kcal"}}),
      workout("1.5", "hr", false),
      stat("HKQuantityTypeIdentifierDistanceCycling", {{"sum", "3.1"}, {"unit", "mi"}}),
      stat("HKQuantityTypeIdentifierHeartRate", {{"average", "x"}}),
      "</Workout>",
      workout("2", "min", true),
      stat("HKQuantityTypeIdentifierActiveEnergyBurned", {{"sum", "50"}, {"unit", "kcal"}}),
      R"(<Workout workoutActivityType="HKWorkoutActivityTypeYoga" startDate="2024-05-19 07:00:00 +0200"/>)",
  });
  // Four workout elements give three workouts: the Yoga line, which has a start but no end date,
  // is left out.
  ASSERT_EQ(scan.workouts().size(), 3u);
  const auto& a = scan.workouts()[0];
  EXPECT_EQ(a.activity, "Running");
  EXPECT_EQ(a.durationMin, 15);
  // 418.4 kJ / 4.184 = 100 kcal. The 1 kcal line after "</Workout>" is not added and does not
  // replace it.
  EXPECT_NEAR(*a.energyKcal, 100, 1e-9);
  EXPECT_NEAR(*a.distanceKm, 0.5, 1e-12);
  EXPECT_EQ(a.avgHR, 140);
  EXPECT_EQ(a.maxHR, 171);
  EXPECT_EQ(a.start, "2024-05-19T07:00:00+02:00");
  const auto& b = scan.workouts()[1];
  // 1.5 hours become 90 minutes, and 3.1 miles * 1.609344 = 4.989 km.
  EXPECT_EQ(b.durationMin, 90);
  EXPECT_NEAR(*b.distanceKm, 4.989, 1e-3);
  // An average that is not a number leaves the field empty, not zero.
  EXPECT_FALSE(b.avgHR);
  EXPECT_FALSE(b.energyKcal);
  const auto& c = scan.workouts()[2];
  EXPECT_EQ(c.durationMin, 2);
  EXPECT_FALSE(c.energyKcal);  // self-closing: the statistics after it belong to nothing
  // The key is built from the raw date texts and the activity without its prefix. Using the
  // normalised dates would give different keys for the same workout.
  EXPECT_EQ(c.key, AHI::fingerprint({"Workout", "Watch", "2024-05-19 07:00:00 +0200",
                                     "2024-05-19 08:00:02 +0200", "Running"}));
}

// An export with the same date as the previous one holds nothing new, so a delta scan asks to
// stop. The profile line comes after the export date and is still read, so stopping is a signal to
// the caller and does not block processLine for it.
TEST(HealthScan, ProfileAndExportDate) {
  AHI::Scan::Options delta;
  delta.full = false;
  delta.previousExportDate = "2024-05-19 07:36:00 +0200";
  const auto scan = scanOf(
      {
          healthElement("ExportDate", {{"value", "2024-05-19 07:36:00 +0200"}}),
          healthElement("Me", {{"HKCharacteristicTypeIdentifierDateOfBirth", "1980-01-02"},
                               {"HKCharacteristicTypeIdentifierBiologicalSex", "HKBiologicalSexFemale"},
                               {"HKCharacteristicTypeIdentifierBloodType", "HKBloodTypeNotSet"},
                               {"HKCharacteristicTypeIdentifierFitzpatrickSkinType", ""}}),
      },
      delta);
  // The date is kept exactly as written in the export, not in the normalised form.
  EXPECT_EQ(scan.rawExportDate(), "2024-05-19 07:36:00 +0200");
  EXPECT_TRUE(scan.stopped());  // not newer than the previous export
  // Prefixes are removed from both names and values. The empty skin type is left out, while
  // "NotSet" is an ordinary value and stays.
  EXPECT_EQ(scan.profile(),
            (std::map<std::string, std::string>{
                {"BiologicalSex", "Female"}, {"BloodType", "NotSet"}, {"DateOfBirth", "1980-01-02"}}));
}

}  // namespace
}  // namespace orvane
