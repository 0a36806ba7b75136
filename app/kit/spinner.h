#pragma once

// An indeterminate progress spinner: a turning arc in the text colour.

#include <QTimer>
#include <QWidget>

namespace orvane::app {

class Spinner : public QWidget {
  Q_OBJECT

 public:
  explicit Spinner(int diameter = 16, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int angle_ = 0;
  QTimer timer_;
};

// A page that waits: a spinner above a secondary label ("Preparing…"), centred, inside `margin`.
QWidget* busyPage(const QString& label, QWidget* parent, int margin = 0);

}  // namespace orvane::app
