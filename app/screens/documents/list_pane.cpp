/*
 * Builds the left half of the documents screen and keeps its controls, table and selection in step
 * with the application model and the list model. User choices go out to those two models, and
 * their change signals come back to the refresh methods, which rewrite labels, visibility and
 * current items. Selection runs both ways, so a flag stops a programmatic change from being
 * written back as a user's choice. The delegate uses one layout routine for painting a title cell
 * and for finding the tooltip under the mouse. The constructor must build all widgets before it
 * connects signals or refreshes, as the refresh methods use them unchecked.
 */
#include "screens/documents/list_pane.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/selectable_rows.h"
#include "kit/shown_text.h"
#include "kit/small_views.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/documents/chips.h"
#include "screens/documents/documents_list.h"
#include "shell/document_actions.h"
#include "shell/screen_host.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

// Used both by the delegate's size hint and as the vertical header's default section size; the two
// must stay equal, and the height must hold a title line and a detail line.
constexpr int documentRowHeight = 44;

using FormWidgets::scaled;

// A panel on a rounded rectangle of a tinted colour.
class TintFrame : public QFrame {
 public:
  // The colour comes as a function and is called on each paint, so a change of palette shows at
  // the next repaint without anyone setting it again.
  TintFrame(std::function<QColor()> colour, int radius, QWidget* parent)
      : QFrame(parent), colour_(std::move(colour)), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_());
    painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
  }

 private:
  std::function<QColor()> colour_;
  int radius_;
};

// The label is fixed to the symbol's own square, so a stretching row layout cannot widen it and
// push the text beside it away.
QLabel* symbolLabel(const QString& symbol, std::function<QColor(const QPalette&)> colour, int size,
                    QWidget* parent) {
  auto* label = new QLabel(parent);
  Icons::show(label, symbol, std::move(colour), QSize(size, size));
  label->setFixedSize(size, size);
  return label;
}

QString countText(int n, const QString& word) {
  return Fmt::counted(n, word);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Delegate

DocumentsDelegate::DocumentsDelegate(AppModel& model, DocumentsListModel& list, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), list_(list) {}

// Keeps the width Qt works out and replaces only the height, so a row stays the same height
// whatever its text or font.
QSize DocumentsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {QStyledItemDelegate::sizeHint(option, index).width(), documentRowHeight};
}

