/*
 * Runs the screen where waiting documents are listed and sent to be processed, with the activity
 * log below. AppModel holds the state: its signals lead here to a refresh of the affected widgets
 * or a rebuild of the queue, and clicks call back into it. The queue model keeps a filtered,
 * sorted copy of the documents, and the actions delegate paints push buttons straight from those
 * rows instead of creating widgets. A click on one travels from editorEvent through the triggered
 * signal to ProcessingView::trigger. The constructor must build both panes before the first
 * refresh, because the refresh methods use the widget pointers unchecked.
 */
#include "screens/processing/processing_view.h"

#include <algorithm>

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include "core/library/library.h"
#include "core/store/library_paths.h"
#include "kit/chip.h"
#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/shown_text.h"
#include "kit/spinner.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "shell/document_actions.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

// Fixed width of the actions column. buttonRects neither wraps nor shrinks buttons to fit it, so a
// longer label or a further button needs this raised. The row to measure is an unsupported
// spreadsheet, which gets three buttons: Open, Import… and Ignore.
constexpr int actionsWidth = 220;
constexpr int buttonGap = 4;

bool hasKey(const AppModel& model) {
  return model.settings().hasAPIKey();
}

// Scales relative to the base, so a 10 pt font with 0.9 gives 9 pt. The base must be sized in
// points, as pointSizeF() returns -1 for a font sized in pixels.
QFont resized(const QFont& base, double factor) {
  QFont font = base;
  font.setPointSizeF(base.pointSizeF() * factor);
  return font;
}

