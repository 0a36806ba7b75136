/*
 * Draws a row of numbers as a small line with a dot on its last value, scaled to fill the widget.
 * Non-finite values are dropped on the way in, so the scaling can rely on real numbers. Each paint
 * lays the points out afresh from the current size and strokes them.
 */
#include "charts/sparkline.h"

#include "charts/series_transforms.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace orvane::app {

namespace {

QList<double> finiteOnly(QList<double> values) {
  values.removeIf([](double v) { return !std::isfinite(v); });
  return values;
}

}  // namespace

Sparkline::Sparkline(QList<double> values, AppearanceColor color, QWidget* parent)
    : QWidget(parent), values_(finiteOnly(std::move(values))), color_(color) {
  // Clicks and hovers go to whatever lies beneath, so the line does not block its row.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sparkline::setValues(QList<double> values) {
  values_ = finiteOnly(std::move(values));
  update();
}

void Sparkline::setColor(AppearanceColor color) {
  color_ = color;
  update();
}

QList<double> Sparkline::condense(const QList<double>& input, int count) {
  return condensed(input, count);
}

QList<QPointF> Sparkline::layout(const QList<double>& values, QSizeF size) {
  const qsizetype n = values.size();
  if (n < 2) return {};
  const auto [lowIt, highIt] = std::minmax_element(values.cbegin(), values.cend());
  const double low = *lowIt, range = *highIt - *lowIt;
  const double w = size.width(), h = size.height();
  QList<QPointF> points;
  points.reserve(n);
  for (qsizetype i = 0; i < n; ++i) {
    // The line runs from x = 1 to w - 4, leaving room for the end dot: three values in a width of
    // 65 land at 1, 31 and 61.
    const double x = 1 + (w - 5) * static_cast<double>(i) / static_cast<double>(n - 1);
    // Equal values have no range to divide by and lie flat at half height.
    const double y = range > 0 ? 3 + (h - 6) * (1 - (values[i] - low) / range) : h / 2;
    points.append(QPointF(x, y));
  }
  return points;
}

void Sparkline::paintEvent(QPaintEvent*) {
  const QList<QPointF> points = layout(values_, size());
  if (points.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor color = color_.resolve(palette());
  QPen pen(withOpacity(color, 0.75), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.drawPolyline(points.constData(), static_cast<int>(points.size()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  const QPointF last = points.back();
  painter.drawEllipse(QRectF(last.x() - 2, last.y() - 2, 4, 4));
}

}  // namespace orvane::app
