// A season of questions in Ask: a library whose chats folder already holds about 50 MB of saved
// conversations with chart steps, then 50 questions in a new conversation, each answered by the
// fake Responses server with one sql_query call, one make_chart of "Cholesterol" (9,140 readings)
// and a one-line answer, through the application's own conversation model with saving on.
// Measures the GUI thread's longest stall from each question until its answer is saved and
// listed, and the process's peak resident memory. Targets: stalls under 50 ms that do not grow
// from the first answers to the last, peak under 500 MB.
//   bench_ask_history ROOT make   (writes the library and the saved conversations)
//   bench_ask_history ROOT        (asks the questions)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>

#include "bench/app_bench.h"
#include "core/assistant/chat_store.h"
#include "core/library/library.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "tests/support/assistant_records.h"
#include "tests/support/fake_openai.h"

using namespace orvane;
using namespace orvane::app;
using nlohmann::json;

namespace {

constexpr int kQuestions = 50;
constexpr int kReadings = 9'140;
constexpr std::uintmax_t kSavedBytes = 50'000'000;

std::string day(int n) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1998} / June / 1} + days{n}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// A kilobyte-per-point chart step as the chart tool makes it: 4,558 readings of one metric.
ChatStep chartStep() {
  ChatChart::Series series{"Cholesterol", "mmol/L", "apple_health", {}};
  for (int i = 0; i < 4'558; ++i)
    series.points.push_back(
        {day(i), 4.0 + (i % 37) / 10.0, std::string("Daily average"), std::nullopt, std::nullopt});
  return ChatStep::make("make_chart", "Charted: Cholesterol", "Cholesterol", "Chart",
                        ChatChart{"Cholesterol", "line", {series}});
}

// Kilobytes from a line of /proc/self/status.
long statusKB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

int make(const std::string& root) {
  const std::string records = root + "/records";
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  {
    fixtures::AssistantRecords rows(library->db());
    library->db().execute("BEGIN");
    for (int i = 0; i < kReadings; ++i)
      rows.healthDaily("Cholesterol", day(i), 4.0 + (i % 29) / 10.0, "mmol/L");
    library->db().execute("COMMIT");
  }
  const ChatStore store(library->paths());
  const ChatStep step = chartStep();
  std::uintmax_t written = 0;
  int conversations = 0;
  while (written < kSavedBytes) {
    ChatTranscript saved = ChatTranscript::make("Earlier conversation " + std::to_string(++conversations));
    for (int i = 0; i < 10; ++i) {
      saved.messages.push_back(ChatTranscript::Message::make("user", "How is my cholesterol?"));
      auto answer = ChatTranscript::Message::make("assistant", "It stayed within range.");
      answer.steps.push_back(step);
      saved.messages.push_back(std::move(answer));
    }
    store.save(saved);
    written += std::filesystem::file_size(store.fileURL(saved.id));
  }
  std::printf("saved conversations: %d, %.1f MB\n", conversations, static_cast<double>(written) / 1e6);
  return 0;
}

json call(const std::string& name, const json& arguments, const std::string& id) {
  return {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()}, {"call_id", id}};
}

FakeReply completed(const json& output) {
  return FakeReply::events(
      {{{"type", "response.completed"}, {"response", {{"output", output}, {"status", "completed"}}}}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ask_history ROOT [make]\n");
    return 2;
  }
  const std::string root = argv[1];
  if (argc > 2 && std::string(argv[2]) == "make") return make(root);
  const std::string records = root + "/records";
  bench::useRecordsFolder(root, records);

  FakeOpenAI fake;
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  qputenv("OPENAI_API_KEY", "sk-bench");

  QApplication app(argc, argv);
  auto model = bench::openedModel(root);
  if (!model) return 1;
  Conversations& chats = model->conversations();
  // The saved conversations are listed after opening, off the GUI thread.
  if (!bench::waitFor([&] { return !chats.list().empty(); }, 600000)) {
    std::fprintf(stderr, "the saved conversations were not listed\n");
    return 1;
  }
  std::printf("saved conversations listed: %zu; resident %.0f MB\n", chats.list().size(),
              static_cast<double>(statusKB("VmRSS:")) / 1024);

  const json chart = {
      {"title", "Cholesterol"},
      {"kind", "line"},
      {"from", nullptr},
      {"to", nullptr},
      {"series",
       json::array(
           {{{"label", "Cholesterol"}, {"metric", "Cholesterol"}, {"sql", nullptr}, {"unit", nullptr}}})}};
  const json query = {{"sql",
                       "SELECT count(*) AS n, max(date) AS latest FROM measurements WHERE name = "
                       "'Cholesterol'"}};
  bench::Heartbeat heartbeat;
  std::vector<double> stalls;
  for (int q = 1; q <= kQuestions; ++q) {
    fake.enqueue(completed(json::array({call("sql_query", query, "q" + std::to_string(q)),
                                        call("make_chart", chart, "c" + std::to_string(q))})));
    fake.enqueue(completed(json::array(
        {{{"type", "message"},
          {"role", "assistant"},
          {"content",
           json::array({{{"type", "output_text"}, {"text", "Your cholesterol is within range."}}})}}})));
    heartbeat.start();
    model->sendChat(QStringLiteral("How is my cholesterol? Question %1").arg(q));
    const auto savedWith = [&](std::int64_t messages) {
      return !chats.list().empty() && chats.list().front().id == chats.chat().id &&
             chats.list().front().messageCount == messages;
    };
    if (!bench::waitFor([&] { return !chats.busy() && savedWith(2 * q); }, 600000)) {
      std::fprintf(stderr, "question %d was not answered and saved\n", q);
      return 1;
    }
    bench::waitFor([] { return false; }, 50);  // what the answer still leaves queued
    heartbeat.timer.stop();
    stalls.push_back(heartbeat.longest);
    const auto& steps = chats.messages().back().steps;
    if (q == 1 || q % 10 == 0)
      std::printf("question %2d: longest GUI-thread stall %.1f ms, resident %.0f MB, chart of %zu points\n",
                  q, heartbeat.longest, static_cast<double>(statusKB("VmRSS:")) / 1024,
                  steps.size() == 2 && steps[1].chart ? steps[1].chart->series.at(0).points.size() : 0);
  }
  const auto longestOf = [&](std::size_t from, std::size_t to) {
    return *std::max_element(stalls.begin() + static_cast<std::ptrdiff_t>(from),
                             stalls.begin() + static_cast<std::ptrdiff_t>(to));
  };
  std::printf(
      "longest stall over questions 1-10: %.1f ms, 41-50: %.1f ms (target under 50 ms, not growing)\n",
      longestOf(0, 10), longestOf(40, 50));
  const double peak = static_cast<double>(statusKB("VmHWM:")) / 1024;
  std::printf("peak resident memory %.0f MB (target under 500 MB)\n", peak);
  std::printf("RESULT ask_history_stall_ms %.1f ms\n", longestOf(0, stalls.size()));
  std::printf("RESULT ask_history_peak_rss_mb %.0f MB\n", peak);
  return 0;
}
