#pragma once

// Finding a sheet's or screen's widgets by object name: a missing one ends the test at once with
// its name, instead of a null pointer a few lines later.

#include <QString>
#include <QWidget>
#include <QtGlobal>

namespace orvane::app::testing {

template <class T>
T* child(QWidget& parent, const QString& name) {
  T* found = parent.findChild<T*>(name);
  if (!found) qFatal("no child %s", qPrintable(name));
  return found;
}

// Whether the named widget would be seen when `parent` is (it need not be on screen itself).
inline bool shown(QWidget& parent, const QString& name) {
  return child<QWidget>(parent, name)->isVisibleTo(&parent);
}

}  // namespace orvane::app::testing
