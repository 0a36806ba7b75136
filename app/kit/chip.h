#pragma once

// A coloured capsule label, and its document-status form. Painted rather than built from widgets
// so table delegates can draw one per row without a widget each.

#include <functional>

#include <QColor>
#include <QSize>
#include <QString>
#include <QWidget>

#include "kit/chart_palette.h"

class QPainter;
class QFont;

namespace orvane::app {

namespace Chip {

// The font of a chip's text, derived from the given base font.
QFont font(const QFont& base);
QSize sizeHint(const QFont& base, const QString& text);
// Paints the capsule left-aligned and vertically centred in `rect`.
void paint(QPainter& painter, const QRect& rect, const QFont& base, const QString& text,
           const QColor& colour);

}  // namespace Chip

namespace StatusChip {

// The colour of a document status; anything unknown is the secondary text colour.
QColor color(const QString& status);

}  // namespace StatusChip

class ChipLabel : public QWidget {
  Q_OBJECT

 public:
  explicit ChipLabel(QWidget* parent = nullptr);
  // A colour taken from the palette of the moment (a role, the accent, the signal colours) is
  // taken again from the new one after a switch of the appearance, as a status's colour is.
  void setChip(const QString& text, const QColor& colour);
  // A colour made from the palette the chip paints with.
  void setChip(const QString& text, std::function<QColor(const QPalette&)> colour);
  void setChip(const QString& text, const AppearanceColor& colour);
  void setStatus(const QString& status);
  QString text() const { return text_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void present(const QString& text, std::function<QColor(const QPalette&)> colour);

  QString text_;
  std::function<QColor(const QPalette&)> colour_;
};

}  // namespace orvane::app
