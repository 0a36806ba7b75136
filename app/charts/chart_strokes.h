#pragma once

// Drawing many translucent marks of a chart at once.

#include <QLineF>
#include <QList>
#include <QPen>

class QPainter;

namespace orvane::app {

// Draws `lines` with `pen`, as one drawLine each would. Qt's raster engine hands every translucent
// fill of more than a few dozen scanlines to threads of its own and waits for them, which costs far
// more than the fill itself when a chart draws hundreds of such marks. Vertical strokes that are too
// far apart to touch are therefore drawn opaque into a layer laid over the painter once at the pen's
// opacity: the same pixels, to a rounding. Vertical strokes that may overlap go into several such
// layers, so that where they cross they still darken each other; other strokes are drawn one by one.
void drawTranslucentStrokes(QPainter& painter, const QList<QLineF>& lines, const QPen& pen);

}  // namespace orvane::app
