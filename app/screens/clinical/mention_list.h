#pragma once

// The detail pane's long lists as painted rows of one list each: the mentions of an entry (date,
// what the document says, a stated onset, the source with its mark, a chevron, a divider between
// rows) and the wordings beyond the first few. Thousands of rows cost no widgets, and a scroll
// step costs the rows it shows.

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QStyledItemDelegate>

#include "model/clinical_items.h"

class QListView;

namespace orvane::app {

class MentionListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using Rows = std::shared_ptr<const std::vector<ClinicalView::MentionRow>>;
  using QAbstractListModel::QAbstractListModel;
  void setRows(Rows rows);
  const ClinicalView::MentionRow& row(int row) const { return (*rows_)[static_cast<std::size_t>(row)]; }
  int rowCount(const QModelIndex& parent = {}) const override;
  // Display: the first line; AccessibleTextRole: the whole row; ToolTipRole: what a click does.
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  Rows rows_ = std::make_shared<const std::vector<ClinicalView::MentionRow>>();
};

class MentionDelegate : public QStyledItemDelegate {
 public:
  MentionDelegate(QListView* view, QObject* parent);
  // Forgets the rows measured so far (the rows were replaced).
  void forgetMeasures() { measures_.clear(); }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct Measure {
    int info = -1;   // one-line advance of the first line
    int onset = -1;  // one-line advance of the onset line
  };
  struct Layout {
    QRect date, info, onset, source, chevron;
    int content = 0;  // the row's height without its divider
  };
  Layout layout(const QStyleOptionViewItem& option, int row, const ClinicalView::MentionRow& mention) const;
  const Measure& measure(int row, const ClinicalView::MentionRow& mention, const QFont& base) const;

  QListView* view_;
  mutable std::vector<Measure> measures_;
  mutable QFont measuredFont_;
};

// One wording a row, "• " before it, wrapped as the first wordings above it are and as far apart.
class WordingDelegate : public QStyledItemDelegate {
 public:
  WordingDelegate(QListView* view, QObject* parent);
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QListView* view_;
};

}  // namespace orvane::app
