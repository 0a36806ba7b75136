/*
 * Draws a navigation list with a status footer below it and keeps both in step with the model.
 * Each list row carries its kind, screen, symbol and badge as item data, which the delegate reads
 * when painting and the view reads when handling clicks, selection and width. Selection runs both
 * ways: a new current row is written to the model, and the model's change is shown in the list,
 * with syncing_ keeping the second from setting off the first. The constructor builds list and
 * footer before it connects the model's signals, because the refresh methods walk the rows and use
 * the footer's widgets.
 */
#include "shell/sidebar.h"

#include <optional>

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QVBoxLayout>

#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/spinner.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

enum Role { kindRole = Qt::UserRole + 1, screenRole, symbolRole, badgeRole };
// Starts at 1 because data never set on an item reads as 0 through toInt(), so a row without a
// kind matches none of these.
enum RowKind { header = 1, screenRow, toolRow };

// The count on a row's badge, in its own font, and the pill around it.
QFont badgeFont(const QFont& font) {
  QFont smaller = font;
  smaller.setPointSizeF(font.pointSizeF() * 0.85);
  smaller.setWeight(QFont::DemiBold);
  return smaller;
}
// Six pixels either side of the number, but never narrower than the pill is tall, so a short count
// gets a circle at the least. With a font 20 high and a digit 9 wide, 9 + 12 = 21 gives way to 22.
int pillWidth(const QFontMetrics& fm, const QString& count) {
  return std::max(fm.horizontalAdvance(count) + 12, fm.height() + 2);
}

// Inside a row: 8 around the highlight, 8 before the 18-wide symbol and 8 after it, 8 at the end.
constexpr int rowMargin = 8;
constexpr int sidebarSymbolSize = 18;
// Both are measured from the row's outer edges, not from the highlight: 8 + 8 + 18 + 8 = 42 before
// the text and 16 after it.
constexpr int textStart = rowMargin + 8 + sidebarSymbolSize + 8;
constexpr int textEnd = rowMargin + 8;
constexpr int badgeGap = 6;

class SidebarDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The width a screen row needs to show its whole title beside its badge.
  static int rowWidth(const QFont& font, const QString& title, int badge) {
    // One pixel more than the advance: the text's rectangle must hold it whole to leave it uncut.
    int width = textStart + QFontMetrics(font).horizontalAdvance(title) + 1 + textEnd;
    // Must add up to what paint() takes away. A title 120 wide with a pill of 30 needs 42 + 120 +
    // 1 + 16 + 6 + 30 = 215; at that width paint() leaves the text 121, the title and its spare
    // pixel. Change a margin in one and the other has to follow.
    if (badge > 0) width += badgeGap + pillWidth(QFontMetrics(badgeFont(font)), Fmt::count(badge));
    return width;
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int kind = index.data(kindRole).toInt();
    const int line = option.fontMetrics.height();
    return {option.rect.width(), kind == header ? line + 14 : line + 14};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = option.palette;
    const int kind = index.data(kindRole).toInt();
    // The highlight's area: inset by 8 at the sides and by 1 above and below, so that the
    // highlights of neighbouring rows do not touch.
    const QRect r = option.rect.adjusted(rowMargin, 1, -rowMargin, -1);
    if (kind == header) {
      QFont font = option.font;
      font.setPointSizeF(font.pointSizeF() * 0.85);
      font.setWeight(QFont::DemiBold);
      painter->setFont(font);
      painter->setPen(pal.color(QPalette::PlaceholderText));
      painter->drawText(r.adjusted(8, 6, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, index.data().toString());
      // This branch leaves early, so it has to undo the save() itself; the painter is shared with
      // the rows drawn next.
      painter->restore();
      return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    if (selected || hovered) {
      QPainterPath path;
      path.addRoundedRect(r, 6, 6);
      // Selection wins over hover when a row has both.
      painter->fillPath(path, selected ? pal.color(QPalette::Highlight)
                                       : Palettes::tint(pal.color(QPalette::WindowText), 0.06));
    }
    const QColor text = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText);
    // A selected row is filled with the Highlight colour, where a symbol of that same colour would
    // vanish, so it takes the text's colour instead.
    const QColor accent = selected ? text : pal.color(QPalette::Highlight);
    const QRect iconRect(r.left() + 8, r.center().y() - sidebarSymbolSize / 2, sidebarSymbolSize,
                         sidebarSymbolSize);
    Icons::symbol(index.data(symbolRole).toString(), accent).paint(painter, iconRect);
    QRect textRect = option.rect.adjusted(textStart, 1, -textEnd, -1);
    const int badge = index.data(badgeRole).toInt();
    if (badge > 0) {
      const QString count = Fmt::count(badge);
      const QFont font = badgeFont(option.font);
      const QFontMetrics fm(font);
      const int w = pillWidth(fm, count);
      const QRect pill(r.right() - 8 - w, r.center().y() - (fm.height() + 2) / 2, w, fm.height() + 2);
      QPainterPath path;
      path.addRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
      painter->fillPath(path, selected ? Palettes::tint(text, 0.25)
                                       : Palettes::tint(pal.color(QPalette::WindowText), 0.12));
      painter->setFont(font);
      painter->setPen(text);
      painter->drawText(pill, Qt::AlignCenter, count);
      // The title ends 6 before the pill and is elided to what remains, so the two never overlap.
      textRect.setRight(pill.left() - badgeGap);
    }
    painter->setFont(option.font);
    painter->setPen(text);
    painter->drawText(
        textRect, Qt::AlignLeft | Qt::AlignVCenter,
        option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    painter->restore();
  }
};

}  // namespace