// Walks the cell once, icons from the left, marks from the right, then title and detail line in
// the room between. With a painter it also draws; with null it only measures. Positions must
// therefore advance outside the painter checks, or tooltips would drift from what is on screen.
std::vector<DocumentsDelegate::Piece> DocumentsDelegate::layoutTitle(const QStyleOptionViewItem& option,
                                                                     const QModelIndex& index,
                                                                     QPainter* painter) const {
  std::vector<Piece> pieces;
  const DocRow& doc = list_.row(index.row());
  const QPalette& pal = option.palette;
  const bool selected = option.state & QStyle::State_Selected;
  const QColor secondary =
      selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::PlaceholderText);
  const QColor primary = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
  // Insets the cell by 6 on the left and 8 on the right. A cell starting at 96 and 400 wide runs
  // to pixel 495, so its content lies between 102 and 487.
  QRect area = option.rect.adjusted(6, 0, -8, 0);
  int x = area.left();
  const int mid = area.center().y();

  const auto& mail = list_.mail();
  const auto envelope = mail.constFind(doc.id);
  const bool message = envelope != mail.constEnd();
  const auto parent = model_.attachmentOf().constFind(doc.id);
  // A document that is itself a message is never treated as an attachment, even if it also has a
  // parent. The parent iterator may be read only when this flag is true, otherwise it can be the
  // end of the map.
  const bool attachment = !message && parent != model_.attachmentOf().constEnd();
  // Draws a 14 by 14 symbol but records a wider, 16-high area for the tooltip, then moves the left
  // edge on. A 16-wide icon at 102 leaves the next piece at 124.
  auto icon = [&](const QString& symbol, const QColor& colour, int width, const QString& tip) {
    const QRect r(x, mid - 8, width, 16);
    if (painter) Icons::symbol(symbol, colour).paint(painter, QRect(x, mid - 7, 14, 14));
    pieces.push_back({r, tip});
    x += width + 6;
  };
  if (message) {
    icon(QStringLiteral("envelope"), secondary, 16, QStringLiteral("E-mail from ") + envelope->sender);
  } else if (attachment) {
    icon(QStringLiteral("paperclip"), secondary, 16, QStringLiteral("Attachment of an e-mail"));
  }
  if (doc.aboutOther) {
    icon(QStringLiteral("person.2.fill"), Palettes::orange(), 18,
         QStringLiteral("Looks like someone else's record — left out of your data"));
  }

  // Trailing marks, laid out from the right.
  int right = area.right();
  const QFont chipFont = Chips::font(option.font);
  // A status chip takes the place of the "not yours?" mark: a record about someone else shows
  // those words only once its status is "processed". Its orange icon on the left appears in either
  // case.
  if (doc.status != QLatin1String("processed")) {
    const QSize s = Chips::size(doc.status, chipFont);
    const QPoint at(right - s.width(), mid - s.height() / 2);
    const QColor colour =
        selected ? pal.color(QPalette::HighlightedText) : Chips::statusColour(doc.status, pal);
    if (painter) Chips::paint(*painter, at, doc.status, colour, chipFont, 7, 2, selected ? 0.25 : 0.15);
    // Gives the chip's width and a gap of 6 back to the left, so the title ends before it. A chip
    // 60 wide moves the right edge in by 66.
    right -= s.width() + 6;
  } else if (doc.aboutOther) {
    const QFont small = scaled(option.font, 0.75, QFont::DemiBold);
    const QString text = QStringLiteral("not yours?");
    const int w = QFontMetrics(small).horizontalAdvance(text);
    if (painter) {
      painter->setFont(small);
      painter->setPen(Palettes::orange());
      painter->drawText(QRect(right - w, area.top(), w, area.height()), Qt::AlignVCenter, text);
    }
    // Moved whether or not anything was drawn, so the title's tooltip area ends where the painted
    // title does.
    right -= w + 6;
  }

  // Title and detail line.
  const QFont titleFont = option.font;
  const QFont caption = scaled(option.font, 0.85);
  const QFont caption2 = scaled(option.font, 0.75, QFont::DemiBold);
  // In a very narrow cell the icons and marks can meet or cross; the width then stops at 0 instead
  // of going negative.
  const int width = std::max(0, right - x);
  const QFontMetrics tm(titleFont), cm(caption);
  const int top = mid - (tm.height() + 1 + cm.height()) / 2;
  // Ignored and duplicate documents get the secondary colour for their title. On a selected row
  // both colours are the highlight text colour, so the difference vanishes there.
  const bool dim = doc.status == QLatin1String("ignored") || doc.status == QLatin1String("duplicate");
  if (painter) {
    painter->setFont(titleFont);
    painter->setPen(dim ? secondary : primary);
    painter->drawText(QRect(x, top, width, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      tm.elidedText(doc.title, Qt::ElideRight, width));
  }
  // The tooltip carries the whole title, which is how a shortened one can still be read.
  pieces.push_back({QRect(x, top, width, tm.height()), doc.title});
  int lx = x;
  const int ly = top + tm.height() + 1;
  const int lineRight = x + width;
  // Every piece of the line but the language came from outside: shown in the one form.
  auto text = [&](const QString& raw, const QFont& font, const QColor& colour, const QString& tip) {
    const QString s = shownText(raw);
    const QFontMetrics m(font);
    // Takes the text's width plus 2, but no more than the room left. With the line ending at 300
    // and the position at 280, a text 50 wide gets 20 and is shortened; the position then becomes
    // 304, so the next piece has no room and is left out, with no tooltip area either.
    const int w = std::min(m.horizontalAdvance(s) + 2, std::max(0, lineRight - lx));
    if (w <= 0) return;
    if (painter) {
      painter->setFont(font);
      painter->setPen(colour);
      painter->drawText(QRect(lx, ly, w, cm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        m.elidedText(s, Qt::ElideRight, w));
    }
    pieces.push_back({QRect(lx, ly, w, cm.height()), tip});
    lx += w + 4;
  };
  if (doc.language) text(doc.language->toUpper(), caption2, secondary, Fmt::language(*doc.language));
  if (message) {
    text(envelope->sender + QStringLiteral(" · ") + envelope->subject, caption, secondary,
         QStringLiteral("From ") + shownText(envelope->from) + QLatin1Char('\n') +
             QStringLiteral("Subject: ") + shownText(envelope->subject));
    // A thread without an entry counts as 0 and so gets no capsule, as does a conversation of a
    // single message.
    const int size = model_.threadSizes().value(envelope->thread);
    if (size >= 2 && lx < lineRight) {
      const QString capsule = Fmt::count(size) + QStringLiteral(" in conversation");
      const QFont f = scaled(option.font, 0.75);
      const QSize s = Chips::size(capsule, f, 5, 1);
      // Unlike the texts, the capsule is not shortened: it appears whole or not at all.
      if (lx + s.width() <= lineRight) {
        if (painter)
          Chips::paint(*painter, QPoint(lx, ly + (cm.height() - s.height()) / 2), capsule, secondary, f, 5, 1,
                       0.14);
        // Advances when only measuring as well, since the tags that follow must have the same
        // place in both passes. The capsule adds no piece, so it has no tooltip.
        lx += s.width() + 4;
      }
    }
  } else if (attachment && mail.contains(*parent)) {
    // Needs the parent message to be among the loaded mail, as its subject is shown; an attachment
    // whose message is not there falls through to its file name. The empty tooltip makes the view
    // hide any tip over this text.
    text(QStringLiteral("attached to: ") + mail.value(*parent).subject, caption, secondary, {});
  } else {
    text(doc.filename, caption, secondary, shownText(doc.filename));
  }
  const QColor tagColour = selected ? pal.color(QPalette::HighlightedText) : Chips::teal();
  // Tags fill whatever room is left, in their stored order. The one that reaches the edge is
  // shortened and those after it are dropped.
  for (const QString& tag : doc.tagList()) text(QStringLiteral("#") + tag, caption, tagColour, {});
  return pieces;
}

// Lets the style draw the cell without its text, which gives the selection and alternating
// backgrounds, then puts the text on top: a single line for the date, the full layout for the
// title.
void DocumentsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  // Must come before the text is taken, as this call fills the option from the model. The text is
  // then cleared in the copy, or the style would draw it beneath the custom one.
  initStyleOption(&opt, index);
  const QString text = opt.text;
  opt.text.clear();
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  // The view passes the same painter from cell to cell, so the font and pen set below are undone
  // by the matching restore.
  painter->save();
  if (index.column() == DocumentsListModel::dateColumn) {
    const DocRow& doc = list_.row(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    // A date that was taken from the file name is greyed to set it apart from dates with another
    // source. Selection overrides this, as grey would be hard to read on the highlight.
    const bool fromName = doc.docDateSource == QStringLiteral("filename");
    QColor colour = option.palette.color(fromName ? QPalette::PlaceholderText : QPalette::Text);
    if (selected) colour = option.palette.color(QPalette::HighlightedText);
    const QFont font = option.font;
    painter->setFont(font);
    painter->setPen(colour);
    // The 12 taken from the width is the sum of the insets, 8 on the left and 4 on the right: a
    // column 96 wide leaves 84 for the date.
    painter->drawText(option.rect.adjusted(8, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(text, Qt::ElideRight, option.rect.width() - 12));
  } else {
    layoutTitle(option, index, painter);
  }
  painter->restore();
}

// Repeats the layout without a painter and returns the tip of the first piece that holds the
// point. The option must carry the same rectangle and font as when painting, and the point must be
// in the same viewport coordinates, or the areas will not match.
QString DocumentsDelegate::tooltipAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                     const QPoint& point) const {
  if (index.column() != DocumentsListModel::titleColumn) return {};
  for (const Piece& piece : layoutTitle(option, index, nullptr)) {
    if (piece.rect.contains(point)) return piece.tooltip;
  }
  return {};
}

bool DocumentsDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid())
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QString tip = tooltipAt(option, index, event->pos());
  // Moving from a piece to a bare part of the same cell gives an empty tip; hiding here keeps the
  // previous piece's text from lingering. The event counts as handled either way, so Qt's default
  // tooltip does not follow.
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Table

