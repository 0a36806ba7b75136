// The medication timeline (Conditions & Meds) over a library of read documents: the time a
// filter keystroke takes until the rows are laid out and painted, typed and cleared one key at a
// time.
//   bench_medication_timeline ROOT RECORDS

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>

#include "bench/app_bench.h"
#include "kit/palette.h"
#include "screens/clinical/medication_timeline_view.h"

using namespace orvane;
using namespace orvane::app;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_medication_timeline ROOT RECORDS\n");
    return 2;
  }
  bench::useRecordsFolder(argv[1], argv[2]);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  auto opened = bench::openedModel(argv[1]);
  if (!opened) return 1;
  AppModel& model = *opened;
  MedicationTimelineView view(model);
  view.resize(1440, 900);
  view.show();
  if (!bench::waitFor([&] { return !view.shown().empty(); }, 60000)) {
    std::fprintf(stderr, "the timeline shows no medication\n");
    return 1;
  }
  const std::size_t all = view.shown().size();
  std::printf("medications on the timeline: %zu\n", all);
  // Words of the names the timeline shows: one near the start, one in the middle, one near the
  // end of the list, and one that matches nothing.
  const auto word = [&](std::size_t at) { return view.shown()[at].med.name.c_str(); };
  const std::vector<QString> queries = {
      QString::fromUtf8(word(0)).section(u' ', 0, 0), QString::fromUtf8(word(all / 2)).section(u' ', 0, 0),
      QString::fromUtf8(word(all - 1)).section(u' ', 0, 0), QStringLiteral("zzqx")};
  std::vector<double> keystrokes;
  for (int round = 0; round < 3; ++round) {
    for (const QString& query : queries) {
      QString typed;
      const auto key = [&] {
        QElapsedTimer timer;
        timer.start();
        view.setFilter(typed);
        QCoreApplication::processEvents();
        keystrokes.push_back(bench::milliseconds(timer));
      };
      for (QChar c : query) {
        typed += c;
        key();
      }
      while (!typed.isEmpty()) {
        typed.chop(1);
        key();
      }
    }
  }
  std::printf("filter per keystroke:   median %.2f ms, p95 %.2f ms, max %.2f ms over %zu keys\n",
              bench::percentile(keystrokes, 0.5), bench::percentile(keystrokes, 0.95),
              bench::percentile(keystrokes, 1.0), keystrokes.size());
  std::printf("RESULT medication_timeline_filter_ms %.2f ms\n", bench::percentile(keystrokes, 0.95));
  return 0;
}
