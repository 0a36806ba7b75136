/*
 * Describes the chat model's tools as JSON schemas and runs the calls it makes against the
 * library's database. A call enters as a name and argument text, is parsed, and goes through
 * dispatch to dispatchUncut, which picks the tool by its name. Each outcome pairs a text for the
 * model with a ChatStep for the user, and a chart travels inside that step. Failures come back as
 * text, and dispatch bounds every outcome before it leaves. Tool names and argument keys appear
 * both in the schemas and in the code that reads them, so the two must change together.
 */
#include "core/assistant/chat_tools.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/assistant/tool_text.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane {

using nlohmann::json;

namespace {

// Without a description the key is left out altogether, not set to null.
json stringProperty(std::optional<std::string_view> description = std::nullopt) {
  json p = {{"type", "string"}};
  if (description) p["description"] = *description;
  return p;
}

// objectSchema makes every property required, so null is how the model says it has no value for
// one.
json nullableString(std::string_view description) {
  return {{"type", json::array({"string", "null"})}, {"description", description}};
}

// Every property is listed as required and no others are allowed, as strict function calling
// demands. An optional argument therefore needs a type that admits null, as "limit" has.
json objectSchema(const std::vector<std::pair<std::string, json>>& properties) {
  json props = json::object();
  json required = json::array();
  for (const auto& [name, schema] : properties) {
    props[name] = schema;
    required.push_back(name);
  }
  return {{"type", "object"}, {"additionalProperties", false}, {"required", required}, {"properties", props}};
}

json tool(std::string_view name, std::string_view description, json parameters) {
  return {{"type", "function"},
          {"name", name},
          {"strict", true},
          {"description", description},
          {"parameters", std::move(parameters)}};
}

json buildDefinitions() {
  json list = json::array();
  list.push_back(tool("sql_query",
                      "Run one read-only SQLite SELECT (or WITH \u2026 SELECT) against the medical database. "
                      "Returns up to 200 rows as tab-separated text. Use for labs/vitals trends, dates, "
                      "medications, conditions, counts, and listing documents.",
                      objectSchema({{"sql", stringProperty("A single SELECT statement.")}})));
  // The default of 20 and the maximum of 50 are only told to the model here; dispatchUncut applies
  // them, so change both places.
  list.push_back(
      tool("search_records",
           "Full-text search over OCR text (original language), English translations, titles and summaries. "
           "Diacritics are ignored. Supports FTS5 syntax: words are ANDed; use OR between alternatives, "
           "\"quotes\" for phrases, and * for prefixes. Search in English AND Slovak for best recall, e.g. "
           "'shoulder OR rameno* OR ramen*'. Returns matching pages with snippets.",
           objectSchema({{"query", stringProperty()},
                         {"limit",
                          {{"type", json::array({"integer", "null"})},
                           {"description", "Max results, default 20, max 50."}}}})));
  list.push_back(
      tool("read_pages",
           "Read the full text of pages of one document to verify facts or quote them. Returns the English "
           "translation and/or the original-language OCR text.",
           objectSchema(
               {{"doc_id", stringProperty()},
                {"pages",
                 {{"type", "array"},
                  {"items", {{"type", "integer"}}},
                  {"description", "1-based page numbers; empty array = first pages until the size limit."}}},
                {"language", {{"type", "string"}, {"enum", json::array({"en", "original", "both"})}}}})));
  // Each series goes through objectSchema too, so the model must send both "metric" and "sql" and
  // set the one it does not use to null.
  list.push_back(tool(
      "make_chart",
      "Show the user a chart under your answer. Use it when a trend or comparison over time is easier to "
      "see than to read (3 or more dated values). Each series is either a measurement name from the "
      "`measurements` view (documents and Apple Health combined, e.g. 'Weight', 'HbA1c', 'LDL cholesterol', "
      "'Resting heart rate') or a custom SELECT returning two columns: an ISO date and a number. Series with "
      "different units are drawn as separate stacked charts on one time axis. Returns a short description of "
      "what was plotted; still state the key numbers in your answer.",
      objectSchema(
          {{"title", stringProperty()},
           {"kind", {{"type", "string"}, {"enum", json::array({"line", "bar"})}}},
           {"from", nullableString("Earliest ISO date to include, or null for everything.")},
           {"to", nullableString("Latest ISO date to include, or null.")},
           {"series",
            {{"type", "array"},
             {"items",
              objectSchema(
                  {{"label", stringProperty()},
                   {"metric", nullableString("Exact measurement name, or null when sql is given.")},
                   {"sql", nullableString("SELECT returning (date, value), or null when metric is given.")},
                   {"unit", nullableString("Unit for a custom sql series.")}})}}}})));
  return list;
}

// Counts characters, not bytes, so a multi-byte letter is not split at the cut.
std::string preview(std::string_view text) {
  return text::prefixCharacters(text, ChatTools::previewCharacters);
}

// The separator goes only between numbers: 1, 2 and 5 with "," give "1,2,5", and an empty list
// gives an empty string.
std::string joinedNumbers(const std::vector<std::int64_t>& numbers, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += separator;
    out += std::to_string(numbers[i]);
  }
  return out;
}

}  // namespace

