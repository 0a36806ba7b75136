#pragma once

// The right-hand pane of Conditions & Meds: what the merged entry says, a medication's dose
// history, the hand-offs to the assistant and to Search, and every mention with its document and
// page.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>
#include <QScrollArea>

#include "model/clinical_items.h"

class QLabel;

namespace orvane::app {

class AppModel;
class InlineListView;
class MentionDelegate;
class MentionListModel;

class ClinicalDetail : public QScrollArea {
  Q_OBJECT

 public:
  explicit ClinicalDetail(AppModel& model, QWidget* parent = nullptr);
  // Shows an entry (nothing: the empty state) with the mentions at hand; while `reading`, the
  // entry's mentions are still being read and the count says so.
  void show(const std::optional<ClinicalView::Item>& item, const QString& tab,
            std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions, bool reading = false);

 private:
  using Steps = std::shared_ptr<const std::vector<Clinical::DoseEntry>>;
  // The dose history: one painted row per step in one list, so that a medication whose wording
  // changed every week for years opens as fast as one with two steps.
  QWidget* doseHistory(Steps steps);
  QWidget* wordings(const QStringList& names, QWidget* parent);
  // The mention box: one painted row per mention in one list, so that a scroll step costs the rows
  // it shows however many mentions the entry has.
  QWidget* mentionBox(QWidget* parent);
  // The count of the mentions, or while they are read, that they are.
  QString countText() const;

  // Everything the pane was last built from except its mentions.
  struct Shown {
    std::optional<ClinicalView::Item> item;
    QString tab;
    bool canAsk = false;
    // Shared with the medication it belongs to (never null); compared by the steps it holds.
    Steps doses;
    bool operator==(const Shown& other) const {
      return item == other.item && tab == other.tab && canAsk == other.canAsk &&
             (doses == other.doses || *doses == *other.doses);
    }
  };

  AppModel& model_;
  std::optional<Shown> shown_;
  std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions_;
  bool reading_ = false;
  QPointer<QLabel> mentionCount_;
  QPointer<MentionListModel> mentionModel_;
};

}  // namespace orvane::app
