/*
 * Shows a search field over a list of matches and turns typing, arrow keys and clicks into a
 * choice that CommandPalette runs. The field's text goes through the cached catalogue into rows_,
 * and rebuild() pours rows_ into row widgets that are kept and reused rather than made anew.
 * index_ is the highlighted position, shared by the keys, the clicks and choose(). rebuild() has
 * to come before restyle() or setIndex(), since these walk rows_ and expect a widget for each
 * entry. When the model's lists change, the catalogue is dropped, and a hidden palette marks
 * itself stale and catches up on its next showing.
 */
#include "shell/command_palette_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "kit/clickable_row.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_VIEW(Registry::palette,
                     [](AppModel& model, QWidget* parent) { return new CommandPaletteView(model, parent); });

constexpr int panelWidth = 640;
constexpr int listMaxHeight = 380;

}  // namespace

// One row: icon, title over subtitle, and the kind at the right edge; the highlight is painted.
// A row is refilled in place as the query changes: only what differs is set again.
class PaletteRow : public ClickableRow {
 public:
  explicit PaletteRow(QWidget* parent) : ClickableRow(parent) {
    setObjectName(QStringLiteral("paletteRow"));
    // A row takes no focus, so a click on it leaves the cursor in the search field, where the
    // arrow keys are read.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(22);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    title_ = plain(1.0);
    subtitle_ = plain(0.85);
    text->addWidget(title_);
    text->addWidget(subtitle_);
    layout->addLayout(text, 1);
    kind_ = plain(0.85);
    // Unlike the other texts, the kind keeps its natural width; the title and subtitle ignore
    // theirs and share what is left.
    kind_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(kind_);
  }

  // Compares the new item with the one held and touches just the labels that differ, so a row
  // whose title alone changes keeps its subtitle, kind and icon as they are.
  void setItem(const CommandPalette::Item& item, bool highlighted) {
    const QString name = item.title + QStringLiteral(", ") + item.kind;
    if (name != accessibleName()) setAccessibleName(name);
    if (item.title != item_.title) setElided(title_, item.title);
    if (item.subtitle != item_.subtitle) setElided(subtitle_, item.subtitle);
    if (item.kind != item_.kind) setElided(kind_, item.kind);
    const bool newIcon = item.icon != item_.icon;
    // Stored before the highlight is set, because setHighlighted() reads the icon from item_.
    item_ = item;
    if (newIcon || !styled_ || highlighted != highlighted_) setHighlighted(highlighted);
  }

  // Has two independent parts: the icon is redrawn when its name or the highlight changes, the
  // text colours when the highlight changes. Until styled_ is set both run, so a first call with
  // false still gives the row its colours although highlighted_ is already false.
  void setHighlighted(bool on) {
    if (!styled_ || on != highlighted_ || item_.icon != styledIcon_) {
      Icons::show(
          icon_, item_.icon,
          [on](const QPalette& palette) {
            return palette.color(on ? QPalette::HighlightedText : QPalette::Highlight);
          },
          QSize(16, 16));
      styledIcon_ = item_.icon;
    }
    if (!styled_ || on != highlighted_) {
      title_->setForegroundRole(on ? QPalette::HighlightedText : QPalette::WindowText);
      const auto secondary = [on](const QPalette& palette) {
        return on ? Palettes::tint(palette.color(QPalette::HighlightedText), 0.8)
                  : palette.color(QPalette::PlaceholderText);
      };
      for (QLabel* label : {subtitle_, kind_}) {
        label->setForegroundRole(QPalette::WindowText);
        // The colour is given as a function of the palette, so it can be worked out again for
        // another palette instead of being fixed here.
        LivePalette::setRole(label, QPalette::WindowText, secondary);
      }
      // The highlight's background is drawn in paintEvent(), so new label colours alone would not
      // bring it up.
      update();
    }
    highlighted_ = on;
    styled_ = true;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (highlighted_) {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette().color(QPalette::Highlight));
      painter.drawRoundedRect(QRectF(rect()), 7, 7);
      // A highlighted row skips the base class's painting, which would otherwise go over the
      // highlight.
      return;
    }
    ClickableRow::paintEvent(event);
  }

 private:
  QLabel* plain(double scale) {
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
  }

  static void setElided(QLabel* label, const QString& text) {
    // Texts are cut at a fixed 640 - 160 = 480 pixels, not at the label's current width, so a row
    // can be filled before it has been laid out.
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, panelWidth - 160));
  }

  CommandPalette::Item item_;
  QString styledIcon_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* subtitle_;
  QLabel* kind_;
  bool highlighted_ = false;
  bool styled_ = false;
};

