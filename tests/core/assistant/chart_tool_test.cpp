// The chart tool: measurement series split by source, the date window, the unit filter,
// de-duplication and custom SELECT series.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "core/assistant/tool_text.h"

#include "tests/core/assistant/assistant_fixture.h"

namespace orvane::fixtures {
namespace {

using nlohmann::json;

// Writes readings into a fresh test library, asks the chart tool for series over them and compares
// the result. Tests of the chart alone call makeChart, through chart() or directly; tests that
// also need the text, the summary or the notes on cuts go through dispatch. The tools open once,
// at a test's first call, yet rows written after that still show in later charts, so a test may
// alternate between writing and charting. Rows and SELECT statements share one library, and
// readings stay for the rest of a test, so each new case needs its own measurement name.
class ChartToolTest : public AssistantTest {
 protected:
  void SetUp() override {
    // The titles matter: a reading taken from a document carries its document's title as the
    // point's source.
    records.document({.id = documentId(1), .title = "Lab A"});
    records.document({.id = documentId(2), .title = "Lab B"});
  }

  // A bound left at null keeps the window open on that side.
  ChatChart chart(const std::vector<json>& series, const json& from = nullptr, const json& to = nullptr) {
    return tools().makeChart(
        {{"title", "T"}, {"kind", "bar"}, {"from", from}, {"to", to}, {"series", json(series)}});
  }
  static json metric(const std::string& name, const std::string& label = "L") {
    return {{"label", label}, {"metric", name}, {"sql", nullptr}, {"unit", nullptr}};
  }
  // The label is fixed to "Q", which is what error texts for such a series start with.
  static json custom(const std::string& sql, const json& unit = nullptr) {
    return {{"label", "Q"}, {"metric", nullptr}, {"sql", sql}, {"unit", unit}};
  }
  // Keeps the order of the points, so that a comparison with ElementsAre checks the sorting as
  // well as the selection.
  static std::vector<std::string> dates(const ChatChart::Series& series) {
    std::vector<std::string> out;
    for (const auto& p : series.points) out.push_back(p.date);
    return out;
  }
};

TEST_F(ChartToolTest, SplitsAMeasurementBySource) {
  // The name is matched without regard to case, and with a single source of documents the label
  // stays bare. The second argument, 2, comes back as the point's last field.
  records.observation(documentId(1), 2, "2024-01-05", "HbA1c", 5.6, "%");
  EXPECT_EQ(chart({metric("hba1c")}).series,
            (std::vector<ChatChart::Series>{
                {"L", "%", "document", {{"2024-01-05", 5.6, "Lab A", documentId(1), 2}}}}));

  // Four rows under one name give three series: samples and daily averages of Apple Health share
  // one, while documents and the manual log each get their own. The sample's time of day and
  // offset are dropped, leaving 2024-02-01.
  records.healthSample("Weight", "2024-02-01T07:00:00+01:00", 80.5, "kg", "Scale");
  records.observation(documentId(1), 1, "2024-02-03", "Weight", 81, "kg");
  records.manual("Weight", "2024-02-04", 80.9, "kg");
  records.healthDaily("Weight", "2024-02-05", 80.7, "kg");
  const ChatChart weight = chart({metric("Weight", "Weight")});
  ASSERT_EQ(weight.series.size(), 3u);
  EXPECT_EQ(weight.series[0].label, "Weight \u00b7 documents");
  EXPECT_EQ(weight.series[1].label, "Weight \u00b7 manual log");
  // The manual log shares its origin with the documents, so the label is what tells the two series
  // apart.
  EXPECT_EQ(weight.series[1].origin, "document");
  EXPECT_EQ(weight.series[2].label, "Weight \u00b7 Apple Health");
  EXPECT_EQ(weight.series[2].origin, "apple_health");
  EXPECT_THAT(dates(weight.series[2]), ::testing::ElementsAre("2024-02-01", "2024-02-05"));
  EXPECT_EQ(weight.series[2].points[0].source, "Scale");
  EXPECT_EQ(weight.series[2].points[1].source, "daily average");
  EXPECT_EQ(weight.series[2].points[0].docID, std::nullopt);

  // When the manual log is the sole source, its name goes in brackets after the label instead of
  // behind a dot, and a missing unit becomes an empty text.
  records.manual("Steps walked", "2024-02-04", 9000, std::nullopt);
  const ChatChart log = chart({metric("Steps walked", "Steps")});
  ASSERT_EQ(log.series.size(), 1u);
  EXPECT_EQ(log.series[0].label, "Steps (manual log)");
  EXPECT_EQ(log.series[0].origin, "document");
  EXPECT_EQ(log.series[0].unit, "");
}

TEST_F(ChartToolTest, LeavesOutResultsOfDocumentsAboutAnotherPerson) {
  // The exclusion hangs on the document's aboutOther, not on the reading: both readings below have
  // the same name and unit, and the one from document 3 is dropped.
  records.document({.id = documentId(3), .title = "Son's lab", .aboutOther = "son"});
  records.observation(documentId(1), 1, "2024-01-05", "HbA1c", 5.6, "%");
  records.observation(documentId(3), 1, "2024-01-06", "HbA1c", 9.1, "%");
  const ChatChart only = chart({metric("HbA1c")});
  ASSERT_EQ(only.series.size(), 1u);
  EXPECT_THAT(dates(only.series[0]), ::testing::ElementsAre("2024-01-05"));
}

TEST_F(ChartToolTest, KeepsTheDateWindowWithPartialBounds) {
  for (const std::string date : {"2023-12-31", "2024", "2024-03-15T08:00", "2024-03-31", "2024-04-01"})
    records.observation(documentId(1), 1, date, "LDL", 3.1, "mmol/L");
  // A partial upper bound covers its whole period: 2024-03-31 is kept under "2024-03", though as
  // plain text it sorts after it. The reading dated just "2024" meets the lower bound "2024".
  EXPECT_THAT(dates(chart({metric("LDL")}, "2024", "2024-03").series.at(0)),
              ::testing::ElementsAre("2024", "2024-03-15T08:00", "2024-03-31"));
  // Without a lower bound 2023-12-31 joins the three, while 2024-04-01 stays out.
  EXPECT_THAT(dates(chart({metric("LDL")}, nullptr, "2024-03").series.at(0)).size(), 4u);
}

TEST_F(ChartToolTest, KeepsOnlyTheNewestReadingsUnitAndOneOfEqualReadings) {
  records.observation(documentId(1), 1, "2024-01-01", "Glucose", 99, "mg/dL");
  records.observation(documentId(1), 1, "2024-02-01", "Glucose", 5.4, "mmol/l");
  records.observation(documentId(2), 3, "2024-02-01", "Glucose", 5.4, "mmol/L");
  records.observation(documentId(1), 1, "2024-03-01", "Glucose", 5.9, "mmol/L");
  // The newest reading has no unit, so it can't decide the series' unit; the one of 2024-03-01
  // does, with mmol/L. This reading is then left out, as is the 99 mg/dL.
  records.observation(documentId(1), 1, "2024-03-02", "Glucose", 6.0, std::nullopt);
  const ChatChart c = chart({metric("Glucose")});
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(c.series[0].unit, "mmol/L");
  EXPECT_THAT(dates(c.series[0]), ::testing::ElementsAre("2024-02-01", "2024-03-01"));
  EXPECT_EQ(c.series[0].points[0].docID, documentId(2));  // the later written of the equal readings
}

TEST_F(ChartToolTest, BuildsCustomSeriesSortedByDate) {
  // Of five rows two survive. The text '1.5' is read as a number; 'n/a', the missing date and
  // 1e999, which SQLite reads as infinity, are dropped. The points come out ascending although the
  // statement sorts descending, and its leading comment is accepted.
  const ChatChart c =
      chart({custom("-- values\nSELECT '2024-03-01', 3 UNION ALL SELECT '2024-01-01', '1.5' UNION "
                    "ALL SELECT '2024-02-01', 'n/a' UNION ALL SELECT NULL, 4 UNION ALL SELECT "
                    "'2023-06-01', 1e999 ORDER BY 1 DESC",
                    "kg"),
             custom("SELECT '2024-01-01'"), custom("DELETE FROM documents"), custom("SELECT * FROM nowhere"),
             custom("SELECT '2024-01-01', 1 WHERE 0")});
  // Statements that fail or return nothing keep their place as empty series: one column instead of
  // two, a write, an unknown table, no rows. None of them spoils the first series.
  ASSERT_EQ(c.series.size(), 5u);
  EXPECT_EQ(c.series[0], (ChatChart::Series{"Q", "kg", "query", {{"2024-01-01", 1.5}, {"2024-03-01", 3.0}}}));
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(c.series[i].origin, "query");
    EXPECT_TRUE(c.series[i].points.empty());
  }
}

TEST_F(ChartToolTest, ReadsArgumentsWithDefaultsAndLimits) {
  records.observation(documentId(1), 1, "2024-01-01", "A", 1, "u");
  json eight = json::array();
  // Appended rather than added to a literal, which g++ 12 at -O2 warns of wrongly.
  for (int i = 0; i < 8; ++i) eight.push_back(metric("A", std::string("S").append(std::to_string(i))));
  eight[2] = {{"label", "skipped"}};  // neither a metric nor a statement
  const ChatChart c = tools().makeChart({{"series", eight}});
  EXPECT_EQ(c.title, "Chart");
  EXPECT_EQ(c.kind, "line");
  ASSERT_EQ(c.series.size(), 5u);
  // The skipped entry takes up no place among the five: S0, S1, S3, S4 and S5 are drawn, S6 and S7
  // fall away.
  EXPECT_EQ(c.series.back().label, "S5");

  // One element that isn't an object empties the whole list, including the valid metric before it.
  EXPECT_TRUE(tools().makeChart({{"series", json::array({metric("A"), 5})}}).series.empty());
  EXPECT_EQ(tools().makeChart({{"series", json::array({{{"metric", "A"}}})}}).series.at(0).label, "Series");
  // An unknown measurement still yields its series, without points or unit, rather than none at
  // all.
  const ChatChart none = chart({metric("Nothing")});
  EXPECT_EQ(none.series, (std::vector<ChatChart::Series>{{"L", "", "document", {}}}));
}

// The day `n` days after 2010-01-01.
std::string dayAfterStart(int n) {
  using namespace std::chrono;
  // Counting in sys_days carries over months and leap years: n = 31 gives 2010-02-01.
  const year_month_day day{sys_days{year{2010} / January / 1} + days{n}};
  char text[16];
  // Zero padding makes text order equal date order, which the sorting check relies on, and matches
  // what SQLite's date() returns in the statements.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// A series of 5,001 readings on 5,001 days, one more than the row cap: the chart keeps the newest,
// its last point and the text's "latest" are the newest reading, and the text says it was cut.
TEST_F(ChartToolTest, ASeriesOverTheRowCapKeepsItsNewestReadings) {
  constexpr int kReadings = static_cast<int>(ChatTools::chartRowCap) + 1;
  const struct {
    std::string name;
    // An empty function tests as false, so the loop writes no rows for the statement cases.
    std::function<void(const std::string& date, double value)> add;  // nothing: the statement makes them
    json series;
    // A statement is cut in its own row order, so one that runs oldest first loses its newest row.
    bool newest;  // whether the newest readings are the ones kept
  } cases[] = {
      {"documents",
       [&](const std::string& date, double value) {
         records.observation(documentId(1), 1, date, "Cholesterol", value, "mmol/L");
       },
       metric("Cholesterol"), true},
      {"Apple Health",
       [&](const std::string& date, double value) {
         records.healthDaily("Heart rate", date, value, "count/min");
       },
       metric("Heart rate"), true},
      {"manual log",
       [&](const std::string& date, double value) { records.manual("Weight", date, value, "kg"); },
       metric("Weight"), true},
      {"statement, newest first",
       {},
       custom("WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 5000) "
              "SELECT date('2010-01-01', '+' || n || ' days'), n FROM d ORDER BY 1 DESC"),
       true},
      {"statement, oldest first",
       {},
       custom("WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < 5000) "
              "SELECT date('2010-01-01', '+' || n || ' days'), n FROM d"),
       false},
  };
  Database& db = lib.library().db();
  for (const auto& c : cases) {
    if (c.add) {
      // One transaction for all the rows spares a commit per insert, which would make thousands of
      // writes slow.
      db.execute("BEGIN");
      // The value equals the day's number, so a point's value tells which reading it is.
      for (int n = 0; n < kReadings; ++n) c.add(dayAfterStart(n), n);
      db.execute("COMMIT");
    }
    const json arguments = {{"title", "T"},
                            {"kind", "line"},
                            {"from", nullptr},
                            {"to", nullptr},
                            {"series", json::array({c.series})}};
    const ChatChart built = tools().makeChart(arguments);
    ASSERT_EQ(built.series.size(), 1u) << c.name;
    const auto& points = built.series[0].points;
    ASSERT_EQ(points.size(), static_cast<std::size_t>(ChatTools::chartRowCap)) << c.name;
    // With readings 0 to 5000, keeping the newest leaves 1 to 5000, and keeping the oldest leaves
    // 0 to 4999.
    const int first = c.newest ? 1 : 0;
    const int last = c.newest ? kReadings - 1 : kReadings - 2;
    EXPECT_EQ(points.front().date, dayAfterStart(first)) << c.name;
    EXPECT_EQ(points.back().date, dayAfterStart(last)) << c.name;
    EXPECT_EQ(points.back().value, last) << c.name;
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const auto& a, const auto& b) {
      return a.date < b.date;
    })) << c.name;

