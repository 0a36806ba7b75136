#pragma once

// What the benchmarks of questions in Ask share: a library with one metric of daily readings and a
// chats folder of saved conversations whose answers carry a chart of that metric, the replies of
// the fake Responses server, and the process's memory figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include "bench/app_bench.h"
#include "core/assistant/chat_store.h"
#include "core/library/library.h"
#include "model/conversations.h"
#include "tests/support/assistant_records.h"
#include "tests/support/fake_openai.h"

namespace orvane::bench {

// The day n days after 1 June 1998, as "YYYY-MM-DD".
inline std::string benchDay(int n) {
  using namespace std::chrono;
  const year_month_day d{sys_days{year{1998} / June / 1} + days{n}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  return text;
}

// Kilobytes from a line of /proc/self/status ("VmRSS:", "VmHWM:").
inline long statusKB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// One metric as the library holds it and as a saved answer's chart shows it.
struct BenchMetric {
  std::string name;
  std::string unit;
  int readings = 0;     // rows in the library
  int chartPoints = 0;  // points of the chart in each saved answer
};

// A chart step as the chart tool makes it, of one metric's daily values.
inline ChatStep benchChartStep(const BenchMetric& metric) {
  ChatChart::Series series{metric.name, metric.unit, "apple_health", {}};
  for (int i = 0; i < metric.chartPoints; ++i)
    series.points.push_back(
        {benchDay(i), 4.0 + (i % 37) / 10.0, std::string("Daily average"), std::nullopt, std::nullopt});
  return ChatStep::make("make_chart", "Charted: " + metric.name, metric.name, "Chart",
                        ChatChart{metric.name, "line", {series}});
}

// The conversation of about 200 MB that is opened from the history after the questions.
inline constexpr std::uintmax_t kLargeSavedBytes = 200'000'000;
inline constexpr const char* kLargeSavedTitle = "A long season of charts";

// Writes the records folder RECORDS: the metric's readings (once: a library made before, which may
// hold documents and Health data of its own, keeps them), saved conversations of ten charted
// answers each until the chats folder holds `savedBytes`, and one large conversation of charted
// answers (the chats folder written afresh each time).
inline int makeAskLibrary(const std::string& records, const BenchMetric& metric, std::uintmax_t savedBytes) {
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  if (library->db().scalar("SELECT COUNT(*) FROM health_daily_named WHERE name = ? AND date = ?",
                           {metric.name, benchDay(0)}) == 0) {
    fixtures::AssistantRecords rows(library->db());
    library->db().execute("BEGIN");
    for (int i = 0; i < metric.readings; ++i)
      rows.healthDaily(metric.name, benchDay(i), 4.0 + (i % 29) / 10.0, metric.unit);
    library->db().execute("COMMIT");
  }
  std::filesystem::remove_all(library->paths().chatsDir());
  const ChatStore store(library->paths());
  const ChatStep step = benchChartStep(metric);
  std::uintmax_t written = 0;
  int conversations = 0;
  while (written < savedBytes) {
    ChatTranscript saved = ChatTranscript::make("Earlier conversation " + std::to_string(++conversations));
    for (int i = 0; i < 10; ++i) {
      saved.messages.push_back(ChatTranscript::Message::make("user", "How is my " + metric.name + "?"));
      auto answer = ChatTranscript::Message::make("assistant", "It stayed within range.");
      answer.steps.push_back(step);
      saved.messages.push_back(std::move(answer));
    }
    store.save(saved);
    written += std::filesystem::file_size(store.fileURL(saved.id));
  }
  std::printf("saved conversations: %d, %.1f MB\n", conversations, static_cast<double>(written) / 1e6);

  ChatTranscript large = ChatTranscript::make(kLargeSavedTitle);
  const auto addTurn = [&](ChatTranscript& chat) {
    chat.messages.push_back(ChatTranscript::Message::make("user", "How is my " + metric.name + "?"));
    auto reply = ChatTranscript::Message::make("assistant", "It stayed within range.");
    reply.steps.push_back(step);
    chat.messages.push_back(std::move(reply));
  };
  ChatTranscript one = large;
  addTurn(one);
  const std::size_t turnBytes = ChatStore::encode(one).size();
  for (std::uintmax_t bytes = 0; bytes < kLargeSavedBytes; bytes += turnBytes) addTurn(large);
  store.save(large);
  std::printf("large conversation: %zu messages, %.1f MB\n", large.messages.size(),
              static_cast<double>(std::filesystem::file_size(store.fileURL(large.id))) / 1e6);
  return 0;
}

inline nlohmann::json functionCall(const std::string& name, const nlohmann::json& arguments,
                                   const std::string& id) {
  return {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()}, {"call_id", id}};
}

inline FakeReply completedReply(const nlohmann::json& output) {
  return FakeReply::events(
      {{{"type", "response.completed"}, {"response", {{"output", output}, {"status", "completed"}}}}});
}

// The two replies of one question: a query and a chart of the metric, then a one-line answer.
inline void enqueueChartedAnswer(FakeOpenAI& fake, const std::string& metric, const std::string& answer,
                                 int n) {
  const nlohmann::json chart = {
      {"title", metric},
      {"kind", "line"},
      {"from", nullptr},
      {"to", nullptr},
      {"series", nlohmann::json::array(
                     {{{"label", metric}, {"metric", metric}, {"sql", nullptr}, {"unit", nullptr}}})}};
  const nlohmann::json query = {
      {"sql", "SELECT count(*) AS n, max(date) AS latest FROM measurements WHERE name = '" + metric + "'"}};
  fake.enqueue(
      completedReply(nlohmann::json::array({functionCall("sql_query", query, "q" + std::to_string(n)),
                                            functionCall("make_chart", chart, "c" + std::to_string(n))})));
  fake.enqueue(completedReply(nlohmann::json::array(
      {{{"type", "message"},
        {"role", "assistant"},
        {"content", nlohmann::json::array({{{"type", "output_text"}, {"text", answer}}})}}})));
}

// Points the application at RECORDS, with its settings under ROOT, and at the fake server; before
// the QApplication exists.
inline void useAskWorld(const std::string& root, const std::string& records, const FakeOpenAI& fake) {
  useRecordsFolder(root, records);
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  qputenv("OPENAI_API_KEY", "sk-bench");
}

// The opened model once its saved conversations are listed (off the GUI thread, after opening);
// nothing (and a line on stderr) otherwise.
inline std::unique_ptr<app::AppModel> openedWithSavedChats(const std::string& root,
                                                           std::function<void()> terminate) {
  auto model = openedModel(root, std::move(terminate));
  if (!model) return nullptr;
  if (!waitFor([&] { return !model->conversations().list().empty(); }, 600000)) {
    std::fprintf(stderr, "the saved conversations were not listed\n");
    return nullptr;
  }
  return model;
}

// The large saved conversation chosen in the history, answered once more and the application quit
// right after: prints the GUI thread's longest stall while it opens, the time until its newest
// messages are shown and the time from the quit until the process would end with the answer saved.
// `ended` turns true when the model ends the process.
inline int openLargeThenQuit(app::AppModel* model, FakeOpenAI& fake, const BenchMetric& metric,
                             const bool& ended) {
  app::Conversations& chats = model->conversations();
  const auto found = std::find_if(chats.list().begin(), chats.list().end(),
                                  [](const ChatStore::Summary& s) { return s.title == kLargeSavedTitle; });
  if (found == chats.list().end()) {
    std::fprintf(stderr, "the large conversation is not listed\n");
    return 1;
  }
  const UUID large = found->id;
  const std::int64_t largeCount = found->messageCount;
  QElapsedTimer clock;
  double shown = -1;
  const auto shownWatch = QObject::connect(&chats, &app::Conversations::chatChanged, [&] {
    if (shown < 0 && chats.chat().id == large) shown = milliseconds(clock);
  });
  Heartbeat heartbeat;
  heartbeat.start();
  clock.start();
  chats.openChat(large);
  if (!waitFor([&] { return chats.chat().id == large && !chats.opening(); }, 600000)) {
    std::fprintf(stderr, "the large conversation did not open\n");
    return 1;
  }
  const double whole = milliseconds(clock);
  waitFor([] { return false; }, 50);
  heartbeat.timer.stop();
  QObject::disconnect(shownWatch);
  const double openStall = heartbeat.longest;
  std::printf(
      "large conversation (%lld messages): newest shown after %.0f ms, whole after %.0f ms, longest "
      "stall %.1f ms (targets: under 2,000 ms, under 50 ms)\n",
      static_cast<long long>(largeCount), shown, whole, openStall);

  enqueueChartedAnswer(fake, metric.name, "Still within range.", 0);
  model->conversations().send(QStringLiteral("And now?"));
  if (!waitFor([&] { return !chats.busy(); }, 600000)) return 1;
  heartbeat.start();
  clock.start();
  model->quitNow();
  waitFor([&] { return ended; }, 600000);
  const double quit = milliseconds(clock);
  heartbeat.timer.stop();
  std::int64_t savedCount = 0;
  for (const auto& summary : ChatStore(model->library()->paths()).list())
    if (summary.id == large) savedCount = summary.messageCount;
  std::printf(
      "quit after the answer: done after %.0f ms, longest stall %.1f ms, saved %lld of %lld messages "
      "(target under 3,000 ms)\n",
      quit, heartbeat.longest, static_cast<long long>(savedCount), static_cast<long long>(largeCount + 2));
  std::printf("RESULT ask_open_saved_stall_ms %.1f ms\n", openStall);
  std::printf("RESULT ask_open_saved_shown_ms %.0f ms\n", shown);
  std::printf("RESULT ask_quit_after_answer_ms %.0f ms\n", quit);
  return savedCount == largeCount + 2 ? 0 : 1;
}

// The shape of these benchmarks: "NAME ROOT make [RECORDS]" writes the library, "NAME ROOT
// [RECORDS]" opens it with the fake server and runs `ask` on the model, with a flag that turns true
// when the model ends the process. The records folder is ROOT/records unless named.
template <typename Ask>
int runAskBench(int argc, char** argv, const char* name, const BenchMetric& metric, std::uintmax_t savedBytes,
                Ask&& ask) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [make] [RECORDS]\n", name);
    return 2;
  }
  const std::string root = argv[1];
  const bool make = argc > 2 && std::string(argv[2]) == "make";
  const int recordsAt = make ? 3 : 2;
  const std::string records = argc > recordsAt ? argv[recordsAt] : root + "/records";
  if (make) return makeAskLibrary(records, metric, savedBytes);
  FakeOpenAI fake;
  useAskWorld(root, records, fake);
  QApplication app(argc, argv);
  bool ended = false;
  auto model = openedWithSavedChats(root, [&ended] { ended = true; });
  if (!model) return 1;
  return ask(model.get(), fake, ended);
}

}  // namespace orvane::bench