CommandPaletteView::CommandPaletteView(AppModel& model, QWidget* parent) : QFrame(parent), model_(model) {
  setObjectName(QStringLiteral("commandPalette"));
  setAccessibleName(QStringLiteral("Command palette"));
  setFocusPolicy(Qt::StrongFocus);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* search = new QHBoxLayout;
  search->setContentsMargins(14, 14, 14, 14);
  search->setSpacing(8);
  search->addWidget(FormWidgets::symbol(QStringLiteral("magnifyingglass"),
                                        palette().color(QPalette::PlaceholderText), 18, this));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("paletteField"));
  field_->setFrame(false);
  field_->setPlaceholderText(QStringLiteral("Jump to a screen, measurement, document… or type a question"));
  QFont big = field_->font();
  big.setPointSizeF(big.pointSizeF() * 1.25);
  field_->setFont(big);
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  field_->installEventFilter(this);
  // Focus given to the panel goes to the field, so typing works at once.
  setFocusProxy(field_);
  search->addWidget(field_, 1);
  auto* esc = new QLabel(QStringLiteral("esc"), this);
  esc->setForegroundRole(QPalette::PlaceholderText);
  search->addWidget(esc);
  column->addLayout(search);
  column->addWidget(FormWidgets::divider(this));

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("paletteList"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget(scroll_);
  list_->setAutoFillBackground(false);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(6, 6, 6, 6);
  listLayout_->setSpacing(0);
  listLayout_->addStretch(1);  // the rows go above it
  scroll_->setWidget(list_);
  column->addWidget(scroll_);
  column->addWidget(FormWidgets::divider(this));
  auto* footer = footer_ =
      new QLabel(QStringLiteral("↑↓ to choose · Return to open · Ctrl+K to close"), this);
  footer->setObjectName(QStringLiteral("paletteFooter"));
  footer->setContentsMargins(12, 6, 12, 6);
  footer->setForegroundRole(QPalette::PlaceholderText);
  QFont small = footer->font();
  small.setPointSizeF(small.pointSizeF() * 0.88);
  footer->setFont(small);
  column->addWidget(footer);

  connect(field_, &QLineEdit::textChanged, this, [this] {
    // The rows are renewed first, so that the highlight and the scrolling apply to the new
    // matches.
    rebuild();
    setIndex(0);
    scroll_->verticalScrollBar()->setValue(0);
  });
  connect(field_, &QLineEdit::returnPressed, this, &CommandPaletteView::choose);
  // A change of the model's lists rebuilds the rows and keeps the highlight where it is.
  for (auto signal : {&AppModel::analytesChanged, &AppModel::studiesChanged,
                      &AppModel::activeDocumentsChanged, &AppModel::settingsChanged})
    connect(&model_, signal, this, &CommandPaletteView::listsChanged);
  connect(&model_, &AppModel::showPaletteChanged, this, [this] {
    if (!model_.showPalette()) return;
    // Clearing a query rebuilds the rows; an empty one keeps them unless the lists changed.
    if (stale_ && field_->text().isEmpty()) rebuild();
    field_->clear();
    setIndex(0);
    field_->setFocus();
  });
  rebuild();
  setIndex(0);
}

// The list counts with its full height up to 380 pixels and scrolls beyond that. The 28 is the
// search row's top and bottom margin of 14 each, and the 2 is for the dividers. With a field 30
// high, rows needing 500 and a footer of 24, the height is 58 + 2 + 380 + 24 = 464.
QSize CommandPaletteView::sizeHint() const {
  const int listHeight = std::min(listMaxHeight, listLayout_->sizeHint().height());
  const int search = 28 + std::max(field_->sizeHint().height(), 22);
  return {panelWidth, search + 2 + listHeight + footer_->sizeHint().height()};
}

