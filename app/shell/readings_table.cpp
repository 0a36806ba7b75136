/*
 * Shows readings in a sortable table whose selection follows a chart's date, and whose rows can be
 * opened at their source document, copied or saved as CSV. New inputs go through rebuild, which
 * finds an order, gives rows and order to the model, shares out the column widths and puts the
 * selection back. Sorting leaves the list itself alone and changes a list of positions beside it.
 * Short lists are sorted and written at once, long ones on a worker whose result lands through a
 * future watcher. A generation number and the current sort keys decide whether a landed order
 * still counts.
 */
#include "shell/readings_table.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QSet>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "core/imports/health_import.h"
#include "kit/chart_palette.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/off_thread.h"
#include "kit/plural.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// The vertical header's fixed section size and the table height worked out in rebuild both use
// this number, so they stay in step.
constexpr int rowHeight = 26;

// The value is rounded before it is formatted: 7.25 becomes 72.5, then 73, then 7.3. A missing
// value shows a dash, which keeps it apart from a real zero.
QString oneDecimal(const std::optional<double>& v) {
  return v ? Fmt::number(std::round(*v * 10) / 10) : QStringLiteral("—");
}

QString valueCell(const Reading& r) {
  return r.unit.isEmpty() ? r.valueText : r.valueText + QLatin1Char(' ') + r.unit;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

ReadingsModel::ReadingsModel(QObject* parent) : QAbstractTableModel(parent) {
  // A single shot of zero length fires once the event loop is free again. Each shot tells the
  // views of one more piece of the list, and tell starts the timer again while rows remain, so a
  // long list grows without holding up the window.
  teller_.setSingleShot(true);
  teller_.setInterval(0);
  connect(&teller_, &QTimer::timeout, this, [this] { tell(toldEachTurn); });
}

// Replaces everything in one model reset. The views first hear of at most toldFirst rows, and the
// timer adds the rest. An order passed as known is borrowed, not copied, so it must outlive its
// use here. The timer stops first so that no insertion for the old rows follows the reset.
void ReadingsModel::setRows(ReadingList rows, std::vector<int> order, Layout layout, QString valueTitle,
                            const std::vector<int>* known) {
  teller_.stop();
  beginResetModel();
  last_.reset();
  rows_ = std::move(rows);
  told_ = std::min(total(), toldFirst);
  useOrder(std::move(order), known);
  layout_ = layout;
  columns_ = columns(layout);
  valueTitle_ = std::move(valueTitle);
  endResetModel();
  if (told_ < total()) teller_.start();
}

// Raises the row count by the given number, cut to what is left. With 200 of 1000 rows told and
// 500 asked for, rows 200 to 699 are inserted and told_ becomes 700. told_ has to change between
// the begin and end calls, because the views read rowCount from it.
void ReadingsModel::tell(int rows) {
  const int more = std::min(rows, total() - told_);
  if (more > 0) {
    beginInsertRows({}, told_, told_ + more - 1);
    told_ += more;
    endInsertRows();
  }
  if (told_ < total())
    teller_.start();
  else
    teller_.stop();
}

void ReadingsModel::tellAll() {
  tell(total());
}

// Leaves order_ in one of three states: pointing at the borrowed order, pointing at the order kept
// here, or null when neither is given, which means the rows stand in list order. A borrowed order
// wins if both are passed.
void ReadingsModel::useOrder(std::vector<int> order, const std::vector<int>* known) {
  ownOrder_.reset();
  if (!known && !order.empty()) ownOrder_ = std::make_shared<const std::vector<int>>(std::move(order));
  order_ = known ? known : ownOrder_.get();
}

// The sequence here is the sequence on screen. Section numbers are indexes into this list, so
// text, headers, delegates and widths all follow it when a layout gains, loses or moves a column.
QList<ReadingsModel::Column> ReadingsModel::columns(Layout layout) {
  switch (layout) {
    case Layout::readings:
      return {Column::date, Column::value, Column::context, Column::source};
    case Layout::dayTotals:
      return {Column::date, Column::value, Column::samples, Column::source};
    case Layout::days:
      break;
  }
  return {Column::date, Column::value, Column::low, Column::high, Column::samples, Column::source};
}

// Changes the order as a layout change rather than a reset, so the views keep their selection and
// scroll position. An empty order with no known one puts the rows back in list order.
void ReadingsModel::setOrder(std::vector<int> order, const std::vector<int>* known) {
  // The selected reading may move to a row not told yet.
  tellAll();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes (the selection, the current row: a few) follow their reading to its new
  // row.
  const QModelIndexList before = persistentIndexList();
  // Rows are turned into list positions while the old order still stands; after useOrder the same
  // row numbers would mean other readings.
  QList<int> positions;
  positions.reserve(before.size());
  for (const QModelIndex& index : before) positions.append(index.isValid() ? positionOf(index.row()) : -1);
  last_.reset();
  useOrder(std::move(order), known);
  QModelIndexList after;
  after.reserve(before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    // With the old order 2, 0, 1 an index on row 0 stands for position 2. If the new order is 1,
    // 2, 0, position 2 is found at place 1, so the index moves to row 1. Without an order the
    // position is the row itself.
    int row = positions[i];
    if (row >= 0 && order_)
      row = static_cast<int>(std::find(order_->begin(), order_->end(), row) - order_->begin());
    after.append(row < 0 ? QModelIndex() : index(row, before[i].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Keeps the last reading made, since a view asks for the cells of one row several times over. The
// key is the list position, not the row. The method changes that cache although it is const, so it
// must not be called from a worker.
Reading ReadingsModel::row(int row) const {
  const int position = positionOf(row);
  if (!last_ || last_->first != position) last_.emplace(position, rows_.at(position));
  return last_->second;
}

// Covers the whole list in the order shown, including rows the views have not been told of yet.
QList<Reading> ReadingsModel::shownRows() const {
  QList<Reading> shown;
  shown.reserve(rows_.size());
  for (int row = 0; row < total(); ++row) shown.append(rows_.at(positionOf(row)));
  return shown;
}

// The reverse of positionOf: with the order 2, 0, 1 the reading at position 0 is on row 1. The
// search is linear. The row found may lie beyond the told ones, so a caller must have those told
// before it makes an index, as select does.
std::optional<int> ReadingsModel::rowOf(int id) const {
  const std::optional<qsizetype> position = rows_.find(id);
  if (!position) return std::nullopt;
  if (!order_) return static_cast<int>(*position);
  return static_cast<int>(std::find(order_->begin(), order_->end(), static_cast<int>(*position)) -
                          order_->begin());
}

// Reports the rows told so far, not the size of the list; total gives that. A valid parent has no
// rows, because a table's cells have no children.
int ReadingsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : told_;
}

int ReadingsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString ReadingsModel::text(int row, int section) const {
  return display(this->row(row), columns_[section]);
}

// Makes the text of one cell, for the screen and for measuring widths alike, so a change of format
// here also changes the measured columns.
QString ReadingsModel::display(const Reading& r, Column column) const {
  switch (column) {
    case Column::date:
      return r.timeText.isEmpty() ? r.dateText : r.dateText + QStringLiteral("  ") + r.timeText;
    case Column::value: {
      // The flag is spelled out after the arrow, so it does not rest on colour alone: a value of
      // 7.9 mmol/L flagged high reads "7.9 mmol/L  ↑ high". A flag other than these three adds
      // nothing.
      QString text = valueCell(r);
      if (r.flag && (*r.flag == QLatin1String("high") || *r.flag == QLatin1String("low") ||
                     *r.flag == QLatin1String("abnormal")))
        text += (*r.flag == QLatin1String("high")  ? QStringLiteral("  ↑ ")
                 : *r.flag == QLatin1String("low") ? QStringLiteral("  ↓ ")
                                                   : QStringLiteral("  ! ")) +
                *r.flag;
      return text;
    }
    case Column::context: {
      QStringList parts;
      if (!r.context.isEmpty()) parts.append(r.context);
      if (!r.refRange.isEmpty()) parts.append(QStringLiteral("ref ") + r.refRange);
      return parts.join(QStringLiteral(" · "));
    }
    case Column::source:
      // Single readings name their first document page; the per-day layouts their source.
      return r.links.isEmpty() || layout_ != Layout::readings ? r.source : r.links.front().label();
    case Column::low:
      return oneDecimal(r.low);
    case Column::high:
      return oneDecimal(r.high);
    case Column::samples:
      return r.count ? Fmt::count(*r.count) : QStringLiteral("—");
  }
  return {};
}

QVariant ReadingsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Answered before the reading is made, since this role needs only the row number.
  if (role == readingRole) return QVariant::fromValue(index.row());
  const Reading r = row(index.row());
  const Column column = columns_[index.column()];
  if (role == Qt::DisplayRole) return display(r, column);
  if (role == Qt::ToolTipRole) {
    // Document texts go into tooltips as written, never as markup.
    if (column == Column::context)
      return plainToolTip(r.refRange.isEmpty() ? r.context
                                               : QStringLiteral("Reference in the document: ") + r.refRange);
    if (column == Column::source && !r.links.isEmpty())
      return QStringLiteral("Open this page of the document");
    return {};
  }
  // The same three flags that display marks with a sign also colour the value. This test has to
  // agree with the one there, or a cell would carry one mark without the other.
  if (role == Qt::ForegroundRole && column == Column::value && r.flag &&
      (*r.flag == QLatin1String("high") || *r.flag == QLatin1String("low") ||
       *r.flag == QLatin1String("abnormal")))
    return SeriesColor::flagged.resolve(QApplication::palette());
  if (role == Qt::ForegroundRole &&
      (column == Column::context || column == Column::low || column == Column::high ||
       column == Column::samples || column == Column::source))
    return secondaryColor(QApplication::palette());
  if (role == Qt::FontRole && column != Column::context && column != Column::source) {
    QFont font = QApplication::font();
    return font;
  }
  return {};
}

QVariant ReadingsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= columns_.size()) return {};
  switch (columns_[section]) {
    case Column::date:
      return QStringLiteral("Date");
    case Column::value:
      return valueTitle_;
    case Column::context:
      return QStringLiteral("Context");
    case Column::source:
      return QStringLiteral("Source");
    case Column::low:
      return QStringLiteral("Lowest");
    case Column::high:
      return QStringLiteral("Highest");
    case Column::samples:
      return QStringLiteral("Samples");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Source cell

ReadingSourceDelegate::Parts ReadingSourceDelegate::layout(const QStyleOptionViewItem& option,
                                                           const Reading& r) {
  // Works out where the dot, the first link and the "+n" mark lie. Painting and click handling
  // both use it, so a click meets what was drawn. In a cell from x 100 to 249 the dot starts at
  // 106 and the text at 117; if "+2" is 14 wide, it reserves 26, leaving at most 100 for the link
  // and putting the mark at 223.
  Parts parts;
  const QRect rect = option.rect.adjusted(6, 0, -6, 0);
  parts.dot = QRect(rect.left(), rect.center().y() - 3, 6, 6);
  const QFontMetrics metrics(option.font);
  const int textLeft = parts.dot.right() + 6;
  const QString text = r.links.isEmpty() ? r.source : r.links.front().label();
  const QString more = r.links.size() > 1 ? QStringLiteral("+%1").arg(r.links.size() - 1) : QString();
  const int moreWidth = more.isEmpty() ? 0 : metrics.horizontalAdvance(more) + 12;
  const int available = std::max(0, rect.right() - textLeft - moreWidth);
  const int textWidth = std::min(available, metrics.horizontalAdvance(text) + 4);
  // Without links both rectangles stay null. A null rectangle contains no point, so a plain source
  // text takes no clicks.
  if (!r.links.isEmpty()) parts.link = QRect(textLeft, rect.top(), textWidth, rect.height());
  if (!more.isEmpty()) parts.more = QRect(textLeft + textWidth + 6, rect.top(), moreWidth - 6, rect.height());
  return parts;
}

void ReadingSourceDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // With the text emptied, the style draws the background and the selection alone, and the dot and
  // texts are painted over them below.
  opt.text.clear();
  QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
  // The model must be the ReadingsModel itself. With a proxy model in between, the cast gives null
  // and the cell keeps just its background.
  const auto* model = qobject_cast<const ReadingsModel*>(index.model());
  if (!model) return;
  const Reading r = model->row(index.row());
  const Parts parts = layout(option, r);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // A linked reading gets the document colour whatever its series is; the series name decides only
  // for readings without links.
  const AppearanceColor dot = !r.links.isEmpty() || r.series == QLatin1String("Documents")
                                  ? SeriesColor::documents
                              : r.series == QLatin1String("Diastolic") ? SeriesColor::secondary
                                                                       : SeriesColor::appleHealth;
  painter->setPen(Qt::NoPen);
  painter->setBrush(dot.resolve(option.palette));
  painter->drawEllipse(parts.dot);
  const QFontMetrics metrics(option.font);
  const bool selected = option.state & QStyle::State_Selected;
  if (!r.links.isEmpty()) {
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.link().color());
    painter->drawText(parts.link, Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(r.links.front().label(), Qt::ElideRight, parts.link.width()));
    if (!parts.more.isNull()) {
      painter->setPen(selected ? option.palette.highlightedText().color() : secondaryColor(option.palette));
      painter->drawText(parts.more, Qt::AlignVCenter | Qt::AlignLeft,
                        QStringLiteral("+%1").arg(r.links.size() - 1));
    }
  } else {
    const QRect text(parts.dot.right() + 6, option.rect.top(), option.rect.right() - parts.dot.right() - 12,
                     option.rect.height());
    painter->setPen(selected ? option.palette.highlightedText().color() : secondaryColor(option.palette));
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(r.source, Qt::ElideRight, text.width()));
  }
  painter->restore();
}

