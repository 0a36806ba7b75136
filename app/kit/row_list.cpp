/*
 * Gives row lists a common look and sizes an inline list to its content. The list lays its rows
 * out in batches; after the first batch and after each timer turn it copies the height of its
 * contents into its own fixed height, so the surrounding page makes room step by step. A new width
 * starts the layout again. Since the list has no scrolling of its own, wheel and page keys are
 * passed on, and showing a row means moving the nearest scroll area around it.
 */
#include "kit/row_list.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionViewItem>

#include "kit/palette.h"

namespace orvane::app {

namespace RowList {

void setUp(QListView* view) {
  view->setFrameShape(QFrame::NoFrame);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setMouseTracking(true);
  view->setCursor(Qt::PointingHandCursor);
  // The rows stand on whatever is behind the view: the window, or a rounded box.
  view->viewport()->setAutoFillBackground(false);
}

void paintWash(QPainter& painter, const QRectF& rect, const QPalette& palette, double strength) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palettes::tint(palette.color(QPalette::Highlight), strength));
  painter.drawRoundedRect(rect, 6, 6);
  painter.restore();
}

void paintDivider(QPainter& painter, const QPointF& from, const QPointF& to, const QPalette& palette) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(palette.color(QPalette::Midlight), 1));
  painter.drawLine(from, to);
  painter.restore();
}

int rowWidth(const QListView* view, const QStyleOptionViewItem& option) {
  return option.rect.width() > 0 ? option.rect.width() : view->viewport()->width();
}

int viewWidth(const QStyleOptionViewItem& option) {
  if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
    return view->viewport()->width();
  return option.rect.width();
}

// With an advance of 180 and a width of 200 the answer is one line's height without any wrapping
// work; at exactly 200 the text is measured. The rectangle is over a million pixels high so that
// it sets no limit, and a width of zero or less is raised to 1.
int wrappedHeight(const QFontMetrics& metrics, int advance, const QString& text, int width) {
  if (advance < width) return metrics.height();
  return metrics.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), Qt::TextWordWrap, text).height();
}

}  // namespace RowList

InlineListView::InlineListView(QWidget* parent) : QListView(parent) {
  RowList::setUp(this);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLayoutMode(QListView::Batched);
  // A list of 450 rows is laid out as 200 at once, then 200 and 50 on later timer turns.
  setBatchSize(200);
  setResizeMode(QListView::Fixed);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(0);
  viewport()->setAttribute(Qt::WA_Hover);
  connect(this, &QListView::clicked, this, &InlineListView::rowActivated);
}

bool InlineListView::isLaidOut() const {
  const int rows = model() ? model()->rowCount(rootIndex()) : 0;
  if (rows == 0) return true;
  // The last row has a valid rectangle only once its batch is done, and the height test makes sure
  // that syncHeight() has followed.
  return rectForIndex(model()->index(rows - 1, modelColumn(), rootIndex())).isValid() &&
         height() == std::max(0, contentsSize().height());
}

void InlineListView::doItemsLayout() {
  QListView::doItemsLayout();
  syncHeight();
}

void InlineListView::timerEvent(QTimerEvent* event) {
  QListView::timerEvent(event);
  // A batch of rows was measured.
  syncHeight();
}

void InlineListView::syncHeight() {
  const int height = std::max(0, contentsSize().height());
  // Setting the height causes a resize event, but one with an unchanged width, so resizeEvent()
  // starts no new layout and the two do not chase each other.
  if (height != this->height()) setFixedHeight(height);
}

void InlineListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Rows wrap their text to the width: a new width measures them again.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

void InlineListView::scrollTo(const QModelIndex& index, ScrollHint) {
  const QRect rect = visualRect(index);
  if (!rect.isValid()) return;
  for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(up);
    if (!area || !area->widget()) continue;
    const QPoint centre = viewport()->mapTo(area->widget(), rect.center());
    // The margin is counted from the row's centre: a row 30 pixels high asks for 15 + 4 = 19 above
    // and below, which shows it whole with 4 pixels to spare. Scroll areas further out are left
    // alone.
    area->ensureVisible(centre.x(), centre.y(), 0, rect.height() / 2 + 4);
    return;
  }
}

void InlineListView::wheelEvent(QWheelEvent* event) {
  // The page around the list scrolls.
  event->ignore();
}

void InlineListView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Without a current row the key is still accepted, so it does not go on to the page.
      if (currentIndex().isValid()) emit rowActivated(currentIndex());
      event->accept();
      return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      event->ignore();
      return;
    default:
      QListView::keyPressEvent(event);
  }
}

}  // namespace orvane::app
