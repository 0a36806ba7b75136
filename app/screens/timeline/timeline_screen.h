#pragma once

// Timeline: every dated item of the library, folded per occasion and grouped by year under a
// filter bar (text, "Upcoming only", one chip per category with its count), with a column of
// year buttons and the current year pinned above the list.

#include <cstdint>
#include <optional>
#include <vector>

#include <QWidget>

#include "kit/preferences.h"
#include "model/timeline.h"
#include "screens/timeline/timeline_list.h"

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class SearchField;
class TimelineListModel;

class TimelineScreen : public QWidget {
  Q_OBJECT

 public:
  static inline const QString categoriesKey = Preferences::timelineCategories.key;
  static inline const QString upcomingKey = Preferences::timelineUpcoming.key;
  static inline const QString messagesKey = Preferences::timelineMessagesIntroduced.key;
  static inline const QString checkupsKey = Preferences::timelineCheckupsIntroduced.key;

  explicit TimelineScreen(AppModel& model, QWidget* parent = nullptr);

  void load();
  const std::vector<Timeline::Item>& items() const { return *items_; }
  int rawCount() const { return rawCount_; }
  QSet<QString> enabled() const;
  void toggle(TimelineCategory category);
  bool upcomingOnly() const;
  void setUpcomingOnly(bool on);
  void setFilter(const QString& text);
  // The year groups shown now.
  const std::vector<Timeline::YearGroup>& groups() const { return groups_; }
  void jumpTo(const QString& year);
  // The calendar action of an entry: writes the file and opens it; an error goes to the alert.
  void addToCalendar(const Timeline::Record& row);
  // The click on an entry (its heading row) or on one of its extras.
  void openEntry(const Timeline::Record& row);
  QListView* list() const { return list_; }

 signals:
  void loaded();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildFilterBar();
  Timeline::Filter filter() const;
  // Takes a load's result: the entries, their counts, the groups and the rows' measures worked out
  // with them.
  void apply(Timeline::Prepared prepared, TimelineDelegate::SharedMeasures measures);
  // Wraps the summaries at a new row width on a worker, then lays the rows out again.
  void rewrap(int rowWidth);
  void refresh();
  void refreshCounts(int shown);
  void refreshChips();
  void refreshYears();
  void updatePinned();

  AppModel& model_;
  SearchField* search_;
  QPushButton* upcoming_;
  QLabel* counts_;
  QWidget* chipBox_;
  std::vector<QPushButton*> chips_;
  QStackedWidget* body_;
  QListView* list_;
  TimelineListModel* listModel_;
  TimelineDelegate* delegate_;
  QWidget* pinned_;
  EmptyState* empty_;
  QScrollArea* years_;
  QWidget* yearDivider_;
  Timeline::Items items_;
  // The day the entries were folded on, and their number per category.
  QString itemsDay_;
  QHash<QString, int> categoryCounts_;
  // The reading connection's data_version when they were read.
  std::optional<std::int64_t> itemsVersion_;
  // Where each day of the entries stands, for the next load to keep the days that did not change.
  Timeline::Days itemsDays_;
  // The groups worked out with the entries, for the filter of that moment, until they are shown.
  std::optional<Timeline::Prepared> prepared_;
  std::vector<Timeline::YearGroup> groups_;
  int shown_ = 0;
  int rawCount_ = 0;
  // Set when the entries changed while the screen was hidden.
  bool stale_ = false;
};

}  // namespace orvane::app