QModelIndex DocumentsTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // Qt works out its own target first; the helper gets it together with the action and decides
  // where the cursor goes.
  return SelectableRows::step(*this, action, QTableView::moveCursor(action, modifiers));
}

void DocumentsTable::keyPressEvent(QKeyEvent* event) {
  // With nothing selected, the first arrow key selects the first row, not the one after it.
  if (SelectableRows::selectInPlace(*this, *event)) {
    event->accept();
    return;
  }
  // Only the plain key opens; with a modifier such as Ctrl it goes on to the table's own handling.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    emit primaryAction();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    // The receiver answers through a pointer to this local variable, so it must be connected
    // directly: a queued slot would run after the variable is gone. If nobody sets it, Space falls
    // through to the table's usual behaviour.
    bool handled = false;
    emit spacePressed(&handled);
    if (handled) {
      event->accept();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Pane

DocumentsListPane::DocumentsListPane(AppModel& model, DocumentsListModel& list, QWidget* parent)
    : QWidget(parent), model_(model), list_(list) {
  // The header also creates the banner, so the four build calls set every widget that the refresh
  // methods use. Only the table has a stretch factor, so it takes the spare height.
  setObjectName("documentsListPane");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(buildHeader());
  column->addWidget(buildHint());
  column->addWidget(buildTable(), 1);
  column->addWidget(buildStatusLine());

  connect(&list_, &DocumentsListModel::rowsRebuilt, this, [this] { refreshAfterRows(true); });
  // A reload leaves the view where the user put it: the selection follows its rows, nothing scrolls.
  connect(&list_, &DocumentsListModel::rowsUpdated, this, [this] { refreshAfterRows(false); });
  // Scope counts and the list of types both come from the index of the current documents, so both
  // are redone when the documents change.
  connect(&model_, &AppModel::documentsChanged, this, [this] {
    refreshScopes();
    refreshTypes();
  });
  // The hint is tied to the active scope, so a change of scope can show or hide it as well as move
  // the picker.
  connect(&model_, &AppModel::documentScopeChanged, this, [this] {
    refreshScopes();
    refreshHint();
  });
  connect(&model_, &AppModel::emailsChanged, this, &DocumentsListPane::refreshKinds);
  connect(&model_, &AppModel::attachmentOfChanged, this, &DocumentsListPane::refreshKinds);
  connect(&model_, &AppModel::allTagsChanged, this, &DocumentsListPane::refreshTagMenu);
  connect(&model_, &AppModel::documentThreadChanged, this, &DocumentsListPane::refreshBanner);
  // Catches selections made elsewhere as well as the echo of a click in this table. The echo ends
  // here, because selectionFromModel blocks selectionToModel while it works.
  connect(&model_, &AppModel::selectedDocIDsChanged, this, [this] { selectionFromModel(true); });
  // The signals report changes only, so each part is filled once by hand from the present state of
  // the models.
  refreshScopes();
  refreshKinds();
  refreshTypes();
  refreshTagMenu();
  refreshBanner();
  refreshHint();
  refreshAfterRows(true);
}

QWidget* DocumentsListPane::buildHeader() {
  auto* header = new QWidget(this);
  auto* layout = new QVBoxLayout(header);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(6);

  auto* filterRow = new QHBoxLayout;
  filterRow->setSpacing(6);
  search_ = new SearchField(model_, QStringLiteral("Filter by title, file, provider, tag"), header);
  search_->setObjectName("documentsFilter");
  connect(search_, &QLineEdit::textChanged, &list_, &DocumentsListModel::setFilterText);
  filterRow->addWidget(search_, 1);
  auto* duplicates = new QToolButton(header);
  duplicates->setObjectName("findDuplicates");
  duplicates->setIcon(Icons::symbol(QStringLiteral("square.on.square")));
  duplicates->setToolTip(QStringLiteral("Find likely duplicates"));
  duplicates->setAccessibleName(QStringLiteral("Find likely duplicates"));
  duplicates->setAutoRaise(true);
  duplicates->setIconSize(QSize(18, 18));
  connect(duplicates, &QToolButton::clicked, this,
          [this] { model_.setDocSheet(DocSheet{DocSheet::Duplicates{}}); });
  filterRow->addWidget(duplicates);
  layout->addLayout(filterRow);

  auto* controls = new QWidget(header);
  auto* flow = new FlowLayout(controls, 8, 6);
  scope_ = new QComboBox(controls);
  scope_->setObjectName("scopePicker");
  scope_->setFixedWidth(170);
  scope_->setToolTip(QStringLiteral("Which documents are listed"));
  // Items start with empty text and carry the scope's value as data; refreshScopes writes the
  // labels, so counts can change without rebuilding the box.
  for (const QString& value : DocumentsList::scopes()) scope_->addItem(QString(), value);
  // The activated signal comes from a user's choice and not from setCurrentIndex, so the refresh
  // methods can move the pickers without setting the model again. The kind and type pickers rely
  // on the same thing.
  connect(scope_, &QComboBox::activated, this,
          [this](int index) { model_.setDocumentScope(scope_->itemData(index).toString()); });
  flow->addWidget(scope_);

  kind_ = new QComboBox(controls);
  kind_->setObjectName("kindPicker");
  kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The order is fixed: refreshKinds writes the labels by position and falls back to position 1,
  // "documents".
  for (const char* value : {"all", "documents", "messages"})
    kind_->addItem(QString(), QString::fromLatin1(value));
  connect(kind_, &QComboBox::activated, this,
          [this](int index) { list_.setKindFilter(kind_->itemData(index).toString()); });
  flow->addWidget(kind_);

  type_ = new QComboBox(controls);
  type_->setObjectName("typePicker");
  type_->setFixedWidth(150);
  type_->setToolTip(QStringLiteral("Filter by document type"));
  connect(type_, &QComboBox::activated, this,
          [this](int index) { list_.setTypeFilter(type_->itemData(index).toString()); });
  flow->addWidget(type_);

  tags_ = new QPushButton(controls);
  tags_->setObjectName("tagMenu");
  tags_->setIcon(Icons::symbol(QStringLiteral("tag")));
  // The button owns this one menu for its whole life; refreshTagMenu empties and refills it
  // instead of replacing it.
  tags_->setMenu(new QMenu(tags_));
  flow->addWidget(tags_);
  layout->addWidget(controls);
  layout->addWidget(buildBanner());
  return header;
}

QWidget* DocumentsListPane::buildBanner() {
  // Reads the application palette at paint time, so the tint follows a change of theme.
  banner_ = new TintFrame(
      [] { return Palettes::tint(QApplication::palette().color(QPalette::Highlight), 0.10); }, 7, this);
  banner_->setObjectName("conversationBanner");
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(6);
  row->addWidget(symbolLabel(
      QStringLiteral("bubble.left.and.bubble.right"),
      [](const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }, 16, banner_));
  bannerText_ = new QLabel(banner_);
  // The conversation's name is data, not markup: as plain text, angle brackets in it show as
  // typed.
  bannerText_->setTextFormat(Qt::PlainText);
  row->addWidget(bannerText_, 1);
  auto* showAll = new QPushButton(QStringLiteral("Show All"), banner_);
  showAll->setObjectName("showAllConversation");
  // Clears only the model's thread; the banner goes away through documentThreadChanged and
  // refreshBanner.
  connect(showAll, &QPushButton::clicked, this, [this] { model_.setDocumentThread(std::nullopt); });
  row->addWidget(showAll);
  return banner_;
}

QWidget* DocumentsListPane::buildHint() {
  // The wrapper holds the margins around the tinted frame. It is the wrapper that gets hidden, so
  // no empty strip stays above the table.
  auto* outer = new QWidget(this);
  auto* outerLayout = new QVBoxLayout(outer);
  outerLayout->setContentsMargins(8, 0, 8, 6);
  hint_ = new TintFrame([] { return Palettes::tint(Palettes::orange(), 0.12); }, 8, outer);
  hint_->setObjectName("duplicatesHint");
  hint_->setToolTip(
      QStringLiteral("Suggestions only: nothing is merged until you choose to in the review sheet."));
  auto* row = new QHBoxLayout(hint_);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(8);
  row->addWidget(symbolLabel(
      QStringLiteral("square.on.square"), [](const QPalette&) { return Palettes::orange(); }, 16, hint_));
  hintText_ = new QLabel(hint_);
  hintText_->setWordWrap(true);
  hintText_->setTextFormat(Qt::PlainText);
  row->addWidget(hintText_, 1);
  auto* review = new QPushButton(QStringLiteral("Review…"), hint_);
  review->setObjectName("reviewDuplicates");
  connect(review, &QPushButton::clicked, this,
          [this] { model_.setDocSheet(DocSheet{DocSheet::Duplicates{}}); });
  row->addWidget(review);
  outerLayout->addWidget(hint_);
  // Lets refreshHint find the wrapper without another field. The value is stored as a QObject
  // pointer and must be read back as that same type, or the lookup gives null.
  hint_->setProperty("outer", QVariant::fromValue<QObject*>(outer));
  return outer;
}

QWidget* DocumentsListPane::buildTable() {
  table_ = new DocumentsTable(this);
  table_->setObjectName("documentsTable");
  table_->setModel(&list_);
  // A view does not take ownership of its delegate, so the table is made its parent to have it
  // deleted along with the table.
  table_->setItemDelegate(new DocumentsDelegate(model_, list_, table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(documentRowHeight);
  table_->setShowGrid(false);
  table_->setAlternatingRowColors(true);
  table_->setWordWrap(false);
  table_->setFrameShape(QFrame::NoFrame);
  table_->setMouseTracking(true);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  QHeaderView* header = table_->horizontalHeader();
  header->setSectionResizeMode(DocumentsListModel::dateColumn, QHeaderView::Interactive);
  header->setSectionResizeMode(DocumentsListModel::titleColumn, QHeaderView::Stretch);
  header->setMinimumSectionSize(84);
  header->resizeSection(DocumentsListModel::dateColumn, 96);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setHighlightSections(false);
  // The clicked section number is cast straight to a column, so the Column values must equal the
  // model's column numbers.
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int section) { list_.sortBy(static_cast<DocumentsListModel::Column>(section)); });
  // Resizing inside the handler sends the signal again, but with a width already in range, so it
  // stops there: dragging to 130 sets 110, and the second call does nothing.
  connect(header, &QHeaderView::sectionResized, this, [header](int section, int, int size) {
    // The date column keeps to 84–110 points.
    if (section == DocumentsListModel::dateColumn && (size > 110 || size < 84))
      header->resizeSection(section, std::clamp(size, 84, 110));
  });
  // The selection model exists only once the table has its model, so this must follow setModel.
  // Setting another model later would bring a new selection model and lose this connection.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &DocumentsListPane::selectionToModel);
  connect(table_, &QWidget::customContextMenuRequested, this, &DocumentsListPane::showContextMenu);

  // Lies over the rows as a child of the viewport, outside any layout, so its size is set by hand.
  // It lets the mouse through, so a right click on an empty list still reaches the table.
  empty_ =
      new EmptyState(QStringLiteral("doc.text.magnifyingglass"), QString(), QString(), table_->viewport());
  empty_->setObjectName("documentsEmpty");
  empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Installed after the empty state is created, because the filter uses it on the first resize.
  table_->viewport()->installEventFilter(this);
  auto* container = new QWidget(this);
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table_);
  return container;
}

QWidget* DocumentsListPane::buildStatusLine() {
  auto* bar = new QFrame(this);
  bar->setObjectName("documentsStatusLine");
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Window);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 5, 10, 5);
  count_ = new QLabel(bar);
  count_->setObjectName("documentsCount");
  auto* keys = new QLabel(QStringLiteral("↑↓ select · Space Quick Look · Return open"), bar);
  for (QLabel* label : {count_, keys}) {
    label->setFont(scaled(font(), 0.85));
    label->setForegroundRole(QPalette::PlaceholderText);
  }
  row->addWidget(count_);
  row->addStretch(1);
  row->addWidget(keys);
  return bar;
}

