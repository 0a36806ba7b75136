/*
 * Draws a faint full ring with a stronger arc turning over it, and builds a centred waiting page
 * around one. A timer advances the angle and asks for a repaint; it is started by the show event
 * and stopped by the hide event, so a hidden spinner causes no wake-ups.
 */
#include "kit/spinner.h"

#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>

namespace orvane::app {

Spinner::Spinner(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
  setFixedSize(diameter, diameter);
  timer_.setInterval(60);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees at 60 ms make one turn in 720 ms; the remainder keeps the angle
    // between 0 and 330.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal width = std::max(1.5, diameter_ / 8.0);
  const QRectF box = QRectF(rect()).adjusted(width, width, -width, -width);
  QColor track = palette().color(QPalette::WindowText);
  track.setAlphaF(0.15f);
  painter.setPen(QPen(track, width));
  painter.drawEllipse(box);
  QPen arc(palette().color(QPalette::WindowText), width);
  arc.setCapStyle(Qt::RoundCap);
  painter.setPen(arc);
  // Qt counts arc angles anticlockwise in sixteenths of a degree, so the minus sign turns the 100
  // degree arc clockwise.
  painter.drawArc(box, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent*) {
  timer_.start();
}
void Spinner::hideEvent(QHideEvent*) {
  timer_.stop();
}

QWidget* busyPage(const QString& label, QWidget* parent, int margin) {
  auto* page = new QWidget(parent);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->addStretch(1);
  layout->addWidget(new Spinner(24, page), 0, Qt::AlignHCenter);
  auto* text = new QLabel(label, page);
  text->setObjectName("busyLabel");
  text->setTextFormat(Qt::PlainText);
  text->setForegroundRole(QPalette::PlaceholderText);
  text->setAlignment(Qt::AlignHCenter);
  layout->addWidget(text);
  layout->addStretch(1);
  return page;
}

}  // namespace orvane::app
