// Reading one-page text documents through the application (the window on Inbox & Processing, the
// model's processing run with its progress, log and reload after every document) against the
// reading pipeline alone over the same documents, both against the local fake API without
// latency. Also the GUI thread's CPU time per processed document and its longest stall.
//
// usage: bench_app_processing WORK_FOLDER [DOCUMENTS]

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include "core/library/library.h"
#include "core/reading/pipeline.h"
#include "core/store/database.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/main_window.h"
#include "tests/support/fake_openai.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;
using namespace orvane::app;
using Clock = std::chrono::steady_clock;

FakeReply answer(const RecordedRequest& request) {
  const nlohmann::json& format = request.json["text"]["format"]["name"];
  if (format == "page_transcription") {
    const nlohmann::json page = {{"language", "en"},         {"transcription", "Page"},
                                 {"translation_en", "Page"}, {"is_blank", false},
                                 {"handwriting", false},     {"legibility_notes", nullptr}};
    return FakeReply::json(responseWithText(page.dump(), 1500, 200));
  }
  const nlohmann::json extraction = {
      {"title", "Blood count"}, {"summary_en", "A routine blood count."}, {"primary_date", "2024-03-05"}};
  return FakeReply::json(responseWithText(extraction.dump(), 2000, 300));
}

void writeDocuments(const fs::path& root, int count) {
  fs::create_directories(root / "Labs");
  for (int n = 0; n < count; ++n) {
    std::ofstream out(root / "Labs" / ("report-" + std::to_string(n) + ".txt"));
    out << "Laboratory report " << n << "\nDate: 2024-03-05\nHemoglobin " << 120 + n % 40
        << " g/L\nLeukocytes 6.1 x10^9/L\n";
  }
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double pipelineAlone(const fs::path& root) {
  auto library = Library::open(LibraryPaths(root), false);
  library->scan();
  std::vector<std::string> ids;
  for (const Row& row : library->db().query("SELECT id FROM documents WHERE status = 'new' ORDER BY path"))
    ids.push_back(row.string("id").value_or(""));
  Settings settings = Settings::load();
  settings.openaiAPIKey = "sk-bench";
  Pipeline pipeline(library, settings);
  const auto start = Clock::now();
  for (const std::string& id : ids) pipeline.process(id);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("pipeline alone:    %zu documents in %.2f s (%.2f ms each)\n", ids.size(), wall,
              wall * 1000 / static_cast<double>(ids.size()));
  return wall;
}

// Runs the event loop until `done`, looking every 20 ms; the loop sleeps in between, so the GUI
// thread's CPU time counts only its own work.
bool waitFor(const std::function<bool()>& done, int seconds) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer waited;
  waited.start();
  bool met = done();
  QObject::connect(&check, &QTimer::timeout, [&] {
    met = done();
    if (met || waited.elapsed() > seconds * 1000) loop.quit();
  });
  if (met) return true;
  check.start(20);
  loop.exec();
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_app_processing WORK_FOLDER [DOCUMENTS]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const fs::path work = argv[1];
  const int count = argc > 2 ? std::atoi(argv[2]) : 1000;
  FakeOpenAI fake;
  fake.setResponder(answer);
  setenv("OPENAI_BASE_URL", fake.baseURL().c_str(), 1);
  setenv("OPENAI_API_KEY", "sk-bench", 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  setenv("ORVANE_NO_KEYCHAIN", "1", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The pipeline runs before and after the application, on copies of its own, so that a change
  // in the machine's load during the run weighs on both sides alike.
  writeDocuments(work / "pipeline-before", count);
  writeDocuments(work / "pipeline-after", count);
  writeDocuments(work / "app", count);
  std::printf("%d one-page text documents, fake API without latency\n", count);

  const double before = pipelineAlone(work / "pipeline-before");

  setenv("ORVANE_ROOT", (work / "app").c_str(), 1);
  QApplication application(argc, argv);
  Palettes::apply(Appearance::light);
  AppModel::Services services;
  services.arguments = {QStringLiteral("-section"), QStringLiteral("processing")};
  services.defaults = std::make_shared<QSettings>(QString::fromStdString((work / "defaults.ini").string()),
                                                  QSettings::IniFormat);
  services.launchDetached = [](const QString&, const QStringList&) { return false; };
  services.terminate = [] {};
  AppModel model(std::move(services));
  MainWindow window(model);
  window.resize(1440, 900);
  window.show();
  model.start();
  if (!waitFor([&] { return !model.isOpening() && !model.isScanning() && model.docPendingCount() == count; },
               600)) {
    std::fprintf(stderr, "the library did not open with %d waiting documents\n", count);
    return 1;
  }
  waitFor([&] { return !model.isReloading(); }, 60);

  // A precise 5 ms heartbeat: how long past its due time a beat comes is how long the GUI
  // thread could not answer.
  double longestStall = 0;
  QElapsedTimer sinceBeat;
  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(5);
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    longestStall = std::max(longestStall, sinceBeat.nsecsElapsed() / 1e6 - 5);
    sinceBeat.restart();
  });
  QStringList ids;
  for (const DocRow& row : model.documents())
    if (row.status == QLatin1String("new")) ids.append(row.id);

  const double cpuBefore = threadCpuSeconds();
  const auto start = Clock::now();
  sinceBeat.start();
  heartbeat.start();
  model.process(ids);
  waitFor([&] { return !model.isProcessing(); }, 3600);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  waitFor([&] { return !model.isReloading(); }, 120);
  heartbeat.stop();
  const double gui = threadCpuSeconds() - cpuBefore;

  int processed = 0;
  for (const DocRow& row : model.documents()) processed += row.status == QLatin1String("processed");
  std::printf("application:      %d of %lld documents processed in %.2f s (%.2f ms each)\n", processed,
              static_cast<long long>(ids.size()), wall, wall * 1000 / static_cast<double>(ids.size()));
  std::printf("GUI-thread CPU:   %.2f s in all, %.2f ms per document (target < 50)\n", gui,
              gui * 1000 / static_cast<double>(ids.size()));
  std::printf("longest GUI stall: %.1f ms (target < 50)\n", longestStall);
  model.prepareToQuit();
  model.shutDown(std::chrono::milliseconds(5000));
  const double after = pipelineAlone(work / "pipeline-after");
  const double ratio = wall / ((before + after) / 2);
  std::printf("application / pipeline (mean of before and after): %.3f (target <= 1.05)\n", ratio);
  std::printf("RESULT app_processing_vs_pipeline %.3f ratio\n", ratio);
  return processed == static_cast<int>(ids.size()) ? 0 : 1;
}