// The activity text: plain text wrapped to at most two lines, the second cut short with an
// ellipsis when the text goes on.
class ActivityText final : public QWidget {
 public:
  explicit ActivityText(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells layouts that honour it that the height depends on the width; fitHeight() covers those
    // that do not.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  void setText(const QString& text) {
    text_ = text;
    fitHeight();
    update();
  }
  const QString& text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    return static_cast<int>(std::min<qsizetype>(2, layoutLines(width).size())) * fontMetrics().lineSpacing();
  }
  QSize sizeHint() const override { return {120, heightForWidth(120)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { fitHeight(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const QFontMetrics fm = fontMetrics();
    const auto lines = layoutLines(width());
    for (int i = 0; i < std::min<int>(2, static_cast<int>(lines.size())); ++i) {
      QString line = lines[i];
      // The wrapped second line fits the width by itself and would get no ellipsis. Everything
      // from its start to the end of the text is elided instead, which fills the line and marks
      // that more follows. The same width is passed to both layouts, so the index 1 exists here.
      if (i == 1 && lines.size() > 2)
        line = fm.elidedText(text_.mid(offsets(width())[1]), Qt::ElideRight, width());
      painter.drawText(QRect(0, i * fm.lineSpacing(), width(), fm.lineSpacing()),
                       Qt::AlignLeft | Qt::AlignVCenter, line);
    }
  }

 private:
  // The box layouts around it do not ask for a height by width: keep the height in step.
  void fitHeight() {
    // At least one line high, even for empty text. At a width of 20 or less, too narrow to wrap
    // sensibly, the height is worked out for 150 instead.
    const int height = std::max(fontMetrics().lineSpacing(), heightForWidth(width() > 20 ? width() : 150));
    // setFixedHeight() sets the minimum height too, so this comparison shows whether the height is
    // already in place. It also ends the round trip in which setting the height causes a resize
    // event that calls this method again.
    if (height != minimumHeight()) setFixedHeight(height);
  }
  // Where each wrapped line starts, as an index into text_. All lines are returned, not just the
  // two shown, so that callers can tell when the text goes on.
  std::vector<int> offsets(int width) const {
    std::vector<int> starts;
    QTextLayout layout(text_, font());
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The width has to be set before the next createLine(): it decides where this line ends and
      // the next one starts. It is kept at 1 or more for a widget with no width yet.
      line.setLineWidth(std::max(1, width));
      starts.push_back(line.textStart());
    }
    layout.endLayout();
    return starts;
  }
  std::vector<QString> layoutLines(int width) const {
    std::vector<QString> lines;
    const std::vector<int> starts = offsets(width);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // A line runs to the start of the next, or to the end of the text, and trimming drops the
      // space at the break. "Reading lab results" with starts 0 and 12 gives "Reading lab" and
      // "results".
      const int end = i + 1 < starts.size() ? starts[i + 1] : static_cast<int>(text_.size());
      lines.push_back(text_.mid(starts[i], end - starts[i]).trimmed());
    }
    return lines;
  }

  QString text_;
};