// With no library open, the located default root stands in, so the explanation can name a folder
// in either case.
QString recordsFolder(const AppModel& model) {
  const std::filesystem::path root =
      model.library() ? model.library()->paths().root() : LibraryPaths::locate().root();
  return shownPath(root);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Texts

QString ProcessingView::hint(const DocRow& row) {
  return unreadableHint(row);
}

// Static, so the queue model can use the same text for the cell and its tooltip without needing a
// view.
QString ProcessingView::detail(const DocRow& row) {
  return statusDetailText(row);
}

// Only the count decides between the two texts: with 0 processable files the page number is
// ignored, even if it is not 0.
QString ProcessingView::processTitle(int processable, std::int64_t pages) {
  if (processable == 0) return QStringLiteral("Nothing to process");
  return QStringLiteral("Process %1 pending (%2)")
      .arg(Fmt::count(processable))
      .arg(Fmt::counted(pages, QStringLiteral("page")));
}

// Reasons are tested in order of what has to be fixed first. A missing key wins over everything;
// the password hint needs 0 processable files and at least one locked. With 1 processable and 2
// locked files the general text is returned, since pressing the button would still do something.
QString ProcessingView::processHelp(bool hasKey, int processable, int locked) {
  if (!hasKey) return QStringLiteral("Add your OpenAI API key in Settings (Ctrl+,) before processing");
  if (processable == 0 && locked > 0) {
    return QStringLiteral("The files below are password-protected: open one and enter its password first");
  }
  return QStringLiteral("Read every new file with the language model");
}

// ---------------------------------------------------------------------------------------------
// Queue model

ProcessingQueueModel::ProcessingQueueModel(AppModel& model, QObject* parent)
    : QAbstractTableModel(parent), model_(model) {
  connect(&model_, &AppModel::documentsChanged, this, &ProcessingQueueModel::refresh);
  // Whether a row's Process button is enabled is not stored in the model; the delegate works it
  // out while painting. Announcing a change of the actions column makes attached views paint it
  // again without a reset, which would lose the selection. The guard matters because an empty
  // queue would give index(-1, actions), an invalid index.
  auto repaint = [this] {
    if (!rows_.isEmpty()) emit dataChanged(index(0, actions), index(rowCount() - 1, actions));
  };
  connect(&model_, &AppModel::isScanningChanged, this, repaint);
  connect(&model_, &AppModel::isProcessingChanged, this, repaint);
  connect(&model_, &AppModel::isRebuildingChanged, this, repaint);
  connect(&model_, &AppModel::isImportingHealthChanged, this, repaint);
  connect(&model_, &AppModel::backupBusyChanged, this, repaint);
  connect(&model_, &AppModel::settingsChanged, this, repaint);
  refresh();
}

// Keeps the documents whose status is among the attention statuses. Static and free of model
// state, so it depends on nothing but its argument and that list. The stable sort leaves files of
// the same name in the order they had in the document list.
QVector<DocRow> ProcessingQueueModel::queue(const QVector<DocRow>& documents) {
  QVector<DocRow> rows;
  const QStringList& wanted = AppModel::attentionStatuses();
  for (const DocRow& row : documents) {
    if (wanted.contains(row.status)) rows.append(row);
  }
  // Code-point order of the composed names, case-sensitive: "Zeta" sorts before "alpha".
  std::stable_sort(rows.begin(), rows.end(), [](const DocRow& a, const DocRow& b) {
    // Composing first makes one name sort alike however its accents are stored: "é" as U+00E9
    // comes after "z", while "e" plus a combining accent would otherwise land right after "e".
    const QString left = a.filename.normalized(QString::NormalizationForm_C);
    const QString right = b.filename.normalized(QString::NormalizationForm_C);
    // Comparing UCS-4 rather than QString's UTF-16 units keeps true code-point order. U+1F600 is
    // stored as D83D DE00 and would sort before U+FF21 by units, but comes after it here.
    return left.toUcs4() < right.toUcs4();
  });
  return rows;
}

// Replaces the whole queue, so row numbers and indexes taken earlier are no longer valid and views
// drop their selection. The modelReset signal from endResetModel also switches the empty-queue
// message on or off.
void ProcessingQueueModel::refresh() {
  beginResetModel();
  rows_ = queue(model_.documents());
  endResetModel();
}

int ProcessingQueueModel::rowCount(const QModelIndex& parent) const {
  // A valid parent gets 0 because the table is flat: no cell has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProcessingQueueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columnCount_;
}

// The actions column falls through to the default and yields nothing here, since its delegate
// reads rows() directly. A new column needs a case here, a title in headerData and a resize mode
// in buildUpperPane.
QVariant ProcessingQueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const DocRow& row = rows_[index.row()];
  // Answered before the column switch, so the document id can be read from a cell in any column,
  // including actions.
  if (role == rowRole) return QVariant::fromValue(row.id);
  switch (index.column()) {
    case file:
      if (role == Qt::DisplayRole) return shownText(row.filename);
      if (role == Qt::ToolTipRole) return plainToolTip(shownPath(row.path));
      if (role == Qt::DecorationRole) return Icons::symbol(QStringLiteral("doc.text"));
      break;
    case pages:
      // An unknown page count shows a dash, while a stored count of 0 still shows as "0".
      if (role == Qt::DisplayRole)
        return row.pageCount ? QString::number(*row.pageCount) : QStringLiteral("—");
      if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case status:
      if (role == Qt::DisplayRole) return row.status;
      break;
    case detail: {
      if (role == Qt::DisplayRole) return ProcessingView::detail(row);
      if (role == Qt::ToolTipRole) return plainToolTip(ProcessingView::detail(row));
      // Read from the application palette at each call rather than kept, so a changed palette
      // shows up at the next paint.
      if (role == Qt::ForegroundRole) return QApplication::palette().color(QPalette::PlaceholderText);
      break;
    }
    default:
      break;
  }
  return {};
}

QVariant ProcessingQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case file:
      return QStringLiteral("File");
    case pages:
      return QStringLiteral("Pages");
    case status:
      return QStringLiteral("Status");
    case detail:
      return QStringLiteral("Detail");
    default:
      return QString();
  }
}

// ---------------------------------------------------------------------------------------------
// Row buttons

namespace {

// Draws the status as a coloured chip. The style first paints the cell with its text removed,
// which keeps the selection and alternating row colours, and the chip then goes on top. Without
// clearing the text, the plain status would show through beneath it.
class StatusDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
    const QString status = index.data().toString();
    Chip::paint(*painter, option.rect.adjusted(6, 0, -4, 0), option.font, status, StatusChip::color(status));
  }
};

// Looks at the last suffix alone and ignores case: "labs.2024.XLSX" gives "xlsx" and passes,
// "labs.xlsx.zip" gives "zip" and does not. The content of the file is not looked at.
bool canInspectTable(const QString& filename) {
  const QString extension = QFileInfo(filename).suffix().toLower();
  return extension == QLatin1String("numbers") || extension == QLatin1String("xlsx");
}

