#pragma once

// Finding a sheet's or screen's widgets by object name in application tests.

#include <QWidget>
#include <QtGlobal>

namespace orvane::app::testing {

// The named child; a missing one ends the test program with its name.
template <class T>
T* child(QWidget& parent, const QString& name) {
  T* found = parent.findChild<T*>(name);
  if (!found) qFatal("no child %s", qPrintable(name));
  return found;
}

// Whether the named child would be on view when its window is.
inline bool shown(QWidget& parent, const QString& name) {
  return child<QWidget>(parent, name)->isVisibleTo(&parent);
}

}  // namespace orvane::app::testing