SidebarView::SidebarView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), list_(new QListWidget(this)), footer_(new QWidget(this)) {
  setObjectName("sidebar");
  setMinimumWidth(minimumSidebarWidth);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 8, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(list_, 1);
  layout->addWidget(footer_);
  buildList();
  buildFooter();
  LivePalette::follow(this, [this] { applyColours(); });

  connect(&model_, &AppModel::selectionChanged, this, &SidebarView::syncSelection);
  // Either signal leads to the same refresh, which reads the number afresh from the model.
  connect(&model_, &AppModel::docPendingCountChanged, this, &SidebarView::refreshBadge);
  connect(&model_, &AppModel::pendingHealthExportsChanged, this, &SidebarView::refreshBadge);
  connect(&model_, &AppModel::activityChanged, this, &SidebarView::refreshActivity);
  // The signals tell of later changes, so the state the model already has is fetched once by hand.
  syncSelection();
  refreshBadge();
  refreshActivity();
}

void SidebarView::buildList() {
  list_->setObjectName("sidebarList");
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new SidebarDelegate(list_));
  list_->setMouseTracking(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Neither the list nor its viewport fills its background, which lets the sidebar's own colour
  // show through.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  auto addHeader = [this](const QString& text) {
    auto* item = new QListWidgetItem(text, list_);
    item->setData(kindRole, header);
    // Without flags a header can be neither selected nor reached with the arrow keys.
    item->setFlags(Qt::NoItemFlags);
  };
  auto addScreen = [this](SidebarItem screen) {
    auto* item = new QListWidgetItem(Sidebar::title(screen), list_);
    item->setData(kindRole, screenRow);
    item->setData(screenRole, static_cast<int>(screen));
    item->setData(symbolRole, Sidebar::icon(screen));
    item->setToolTip(Sidebar::title(screen));
  };
  // Empty at first, so the first screen opens a section. A header is added at each change of
  // section, which means sidebarOrder must keep a section's screens together or its title appears
  // twice.
  std::optional<Sidebar::Section> section;
  for (SidebarItem item : Sidebar::sidebarOrder) {
    if (Sidebar::section(item) != section) {
      section = Sidebar::section(item);
      addHeader(Sidebar::sectionTitle(*section));
    }
    addScreen(item);
  }
  addHeader(QStringLiteral("Tools"));
  auto* summary = new QListWidgetItem(QStringLiteral("Doctor Visit Summary"), list_);
  summary->setData(kindRole, toolRow);
  summary->setData(symbolRole, QStringLiteral("doc.richtext"));
  // Enabled but not selectable: the row takes clicks, yet is not a screen that can be selected.
  summary->setFlags(Qt::ItemIsEnabled);
  summary->setToolTip(QStringLiteral("One-page summary to print or save as PDF (Shift+Ctrl+D)"));

  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    // Skips changes made by syncSelection(), a list left with no current item, and rows that stand
    // for no screen. What remains is the user's choice, by mouse or by keyboard.
    if (syncing_ || !item || item->data(kindRole).toInt() != screenRow) return;
    model_.setSelection(static_cast<SidebarItem>(item->data(screenRole).toInt()));
  });
  // Bound to the click rather than to the current row, so that passing over the row with the arrow
  // keys does not open the summary.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    if (item->data(kindRole).toInt() == toolRow) model_.setShowVisitSummary(true);
  });
}