// Acts on the release of the left button over a link or the "+n" mark. Other event types go to the
// base class, and a release elsewhere in the cell returns false, so it counts as unhandled.
bool ReadingSourceDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                        const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* readings = qobject_cast<const ReadingsModel*>(model);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (!readings || mouse->button() != Qt::LeftButton) return false;
  const Reading r = readings->row(index.row());
  const Parts parts = layout(option, r);
  const QPoint pos = mouse->position().toPoint();
  if (parts.link.contains(pos)) {
    emit linkActivated(r.links.front());
    return true;
  }
  if (parts.more.contains(pos)) {
    emit moreActivated(r, mouse->globalPosition().toPoint());
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Table

ReadingsTable::ReadingsTable(AppModel& model, std::optional<SidebarItem> screen, QWidget* parent)
    : QWidget(parent), model_(model), screen_(screen) {
  setObjectName(QStringLiteral("readingsTable"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  title_ = new QLabel(this);
  QFont headline = title_->font();
  headline.setBold(true);
  title_->setFont(headline);
  coverage_ = new QLabel(this);
  coverage_->setObjectName(QStringLiteral("readingsCoverage"));
  coverage_->setTextFormat(Qt::PlainText);
  coverage_->setWordWrap(true);
  coverage_->setForegroundRole(QPalette::PlaceholderText);
  titles->addWidget(title_);
  titles->addWidget(coverage_);
  header->addLayout(titles, 1);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("readingsMessage"));
  message_->setTextFormat(Qt::PlainText);
  message_->setForegroundRole(QPalette::PlaceholderText);
  header->addWidget(message_);
  copy_ = new QPushButton(Icons::symbol(QStringLiteral("doc.on.doc")), QStringLiteral("Copy CSV"), this);
  copy_->setObjectName(QStringLiteral("copyCSV"));
  copy_->setToolTip(QStringLiteral("Copy these rows as comma-separated text"));
  export_ =
      new QPushButton(Icons::symbol(QStringLiteral("square.and.arrow.up")), QStringLiteral("Export…"), this);
  export_->setObjectName(QStringLiteral("exportCSV"));
  export_->setToolTip(QStringLiteral("Save these rows as a CSV file"));
  header->addWidget(copy_, 0, Qt::AlignTop);
  header->addWidget(export_, 0, Qt::AlignTop);
  stop_ = new QPushButton(QStringLiteral("Cancel"), this);
  stop_->setObjectName(QStringLiteral("stopCSV"));
  stop_->setToolTip(QStringLiteral("Stop copying or saving these rows"));
  stop_->hide();
  header->addWidget(stop_, 0, Qt::AlignTop);
  layout->addLayout(header);
  connect(copy_, &QPushButton::clicked, this, &ReadingsTable::copyCSV);
  connect(export_, &QPushButton::clicked, this, &ReadingsTable::exportCSV);
  connect(stop_, &QPushButton::clicked, this, &ReadingsTable::stopWriting);
  // The watcher lives on this thread, so progress and completion arrive here and the handlers may
  // touch widgets directly.
  writer_ = new QFutureWatcher<Written>(this);
  connect(writer_, &QFutureWatcher<Written>::progressValueChanged, this, &ReadingsTable::showWriting);
  connect(writer_, &QFutureWatcher<Written>::finished, this, &ReadingsTable::writingLanded);

  body_ = new QStackedWidget(this);
  // Its height is set from its rows: it does not ask for spare height, which would otherwise be
  // shared out into the gaps of the header above it when the pane is taller than its content.
  body_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  view_ = new QTableView(this);
  view_->setObjectName(QStringLiteral("readingsView"));
  rows_ = new ReadingsModel(this);
  view_->setModel(rows_);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setShowGrid(false);
  view_->setAlternatingRowColors(true);
  view_->setWordWrap(false);
  view_->setMouseTracking(true);
  view_->verticalHeader()->hide();
  // Rows of one fixed height: the view places a row among a million by arithmetic, and never
  // measures rows to find the height of the list.
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setDefaultSectionSize(rowHeight);
  view_->horizontalHeader()->setSectionsClickable(true);
  view_->horizontalHeader()->setSortIndicatorShown(true);
  view_->horizontalHeader()->setHighlightSections(false);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Two filters with two purposes: the viewport's for changes of width, and the view's for the End
  // key, which has to be seen before the view handles it.
  view_->viewport()->installEventFilter(this);
  view_->installEventFilter(this);
  sorter_ = new QFutureWatcher<std::vector<int>>(this);
  connect(sorter_, &QFutureWatcher<std::vector<int>>::finished, this, &ReadingsTable::sortLanded);
  // Bound to the Source column of the per-reading layout when the rows are shown (see rebuild).
  auto* delegate = sourceDelegate_ = new ReadingSourceDelegate(this);
  connect(delegate, &ReadingSourceDelegate::linkActivated, this,
          [this](const ReadingLink& link) { model_.open(link.docID, link.page); });
  connect(delegate, &ReadingSourceDelegate::moreActivated, this, [this](const Reading& r, const QPoint& pos) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Starts at the second link, because the first has its own clickable text in the cell. The
    // link is copied into the action, which can run after the reading passed in is gone.
    for (qsizetype i = 1; i < r.links.size(); ++i) {
      const ReadingLink link = r.links[i];
      // Titles come from documents: "&" doubled so it never becomes a shortcut.
      menu->addAction(QString(link.label()).replace(QLatin1Char('&'), QStringLiteral("&&")), this,
                      [this, link] { model_.open(link.docID, link.page); });
    }
    menu->popup(pos);
  });
  connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int section) { sortBy(keyOf(rows_->column(section))); });
  connect(view_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { openFirstLink(index.row()); });
  connect(view_, &QTableView::activated, this,
          [this](const QModelIndex& index) { openFirstLink(index.row()); });
  connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    const QModelIndex index = view_->indexAt(pos);
    if (!index.isValid()) return;
    QMenu* menu = rowMenu({rows_->row(index.row()).id}, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(pos));
  });
  body_->addWidget(view_);

  empty_ = new QWidget(this);
  auto* emptyLayout = new QVBoxLayout(empty_);
  auto* emptyText = new QLabel(QStringLiteral("Nothing was recorded in this period."), empty_);
  emptyText->setForegroundRole(QPalette::PlaceholderText);
  emptyText->setAlignment(Qt::AlignCenter);
  showAll_ = new QPushButton(QStringLiteral("Show All Time"), empty_);
  showAll_->setObjectName(QStringLiteral("readingsShowAll"));
  emptyLayout->addWidget(emptyText);
  emptyLayout->addWidget(showAll_, 0, Qt::AlignHCenter);
  empty_->setMinimumHeight(50);
  connect(showAll_, &QPushButton::clicked, this, &ReadingsTable::showAllRequested);
  body_->addWidget(empty_);
  layout->addWidget(body_);

  note_ = new QLabel(this);
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  note_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(note_);

  // Connected after setModel, which makes the selection model. The same ReadingsModel stays in
  // place through every rebuild, so the connection is needed just once.
  connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ReadingsTable::selectionFromView);
  connect(&model_, &AppModel::selectionChanged, this, &ReadingsTable::serveTestExport);
  // Brings the widgets into a consistent state before the first inputs arrive: with no readings
  // the empty page shows and the CSV buttons are off.
  rebuild();
}

