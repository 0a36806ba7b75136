#pragma once

// The left half of the documents screen: the filter field, the scope, kind, type and tag
// controls, the conversation banner, the duplicates hint, the table and the status line.

#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace orvane::app {

class AppModel;
class DocumentsListModel;
class EmptyState;
class SearchField;

// The title and date cells of the documents table.
class DocumentsDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  DocumentsDelegate(AppModel& model, DocumentsListModel& list, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The tooltip shown at a point of a title cell (plain text), or nothing.
  QString tooltipAt(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& point) const;

 private:
  struct Piece {
    QRect rect;
    QString tooltip;
  };
  std::vector<Piece> layoutTitle(const QStyleOptionViewItem& option, const QModelIndex& index,
                                 QPainter* painter) const;

  AppModel& model_;
  DocumentsListModel& list_;
};

class DocumentsTable : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

 signals:
  // Return or a double click on the rows.
  void primaryAction();
  // Space: true when it was taken.
  void spacePressed(bool* handled);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
};

class DocumentsListPane : public QWidget {
  Q_OBJECT

 public:
  DocumentsListPane(AppModel& model, DocumentsListModel& list, QWidget* parent = nullptr);

  DocumentsTable* table() const { return table_; }
  void setDuplicateGroups(int groups);
  int duplicateGroups() const { return duplicateGroups_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildBanner();
  QWidget* buildHint();
  QWidget* buildTable();
  QWidget* buildStatusLine();
  void refreshScopes();
  void refreshKinds();
  void refreshTypes();
  void refreshTagMenu();
  void refreshBanner();
  void refreshHint();
  void refreshAfterRows(bool scrollToSelection);
  void selectionToModel();
  void selectionFromModel(bool scrollToSelection);
  void showContextMenu(const QPoint& point);

  AppModel& model_;
  DocumentsListModel& list_;
  int duplicateGroups_ = 0;
  bool syncingSelection_ = false;

  SearchField* search_ = nullptr;
  QComboBox* scope_ = nullptr;
  QComboBox* kind_ = nullptr;
  QComboBox* type_ = nullptr;
  QPushButton* tags_ = nullptr;
  QFrame* banner_ = nullptr;
  QLabel* bannerText_ = nullptr;
  QFrame* hint_ = nullptr;
  QLabel* hintText_ = nullptr;
  DocumentsTable* table_ = nullptr;
  EmptyState* empty_ = nullptr;
  QLabel* count_ = nullptr;
};

}  // namespace orvane::app
