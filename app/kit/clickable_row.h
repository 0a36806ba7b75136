#pragma once

// A row of a list made of widgets that acts as one button: the whole rectangle takes the click,
// the pointer hovers it, Return or Space press it from the keyboard, and a screen reader hears it
// as one push button with its own label.

#include <QFrame>

namespace orvane::app {

class ClickableRow : public QFrame {
  Q_OBJECT

 public:
  explicit ClickableRow(QWidget* parent = nullptr);
  // A row that does nothing when clicked keeps its look but takes no clicks.
  void setActive(bool active);
  bool isActive() const { return active_; }

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool active_ = true;
  bool hovered_ = false;
  bool pressed_ = false;
};

}  // namespace orvane::app
