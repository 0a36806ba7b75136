#include "kit/sheet_height.h"

#include <algorithm>

#include <QLayout>
#include <QPointer>
#include <QScreen>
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
    const int grown = height - sheet->height();
    if (grown == 0) return;
    sheet->resize(sheet->width(), height);
    // A sheet on screen keeps its centre where it was put (over its window) as it grows or shrinks.
    // Never above the top of its screen, where its title bar could not be reached.
    if (sheet->isWindow() && sheet->isVisible()) {
      const int top = sheet->screen() ? sheet->screen()->availableGeometry().top() : 0;
      sheet->move(sheet->x(), std::max(top, sheet->y() - grown / 2));
    }
  });
}

}  // namespace orvane::app
