// Tool steps, charts and conversations as JSON.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/assistant/chat_store.h"

namespace orvane {
namespace {

using nlohmann::json;

ChatChart sampleChart() {
  return {
      "Sugar",
      "line",
      {{"HbA1c", "%", "document", {{"2024-01-05", 5.6, "Lab", "0123456789abcdef", 2}, {"2024-02", 6.0}}}}};
}

TEST(UUIDText, ParsesOnlyTheStandardForm) {
  const UUID id = UUID::random();
  const std::string text = id.text();
  EXPECT_EQ(text.size(), 36u);
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(UUID::parse(text), id);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(UUID::parse(lower), id);
  for (const std::string& bad : std::vector<std::string>{
           "", "../../etc/passwd", text + "0", text.substr(1), "E621E1F8C36C-495A-93FC-0C247A3E6E5F-",
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5G", "E621E1F8-C36C-495A-93FC/0C247A3E6E5F"})
    EXPECT_FALSE(UUID::parse(bad)) << bad;
  EXPECT_NE(UUID::random(), UUID::random());
}

TEST(ChatStepJSON, WritesSnakeCaseKeysAndLeavesOutAbsentOnes) {
  const ChatStep plain = ChatStep::make("sql_query", "Queried the database", "SELECT 1", "1\n1\n");
  const json written = plain.toJSON();
  EXPECT_EQ(written, (json{{"id", plain.id.text()},
                           {"tool", "sql_query"},
                           {"summary", "Queried the database"},
                           {"detail", "SELECT 1"},
                           {"result_preview", "1\n1\n"}}));
  EXPECT_EQ(ChatStep::fromJSON(written), plain);

  const ChatStep charted = ChatStep::make("make_chart", "Charted: Sugar", "HbA1c", "Chart", sampleChart());
  const json withChart = charted.toJSON();
  EXPECT_EQ(withChart["chart"]["series"][0]["points"][0], (json{{"date", "2024-01-05"},
                                                                {"value", 5.6},
                                                                {"source", "Lab"},
                                                                {"doc_id", "0123456789abcdef"},
                                                                {"page", 2}}));
  EXPECT_EQ(withChart["chart"]["series"][0]["points"][1], (json{{"date", "2024-02"}, {"value", 6.0}}));
  const ChatStep back = ChatStep::fromJSON(withChart);
  EXPECT_EQ(back, charted);
  EXPECT_EQ(back.chart->series[0].points[0].docID, "0123456789abcdef");
}

TEST(ChatStepJSON, RequiresEveryKeyButTheChart) {
  const json written = ChatStep::make("t", "s", "d", "p", sampleChart()).toJSON();
  for (const std::string key : {"id", "tool", "summary", "detail", "result_preview"}) {
    json damaged = written;
    damaged.erase(key);
    EXPECT_THROW(ChatStep::fromJSON(damaged), JSONDecodeError) << key;
  }
  json badId = written;
  badId["id"] = "not-a-uuid";
  EXPECT_THROW(ChatStep::fromJSON(badId), JSONDecodeError);
  json noValue = written;
  noValue["chart"]["series"][0]["points"][0].erase("value");
  EXPECT_THROW(ChatStep::fromJSON(noValue), JSONDecodeError);
  json noPoints = written;
  noPoints["chart"]["series"][0].erase("points");
  EXPECT_THROW(ChatStep::fromJSON(noPoints), JSONDecodeError);
}

// A chart kept as its saved text is read once, on first use, whichever of several threads comes
// first; every copy then shows the same points. A text that is not a chart shows as an empty one.
// The saved text is kept as it is when short and deflated when long, the chart then standing
// across several inflated parts.
TEST(SharedChartText, IsReadOnceOnFirstUse) {
  ChatChart longChart = sampleChart();
  for (int i = 0; i < 5000; ++i) longChart.series[0].points.push_back({"2024-03-01", i * 0.25, "Lab"});
  const struct {
    ChatChart chart;
    std::string padding;
  } cases[] = {{sampleChart(), "1"}, {longChart, std::string(70000, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.padding.size());
    const std::string saved = "{\"padding\": \"" + c.padding + "\"} " + c.chart.toJSON().dump() + " tail";
    const SharedText whole = SharedText::of(saved);
    EXPECT_EQ(whole.text(), saved);
    const std::size_t offset = saved.find("{\"kind\"");
    const SharedChart lazy = SharedChart::fromText({whole.whole, offset, saved.rfind(" tail") - offset});
    const SharedChart copy = lazy;
    EXPECT_TRUE(lazy.has_value());
    EXPECT_FALSE(lazy.isDecoded());
    std::vector<std::thread> readers;
    std::vector<const ChatChart*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i)
      readers.emplace_back([&, i] { seen[i] = &*(i % 2 ? copy : lazy); });
    for (auto& reader : readers) reader.join();
    for (const ChatChart* read : seen) EXPECT_EQ(read, seen[0]);
    EXPECT_TRUE(copy.isDecoded());
    EXPECT_EQ(*lazy, c.chart);
    EXPECT_EQ(lazy, SharedChart(c.chart));

    const SharedChart broken = SharedChart::fromText({whole.whole, 0, 5});
    EXPECT_FALSE(broken.decode());
    EXPECT_TRUE(broken->series.empty());
  }
  EXPECT_TRUE(SharedChart().decode());
}

// A chart made here holds its points until its text is written; from then on they stay only
// while someone holds them, and are read again from the text when next asked for. A reference
// keeps them for the chart's life.
TEST(SharedChartText, PointsWithATextStayOnlyWhileHeld) {
  const ChatChart made = sampleChart();
  const SharedChart chart(made);
  const SharedChart copy = chart;
  chart.keepText({});
  EXPECT_TRUE(chart.isDecoded());
  auto held = chart.hold();
  const std::string saved = "{\"kept\": " + made.toJSON().dump() + "}";
  const SharedText whole = SharedText::of(saved);
  const std::size_t offset = saved.find("{\"kind\"");
  copy.keepText({whole.whole, offset, saved.size() - 1 - offset});
  EXPECT_TRUE(chart.isDecoded());
  EXPECT_EQ(held.get(), chart.hold().get());
  held.reset();
  EXPECT_FALSE(chart.isDecoded());
  EXPECT_FALSE(copy.isDecoded());
  EXPECT_EQ(*chart.hold(), made);
  EXPECT_FALSE(chart.isDecoded());
  EXPECT_EQ(chart, SharedChart(made));
  EXPECT_FALSE(chart.isDecoded());
  const ChatChart& pinned = *copy;
  EXPECT_TRUE(chart.isDecoded());
  EXPECT_EQ(pinned, made);
  EXPECT_EQ(&pinned, chart.hold().get());
}

}  // namespace
}  // namespace orvane
