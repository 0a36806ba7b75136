// Reading documents against the local fake API with a fixed answer latency: wall time next to the
// ideal ceil(pages / concurrency) x latency + one extraction, the time to the first request, and
// the peak resident memory of reading a PDF of full-size pages.
//
// usage: bench_pipeline WORK_FOLDER times LATENCY_MS
//        bench_pipeline WORK_FOLDER memory LATENCY_MS PAGES

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/reading/pipeline.h"
#include "tests/support/fake_openai.h"
#include "tests/support/library_builder.h"
#include "tests/support/pdf_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both kinds of request reach this one responder, told apart by the name of the answer format they
// ask for. Any name other than "page_transcription" gets the extraction answer.
FakeReply answer(const RecordedRequest& request) {
  // The request is const, so these lookups can't add a missing key: the body must contain text,
  // format and name.
  const nlohmann::json& format = request.json["text"]["format"]["name"];
  if (format == "page_transcription") {
    const nlohmann::json page = {{"language", "sk"},         {"transcription", "Strana"},
                                 {"translation_en", "Page"}, {"is_blank", false},
                                 {"handwriting", false},     {"legibility_notes", nullptr}};
    return FakeReply::json(responseWithText(page.dump(), 1500, 200));
  }
  const nlohmann::json extraction = {
      {"title", "Report"}, {"summary_en", "Summary."}, {"primary_date", "2024-03-05"}};
  return FakeReply::json(responseWithText(extraction.dump(), 20000, 800));
}

// A PDF of `pages` pages; small pages render quickly, full ones as a real scan would.
std::string pdf(int pages, bool fullSize) {
  // The page number in the first line makes the pages of a document differ from each other.
  fixtures::PdfBuilder builder;
  for (int n = 1; n <= pages; ++n) {
    fixtures::PdfBuilder::Page page;
    if (!fullSize) {
      page.width = 200;
      page.height = 100;
    }
    page.lines = {"Laboratory report, page " + std::to_string(n),
                  "Hemoglobin 135 g/L  Leukocytes 6.1 x10^9/L"};
    // A full page has 32 lines, the two above and these 30, and keeps the builder's default size.
    if (fullSize)
      for (int line = 0; line < 30; ++line)
        page.lines.push_back("Result line " + std::to_string(line) + " 4.2 mmol/L");
    builder.addPage(page);
  }
  return builder.build();
}

Settings settingsFor(int concurrency) {
  Settings settings;
  settings.openaiAPIKey = "sk-bench";
  settings.ocrModel = "gpt-4o";
  settings.extractionModel = "gpt-4o";
  settings.concurrency = concurrency;
  return settings;
}

// One fake server answers all nine combinations of page count and concurrency, so its list of
// requests grows from run to run.
int times(int latencyMs) {
  FakeOpenAI fake;
  fake.setResponder(answer);
  fake.setLatency(std::chrono::milliseconds(latencyMs));
  OpenAIClient::Settings client;
  client.baseURL = fake.baseURL();
  const double latency = latencyMs / 1000.0;

  std::printf("latency %d ms per request\n", latencyMs);
  // The first request waits for every page to be prepared; "reading ratio" leaves that time out.
  std::printf("%6s %5s %10s %10s %7s %12s %14s\n", "pages", "conc", "wall s", "ideal s", "ratio",
              "first req s", "reading ratio");
  double worst = 0;
  for (const int pages : {10, 100, 300}) {
    const std::string content = pdf(pages, false);
    for (const int concurrency : {1, 4, 8}) {
      // A new library for each run, so no run finds pages that an earlier one has already read.
      orvane::fixtures::TestLibrary lib;
      const std::string id = lib.addDocument("report.pdf", content);
      Pipeline pipeline(lib.shared(), settingsFor(concurrency), client);
      // Taken just before process(), this count is the index of the run's own first request in the
      // shared list. The at() below throws if the run made no request.
      const std::size_t before = fake.requestCount();
      const Clock::time_point start = Clock::now();
      pipeline.process(id);
      const double wall = seconds(Clock::now() - start);
      const auto requests = fake.requests();
      const double firstRequest = seconds(requests.at(before).at - start);
      // 100 pages at concurrency 8 take ceil(12.5) = 13 rounds, plus one for the extraction: 14
      // latencies, or 7 s at 500 ms. Without the cast, integer division would drop the partly
      // filled round. The latency must be above zero, as the ratio divides by this.
      const double ideal = std::ceil(static_cast<double>(pages) / concurrency) * latency + latency;
      const double ratio = wall / ideal;
      worst = std::max(worst, ratio);
      std::printf("%6d %5d %10.3f %10.3f %7.3f %12.3f %14.3f\n", pages, concurrency, wall, ideal, ratio,
                  firstRequest, (wall - firstRequest) / ideal);
      std::fflush(stdout);
    }
  }
  std::printf("RESULT pipeline_vs_ideal %.3f ratio\n", worst);
  return 0;
}

