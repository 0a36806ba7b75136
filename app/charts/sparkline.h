#pragma once
// A word-sized line chart beside a name in a list row: no axes, no labels, no interaction.
#include <QList>
#include <QWidget>

#include "kit/chart_palette.h"

namespace orvane::app {

class Sparkline : public QWidget {
  Q_OBJECT

 public:
  Sparkline(QList<double> values, AppearanceColor color, QWidget* parent = nullptr);

  const QList<double>& values() const { return values_; }
  void setValues(QList<double> values);
  void setColor(AppearanceColor color);

  // Shortens a series to `count` values by averaging consecutive slices.
  static QList<double> condense(const QList<double>& values, int count);
  // The drawn points for a frame, in drawing order (empty below two values).
  static QList<QPointF> layout(const QList<double>& values, QSizeF size);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<double> values_;
  AppearanceColor color_;
};

}  // namespace orvane::app
