#pragma once

// The detail area's screens: every screen in the model's mounted set (and the selected one) is
// built once and kept alive; switching only hides one and shows another, so a screen keeps its
// scroll position, selection and loaded data while out of sight.

#include <map>
#include <optional>

#include <QWidget>

#include "model/sidebar_item.h"

namespace orvane::app {

class AppModel;

class ScreenHost : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenHost(AppModel& model, QWidget* parent = nullptr);

  // The screen a widget belongs to, or nothing outside a hosted screen.
  static std::optional<SidebarItem> screenOf(const QWidget* widget);
  // Whether the widget sits on the screen on view.
  static bool isOnVisibleScreen(const QWidget* widget);

  QWidget* screen(SidebarItem item) const;
  // Moves the keyboard focus into the shown screen: its first list that takes focus from the
  // keyboard, else its first such control. A screen chosen from the keyboard is used from it.
  void focusShownScreen();
  std::optional<SidebarItem> shown() const { return shown_; }
  QSize sizeHint() const override { return {1100, 700}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply();
  QWidget* build(SidebarItem item);

  AppModel& model_;
  std::map<SidebarItem, QWidget*> hosts_;
  std::optional<SidebarItem> shown_;
};

// The page of a screen that is not built yet: its symbol and title.
QWidget* makePlaceholderScreen(SidebarItem item, QWidget* parent);

}  // namespace orvane::app