// Keeps the empty state as large as the viewport and passes the event on, so the table still
// handles its own resize.
bool DocumentsListPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_->viewport() && event->type() == QEvent::Resize)
    empty_->setGeometry(table_->viewport()->rect());
  return QWidget::eventFilter(watched, event);
}

void DocumentsListPane::refreshScopes() {
  // Matched to the picker's items by position, so this list must have the same order and at least
  // the same length as DocumentsList::scopes(). A count of 12 for the first gives "Active (12)".
  static const QStringList labels = {"Active", "Needs attention", "Ignored", "Versions", "All"};
  // Counted with the reload, off the GUI thread.
  const auto index = DocumentIndex::of(model_.documents());
  for (int i = 0; i < scope_->count(); ++i) {
    const QString value = scope_->itemData(i).toString();
    scope_->setItemText(
        i, labels[i] + QStringLiteral(" (") + Fmt::count(index->count(value)) + QLatin1Char(')'));
  }
  const int at = scope_->findData(model_.documentScope());
  // A scope the picker does not know shows as the last entry; the model's own value is left alone.
  scope_->setCurrentIndex(at >= 0 ? at : scope_->count() - 1);
}

// Three messages with two attachments give "Messages & attachments (5)", while the tooltip names
// the two numbers apart.
void DocumentsListPane::refreshKinds() {
  const int messages = static_cast<int>(model_.emails().size());
  const int attachments = static_cast<int>(model_.attachmentOf().size());
  kind_->setItemText(0, QStringLiteral("Everything"));
  kind_->setItemText(1, QStringLiteral("Documents"));
  kind_->setItemText(2, QStringLiteral("Messages & attachments (") + QString::number(messages + attachments) +
                            QLatin1Char(')'));
  kind_->setToolTip(QStringLiteral("Documents, or e-mail correspondence imported from Mail (") +
                    Fmt::counted(messages, QStringLiteral("message")) + QStringLiteral(") with its ") +
                    Fmt::counted(attachments, QStringLiteral("attachment")));
  const int at = kind_->findData(list_.filters().kind);
  kind_->setCurrentIndex(at >= 0 ? at : 1);
  // Depends on messages alone: without any, there is nothing to tell apart and the picker is
  // hidden.
  kind_->setVisible(messages > 0);
}

