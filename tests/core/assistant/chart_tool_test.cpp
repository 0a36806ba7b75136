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

class ChartToolTest : public AssistantTest {
 protected:
  void SetUp() override {
    records.document({.id = documentId(1), .title = "Lab A"});
    records.document({.id = documentId(2), .title = "Lab B"});
  }

  ChatChart chart(const std::vector<json>& series, const json& from = nullptr, const json& to = nullptr) {
    return tools().makeChart(
        {{"title", "T"}, {"kind", "bar"}, {"from", from}, {"to", to}, {"series", json(series)}});
  }
  static json metric(const std::string& name, const std::string& label = "L") {
    return {{"label", label}, {"metric", name}, {"sql", nullptr}, {"unit", nullptr}};
  }
  static json custom(const std::string& sql, const json& unit = nullptr) {
    return {{"label", "Q"}, {"metric", nullptr}, {"sql", sql}, {"unit", unit}};
  }
  static std::vector<std::string> dates(const ChatChart::Series& series) {
    std::vector<std::string> out;
    for (const auto& p : series.points) out.push_back(p.date);
    return out;
  }
};

TEST_F(ChartToolTest, SplitsAMeasurementBySource) {
  records.observation(documentId(1), 2, "2024-01-05", "HbA1c", 5.6, "%");
  EXPECT_EQ(chart({metric("hba1c")}).series,
            (std::vector<ChatChart::Series>{
                {"L", "%", "document", {{"2024-01-05", 5.6, "Lab A", documentId(1), 2}}}}));

  records.healthSample("Weight", "2024-02-01T07:00:00+01:00", 80.5, "kg", "Scale");
  records.observation(documentId(1), 1, "2024-02-03", "Weight", 81, "kg");
  records.manual("Weight", "2024-02-04", 80.9, "kg");
  records.healthDaily("Weight", "2024-02-05", 80.7, "kg");
  const ChatChart weight = chart({metric("Weight", "Weight")});
  ASSERT_EQ(weight.series.size(), 3u);
  EXPECT_EQ(weight.series[0].label, "Weight \u00b7 documents");
  EXPECT_EQ(weight.series[1].label, "Weight \u00b7 manual log");
  EXPECT_EQ(weight.series[1].origin, "document");
  EXPECT_EQ(weight.series[2].label, "Weight \u00b7 Apple Health");
  EXPECT_EQ(weight.series[2].origin, "apple_health");
  EXPECT_THAT(dates(weight.series[2]), ::testing::ElementsAre("2024-02-01", "2024-02-05"));
  EXPECT_EQ(weight.series[2].points[0].source, "Scale");
  EXPECT_EQ(weight.series[2].points[1].source, "daily average");
  EXPECT_EQ(weight.series[2].points[0].docID, std::nullopt);

  records.manual("Steps walked", "2024-02-04", 9000, std::nullopt);
  const ChatChart log = chart({metric("Steps walked", "Steps")});
  ASSERT_EQ(log.series.size(), 1u);
  EXPECT_EQ(log.series[0].label, "Steps (manual log)");
  EXPECT_EQ(log.series[0].origin, "document");
  EXPECT_EQ(log.series[0].unit, "");
}

TEST_F(ChartToolTest, LeavesOutResultsOfDocumentsAboutAnotherPerson) {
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
  EXPECT_THAT(dates(chart({metric("LDL")}, "2024", "2024-03").series.at(0)),
              ::testing::ElementsAre("2024", "2024-03-15T08:00", "2024-03-31"));
  EXPECT_THAT(dates(chart({metric("LDL")}, nullptr, "2024-03").series.at(0)).size(), 4u);
}

TEST_F(ChartToolTest, KeepsOnlyTheNewestReadingsUnitAndOneOfEqualReadings) {
  records.observation(documentId(1), 1, "2024-01-01", "Glucose", 99, "mg/dL");
  records.observation(documentId(1), 1, "2024-02-01", "Glucose", 5.4, "mmol/l");
  records.observation(documentId(2), 3, "2024-02-01", "Glucose", 5.4, "mmol/L");
  records.observation(documentId(1), 1, "2024-03-01", "Glucose", 5.9, "mmol/L");
  records.observation(documentId(1), 1, "2024-03-02", "Glucose", 6.0, std::nullopt);
  const ChatChart c = chart({metric("Glucose")});
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(c.series[0].unit, "mmol/L");
  EXPECT_THAT(dates(c.series[0]), ::testing::ElementsAre("2024-02-01", "2024-03-01"));
  EXPECT_EQ(c.series[0].points[0].docID, documentId(1));  // the first of the equal readings
}

TEST_F(ChartToolTest, BuildsCustomSeriesSortedByDate) {
  const ChatChart c =
      chart({custom("-- values\nSELECT '2024-03-01', 3 UNION ALL SELECT '2024-01-01', '1.5' UNION "
                    "ALL SELECT '2024-02-01', 'n/a' UNION ALL SELECT NULL, 4 UNION ALL SELECT "
                    "'2023-06-01', 1e999 ORDER BY 1 DESC",
                    "kg"),
             custom("SELECT '2024-01-01'"), custom("DELETE FROM documents"), custom("SELECT * FROM nowhere"),
             custom("SELECT '2024-01-01', 1 WHERE 0")});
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
  EXPECT_EQ(c.series.back().label, "S5");

  EXPECT_TRUE(tools().makeChart({{"series", json::array({metric("A"), 5})}}).series.empty());
  EXPECT_EQ(tools().makeChart({{"series", json::array({{{"metric", "A"}}})}}).series.at(0).label, "Series");
  const ChatChart none = chart({metric("Nothing")});
  EXPECT_EQ(none.series, (std::vector<ChatChart::Series>{{"L", "", "document", {}}}));
}

// The day `n` days after 2010-01-01.
std::string dayAfterStart(int n) {
  using namespace std::chrono;
  const year_month_day day{sys_days{year{2010} / January / 1} + days{n}};
  char text[16];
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
    std::function<void(const std::string& date, double value)> add;  // nothing: the statement makes them
    json series;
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
      db.execute("BEGIN");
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
    const int first = c.newest ? 1 : 0;
    const int last = c.newest ? kReadings - 1 : kReadings - 2;
    EXPECT_EQ(points.front().date, dayAfterStart(first)) << c.name;
    EXPECT_EQ(points.back().date, dayAfterStart(last)) << c.name;
    EXPECT_EQ(points.back().value, last) << c.name;
    EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const auto& a, const auto& b) {
      return a.date < b.date;
    })) << c.name;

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
  EXPECT_EQ(result.step.chart->series.at(1).points.size(), 1u);  // eight columns are taken
}

}  // namespace
}  // namespace orvane::fixtures
