/*
 * Draws short text in a rounded capsule filled with a faint tint of the text's own colour. The
 * Chip functions measure and paint with one derived font, and ChipLabel wraps them in a widget.
 * Each of its setters ends in present, which stores the text and a function that yields the
 * colour. paintEvent calls that function with the current palette, so the colour is worked out at
 * each paint, not when it is set.
 */
#include "kit/chip.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include "kit/live_palette.h"
#include "kit/palette.h"

namespace orvane::app {

namespace {

constexpr int insetX = 7;
constexpr int insetY = 2;

}  // namespace

QFont Chip::font(const QFont& base) {
  QFont font = base;
  // A base font sized in pixels reports a point size of -1, which would scale to nonsense, so 9
  // points stand in. A 10 point base gives 8.5.
  font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
  font.setWeight(QFont::Medium);
  return font;
}

QSize Chip::sizeHint(const QFont& base, const QString& text) {
  // Callers pass the undiminished base font: this and paint each derive the chip's font
  // themselves, and a derived one would shrink twice.
  const QFontMetrics metrics(font(base));
  return {metrics.horizontalAdvance(text) + 2 * insetX, metrics.height() + 2 * insetY};
}

void Chip::paint(QPainter& painter, const QRect& rect, const QFont& base, const QString& text,
                 const QColor& colour) {
  const QSize size = sizeHint(base, text).boundedTo(rect.size());
  // In a rectangle 30 high, a capsule 20 high starts 5 below the top.
  const QRect capsule(rect.left(), rect.top() + (rect.height() - size.height()) / 2, size.width(),
                      size.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  const double radius = capsule.height() / 2.0;
  path.addRoundedRect(QRectF(capsule), radius, radius);
  painter.fillPath(path, Palettes::tint(colour, 0.15));
  painter.setFont(font(base));
  painter.setPen(colour);
  painter.drawText(capsule.adjusted(insetX, 0, -insetX, 0), Qt::AlignCenter | Qt::TextSingleLine, text);
  painter.restore();
}

QColor StatusChip::color(const QString& status) {
  if (status == QLatin1String("processed")) return Palettes::green();
  if (status == QLatin1String("processing"))
    return Palettes::isDark() ? QColor(0x4d, 0xa3, 0xff) : QColor(0x1a, 0x6f, 0xdf);
  if (status == QLatin1String("new")) return Palettes::orange();
  if (status == QLatin1String("failed") || status == QLatin1String("locked")) return Palettes::red();
  return QApplication::palette().color(QPalette::PlaceholderText);
}

ChipLabel::ChipLabel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChipLabel::setChip(const QString& text, const QColor& colour) {
  present(text, [taken = LivePalette::taken(colour)](const QPalette&) { return taken(); });
}

void ChipLabel::setChip(const QString& text, std::function<QColor(const QPalette&)> colour) {
  present(text, std::move(colour));
}

void ChipLabel::setChip(const QString& text, const AppearanceColor& colour) {
  present(text, [colour](const QPalette& palette) { return colour.resolve(palette); });
}

void ChipLabel::setStatus(const QString& status) {
  present(status, [status](const QPalette&) { return StatusChip::color(status); });
}

void ChipLabel::present(const QString& text, std::function<QColor(const QPalette&)> colour) {
  text_ = text;
  colour_ = std::move(colour);
  // The fixed size policy holds the widget to its sizeHint, which depends on the text, so the
  // layout must be told as well as the painter.
  updateGeometry();
  update();
}

QSize ChipLabel::sizeHint() const {
  return Chip::sizeHint(font(), text_);
}

void ChipLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Until a setter has run, colour_ is empty, and calling an empty std::function throws.
  Chip::paint(painter, rect(), font(), text_, colour_ ? colour_(palette()) : QColor());
}

}  // namespace orvane::app