void DocumentsListPane::refreshTypes() {
  // Read from the list's filters before the box is cleared, since clearing loses the current item.
  // The filter itself is not touched by the rebuild.
  const QString chosen = list_.filters().type;
  type_->clear();
  type_->addItem(QStringLiteral("All types"), QStringLiteral("all"));
  // The separator takes position 1, so real types start at 2; the current item is therefore looked
  // up by its data and not by counting.
  type_->insertSeparator(1);
  const auto index = DocumentIndex::of(model_.documents());
  for (const QString& type : index->types()) type_->addItem(DocumentsList::typeLabel(type), type);
  const int at = type_->findData(chosen);
  if (at >= 0) {
    type_->setCurrentIndex(at);
  } else {
    // A chosen type that no longer occurs stays chosen, shown by its stored name.
    type_->addItem(DocumentsList::typeLabel(chosen), chosen);
    type_->setCurrentIndex(type_->count() - 1);
  }
}

void DocumentsListPane::refreshTagMenu() {
  QMenu* menu = tags_->menu();
  menu->clear();
  const auto& tag = list_.filters().tag;
  tags_->setText(tag ? QStringLiteral("#") + DocumentActions::menuText(*tag) : QStringLiteral("Tags"));
  // The filter is set before the refresh, because refreshTagMenu reads it back for the button's
  // text. The tag entries below follow the same order and hold their name by value, as they
  // outlive the loop.
  menu->addAction(QStringLiteral("Any tag"), this, [this] {
    list_.setTagFilter(std::nullopt);
    refreshTagMenu();
  });
  menu->addSeparator();
  for (const QString& name : model_.allTags()) {
    menu->addAction(QStringLiteral("#") + DocumentActions::menuText(name), this, [this, name] {
      list_.setTagFilter(name);
      refreshTagMenu();
    });
  }
}