// totals has a meaning only for daily rows; without daily it is ignored here.
ReadingsModel::Layout ReadingsTable::layout() const {
  using L = ReadingsModel::Layout;
  if (!inputs_.daily) return L::readings;
  return inputs_.totals ? L::dayTotals : L::days;
}

// Maps what a column means to the key it sorts by. Headers use it for clicks and showSortIndicator
// uses it the other way, so two columns of one layout must not share a key.
Readings::Key ReadingsTable::keyOf(ReadingsModel::Column column) const {
  using C = ReadingsModel::Column;
  switch (column) {
    case C::date:
      return Readings::Key::date;
    case C::value:
      return Readings::Key::value;
    case C::context:
      return Readings::Key::context;
    case C::source:
      return Readings::Key::source;
    case C::low:
      return Readings::Key::low;
    case C::high:
      return Readings::Key::high;
    case C::samples:
      return Readings::Key::count;
  }
  return Readings::Key::date;
}

void ReadingsTable::setInputs(Inputs inputs) {
  const qsizetype before = inputs_.readings.size();
  inputs_ = std::move(inputs);
  // Name, period and number of readings stand for the content, as in "Weight|Last year|240". When
  // this text changes, the selection and message belong to other rows and are dropped. Fresh
  // inputs with the same text keep both, so a refresh does not disturb the user.
  const QString key = inputs_.name + QLatin1Char('|') + inputs_.period + QLatin1Char('|') +
                      QString::number(inputs_.readings.size());
  if (shown_ && key != resetKey_) {
    selection_.reset();
    setMessage({});
  }
  resetKey_ = key;
  shown_ = true;
  rebuild();
  // The automated export runs again when the number of readings changed, or as long as none was
  // served.
  if (before != inputs_.readings.size() || servedCount_ < 0) serveTestExport();
}

