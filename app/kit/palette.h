#pragma once

// The two appearances of the application: the Fusion style with explicit light and dark
// palettes, so the window looks the same whatever desktop theme is around it.

#include <QColor>
#include <QPalette>

namespace orvane::app {

enum class Appearance { light, dark };

namespace Palettes {

QPalette make(Appearance appearance);
// Sets the palette on the application (and the style, the first time) and drops icons drawn for
// the old one; widgets that follow the palette are told afterwards.
void apply(Appearance appearance);
Appearance current();
bool isDark();
// A colour of the accent family that reads well on the current background.
QColor orange();
QColor green();
QColor red();
// The sidebar's background, a shade apart from the window's.
QColor sidebar();
// A colour at an opacity.
QColor tint(QColor colour, double opacity);

}  // namespace Palettes

}  // namespace orvane::app