void DocumentsListPane::refreshBanner() {
  const auto& thread = model_.documentThread();
  banner_->setVisible(thread.has_value());
  if (thread) {
    const QString text = QStringLiteral("Conversation: ") + *thread;
    // Shortened to a fixed 320 pixels whatever the pane's width, so a long name does not force the
    // pane wider; the tooltip keeps it whole.
    bannerText_->setText(bannerText_->fontMetrics().elidedText(text, Qt::ElideRight, 320));
    bannerText_->setToolTip(plainToolTip(text));
  }
}

// The number is kept, so leaving the active scope and coming back shows the hint again without a
// new count.
void DocumentsListPane::setDuplicateGroups(int groups) {
  duplicateGroups_ = groups;
  refreshHint();
}

void DocumentsListPane::refreshHint() {
  auto* outer = qobject_cast<QWidget*>(hint_->property("outer").value<QObject*>());
  const bool shown = duplicateGroups_ > 0 && model_.documentScope() == QLatin1String("active");
  // Shown for at least one group and only in the active scope. The text is rewritten even while
  // hidden, so it is right whenever the hint returns.
  outer->setVisible(shown);
  hintText_->setText(Fmt::counted(duplicateGroups_, QStringLiteral("possible duplicate")) +
                     QStringLiteral(" — the same visit may be counted twice."));
}

