#pragma once

// The items of the window toolbar that belong to the visible screen: the visit summary button on
// the dashboard (and with no screen chosen), the chart-period picker on Labs & Vitals and on
// Activity, each bound to its own stored period, and nothing visible on the other screens.

#include <optional>

#include <QWidget>

#include "model/sidebar_item.h"

class QStackedWidget;
class QToolButton;

namespace orvane::app {

class AppModel;
class RangePicker;

class ScreenToolbar : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenToolbar(AppModel& model, QWidget* parent = nullptr);

  // The stored period of a screen with a chart-period picker, and its value when never chosen.

  QToolButton* visitSummaryButton() const { return visitSummary_; }
  RangePicker* rangePicker() const { return range_; }
  // The item row shown now.
  QWidget* currentItems() const;

 private:
  void refresh();

  AppModel& model_;
  QStackedWidget* pages_;
  QWidget* empty_;
  QToolButton* visitSummary_;
  RangePicker* range_;
  // The screen whose period the picker shows.
  std::optional<SidebarItem> rangeScreen_;
};

}  // namespace orvane::app
