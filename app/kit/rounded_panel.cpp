/*
 * Fills a rounded rectangle without an outline, asking the fill callback for its colour at each
 * paint; the callback must not be empty, since calling it would throw.
 */
#include "kit/rounded_panel.h"

#include <QPainter>

namespace orvane::app {

RoundedPanel::RoundedPanel(Fill fill, double radius, QWidget* parent)
    : QFrame(parent), fill_(std::move(fill)), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_(palette()));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

}  // namespace orvane::app