void SidebarView::buildFooter() {
  footer_->setObjectName("activityFooter");
  auto* row = new QHBoxLayout(footer_);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(8);
  spinner_ = new Spinner(14, footer_);
  activity_ = new ActivityText(footer_);
  activity_->setObjectName("activityText");
  QFont caption = activity_->font();
  caption.setPointSizeF(caption.pointSizeF() * 0.85);
  activity_->setFont(caption);
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  row->addWidget(activity_, 1);
}

void SidebarView::syncSelection() {
  const SidebarItem current = model_.selection().value_or(SidebarItem::dashboard);
  // setCurrentItem() emits currentItemChanged before it returns. Without the flag that handler
  // would write back to the model, and a model with no selection, shown here as the dashboard,
  // would be given one merely by being displayed.
  syncing_ = true;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (item->data(kindRole).toInt() == screenRow &&
        item->data(screenRole).toInt() == static_cast<int>(current)) {
      list_->setCurrentItem(item);
    }
  }
  syncing_ = false;
}

int SidebarView::badgeCount() const {
  return model_.pendingCount();
}

void SidebarView::refreshBadge() {
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    // Both checks are needed: a row without a screen reads as 0 under screenRole, which could
    // equal a real screen's value.
    if (item->data(screenRole).toInt() == static_cast<int>(SidebarItem::processing) &&
        item->data(kindRole).toInt() == screenRow) {
      item->setData(badgeRole, badgeCount());
    }
  }
  // A longer or shorter count changes the width its row needs, as from 9 to 10.
  fitWidth();
}

void SidebarView::fitWidth() {
  // Never narrower than a title with its badge needs: "Inbox & Processing" beside "1 100" stays
  // whole rather than cut to "Inbox & Proces…".
  int needed = 0;
  for (int i = 0; i < list_->count(); ++i) {
    const QListWidgetItem* item = list_->item(i);
    if (item->data(kindRole).toInt() == header) continue;
    // A row that never got a badge reads as 0 here and is measured by its title alone.
    needed = std::max(needed,
                      SidebarDelegate::rowWidth(list_->font(), item->text(), item->data(badgeRole).toInt()));
  }
  // The rows lie inside the list's frame, so its width is added on both sides. A need of 179 still
  // gives 190, one of 215 gives 215.
  setMinimumWidth(std::max(minimumSidebarWidth, needed + 2 * list_->frameWidth()));
}

void SidebarView::refreshActivity() {
  const auto& text = model_.activity();
  // With no activity the whole footer is hidden, spinner included, and its text is emptied.
  footer_->setVisible(text.has_value());
  activity_->setText(text.value_or(QString()));
}

void SidebarView::applyColours() {
  // From the application's palette: the sidebar's own one holds every colour of the previous one.
  QPalette pal = QApplication::palette();
  pal.setColor(QPalette::Window, Palettes::sidebar());
  setPalette(pal);
  QPalette footerPalette = QApplication::palette();
  // A factor below 100 makes darker() lighten: 80 brightens the footer by a quarter in the dark
  // palette, while 104 darkens it slightly in the light one.
  footerPalette.setColor(QPalette::Window, Palettes::sidebar().darker(Palettes::isDark() ? 80 : 104));
  footer_->setPalette(footerPalette);
  footer_->setAutoFillBackground(true);
}

void SidebarView::changeEvent(QEvent* event) {
  // Row widths are measured in the list's font, so the minimum width has to be worked out again
  // when the font changes.
  if (event->type() == QEvent::FontChange) fitWidth();
  QWidget::changeEvent(event);
}

}  // namespace orvane::app
