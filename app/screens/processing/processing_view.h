#pragma once

// Inbox & Processing: the documents that still need something, the scan and reading controls,
// the Apple Health banner and the activity log every long-running task writes to.

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QVector>
#include <QWidget>

#include "model/doc_row.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace orvane::app {

class AppModel;

// The attention queue: sorted and filtered once per change of the document list.
class ProcessingQueueModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { file, pages, status, detail, actions, columnCount_ };
  static constexpr int rowRole = Qt::UserRole + 1;

  explicit ProcessingQueueModel(AppModel& model, QObject* parent = nullptr);

  // The documents that need attention, stable-sorted by file name in code-point order.
  static QVector<DocRow> queue(const QVector<DocRow>& documents);

  const QVector<DocRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void refresh();

  AppModel& model_;
  QVector<DocRow> rows_;
};

// The row buttons of the queue, painted per row and clicked through editorEvent.
class ProcessingActionsDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  enum class Action { open, unlock, import, process, ignore };
  struct Button {
    Action action;
    QString title;
    QString help;
    bool enabled = true;
  };

  ProcessingActionsDelegate(AppModel& model, QObject* parent = nullptr);

  // The buttons of one row, left to right.
  static QVector<Button> buttons(const DocRow& row, bool canProcess);
  QVector<QRect> buttonRects(const QStyleOptionViewItem& option, const QVector<Button>& buttons) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 signals:
  void triggered(orvane::app::ProcessingActionsDelegate::Action action, const orvane::app::DocRow& row);

 private:
  bool canProcess() const;

  AppModel& model_;
  int pressedRow_ = -1;
  int pressedButton_ = -1;
};

class ProcessingView : public QWidget {
  Q_OBJECT

 public:
  explicit ProcessingView(AppModel& model, QWidget* parent = nullptr);

  // Advice for a file whose type cannot be read; empty for every other status.
  static QString hint(const DocRow& row);
  // Why a document waits and what to do about it, for the Detail column.
  static QString detail(const DocRow& row);
  // The Process button's label, enabled state and help text.
  static QString processTitle(int processable, std::int64_t pages);
  static QString processHelp(bool hasKey, int processable, int locked);

  // Runs one row action; the tests call it as the buttons do.
  void trigger(ProcessingActionsDelegate::Action action, const DocRow& row);

 private:
  QWidget* buildUpperPane();
  QWidget* buildToolbar();
  QWidget* buildHealthBanner();
  QWidget* buildLogPane();
  void refreshToolbar();
  void refreshBanner();
  void refreshExplanation();
  void refreshLog();
  void openRow(const DocRow& row);
  // The documents a context menu at the row acts on: the selection when the row is in it.
  QStringList contextIDs(const QModelIndex& at) const;
  void showContextMenu(const QPoint& point);

  AppModel& model_;
  ProcessingQueueModel* queue_ = nullptr;
  QTableView* table_ = nullptr;
  QPushButton* scanButton_ = nullptr;
  QPushButton* processButton_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QLabel* modelLabel_ = nullptr;
  QLabel* keyLabel_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* bannerText_ = nullptr;
  QWidget* bannerProgress_ = nullptr;
  QLabel* bannerStatus_ = nullptr;
  QPushButton* bannerImport_ = nullptr;
  QLabel* explanation_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  std::int64_t lastLogID_ = 0;
};

}  // namespace orvane::app
