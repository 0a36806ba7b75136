#pragma once

// Capsule labels of the documents screens: a text in a colour on a capsule of that colour at low
// opacity, and the status form of it. Painted directly by the list's delegate and wrapped in a
// small widget elsewhere.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QWidget>

class QPainter;

namespace orvane::app {

// The base font at a factor of its size and a weight, for the documents screens' type scale.
QFont scaledFont(const QFont& base, double factor, QFont::Weight weight = QFont::Normal);

}  // namespace orvane::app

namespace orvane::app::Chips {

QColor statusColour(const QString& status, const QPalette& palette);
QColor teal();
// The caption font at medium weight.
QFont font(const QFont& base);
QSize size(const QString& text, const QFont& font, int padX = 7, int padY = 2);
// Paints the capsule with its text at the rectangle's top-left; returns the rectangle used.
QRect paint(QPainter& painter, const QPoint& topLeft, const QString& text, const QColor& colour,
            const QFont& font, int padX = 7, int padY = 2, double opacity = 0.15);

}  // namespace orvane::app::Chips