// The reason for waiting runs onto a second line and is cut at its end: cut in the middle, the
// wrapped text would lose a piece of each line.
class DetailDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Must follow the base call. The table elides in the middle for its other columns and hands
    // that mode over in the option, so this overrides it for the detail column alone.
    option->textElideMode = Qt::ElideRight;
  }
};

}  // namespace

ProcessingActionsDelegate::ProcessingActionsDelegate(AppModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// Both conditions are read afresh at each call, so painting, clicking and tooltips follow the
// model's current state rather than a stored flag.
bool ProcessingActionsDelegate::canProcess() const {
  return !model_.isBusyMutating() && hasKey(model_);
}

// Decides a row's buttons and their order from its status: locked gives Unlock… and Ignore;
// unsupported gives Open, then Import… for a .numbers or .xlsx file, then Ignore; any other status
// gives Open and Process. Painting, hit testing and tooltips each call this again and match
// buttons by position, so the result must depend on the arguments alone.
QVector<ProcessingActionsDelegate::Button> ProcessingActionsDelegate::buttons(const DocRow& row,
                                                                              bool canProcess) {
  const bool locked = row.status == QLatin1String("locked");
  const bool unsupported = row.status == QLatin1String("unsupported");
  QVector<Button> result;
  if (locked) {
    result.append({Action::unlock, QStringLiteral("Unlock…"),
                   QStringLiteral("Opens the document, where you can type its password")});
  } else {
    result.append({Action::open, QStringLiteral("Open"), QStringLiteral("Open the document")});
  }
  if (unsupported && canInspectTable(row.filename)) {
    result.append({Action::import, QStringLiteral("Import…"),
                   QStringLiteral("Read this spreadsheet as a log of measurements")});
  }
  // The one button whose enabled state is passed in: when processing is not possible it stays
  // visible but greyed, so the row's layout does not jump as work starts and ends.
  if (!locked && !unsupported) result.append({Action::process, QStringLiteral("Process"), {}, canProcess});
  if (locked || unsupported) result.append({Action::ignore, QStringLiteral("Ignore"), {}});
  return result;
}

// The single source of button geometry for paint, editorEvent and helpEvent, so what is drawn is
// what reacts. The font factor of 0.9 must match the one used in paint, or labels would not fit
// their frames. Rectangles come back in the order of the buttons.
QVector<QRect> ProcessingActionsDelegate::buttonRects(const QStyleOptionViewItem& option,
                                                      const QVector<Button>& buttons) const {
  QFont font = resized(option.font, 0.9);
  const QFontMetrics metrics(font);
  // Text height plus 8 pixels, but at least 4 pixels less than the row. In a row 38 high with text
  // 14 high this gives min(34, 22) = 22, and the buttons start (38 - 22) / 2 = 8 pixels below the
  // row's top.
  const int height = std::min(option.rect.height() - 4, metrics.height() + 8);
  int x = option.rect.left() + 4;
  const int y = option.rect.top() + (option.rect.height() - height) / 2;
  QVector<QRect> rects;
  for (const Button& button : buttons) {
    const int width = metrics.horizontalAdvance(button.title) + 18;
    rects.append(QRect(x, y, width, height));
    // A title 30 pixels wide makes a button of 48. Starting at left + 4, the next one begins at
    // left + 4 + 48 + 4 = left + 56.
    x += width + buttonGap;
  }
  return rects;
}

// Paints the cell background first, then each button through the application style, so the buttons
// look native without a widget per row.
void ProcessingActionsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const {
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
  // The buttons need the DocRow itself, so the view must use ProcessingQueueModel directly. Behind
  // a proxy model this cast gives null and the cell stays without buttons.
  const auto* queue = qobject_cast<const ProcessingQueueModel*>(index.model());
  if (!queue || index.row() >= queue->rows().size()) return;
  const QVector<Button> list = buttons(queue->rows()[index.row()], canProcess());
  const QVector<QRect> rects = buttonRects(option, list);
  for (int i = 0; i < list.size(); ++i) {
    QStyleOptionButton button;
    button.rect = rects[i];
    button.text = list[i].title;
    button.fontMetrics = QFontMetrics(resized(option.font, 0.9));
    button.palette = option.palette;
    button.state = QStyle::State_Raised;
    // A button that cannot act now looks so: the style reads the palette's current group.
    if (list[i].enabled) {
      button.state |= QStyle::State_Enabled;
    } else {
      button.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    // pressedRow_ and pressedButton_ are set by editorEvent; both must match, or the same button
    // in other rows would look pressed too.
    if (index.row() == pressedRow_ && i == pressedButton_) button.state |= QStyle::State_Sunken;
    painter->save();
    painter->setFont(resized(option.font, 0.9));
    QApplication::style()->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    painter->restore();
  }
}

// Turns mouse events into button clicks: a press remembers row and button, and the release fires
// only over that same button of the same row, so sliding off cancels. Returning true tells the
// view that the event was used; a point between or beside the buttons returns false.
bool ProcessingActionsDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                            const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto* queue = qobject_cast<const ProcessingQueueModel*>(model);
  if (!queue || index.row() >= queue->rows().size()) return false;
  if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
      event->type() != QEvent::MouseButtonDblClick) {
    return false;
  }
  const auto* mouse = static_cast<QMouseEvent*>(event);
  // A copy on purpose: slots connected to triggered may change documents and so make the queue
  // refresh, which replaces the rows while the signal is still being handled.
  const DocRow row = queue->rows()[index.row()];
  const QVector<Button> list = buttons(row, canProcess());
  const QVector<QRect> rects = buttonRects(option, list);
  int hit = -1;
  for (int i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(mouse->position().toPoint())) hit = i;
  }
  // Qt reports the second press of a quick pair as a double click instead of a press. Treating it
  // as a press lets two fast clicks on a button count as two clicks.
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    pressedRow_ = hit >= 0 ? index.row() : -1;
    pressedButton_ = hit;
    return hit >= 0;
  }
  // Worked out before the two fields are cleared, which happens on a release whether or not it hit
  // a button, so an old press cannot pair with a later release.
  const bool clicked = hit >= 0 && hit == pressedButton_ && index.row() == pressedRow_;
  pressedRow_ = -1;
  pressedButton_ = -1;
  // A click on a disabled button is still consumed below but triggers nothing. The buttons were
  // rebuilt for this release, so a press made before the model became busy does not start
  // processing.
  if (clicked && list[hit].enabled) emit triggered(list[hit].action, row);
  return hit >= 0;
}

