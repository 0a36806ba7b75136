#pragma once

// The end of the automation tour: the screens with the longest content are scrolled through to
// their ends, as a user would. The tour asks a screen here; the screen answers when it is done.
// Each model has its own (AppModel::tourScroll()), so that a tour reaches only that model's screens.

#include <QMetaMethod>
#include <QObject>

#include "model/sidebar_item.h"

namespace orvane::app {

class TourScroll : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  void request(SidebarItem item) { emit requested(item); }
  // Whether any screen takes requests: a model without a window has none to scroll.
  bool hasScreens() const { return isSignalConnected(QMetaMethod::fromSignal(&TourScroll::requested)); }
  // The screen asked last has scrolled through to its end.
  void finish() { emit finished(); }

 signals:
  void requested(orvane::app::SidebarItem item);
  void finished();
};

}  // namespace orvane::app