// Brings every part of the table in line with inputs_. The order of steps matters: the rows settle
// the columns, the columns are measured, the widths are shared out, and the selection comes last
// because it scrolls to a row.
void ReadingsTable::rebuild() {
  title_->setText(inputs_.daily ? QStringLiteral("Days") : QStringLiteral("Readings"));
  // Worked out only when the caller did not (value_or would work it out either way).
  const QString coverage =
      inputs_.coverage ? *inputs_.coverage : Readings::coverage(inputs_.readings, inputs_.daily);
  coverage_->setText(coverage + QStringLiteral(", ") + inputs_.period);
  const bool empty = inputs_.readings.isEmpty();
  enableButtons();
  showAll_->setVisible(inputs_.offerShowAll);
  note_->setVisible(inputs_.note.has_value());
  note_->setText(inputs_.note.value_or(QString()));
  // select puts the selection back at the end. Until then nothing may reach selectionFromView,
  // which would overwrite selection_ with whatever the view holds in between.
  const QSignalBlocker block(view_->selectionModel());
  // A sort still running was started for the previous rows. The new number makes sortLanded drop
  // its result, whose positions may not fit this list.
  ++generation_;
  std::vector<int> order;
  const std::vector<int>* known = nullptr;
  const bool ordered = orderAtOnce(order, known);
  // Unordered, the rows show as they stand until the worker's order lands.
  rows_->setRows(inputs_.readings, std::move(order), layout(), inputs_.valueTitle, known);
  if (!ordered) sortOnWorker();
  // The source cell with its dot and links belongs to single readings; the per-day layouts show
  // the source as plain text. Columns move between layouts, so the delegate follows the column's
  // meaning, not its place.
  const auto shown = columns();
  for (int i = 0; i < shown.size(); ++i)
    view_->setItemDelegateForColumn(
        i, !inputs_.daily && shown[i] == ReadingsModel::Column::source ? sourceDelegate_ : nullptr);
  body_->setCurrentWidget(empty ? empty_ : static_cast<QWidget*>(view_));
  // Room is made for at least two rows and the height stops at 330. One row gives 2 × 26 + 34 =
  // 86, five give 164, eleven give 320; from twelve on the table stays at 330 and scrolls.
  const int height =
      std::min(std::max<int>(static_cast<int>(inputs_.readings.size()), 2) * rowHeight + 34, 330);
  view_->setFixedHeight(height);
  body_->setFixedHeight(empty ? std::max(50, empty_->sizeHint().height()) : height);
  measureColumns();
  layOutColumns();
  showSortIndicator();
  select(selection_);
}

