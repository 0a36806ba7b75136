// The default printer's paper: kept apart because the print support headers bring in widgets.

#include <QLocale>
#include <QPrinterInfo>

#include "model/visit_summary_export.h"

namespace orvane::app::VisitSummaryExporter {

QSizeF defaultPageSize() {
  std::optional<QSizeF> paper;
  const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
  if (!printer.isNull()) paper = printer.defaultPageSize().size(QPageSize::Point);
  const QLocale locale = QLocale::system();
  const bool letter = locale.measurementSystem() == QLocale::ImperialUSSystem ||
                      locale.territory() == QLocale::Canada || locale.territory() == QLocale::Mexico ||
                      locale.territory() == QLocale::Philippines || locale.territory() == QLocale::Chile ||
                      locale.territory() == QLocale::Colombia;
  return VisitSummaryLayout::pageSize(paper, letter ? VisitSummaryLayout::letter : VisitSummaryLayout::a4);
}

}  // namespace orvane::app::VisitSummaryExporter
