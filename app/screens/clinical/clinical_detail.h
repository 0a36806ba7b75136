#pragma once

// The right-hand pane of Conditions & Meds: what the merged entry says, a medication's dose
// history, the hand-offs to the assistant and to Search, and every mention with its document and
// page.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QScrollArea>

#include "model/clinical_items.h"

namespace orvane::app {

class AppModel;
class InlineListView;
class MentionDelegate;
class MentionListModel;

class ClinicalDetail : public QScrollArea {
  Q_OBJECT

 public:
  explicit ClinicalDetail(AppModel& model, QWidget* parent = nullptr);
  // Shows an entry (nothing: the empty state) with the mentions at hand.
  void show(const std::optional<ClinicalView::Item>& item, const QString& tab,
            std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions);
  // The automation tour: pages down to the end, then lists every wording and pages through them,
  // a page step every `pauseMs`; `done` at the end.
  void scrollForTour(int pauseMs, std::function<void()> done);

 private:
  QWidget* doseHistory(const Clinical::Medication& medication);
  QWidget* wordings(const QStringList& names, QWidget* parent);
  // The mention box: one painted row per mention in one list, so that a scroll step costs the rows
  // it shows however many mentions the entry has.
  QWidget* mentionBox(QWidget* parent);

  AppModel& model_;
  std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions_;
};

}  // namespace orvane::app