// Shares out the available width. Ideals of 150, 104, 178 and 180 make 612; with least widths of
// 130, 90, 60 and 120 there are 212 to give. For 506 available, 106 must go, half of what each can
// give, so the widths become 140, 97, 119 and 150. If even the least widths do not fit, they stand
// and the table is wider than its viewport.
QList<int> ReadingsTable::fitColumns(const QList<ColumnWidth>& columns, int available) {
  QList<int> widths;
  if (columns.isEmpty()) return widths;
  int ideal = 0, slack = 0;
  for (const ColumnWidth& c : columns) {
    ideal += c.ideal;
    slack += c.ideal - c.least;
  }
  const int excess = ideal - available;
  int used = 0;
  for (const ColumnWidth& c : columns) {
    int width = c.ideal;
    if (excess > 0 && slack > 0) {
      const int give = c.ideal - c.least;
      // Rounded up, so the sum does not stay a pixel or two over the available width, and limited
      // so that no column falls below its least. The product is made in 64 bits because it can
      // outgrow an int.
      width -= std::min(give, static_cast<int>((static_cast<qint64>(excess) * give + slack - 1) / slack));
    }
    widths.append(width);
    used += width;
  }
  // The last column takes whatever the others leave, which covers both the rounding and a table
  // wider than its ideals: with 700 available and 432 used by the others it gets 268.
  used -= widths.back();
  widths.back() = std::max(columns.back().least, available - used);
  return widths;
}

namespace {

// The widest of the ten digits in a font: a text with every digit put in its place is at least as
// wide as any text of that shape, whatever digits it holds.
QChar widestDigit(const QFontMetrics& metrics) {
  QChar widest = QLatin1Char('0');
  int most = -1;
  for (char digit = '0'; digit <= '9'; ++digit) {
    if (const int width = metrics.horizontalAdvance(QLatin1Char(digit)); width > most) {
      most = width;
      widest = QLatin1Char(digit);
    }
  }
  return widest;
}

}  // namespace

// Fills columnWidths_ with a least and an ideal width for each column. It reads the model's rows
// and headers, so it has to follow setRows, and layOutColumns can then run on every resize without
// measuring again.
void ReadingsTable::measureColumns() {
  using C = ReadingsModel::Column;
  const QFontMetrics metrics(view_->font());
  // Room for the cell's margins, and in the header for the sort arrow.
  const int padding = 2 * view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 10;
  const int arrow = 18;
  const auto cols = columns();
  const int rows = rows_->total();
  // Dates, values and counts are never cut: they are measured (every row of a short table, an
  // even spread of a long one, whose rows share their formats). Context and source give way.
  // The rows share a handful of shapes ("12 Mar 2024  08:15", "72.4 kg"): each shape is measured
  // once, with its digits at their widest, instead of every text being laid out.
  const int step = std::max(1, rows / 500);
  std::vector<int> measured;  // the columns measured, by position
  QList<int> content(cols.size(), 0);
  for (int i = 0; i < cols.size(); ++i) {
    if (cols[i] == C::context || cols[i] == C::source) continue;
    measured.push_back(i);
    // The header's own text, with room for the sort arrow, is the starting width, so a column of
    // short values still shows its title whole.
    content[i] =
        metrics.horizontalAdvance(rows_->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString()) + arrow;
  }
  const QChar widest = widestDigit(metrics);
  std::vector<QSet<QString>> shapes(static_cast<std::size_t>(cols.size()));
  // Row by row, so each row is made once for all its measured cells.
  for (int r = 0; r < rows; r += step) {
    for (const int i : measured) {
      // If 8 is the widest digit, "72.4 kg" and "81.9 kg" both become "88.8 kg", and the second is
      // skipped as seen. Rows not told to the view yet can be read here, since text goes straight
      // to the list.
      QString shape = rows_->text(r, i);
      for (QChar& c : shape)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) c = widest;
      auto& seen = shapes[static_cast<std::size_t>(i)];
      if (seen.contains(shape)) continue;
      content[i] = std::max(content[i], metrics.horizontalAdvance(shape));
      seen.insert(std::move(shape));
    }
  }
  columnWidths_.clear();
  for (int i = 0; i < cols.size(); ++i) {
    ColumnWidth width{0, 0};
    switch (cols[i]) {
      case C::context:
        width = {60, 178};
        break;
      case C::source:
        width = !inputs_.daily   ? ColumnWidth{120, 180}
                : inputs_.totals ? ColumnWidth{120, 240}
                                 : ColumnWidth{120, 220};
        break;
      default: {
        // The least width is what the content needs, and the ideal is raised to it where
        // necessary. A date column that needs 174 against an ideal of 150 gets 174 for both, so it
        // has nothing to give away in fitColumns.
        const int least = content[i] + padding;
        const int ideal = cols[i] == C::date    ? (inputs_.daily ? (inputs_.totals ? 140 : 130) : 150)
                          : cols[i] == C::value ? (inputs_.daily ? (inputs_.totals ? 170 : 150) : 104)
                                                : (inputs_.totals ? 100 : 90);
        width = {least, std::max(least, ideal)};
        break;
      }
    }
    columnWidths_.append(width);
  }
}

// Stretching of the last section is off because fitColumns already gives the last column the
// remaining width; the header would otherwise set it by its own rule.
void ReadingsTable::layOutColumns() {
  auto* header = view_->horizontalHeader();
  header->setStretchLastSection(false);
  const QList<int> widths = fitColumns(columnWidths_, view_->viewport()->width());
  for (int i = 0; i < widths.size(); ++i) header->resizeSection(i, widths[i]);
}

bool ReadingsTable::eventFilter(QObject* watched, QEvent* event) {
  // Ctrl+End goes to the last row the view is told of: every row is told first.
  if (watched == view_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_End)
    tellEveryRow();
  // A new width of the table shares it out again among the columns.
  if (watched == view_->viewport() && event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    // A change of height alone does not affect the columns. The event then goes on to the viewport
    // as usual.
    if (resize->size().width() != resize->oldSize().width()) layOutColumns();
  }
  return QWidget::eventFilter(watched, event);
}

void ReadingsTable::showSortIndicator() {
  if (order_.isEmpty()) return;
  const auto cols = columns();
  // The sorted column may be absent from this layout: after sorting by context, the per-day
  // layouts have no such column. The search then ends at the list's size, and -1 shows no arrow at
  // all.
  const int section = static_cast<int>(
      std::find_if(cols.begin(), cols.end(), [this](auto c) { return keyOf(c) == order_.front().key; }) -
      cols.begin());
  // The header draws Qt's ascending order as an arrow pointing down and the descending one as an
  // arrow pointing up; the arrow here points the way the values run (newest first reads as down),
  // so the order handed to the header is the other one.
  view_->horizontalHeader()->setSortIndicator(section < cols.size() ? section : -1, order_.front().ascending
                                                                                        ? Qt::DescendingOrder
                                                                                        : Qt::AscendingOrder);
}

