#include "kit/focused_wheel.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

namespace orvane::app::FocusedWheel {

namespace {

class UnfocusedWheelPass : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel || static_cast<QWidget*>(watched)->hasFocus()) return false;
    // Not taken here and not accepted: the application hands it on to the parents.
    event->ignore();
    return true;
  }
};

}  // namespace

void guard(QWidget* widget) {
  static const QString name = QStringLiteral("unfocusedWheelPass");
  if (!widget || widget->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
  // The default policy of these widgets also takes focus from the wheel, which would let the first
  // notch both focus and change them.
  widget->setFocusPolicy(Qt::StrongFocus);
  auto* pass = new UnfocusedWheelPass(widget);
  pass->setObjectName(name);
  widget->installEventFilter(pass);
}

void guardAll(QWidget* form) {
  if (!form) return;
  for (QComboBox* box : form->findChildren<QComboBox*>()) guard(box);
  for (QAbstractSpinBox* box : form->findChildren<QAbstractSpinBox*>()) guard(box);
}

}  // namespace orvane::app::FocusedWheel
