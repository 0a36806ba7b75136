#pragma once

// Finding a sheet's or screen's widgets by object name: a missing one ends the test at once with
// its name, instead of a null pointer a few lines later; and reading a tooltip as it shows.

#include <QString>
#include <QTextDocument>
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

// A tooltip's text as Qt shows it: as rich text when it looks like markup, else as written.
inline QString shownToolTip(const QString& tip) {
  if (!Qt::mightBeRichText(tip)) return tip;
  QTextDocument document;
  document.setHtml(tip);
  return document.toPlainText();
}

}  // namespace orvane::app::testing
