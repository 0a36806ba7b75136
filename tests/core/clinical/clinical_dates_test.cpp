/*
 * Checks how the clinical code reads written dates as days and what it then does with them:
 * picking the earliest, stepping back months, dating a page by its visit and ordering readings.
 * The tests near the top call functions without a database. From VisitDatesTest on, a test writes
 * rows through the fixture into its own migrated database and reads them back through the Clinical
 * loaders. The time zone test changes TZ for the whole process, so it has to put the old value
 * back before other tests use local time.
 */
#include "core/clinical/clinical.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_set>

#include "core/clinical/clinical_support.h"
#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"
#include "core/clinical/vaccinations.h"
#include "core/store/json_convention.h"
#include "tests/core/clinical/clinical_fixture.h"

namespace orvane::fixtures {
namespace {

// Turns a missing day into the text "nil", so one column of a table can expect either outcome.
std::string dayOf(const std::optional<std::string>& text) {
  const auto instant = Clinical::day(text);
  return instant ? ISO::day(*instant) : "nil";
}

// A year alone stands for 1 July and a year with a month for the 15th. A part that is no number
// drops out and the next one moves up: in "2023-xx-09" the 09 becomes the month, giving
// 2023-09-15. Numbers past their range roll over, so month 13 is January 2024 and 2261-12-40 is
// nine days past 31 December.
TEST(ClinicalDayTest, ReadsFullAndPartialDatesAsLocalDays) {
  const struct {
    std::optional<std::string> text;
    const char* day;
  } cases[] = {
      {"2023", "2023-07-01"},
      {"2023-04", "2023-04-15"},
      {"2023-04-09", "2023-04-09"},
      {"2023-04-09T23:59:00Z", "2023-04-09"},
      {"2023-4-9", "2023-04-09"},
      {"2023-xx", "2023-07-01"},
      {"2023-xx-09", "2023-09-15"},
      {"09.04.2023", "nil"},
      {"April 2023", "nil"},
      {"", "nil"},
      {std::nullopt, "nil"},
      {"2023-13-01", "2024-01-01"},
      {"+2023-2-30", "2023-03-02"},
      // Outside the reach of an instant (1677 to 2262) there is no day, never one of another century.
      {"2300-01-01", "nil"},
      {"1600-01-01", "nil"},
      {"2262-01-01", "2262-01-01"},
      {"1678-01-01", "1678-01-01"},
      {"2261-12-40", "2262-01-09"},
  };
  for (const auto& c : cases) EXPECT_EQ(dayOf(c.text), c.day) << c.text.value_or("nil");
}

// Printing the result as a day hides its hour, so this one goes back through the local clock.
TEST(ClinicalDayTest, GivesLocalMidnight) {
  const auto instant = Clinical::day("2023-04-09");
  ASSERT_TRUE(instant);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*instant);
  std::tm local{};
  localtime_r(&seconds, &local);
  EXPECT_EQ(local.tm_hour, 0);
  EXPECT_EQ(local.tm_min, 0);
}

// "2019" covers 2019-03-04, so the more exact date wins although the bare year sorts before it as
// text. "2018" does not cover it and wins as the earlier one. A date with a time is not taken at
// all, which leaves that list without an earliest date.
TEST(ClinicalEarliestTest, PartialDatesGiveWayOnlyWhenTheyCoverTheFullDate) {
  const struct {
    std::vector<std::string> dates;
    std::optional<std::string> earliest;
  } cases[] = {
      {{"2019-03-04", "2019"}, "2019-03-04"},
      {{"2019-03-04", "2018"}, "2018"},
      {{"2019-03-04", "2019-02"}, "2019-02"},
      {{"2020", "2019-12"}, "2019-12"},
      {{"2019-03-04T08:00"}, std::nullopt},
      {{}, std::nullopt},
      {{"2021-01-01", "2019-03-04", "2019-03"}, "2019-03-04"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clinical::earliest(c.dates), c.earliest);
}

// The day number is kept where the target month has it, else the month's last day is used: 31
// March less one month is 29 February in 2024, and 29 February 2024 less twelve is 28 February
// 2023.
TEST(ClinicalCutoffTest, StepsBackCalendarMonthsClampingTheDay) {
  EXPECT_EQ(Clinical::cutoff(1, localNoon(2024, 3, 31)), "2024-02-29");
  EXPECT_EQ(Clinical::cutoff(36, localNoon(2024, 6, 15)), "2021-06-15");
  EXPECT_EQ(Clinical::cutoff(0, localNoon(2024, 6, 15)), "2024-06-15");
  EXPECT_EQ(Clinical::cutoff(12, localNoon(2024, 2, 29)), "2023-02-28");
  EXPECT_EQ(Clinical::cutoff(3, localNoon(2024, 5, 31)), "2024-02-29");
}

TEST(ClinicalSourceTest, EqualityAndHashCoverEveryField) {
  const Clinical::Source a{"Report", "abc", 2, "docs/a.pdf"};
  std::unordered_set<Clinical::Source> set{a, Clinical::Source{"Report", "abc", std::nullopt, "docs/a.pdf"}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(Clinical::Source{"Report", "abc", 2, "docs/a.pdf"}));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_NE(a, (Clinical::Source{"Report", "abc", 3, "docs/a.pdf"}));
}

// A day is local midnight exactly as mktime gives it, in zones whose offsets change at midnight,
// by half hours, or skip a whole day, and for days written past their month's end.
TEST(ClinicalDayTest, LocalMidnightIsMktimesInEveryZone) {
  // The text getenv points to may change with the next setenv, so it is copied before the loop
  // touches TZ.
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
  // With tm_isdst at -1 mktime works out summer time for itself, and it also carries day 0, day 32
  // and month 13 into the neighbouring month, which gives the expected value for dates no calendar
  // has.
  const auto reference = [](int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
  };
  for (const char* zone : {"UTC", "Europe/Prague", "America/Sao_Paulo", "Australia/Lord_Howe",
                           "America/St_Johns", "Pacific/Apia", "Asia/Kathmandu"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // Samoa left out 30 December 2011, and in both years Sao Paulo began summer time at midnight,
    // so these years hold days with no midnight or no hours at all.
    for (int year : {2011, 2018})
      for (int month = 1; month <= 13; ++month)
        for (int day = 0; day <= 32; ++day) {
          char text[16];
          std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
          // An empty optional never equals a plain time, so a missing day fails here too.
          EXPECT_EQ(Clinical::day(text), reference(year, month, day)) << zone << " " << text;
        }
    EXPECT_EQ(Clinical::day("2018"), reference(2018, 7, 1)) << zone;
  }
  // The loop uses EXPECT, not ASSERT, because a failed ASSERT would return before this point and
  // leave the last zone set for later tests.
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

class VisitDatesTest : public ClinicalTest {};

// Both ends of a range count, and the narrower range wins: page 3 of "a" lies in 1 to 10 and in 3
// to 4, so it takes the date of the latter. At equal width the range starting first wins, as on
// page 5 of "c". An event with no end, or with an end before its start, covers its start page
// alone, and an undated one dates nothing.
TEST_F(VisitDatesTest, DatesAPageByTheNarrowestVisitHoldingIt) {
  rows.document({.id = "a"}).document({.id = "b"}).document({.id = "c"}).document({.id = "d"});
  rows.event({.doc = "a", .date = "2020-01-01", .title = "Stay", .pageStart = 1, .pageEnd = 10})
      .event({.doc = "a", .date = "2020-02-02", .title = "Visit", .pageStart = 3, .pageEnd = 4})
      .event({.doc = "b", .date = "2021-01-01", .title = "One", .pageStart = 2, .pageEnd = 3})
      .event({.doc = "b", .date = "2021-02-02", .title = "Two", .pageStart = 5, .pageEnd = 6})
      .event({.doc = "b", .date = "2021-03-03", .title = "Same pages", .pageStart = 8, .pageEnd = 9})
      .event({.doc = "b", .date = "2021-01-02", .title = "Same pages again", .pageStart = 8, .pageEnd = 9})
      .event({.doc = "c", .date = "2022-04-04", .title = "Later", .pageStart = 5, .pageEnd = 6})
      .event({.doc = "c", .date = "2022-03-03", .title = "Earlier", .pageStart = 4, .pageEnd = 5})
      .event({.doc = "d", .date = "2023-01-01", .title = "No end", .pageStart = 2})
      .event({.doc = "d", .date = "2023-02-02", .title = "Backwards", .pageStart = 7, .pageEnd = 5})
      .event({.doc = "d", .title = "Undated", .pageStart = 1, .pageEnd = 9});
  const auto visits = Clinical::VisitDates::load(db());
  // Read for some documents only, the others have no visits and the chosen ones the same.
  const auto some = Clinical::VisitDates::load(db(), "SELECT 'b' UNION ALL SELECT 'a' UNION ALL SELECT 'c'");
  const struct {
    const char* doc;
    std::optional<std::int64_t> page;
    std::optional<std::string> date;
  } cases[] = {
      {"a", 3, "2020-02-02"}, {"a", 7, "2020-01-01"},
      {"b", 4, std::nullopt}, {"b", 8, "2021-03-03"},
      {"c", 5, "2022-03-03"}, {"d", 2, "2023-01-01"},
      {"d", 3, std::nullopt}, {"d", 7, "2023-02-02"},
      {"d", 6, std::nullopt}, {"a", std::nullopt, std::nullopt},
      {"x", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(visits.date(std::string(c.doc), c.page), c.date) << c.doc << " p." << c.page.value_or(-1);
    // The second load did not select "d", so its pages have no date there.
    EXPECT_EQ(some.date(std::string(c.doc), c.page), std::string_view(c.doc) == "d" ? std::nullopt : c.date)
        << c.doc << " p." << c.page.value_or(-1);
  }
  EXPECT_EQ(visits.date(std::nullopt, 3), std::nullopt);
}

// A date outside an instant's reach used to overflow in the lists that read it as a day.
TEST_F(VisitDatesTest, ListsKeepRowsDatedCenturiesAway) {
  rows.document({.id = "a", .date = "2024-01-01"});
  for (const char* date : {"2300-01-01", "1600-01-01"}) {
    rows.condition({.doc = "a", .name = "Asthma", .date = date})
        .medication(
            {.doc = "a", .name = "Amoxicillin", .frequency = "for 7 days", .status = "current", .date = date})
        .date({.doc = "a", .date = date, .kind = "vaccination", .description = "Tetanus vaccine"})
        .date({.doc = "a", .date = date, .kind = "follow_up_planned", .description = "Tetanus vaccination"});
  }
  // Both rows share a name and so form one entry, though their dates lie 700 years apart.
  EXPECT_EQ(Clinical::conditions(db(), today).size(), 1u);
  ASSERT_EQ(Clinical::medications(db(), today).size(), 1u);
  // No day to count the course from, so no end either.
  EXPECT_EQ(Clinical::medications(db(), today)[0].courseEnds, std::nullopt);
  EXPECT_FALSE(Clinical::vaccinations(db()).empty());
}

// A failed query ends in an empty map, which callers cannot tell from a library without visits.
TEST_F(VisitDatesTest, AFailingQueryGivesNoRanges) {
  db().execute("DROP TABLE events");
  EXPECT_TRUE(Clinical::VisitDates::load(db()).byDoc.empty());
}

TEST_F(VisitDatesTest, NewestFirstAndOldestFirstPickTheSameLatestReading) {
  rows.document({.id = "a", .title = "Lab"});
  rows.observation({.doc = "a", .name = "Weight", .date = "2024-05-01", .value = 80})
      .healthSample({.name = "Weight", .startAt = "2024-05-01T08:00:00", .value = 81, .source = "Scale"})
      .manual({.name = "Weight", .date = "2024-05-01", .value = 82});
  // Both orders must mirror each other exactly, or the first row of one and the last of the other
  // would name different latest readings.
  const auto order = [&](std::string_view fragment) {
    std::vector<std::string> details;
    for (const Row& row : db().query("SELECT detail FROM measurements WHERE name = 'Weight' ORDER BY " +
                                     std::string(fragment)))
      details.push_back(row.string("detail").value_or("-"));
    return details;
  };
  // Untimed readings count as the end of their day, a document reading as the latest of those.
  EXPECT_EQ(order(Clinical::newestFirst), (std::vector<std::string>{"Lab", "Logs/bp.csv", "Scale"}));
  EXPECT_EQ(order(Clinical::oldestFirst), (std::vector<std::string>{"Scale", "Logs/bp.csv", "Lab"}));
}

// The rows the lists keep between reads hold their texts packed: each column comes back as the
// unpacked read gives it, NULL told apart from the empty text, in any order asked.
TEST_F(VisitDatesTest, PackedTextsGiveEachColumnAsItWasRead) {
  // Beside NULL, the empty text and a number, the columns hold a byte that is not valid UTF-8 and
  // a text of 86 bytes, six for the word and its space and 80 hex digits.
  const std::string sql =
      "SELECT 'Asthma', NULL, '', 12, CAST(x'41ff42' AS TEXT), 'Caf\xC3\xA9 ' || hex(zeroblob(40)), NULL, "
      "'x'";
  std::vector<std::optional<std::string>> expected;
  std::vector<Clinical::support::PackedTexts> packed;
  db().forEachRow(sql, {}, {}, {}, {}, [&](const RowView& row) {
    for (std::size_t column = 0; column < row.size(); ++column)
      expected.push_back(Clinical::support::columnString(row, column));
    // A place counts within the list given here, not within the row: in the second block place 0
    // is column 7.
    packed.emplace_back(row, std::initializer_list<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7});
    packed.emplace_back(row, std::initializer_list<std::size_t>{7, 1, 0});
    packed.emplace_back(row, std::initializer_list<std::size_t>{1});
  });
  // The checks run after the row is gone, so the packed texts must hold their own bytes.
  ASSERT_EQ(packed.size(), 3U);
  ASSERT_EQ(expected.size(), 8U);
  for (std::size_t place = 0; place < expected.size(); ++place)
    EXPECT_EQ(packed[0].string(place), expected[place]) << place;
  // Fixed values are compared as well, since a mix-up of NULL and empty text made by both readers
  // alike would pass the loop above.
  EXPECT_EQ(packed[0].string(2), std::optional<std::string>(""));
  EXPECT_EQ(packed[1].string(0), std::optional<std::string>("x"));
  EXPECT_EQ(packed[1].string(1), std::nullopt);
  EXPECT_EQ(packed[1].string(2), std::optional<std::string>("Asthma"));
  EXPECT_EQ(packed[2][0], std::nullopt);
  // Past the columns packed, and in a block never made, there is nothing.
  EXPECT_EQ(packed[1][3], std::nullopt);
  EXPECT_EQ(Clinical::support::PackedTexts()[0], std::nullopt);
}

}  // namespace
}  // namespace orvane::fixtures