bool ProcessingActionsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                          const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto* queue = qobject_cast<const ProcessingQueueModel*>(index.model());
  if (!queue || index.row() >= queue->rows().size()) return false;
  const QVector<Button> list = buttons(queue->rows()[index.row()], canProcess());
  const QVector<QRect> rects = buttonRects(option, list);
  for (int i = 0; i < rects.size(); ++i) {
    if (rects[i].contains(event->pos()) && !list[i].help.isEmpty()) {
      QToolTip::showText(event->globalPos(), plainToolTip(list[i].help), view, rects[i]);
      return true;
    }
  }
  // Reached between buttons and over those without help text, such as Process and Ignore, so a tip
  // from a neighbouring button does not linger.
  QToolTip::hideText();
  return false;
}

// ---------------------------------------------------------------------------------------------
// The screen

ProcessingView::ProcessingView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Vertical, this);
  split->setObjectName(QStringLiteral("processingSplit"));
  split->setChildrenCollapsible(false);
  split->addWidget(buildUpperPane());
  split->addWidget(buildLogPane());
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  layout->addWidget(split);

  // The braced list needs members of one type, so a signal with a different signature has to be
  // connected separately.
  for (auto signal :
       {&AppModel::isScanningChanged, &AppModel::isProcessingChanged, &AppModel::isRebuildingChanged,
        &AppModel::isImportingHealthChanged, &AppModel::backupBusyChanged, &AppModel::processableCountChanged,
        &AppModel::lockedCountChanged, &AppModel::pendingPagesChanged, &AppModel::settingsChanged}) {
    connect(&model_, signal, this, &ProcessingView::refreshToolbar);
  }
  connect(&model_, &AppModel::pendingHealthExportsChanged, this, &ProcessingView::refreshBanner);
  connect(&model_, &AppModel::healthImportStatusChanged, this, &ProcessingView::refreshBanner);
  connect(&model_, &AppModel::libraryChanged, this, &ProcessingView::refreshExplanation);
  connect(&model_, &AppModel::logChanged, this, &ProcessingView::refreshLog);
  // The signals report later changes only, so each part is filled once by hand from the model's
  // present state.
  refreshToolbar();
  refreshBanner();
  refreshExplanation();
  refreshLog();
}

