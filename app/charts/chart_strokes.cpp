#include "charts/chart_strokes.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane::app {

namespace {

// Fewer marks than this cost little one by one.
constexpr qsizetype kLayeredFrom = 8;

// Whether every line is vertical and no two come within reach of each other's antialiased edge.
bool apartAndVertical(const QList<QLineF>& lines, double width) {
  std::vector<double> xs;
  xs.reserve(static_cast<std::size_t>(lines.size()));
  for (const QLineF& line : lines) {
    if (line.x1() != line.x2() || !std::isfinite(line.x1())) return false;
    xs.push_back(line.x1());
  }
  std::sort(xs.begin(), xs.end());
  for (std::size_t i = 1; i < xs.size(); ++i)
    if (xs[i] - xs[i - 1] < width + 2) return false;
  return true;
}

}  // namespace

void drawTranslucentStrokes(QPainter& painter, const QList<QLineF>& lines, const QPen& pen) {
  const QColor color = pen.color();
  const double width = std::max(1.0, pen.widthF());
  const auto* target = dynamic_cast<const QImage*>(painter.device());
  if (color.alpha() == 255 || lines.size() < kLayeredFrom || !target || !painter.transform().isIdentity() ||
      !apartAndVertical(lines, width)) {
    painter.setPen(pen);
    for (const QLineF& line : lines) painter.drawLine(line);
    return;
  }
  QRectF bounds;
  for (const QLineF& line : lines) bounds |= QRectF(line.p1(), line.p2()).normalized();
  // The layer covers whole pixels of the target, so it is laid over it without resampling.
  const qreal ratio = target->devicePixelRatio();
  const QRectF reach = bounds.adjusted(-width - 1, -width - 1, width + 1, width + 1);
  const QRect pixels = QRectF(reach.topLeft() * ratio, reach.size() * ratio).toAlignedRect();
  const QPointF origin = QPointF(pixels.topLeft()) / ratio;
  QImage layer(pixels.size(), QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(ratio);
  layer.fill(Qt::transparent);
  {
    QPainter strokes(&layer);
    strokes.setRenderHints(painter.renderHints());
    strokes.translate(-origin);
    QPen opaque = pen;
    QColor solid = color;
    solid.setAlpha(255);
    opaque.setColor(solid);
    strokes.setPen(opaque);
    for (const QLineF& line : lines) strokes.drawLine(line);
  }
  painter.save();
  painter.setOpacity(painter.opacity() * color.alphaF());
  painter.drawImage(origin, layer);
  painter.restore();
}

}  // namespace orvane::app
