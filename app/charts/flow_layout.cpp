/*
 * Places items in left-aligned rows that wrap at the available width. One const pass, arrange,
 * computes the positions for everything: the height for a width, the preferred size and the final
 * geometry all come from it, so measuring and placing cannot disagree. Margins are taken off
 * before that pass and added back by its callers.
 */
#include "charts/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <limits>

namespace orvane::app {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int lineSpacing)
    : QLayout(parent), spacing_(spacing), lineSpacing_(lineSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt removes each one from the list before it is deleted.
FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setSpacings(int spacing, int lineSpacing) {
  spacing_ = spacing;
  lineSpacing_ = lineSpacing;
  invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

// With width 100, spacing 8 and items 40, 40 and 30 wide, the first two start at 0 and 48; the
// third would end at 96 + 30 = 126, so it opens a new row at 0. Empty items take no room and no
// spacing, which is why each result carries its item's index.
QList<FlowLayout::Placed> FlowLayout::arrange(int width, int* usedWidth, int* height) const {
  QList<Placed> placed;
  int x = 0, y = 0, rowHeight = 0, widest = 0;
  bool rowEmpty = true;
  for (int i = 0; i < items_.size(); ++i) {
    QLayoutItem* item = items_[i];
    if (item->isEmpty()) continue;
    const QSize natural = item->sizeHint();
    int w = natural.width(), h = natural.height();
    if (width > 0) {
      // An item wider than the row is narrowed to it, and its height is asked again because
      // wrapped text grows taller.
      w = std::min(width, natural.width());
      if (item->hasHeightForWidth()) h = item->heightForWidth(w);
    }
    int left = 0;
    if (!rowEmpty) {
      left = x + spacing_;
      // The largest int means unlimited width, which sizeHint uses to measure everything as a
      // single row.
      if (width != std::numeric_limits<int>::max() && left + w > width) {
        y += rowHeight + lineSpacing_;
        rowHeight = 0;
        left = 0;
      }
    }
    placed.append({i, QRect(left, y, w, h)});
    x = left + w;
    widest = std::max(widest, x);
    rowHeight = std::max(rowHeight, h);
    rowEmpty = false;
  }
  if (usedWidth) *usedWidth = widest;
  if (height) *height = rowEmpty ? 0 : y + rowHeight;
  return placed;
}

int FlowLayout::heightForWidth(int width) const {
  const QMargins m = contentsMargins();
  int height = 0;
  arrange(width - m.left() - m.right(), nullptr, &height);
  return height + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const {
  const QMargins m = contentsMargins();
  int used = 0, height = 0;
  arrange(std::numeric_limits<int>::max(), &used, &height);
  return QSize(used + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
  const QMargins m = contentsMargins();
  // Only the margins count, so the host may become narrower than its widest item.
  return QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const QRect inner = rect.marginsRemoved(contentsMargins());
  for (const Placed& p : arrange(inner.width()))
    items_[p.index]->setGeometry(p.rect.translated(inner.topLeft()));
}

}  // namespace orvane::app