    // The same arguments run a second time through dispatch, since makeChart returns no text.
    const std::string text = tools().dispatch("make_chart", arguments).text;
    EXPECT_THAT(text, ::testing::HasSubstr(dayAfterStart(first) + " \u2192 " + dayAfterStart(last)))
        << c.name;
    EXPECT_THAT(text, ::testing::HasSubstr("latest " + ToolText::number(last))) << c.name;
    EXPECT_THAT(text, ::testing::HasSubstr("(cut: ")) << c.name;
  }
  // Within a date window the cap counts the readings asked for: an old window is not cut.
  const json old = {{"title", "T"},
                    {"kind", "line"},
                    {"from", nullptr},
                    {"to", dayAfterStart(99)},
                    {"series", json::array({metric("Cholesterol")})}};
  // Days 0 to 99 make 100 points. Were the cap applied before the window, day 0 would already be
  // gone and 99 would remain.
  EXPECT_EQ(tools().makeChart(old).series.at(0).points.size(), 100u);
  EXPECT_THAT(tools().dispatch("make_chart", old).text, ::testing::Not(::testing::HasSubstr("(cut: ")));
}

// Exactly as many readings as the row cap: every one is drawn, and nothing says the series was cut.
TEST_F(ChartToolTest, ASeriesOfExactlyTheRowCapIsWhole) {
  constexpr int kReadings = static_cast<int>(ChatTools::chartRowCap);
  Database& db = lib.library().db();
  db.execute("BEGIN");
  for (int n = 0; n < kReadings; ++n) records.manual("Weight", dayAfterStart(n), n, "kg");
  db.execute("COMMIT");
  const json series[] = {
      metric("Weight"),
      custom("WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < " +
             std::to_string(kReadings - 1) + ") SELECT date('2010-01-01', '+' || n || ' days'), n FROM d"),
  };
  for (const json& one : series) {
    const json arguments = {{"title", "T"}, {"kind", "line"}, {"series", json::array({one})}};
    const ChatTools::Result result = tools().dispatch("make_chart", arguments);
    ASSERT_TRUE(result.step.chart) << one.dump();
    EXPECT_EQ(result.step.chart->series.at(0).points.size(), std::size_t(kReadings)) << one.dump();
    EXPECT_THAT(result.text, ::testing::Not(::testing::HasSubstr("(cut: "))) << one.dump();
  }
}

