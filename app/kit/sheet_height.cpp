#include "kit/sheet_height.h"

#include <algorithm>

#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace orvane::app {

namespace {

// A text set just now has told only the layout it stands in; the rows around it hear of it one
// posted event at a time, and until then each layout answers with the heights it measured before,
// and so does the item that holds each widget in its layout (a restore result three lines long
// counted as none, and the summary above it squeezed to make room). Every widget in the
// sheet drops its measures and every layout forgets its own, so that the height is that of what
// is shown now. Windows of their own (panels, alerts) are not the sheet's content.
void forgetMeasures(QWidget* widget) {
  for (QObject* child : widget->children()) {
    auto* inner = qobject_cast<QWidget*>(child);
    if (!inner || inner->isWindow()) continue;
    forgetMeasures(inner);
    inner->updateGeometry();
  }
  if (QLayout* layout = widget->layout()) {
    for (QLayout* nested : layout->findChildren<QLayout*>()) nested->invalidate();
    layout->invalidate();
  }
}

}  // namespace

void fitHeightToContent(QWidget* sheet) {
  QTimer::singleShot(0, sheet, [sheet] {
    QLayout* layout = sheet->layout();
    if (!layout) return;
    forgetMeasures(sheet);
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