// Builds toolbar, banner, explanation, queue table and footnote from top to bottom. The toolbar is
// made before the table exists, so refreshToolbar, which repaints the table, must not be called
// from in here.
QWidget* ProcessingView::buildUpperPane() {
  auto* pane = new QWidget(this);
  pane->setMinimumHeight(260);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addWidget(buildToolbar());
  layout->addWidget(buildHealthBanner());

  explanation_ = new QLabel(pane);
  explanation_->setObjectName(QStringLiteral("explanation"));
  explanation_->setTextFormat(Qt::PlainText);
  explanation_->setWordWrap(true);
  explanation_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(explanation_);

  queue_ = new ProcessingQueueModel(model_, pane);
  table_ = new QTableView(pane);
  table_->setObjectName(QStringLiteral("queue"));
  table_->setModel(queue_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSortingEnabled(false);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(true);
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->verticalHeader()->hide();
  // Room for the two lines a wrapped detail text may take: a line height of 16 gives max(30, 38) =
  // 38. The minimum of 30 keeps space for the buttons with small fonts.
  table_->verticalHeader()->setDefaultSectionSize(std::max(30, fontMetrics().height() * 2 + 6));
  table_->setMouseTracking(true);
  QHeaderView* header = table_->horizontalHeader();
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The file and detail columns share what the fixed ones leave over. Those take 56 + 100 + 220 =
  // 376 pixels, so a viewport 1000 wide leaves 624, or 312 for each.
  header->setSectionResizeMode(ProcessingQueueModel::file, QHeaderView::Stretch);
  header->setSectionResizeMode(ProcessingQueueModel::pages, QHeaderView::Fixed);
  header->setSectionResizeMode(ProcessingQueueModel::status, QHeaderView::Fixed);
  header->setSectionResizeMode(ProcessingQueueModel::detail, QHeaderView::Stretch);
  header->setSectionResizeMode(ProcessingQueueModel::actions, QHeaderView::Fixed);
  table_->setColumnWidth(ProcessingQueueModel::pages, 56);
  table_->setColumnWidth(ProcessingQueueModel::status, 100);
  table_->setColumnWidth(ProcessingQueueModel::actions, actionsWidth);
  table_->setItemDelegateForColumn(ProcessingQueueModel::status, new StatusDelegate(table_));
  table_->setItemDelegateForColumn(ProcessingQueueModel::detail, new DetailDelegate(table_));
  auto* actions = new ProcessingActionsDelegate(model_, table_);
  table_->setItemDelegateForColumn(ProcessingQueueModel::actions, actions);
  connect(actions, &ProcessingActionsDelegate::triggered, this, &ProcessingView::trigger);
  // The actions column is left out because its delegate already takes a double click as a button
  // press; without this, two quick clicks on Process would open the document as well.
  connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid() && index.column() != ProcessingQueueModel::actions)
      openRow(queue_->rows()[index.row()]);
  });
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_, &QTableView::customContextMenuRequested, this, &ProcessingView::showContextMenu);
  layout->addWidget(table_, 1);

  // An empty queue says what fills it rather than showing a blank table.
  auto* empty = new EmptyState(
      QStringLiteral("tray.and.arrow.down"), QStringLiteral("Nothing waiting"),
      QStringLiteral("New files in your records folder appear here after a scan and wait until you press "
                     "Process."),
      table_->viewport());
  empty->setObjectName(QStringLiteral("queueEmpty"));
  // The message covers the viewport, so mouse events have to pass through it to reach the table
  // underneath.
  empty->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* overlay = new QVBoxLayout(table_->viewport());
  overlay->addWidget(empty);
  auto showEmpty = [this, empty] { empty->setVisible(queue_->rowCount() == 0); };
  connect(queue_, &QAbstractItemModel::modelReset, empty, showEmpty);
  connect(queue_, &QAbstractItemModel::rowsInserted, empty, showEmpty);
  connect(queue_, &QAbstractItemModel::rowsRemoved, empty, showEmpty);
  // The model filled itself in its constructor, before these connections were made, so its first
  // reset went unseen and the starting state is set here.
  showEmpty();

  auto* footnote = new QLabel(
      QStringLiteral(
          "Double-click a file to open it. Ignored files stay in the folder but are left out of your "
          "health data; manage them under Documents → Ignored."),
      pane);
  footnote->setObjectName(QStringLiteral("footnote"));
  footnote->setWordWrap(true);
  footnote->setFont(resized(font(), 0.85));
  footnote->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(footnote);
  return pane;
}