ChatTools::ChatTools(const Library& library, Options options)
    : db_(Database::openUntrusted(library.paths().databaseURL())),
      sqlWorker_(std::make_shared<SQLWorker>(library.paths().databaseURL(), options.sqlWorker)),
      options_(options) {}

// Built once, on the first call, and kept until the program ends, so callers may hold the
// reference. C++ makes this first initialisation safe between threads.
const json& ChatTools::definitions() {
  static const json list = buildDefinitions();
  return list;
}

// Works on a copy, so the shared list keeps its "strict" keys. Only that top-level key goes; the
// parameter schemas stay as they are.
json ChatTools::realtimeDefinitions() {
  json list = definitions();
  for (json& definition : list) definition.erase("strict");
  return list;
}

// Absent, malformed or non-object arguments all become an empty object, so the tool still runs
// with its defaults. The parser is told not to throw and returns a discarded value, which fails
// the object check.
ChatTools::Result ChatTools::run(std::string_view name, const std::optional<std::string>& argumentsJSON,
                                 std::stop_token stop) const {
  json arguments = json::object();
  if (argumentsJSON) {
    json parsed = json::parse(*argumentsJSON, nullptr, false);
    if (parsed.is_object()) arguments = std::move(parsed);
  }
  return dispatch(name, arguments, stop);
}

ChatTools::Result ChatTools::dispatch(std::string_view name, const json& arguments,
                                      std::stop_token stop) const {
  Result result = dispatchUncut(name, arguments, stop);
  // Every tool's text passes here on its way out. The next request and the saved conversation are
  // JSON, which takes valid UTF-8 only, and a value or an error may quote any bytes the database
  // holds. Every earlier output goes out again with each request: none may be larger than the cap,
  // whatever a statement or an error quotes. A step's texts quote what the model wrote, of any
  // length: the step keeps their beginning, and the model hears that it was cut.
  std::string notes;
  // Shortens one step text in place and adds a sentence to the notes if it was cut. The ellipsis
  // counts towards the limit: with a limit of 100, 99 characters and the ellipsis remain. The
  // limit must be at least 1.
  const auto keep = [&notes](std::string& text, std::size_t limit, std::string_view what) {
    ToolText::Bounded kept = ToolText::bounded(text, limit);
    text = std::move(kept.text);
    if (!kept.cut) return;
    text = text::prefixCharacters(text, limit - 1) + "\u2026";
    notes += "\n(The " + std::string(what) + " shown to the user had more than " + std::to_string(limit) +
             " characters and was cut to its first " + std::to_string(limit - 1) + ".)";
  };
  keep(result.step.tool, stepSummaryCharacters, "tool's name");
  keep(result.step.summary, stepSummaryCharacters, "step's summary");
  keep(result.step.detail, stepDetailCharacters, "step's detail");
  // The notes' length is taken off the cap first, so text and notes together stay within it and
  // the notes are never cut away. With a cap of 1000 and notes of 120 characters, 880 remain for
  // the text. All keep calls must come before this.
  result.text = ToolText::capped(ToolText::valid(std::move(result.text)),
                                 outputCharacters - text::characterCount(notes)) +
                notes;
  result.step.resultPreview = ToolText::valid(std::move(result.step.resultPreview));
  return result;
}

