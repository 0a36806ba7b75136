// The visit summary of a generated library built, fitted over its layout levels and written as a
// checked one-page PDF, as the sheet's Save as PDF and the start-up export do; each part timed
// apart, the whole as the median of several runs.
//
// usage: bench_visit_summary WORK_FOLDER [documents] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <QGuiApplication>

#include "bench/timing.h"
#include "core/clinical/visit_summary.h"
#include "core/library/library.h"
#include "model/visit_summary_export.h"
#include "model/visit_summary_layout.h"
#include "tests/support/clinical_records.h"

namespace {

using orvane::bench::Clock;
using orvane::bench::medianOf;
using orvane::bench::milliseconds;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER [documents] [runs]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int documents = argc > 2 ? std::atoi(argv[2]) : 10'000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  QGuiApplication app(argc, argv);

  const std::filesystem::path root = work / "records";
  std::filesystem::create_directories(root);
  auto library = orvane::Library::open(orvane::LibraryPaths(root), false);
  orvane::fixtures::generateClinicalLibrary(library->db(), documents);
  const auto today = orvane::fixtures::localNoon(2025, 6, 15);
  const QSizeF page = orvane::app::VisitSummaryLayout::a4;

  std::vector<double> build, fit, pdf, total;
  orvane::app::VisitSummaryPage::Fit chosen;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    const orvane::VisitSummary summary = orvane::VisitSummary::build(*library, today);
    const auto built = Clock::now();
    chosen = orvane::app::VisitSummaryLayout::bestFit(summary, page, {}, today);
    const auto fitted = Clock::now();
    orvane::app::VisitSummaryExporter::writePDF(summary, work / "summary.pdf", chosen, page);
    const auto written = Clock::now();
    build.push_back(milliseconds(built - start));
    fit.push_back(milliseconds(fitted - built));
    pdf.push_back(milliseconds(written - fitted));
    total.push_back(milliseconds(written - start));
  }
  std::printf("library: %d documents; page fitted at level %d, scale %.2f\n", documents, chosen.level,
              chosen.scale);
  std::printf("median of %d runs: build %.1f ms, fit %.1f ms, PDF written and read back %.1f ms\n", runs,
              medianOf(build), medianOf(fit), medianOf(pdf));
  std::printf("RESULT summary_pdf_ms %.1f ms\n", medianOf(total));
  return 0;
}
