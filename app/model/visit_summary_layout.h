#pragma once

// The one text layout of the visit summary page: the same routine measures the page for the fit
// and paints it into the preview, the PDF writer and the printer, so the three look alike. It
// lays out in points against a 72 dpi reference device whatever the painter's device, always in
// the light appearance (black on white).

#include <functional>
#include <optional>

#include <QSizeF>

#include "model/visit_summary_page.h"

class QPainter;

namespace orvane::app::VisitSummaryLayout {

inline constexpr double marginX = 38;
inline constexpr double marginY = 24;

// A4 portrait, in points.
inline constexpr QSizeF a4{595, 842};
inline constexpr QSizeF letter{612, 792};

// The page size for a paper size: the paper when it is a portrait sheet wider than 100 points,
// else `fallback`.
QSizeF pageSize(std::optional<QSizeF> paper, QSizeF fallback = a4);

// The natural height of the page's content laid out `width` points wide (unscaled points).
double naturalHeight(const VisitSummaryPage::Content& content, double width);

// Paints the fixed form: white page of `page` points from the painter's origin, content scaled by
// `scale` and clipped to the page (content taller than the page is cut off, the footer with it).
void paint(QPainter& painter, const VisitSummaryPage::Content& content, QSizeF page, double scale);

// Steering of the fit: a forced level (when it names a row) and the trace of every row's height.
struct FitOptions {
  std::optional<int> forcedLevel;
  bool traceHeights = false;
  // Receives the trace line when tracing; standard error when unset.
  std::function<void(const QString&)> trace;
};

// A forced level from a user default's text: a whole decimal number naming a row, else nothing.
std::optional<int> forcedLevel(const QString& text);

// The first level whose natural page fits `page`; when none does, the last level at the first
// scale from 0.97 down in steps of 0.03 that fits (0.49 at the least, which may still not fit).
VisitSummaryPage::Fit bestFit(const VisitSummary& summary, QSizeF page, const FitOptions& options = {},
                              VisitSummaryPage::Instant now = std::chrono::system_clock::now());

// Text as the page draws it: control characters become blanks and characters no installed font
// can draw become U+FFFD, so nothing is drawn as an empty box.
QString drawable(const QString& text);

}  // namespace orvane::app::VisitSummaryLayout
