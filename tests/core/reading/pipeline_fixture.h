/*
 * Runs the pipeline against a fake model server and a test library, so tests can compare requests,
 * stored files and database values. A test adds a document and calls `process`, which builds a
 * pipeline from the current `settings` and points its client at `fake`. The server answers through
 * `standardReply`, which tells page requests from extraction requests by their schema name.
 * Afterwards the helpers filter the recorded requests or read the library's record folder and
 * database.
 */
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reading/pipeline.h"
#include "core/reading/prompts.h"
#include "core/text/atomic_file.h"
#include "tests/support/fake_openai.h"
#include "tests/support/library_builder.h"
#include "tests/support/pdf_builder.h"

namespace orvane {

// What a page request asked for, read back from its instructions.
struct PageAsk {
  // Both stay 0 if the marker is found but no numbers follow it.
  int page = 0;
  int total = 0;
};

// Gives nothing for a request without JSON, for one with another schema name, or when the
// instructions lack the marker. The null check must come first, because the lookups after it need
// an object, and `operator[]` on a const one requires the keys to exist.
inline std::optional<PageAsk> pageAsk(const RecordedRequest& request) {
  if (request.json.is_null() || request.json["text"]["format"]["name"] != Prompts::pageSchemaName) return {};
  const std::string instructions = request.json["instructions"];
  const std::size_t at = instructions.find("Input: page ");
  if (at == std::string::npos) return {};
  PageAsk ask;
  // Parsing starts at the marker, so text before it has no effect: "Input: page 2 of 3" gives page
  // 2 and total 3.
  std::sscanf(instructions.c_str() + at, "Input: page %d of %d", &ask.page, &ask.total);
  return ask;
}

inline bool isExtraction(const RecordedRequest& request) {
  return !request.json.is_null() && request.json["text"]["format"]["name"] == Prompts::extractionSchemaName;
}

// The content parts of the request's one user message.
inline const nlohmann::json& contentOf(const RecordedRequest& request) {
  // The reference points into `request`, so the request must outlive its use.
  return request.json["input"][0]["content"];
}

// The model's answer for one page: Slovak, with an English translation naming the page.
inline nlohmann::json pageAnswer(int page) {
  return {{"language", "sk"},
          {"transcription", "Strana " + std::to_string(page)},
          {"translation_en", "Page " + std::to_string(page)},
          {"is_blank", false},
          {"handwriting", false},
          {"legibility_notes", nullptr}};
}

// The empty lists are written as `array()` because bare braces would not produce an empty JSON
// array. The doubled braces around the observation make a list holding one object.
inline nlohmann::json extractionAnswer(const std::string& title = "Blood tests") {
  return {{"title", title},
          {"document_type", "lab_report"},
          {"specialty", nullptr},
          {"provider_name", nullptr},
          {"facility_name", nullptr},
          {"primary_date", "2024-03-05"},
          {"language", "sk"},
          {"summary_en", "Routine labs."},
          {"dates", nlohmann::json::array()},
          {"events", nlohmann::json::array()},
          {"observations",
           {{{"date", "2024-03-05"},
             {"page", 1},
             {"category", "lab"},
             {"name", "Glucose"},
             {"name_original", "Glukóza"},
             {"value_text", "5.1"},
             {"value_num", 5.1},
             {"unit", "mmol/L"},
             {"ref_range", "3.9-5.6"},
             {"flag", nullptr}}}},
          {"conditions", nlohmann::json::array()},
          {"medications", nlohmann::json::array()},
          {"procedures", nlohmann::json::array()},
          {"checkups", nlohmann::json::array()}};
}

// Token counts the standard answers report.
inline constexpr std::int64_t kPageIn = 100, kPageOut = 10, kExtractIn = 1000, kExtractOut = 50;

// The page number is read from the request itself, so each page gets its matching answer whatever
// order the requests arrive in.
inline FakeReply standardReply(const RecordedRequest& request) {
  if (const auto ask = pageAsk(request))
    return FakeReply::json(responseWithText(pageAnswer(ask->page).dump(), kPageIn, kPageOut));
  if (isExtraction(request))
    return FakeReply::json(responseWithText(extractionAnswer().dump(), kExtractIn, kExtractOut));
  // A request of neither kind gets an error status, so it cannot pass for a model answer.
  return FakeReply::text(404, "unexpected request");
}

// A PDF of `pages` small pages (quick to render), each with one line naming it.
inline std::string smallPdf(int pages, std::string_view name) {
  fixtures::PdfBuilder builder;
  for (int n = 1; n <= pages; ++n)
    builder.addPage(
        {.width = 200, .height = 100, .lines = {"Page " + std::to_string(n) + " of " + std::string(name)}});
  return builder.build();
}

// GoogleTest creates a new fixture object for each test, so settings, recorded progress and the
// server's responder start afresh. A test may change `settings` or replace the responder before it
// calls `process`.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() {
    settings.openaiAPIKey = "sk-test";
    settings.ocrModel = "gpt-6.2-astra";
    settings.extractionModel = "gpt-6.2-sol";
    settings.concurrency = 1;
    fake.setResponder(standardReply);
  }

  // Each call builds a new pipeline from `settings` as they are at that moment, so a change made
  // between two runs takes effect in the second.
  Pipeline pipeline() const {
    OpenAIClient::Settings client;
    client.baseURL = fake.baseURL();
    // Returns at once, so waits that the client makes through it take no time.
    client.sleeper = [](std::chrono::duration<double>, std::stop_token) {};
    return Pipeline(lib.shared(), settings, client);
  }

  // Exceptions from the pipeline pass through to the caller. Progress texts are copied into
  // strings, since a view need not outlive the callback, and they add up over several calls within
  // one test.
  void process(const std::string& id, Pipeline::Options options = {}, std::stop_token stop = {}) {
    pipeline().process(
        id, options, [this](std::string_view text) { progress.emplace_back(text); }, stop);
  }

  // The error process throws, or "" when it returns.
  std::string processError(const std::string& id, Pipeline::Options options = {}, std::stop_token stop = {}) {
    // Only exceptions derived from `std::exception` are turned into text; others still leave the
    // function.
    try {
      process(id, options, stop);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  // Pages appear in the order the server recorded them, and a page asked for twice is listed
  // twice, which makes repeated requests visible.
  std::vector<int> requestedPages() const {
    std::vector<int> pages;
    for (const RecordedRequest& r : fake.requests())
      if (const auto ask = pageAsk(r)) pages.push_back(ask->page);
    return pages;
  }
  std::vector<RecordedRequest> extractions() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& r : fake.requests())
      if (isExtraction(r)) found.push_back(r);
    return found;
  }

  std::filesystem::path recordFolder(const std::string& id) const { return lib.library().recordDir(id); }
  // A file that cannot be read and an empty file both give "", so this cannot tell them apart.
  std::string readRecordFile(const std::string& id, const std::string& name) const {
    return text::readFile(recordFolder(id) / name).value_or("");
  }
  std::string dbValue(const std::string& sql, const std::string& id) const { return lib.value(sql, {id}); }

  // A document of `pages` small PDF pages.
  std::string addSmallPdf(const std::string& rel, int pages) {
    // The path is also printed on every page, so PDFs added under different paths have different
    // content.
    return lib.addDocument(rel, smallPdf(pages, rel));
  }

  // Mutable so that the const helpers above can call its non-const members.
  mutable fixtures::TestLibrary lib;
  FakeOpenAI fake;
  Settings settings;
  std::vector<std::string> progress;
};

}  // namespace orvane