// A series reads its date and value: a statement of many columns is refused before any of its
// rows is read into this process, with a reason the model can act on.
TEST_F(ChartToolTest, RefusesAWideSeriesBeforeReadingIt) {
  // With the date and n this makes 1998 columns, below SQLite's default limit of 2000, so the
  // refusal comes from the tool and not from the database.
  std::string nulls;
  for (int i = 0; i < 1996; ++i) nulls += ", NULL";
  const json arguments = {
      {"title", "T"},
      {"series",
       json::array({custom("WITH RECURSIVE d(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM d WHERE n < "
                           "4999) SELECT date('2010-01-01', '+' || n || ' days'), n" +
                           nulls + " FROM d"),
                    custom("SELECT '2024-01-01', 1, 'a', 'b', 'c', 'd', 'e', 'f'")})}};
  const ChatTools::Result result = tools().dispatch("make_chart", arguments);
  EXPECT_THAT(result.text, ::testing::HasSubstr("Q: SQL error: the statement returns 1998 columns; at most " +
                                                std::to_string(ChatTools::chartColumnLimit)));
  ASSERT_TRUE(result.step.chart);
  EXPECT_TRUE(result.step.chart->series.at(0).points.empty());
  // The refusal concerns the first series alone; the second is still read, with its columns after
  // the first two ignored.
  EXPECT_EQ(result.step.chart->series.at(1).points.size(), 1u);  // eight columns are taken
}