// Runs after the list's rows have changed, and brings the count, the empty state, the sort arrow
// and the kind picker up to date before it restores the selection.
void DocumentsListPane::refreshAfterRows(bool scrollToSelection) {
  const int n = list_.size();
  count_->setText(countText(n, QStringLiteral("document")));
  const QString& filter = list_.filters().text;
  // Only the text filter decides the wording. A list emptied by the kind, type or tag filter alone
  // says "No documents here".
  if (filter.isEmpty()) {
    empty_->setTitle(QStringLiteral("No documents here"));
    empty_->setDescription(
        QStringLiteral("Nothing in this list. Choose another scope above, or add files to your records "
                       "folder and press Ctrl+R."));
  } else {
    empty_->setTitle(QStringLiteral("No matches"));
    empty_->setDescription(QStringLiteral("No document matches “") + filter +
                           QStringLiteral("” in this list."));
  }
  empty_->setVisible(n == 0);
  empty_->setGeometry(table_->viewport()->rect());
  const auto& order = list_.filters().sortOrder;
  // The arrow shows just the first sort key, and any key other than date is shown on the title
  // column. This moves the indicator only; the sorting is done in the list model. An empty order
  // leaves the arrow as it was.
  if (!order.empty()) {
    table_->horizontalHeader()->setSortIndicator(
        order.front().key == DocumentsList::SortKey::date ? DocumentsListModel::dateColumn
                                                          : DocumentsListModel::titleColumn,
        order.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  const int kindAt = kind_->findData(list_.filters().kind);
  kind_->setCurrentIndex(kindAt >= 0 ? kindAt : 1);
  selectionFromModel(scrollToSelection);
}

void DocumentsListPane::selectionToModel() {
  // A reload that takes selected rows away leaves the choice as it was: the documents may come
  // back, and the detail shows what became of them.
  if (syncingSelection_ || list_.isApplying()) return;
  // The set replaces the model's whole choice. With A and B chosen and B hidden by the filter, a
  // Ctrl-click on C leaves A and C.
  QSet<QString> ids;
  // A choice in the list holds only what the list shows: a document hidden by the filter is not
  // added to the click on another row.
  for (const QModelIndex& index : table_->selectionModel()->selectedRows())
    ids.insert(list_.row(index.row()).id);
  model_.setSelectedDocIDs(ids);
}

void DocumentsListPane::selectionFromModel(bool scrollToSelection) {
  // The select call below sends selectionChanged at once. Without this flag selectionToModel would
  // write back just the visible rows: with A and B chosen and B filtered out, the model would lose
  // B.
  syncingSelection_ = true;
  std::vector<int> rows;
  for (const QString& id : model_.selectedDocIDs()) {
    // Chosen documents that the list does not show have no row and are skipped here, but they stay
    // chosen in the model.
    if (const int row = list_.indexOf(id); row >= 0) rows.push_back(row);
  }
  // The ids come from a set, in no useful order, and the search for neighbours below needs rising
  // row numbers.
  std::sort(rows.begin(), rows.end());
  // Neighbouring rows go in as one range: a large selection stays cheap to apply.
  QItemSelection selection;
  // Each pass takes one unbroken run: rows 2, 3, 4 and 7 become the ranges 2 to 4 and 7 to 7.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    // The range reaches to the last column because selectedRows reports only rows selected in
    // full, and both selectionToModel and the context menu read it.
    selection.select(list_.index(rows[i], 0), list_.index(rows[j], DocumentsListModel::columnCount_ - 1));
    i = j + 1;
  }
  const int first = rows.empty() ? -1 : rows.front();
  // Replaces the old selection in one step; an empty one simply clears the table.
  table_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (first >= 0) {
    // Gives keyboard movement its starting point at the first chosen row. NoUpdate keeps this from
    // changing the selection just applied.
    table_->selectionModel()->setCurrentIndex(list_.index(first, 0), QItemSelectionModel::NoUpdate);
    // The test counts the model's choice, not the visible rows: with two chosen and one hidden,
    // there is no scroll to the one that remains.
    if (scrollToSelection && model_.selectedDocIDs().size() == 1) table_->scrollTo(list_.index(first, 0));
  }
  syncingSelection_ = false;
}

// The point is in viewport coordinates, as indexAt expects, and is mapped back through the
// viewport to place the menu. A click below the last row passes an empty list of ids.
void DocumentsListPane::showContextMenu(const QPoint& point) {
  QStringList ids;
  const QModelIndex at = table_->indexAt(point);
  if (at.isValid()) {
    // On a selected row the menu acts on the selection, else on that row alone.
    if (table_->selectionModel()->isRowSelected(at.row(), {})) {
      for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        ids.append(list_.row(index.row()).id);
    } else {
      ids.append(list_.row(at.row()).id);
    }
  }
  auto* menu = new QMenu(this);
  menu->setObjectName("documentActionsMenu");
  // A new menu is made for each request and popup returns at once, so the menu has to delete
  // itself on closing, or they would pile up under the pane.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  DocumentActions::fill(*menu, model_, ids);
  menu->popup(table_->viewport()->mapToGlobal(point));
}

}  // namespace orvane::app