void CommandPaletteView::listsChanged() {
  // Dropped even while hidden, so whichever rebuild comes next reads the model again.
  catalogue_.reset();
  // Hidden, the palette waits until it shows again instead of rebuilding for every reload.
  if (!model_.showPalette()) {
    stale_ = true;
    return;
  }
  rebuild();
  restyle();
}

void CommandPaletteView::rebuild() {
  stale_ = false;
  // The sources are gathered once and serve every query until the lists change; typing just
  // filters them.
  if (!catalogue_) catalogue_.emplace(CommandPalette::sourcesOf(model_));
  rows_ = CommandPalette::shown(catalogue_->items(field_->text()));
  // Widgets are added when there are more rows than ever before and are never removed: going from
  // 5 rows to 3 and back to 5 makes none.
  for (std::size_t i = rowWidgets_.size(); i < rows_.size(); ++i) {
    auto* row = new PaletteRow(list_);
    // The click captures the position, not the item, so it stays right when the row is refilled.
    connect(row, &ClickableRow::clicked, this, [this, i] {
      setIndex(static_cast<int>(i));
      choose();
    });
    // Position i is just before the stretch, which stays last and keeps a short list at the top.
    listLayout_->insertWidget(static_cast<int>(i), row);
    rowWidgets_.push_back(row);
  }
  for (std::size_t i = 0; i < rows_.size(); ++i)
    rowWidgets_[i]->setItem(rows_[i], static_cast<int>(i) == index_);
  const int count = static_cast<int>(rows_.size());
  // With an unchanged count the same widgets stay visible and the height holds, so the panel need
  // not be placed again.
  if (count == shownRows_) return;
  // Shown and hidden at once (not at the next turn of the event loop) so the panel's height counts
  // them.
  for (std::size_t i = 0; i < rowWidgets_.size(); ++i) rowWidgets_[i]->setVisible(i < rows_.size());
  shownRows_ = count;
  updateGeometry();
  // The backdrop places the panel from its size hint.
  if (parentWidget()) {
    QResizeEvent resize(parentWidget()->size(), parentWidget()->size());
    // Sent, not posted: the event lives on the stack, and the parent handles it before this call
    // returns.
    QCoreApplication::sendEvent(parentWidget(), &resize);
  }
}

void CommandPaletteView::setIndex(int index) {
  index_ = index;
  restyle();
  // The index is stored as given, so this test keeps one without a widget, such as 0 before any
  // row exists, from reading past the vector.
  if (index_ >= 0 && index_ < static_cast<int>(rowWidgets_.size()))
    scroll_->ensureWidgetVisible(rowWidgets_[static_cast<std::size_t>(index_)], 0, 0);
}

void CommandPaletteView::restyle() {
  // Goes over the rows in use; spare hidden widgets get their highlight from setItem() when they
  // are needed again.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    rowWidgets_[i]->setHighlighted(static_cast<int>(i) == index_);
}

void CommandPaletteView::choose() {
  CommandPalette::run(model_, rows_, index_, field_->text());
}

// Watches the field's keys before the field sees them. Up, Down and Escape are consumed by
// returning true; other keys pass on, so Return reaches the field and arrives at choose() through
// returnPressed.
bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Down:
        setIndex(CommandPalette::moved(index_, 1, rows_.size()));
        return true;
      case Qt::Key_Up:
        setIndex(CommandPalette::moved(index_, -1, rows_.size()));
        return true;
      case Qt::Key_Escape:
        model_.setShowPalette(false);
        return true;
      default:
        break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

void CommandPaletteView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(palette().color(QPalette::Window));
  painter.setPen(QPen(Palettes::tint(palette().color(QPalette::PlaceholderText), 0.3), 0.5));
  // The inset of 0.25, half the pen's width, keeps the whole outline inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 14, 14);
}

void CommandPaletteView::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  field_->setFocus();
}

void CommandPaletteView::focusInEvent(QFocusEvent* event) {
  QFrame::focusInEvent(event);
  field_->setFocus();
}

}  // namespace orvane::app
