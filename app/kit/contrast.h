#pragma once

// How well text reads on a fill, and the fill of primary controls made to read well.

#include <QColor>
#include <QPalette>

namespace orvane::app::Palettes {

// The contrast ratio of two opaque colours, from 1 to 21 (relative luminance, as accessibility
// guidelines measure it).
double contrast(const QColor& a, const QColor& b);
// The fill of a primary control: the accent, darkened until its text (HighlightedText) reads at
// 4.5:1 or better.
QColor accentFill(const QPalette& palette);

}  // namespace orvane::app::Palettes
