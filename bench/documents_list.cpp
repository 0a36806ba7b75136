// The documents list with 10,000 documents: filter and sort per keystroke, a reload applied to
// the list (through setDocuments, and as the application reloads: read and counted on a worker,
// applied on the GUI thread), and the GUI thread's longest stall while 2,000 documents are tagged on a
// worker.
//   bench_documents_list ROOT   (ROOT: an empty folder for the generated library)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>

#include "bench/app_bench.h"
#include "core/library/library.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "screens/documents/documents_list.h"
#include "screens/documents/documents_screen.h"
#include "tests/support/sample_records.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::Heartbeat;
using orvane::bench::milliseconds;
using orvane::bench::percentile;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_documents_list ROOT\n");
    return 2;
  }
  const std::string root = argv[1];
  // DOCUMENTS_LIST_DOCUMENTS gives another size (the 10,000 of the target by default).
  const char* asked = std::getenv("DOCUMENTS_LIST_DOCUMENTS");
  const int documents = asked ? std::max(1, std::atoi(asked)) : 10000;
  std::printf("generating a library of %d documents…\n", documents);
  std::fflush(stdout);
  fixtures::writeSampleRecords(std::string(root) + "/records", {documents, 3});
  bench::useRecordsFolder(root, root + "/records");
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  DocumentsScreen screen(model);
  screen.resize(1440, 900);
  screen.show();
  QCoreApplication::processEvents();
  std::printf("documents listed: %d of %d\n", screen.list().size(),
              static_cast<int>(model.documents().size()));

  // Typing a filter, one key at a time, then clearing it; and changing the sort.
  std::vector<double> keystrokes;
  for (int round = 0; round < 5; ++round) {
    for (const QString& query :
         {QStringLiteral("cardiology"), QStringLiteral("Dr. Holm"), QStringLiteral("2024")}) {
      QString typed;
      for (QChar c : query) {
        typed += c;
        QElapsedTimer timer;
        timer.start();
        screen.list().setFilterText(typed);
        QCoreApplication::processEvents();
        keystrokes.push_back(milliseconds(timer));
      }
      while (!typed.isEmpty()) {
        typed.chop(1);
        QElapsedTimer timer;
        timer.start();
        screen.list().setFilterText(typed);
        QCoreApplication::processEvents();
        keystrokes.push_back(milliseconds(timer));
      }
    }
  }
  std::vector<double> sorts;
  for (int i = 0; i < 10; ++i) {
    QElapsedTimer timer;
    timer.start();
    screen.list().sortBy(i % 2 ? DocumentsListModel::dateColumn : DocumentsListModel::titleColumn);
    QCoreApplication::processEvents();
    sorts.push_back(milliseconds(timer));
  }

  // A reload applied: a new document list arrives and every view follows it.
  std::vector<double> reloads;
  QVector<DocRow> rows = model.documents();
  for (int i = 0; i < 10; ++i) {
    rows[i].title += QStringLiteral(".");
    QElapsedTimer timer;
    timer.start();
    model.setDocuments(rows);
    QCoreApplication::processEvents();
    reloads.push_back(milliseconds(timer));
  }

  // A reload as the application makes one: a document's title changes in the library, the worker
  // reads the list and works out its counts, and the GUI thread applies what arrives (the
  // heartbeat measures that).
  std::vector<double> appliedReloads;
  {
    Heartbeat watch;
    for (int i = 0; i < 10; ++i) {
      const std::string id = model.documents()[100 + i].id.toStdString();
      model.library()->updateUserEdits(
          id, [i](UserEdits& edits) { edits.title = "Reloaded " + std::to_string(i); });
      QCoreApplication::processEvents();
      watch.start();
      model.reload();
      if (!bench::waitFor([&] { return !model.isReloading(); }, 60000)) return 1;
      watch.timer.stop();
      appliedReloads.push_back(watch.longest);
    }
  }

  // Tagging 2,000 documents on a worker while the heartbeat watches the GUI thread.
  QStringList ids;
  for (int i = 0; i < 2000; ++i) ids.append(model.documents()[i].id);
  QElapsedTimer selecting;
  selecting.start();
  model.setSelectedDocIDs(QSet<QString>(ids.begin(), ids.end()));
  QCoreApplication::processEvents();
  const double selectMs = milliseconds(selecting);
  std::vector<double> selectedReloads;
  for (int i = 0; i < 3; ++i) {
    rows[i].title += QStringLiteral(".");
    QElapsedTimer timer;
    timer.start();
    model.setDocuments(rows);
    QCoreApplication::processEvents();
    selectedReloads.push_back(milliseconds(timer));
  }
  Heartbeat heartbeat;
  heartbeat.start();
  QElapsedTimer bulk;
  bulk.start();
  model.editDocuments(AppModel::DocumentEdit::addTags, ids, {QStringLiteral("bench")});
  const bool finished = bench::waitFor(
      [&] {
        return !model.isManagingDocuments() && !model.isReloading() &&
               std::count_if(model.documents().begin(), model.documents().end(), [](const DocRow& r) {
                 return r.tagList().contains(QStringLiteral("bench"));
               }) >= 2000;
      },
      600000);
  const double bulkMs = milliseconds(bulk);
  heartbeat.timer.stop();
  if (!finished || model.alertMessage()) {
    std::fprintf(stderr, "bulk tagging did not finish: %s\n", qPrintable(model.alertMessage().value_or("")));
    return 1;
  }

  std::printf("filter per keystroke:   median %.2f ms, p95 %.2f ms, max %.2f ms over %zu keys (target 30)\n",
              percentile(keystrokes, 0.5), percentile(keystrokes, 0.95), percentile(keystrokes, 1.0),
              keystrokes.size());
  std::printf("sort change:            median %.2f ms, max %.2f ms (target 30)\n", percentile(sorts, 0.5),
              percentile(sorts, 1.0));
  std::printf("setDocuments (caches on the GUI thread): median %.2f ms, max %.2f ms\n",
              percentile(reloads, 0.5), percentile(reloads, 1.0));
  std::printf("reload applied:         longest GUI stall median %.2f ms, max %.2f ms (target 30)\n",
              percentile(appliedReloads, 0.5), percentile(appliedReloads, 1.0));
  std::printf("selecting 2,000:        %.1f ms; a reload with them selected: max %.1f ms\n", selectMs,
              percentile(selectedReloads, 1.0));
  std::printf("bulk tagging 2,000:     %.0f ms in all, longest GUI stall %.1f ms (target 50)\n", bulkMs,
              heartbeat.longest);
  std::printf("RESULT documents_filter_ms %.2f ms\n", percentile(keystrokes, 0.95));
  return 0;
}
