#pragma once

// The readings under a chart: a header with the coverage line and the copy and export buttons,
// the rows in one of three layouts with sortable columns, links to the document pages that report
// each reading, the meal-time correction of Apple Health glucose readings, and a two-way link with
// the date selected on the chart. Labs & Vitals, the Apple Health detail and the assistant's chart
// cards all show their readings in it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QFutureWatcher>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWidget>

#include "charts/chart_binding.h"
#include "model/readings.h"
#include "model/sidebar_item.h"

class QLabel;
class QPushButton;
class QTableView;
class QMenu;
class QStackedWidget;

namespace orvane::app {

class AppModel;

// Every row is told to the view, so its scroll bar stands for every reading; the view asks for
// the cells of the rows it shows and no others (its rows are all one height), and a row is made
// only when asked for. Everything that is not the view (ordering, finding a reading, copying,
// exporting) reads the compact list underneath.
//
// The view keeps an entry for each row it is told of, and making a million of them in one go
// holds up the GUI thread: a long list is told a large step at a time, one step a turn of the
// event loop, so that its last row is told a few turns after the list arrives. A move to a row
// not told yet tells the rest at once (tellAll).
class ReadingsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum class Column { date, value, context, source, low, high, samples };
  // One reading a row, or one day a row: its average with the lowest and highest, or its total.
  enum class Layout { readings, days, dayTotals };
  static constexpr int readingRole = Qt::UserRole + 1;

  // The rows in their shown order, as a worker may read them while the table goes on: the list
  // (which keeps an order of its own valid) and an order the table worked out, shared.
  struct Shown {
    ReadingList rows;
    std::shared_ptr<const std::vector<int>> own;
    const std::vector<int>* order = nullptr;  // positions in `rows`; none shows them as they stand
  };

  // Rows told with a new list, then at each later turn until every row is.
  static constexpr int toldFirst = 1 << 16;
  static constexpr int toldEachTurn = 1 << 18;

  explicit ReadingsModel(QObject* parent = nullptr);
  // The rows in their given order and the positions they are shown in; no positions show the rows
  // as they stand (a long list in its first order then holds no copy of it). `known`, when given,
  // is an order the list keeps itself (it stays valid while the list does), used instead.
  void setRows(ReadingList rows, std::vector<int> order, Layout layout, QString valueTitle,
               const std::vector<int>* known = nullptr);
  static QList<Column> columns(Layout layout);
  // Shows the same rows in another order: one layout change, no reset.
  void setOrder(std::vector<int> order, const std::vector<int>* known = nullptr);
  // The reading shown at a row, made when asked for (the last one is kept: a view asks for one
  // row's cells and roles one after another).
  Reading row(int row) const;
  int id(int row) const { return rows_.id(positionOf(row)); }
  // Every reading in the shown order.
  QList<Reading> shownRows() const;
  Shown shown() const { return {rows_, ownOrder_, order_}; }
  int total() const { return static_cast<int>(rows_.size()); }
  // The rows the view is told of so far: the first ones in the shown order.
  int told() const { return told_; }
  // Tells the view every row now (a row far down is asked for).
  void tellAll();
  // The row showing the reading with this id.
  std::optional<int> rowOf(int id) const;
  QString text(int row, int section) const;
  Column column(int section) const { return columns_[section]; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  int positionOf(int row) const { return order_ ? (*order_)[static_cast<std::size_t>(row)] : row; }
  void useOrder(std::vector<int> order, const std::vector<int>* known);
  void tell(int rows);
  QString display(const Reading& r, Column column) const;

  ReadingList rows_;
  // Shared with a copy or export still writing the rows in the order they had.
  std::shared_ptr<const std::vector<int>> ownOrder_;
  const std::vector<int>* order_ = nullptr;  // *ownOrder_, the list's own order, or none
  Layout layout_ = Layout::readings;
  QList<Column> columns_;
  QString valueTitle_;
  mutable std::optional<std::pair<int, Reading>> last_;
  int told_ = 0;
  QTimer teller_;
};

// Paints the source cell: a coloured dot, then the first link as a link (and "+n" for the
// others) or the source text; hit-tested for clicks.
class ReadingSourceDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  struct Parts {
    QRect dot;
    QRect link;
    QRect more;
  };
  static Parts layout(const QStyleOptionViewItem& option, const Reading& reading);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 signals:
  void linkActivated(const orvane::app::ReadingLink& link);
  void moreActivated(const orvane::app::Reading& reading, const QPoint& globalPos);
};

