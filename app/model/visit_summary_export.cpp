/*
 * Turns a visit summary into a one-page PDF file, or paints the same page into a rectangle of
 * another painter. The PDF takes a fixed path: choose a fit, paint into a temporary file, close
 * it, read its text back, flush it and rename it. Every failure throws before the destination is
 * replaced, and the temporary file's owner cleans up.
 */
#include "model/visit_summary_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <QPainter>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPdfWriter>
#include <QRegularExpression>

#include "core/text/uuid.h"
#include "kit/file_path.h"

namespace orvane::app::VisitSummaryExporter {

namespace {

// Removes the temporary file on every way out; after the rename there is nothing left to remove.
struct TemporaryFile {
  std::filesystem::path path;
  ~TemporaryFile() {
    std::error_code ignored;
    // The error_code form does not throw, which matters in a destructor that may run during
    // unwinding.
    std::filesystem::remove(path, ignored);
  }
};

void syncFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("Could not write the PDF file.");
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced) throw Error("Could not write the PDF file.");
}

}  // namespace

std::optional<QString> onePageText(const std::filesystem::path& pdf) {
  QPdfDocument document;
  if (document.load(fromPath(pdf)) != QPdfDocument::Error::None) return std::nullopt;
  if (document.pageCount() != 1) return std::nullopt;
  // A phrase wrapped over two lines comes back with a break in it; collapsing the break lets a
  // plain search find it.
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  return document.getAllText(0).text().replace(blanks, QStringLiteral(" "));
}

void writePDF(const VisitSummary& summary, const std::filesystem::path& to,
              std::optional<VisitSummaryPage::Fit> fit, QSizeF page,
              const VisitSummaryLayout::FitOptions& options) {
  const VisitSummaryPage::Fit used = fit ? *fit : VisitSummaryLayout::bestFit(summary, page, options);
  const auto content = VisitSummaryPage::content(summary, used.level);
  // Beside the destination, so the final rename never crosses devices.
  TemporaryFile temporary{to.parent_path() / (".orvane-summary-" + UUID::random().text() + ".pdf")};
  {
    // The inner scope destroys the painter, then the writer, so the file is finished before it is
    // read back.
    QPdfWriter writer(fromPath(temporary.path));
    writer.setResolution(72);
    writer.setPageSize(QPageSize(page, QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(QStringLiteral("Health summary"));
    writer.setCreator(QStringLiteral("Orvane"));
    QPainter painter;
    if (!painter.begin(&writer)) throw Error("Could not write the PDF file.");
    VisitSummaryLayout::paint(painter, content, page, used.scale);
    if (!painter.end()) throw Error("Could not write the PDF file.");
  }
  const auto text = onePageText(temporary.path);
  // The footer paints the disclaimer last and lines past the page end are skipped, so a missing
  // marker reveals an overflow.
  if (!text || !text->contains(QLatin1String(VisitSummaryPage::disclaimerMarker))) throw IncompletePage();
  syncFile(temporary.path);
  std::error_code error;
  std::filesystem::rename(temporary.path, to, error);
  if (error)
    throw Error("Could not save the PDF as " + to.filename().string() + ": " + error.message() + ".");
}

void paintInto(QPainter& painter, const QRectF& target, const VisitSummary& summary,
               const VisitSummaryPage::Fit& fit, QSizeF page) {
  // The smaller ratio keeps the whole page inside: 595 x 842 into 1190 x 2000 gives 2, leaving 158
  // above and below.
  const double factor = std::min(target.width() / page.width(), target.height() / page.height());
  painter.save();
  painter.translate(target.x() + (target.width() - page.width() * factor) / 2,
                    target.y() + (target.height() - page.height() * factor) / 2);
  painter.scale(factor, factor);
  VisitSummaryLayout::paint(painter, VisitSummaryPage::content(summary, fit.level), page, fit.scale);
  painter.restore();
}

}  // namespace orvane::app::VisitSummaryExporter
