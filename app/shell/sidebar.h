#pragma once

// The sidebar: the screens in three sections, the Inbox & Processing badge, the Doctor Visit
// Summary button and, while work runs, the activity footer.

#include <QListWidget>
#include <QWidget>

#include "model/sidebar_item.h"

class QLabel;

namespace orvane::app {

class ActivityText;
class AppModel;
class Spinner;

class SidebarView : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarView(AppModel& model, QWidget* parent = nullptr);

  QListWidget* list() const { return list_; }
  // The number shown on the Inbox & Processing row; 0 shows none.
  int badgeCount() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void buildList();
  void buildFooter();
  void syncSelection();
  void refreshBadge();
  void fitWidth();
  void refreshActivity();
  void applyColours();

  static constexpr int minimumSidebarWidth = 190;

  AppModel& model_;
  QListWidget* list_;
  QWidget* footer_;
  Spinner* spinner_;
  ActivityText* activity_;
  bool syncing_ = false;
};

}  // namespace orvane::app
