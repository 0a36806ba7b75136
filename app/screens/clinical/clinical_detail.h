#pragma once

// The right-hand pane of Conditions & Meds: what the merged entry says, a medication's dose
// history, the hand-offs to the assistant and to Search, and every mention with its document and
// page.

#include <memory>
#include <optional>
#include <vector>

#include <QScrollArea>

#include "model/clinical_items.h"

class QVBoxLayout;

namespace orvane::app {

class AppModel;

class ClinicalDetail : public QScrollArea {
  Q_OBJECT

 public:
  explicit ClinicalDetail(AppModel& model, QWidget* parent = nullptr);
  // Shows an entry (nothing: the empty state) with the mentions at hand.
  void show(const std::optional<ClinicalView::Item>& item, const QString& tab,
            std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* doseHistory(const Clinical::Medication& medication);
  QWidget* mentionRow(const ClinicalView::MentionRow& row, QWidget* parent);
  // Adds the rows of the mention box that a scroll could reach soon (a screen and a quarter on), so an entry
  // with thousands of mentions costs only what is in reach.
  void buildReachableMentions();

  AppModel& model_;
  std::shared_ptr<const std::vector<ClinicalView::MentionRow>> mentions_;
  QWidget* mentionBox_ = nullptr;
  QVBoxLayout* mentionRows_ = nullptr;
  std::size_t builtMentions_ = 0;
};

}  // namespace orvane::app
