/*
 * Supplies the colours, fonts and measurements of the capsule labels and paints them. paint()
 * sizes its capsule through size(), so a caller that measures first with the same font and padding
 * reserves exactly the space used.
 */
#include "screens/documents/chips.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include "kit/chip.h"
#include "kit/palette.h"

namespace orvane::app::Chips {

QColor statusColour(const QString& status, const QPalette& palette) {
  // One colour per status across the screens; unknown ones follow the given palette.
  const QColor colour = StatusChip::color(status);
  // The application's placeholder colour is read as "no colour of its own" and swapped for that of
  // the given palette.
  return colour == QApplication::palette().color(QPalette::PlaceholderText)
             ? palette.color(QPalette::PlaceholderText)
             : colour;
}

QColor teal() {
  return Palettes::isDark() ? QColor(0x5a, 0xc8, 0xd0) : QColor(0x20, 0x8c, 0x96);
}

QFont font(const QFont& base) {
  return Chip::font(base);
}

QSize size(const QString& text, const QFont& font, int padX, int padY) {
  // The padding counts on both sides: text 40 by 14 with the defaults gives 54 by 18.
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

QFont scaledFont(const QFont& base, double factor, QFont::Weight weight) {
  QFont f = base;
  // The base must be sized in points; pointSizeF() is -1 for a font set in pixels.
  f.setPointSizeF(base.pointSizeF() * factor);
  f.setWeight(weight);
  return f;
}

}  // namespace orvane::app
