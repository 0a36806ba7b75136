#pragma once

// The assistant's read-only tools over the records database (SQL, full-text search, page
// reader, chart), their definitions for the model, the dispatcher that turns every failure into
// the text of the tool's result, and the instructions text built from the database.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/chat_records.h"
#include "core/assistant/sql_result_text.h"
#include "core/assistant/sql_worker.h"
#include "core/store/database.h"

namespace orvane {

class Library;

struct ChatToolsOptions {
  // The time limit of the SQL, search and chart statements, in seconds.
  double queryTimeLimit = 5.0;
  // The program that runs the model's statements.
  std::filesystem::path sqlWorker = SQLWorker::program();
};

class ChatTools {
 public:
  using Options = ChatToolsOptions;

  // The text that goes back to the model and the step shown under the answer.
  struct Result {
    std::string text;
    ChatStep step;
  };

  static constexpr std::size_t previewCharacters = 600;
  static constexpr std::int64_t sqlRowCap = SQLResultText::rowCap;
  static constexpr std::size_t sqlShownRows = SQLResultText::shownRows;
  static constexpr std::size_t sqlTextLimit = SQLResultText::textLimit;
  static constexpr std::size_t sqlValueCharacters = SQLResultText::valueCharacters;
  static constexpr std::size_t pageTextLimit = 30'000;
  static constexpr std::size_t chartSeriesLimit = 6;
  static constexpr std::int64_t chartRowCap = 5'000;
  // A chart's title, and a series' label and unit, as the model gives them are kept to this many
  // characters: the chart lays them out, and the step and the saved conversation keep them.
  static constexpr std::size_t chartTitleCharacters = 200;
  static constexpr std::size_t chartLabelCharacters = 100;
  // The columns a custom chart series may return: its date and value, and a few more.
  static constexpr std::size_t chartColumnLimit = 8;
  // Every tool's result text, errors included, is cut to this many characters with a note.
  static constexpr std::size_t outputCharacters = 32'000;
  // What a step keeps of the texts the model gave (a query, a statement, a document id and the
  // summary made of them): the step list shows them, and the saved conversation keeps them.
  static constexpr std::size_t stepSummaryCharacters = 300;
  static constexpr std::size_t stepDetailCharacters = 4'000;
  static_assert(pageTextLimit < outputCharacters, "a page read ends, with its note, within the cap");

  // Opens a read-only connection of its own on the library's database, hardened against
  // statements written by the model (Database::openUntrusted); the model's own statements run in
  // the statement worker (SQLWorker), started on first use. Throws DatabaseError.
  explicit ChatTools(const Library& library, Options options = {});

  // The four tool definitions of the Responses API, built once.
  static const nlohmann::json& definitions();
  // The same without the "strict" key, as the Realtime session declares them.
  static nlohmann::json realtimeDefinitions();

  // Runs one call with its arguments as JSON text (absent, malformed or not an object: no
  // arguments). Never throws; a triggered stop interrupts the running statement, whose error
  // then becomes the result text.
  Result run(std::string_view name, const std::optional<std::string>& argumentsJSON,
             std::stop_token stop = {}) const;
  // The dispatcher over an argument object. Never throws.
  Result dispatch(std::string_view name, const nlohmann::json& arguments, std::stop_token stop = {}) const;

  // The model's instructions with the document catalogue, measurement names, Apple Health types
  // and imaging studies as the database holds them, dated by `now`. Never throws.
  std::string buildInstructions(
      bool voice, std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

  // ---- The tools (called by the dispatcher; public for tests and the benchmark) ----

  // One read-only statement as tab-separated text, run by the statement worker. Never throws.
  std::string runSQL(std::string_view sql, std::stop_token stop = {}) const;
  // The statement without surrounding white space, leading comments and surrounding semicolons.
  static std::string stripLeadingSQLComments(std::string_view sql);
  // Why a cleaned statement may not be run (the tool's result text), or nothing when it may: it
  // starts with SELECT or WITH in any letter case and is a single statement.
  static std::optional<std::string> refusal(std::string_view statement);
  // Full-text search with its two fallbacks; `limit` is already clamped to 1...50. Never throws.
  std::string search(std::string_view query, std::int64_t limit, std::stop_token stop = {}) const;
  // The text of pages of one document ("en", "original", "both"; anything else is "en").
  std::string readPages(std::string_view docID, const std::vector<std::int64_t>& pages,
                        std::string_view language, std::stop_token stop = {}) const;
  // The chart of a make_chart call. Never throws.
  ChatChart makeChart(const nlohmann::json& arguments, std::stop_token stop = {}) const;

  Database& db() const { return *db_; }
  // Shared so that a thread interrupting a question keeps the connection open while it does.
  const std::shared_ptr<Database>& database() const { return db_; }

 private:
  // By series position: the refusal or error text of each series whose statement did not run to
  // its end, and why a series holds fewer readings than there are; and the texts of the request
  // that were cut to their bound.
  struct SeriesNotes {
    std::map<std::size_t, std::string> failures;
    std::map<std::size_t, std::string> cut;
    std::vector<std::string> bounded;
  };
  ChatChart buildChart(const nlohmann::json& arguments, std::stop_token stop, SeriesNotes& notes) const;
  Result dispatchUncut(std::string_view name, const nlohmann::json& arguments, std::stop_token stop) const;
  Result makeChartResult(const nlohmann::json& arguments, std::stop_token stop) const;

  // The parts of the instructions read from the database.
  struct LibraryTexts {
    std::string types, documents, names, studies;
  };
  // Read again only once another connection has changed the database: the reads take a moment
  // over a large library, and each conversation's first question needs them.
  std::shared_ptr<const LibraryTexts> libraryTexts() const;

  std::shared_ptr<Database> db_;
  // Runs the statements the model writes (sql_query, and the statements of chart series).
  std::shared_ptr<SQLWorker> sqlWorker_;
  Options options_;
  mutable std::mutex textsLock_;
  mutable std::shared_ptr<const LibraryTexts> texts_;
  mutable std::optional<std::int64_t> textsVersion_;
};

}  // namespace orvane