// Tries the ways to an order that need no worker: the rows already stand in it, the list holds a
// newest-first order, or the list is short enough to sort here. On true at most one of the two
// outputs is filled, and neither means list order. On false the caller has to start sortOnWorker.
bool ReadingsTable::orderAtOnce(std::vector<int>& order, const std::vector<int>*& known) const {
  const ReadingList& rows = inputs_.readings;
  if (Readings::inOrder(rows, order_)) return true;
  if (order_ == QList<Readings::SortKey>{{Readings::Key::date, false}} && rows.newestFirstOrder()) {
    // Points at an order held by the list, so nothing is sorted or copied. It fits solely a sort
    // by date alone, newest first.
    known = rows.newestFirstOrder();
    return true;
  }
  if (rows.size() > sortedHere) return false;
  order = Readings::sortedOrder(rows, order_);
  return true;
}

// Notes which generation and sort keys the work is for, so that sortLanded can tell whether they
// still hold. The worker gets its own copies of the list and the keys, and new inputs may arrive
// while it runs.
void ReadingsTable::sortOnWorker() {
  // One sort at a time: the latest order asked for follows the one running.
  if (sorter_->isRunning()) {
    sortWanted_ = true;
    return;
  }
  sortWanted_ = false;
  sortingFor_.emplace(generation_, order_);
  sorter_->setFuture(QtConcurrent::run(
      [rows = inputs_.readings, order = order_] { return Readings::sortedOrder(rows, order); }));
}

void ReadingsTable::sortLanded() {
  // Both parts must match: another generation means other rows, other keys mean the user has since
  // asked for a different order.
  const bool current = sortingFor_ == std::pair(generation_, order_);
  sortingFor_.reset();
  std::vector<int> order = sorter_->future().takeResult();
  // A stale order is handed away to be freed, as it can be as long as the list. Say a sort by
  // value is running and the user goes back to date order, which is found at once: sortWanted_ is
  // false, so the result is dropped and nothing new starts.
  if (!current) {
    releaseOffThread(std::move(order));
    if (sortWanted_) sortOnWorker();
    return;
  }
  // The user may have asked for another order and then come back to this one while it ran. The
  // wish noted then is met by this result.
  sortWanted_ = false;
  {
    // The rows move under the selection without the user choosing anything, so selectionFromView
    // must not hear of it.
    const QSignalBlocker block(view_->selectionModel());
    rows_->setOrder(std::move(order));
  }
  select(selection_);
  // Sent for orders that came from the worker; an order found at once is in place when sortBy or
  // rebuild returns.
  emit sorted();
}

// The arrow changes at once, even when the rows wait for the worker and stand in their old order
// until it lands.
void ReadingsTable::sortBy(Readings::Key key) {
  order_ = Readings::clicked(order_, key);
  showSortIndicator();
  std::vector<int> order;
  const std::vector<int>* known = nullptr;
  if (!orderAtOnce(order, known)) {
    sortOnWorker();
    return;
  }
  // A sort running for an order asked for before is not wanted any more.
  sortWanted_ = false;
  // The rows stay; only their order changes, so the view keeps its selection and scroll state.
  {
    const QSignalBlocker block(view_->selectionModel());
    rows_->setOrder(std::move(order), known);
  }
  select(selection_);
}

void ReadingsTable::tellEveryRow() {
  // With nothing left to tell, the full layout pass below is spared.
  if (rows_->told() == rows_->total()) return;
  rows_->tellAll();
  // The view lays out new rows a turn later; a row far down is scrolled to now, and its place is
  // only within the scroll bar's range once the bar stands for every row.
  view_->doItemsLayout();
}

// Selects by the reading's id, which holds across new orders, and scrolls to it; nullopt clears
// the selection. An id not among the rows leaves nothing selected but stays in selection_. Signals
// are blocked, so a selection made by code does not write the chart's date back.
void ReadingsTable::select(std::optional<int> id) {
  selection_ = id;
  QItemSelectionModel* selection = view_->selectionModel();
  // The rows drawn as selected or current before, and after: with the selection model's signals
  // blocked, the view hears of neither change and would leave both rows painted as they were.
  QSet<int> changed;
  for (const QModelIndex& index : selection->selectedIndexes()) changed.insert(index.row());
  if (selection->currentIndex().isValid()) changed.insert(selection->currentIndex().row());
  {
    const QSignalBlocker block(selection);
    view_->clearSelection();
    if (const std::optional<int> row = id ? rows_->rowOf(*id) : std::nullopt) {
      // Rows beyond the told ones have no valid index, so they are told before the row is selected
      // and scrolled to.
      if (*row >= rows_->told()) tellEveryRow();
      view_->selectRow(*row);
      view_->scrollTo(rows_->index(*row, 0), QAbstractItemView::PositionAtCenter);
      changed.insert(*row);
    }
  }
  if (selection->currentIndex().isValid()) changed.insert(selection->currentIndex().row());
  for (int row : changed)
    view_->viewport()->update(
        QRect(0, view_->rowViewportPosition(row), view_->viewport()->width(), view_->rowHeight(row)));
}

// Carries a choice made in the view to the chart's date. An emptied selection forgets the id but
// leaves the date as it is.
void ReadingsTable::selectionFromView() {
  const auto selected = view_->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    selection_.reset();
    return;
  }
  const Reading r = rows_->row(selected.front().row());
  // Stored before the date is set, because the binding's change comes back through
  // selectedDateChanged, which must already find this reading chosen.
  selection_ = r.id;
  if (selectedDate_ && selectedDate_->value() != r.date) selectedDate_->setValue(r.date);
}

// One binding is followed at a time: the previous one is disconnected first, and null stops the
// table from following any.
void ReadingsTable::setSelectedDate(ChartDateBinding* binding) {
  if (selectedDate_) disconnect(selectedDate_, nullptr, this, nullptr);
  selectedDate_ = binding;
  if (!binding) return;
  connect(binding, &ChartDateBinding::changed, this, &ReadingsTable::selectedDateChanged);
  // A table made again under a chart that keeps its selection shows that reading at once.
  if (binding->value()) selectedDateChanged();
}

