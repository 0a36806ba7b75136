#include "kit/load_when_shown.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace orvane::app {

const QString LoadWhenShown::updatingText = QStringLiteral("Updating…");

LoadWhenShown::LoadWhenShown(QWidget* screen, std::function<void()> load, std::function<bool()> working,
                             QObject* owner)
    : QObject(owner ? owner : screen), screen_(screen), load_(std::move(load)), working_(std::move(working)) {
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

bool LoadWhenShown::updating() const {
  return veil_ && !veil_->isHidden();
}

void LoadWhenShown::workEnded() {
  if (!updating() || checkQueued_) return;
  // After what is already queued: a screen that lays its result out a moment after it lands does
  // so before it is uncovered.
  checkQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    checkQueued_ = false;
    uncoverWhenDone();
  });
}

void LoadWhenShown::uncoverWhenDone() {
  if (updating() && !(working_ && working_())) veil_->hide();
}

void LoadWhenShown::cover() {
  if (!veil_) {
    veil_ = new QLabel(updatingText, screen_);
    veil_->setObjectName(QStringLiteral("updatingState"));
    veil_->setAlignment(Qt::AlignCenter);
    veil_->setTextFormat(Qt::PlainText);
    veil_->setAutoFillBackground(true);
    veil_->setBackgroundRole(QPalette::Window);
    veil_->setForegroundRole(QPalette::PlaceholderText);
  }
  veil_->setGeometry(screen_->rect());
  veil_->raise();
  veil_->show();
}

bool LoadWhenShown::eventFilter(QObject* watched, QEvent* event) {
  if (watched != screen_) return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Show:
      if (owed_) {
        request();
        // Covered before the first paint, unless the load was done at once.
        if (working_ && working_()) cover();
      }
      break;
    case QEvent::Resize:
      if (veil_) veil_->setGeometry(screen_->rect());
      break;
    case QEvent::ChildAdded:
      // A part the screen adds while it is covered stays under the cover.
      if (updating()) veil_->raise();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace orvane::app
