// Tool definitions and the dispatcher: argument reading, defaults and the steps it reports.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/text/utf8.h"
#include "tests/core/assistant/assistant_fixture.h"

namespace orvane::fixtures {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Checks the definitions offered to a model and what comes back when a tool is run by name. A
// result has two halves: a text for the model and a step for the user, which carries the tool's
// name, a summary, a detail, a preview and perhaps a chart. Tests write documents, pages and
// observations through the fixture first, then call run with arguments as a JSON string, or
// dispatch with parsed JSON, and compare both halves. Bad arguments, refused SQL and unknown tools
// are expected to come back as ordinary results with readable texts, not as exceptions.
TEST(ToolDefinitions, AreStrictWithEveryPropertyRequiredInOrder) {
  const json& definitions = ChatTools::definitions();
  ASSERT_EQ(definitions.size(), 4u);
  // The second value becomes a JSON array, and arrays compare element by element, so the order of
  // the names in "required" is checked as well as the set of them.
  const std::vector<std::pair<std::string, json>> expected = {
      {"sql_query", {"sql"}},
      {"search_records", {"query", "limit"}},
      {"read_pages", {"doc_id", "pages", "language"}},
      {"make_chart", {"title", "kind", "from", "to", "series"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& d = definitions[i];
    EXPECT_EQ(d["type"], "function");
    EXPECT_EQ(d["name"], expected[i].first);
    EXPECT_EQ(d["strict"], true);
    EXPECT_EQ(d["parameters"]["type"], "object");
    EXPECT_EQ(d["parameters"]["additionalProperties"], false);
    EXPECT_EQ(d["parameters"]["required"], expected[i].second);
    EXPECT_EQ(d["parameters"]["properties"].size(), expected[i].second.size());
    // Four of the keys are read above, which leaves room for exactly one more; for search_records
    // that is the description read below.
    EXPECT_EQ(d.size(), 5u);
  }
  // The limit is listed as required too, so null is the way a call leaves it out.
  EXPECT_EQ(definitions[1]["parameters"]["properties"]["limit"]["type"], json::array({"integer", "null"}));
  EXPECT_FALSE(definitions[1]["parameters"]["properties"]["query"].contains("description"));
  const json& series = definitions[3]["parameters"]["properties"]["series"]["items"];
  EXPECT_EQ(series["required"], json::array({"label", "metric", "sql", "unit"}));
  EXPECT_EQ(series["additionalProperties"], false);
  EXPECT_THAT(
      definitions[1]["description"].get<std::string>(),
      ::testing::HasSubstr("use OR between alternatives, \"quotes\" for phrases, and * for prefixes."));

  const json realtime = ChatTools::realtimeDefinitions();
  ASSERT_EQ(realtime.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(realtime[i].contains("strict"));
    // Putting the one missing key back must give the whole typed definition, so the two sets
    // cannot drift apart in a description or a schema.
    json withStrict = realtime[i];
    withStrict["strict"] = true;
    EXPECT_EQ(withStrict, definitions[i]);
  }
  // Read again after the realtime set was made: dropping "strict" from shared definitions instead
  // of from a copy would show here.
  EXPECT_EQ(ChatTools::definitions()[0]["strict"], true);
}

class DispatcherTest : public AssistantTest {};

// Missing arguments, text that does not parse and valid JSON of another type all behave like an
// empty object. The SQL tool then sees no statement and answers with its usual refusal, and the
// step keeps its fixed summary with an empty detail.
TEST_F(DispatcherTest, ArgumentsThatAreNotAnObjectCountAsNone) {
  for (const std::optional<std::string>& arguments :
       {std::optional<std::string>(), std::optional<std::string>("not_json"),
        std::optional<std::string>("[1,2]")}) {
    const auto result = tools().run("sql_query", arguments);
    EXPECT_EQ(result.text, "Error: only SELECT queries are allowed.");
    EXPECT_EQ(result.step.tool, "sql_query");
    EXPECT_EQ(result.step.summary, "Queried the database");
    EXPECT_EQ(result.step.detail, "");
  }
  // In the raw string \n is a JSON escape, so the tool receives a real line break after the
  // comment. The leading comment does not stop the statement from counting as a SELECT.
  const auto result = tools().run("sql_query", R"({"sql": "-- x\nSELECT 1"})");
  EXPECT_EQ(result.step.detail, "-- x\nSELECT 1");  // as received, not cleaned
  // The first line is the header: SQLite names a column without an alias by its expression, here
  // 1. The second line is the row.
  EXPECT_EQ(result.step.resultPreview, "1\n1\n");
}

TEST_F(DispatcherTest, ClampsTheSearchLimit) {
  // Sixty matching pages exceed the upper limit of 50, so the count of 50 below comes from the
  // clamp and not from running out of pages.
  for (int i = 1; i <= 60; ++i) {
    records.document({.id = documentId(i)});
    records.page(documentId(i), 1, "pressure reading " + std::to_string(i));
  }
  // The limit is pasted in as bare JSON, so the caller decides its type: null, 7.5 or a quoted
  // "5".
  const auto hits = [&](const std::string& limit) {
    const auto result = tools().run("search_records", R"({"query": "pressure", "limit": )" + limit + "}");
    EXPECT_EQ(result.step.summary, "Searched: pressure");
    EXPECT_EQ(result.step.detail, "pressure");
    // A hit takes two lines. Seven hits hold 12 or 13 line breaks depending on whether the text
    // ends in one, and integer division gives 6 + 1 = 7 either way.
    return std::count(result.text.begin(), result.text.end(), '\n') / 2 + 1;
  };
  // Whole numbers outside the range move to its nearest end: 0 and -4 become 1, and 100 becomes
  // 50.
  EXPECT_EQ(hits("0"), 1);
  EXPECT_EQ(hits("-4"), 1);
  EXPECT_EQ(hits("100"), 50);
  // A value that is no whole number is replaced by the default of 20 rather than rounded or
  // parsed. The 7.0 below still counts as whole and gives 7.
  EXPECT_EQ(hits("null"), 20);
  EXPECT_EQ(hits("7.5"), 20);
  EXPECT_EQ(hits("\"5\""), 20);
  EXPECT_EQ(hits("7.0"), 7);
}

TEST_F(DispatcherTest, ReadPagesStepNamesTheDocumentAndThePagesAsAsked) {
  records.document({.id = documentId(1), .title = "Blood count", .pageCount = 2});
  records.page(documentId(1), 1, "prva", "first");
  records.page(documentId(1), 2, "druha", "second");
  const auto result = tools().run(
      "read_pages", R"({"doc_id": ")" + documentId(1) + R"(", "pages": [2, "x", 1.9, 2], "language": null})");
  // The step repeats the request after reading it: "x" is dropped, 1.9 is truncated to 1, and the
  // second 2 stays. The null language becomes en in the detail.
  EXPECT_EQ(result.step.summary, "Read Blood count p.2,1,2");
  EXPECT_EQ(result.step.detail, documentId(1) + " [2, 1, 2] en");
  // Equal first and last positions mean that page 1 is printed once. Were it absent, both would be
  // npos, and the next check would fail because npos is less than nothing.
  EXPECT_EQ(result.text.find("=== Page 1"), result.text.rfind("=== Page 1"));
  // The text runs in page order although page 2 was asked for first.
  EXPECT_LT(result.text.find("=== Page 1"), result.text.find("=== Page 2"));

  const auto unknown = tools().run("read_pages", R"({"doc_id": "ffffffffffffffff", "pages": []})");
  // With no document to take a title from, the id stands in for it, and an empty page list leaves
  // out the "p." part.
  EXPECT_EQ(unknown.step.summary, "Read ffffffffffffffff");
  EXPECT_EQ(unknown.step.detail, "ffffffffffffffff [] en");
  EXPECT_EQ(unknown.text, "No document with id ffffffffffffffff.");
}

// What the model writes into a call of any tool reaches the step, which the step list shows and
// the saved conversation keeps: a megabyte of it is kept to its beginning, marked as cut, and the
// model hears that it was.
TEST_F(DispatcherTest, StepsKeepBoundedTextsOfTheModel) {
  const std::string huge(1'000'000, 'q');
  struct Case {
    std::string tool;
    json arguments;
  };
  // The long text enters by a different way in each case: a query, a document id, a language, a
  // statement and the tool's own name. Between them they reach the summary, the detail and the
  // tool field of a step.
  const std::vector<Case> cases = {
      {"search_records", {{"query", huge}, {"limit", 5}}},
      {"read_pages", {{"doc_id", huge}, {"pages", json::array({1})}}},
      {"read_pages", {{"doc_id", documentId(1)}, {"pages", json::array()}, {"language", huge}}},
      {"sql_query", {{"sql", "SELECT '" + huge + "'"}}},
      {huge, json::object()},
  };
  // A step's line holds a sentence and its detail a screenful: the numbers themselves, so that a
  // bound raised by mistake shows here.
  constexpr std::size_t summaryCharacters = 300;
  constexpr std::size_t detailCharacters = 4'000;
  for (const Case& c : cases) {
    const auto result = tools().dispatch(c.tool, c.arguments);
    // Trimmed for the failure message, which would otherwise print a million characters.
    const std::string name = c.tool.substr(0, 20) + " " + c.arguments.dump().substr(0, 40);
    EXPECT_LE(text::characterCount(result.step.tool), summaryCharacters) << name;
    EXPECT_LE(text::characterCount(result.step.summary), summaryCharacters) << name;
    EXPECT_LE(text::characterCount(result.step.detail), detailCharacters) << name;
    // The note about the cut counts towards the output bound as well, so it has to fit inside it.
    EXPECT_LE(text::characterCount(result.text), ChatTools::outputCharacters) << name;
    // Which of the three fields overflows depends on the case: a long statement only fills the
    // detail, a long tool name the tool field. One mark among them is enough.
    const bool cut = result.step.tool.ends_with("\u2026") || result.step.summary.ends_with("\u2026") ||
                     result.step.detail.ends_with("\u2026");
    EXPECT_TRUE(cut) << name;
    EXPECT_NE(result.text.find("shown to the user had more than"), std::string::npos) << name;
  }
  // A text within the bounds is kept whole and nothing is said of it.
  const auto plain = tools().dispatch("search_records", {{"query", "pressure"}, {"limit", 5}});
  EXPECT_EQ(plain.step.summary, "Searched: pressure");
  EXPECT_EQ(plain.step.detail, "pressure");
  EXPECT_EQ(plain.text.find("shown to the user"), std::string::npos);
}

// The bounds themselves: a step's summary keeps 300 characters and its detail 4,000, the last
// one the mark of the cut; characters, not bytes.
TEST_F(DispatcherTest, StepsKeep300CharactersOfSummaryAnd4000OfDetail) {
  std::string query;
  // This character takes two bytes in UTF-8, so the query is 10,000 characters but 20,000 bytes,
  // and a bound counted in bytes would cut at about half the expected place.
  for (int i = 0; i < 10'000; ++i) query += "\u010d";
  const auto result = tools().dispatch("search_records", {{"query", query}, {"limit", 5}});
  const auto repeated = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\u010d";
    return text;
  };
  // The prefix "Searched: " counts too: 10 + 289 = 299 characters kept, and the mark makes 300.
  EXPECT_EQ(result.step.summary, "Searched: " + repeated(289) + "\u2026");
  EXPECT_EQ(result.step.detail, repeated(3'999) + "\u2026");
  EXPECT_NE(result.text.find(
                "summary shown to the user had more than 300 characters and was cut to its first 299."),
            std::string::npos);
  EXPECT_NE(result.text.find(
                "detail shown to the user had more than 4000 characters and was cut to its first 3999."),
            std::string::npos);
}

// Tool names match by exact case. The arguments hold a valid statement, yet the detail and preview
// stay empty because nothing was run.
TEST_F(DispatcherTest, UnknownToolsAreNamedAsCalled) {
  const auto result = tools().run("SQL_QUERY", R"({"sql": "SELECT 1"})");
  EXPECT_EQ(result.text, "Unknown tool SQL_QUERY");
  EXPECT_EQ(result.step.tool, "SQL_QUERY");
  EXPECT_EQ(result.step.summary, "Unknown tool");
  EXPECT_EQ(result.step.detail, "");
  EXPECT_EQ(result.step.resultPreview, "");
}

// The model's own text comes back in the answer to it: a name of any length is quoted by its first
// 300 characters (not bytes), with a note that it was cut, as the step shows it cut.
TEST_F(DispatcherTest, AnUnknownToolsNameIsQuotedUpTo300Characters) {
  const auto times = [](const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  // The answer quotes 300 characters while the step shows 299 and a mark, so the note's "first
  // 299" describes the step and not the quotation before it.
  const std::string cut =
      "\n(The tool's name shown to the user had more than 300 characters and was cut to its first 299.)";
  struct Row {
    const char* what;
    std::string name;
    std::string quoted;  // what follows "Unknown tool "
    std::string shown;   // the step's tool
  };
  // The rows stand on both sides of the bound: 300 characters pass whole and 301 are cut. With 299
  // x's, the four-byte character is the 300th, so the answer keeps it whole and the step stops
  // just before it. In the last row 150 pairs make the 300 quoted characters, while 149 pairs and
  // one "a" make the 299 shown.
  const std::vector<Row> rows = {
      {"299 characters", times("x", 299), times("x", 299), times("x", 299)},
      {"300 characters", times("x", 300), times("x", 300), times("x", 300)},
      {"301 characters", times("x", 301), times("x", 300) + cut, times("x", 299) + "\u2026"},
      {"301 two-byte characters", times("\u010d", 301), times("\u010d", 300) + cut,
       times("\u010d", 299) + "\u2026"},
      {"a four-byte character at the cut", times("x", 299) + "\U0001F600yz",
       times("x", 299) + "\U0001F600" + cut, times("x", 299) + "\u2026"},
      {"100,000 characters", times("ab", 50'000), times("ab", 150) + cut, times("ab", 149) + "a\u2026"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto result = tools().run(row.name, "{}");
    EXPECT_EQ(result.text, "Unknown tool " + row.quoted);
    EXPECT_EQ(result.step.tool, row.shown);
    EXPECT_EQ(result.step.summary, "Unknown tool");
  }
}

TEST_F(DispatcherTest, PreviewKeepsTheFirst600Characters) {
  // With %c, SQLite's printf takes the precision as a repeat count, so the cell holds 500
  // characters. The result table cuts it to 400 and a mark.
  const auto result = tools().run("sql_query", R"({"sql": "SELECT printf('%.*c', 500, '\u010d') AS t"})");
  ASSERT_GT(result.text.size(), 600u);  // bytes; 404 characters
  // Header and line break are 2 characters, the cell 401 and the last line break 1, together 404.
  // In bytes that is 806, so a preview counted in bytes would lose the end.
  std::string expected = "t\n";
  for (int i = 0; i < 400; ++i) expected += "\u010d";
  expected += "\u2026\n";
  EXPECT_EQ(result.step.resultPreview, expected);  // 404 characters: the whole text

  // Each cell is 175 pairs, 350 characters, which stays below the cut of a cell, while the two
  // together pass 600. The text is plain ASCII, so the byte sizes compared below equal character
  // counts.
  const auto longer = tools().run(
      "sql_query",
      R"({"sql": "SELECT replace(printf('%.175c', 'x'), 'x', 'ab') AS a, replace(printf('%.175c', 'x'), 'x', 'cd') AS b"})");
  EXPECT_EQ(longer.step.resultPreview.size(), 600u);
  // Unlike a summary or detail, the preview is cut without a mark.
  EXPECT_EQ(longer.step.resultPreview, longer.text.substr(0, 600));
  EXPECT_NE(longer.step.id, result.step.id);
}

TEST_F(DispatcherTest, ChartResultDescribesEachSeries) {
  records.document({.id = documentId(1), .title = "Lab"});
  records.observation(documentId(1), 1, "2024-01-05", "HbA1c", 5.6, "%");
  records.observation(documentId(1), 2, "2024-03-01", "HbA1c", 6.1, "%");
  records.observation(documentId(1), 3, "2024-06-30", "HbA1c", 5.9, "%");
  const auto result =
      tools().run("make_chart", R"({"title": "Sugar", "kind": "line", "from": null, "to": null,
      "series": [{"label": "HbA1c", "metric": "HbA1c", "sql": null, "unit": null},
                 {"label": "Nothing", "metric": "Unknown", "sql": null, "unit": null}]})");
  // The unit is null in the call and comes from the observations. The latest value, 5.9, goes by
  // date and so differs from the maximum of 6.1.
  EXPECT_EQ(result.text,
            "Chart \u201cSugar\u201d is now shown to the user under your answer.\n"
            "HbA1c [%] from document: 3 points, 2024-01-05 \u2192 2024-06-30, min 5.6, max 6.1, latest 5.9\n"
            "Nothing: no data");
  EXPECT_EQ(result.step.summary, "Charted: Sugar");
  EXPECT_EQ(result.step.detail, "HbA1c, Nothing");
  ASSERT_TRUE(result.step.chart);
  // The series without points stays in the chart and in the detail, since one series with data is
  // enough to show it.
  EXPECT_EQ(result.step.chart->series.size(), 2u);

  // The call leaves out kind, from, to and unit, which the definitions require, and is still
  // accepted. The statement in B is valid and returns no rows, which counts as no data and not as
  // an error.
  const auto empty =
      tools().run("make_chart", R"({"title": "None", "series": [{"label": "A", "metric": "Unknown"},
      {"label": "B", "sql": "SELECT 1 WHERE 0"}]})");
  EXPECT_EQ(
      empty.text,
      "No data found for this chart; nothing was shown. Check the measurement names (see the list in your "
      "instructions) or the SQL.");
  EXPECT_EQ(empty.step.summary, "No data to chart");
  EXPECT_EQ(empty.step.detail, "A, B");
  EXPECT_FALSE(empty.step.chart);
}

// A refused or failed series says why in the tool's own words, as the SQL tool does, whether or
// not another series has points; only a chart of series that merely found nothing gets the
// no-data text.
TEST_F(DispatcherTest, ChartResultPassesRefusalsAndErrorsOn) {
  // Each series ends by its own refusal or error; no time limit is met, however slow the machine.
  options.queryTimeLimit = 600;
  records.document({.id = documentId(1), .title = "Lab"});
  records.observation(documentId(1), 1, "2024-01-05", "HbA1c", 5.6, "%");
  // The series fail at different stages: A and B are refused before SQLite runs them, C fails when
  // prepared, D fails while stepping because its precision is above 1000, and E only finds
  // nothing.
  const std::string failing = R"json(
      {"label": "A", "sql": "DELETE FROM documents"},
      {"label": "B", "sql": "SELECT '2024-01-01', 1; SELECT 2"},
      {"label": "C", "sql": "SELECT * FROM nowhere"},
      {"label": "D", "sql": "SELECT '2024-01-01', length(printf('%.*c', 2000000000, 'x'))"},
      {"label": "E", "metric": "Unknown"})json";
  // An SQL error is followed by the statement it belongs to, on a line of its own; a refusal is
  // not.
  const std::string lines =
      "A: Error: only SELECT queries are allowed.\n"
      "B: Error: only one statement at a time is allowed; remove what follows the first \";\".\n"
      "C: SQL error: SQLite prepare failed: no such table: nowhere\nSELECT * FROM nowhere\n"
      "D: SQL error: SQLite step failed: printf() and format() take a width or precision of at most 1000\n"
      "SELECT '2024-01-01', length(printf('%.*c', 2000000000, 'x'))\n"
      "E: no data";

  const auto none = tools().run("make_chart", R"({"title": "Bad", "series": [)" + failing + "]}");
  // Nothing has points here either, but because some series failed, the general no-data text gives
  // way to one line per series.
  EXPECT_EQ(none.text, "No chart was shown.\n" + lines);
  EXPECT_FALSE(none.step.chart);

  const auto some =
      tools().run("make_chart",
                  R"({"title": "Mixed", "series": [{"label": "HbA1c", "metric": "HbA1c"},)" + failing + "]}");
  // A single point is both the first and the last date, and also the minimum, the maximum and the
  // latest value.
  EXPECT_EQ(
      some.text,
      "Chart \u201cMixed\u201d is now shown to the user under your answer.\n"
      "HbA1c [%] from document: 1 points, 2024-01-05 \u2192 2024-01-05, min 5.6, max 5.6, latest 5.6\n" +
          lines);
  ASSERT_TRUE(some.step.chart);

  // The time limit's text passes on the same way. Whether the worker's start or the endless
  // statement meets so short a limit, the text is the same.
  const ChatTools quick(lib.library(), {.queryTimeLimit = 0.2});
  // The recursion has no end of its own, so only the time limit can stop it. Its error does not
  // repeat the statement, unlike those of C and D above.
  EXPECT_EQ(quick
                .run("make_chart", R"({"title": "Slow", "series": [{"label": "D", "sql":
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i), 1 FROM n"}]})")
                .text,
            "No chart was shown.\nD: SQL error: SQLite query exceeded its time limit or was cancelled.");
}

// The typed assistant and a voice conversation may run tools on one object at once.
TEST_F(DispatcherTest, CallsFromSeveralThreadsAreAnsweredEach) {
  records.document({.id = documentId(1), .title = "Lab"});
  records.page(documentId(1), 1, "tlak", "pressure");
  // Taken once before the threads start, so that they all use the same object.
  ChatTools& shared = tools();
  std::vector<std::thread> threads;
  // Atomic because four threads may add to it at once; it is compared only after they are joined.
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread 2 asks for 200 to 224, thread 3 for 300 to 324: no number repeats, so an answer
        // handed to the wrong caller is noticed.
        const std::string n = std::to_string(t * 100 + i);
        if (shared.run("sql_query", R"({"sql": "SELECT )" + n + R"( AS n"})").text != "n\n" + n + "\n")
          ++wrong;
        if (shared.run("search_records", R"({"query": "pressure", "limit": 5})").text.find(documentId(1)) ==
            std::string::npos)
          ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace orvane::fixtures