// Follows the chart: a date selects the reading nearest to it, and no date clears the selection.
// With no readings there is no nearest one, and the selection stays as it is.
void ReadingsTable::selectedDateChanged() {
  if (!selectedDate_) return;
  const auto date = selectedDate_->value();
  if (!date) {
    select(std::nullopt);
    return;
  }
  const auto nearest = Readings::nearest(inputs_.readings, *date);
  if (!nearest) return;
  const int target = inputs_.readings.id(*nearest);
  if (selection_ == target) return;
  // Of several readings at one moment, the one the user chose stays selected.
  if (selection_) {
    // If readings 4 and 5 share one moment and the user chose 5, nearest may well name 4. Reading
    // 5 has exactly the binding's date, so it is left selected.
    if (const auto chosen = inputs_.readings.find(*selection_);
        chosen && inputs_.readings.date(*chosen) == *date)
      return;
  }
  select(target);
}

// A row outside the told ones is ignored, as is a reading without links.
void ReadingsTable::openFirstLink(int row) {
  if (row < 0 || row >= rows_->rowCount()) return;
  const Reading r = rows_->row(row);
  if (!r.links.isEmpty()) model_.open(r.links.front().docID, r.links.front().page);
}

// Builds the menu for the given ids. The document and meal entries act on the first reading in
// list order that matches, while Copy Row takes every id. The caller shows the menu and sees to
// its deletion.
QMenu* ReadingsTable::rowMenu(const QList<int>& ids, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("readingsRowMenu"));
  std::optional<Reading> target;
  for (qsizetype i = 0; i < inputs_.readings.size() && !target; ++i)
    if (ids.contains(inputs_.readings.id(i))) target = inputs_.readings.at(i);
  if (target && !target->links.isEmpty()) {
    const ReadingLink link = target->links.front();
    menu->addAction(QStringLiteral("Open Source Document"), this,
                    [this, link] { model_.open(link.docID, link.page); });
  }
  if (target && target->glucoseSampleKey) {
    QMenu* meals = menu->addMenu(QStringLiteral("Meal Time"));
    meals->setObjectName(QStringLiteral("mealTimeMenu"));
    // The key is copied out because the actions run after target is gone.
    const std::int64_t key = *target->glucoseSampleKey;
    const QStringList titles{QStringLiteral("Fasting"), QStringLiteral("Before a meal"),
                             QStringLiteral("After a meal")};
    const auto& cases = orvane::GlucoseMeal::allCases();
    // Titles are matched to the meal cases by position, so the two lists must keep the same order.
    // The loop stops at the shorter one: a further case gets no entry until it has a title.
    for (std::size_t i = 0; i < cases.size() && i < std::size_t(titles.size()); ++i) {
      const auto meal = cases[i];
      meals->addAction(titles[static_cast<qsizetype>(i)], this,
                       [this, meal, key] { model_.setGlucoseMealTime(meal, key); });
    }
    // Passing no meal time for the key is the way back from a correction, so the entry appears
    // just where there is one.
    if (target->hasGlucoseCorrection) {
      meals->addSeparator();
      meals->addAction(QStringLiteral("Use Imported Meal Time"), this,
                       [this, key] { model_.setGlucoseMealTime(std::nullopt, key); });
    }
    // Read once, when the menu is made; a menu already open does not follow a later change.
    meals->setEnabled(!model_.isBusyMutating());
  }
  menu->addAction(QStringLiteral("Copy Row"), this, [this, ids] { copyRows(ids); });
  return menu;
}

QString ReadingsTable::message() const {
  return message_->text();
}

// An empty text hides the label as well, so it takes no room in the header.
void ReadingsTable::setMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

