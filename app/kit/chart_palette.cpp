/*
 * Turns packed 0xRRGGBB pairs and palette roles into the colours charts paint with, choosing
 * between the two values of a pair by a dark flag that isDarkPalette can supply.
 */
#include "kit/chart_palette.h"

#include <array>

namespace orvane::app {

bool isDarkPalette(const QPalette& palette) {
  // Lightness runs from 0 to 255, so exactly 128 still counts as light.
  return palette.color(QPalette::Window).lightness() < 128;
}

QColor AppearanceColor::resolve(bool dark) const {
  const quint32 value = dark ? dark_ : light_;
  // For 0x2A78D6 the shifts and masks give 42, 120 and 214, each divided by 255; the result is
  // opaque.
  return QColor::fromRgbF(((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                          (value & 0xFF) / 255.0f, 1.0f);
}

const AppearanceColor& chatChartColor(int position) {
  static constexpr std::array<AppearanceColor, 6> palette{SeriesColor::documents,
                                                          SeriesColor::appleHealth,
                                                          SeriesColor::secondary,
                                                          AppearanceColor{0xEDA100, 0xC98500},
                                                          AppearanceColor{0xE87BA4, 0xD55181},
                                                          AppearanceColor{0x6250D6, 0x9085E9}};
  // A C++ remainder keeps the sign of the dividend, so 6 is added before the second modulo: -1
  // becomes 5, and 7 becomes 1.
  return palette[static_cast<size_t>(((position % 6) + 6) % 6)];
}

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QColor secondaryColor(const QPalette& palette) {
  // The secondary label colour: the text colour at reduced strength, as the platform draws it.
  return withOpacity(palette.color(QPalette::WindowText), 0.55);
}

QColor accentColor(const QPalette& palette) {
  return palette.color(QPalette::Highlight);
}

}  // namespace orvane::app
