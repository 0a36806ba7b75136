#include "kit/load_when_shown.h"

#include <QEvent>
#include <QWidget>

namespace orvane::app {

LoadWhenShown::LoadWhenShown(QWidget* screen, std::function<void()> load, QObject* owner)
    : QObject(owner ? owner : screen), screen_(screen), load_(std::move(load)) {
  screen_->installEventFilter(this);
}

void LoadWhenShown::request() {
  if (loadedOnce_ && screen_->window()->isVisible() && !screen_->isVisible()) {
    owed_ = true;
    return;
  }
  owed_ = false;
  loadedOnce_ = true;
  load_();
}

bool LoadWhenShown::eventFilter(QObject* watched, QEvent* event) {
  if (watched == screen_ && event->type() == QEvent::Show && owed_) request();
  return QObject::eventFilter(watched, event);
}

}  // namespace orvane::app