// Creates the controls without their changing state: the Process text, which of Process and Stop
// is visible, and the key hint are left to refreshToolbar.
QWidget* ProcessingView::buildToolbar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);

  scanButton_ =
      new QPushButton(Icons::symbol(QStringLiteral("arrow.clockwise")), QStringLiteral("Scan folder"), bar);
  scanButton_->setObjectName(QStringLiteral("scanButton"));
  connect(scanButton_, &QPushButton::clicked, &model_, &AppModel::scan);
  row->addWidget(scanButton_);

  // The one prominent action of the screen: filled with the accent colour.
  processButton_ = FormWidgets::primaryButton(QString(), QStringLiteral("sparkles"), bar);
  processButton_->setObjectName(QStringLiteral("processButton"));
  connect(processButton_, &QPushButton::clicked, &model_, &AppModel::processPending);
  row->addWidget(processButton_);

  stopButton_ = new QPushButton(Icons::symbol(QStringLiteral("stop.fill"), Palettes::red()),
                                QStringLiteral("Stop"), bar);
  stopButton_->setObjectName(QStringLiteral("stopButton"));
  connect(stopButton_, &QPushButton::clicked, &model_, &AppModel::stopProcessing);
  row->addWidget(stopButton_);

  auto* mail =
      new QPushButton(Icons::symbol(QStringLiteral("envelope")), QStringLiteral("Import from Mail…"), bar);
  mail->setObjectName(QStringLiteral("mailButton"));
  mail->setToolTip(
      QStringLiteral("Bring medical e-mail and its attachments in from your mail program (Ctrl+Shift+M)"));
  connect(mail, &QPushButton::clicked, this, [this] { model_.setShowMailImport(true); });
  row->addWidget(mail);

  auto* quality =
      new QPushButton(Icons::symbol(QStringLiteral("checkmark.seal")), QStringLiteral("Data Quality…"), bar);
  quality->setObjectName(QStringLiteral("qualityButton"));
  quality->setToolTip(QStringLiteral("Review values, units, dates and pages that deserve a second look"));
  connect(quality, &QPushButton::clicked, this, [this] { model_.setShowDataQuality(true); });
  row->addWidget(quality);
  row->addStretch(1);

  modelLabel_ = new QLabel(bar);
  modelLabel_->setObjectName(QStringLiteral("modelLabel"));
  modelLabel_->setTextFormat(Qt::PlainText);
  modelLabel_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(modelLabel_);

  keyLabel_ = new QLabel(bar);
  keyLabel_->setObjectName(QStringLiteral("keyLabel"));
  keyLabel_->setTextFormat(Qt::PlainText);
  keyLabel_->setText(QStringLiteral("Add an OpenAI API key in Settings (Ctrl+,)"));
  FormWidgets::setColour(keyLabel_, Palettes::orange());
  // Beside every button of a narrow window the hint takes two lines rather than running out of it.
  keyLabel_->setWordWrap(true);
  // The minimum is the width of the first five words plus 4 pixels, which lets the layout squeeze
  // the label until the rest wraps onto a second line.
  keyLabel_->setMinimumWidth(
      keyLabel_->fontMetrics().horizontalAdvance(QStringLiteral("Add an OpenAI API key")) + 4);
  auto* keyIcon = FormWidgets::symbol(QStringLiteral("key"), Palettes::orange(), 16, bar);
  // refreshToolbar finds the icon by this name, as no member points to it. Renaming it here alone
  // would leave the icon visible after a key is set.
  keyIcon->setObjectName(QStringLiteral("keyIcon"));
  row->addWidget(keyIcon);
  row->addWidget(keyLabel_);
  return bar;
}

