#pragma once

// Every medication of the records as one row over a shared time axis: taken records as filled
// dots joined by bars, other mentions as hollow dots. A click hands the medication to the host.

#include <optional>
#include <vector>

#include <QWidget>

#include "model/medication_timeline.h"

class QAbstractListModel;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class EmptyState;
class RangePicker;

class MedicationTimelineView : public QWidget {
  Q_OBJECT

 public:
  explicit MedicationTimelineView(AppModel& model, QWidget* parent = nullptr, int nameWidth = 250);

  const std::vector<MedicationTimeline::Entry>& shown() const { return entries_; }
  // What a shown entry's row draws (MedicationTimeline::find works it out with the entries).
  using Marks = MedicationTimeline::Marks;
  const Marks& marks(std::size_t row) const { return marks_[row]; }
  const MedicationTimeline::Domain& domain() const { return domain_; }
  std::optional<QString> hovered() const { return hover_; }
  void setHovered(const std::optional<QString>& id);
  void setFilter(const QString& text);
  // Whether entries for the latest period, filter or medications are still being found.
  bool isRefreshing() const { return refreshing_; }

 signals:
  void medicationSelected(QString id);
  // The entries found last are shown.
  void entriesShown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  // The entries found for a period and a filter, shown.
  void apply(std::vector<MedicationTimeline::Entry> shown, std::vector<Marks> marks, TimeRange timeRange,
             const QString& filter);
  std::optional<QString> idAt(const QModelIndex& index) const;
  void refreshFooter();

  AppModel& model_;
  int nameWidth_;
  QLineEdit* filter_;
  QLabel* count_;
  RangePicker* picker_;
  QStackedWidget* body_;
  EmptyState* empty_;
  QWidget* axis_;
  QListView* rows_;
  QAbstractListModel* rowsModel_;
  QLabel* footer_;
  std::vector<MedicationTimeline::Entry> entries_;
  std::vector<Marks> marks_;
  MedicationTimeline::Domain domain_;
  std::optional<QString> hover_;
  // Set when the medications or the period changed while the tab was hidden.
  bool stale_ = false;
  bool refreshing_ = false;
};

}  // namespace orvane::app
