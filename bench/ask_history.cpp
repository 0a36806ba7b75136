// A season of questions in Ask: a library whose chats folder already holds about 50 MB of saved
// conversations with chart steps, then 50 questions in a new conversation, each answered by the
// fake Responses server with one sql_query call, one make_chart of "Cholesterol" (9,140 readings)
// and a one-line answer, through the application's own conversation model with saving on.
// Measures the GUI thread's longest stall from each question until its answer is saved and
// listed, and the process's peak resident memory. Targets: stalls under 50 ms that do not grow
// from the first answers to the last, peak under 500 MB. Then a saved conversation of about 200 MB
// is opened from the history (longest stall under 50 ms, its newest messages within 2 s), answered
// once more and the application quit right after (done, with the answer saved, within 3 s).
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
constexpr std::uintmax_t kLargeBytes = 200'000'000;
const char* const kLargeTitle = "A long season of charts";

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

  // One conversation of about 200 MB, opened from the history after the questions.
  ChatTranscript large = ChatTranscript::make(kLargeTitle);
  ChatTranscript one = large;
  auto answer = ChatTranscript::Message::make("assistant", "It stayed within range.");
  answer.steps.push_back(step);
  one.messages = {ChatTranscript::Message::make("user", "How is my cholesterol?"), answer};
  const std::size_t turnBytes = ChatStore::encode(one).size();
  for (std::uintmax_t bytes = 0; bytes < kLargeBytes; bytes += turnBytes) {
    large.messages.push_back(ChatTranscript::Message::make("user", "How is my cholesterol?"));
    auto reply = ChatTranscript::Message::make("assistant", "It stayed within range.");
    reply.steps.push_back(step);
    large.messages.push_back(std::move(reply));
  }
  store.save(large);
  std::printf("large conversation: %zu messages, %.1f MB\n", large.messages.size(),
              static_cast<double>(std::filesystem::file_size(store.fileURL(large.id))) / 1e6);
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
  bool ended = false;
  auto model = bench::openedModel(root, [&ended] { ended = true; });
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

  // The large saved conversation chosen in the history: the GUI thread's longest stall until it is
  // shown whole, and the time until its newest messages are shown.
  const auto found = std::find_if(chats.list().begin(), chats.list().end(),
                                  [](const ChatStore::Summary& s) { return s.title == kLargeTitle; });
  if (found == chats.list().end()) {
    std::fprintf(stderr, "the large conversation is not listed\n");
    return 1;
  }
  const UUID large = found->id;
  const std::int64_t largeCount = found->messageCount;
  QElapsedTimer clock;
  double shown = -1;
  QObject::connect(&chats, &Conversations::chatChanged, [&] {
    if (shown < 0 && chats.chat().id == large) shown = bench::milliseconds(clock);
  });
  heartbeat.start();
  clock.start();
  chats.openChat(large);
  if (!bench::waitFor([&] { return chats.chat().id == large && !chats.opening(); }, 600000)) {
    std::fprintf(stderr, "the large conversation did not open\n");
    return 1;
  }
  const double whole = bench::milliseconds(clock);
  bench::waitFor([] { return false; }, 50);
  heartbeat.timer.stop();
  const double openStall = heartbeat.longest;
  std::printf(
      "large conversation (%lld messages): newest shown after %.0f ms, whole after %.0f ms, longest "
      "stall %.1f ms (targets: under 2,000 ms, under 50 ms)\n",
      static_cast<long long>(largeCount), shown, whole, openStall);

  // One more answer in it, then a quit right after: until the quit is done with the answer saved.
  fake.enqueue(completed(json::array({call("make_chart", chart, "last")})));
  fake.enqueue(completed(json::array(
      {{{"type", "message"},
        {"role", "assistant"},
        {"content", json::array({{{"type", "output_text"}, {"text", "Still within range."}}})}}})));
  model->sendChat(QStringLiteral("And now?"));
  if (!bench::waitFor([&] { return !chats.busy(); }, 600000)) return 1;
  heartbeat.start();
  clock.start();
  model->quitNow();
  bench::waitFor([&] { return ended; }, 600000);
  const double quit = bench::milliseconds(clock);
  heartbeat.timer.stop();
  std::int64_t savedCount = 0;
  for (const auto& summary : ChatStore(model->library()->paths()).list())
    if (summary.id == large) savedCount = summary.messageCount;
  std::printf(
      "quit after the answer: done after %.0f ms, longest stall %.1f ms, saved %lld of %lld messages "
      "(target under 3,000 ms)\n",
      quit, heartbeat.longest, static_cast<long long>(savedCount), static_cast<long long>(largeCount + 2));

  std::printf("RESULT ask_history_stall_ms %.1f ms\n", longestOf(0, stalls.size()));
  std::printf("RESULT ask_history_peak_rss_mb %.0f MB\n", peak);
  std::printf("RESULT ask_open_saved_stall_ms %.1f ms\n", openStall);
  std::printf("RESULT ask_open_saved_shown_ms %.0f ms\n", shown);
  std::printf("RESULT ask_quit_after_answer_ms %.0f ms\n", quit);
  return 0;
}