class ReadingsTable : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    ReadingList readings;
    // The coverage line when the caller worked it out already (off the GUI thread).
    std::optional<QString> coverage;
    bool daily = false;
    QString valueTitle = QStringLiteral("Value");
    QString name;
    QString period;
    std::optional<QString> note;
    bool totals = false;
    bool paired = false;
    bool offerShowAll = false;
  };

  // `screen` is the screen the table stands on: only a table on the shown screen serves the
  // export launch option.
  ReadingsTable(AppModel& model, std::optional<SidebarItem> screen, QWidget* parent = nullptr);
  ~ReadingsTable() override;

  void setInputs(Inputs inputs);
  const Inputs& inputs() const { return inputs_; }
  void setSelectedDate(ChartDateBinding* binding);

  // Lists longer than this are put in order on a worker; the rows show in their last order until
  // it lands (sorted() then).
  static constexpr int sortedHere = 20'000;
  // Lists longer than this are copied and exported on a worker.
  static constexpr int writtenHere = 2'000;

  // The rows in the table's sort order.
  QList<Reading> sortedRows() const { return rows_->shownRows(); }
  const QList<Readings::SortKey>& sortOrder() const { return order_; }
  void sortBy(Readings::Key key);
  // True while a worker puts the rows in the order asked for.
  bool sorting() const { return sortingFor_.has_value(); }
  std::optional<int> selectedId() const { return selection_; }
  void select(std::optional<int> id);
  QString message() const;

  // Copy CSV and Export… write the rows on a worker, the header showing how far they are with a
  // button that stops them; the clipboard or the file gets the rows in the order they had when
  // asked for.
  void copyCSV();
  void copyRows(const QList<int>& ids);
  // Writes the sorted rows to the file whole or not at all, here; the error's text on failure.
  std::optional<QString> writeCSV(const QString& path) const;
  // The save panel, then exportTo the chosen file.
  void exportCSV();
  void exportTo(const QString& path);
  // Stops a copy or export that is running: nothing is copied or saved.
  void stopWriting();
  // True while a copy or an export runs, until its result has landed.
  bool writing() const;
  // The menu of the rows with these ids (built, not shown: tests read it).
  QMenu* rowMenu(const QList<int>& ids, QWidget* parent);
  QTableView* view() const { return view_; }

  // Column widths for a table `available` wide: each column at its ideal width, all narrowed alike
  // toward their least widths where the ideals do not fit, the last one taking what is left.
  struct ColumnWidth {
    int least;
    int ideal;
  };
  static QList<int> fitColumns(const QList<ColumnWidth>& columns, int available);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  void showAllRequested();
  // The rows show in the order asked for, put in it on a worker.
  void sorted();

 private:
  void rebuild();
  // A copy (no path) or an export (to the path) on a worker.
  void startWriting(std::optional<QString> path);
  struct Written;
  // The rows written (on a worker for a long list) until `goOn` says stop; none when stopped.
  static std::optional<Written> writeRows(const ReadingsModel::Shown& shown, bool daily, bool paired,
                                          const std::optional<QString>& path,
                                          const std::function<bool(qsizetype)>& goOn);
  void writingLanded();
  // The clipboard or the message given what was written.
  void land(const Written& written, const std::optional<QString>& path);
  void showWriting(int written);
  void enableButtons();
  void measureColumns();
  // The positions of the rows in the table's order when known without a worker: none when they
  // stand in it, an order the rows keep (`known`), or one sorted here for a short list.
  bool orderAtOnce(std::vector<int>& order, const std::vector<int>*& known) const;
  void sortOnWorker();
  void sortLanded();
  void layOutColumns();
  void showSortIndicator();
  // Tells the view every row of a long list at once, for a move to a row not told yet.
  void tellEveryRow();
  void selectionFromView();
  void selectedDateChanged();
  void openFirstLink(int row);
  void serveTestExport();
  void setMessage(const QString& text);
  ReadingsModel::Layout layout() const;
  QList<ReadingsModel::Column> columns() const { return ReadingsModel::columns(layout()); }
  Readings::Key keyOf(ReadingsModel::Column column) const;

  AppModel& model_;
  std::optional<SidebarItem> screen_;
  Inputs inputs_;
  QList<Readings::SortKey> order_{{Readings::Key::date, false}};
  // Each new list of rows is a new generation: a sort that lands for an older one is dropped.
  quint64 generation_ = 0;
  QFutureWatcher<std::vector<int>>* sorter_{};
  std::optional<std::pair<quint64, QList<Readings::SortKey>>> sortingFor_;
  bool sortWanted_ = false;
  // What a copy or export made: the text copied, or the file's error.
  struct Written {
    QString text;
    std::optional<QString> error;
    qsizetype rows = 0;
  };
  QFutureWatcher<Written>* writer_{};
  std::optional<QString> writingTo_;  // the file of the export running; none for a copy
  // From the start of a write on a worker until what it made has landed here.
  bool writing_ = false;
  std::optional<int> selection_;
  QString resetKey_;
  bool shown_ = false;
  qsizetype servedCount_ = -1;
  QPointer<ChartDateBinding> selectedDate_;

  QLabel* title_;
  QLabel* coverage_;
  QLabel* message_;
  QPushButton* copy_;
  QPushButton* export_;
  QPushButton* stop_;
  QStackedWidget* body_;
  QTableView* view_;
  ReadingsModel* rows_{};
  QWidget* empty_;
  QPushButton* showAll_;
  QLabel* note_;
  ReadingSourceDelegate* sourceDelegate_;
  QList<ColumnWidth> columnWidths_;
};

}  // namespace orvane::app
