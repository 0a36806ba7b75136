// The paper of the summary's page, from the locale alone: asking for the default printer's paper
// would connect to the print server each time the sheet opens, before anything is printed. The
// printer is looked up when Print is chosen, and the page is scaled to the paper chosen there.

#include <QLocale>

#include "model/visit_summary_export.h"

namespace orvane::app::VisitSummaryExporter {

QSizeF defaultPageSize() {
  const QLocale locale = QLocale::system();
  const bool letter = locale.measurementSystem() == QLocale::ImperialUSSystem ||
                      locale.territory() == QLocale::Canada || locale.territory() == QLocale::Mexico ||
                      locale.territory() == QLocale::Philippines || locale.territory() == QLocale::Chile ||
                      locale.territory() == QLocale::Colombia;
  return VisitSummaryLayout::pageSize(std::nullopt,
                                      letter ? VisitSummaryLayout::letter : VisitSummaryLayout::a4);
}

}  // namespace orvane::app::VisitSummaryExporter
