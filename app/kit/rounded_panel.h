#pragma once

// A borderless, rounded panel behind other views: its fill is taken from the palette at every
// paint, so it follows a change of appearance.

#include <functional>

#include <QColor>
#include <QFrame>
#include <QPalette>

namespace orvane::app {

class RoundedPanel : public QFrame {
 public:
  using Fill = std::function<QColor(const QPalette&)>;
  RoundedPanel(Fill fill, double radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Fill fill_;
  double radius_;
};

}  // namespace orvane::app
