#pragma once

// Reading one document of the library from end to end: its pages are prepared, every page without
// a page file is transcribed and translated (several at once), the whole document is extracted
// into structured data, and the record files, the two Markdown readings, the record and the index
// are brought up to date. The same object keeps the queue of waiting documents in order; that code
// lives in queue_upkeep.cpp, the Markdown in document_markdown.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/library/library.h"
#include "core/reading/openai_client.h"
#include "core/reading/page_renderer.h"
#include "core/store/record_files.h"
#include "core/store/settings.h"

namespace orvane {

// A failure of the account or the way to the server rather than of the document being read. A
// run stops at the first one, and the document keeps the state it had.
enum class AccountProblem { refusedKey, noQuota, noConnection };
// Which one the error is: HTTP 401 (a refused key), HTTP 429 whose answer names the exhausted
// quota ("insufficient_quota"), or no way to the server (no network, no connection, no host).
std::optional<AccountProblem> accountProblem(const std::exception& error);

// What one reading of a document redoes.
struct PipelineOptions {
  // Read every page again, also pages that already have a page file; the extraction then runs.
  bool force = false;
  // Run the extraction again even when no page was read in this run.
  bool reextract = false;
};

class Pipeline {
 public:
  using Options = PipelineOptions;

  // Called on the thread running process, one call at a time; must return promptly.
  using Progress = std::function<void(std::string_view)>;

  // Pages whose text layer is at least this many characters send it along with their picture.
  static constexpr std::size_t textLayerMinimum = 41;
  // Most characters of a text layer sent.
  static constexpr std::size_t textLayerLimit = 12'000;
  // From this document size on, translated pages send their translation only.
  static constexpr std::size_t largeDocument = 120'000;
  // The version number of the document reading pipeline, written into the files it produces.
  static constexpr std::int64_t pipelineVersion = 1;
  // Page requests in flight never exceed this, whatever the concurrency setting says.
  static constexpr int maxWorkers = 64;

  // `settings` is copied: later changes do not reach this pipeline. `client` configures the
  // requests (base address, time limits, waits between retries); the defaults suit the app.
  Pipeline(std::shared_ptr<Library> library, Settings settings, OpenAIClient::Settings client = {});

  Library& library() const { return *library_; }
  const Settings& settings() const { return settings_; }

  // Reads the document. Returns quietly when there is no record or the file type is unsupported.
  // Throws OpenAIError missingKey without an API key (record untouched); Cancelled when `stop`
  // fires, after the record's status was set back; any other error after the document was marked
  // "failed" (or "locked" for a password-protected PDF) with the error's sentence as its detail.
  void process(std::string_view id, Options options = {}, const Progress& progress = {},
               std::stop_token stop = {});

  // Reads one prepared page; `total` is the document's page count. Touches no shared state.
  static std::pair<PageFile, TokenUsage> ocr(const PreparedPage& page, int total, std::string_view filename,
                                             std::string_view model, const OpenAIClient& client,
                                             std::stop_token stop = {});

  // The input parts of one page request, in the order they are sent.
  static std::vector<OpenAIClient::Part> pageParts(const PreparedPage& page);

  // The extraction over the page files, in the given order, with the settings' extraction model.
  std::pair<Extraction, TokenUsage> extract(const std::vector<PageFile>& pages, std::string_view filename,
                                            const OpenAIClient& client, std::stop_token stop = {}) const;

  // The text part of the extraction request.
  static std::string extractionInput(const std::vector<PageFile>& pages);

  // Writes document.en.md, then document.md, into the record's folder.
  void writeMarkdown(const RecordFile& record, const std::vector<PageFile>& pages) const;

  // ---- Queue upkeep ----

  // Identifiers of the documents waiting to be read ("new", "failed", "processing"), by document
  // date then file name; retries locked documents first, ignoring how that went.
  std::vector<std::string> pendingIDs();
  // Sets locked documents whose PDF now opens with a saved password back to "new"; returns how
  // many.
  int retryLocked();
  // Gives documents without a page count their count, and marks PDFs that no saved password
  // opens as locked.
  void refreshPageCounts();

 private:
  OpenAIClient makeClient(const std::string& apiKey) const;
  // Saves the status and detail on the record and re-indexes it; errors of either are dropped.
  void recordOutcome(const std::string& id, DocumentStatus status,
                     const std::optional<std::string>& detail) const;
  // The file a record names, or nothing when its path leaves the records folder.
  std::optional<std::filesystem::path> fileInsideRecords(const RecordFile& record) const;

  std::shared_ptr<Library> library_;
  Settings settings_;
  OpenAIClient::Settings clientSettings_;
};

}  // namespace orvane
