#include "kit/sheet_height.h"

#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace orvane::app {

void fitHeightToContent(QWidget* sheet) {
  QTimer::singleShot(0, sheet, [sheet] {
    QLayout* layout = sheet->layout();
    if (!layout) return;
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet->width())
                                                   : layout->totalSizeHint().height();
    // Also the least height: a shorter window would lay the rows over one another.
    sheet->setMinimumHeight(height);
    const int grown = height - sheet->height();
    if (grown == 0) return;
    sheet->resize(sheet->width(), height);
    // A sheet on screen keeps its centre where it was put (over its window) as it grows or shrinks.
    if (sheet->isWindow() && sheet->isVisible()) sheet->move(sheet->x(), sheet->y() - grown / 2);
  });
}

}  // namespace orvane::app