// A title, label or unit of a megabyte from the model is kept to its first characters (whole
// characters: a letter with its accent counts as one) before the chart is made, and the model is
// told which text was cut; a text within its bound is kept as given.
TEST_F(ChartToolTest, BoundsTheModelsTextsAndSaysSo) {
  records.observation(documentId(1), 1, "2024-01-05", "HbA1c", 5.6, "%");
  // Each character is an "e" and a combining accent: two code points and three bytes in UTF-8. A
  // cut by bytes or code points would therefore give a different text.
  const auto accented = [](std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) text += "e\u0301";
    return text;
  };
  const std::string huge = accented(350'000);  // a megabyte
  // The third label has exactly the permitted length, so it must pass unchanged and without a
  // note.
  const json arguments = {
      {"title", huge},
      {"kind", "line"},
      {"series", json::array({metric("HbA1c", huge),
                              {{"label", huge}, {"sql", "SELECT '2024-02-01', 6"}, {"unit", huge}},
                              metric("HbA1c", accented(ChatTools::chartLabelCharacters))})}};
  const ChatTools::Result result = tools().dispatch("make_chart", arguments);
  ASSERT_TRUE(result.step.chart);
  const ChatChart& chart = *result.step.chart;
  EXPECT_EQ(chart.title, accented(ChatTools::chartTitleCharacters));
  ASSERT_EQ(chart.series.size(), 3u);
  for (const ChatChart::Series& series : chart.series)
    EXPECT_EQ(series.label, accented(ChatTools::chartLabelCharacters));
  EXPECT_EQ(chart.series[1].unit, accented(ChatTools::chartLabelCharacters));
  // The summary repeats the title after the cut, so the long text doesn't return by that way.
  EXPECT_EQ(result.step.summary, "Charted: " + accented(ChatTools::chartTitleCharacters));
  for (const std::string& note :
       {std::string("The title had more than 200 characters and was cut to its first 200."),
        std::string("The label of series 1 had more than 100 characters and was cut to its first 100."),
        std::string("The label of series 2 had more than 100 characters and was cut to its first 100."),
        std::string("The unit of series 2 had more than 100 characters and was cut to its first 100.")})
    EXPECT_THAT(result.text, ::testing::HasSubstr(note));
  // Notes count series from 1, so "series 3" would be the label that just fits.
  EXPECT_THAT(result.text, ::testing::Not(::testing::HasSubstr("series 3")));
  // A single text left uncut would add over a million bytes.
  EXPECT_LT(result.text.size(), 10'000u);
}

// On a day of several readings without a time the latest is the one written last, as Labs takes
// it: results of two documents, readings of one log; the series still runs by date.
TEST_F(ChartToolTest, TheLatestOfADayOfSeveralReadingsIsTheOneLabsShows) {
  records.observation(documentId(1), 1, "2024-03-01", "LDL", 3.4, "mmol/L");
  records.observation(documentId(1), 2, "2024-05-02", "LDL", 3.1, "mmol/L");
  records.observation(documentId(2), 1, "2024-05-02", "LDL", 2.8, "mmol/L");
  // The last written, 125, is neither the highest nor the first of its day, so picking by value or
  // by first entry would show.
  for (const double value : {120.0, 131.0, 125.0}) records.manual("Systolic", "2024-06-01", value, "mmHg");
  // Written last but dated a day earlier: the order of writing decides only within one day.
  records.manual("Systolic", "2024-05-31", 140, "mmHg");
  const struct {
    std::string metric;
    std::string latest;
    std::vector<std::string> dates;
  } cases[] = {
      {"LDL", "latest 2.8", {"2024-03-01", "2024-05-02", "2024-05-02"}},
      {"Systolic", "latest 125.0", {"2024-05-31", "2024-06-01", "2024-06-01", "2024-06-01"}},
  };
  for (const auto& c : cases) {
    const json arguments = {{"title", "T"}, {"series", json::array({metric(c.metric)})}};
    const ChatTools::Result result = tools().dispatch("make_chart", arguments);
    EXPECT_THAT(result.text, ::testing::EndsWith(c.latest)) << c.metric;
    ASSERT_TRUE(result.step.chart) << c.metric;
    // Readings of one day with different values all stay; merging applies to equal ones.
    EXPECT_EQ(dates(result.step.chart->series.at(0)), c.dates) << c.metric;
  }
}

}  // namespace
}  // namespace orvane::fixtures
