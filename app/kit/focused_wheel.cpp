#include "kit/focused_wheel.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace orvane::app::FocusedWheel {

namespace {

class UnfocusedWheelPass : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Wheel || !widget || widget->hasFocus()) return false;
    // The form around it scrolls instead. Handed to the scroll area's viewport at once: left to
    // the parents, the notch is not always passed on past the box.
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
        QCoreApplication::sendEvent(area->viewport(), event);
        return true;
      }
    }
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

QString focusedName(const QWidget* form) {
  const QWidget* focused = QApplication::focusWidget();
  return form && focused && form->isAncestorOf(focused) ? focused->objectName() : QString();
}

void refocus(QWidget* form, const QString& name) {
  if (!form || name.isEmpty()) return;
  const QList<QWidget*> named = form->findChildren<QWidget*>(name);
  // A name that several widgets share says nothing of which one the user chose.
  if (named.size() == 1) named.front()->setFocus(Qt::OtherFocusReason);
}

}  // namespace orvane::app::FocusedWheel
