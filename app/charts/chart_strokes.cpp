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

// Every line vertical and finite.
bool allVertical(const QList<QLineF>& lines) {
  return std::all_of(lines.begin(), lines.end(),
                     [](const QLineF& line) { return line.x1() == line.x2() && std::isfinite(line.x1()); });
}

// The lines in groups whose members stand out of reach of each other's antialiased edge: each line
// goes to the first group whose rightmost line is far enough to its left.
std::vector<QList<QLineF>> apartGroups(QList<QLineF> lines, double width) {
  std::sort(lines.begin(), lines.end(), [](const QLineF& a, const QLineF& b) { return a.x1() < b.x1(); });
  std::vector<QList<QLineF>> groups;
  for (const QLineF& line : lines) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const QList<QLineF>& g) { return line.x1() - g.back().x1() >= width + 2; });
    if (group == groups.end()) {
      groups.emplace_back();
      group = std::prev(groups.end());
    }
    group->append(line);
  }
  return groups;
}

// Draws lines that stand apart opaque into a layer laid over the painter at the pen's opacity.
void drawApart(QPainter& painter, const QImage& target, const QList<QLineF>& lines, const QPen& pen) {
  const QColor color = pen.color();
  const double width = std::max(1.0, pen.widthF());
  QRectF bounds;
  for (const QLineF& line : lines) bounds |= QRectF(line.p1(), line.p2()).normalized();
  // The layer covers whole pixels of the target, so it is laid over it without resampling.
  const qreal ratio = target.devicePixelRatio();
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

}  // namespace

void drawTranslucentStrokes(QPainter& painter, const QList<QLineF>& lines, const QPen& pen) {
  const auto oneByOne = [&](const QList<QLineF>& some) {
    painter.setPen(pen);
    for (const QLineF& line : some) painter.drawLine(line);
  };
  const auto* target = dynamic_cast<const QImage*>(painter.device());
  if (pen.color().alpha() == 255 || lines.size() < kLayeredFrom || !target ||
      !painter.transform().isIdentity() || !allVertical(lines)) {
    oneByOne(lines);
    return;
  }
  // Strokes of one colour darken each other alike in any order, so strokes that may overlap are
  // laid in separate layers, each of strokes that stand apart.
  for (const QList<QLineF>& group : apartGroups(lines, std::max(1.0, pen.widthF()))) {
    if (group.size() < kLayeredFrom)
      oneByOne(group);
    else
      drawApart(painter, *target, group, pen);
  }
}

}  // namespace orvane::app