// Arguments that are missing get defaults instead of being refused. Texts may still be too long or
// hold invalid bytes here, so callers should go through dispatch.
ChatTools::Result ChatTools::dispatchUncut(std::string_view name, const json& arguments,
                                           std::stop_token stop) const {
  try {
    if (name == "sql_query") {
      const std::string sql = ToolText::text(arguments, "sql").value_or("");
      std::string result = runSQL(sql, stop);
      // The preview must be taken before the next line moves the result away; the other tools keep
      // the same order.
      std::string shown = preview(result);
      return {std::move(result), ChatStep::make("sql_query", "Queried the database", sql, std::move(shown))};
    }
    if (name == "search_records") {
      const std::string query = ToolText::text(arguments, "query").value_or("");
      // No usable number gives 20; 0 becomes 1 and 500 becomes 50.
      const std::int64_t limit =
          std::clamp<std::int64_t>(ToolText::integer(arguments, "limit").value_or(20), 1, 50);
      std::string result = search(query, limit, stop);
      std::string shown = preview(result);
      return {std::move(result),
              ChatStep::make("search_records", "Searched: " + query, query, std::move(shown))};
    }
    if (name == "read_pages") {
      const std::string docID = ToolText::text(arguments, "doc_id").value_or("");
      std::vector<std::int64_t> pages;
      if (const auto it = arguments.find("pages"); it != arguments.end() && it->is_array()) {
        for (const json& element : *it) {
          if (element.is_number_integer()) {
            // A value above the signed range is capped, since a plain cast would wrap it:
            // 18446744073709551615 would become -1.
            pages.push_back(element.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                               element.get<std::uint64_t>(), INT64_MAX))
                                                         : element.get<std::int64_t>());
          } else if (element.is_number_float()) {
            // Models sometimes write page numbers as decimals: 3.0 and 3.7 both become 3.
            const double v = std::trunc(element.get<double>());
            // Converting a double outside the 64-bit range is undefined behaviour, so such values,
            // infinities and NaN are dropped. The bound lies just under the limit of about
            // 9.22e18.
            if (std::isfinite(v) && std::fabs(v) < 9.2e18) pages.push_back(static_cast<std::int64_t>(v));
          }
        }
      }
      const std::string language = ToolText::text(arguments, "language").value_or("en");
      std::string result = readPages(docID, pages, language, stop);
      std::string title = docID;
      try {
        // This lookup has its own try because the pages are already read: in the outer catch, a
        // failure here would replace their text with an error.
        const auto rows = db_->query("SELECT title FROM documents WHERE id = ?", {docID}, {}, {}, stop);
        if (!rows.empty())
          if (auto stored = rows.front().string("title")) title = std::move(*stored);
      } catch (const std::exception&) {
        // The identifier stands in for a title that cannot be read.
      }
      std::string summary = "Read " + title;
      // Pages 2 and 3 give "p.2,3" in the summary and "[2, 3]" in the detail. With no pages asked
      // for, the summary names none and the detail shows "[]".
      if (!pages.empty()) summary += " p." + joinedNumbers(pages, ",");
      std::string detail = docID + " [" + joinedNumbers(pages, ", ") + "] " + language;
      std::string shown = preview(result);
      return {std::move(result),
              ChatStep::make("read_pages", std::move(summary), std::move(detail), std::move(shown))};
    }
    // Called inside the try, so an exception while building the chart also becomes an error text.
    if (name == "make_chart") return makeChartResult(arguments, stop);
  } catch (const std::exception& error) {
    // Every tool handles its own failures; this only keeps the promise of never throwing.
    std::string result = "Error: " + failureDetail(error);
    std::string shown = preview(result);
    return {std::move(result), ChatStep::make(std::string(name), "Tool failed", "", std::move(shown))};
  }
  // The name is the model's text, of any length: the answer quotes no more of it than the step keeps.
  return {"Unknown tool " + text::prefixCharacters(name, stepSummaryCharacters),
          ChatStep::make(std::string(name), "Unknown tool", "", "")};
}

