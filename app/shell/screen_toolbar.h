#pragma once

// The items of the window toolbar that belong to the visible screen: the visit summary button on
// the dashboard (and with no screen chosen), the conversation controls on Ask, the chart-period
// picker on Labs & Vitals and on Activity, each bound to its own stored period, and nothing
// visible on the other screens.

#include <optional>

#include <QStringList>
#include <QWidget>

#include "model/ask_toolbar.h"
#include "model/sidebar_item.h"

class QMenu;
class QStackedWidget;
class QToolButton;

namespace orvane::app {

class AppModel;
class RangePicker;

class ScreenToolbar : public QWidget {
  Q_OBJECT

 public:
  explicit ScreenToolbar(AppModel& model, QWidget* parent = nullptr);

  QToolButton* visitSummaryButton() const { return visitSummary_; }
  QToolButton* conversationsButton() const { return conversations_; }
  QToolButton* shareButton() const { return share_; }
  QToolButton* newChatButton() const { return newChat_; }
  RangePicker* rangePicker() const { return range_; }
  // The item row shown now.
  QWidget* currentItems() const;
  // How many times the conversation controls were set anew: only when what they show changes,
  // never for a streamed piece of an answer alone.
  int askUpdates() const { return askUpdates_; }

 private:
  QWidget* buildAskItems();
  void refresh();
  // The conversation controls follow the conversation, its list and the settings at once.
  void refreshAsk();
  void share(const QString& item);
  void exportConversation();

  AppModel& model_;
  AskHistoryChoice& history_;
  QStackedWidget* pages_;
  QWidget* empty_;
  QToolButton* visitSummary_;
  QWidget* askItems_;
  QToolButton* conversations_;
  QToolButton* share_;
  QMenu* shareMenu_;
  QStringList shareItems_;
  QToolButton* newChat_;
  RangePicker* range_;
  // The screen whose period the picker shows.
  std::optional<SidebarItem> rangeScreen_;
  // What the conversation controls show now.
  std::optional<AskToolbarState::Inputs> askShown_;
  int askUpdates_ = 0;
};

}  // namespace orvane::app
