#pragma once

// The visit summary outside the application: a one-page PDF, read back and refused when the page
// did not hold the whole summary, and the page painted for a printer. Main thread only (it lays
// out and paints text). Printing's dialog belongs to the sheet; this draws the page.

#include <filesystem>
#include <optional>

#include <QSizeF>

#include "core/error.h"
#include "model/visit_summary_layout.h"
#include "model/visit_summary_page.h"

class QPainter;
class QRectF;

namespace orvane::app::VisitSummaryExporter {

// A page that lost part of the summary (or a written file that is not one page).
class IncompletePage : public Error {
 public:
  IncompletePage()
      : Error("The summary did not fit on one page completely, so no file was written. Please report this.") {
  }
};

// Letter where the locale uses it and A4 everywhere else; no printer is asked.
QSizeF defaultPageSize();

// Writes the one-page PDF (title "Health summary", creator "Orvane") to a temporary file beside
// `to`, reads it back, and only then renames it over `to`. Without a fit, the best fit for the
// page is used. Throws Error; `to` is left as it was on any failure and no temporary file stays.
void writePDF(const VisitSummary& summary, const std::filesystem::path& to,
              std::optional<VisitSummaryPage::Fit> fit, QSizeF page,
              const VisitSummaryLayout::FitOptions& options = {});

// Paints the page at a fit, scaled and centred into `target` (a printer's page rectangle).
void paintInto(QPainter& painter, const QRectF& target, const VisitSummary& summary,
               const VisitSummaryPage::Fit& fit, QSizeF page);

// The PDF's text with every run of white space made one blank; nothing when it cannot be read or
// has other than one page.
std::optional<QString> onePageText(const std::filesystem::path& pdf);

}  // namespace orvane::app::VisitSummaryExporter