// buildChart reports trouble through the notes: failures and cuts are keyed by a series' position
// in the chart, which is why the loop below counts by index. One series with points is enough to
// show the chart; the empty ones are still reported to the model.
ChatTools::Result ChatTools::makeChartResult(const json& arguments, std::stop_token stop) const {
  SeriesNotes notes;
  ChatChart chart = buildChart(arguments, stop, notes);
  const auto& failures = notes.failures;
  std::vector<std::string> lines;
  std::string labels;
  bool anyPoint = false;
  for (std::size_t i = 0; i < chart.series.size(); ++i) {
    const ChatChart::Series& series = chart.series[i];
    if (i) labels += ", ";
    labels += series.label;
    if (series.points.empty()) {
      // A refusal or failure is passed on in its own words, so that the model can mend the SQL.
      const auto failure = failures.find(i);
      lines.push_back(series.label + ": " + (failure != failures.end() ? failure->second : "no data"));
      continue;
    }
    anyPoint = true;
    // Starting from the first point, not zero, keeps the range right for all-positive or
    // all-negative values. The empty case has already been passed over.
    double low = series.points.front().value;
    double high = low;
    for (const auto& point : series.points) {
      low = std::min(low, point.value);
      high = std::max(high, point.value);
    }
    // The date span and the latest value come from the first and last points, so they rely on the
    // points being in date order. Values 82, 79, 80 give min 79, max 82, latest 80.
    lines.push_back(series.label + " [" + series.unit + "] from " + series.origin + ": " +
                    std::to_string(series.points.size()) + " points, " + series.points.front().date +
                    " \u2192 " + series.points.back().date + ", min " + ToolText::number(low) + ", max " +
                    ToolText::number(high) + ", latest " + ToolText::number(series.points.back().value));
    if (const auto cut = notes.cut.find(i); cut != notes.cut.end())
      lines.back() += " (cut: " + cut->second + ")";
  }
  std::string bounds;
  // Each note brings its own leading line break, so the block can follow any of the texts below
  // and adds nothing when empty.
  for (const std::string& note : notes.bounded) bounds.append("\n").append(note);
  if (!anyPoint) {
    // With no failure recorded, the model gets a general hint; otherwise the lines carry each
    // series' own reason. The step is made without a chart.
    std::string result =
        failures.empty()
            ? "No data found for this chart; nothing was shown. Check the measurement names (see the list in "
              "your instructions) or the SQL." +
                  bounds
            : "No chart was shown.\n" + text::joined(lines, "\n") + bounds;
    std::string shown = preview(result);
    return {std::move(result), ChatStep::make("make_chart", "No data to chart", labels, std::move(shown))};
  }
  std::string result = "Chart \u201c" + chart.title + "\u201d is now shown to the user under your answer.\n" +
                       text::joined(lines, "\n") + bounds;
  std::string shown = preview(result);
  // Built before the call below, because arguments are evaluated in no fixed order and the title
  // could be read after the chart was moved.
  std::string summary = "Charted: " + chart.title;
  return {std::move(result), ChatStep::make("make_chart", std::move(summary), std::move(labels),
                                            std::move(shown), std::move(chart))};
}

}  // namespace orvane
