// A medication with a long dose history opened in Conditions & Meds: two clinics writing its
// frequency two ways in turn, once a week for years, make one step of the history per letter.
// Timed: the GUI thread's longest stall from the click on the medication until its mentions and
// its dose history are listed and laid out, and the memory that opening added.
//   bench_medication_detail ROOT [STEPS]   (ROOT: an empty folder for the generated library;
//   STEPS: the letters and so the steps, 40,000 by default)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <QApplication>
#include <QDate>
#include <QListView>

#include "bench/app_bench.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/palette.h"
#include "kit/row_list.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_screen.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;

namespace {

// The resident memory of this process, in MB.
double residentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// `steps` letters a week apart back from today, each naming Metformin with the other clinic's
// wording, and one letter about Ramipril, the entry shown before Metformin is chosen.
void writeLibrary(const std::string& records, int steps) {
  std::filesystem::create_directories(records);
  auto library = Library::open(LibraryPaths(records), false);
  Database& db = library->db();
  db.execute("PRAGMA synchronous = OFF;");
  const QDate today = QDate::currentDate();
  db.transaction([&] {
    fixtures::ClinicalRows rows(db);
    for (int n = 0; n <= steps; ++n) {
      char id[17];
      std::snprintf(id, sizeof id, "%016x", n + 1);
      const std::string date = today.addDays(-7 * n).toString(Qt::ISODate).toStdString();
      rows.document({.id = id, .title = "Letter " + std::to_string(n + 1), .date = date});
      if (n == steps) {
        rows.medication({.doc = id, .name = "Ramipril", .dose = "5 mg", .status = "current", .date = date});
        continue;
      }
      rows.medication(
          {.doc = id,
           .name = "Metformin",
           .dose = "500 mg",
           .frequency = n % 2 ? std::string("once daily") : std::string("1 tablet in the evening"),
           .status = "current",
           .date = date,
           .page = 1});
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_medication_detail ROOT [STEPS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const int steps = argc > 2 ? std::atoi(argv[2]) : 40'000;
  const std::string records = root + "/records";
  writeLibrary(records, steps);
  bench::useRecordsFolder(root, records);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  QString metformin;
  std::size_t history = 0;
  for (const Clinical::Medication& medication : model.medications()) {
    if (medication.name != "Metformin") continue;
    metformin = QString::fromStdString(medication.id);
    history = medication.doseHistory.size();
  }
  if (metformin.isEmpty()) {
    std::fprintf(stderr, "no medication to open\n");
    return 1;
  }
  std::printf("dose history: %zu steps\n", history);

  ClinicalScreen screen(model);
  screen.resize(1440, 900);
  screen.show();
  screen.setTab(QStringLiteral("medications"));
  screen.select(std::nullopt);
  bench::waitFor([] { return false; }, 1000);  // the screen settles

  const double before = residentMB();
  bench::Heartbeat heartbeat;
  heartbeat.start();
  QElapsedTimer timer;
  timer.start();
  screen.select(metformin);
  const auto listed = [&] {
    if (screen.readingMentions()) return false;
    const auto* doses = screen.findChild<InlineListView*>("doseList");
    const auto* mentions = screen.findChild<InlineListView*>("mentionList");
    return doses && mentions && doses->isLaidOut() && mentions->isLaidOut();
  };
  if (!bench::waitFor(listed, 600'000)) {
    std::fprintf(stderr, "the medication's detail was not laid out\n");
    return 1;
  }
  const double shown = bench::milliseconds(timer);
  // A few frames more, as a user would look at it.
  bench::waitFor([] { return false; }, 300);
  const double stall = heartbeat.longest;
  const double added = residentMB() - before;
  std::printf("mentions listed:        %zu\n", screen.mentions().size());
  std::printf("listed and laid out in: %.1f ms\n", shown);
  std::printf("longest stall:          %.1f ms (target 50)\n", stall);
  std::printf("memory added:           %.1f MB (target 50)\n", added);
  std::printf("RESULT dose_history_open_stall_ms %.1f ms\n", stall);
  std::printf("RESULT dose_history_open_memory_mb %.1f MB\n", added);
  return 0;
}
