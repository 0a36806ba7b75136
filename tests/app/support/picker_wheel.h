#pragma once

// A wheel notch as the window system delivers it, and what a picker in a scrolled form does with
// it: passed on to the form while the user has not chosen the picker, taken once they have, and
// still taken after the change makes the form anew.

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

namespace orvane::app::testing {

// `notches` notches over the middle of `widget`, spontaneous as the window system's are, so the
// application passes a notch not taken on up the parents.
inline void wheelOver(QWidget* widget, int notches) {
  const QPointF at = QRectF(widget->rect()).center();
  QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  QApplication::sendEvent(widget, &event);
}

// Walks the picker named `name` in `form` (shown, its window able to take the focus) through a
// notch unchosen, a notch chosen that makes the form anew, and a notch on the picker made anew.
// Empty when all held, else what did not.
inline QString pickerWheelFailure(QWidget& form, const QString& name) {
  auto picker = [&form, &name]() -> QComboBox* {
    const QList<QComboBox*> found = form.findChildren<QComboBox*>(name);
    return found.size() == 1 ? found.front() : nullptr;
  };
  auto scrollOf = [](QWidget* widget) -> QScrollArea* {
    for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    return nullptr;
  };
  QComboBox* box = picker();
  if (!box) return QStringLiteral("no single picker named ") + name;
  QScrollArea* scroll = scrollOf(box);
  if (!scroll) return QStringLiteral("the picker is not in a scrolled form");
  scroll->ensureWidgetVisible(box);
  QScrollBar* bar = scroll->verticalScrollBar();
  if (bar->maximum() == 0) return QStringLiteral("the form is too short to scroll");
  const int before = box->currentIndex();
  // Toward the form's other end.
  const int scrolled = bar->value();
  wheelOver(box, bar->value() == bar->maximum() ? 1 : -1);
  if (box->currentIndex() != before) return QStringLiteral("an unchosen picker took the notch");
  if (bar->value() == scrolled) return QStringLiteral("the form did not scroll past an unchosen picker");

  QWidget* window = form.window();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) return QStringLiteral("the window did not become active");
  box->setFocus(Qt::TabFocusReason);
  if (!QTest::qWaitFor([box] { return box->hasFocus(); })) return QStringLiteral("the picker took no focus");
  // A notch up chooses the item before, down the one after.
  const int step = before > 0 ? 1 : -1;
  QPointer<QComboBox> old = box;
  wheelOver(box, step);
  const int chosen = box->currentIndex();
  if (chosen == before) return QStringLiteral("a chosen picker did not take the notch");
  if (!QTest::qWaitFor([&] { return !old && picker(); }, 20000))
    return QStringLiteral("the form was not made anew");
  box = picker();
  if (box->currentIndex() != chosen) return QStringLiteral("the picker made anew shows another choice");
  if (!QTest::qWaitFor([&] { return box->hasFocus(); }))
    return QStringLiteral("the picker lost its focus when the form was made anew");
  bar = scrollOf(box)->verticalScrollBar();
  QCoreApplication::processEvents();  // the form's scroll position put back
  const int kept = bar->value();
  wheelOver(box, -step);
  if (box->currentIndex() != before)
    return QStringLiteral("the picker made anew did not take the next notch");
  if (bar->value() != kept) return QStringLiteral("the next notch scrolled the form");
  return {};
}

}  // namespace orvane::app::testing
