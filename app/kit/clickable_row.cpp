/*
 * Makes a frame act as one button. The active flag gates new presses, the keys and the highlight,
 * while the pressed flag ties a release to an earlier left press, so clicked needs both to happen
 * on the row.
 */
#include "kit/clickable_row.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "kit/palette.h"

namespace orvane::app {

ClickableRow::ClickableRow(QWidget* parent) : QFrame(parent) {
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void ClickableRow::setActive(bool active) {
  active_ = active;
  setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // NoFocus takes an inactive row out of the Tab order, so the keyboard skips it.
  setFocusPolicy(active ? Qt::TabFocus : Qt::NoFocus);
  update();
}

void ClickableRow::mousePressEvent(QMouseEvent* event) {
  if (active_ && event->button() == Qt::LeftButton) {
    pressed_ = true;
    // Accepting the press makes this widget receive the matching release, even when the pointer
    // has left it by then.
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
}

void ClickableRow::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && rect().contains(event->position().toPoint());
  // Cleared for a release outside too, so a press dragged away cannot count towards a later click.
  pressed_ = false;
  if (click) {
    emit clicked();
    return;
  }
  QFrame::mouseReleaseEvent(event);
}

void ClickableRow::keyPressEvent(QKeyEvent* event) {
  if (active_ &&
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
    emit clicked();
    return;
  }
  QFrame::keyPressEvent(event);
}

void ClickableRow::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QFrame::enterEvent(event);
}

void ClickableRow::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QFrame::leaveEvent(event);
}

void ClickableRow::paintEvent(QPaintEvent* event) {
  if (active_ && (hovered_ || hasFocus())) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Focus takes precedence over hover: a row with both gets the stronger 0.16 tint.
    painter.setBrush(Palettes::tint(palette().color(QPalette::Highlight), hasFocus() ? 0.16 : 0.08));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
  }
  QFrame::paintEvent(event);
}

}  // namespace orvane::app
