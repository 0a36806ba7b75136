#pragma once

// Pages through the numbered viewing copies of a study one slice at a time: a choice of stack, a
// dark image area, buttons with a counter, a slider and the arrow keys. One decode runs at a time
// with only the newest request waiting; the neighbours are decoded ahead once nothing waits.

#include <vector>

#include <QImage>
#include <QWidget>

#include "core/store/imaging_study.h"
#include "model/latest_only.h"

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;

namespace orvane::app {

class AppModel;

// The black surface the slice is drawn on; it takes the arrow keys and vertical drags.
class SliceArea : public QWidget {
  Q_OBJECT

 public:
  explicit SliceArea(QWidget* parent = nullptr);
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }

 signals:
  void stepRequested(int delta);
  void dragged(double dy);
  void dragEnded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  QPointF press_;
  bool dragging_ = false;
};

class SliceBrowser : public QWidget {
  Q_OBJECT

 public:
  SliceBrowser(AppModel& model, std::vector<ImageStack> stacks, QWidget* parent = nullptr);

  int stackIndex() const { return stack_; }
  int position() const { return position_; }
  void chooseStack(int index);
  void setPosition(int position);
  void step(int delta);
  SliceArea* area() const { return area_; }

 signals:
  // A slice's picture (or nothing) reached the screen.
  void shown(int position);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int count() const;
  std::optional<QString> fileAt(int position) const;
  void load();
  void readAhead();
  void refreshControls();

  AppModel& model_;
  std::vector<ImageStack> stacks_;
  int stack_ = 0;
  int position_ = 0;
  std::optional<int> dragStart_;
  bool shownOnce_ = false;
  LatestOnly loads_;
  QComboBox* picker_;
  QToolButton* previous_;
  QLabel* counter_;
  QToolButton* next_;
  QToolButton* open_;
  SliceArea* area_;
  QSlider* slider_;
};

}  // namespace orvane::app
