#include "screens/documents/chips.h"

#include <QPainter>
#include <QPainterPath>

#include "kit/palette.h"

namespace orvane::app::Chips {

QColor statusColour(const QString& status, const QPalette& palette) {
  if (status == QLatin1String("processed")) return Palettes::green();
  if (status == QLatin1String("processing"))
    return Palettes::isDark() ? QColor(0x40, 0x9c, 0xff) : QColor(0x0a, 0x64, 0xd8);
  if (status == QLatin1String("new")) return Palettes::orange();
  if (status == QLatin1String("failed") || status == QLatin1String("locked")) return Palettes::red();
  return palette.color(QPalette::PlaceholderText);
}

QColor teal() {
  return Palettes::isDark() ? QColor(0x5a, 0xc8, 0xd0) : QColor(0x20, 0x8c, 0x96);
}

QFont font(const QFont& base) {
  QFont f = base;
  f.setPointSizeF(base.pointSizeF() * 0.85);
  f.setWeight(QFont::Medium);
  return f;
}

QSize size(const QString& text, const QFont& font, int padX, int padY) {
  const QFontMetrics metrics(font);
  return {metrics.horizontalAdvance(text) + 2 * padX, metrics.height() + 2 * padY};
}

QRect paint(QPainter& painter, const QPoint& topLeft, const QString& text, const QColor& colour,
            const QFont& font, int padX, int padY, double opacity) {
  const QRect rect(topLeft, size(text, font, padX, padY));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palettes::tint(colour, opacity));
  painter.drawRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
  painter.setPen(colour);
  painter.setFont(font);
  painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
  return rect;
}

}  // namespace orvane::app::Chips

namespace orvane::app {

DocumentChipLabel::DocumentChipLabel(const QString& text, const QColor& colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(text);
}

DocumentChipLabel* DocumentChipLabel::status(const QString& status, QWidget* parent) {
  auto* chip = new DocumentChipLabel(status, QColor(), parent);
  chip->status_ = status;
  chip->setObjectName("statusChip");
  return chip;
}

QSize DocumentChipLabel::sizeHint() const {
  return Chips::size(text_, Chips::font(font()));
}

void DocumentChipLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor colour = status_.isEmpty() ? colour_ : Chips::statusColour(status_, palette());
  const QSize s = sizeHint();
  Chips::paint(painter, QPoint(0, (height() - s.height()) / 2), text_, colour, Chips::font(font()));
}

}  // namespace orvane::app

namespace orvane::app {

QFont scaledFont(const QFont& base, double factor, QFont::Weight weight) {
  QFont f = base;
  f.setPointSizeF(base.pointSizeF() * factor);
  f.setWeight(weight);
  return f;
}

}  // namespace orvane::app
