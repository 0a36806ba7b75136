#pragma once

// Conditions & Meds: conditions, medications and procedures merged over all documents in titled
// sections beside a detail pane, and the vaccinations and medication timeline tabs.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QWidget>

#include "kit/preferences.h"
#include "model/clinical_items.h"

class QLabel;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class ClinicalDetail;
class ClinicalListModel;
class ClinicalListView;
class EmptyState;
class SearchField;
class SegmentedControl;
class VaccinationsView;

class ClinicalScreen : public QWidget {
  Q_OBJECT

 public:
  static inline const QString tabKey = Preferences::clinicalTab.key;
  static inline const QString scopeKey = Preferences::clinicalScope.key;

  explicit ClinicalScreen(AppModel& model, QWidget* parent = nullptr);

  QString tab() const;
  void setTab(const QString& value);
  QString scope() const;
  void setScope(const QString& value);
  void setFilter(const QString& text);
  // Every entry of the current tab; the visible ones; their sections.
  const std::vector<ClinicalView::Item>& items() const;
  std::vector<ClinicalView::Item> visible() const;
  const std::optional<QString>& selected() const { return selected_; }
  void select(const std::optional<QString>& id);
  const std::vector<ClinicalView::MentionRow>& mentions() const { return *mentions_; }
  // True while the mentions of a newly chosen entry are being read (none are shown meanwhile).
  bool readingMentions() const { return reading_; }
  // Runs on the worker before each read of mentions; tests hold a read back with it.
  void setMentionReadHook(std::function<void()> hook) { readHook_ = std::move(hook); }
  // Brings the tab's entries and the selection up to date.
  void load();
  void loadMentions();

 public slots:
  // The medication timeline's click: that medication on the Medications tab.
  void showMedication(const QString& id);

 signals:
  void mentionsLoaded();
  void proceduresLoaded();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildTabs();
  QWidget* buildListPane();
  QWidget* buildTimelineTab();
  void chooseSelection();
  // The tab's entries into the list's model (nothing happens when they are unchanged).
  void refreshItems();
  // The list's current row and its empty state after its rows changed.
  void showListState();
  void showCurrent();
  void renderDetail();
  void applyTab();

  AppModel& model_;
  SegmentedControl* tabs_;
  QStackedWidget* pages_;
  QWidget* listDetail_;
  SearchField* filter_;
  SegmentedControl* scopePicker_;
  ClinicalListModel* listModel_;
  ClinicalListView* list_;
  QStackedWidget* listStack_;
  EmptyState* listEmpty_;
  ClinicalDetail* detail_;
  VaccinationsView* vaccinations_;
  QWidget* timeline_ = nullptr;

  std::vector<ClinicalView::Item> procedures_;
  std::optional<QString> selected_;
  // Shared with the detail pane's list of mentions.
  std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions_ =
      std::make_shared<const std::vector<ClinicalView::MentionRow>>();
  // The entry and tab the mentions shown are of (or are being read for): another entry's rows are
  // never shown under an entry's heading.
  std::optional<std::pair<QString, QString>> shownOf_;
  bool reading_ = false;
  std::function<void()> readHook_;
  bool syncing_ = false;
};

}  // namespace orvane::app
