// The document detail: selection to header shown, the first page of a 100-page PDF shown, the
// first paint of a 300-page text pane, and memory over 50 switches between two documents.
//   bench_document_detail ROOT            (ROOT: an empty folder for the generated library)
//   bench_document_detail --records DIR   (only writes the records folder, for snapshots)

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPdfDocument>
#include <QSettings>

#include "bench/app_bench.h"
#include "core/library/library.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "screens/documents/detail/detail_header.h"
#include "screens/documents/detail/detail_view.h"
#include "screens/documents/detail/text_pane.h"
#include "screens/documents/documents_screen.h"
#include "tests/support/detail_records.h"
#include "tests/support/library_builder.h"

using namespace orvane;
using namespace orvane::app;

namespace {

using orvane::bench::milliseconds;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long residentKiB() {
  long pages = 0;
  long resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--records") {
    fixtures::writeDetailRecords(argv[2]);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_document_detail ROOT | --records DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string records = root + "/records";
  std::printf("generating a library with a 100-page PDF read through the fake server…\n");
  std::fflush(stdout);
  const fixtures::DetailRecords ids = fixtures::writeDetailRecords(records, 100);
  {
    // The visit note gets 300 translated pages, each with a table.
    Library library(LibraryPaths(records), false);
    for (int n = 1; n <= 300; ++n) {
      PageFile page = fixtures::makePage(
          n,
          "Strana " + std::to_string(n) +
              "\n\n| Test | Hodnota |\n|---|---|\n| Hb | 135 |\n| Glu | 5.4 |\n\nZáver.",
          "sk",
          "Page " + std::to_string(n) +
              "\n\n| Test | Value |\n|---|---|\n| Hb | 135 |\n| Glucose | 5.4 |\n\nConclusion.");
      Library::write(page, library.pageURL(ids.visitNote, n));
    }
    library.index(ids.visitNote);
  }
  bench::useRecordsFolder(root, records);
  QApplication app(argc, argv);
  Palettes::apply(Appearance::light);
  auto opened = bench::openedModel(root);
  if (!opened) return 1;
  AppModel& model = *opened;
  DocumentsScreen screen(model);
  screen.resize(1440, 900);
  screen.show();
  QCoreApplication::processEvents();
  const QString lab = QString::fromStdString(ids.labReport);
  const QString note = QString::fromStdString(ids.visitNote);
  const QString photo = QString::fromStdString(ids.prescription);
  auto shown = [&]() -> DocumentDetailView* {
    for (auto* detail : screen.findChildren<DocumentDetailView*>("documentDetail")) {
      if (detail->isVisible()) return detail;
    }
    return nullptr;
  };
  auto select = [&](const QString& id) { model.setSelectedDocIDs({id}); };

  // Selection to header shown: the detail exists and has painted its header.
  std::vector<double> headers;
  for (int i = 0; i < 20; ++i) {
    const QString id = i % 2 ? photo : lab;
    QElapsedTimer timer;
    timer.start();
    select(id);
    bench::waitFor([&] { return shown() && shown()->doc().id == id; }, 5000);
    shown()->header()->repaint();
    headers.push_back(milliseconds(timer));
    bench::waitFor([&] { return shown()->isLoaded(); }, 20000);
  }

  // The first page of the 100-page PDF on screen.
  std::vector<double> firstPages;
  for (int i = 0; i < 10; ++i) {
    select(photo);
    bench::waitFor([&] { return shown() && shown()->doc().id == photo && shown()->isLoaded(); }, 20000);
    QElapsedTimer timer;
    timer.start();
    select(lab);
    if (!bench::waitFor(
            [&] { return shown() && shown()->doc().id == lab && shown()->previewCase() == "pdf"; }, 20000)) {
      std::fprintf(stderr, "the PDF did not open\n");
      return 1;
    }
    shown()->repaint();
    firstPages.push_back(milliseconds(timer));
  }
  std::printf("PDF pages: %d\n", shown()->pdf() ? shown()->pdf()->pageCount() : 0);

  // The first paint of a 300-page text pane: from selection to its first pages painted.
  std::vector<double> panes;
  int built = 0;
  for (int i = 0; i < 10; ++i) {
    select(photo);
    bench::waitFor([&] { return shown() && shown()->doc().id == photo && shown()->isLoaded(); }, 20000);
    QElapsedTimer timer;
    timer.start();
    select(note);
    bench::waitFor(
        [&] { return shown() && shown()->doc().id == note && shown()->textPane()->builtEntries() > 0; },
        20000);
    shown()->textPane()->repaint();
    panes.push_back(milliseconds(timer));
    built = shown()->textPane()->builtEntries();
  }

  // 50 switches between two documents, after a warm-up: resident memory before and after.
  for (int i = 0; i < 10; ++i) {
    select(i % 2 ? photo : lab);
    bench::waitFor([&] { return shown() && shown()->isLoaded(); }, 20000);
  }
  // Two rounds per pair: memory may settle in the first, but must not grow in the second. The
  // PDF pair opens the 100-page PDF every other switch; the other pair shows a picture and text.
  auto rounds = [&](const QString& other) {
    auto switches = [&] {
      for (int i = 0; i < 50; ++i) {
        const QString id = i % 2 ? photo : other;
        select(id);
        bench::waitFor([&] { return shown() && shown()->doc().id == id && shown()->isLoaded(); }, 20000);
      }
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return residentKiB();
    };
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const long before = residentKiB();
    const long middle = switches();
    const long after = switches();
    return std::array<long, 3>{before, middle - before, after - middle};
  };
  const auto pdfPair = rounds(lab);
  const auto plainPair = rounds(note);

  std::printf("selection to header shown:     median %.1f ms, max %.1f ms (target 50)\n", median(headers),
              *std::max_element(headers.begin(), headers.end()));
  std::printf("first page of a 100-page PDF:  median %.1f ms, max %.1f ms (target 500)\n", median(firstPages),
              *std::max_element(firstPages.begin(), firstPages.end()));
  std::printf("300-page text pane painted:    median %.1f ms, max %.1f ms, %d pages built (target 200)\n",
              median(panes), *std::max_element(panes.begin(), panes.end()), built);
  std::printf(
      "50 switches PDF/picture:  resident %ld KiB, %+ld KiB after 50, %+ld KiB after 50 more (target flat)\n",
      pdfPair[0], pdfPair[1], pdfPair[2]);
  std::printf(
      "50 switches text/picture: resident %ld KiB, %+ld KiB after 50, %+ld KiB after 50 more (target flat)\n",
      plainPair[0], plainPair[1], plainPair[2]);
  std::printf("RESULT detail_first_page_ms %.1f ms\n", median(firstPages));
  return 0;
}
