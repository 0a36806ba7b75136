#pragma once

// The documents screen: the list pane beside the detail of the selection, the likely-duplicates
// count, the host of the rename, merge and duplicates sheets, and the confirmation before
// documents go to the Trash.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QSplitter;
class QStackedWidget;

namespace orvane::app {

class AppModel;
class DocumentsListModel;
class DocumentsListPane;
class EmptyState;

class DocumentsScreen : public QWidget {
  Q_OBJECT

 public:
  explicit DocumentsScreen(AppModel& model, QWidget* parent = nullptr);

  DocumentsListModel& list() const { return *list_; }
  DocumentsListPane& pane() const { return *pane_; }
  QDialog* sheet() const { return sheet_; }
  QMessageBox* trashConfirmation() const { return confirm_; }
  // "Move “name” to the Trash?" or "Move n documents to the Trash?".
  QString trashTitle() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildDetail();
  void refreshPlaceholder();
  void refreshDetail();
  void scheduleDuplicateCount();
  void countDuplicates();
  void refreshSheet();
  void refreshTrashConfirmation();
  void openPrimary();
  void quickLook(bool* handled);

  AppModel& model_;
  DocumentsListModel* list_;
  DocumentsListPane* pane_ = nullptr;
  QSplitter* split_ = nullptr;
  QStackedWidget* detail_ = nullptr;
  EmptyState* placeholder_ = nullptr;
  QWidget* shownDetail_ = nullptr;
  QStringList shownDetailKey_;
  QTimer duplicateTimer_;
  bool duplicatesDirty_ = true;
  QPointer<QDialog> sheet_;
  QString sheetID_;
  QPointer<QMessageBox> confirm_;
};

}  // namespace orvane::app
