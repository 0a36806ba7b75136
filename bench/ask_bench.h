#pragma once

// What the benchmarks of questions in Ask share: a library with one metric of daily readings and a
// chats folder of saved conversations whose answers carry a chart of that metric, the replies of
// the fake Responses server, and the process's memory figures.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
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

// Writes ROOT/records: the metric's readings, and saved conversations of ten charted answers
// each until the chats folder holds `savedBytes`.
inline int makeAskLibrary(const std::string& root, const BenchMetric& metric, std::uintmax_t savedBytes) {
  const std::string records = root + "/records";
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  {
    fixtures::AssistantRecords rows(library->db());
    library->db().execute("BEGIN");
    for (int i = 0; i < metric.readings; ++i)
      rows.healthDaily(metric.name, benchDay(i), 4.0 + (i % 29) / 10.0, metric.unit);
    library->db().execute("COMMIT");
  }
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

// Points the application at ROOT/records and at the fake server; before the QApplication exists.
inline void useAskWorld(const std::string& root, const FakeOpenAI& fake) {
  useRecordsFolder(root, root + "/records");
  qputenv("OPENAI_BASE_URL", QByteArray::fromStdString(fake.baseURL()));
  qputenv("OPENAI_API_KEY", "sk-bench");
}

// The opened model once its saved conversations are listed (off the GUI thread, after opening);
// nothing (and a line on stderr) otherwise.
inline std::unique_ptr<app::AppModel> openedWithSavedChats(const std::string& root) {
  auto model = openedModel(root);
  if (!model) return nullptr;
  if (!waitFor([&] { return !model->conversations().list().empty(); }, 600000)) {
    std::fprintf(stderr, "the saved conversations were not listed\n");
    return nullptr;
  }
  return model;
}

// The shape of these benchmarks: "NAME ROOT make" writes the library, "NAME ROOT" opens it with
// the fake server and runs `ask` on the model.
template <typename Ask>
int runAskBench(int argc, char** argv, const char* name, const BenchMetric& metric, std::uintmax_t savedBytes,
                Ask&& ask) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [make]\n", name);
    return 2;
  }
  const std::string root = argv[1];
  if (argc > 2 && std::string(argv[2]) == "make") return makeAskLibrary(root, metric, savedBytes);
  FakeOpenAI fake;
  useAskWorld(root, fake);
  QApplication app(argc, argv);
  auto model = openedWithSavedChats(root);
  if (!model) return 1;
  return ask(model.get(), fake);
}

}  // namespace orvane::bench