QWidget* ProcessingView::buildHealthBanner() {
  banner_ = new QWidget(this);
  banner_->setObjectName(QStringLiteral("healthBanner"));
  banner_->setAttribute(Qt::WA_StyledBackground);
  LivePalette::follow(banner_, [this] {
    const QColor fill = Palettes::tint(Palettes::orange(), 0.12);
    // The selector names the banner itself, so its fill and rounded corners are not applied to the
    // labels and button inside it.
    banner_->setStyleSheet(
        QStringLiteral("#healthBanner { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
  });
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(10, 10, 10, 10);
  auto* icon = FormWidgets::symbol(QStringLiteral("heart.text.square"), Palettes::orange(), 18, banner_);
  row->addWidget(icon);
  bannerText_ = new QLabel(banner_);
  bannerText_->setObjectName(QStringLiteral("healthBannerText"));
  bannerText_->setTextFormat(Qt::PlainText);
  row->addWidget(bannerText_, 1);
  bannerProgress_ = new Spinner(16, banner_);
  row->addWidget(bannerProgress_);
  bannerStatus_ = new QLabel(banner_);
  bannerStatus_->setObjectName(QStringLiteral("healthImportStatus"));
  bannerStatus_->setTextFormat(Qt::PlainText);
  bannerStatus_->setForegroundRole(QPalette::PlaceholderText);
  row->addWidget(bannerStatus_);
  bannerImport_ = FormWidgets::primaryButton(QStringLiteral("Import New Data"), QString(), banner_);
  bannerImport_->setObjectName(QStringLiteral("importNewData"));
  connect(bannerImport_, &QPushButton::clicked, this, [this] {
    // The list is read again at the click, as it may have changed since the banner was filled. The
    // first export is taken, the same one refreshBanner names in the text.
    const QStringList& exports = model_.pendingHealthExports();
    if (!exports.isEmpty()) model_.importHealth(exports.first(), false);
  });
  row->addWidget(bannerImport_);
  return banner_;
}

QWidget* ProcessingView::buildLogPane() {
  log_ = new QPlainTextEdit(this);
  log_->setObjectName(QStringLiteral("activityLog"));
  log_->setReadOnly(true);
  log_->setMinimumHeight(120);
  // Past this limit the oldest lines drop out of the widget. It counts text blocks, so an entry
  // containing line breaks uses up more than one.
  log_->setMaximumBlockCount(AppModel::logLimit);
  log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPointSizeF(font().pointSizeF() * 0.85);
  log_->setFont(mono);
  log_->document()->setDocumentMargin(10);
  log_->setBackgroundRole(QPalette::AlternateBase);
  LivePalette::follow(log_, [this] {
    // Starting from the application palette each time picks up new colours instead of building on
    // the palette set before. A text edit fills its page with Base, which is why that role is
    // replaced.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::AlternateBase));
    log_->setPalette(palette);
  });
  return log_;
}

// Sets every state of the toolbar from the model in one pass, so it can be called after any change
// and in any order. Process and Stop take turns in the same place: just one of them is visible.
void ProcessingView::refreshToolbar() {
  const bool busy = model_.isBusyMutating();
  const bool key = hasKey(model_);
  scanButton_->setEnabled(!busy);
  const bool processing = model_.isProcessing();
  stopButton_->setVisible(processing);
  processButton_->setVisible(!processing);
  processButton_->setText(processTitle(model_.processableCount(), model_.pendingPages()));
  // Needs something to process, a key and no other change under way. With 3 files waiting but no
  // key it stays disabled, and the tooltip set next says why.
  processButton_->setEnabled(model_.processableCount() != 0 && key && !busy);
  processButton_->setToolTip(processHelp(key, model_.processableCount(), model_.lockedCount()));
  modelLabel_->setVisible(key);
  modelLabel_->setText(QStringLiteral("Model: ") + QString::fromStdString(model_.settings().ocrModel));
  keyLabel_->setVisible(!key);
  if (auto* icon = findChild<QLabel*>(QStringLiteral("keyIcon"))) icon->setVisible(!key);
  // The row buttons depend on the same busy and key state, so they are painted again together with
  // the toolbar.
  table_->viewport()->update();
}

void ProcessingView::refreshBanner() {
  const QStringList& exports = model_.pendingHealthExports();
  banner_->setVisible(!exports.isEmpty());
  // The texts may keep their old content while the banner is hidden; they are set anew before it
  // matters, on the next call with an export waiting.
  if (exports.isEmpty()) return;
  const std::filesystem::path file = toPath(exports.first());
  const QString location = model_.library() ? QString::fromStdString(model_.library()->paths().relative(file))
                                            : shownFileName(file);
  bannerText_->setText(QStringLiteral("New Apple Health export found: ") + location);
  // The presence of a status is what marks a running import, even if its text is empty. The import
  // button then gives way to the spinner and status, so a second import cannot be started from the
  // banner.
  const bool importing = model_.healthImportStatus().has_value();
  bannerProgress_->setVisible(importing);
  bannerStatus_->setVisible(importing);
  bannerStatus_->setText(model_.healthImportStatus().value_or(QString()));
  bannerImport_->setVisible(!importing);
}

void ProcessingView::refreshExplanation() {
  explanation_->setText(
      QStringLiteral("Drop new files anywhere in ") + recordsFolder(model_) +
      QStringLiteral(
          " and press Scan (Ctrl+R). Each page is sent to OpenAI for OCR and English translation, then each "
          "document gets one pass that extracts dates, lab values, diagnoses and medications. Results are "
          "saved "
          "as files next to the database, so nothing is lost if the index is rebuilt."));
}

// Appends what is new instead of rewriting the log, using lastLogID_ as the mark of what is
// already shown. With 7 as the mark and entries 5 to 9 in the model, 8 and 9 are added. This
// relies on ids that rise along the list and start above 0, since 0 stands for nothing shown yet.
void ProcessingView::refreshLog() {
  const QVector<LogEntry>& entries = model_.log();
  if (entries.isEmpty()) {
    log_->clear();
    lastLogID_ = 0;
    return;
  }
  // Has to be read before the loop below, which fills the document.
  const bool first = lastLogID_ == 0 && log_->document()->isEmpty();
  // Leaves early when nothing was added, so the scroll position is not disturbed.
  if (entries.last().id == lastLogID_) return;
  for (const LogEntry& entry : entries) {
    if (entry.id > lastLogID_) log_->appendPlainText(entry.text);
  }
  lastLogID_ = entries.last().id;
  // After the first fill, new entries bring the view to the end, even if the user had scrolled up.
  if (!first) log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

void ProcessingView::openRow(const DocRow& row) {
  // The documents screen shows the chosen document beside its list, its scope widened if needed.
  model_.open(row.id);
}

// Returns document ids rather than rows, so the menu's targets stay right if the queue is
// refreshed while it is open. With rows 1 and 3 selected, asking at row 3 gives both ids and at
// row 5 that one alone; a point below the last row gives an empty list.
QStringList ProcessingView::contextIDs(const QModelIndex& at) const {
  QStringList ids;
  if (!at.isValid()) return ids;
  // On a selected row the menu acts on the selection, else on that row alone.
  if (table_->selectionModel()->isRowSelected(at.row(), {})) {
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
      ids.append(queue_->rows()[index.row()].id);
  } else {
    ids.append(queue_->rows()[at.row()].id);
  }
  return ids;
}

// The point is in viewport coordinates, which both indexAt and mapToGlobal here expect. popup()
// returns at once, so the menu lives on the heap and deletes itself when closed.
void ProcessingView::showContextMenu(const QPoint& point) {
  auto* menu = new QMenu(this);
  menu->setObjectName("queueActionsMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  DocumentActions::fill(*menu, model_, contextIDs(table_->indexAt(point)));
  menu->popup(table_->viewport()->mapToGlobal(point));
}

// Receives clicks on enabled buttons only, as editorEvent filters out the others. The row must
// outlive the whole call: unlock still reads it after the model has been changed.
void ProcessingView::trigger(ProcessingActionsDelegate::Action action, const DocRow& row) {
  using Action = ProcessingActionsDelegate::Action;
  switch (action) {
    case Action::open:
      openRow(row);
      break;
    case Action::unlock:
      // The document opens with its password field ready for typing.
      model_.setPasswordFocusDoc(row.id);
      // Comes second so that the focus request is already in the model when the document opens.
      openRow(row);
      break;
    case Action::import:
      model_.setTableImportDoc(row);
      break;
    case Action::process:
      // Passes this one id, in contrast to the toolbar button, which calls processPending without
      // naming files.
      model_.process({row.id});
      break;
    case Action::ignore:
      // On a worker and behind the busy gate, like the same action on the Documents screen.
      model_.editDocuments(AppModel::DocumentEdit::ignore, {row.id});
      break;
  }
}

ORVANE_REGISTER_SCREEN(SidebarItem::processing,
                       [](AppModel& model, QWidget* parent) { return new ProcessingView(model, parent); });

}  // namespace orvane::app
