#pragma once

// The detail pane's long lists as painted rows of one list each: the mentions of an entry (date,
// what the document says, a stated onset, the source with its mark, a chevron, a divider between
// rows), a medication's dose history (date, dose with its status chip, product and source) and the
// wordings beyond the first few. Thousands of rows cost no widgets, and a scroll step costs the
// rows it shows.

#include <memory>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QStyledItemDelegate>

#include "model/clinical_items.h"

class QListView;

namespace orvane::app {

// A list over rows shared with whoever read them: a reload that hands over the same rows copies
// none of them.
template <class Row>
class SharedRowsModel : public QAbstractListModel {
 public:
  using Rows = std::shared_ptr<const std::vector<Row>>;
  using QAbstractListModel::QAbstractListModel;
  void setRows(Rows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const Row& row(int at) const { return (*rows_)[static_cast<std::size_t>(at)]; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_->size());
  }

 private:
  Rows rows_ = std::make_shared<const std::vector<Row>>();
};

class MentionListModel : public SharedRowsModel<ClinicalView::MentionRow> {
  Q_OBJECT

 public:
  using SharedRowsModel::SharedRowsModel;
  // Display: the first line; AccessibleTextRole: the whole row; ToolTipRole: what a click does.
  QVariant data(const QModelIndex& index, int role) const override;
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

// A medication's dose history in the order the merge lists its steps; the steps are shared with the
// medications they belong to, not copied.
class DoseListModel : public SharedRowsModel<Clinical::DoseEntry> {
  Q_OBJECT

 public:
  using SharedRowsModel::SharedRowsModel;
  // Whether the step's row opens a document.
  bool opens(int at) const { return row(at).source.docID.has_value(); }
  // Display: the dose; AccessibleTextRole: the whole row; AccessibleDescriptionRole and
  // ToolTipRole: what a click does, for a step whose document can be opened.
  QVariant data(const QModelIndex& index, int role) const override;
};

class DoseDelegate : public QStyledItemDelegate {
 public:
  DoseDelegate(QListView* view, QObject* parent);
  // Forgets the rows measured so far (the rows were replaced).
  void forgetMeasures() { measures_.clear(); }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  // What a row's height depends on besides the width, measured once per row: a reflow at a new
  // width costs no text measuring for the doses that fit on one line.
  struct Measure {
    int dose = -1;  // one-line advance of the dose
    int chip = 0;   // the chip's width and the gap before it (0: no chip)
  };
  struct Layout {
    QRect date, dose, chip, caption, chevron;
    QStringList doseLines;  // filled only for painting
    int content = 0;        // the row's height without its divider
  };
  Layout layout(const QStyleOptionViewItem& option, int row, const Clinical::DoseEntry& step,
                bool forPainting) const;
  const Measure& measure(int row, const Clinical::DoseEntry& step, const QFont& base) const;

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
