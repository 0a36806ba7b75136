#pragma once

// A screen's load after a change of the library, put off while the screen is out of sight in a
// shown window: a screen nobody looks at does no work for each change, only one load for the
// latest when it is shown again. The first load runs at once, so that a screen built ahead of use
// has its content ready for the first visit. Where the window itself is not shown (a snapshot
// being drawn, a test), every load runs at once.

#include <functional>

#include <QObject>

class QWidget;

namespace orvane::app {

class LoadWhenShown : public QObject {
  Q_OBJECT

 public:
  // `screen` is watched, not owned; the object lives as a child of `owner`, else of the screen.
  LoadWhenShown(QWidget* screen, std::function<void()> load, QObject* owner = nullptr);

  // Loads now, or owes the load until the screen is next shown.
  void request();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* screen_;
  std::function<void()> load_;
  bool loadedOnce_ = false;
  bool owed_ = false;
};

}  // namespace orvane::app
