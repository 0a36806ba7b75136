#include "screens/ask/conversation_list.h"

#include <map>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "kit/elided_label.h"
#include "kit/form_widgets.h"
#include "kit/palette.h"
#include "kit/row_list.h"
#include "kit/std_text.h"
#include "kit/tool_tip.h"

namespace orvane::app {

namespace {

constexpr int kRowInsetX = 6;
constexpr int kRowInsetY = 2;
constexpr int kLineGap = 2;
constexpr int kTitleLines = 2;

// A row's title at `width`: at most two lines, the second cut with an ellipsis when more follows;
// one line, empty, for an empty title.
QStringList titleLines(const QModelIndex& index, const QFont& font, int width) {
  QStringList lines =
      ElidedLabel::linesAt(index.data(ConversationList::titleRole).toString(), font, width, kTitleLines);
  if (lines.isEmpty()) lines.append(QString());
  return lines;
}

// Paints a row: the view's own highlight behind the title and the line under it in caption size,
// secondary, or in the warning colour for a conversation that could not be read.
class ConversationRowDelegate : public QStyledItemDelegate {
 public:
  explicit ConversationRowDelegate(QListView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QRect area = option.rect.adjusted(kRowInsetX, kRowInsetY, -kRowInsetX, -kRowInsetY);
    const QFontMetrics titleMetrics(option.font);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    int y = area.top();
    for (const QString& line : titleLines(index, option.font, area.width())) {
      painter->drawText(QRect(area.left(), y, area.width(), titleMetrics.height()),
                        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
      y += titleMetrics.lineSpacing();
    }
    y += kLineGap;
    const QFont caption = FormWidgets::captionFont(option.font);
    const QFontMetrics captionMetrics(caption);
    painter->setFont(caption);
    QColor detailColour = palette.color(QPalette::PlaceholderText);
    if (index.data(ConversationList::unreadableRole).toBool()) detailColour = Palettes::orange();
    if (selected) detailColour = palette.color(QPalette::HighlightedText);
    painter->setPen(detailColour);
    painter->drawText(QRect(area.left(), y, area.width(), captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      captionMetrics.elidedText(index.data(ConversationList::detailRole).toString(),
                                                Qt::ElideRight, area.width()));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int width = RowList::rowWidth(view_, option);
    const auto lines = static_cast<int>(titleLines(index, option.font, width - 2 * kRowInsetX).size());
    const int height = lines * QFontMetrics(option.font).lineSpacing() + kLineGap +
                       QFontMetrics(FormWidgets::captionFont(option.font)).height() + 2 * kRowInsetY;
    return {width, height};
  }

 private:
  QListView* view_;
};

// Taken here for any button but the left one: the view's own handling would make the row under it
// current, and that opens it, where a right click is only for the row's menu.
bool otherButton(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) return false;
  event->accept();
  return true;
}

}  // namespace

ConversationList::ConversationList(QWidget* parent) : QListWidget(parent) {
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setSpacing(3);
  setItemDelegate(new ConversationRowDelegate(this));
  connect(this, &QListWidget::currentItemChanged, this,
          [this](QListWidgetItem* current) { choose(current); });
  // A click on the highlighted row asks for it again: the page may show another's failure.
  connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(item); });
}

std::optional<UUID> ConversationList::idOf(const QListWidgetItem* item) {
  if (!item) return std::nullopt;
  return UUID::parse(item->data(idRole).toString().toStdString());
}

void ConversationList::choose(const QListWidgetItem* item) {
  if (auto id = idOf(item)) emit chosen(*id);
}

void ConversationList::setRows(const std::vector<Row>& rows, const std::optional<UUID>& shown) {
  const QSignalBlocker block(this);
  bool sameOrder = count() == static_cast<int>(rows.size());
  for (int i = 0; sameOrder && i < count(); ++i)
    sameOrder = item(i)->data(idRole).toString() == fromStd(rows[static_cast<std::size_t>(i)].id.text());
  if (!sameOrder) {
    // Rows that stay are moved, not made again; the highlight is put back below.
    std::map<QString, QListWidgetItem*> kept;
    for (int i = count(); i-- > 0;) {
      QListWidgetItem* taken = takeItem(i);
      if (!kept.emplace(taken->data(idRole).toString(), taken).second) delete taken;
    }
    for (const Row& row : rows) {
      const QString key = fromStd(row.id.text());
      QListWidgetItem* next = nullptr;
      if (auto found = kept.find(key); found != kept.end()) {
        next = found->second;
        kept.erase(found);
      } else {
        next = new QListWidgetItem;
        next->setData(idRole, key);
      }
      addItem(next);
    }
    for (auto& [key, gone] : kept) delete gone;
  }
  QListWidgetItem* highlighted = nullptr;
  for (int i = 0; i < count(); ++i) {
    const Row& row = rows[static_cast<std::size_t>(i)];
    QListWidgetItem* at = item(i);
    // The plain text a reader of the view's items gets (accessibility, tests); the delegate paints.
    const QString text = row.title + QLatin1Char('\n') + row.detail;
    if (at->text() != text) {
      at->setText(text);
      at->setData(titleRole, row.title);
      at->setData(detailRole, row.detail);
      at->setData(unreadableRole, row.unreadable);
      at->setToolTip(plainToolTip(row.unreadable ? text : row.title));
    }
    if (shown && row.id == *shown) highlighted = at;
  }
  if (highlighted) {
    if (currentItem() != highlighted || !highlighted->isSelected())
      setCurrentItem(highlighted, QItemSelectionModel::ClearAndSelect);
  } else {
    clearSelection();
    // No row is current either, so that the first ↓ goes to the first row.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  }
}

QItemSelectionModel::SelectionFlags ConversationList::selectionCommand(const QModelIndex& index,
                                                                       const QEvent* event) const {
  // The highlight is the conversation shown: nothing but choosing another row moves it.
  if (!index.isValid()) return QItemSelectionModel::NoUpdate;
  if (event && event->type() == QEvent::MouseButtonRelease) return QItemSelectionModel::NoUpdate;
  return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void ConversationList::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (currentItem()) choose(currentItem());
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
  QListWidget::keyPressEvent(event);
}

void ConversationList::mousePressEvent(QMouseEvent* event) {
  if (!otherButton(event)) QListWidget::mousePressEvent(event);
}

void ConversationList::mouseReleaseEvent(QMouseEvent* event) {
  if (!otherButton(event)) QListWidget::mouseReleaseEvent(event);
}

}  // namespace orvane::app