// A high-water mark, in KiB on Linux, that doesn't go down when memory is freed.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The fake runs in a child process so that the request bodies it keeps do not count here.
int memory(int latencyMs, int pages) {
  // portPipe carries two values from the child, first the port and later the time of the first
  // request. stopPipe carries no data: closing its write end is the signal to stop.
  int portPipe[2];
  int stopPipe[2];
  if (pipe(portPipe) != 0 || pipe(stopPipe) != 0) return 1;
  // The fork comes before this function creates the library and the pipeline, so the child
  // inherits neither.
  const pid_t child = fork();
  if (child == 0) {
    close(portPipe[0]);
    // The child has to drop its own copy of the write end, or the read loop below would never see
    // the end of the pipe.
    close(stopPipe[1]);
    FakeOpenAI fake;
    fake.setResponder(answer);
    fake.setLatency(std::chrono::milliseconds(latencyMs));
    const int port = fake.port();
    if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
    char byte;
    // Blocks until the parent closes its end, while the fake goes on answering.
    while (read(stopPipe[0], &byte, 1) > 0) {
    }
    // steady_clock is the system's monotonic clock, so the parent can compare this instant.
    const auto requests = fake.requests();
    const std::int64_t first =
        requests.empty() ? 0 : requests.front().at.time_since_epoch() / std::chrono::nanoseconds(1);
    if (write(portPipe[1], &first, sizeof first) != sizeof first) _exit(1);
    // _exit skips destructors and doesn't flush stdio, so output buffered before the fork isn't
    // printed a second time.
    _exit(0);
  }
  // With the parent's copy closed, a child that dies early makes the read below return 0 instead
  // of waiting forever.
  close(portPipe[1]);
  close(stopPipe[0]);
  int port = 0;
  if (read(portPipe[0], &port, sizeof port) != sizeof port) return 1;

  // Read before the PDF is built, so the final peak also includes building the PDF and adding it
  // to the library.
  const long base = peakKiB();
  int status = 0;
  {
    orvane::fixtures::TestLibrary lib;
    const std::string content = pdf(pages, true);
    const std::string id = lib.addDocument("scan.pdf", content);
    OpenAIClient::Settings client;
    client.baseURL = "http://127.0.0.1:" + std::to_string(port) + "/v1";
    Pipeline pipeline(lib.shared(), settingsFor(8), client);
    const Clock::time_point start = Clock::now();
    Clock::time_point prepared{};
    // `prepared` keeps the time of the first progress text that contains "transcribed page", and
    // the zero time point means not seen yet. The phrase has to match the pipeline's wording.
    pipeline.process(id, {}, [&](std::string_view text) {
      if (prepared == Clock::time_point{} && text.find("transcribed page") != std::string_view::npos)
        prepared = Clock::now();
    });
    const double wall = seconds(Clock::now() - start);
    // This must come before the read: the child sends its time only after the pipe closes, so in
    // the other order both processes would wait for each other.
    close(stopPipe[1]);
    std::int64_t firstRequest = 0;
    if (read(portPipe[0], &firstRequest, sizeof firstRequest) != sizeof firstRequest) return 1;
    waitpid(child, &status, 0);
    // Rebuilds the child's instant from its nanosecond count, so that it can be subtracted from
    // times taken here.
    const Clock::time_point requested{std::chrono::nanoseconds(firstRequest)};
    std::printf(
        "%d full pages (%.1f MB PDF): wall %.2f s, first request after %.2f s, first page answer "
        "after %.2f s\n",
        pages, content.size() / 1e6, wall, seconds(requested - start), seconds(prepared - start));
  }
  // The library and the pipeline are gone by now, but the peak still includes what they used.
  std::printf("peak resident memory, %d full pages: %.1f MB (%.1f MB before reading)\n", pages,
              peakKiB() / 1024.0, base / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_pipeline WORK times LATENCY_MS | WORK memory LATENCY_MS PAGES\n");
    return 2;
  }
  const std::string mode = argv[2];
  const int latency = std::atoi(argv[3]);
  if (mode == "times") return times(latency);
  // An unknown mode, or memory without PAGES, falls through to exit code 2.
  if (mode == "memory" && argc >= 5) return memory(latency, std::atoi(argv[4]));
  return 2;
}
