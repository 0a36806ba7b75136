/*
 * Builds labels that never interpret their text as markup, and gives widgets a quieter look.
 */
#include "screens/imaging/imaging_text.h"

#include "kit/chart_palette.h"
#include "kit/live_palette.h"

namespace orvane::app::ImagingText {

QLabel* plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

void makeSecondary(QWidget* widget, double scale) {
  LivePalette::setRole(widget, QPalette::WindowText, secondaryColor);
  if (scale != 1.0) {
    QFont font = widget->font();
    // The factor applies to the current size, so calling twice with 0.85 gives about 0.72.
    font.setPointSizeF(font.pointSizeF() * scale);
    widget->setFont(font);
  }
}

}  // namespace orvane::app::ImagingText