namespace {

// Writes the rows to the file whole or not at all, a piece at a time; `goOn` hears how many rows
// are written and says whether to go on. The error's text on failure; none when stopped.
std::optional<QString> writeFile(const ReadingsModel::Shown& shown, bool daily, bool paired,
                                 const QString& path, const std::function<bool(qsizetype)>& goOn,
                                 bool& stopped) {
  // QSaveFile writes beside the target and puts the file in place at commit. Until then a file
  // already at this path keeps its old content, and a failure or a stop leaves it so.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  bool failed = false;
  // A false from the callback ends the writing, and it comes from a failed write as well as from a
  // stop. stopped is therefore true in both cases at first, and the branch below sorts them out.
  stopped =
      !Readings::writeCsv(shown.rows, shown.order, daily, paired, [&](QString& piece, qsizetype written) {
        const QByteArray bytes = piece.toUtf8();
        // A short write counts as a failure. The comparison is in UTF-8 bytes, since the number of
        // characters differs as soon as a text holds a sign such as µ.
        if (file.write(bytes) != bytes.size()) {
          failed = true;
          return false;
        }
        return goOn(written);
      });
  if (failed || stopped) {
    // Taken before cancelWriting, which may put an error of its own in place of the one that
    // matters.
    const QString error = file.errorString();
    file.cancelWriting();
    if (failed) {
      stopped = false;
      return error;
    }
    return std::nullopt;
  }
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

}  // namespace

// The worker's task captures no pointer to the table and reports through its promise, so it can
// run on after the table is gone.
ReadingsTable::~ReadingsTable() {
  // A copy no one will see is not finished; an export asked for still writes its file.
  if (writing_ && !writingTo_) writer_->cancel();
}

void ReadingsTable::copyCSV() {
  startWriting(std::nullopt);
}

void ReadingsTable::exportTo(const QString& path) {
  startWriting(path);
}

bool ReadingsTable::writing() const {
  return writing_;
}

// This is a request, not an end: the worker notices it after its current piece, and writingLanded
// then puts the buttons and the message back.
void ReadingsTable::stopWriting() {
  if (writing_) writer_->cancel();
}

// Makes the CSV for either target, on either thread. A result of nullopt means stopped and nothing
// else; a failed save comes back as a Written with its error set, so the caller can show it.
std::optional<ReadingsTable::Written> ReadingsTable::writeRows(const ReadingsModel::Shown& shown, bool daily,
                                                               bool paired,
                                                               const std::optional<QString>& path,
                                                               const std::function<bool(qsizetype)>& goOn) {
  Written written;
  written.rows = shown.rows.size();
  if (path) {
    bool stopped = false;
    written.error = writeFile(shown, daily, paired, *path, goOn, stopped);
    if (stopped) return std::nullopt;
  } else {
    // The text is made once and handed over whole: the clipboard takes it as it is.
    const bool whole =
        Readings::writeCsv(shown.rows, shown.order, daily, paired, [&](QString& piece, qsizetype rows) {
          written.text += piece;
          return goOn(rows);
        });
    if (!whole) return std::nullopt;
  }
  return written;
}

// One writing runs at a time, and a request during it is ignored. No path means the clipboard. The
// rows are taken as they are shown now, so later sorting or new inputs do not change what is
// written.
void ReadingsTable::startWriting(std::optional<QString> path) {
  if (writing_) return;
  const bool daily = inputs_.daily, paired = inputs_.paired;
  // At or below this size the work is done here and lands before the call returns. Its callback
  // always answers true, so writeRows cannot come back as stopped and its result can be used
  // without a check.
  if (rows_->total() <= writtenHere) {
    // A short list is written before the user could tell the difference.
    land(*writeRows(rows_->shown(), daily, paired, path, [](qsizetype) { return true; }), path);
    return;
  }
  // Set before the future starts, because the progress and completion handlers read both.
  writingTo_ = path;
  writing_ = true;
  writer_->setFuture(QtConcurrent::run(
      [shown = rows_->shown(), daily, paired, path = std::move(path)](QPromise<Written>& promise) {
        promise.setProgressRange(0, static_cast<int>(shown.rows.size()));
        std::optional<Written> written = writeRows(shown, daily, paired, path, [&promise](qsizetype rows) {
          // Progress counts rows. A cancel is looked for after each piece, so a stop takes effect
          // within one piece of writing.
          promise.setProgressValue(static_cast<int>(rows));
          return !promise.isCanceled();
        });
        // A stopped run adds no result, which is what writingLanded looks for.
        if (written) promise.addResult(std::move(*written));
      }));
  enableButtons();
  showWriting(0);
}

void ReadingsTable::showWriting(int written) {
  // Progress that arrives after the writing has landed must not write over its final message.
  if (!writing_) return;
  // Before the worker has set its range the maximum can be 0, and the floor of 1 keeps the
  // division valid. 250000 of 1000000 rows gives 25; the product is made in 64 bits, as a hundred
  // times a long list can exceed an int.
  const qsizetype count = std::max(1, writer_->progressMaximum());
  const int percent = static_cast<int>(static_cast<qint64>(written) * 100 / count);
  setMessage((writingTo_ ? QStringLiteral("Saving… ") : QStringLiteral("Copying… ")) +
             QString::number(percent) + QStringLiteral(" %"));
}

// Clears the writing state and frees the buttons before looking at the outcome, so a stop, a
// failure and a success all leave the table ready for the next request. The path is taken out
// first because land still needs it.
void ReadingsTable::writingLanded() {
  QFuture<Written> done = writer_->future();
  const std::optional<QString> path = std::exchange(writingTo_, std::nullopt);
  writing_ = false;
  enableButtons();
  if (done.isCanceled() || done.resultCount() == 0) {
    // Stopped: nothing was copied or saved, as if it had not been asked for.
    setMessage({});
    return;
  }
  land(done.takeResult(), path);
}

// The common end of short and long writings: it fills the clipboard or reports on the file. The
// clipboard is set here rather than in the worker, since it belongs to the GUI thread.
void ReadingsTable::land(const Written& written, const std::optional<QString>& path) {
  if (!path) {
    QApplication::clipboard()->setText(written.text);
    setMessage(Readings::copiedMessage(written.rows));
  } else if (written.error) {
    setMessage(QStringLiteral("Could not save: ") + *written.error);
  } else {
    setMessage(QStringLiteral("Saved ") + QFileInfo(*path).fileName());
  }
}

void ReadingsTable::enableButtons() {
  const bool busy = writing_;
  const bool empty = inputs_.readings.isEmpty();
  // The focus stays among these buttons: a focused button turned off or hidden hands it to the next
  // control that takes it, and the page scrolls away to show that one.
  const bool focused = copy_->hasFocus() || export_->hasFocus() || stop_->hasFocus();
  // The Cancel button is shown before it is given the focus and before the other two are turned
  // off. At the end the order is reversed: Copy is enabled, takes the focus, and then Cancel is
  // hidden.
  if (busy) stop_->show();
  if (focused && busy) stop_->setFocus(Qt::OtherFocusReason);
  copy_->setEnabled(!empty && !busy);
  export_->setEnabled(!empty && !busy);
  if (focused && !busy && copy_->isEnabled()) copy_->setFocus(Qt::OtherFocusReason);
  stop_->setVisible(busy);
}

// The rows come out in list order, whatever the order of the ids or of the table on screen.
void ReadingsTable::copyRows(const QList<int>& ids) {
  QList<Reading> rows;
  for (qsizetype i = 0; i < inputs_.readings.size(); ++i)
    if (ids.contains(inputs_.readings.id(i))) rows.append(inputs_.readings.at(i));
  QApplication::clipboard()->setText(Readings::csv(rows, inputs_.daily, inputs_.paired));
}

// Writes on the calling thread and returns the error's text, or nullopt on success. Its callback
// never asks for a stop, so that flag needs no look afterwards.
std::optional<QString> ReadingsTable::writeCSV(const QString& path) const {
  bool stopped = false;
  return writeFile(
      rows_->shown(), inputs_.daily, inputs_.paired, path, [](qsizetype) { return true; }, stopped);
}

// The dialog opens without blocking and deletes itself when closed. fileSelected comes with an
// accepted choice alone, so cancelling writes nothing.
void ReadingsTable::exportCSV() {
  auto* dialog = new QFileDialog(this, QStringLiteral("Export Readings"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setNameFilter(QStringLiteral("Comma-separated values (*.csv)"));
  dialog->setDefaultSuffix(QStringLiteral("csv"));
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (!desktop.isEmpty()) dialog->setDirectory(desktop);
  dialog->selectFile(Readings::suggestedFileName(inputs_.name, inputs_.period));
  connect(dialog, &QFileDialog::fileSelected, this, &ReadingsTable::exportTo);
  dialog->open();
}

// Writes the CSV when the launch option names a path, there are rows, and the table's own screen
// is the selected one. A table made without a screen skips that last test.
void ReadingsTable::serveTestExport() {
  const auto path = model_.launchOptions().text(QStringLiteral("testExportCSV"));
  if (!path || inputs_.readings.isEmpty()) return;
  if (screen_ && model_.selection() != screen_) return;
  // Noted before writing, so a failed export is not tried again by setInputs while the number of
  // readings stays the same.
  servedCount_ = inputs_.readings.size();
  (void)writeCSV(*path);  // a failure is silent: the option serves automated checks only
}

}  // namespace orvane::app
