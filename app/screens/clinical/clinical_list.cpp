#include "screens/clinical/clinical_list.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QResizeEvent>

#include "kit/chip.h"
#include "kit/elided_label.h"
#include "kit/form_widgets.h"
#include "kit/row_list.h"
#include "kit/selectable_rows.h"

namespace orvane::app {

namespace {

// The name as running text: line breaks in stored text do not start lines of their own.
QString flat(QString text) {
  return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
}

// Whether every character is printable ASCII, each drawn by the font's own glyph.
bool plainAscii(const QString& text) {
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

}  // namespace

ClinicalRowMetrics::ClinicalRowMetrics(const QFont& base)
    : name(base),
      caption(FormWidgets::scaled(base, 0.85)),
      header(FormWidgets::scaled(base, 0.85, QFont::DemiBold)),
      chipBase(base) {
  const QFontMetricsF metrics(name);
  for (char16_t c = 0x20; c < 0x7f; ++c)
    widestAscii = std::max(widestAscii, metrics.horizontalAdvance(QChar(c)));
}

// ---------------------------------------------------------------------------------------------
// Model

ClinicalListModel::ClinicalListModel(QObject* parent) : QAbstractListModel(parent) {}

int ClinicalListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant ClinicalListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (row.item < 0) {
    const Section& section = sections_[static_cast<std::size_t>(row.section)];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        return section.header;
      case headerRole:
        return true;
      default:
        return {};
    }
  }
  const ClinicalView::Item& entry = items()[static_cast<std::size_t>(row.item)];
  switch (role) {
    case Qt::DisplayRole:
      return entry.name;
    case Qt::AccessibleTextRole:
      return ClinicalView::accessibleLabel(entry);
    case idRole:
      return entry.id;
    case headerRole:
      return false;
    default:
      return {};
  }
}

Qt::ItemFlags ClinicalListModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
  // A section header is neither selectable nor a stop of the keyboard.
  if (rows_[static_cast<std::size_t>(index.row())].item < 0) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ClinicalListModel::setEntries(std::shared_ptr<const ClinicalView::Entries> entries, const QString& tab) {
  if (tab == tab_ && (entries == entries_ || entries->items == entries_->items)) return;
  beginResetModel();
  entries_ = std::move(entries);
  tab_ = tab;
  nameAdvance_.assign(items().size(), -1);
  chipWidth_.assign(items().size(), -1);
  rebuild();
  endResetModel();
}

void ClinicalListModel::setItems(std::vector<ClinicalView::Item> items, const QString& tab) {
  setEntries(std::make_shared<const ClinicalView::Entries>(std::move(items)), tab);
}

void ClinicalListModel::setFilter(const QString& filter, const QString& scope) {
  if (filter == filter_ && scope == scope_) return;
  beginResetModel();
  filter_ = filter;
  scope_ = scope;
  rebuild();
  endResetModel();
}

void ClinicalListModel::rebuild() {
  const std::vector<ClinicalView::Item>& all = items();
  std::vector<int> shown;
  shown.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (ClinicalView::passes(all[i], filter_, scope_, tab_)) shown.push_back(static_cast<int>(i));
  }
  sections_.clear();
  rows_.clear();
  rows_.reserve(shown.size() + 8);
  for (ClinicalView::IndexSection& found : ClinicalView::groupIndexes(all, shown)) {
    const int index = static_cast<int>(sections_.size());
    rows_.push_back({-1, index});
    for (const int item : found.rows) rows_.push_back({item, index});
    sections_.push_back({ClinicalView::sectionHeader(found.title, found.rows.size()), std::move(found.rows)});
  }
}

std::vector<ClinicalView::Item> ClinicalListModel::visible() const {
  std::vector<ClinicalView::Item> out;
  out.reserve(visibleCount());
  for (const Row& row : rows_) {
    if (row.item >= 0) out.push_back(items()[static_cast<std::size_t>(row.item)]);
  }
  return out;
}

const ClinicalView::Item* ClinicalListModel::firstVisible() const {
  for (const Row& row : rows_) {
    if (row.item >= 0) return &items()[static_cast<std::size_t>(row.item)];
  }
  return nullptr;
}

const ClinicalView::Item* ClinicalListModel::item(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  const int at = rows_[static_cast<std::size_t>(row)].item;
  return at < 0 ? nullptr : &items()[static_cast<std::size_t>(at)];
}

const ClinicalView::Item* ClinicalListModel::find(const QString& id) const {
  const int at = entries_->indexOf(id);
  return at < 0 ? nullptr : &items()[static_cast<std::size_t>(at)];
}

bool ClinicalListModel::isHeader(int row) const {
  return row >= 0 && row < rowCount() && rows_[static_cast<std::size_t>(row)].item < 0;
}

int ClinicalListModel::rowOf(const QString& id) const {
  const int at = entries_->indexOf(id);
  if (at < 0) return -1;
  // Rows are few beside what a reset costs the view; the selection is looked up once per change.
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].item == at) return static_cast<int>(r);
  }
  return -1;
}

void ClinicalListModel::setFont(const QFont& base) {
  if (base == metrics_.name) return;
  emit layoutAboutToBeChanged();
  metrics_ = ClinicalRowMetrics(base);
  chipOfStatus_.clear();
  std::fill(nameAdvance_.begin(), nameAdvance_.end(), -1);
  std::fill(chipWidth_.begin(), chipWidth_.end(), -1);
  for (const Section& section : sections_) section.measuredWidth = -1;
  emit layoutChanged();
}

int ClinicalListModel::chipWidth(int itemIndex) const {
  int& width = chipWidth_[static_cast<std::size_t>(itemIndex)];
  if (width < 0) {
    const ClinicalView::Item& entry = items()[static_cast<std::size_t>(itemIndex)];
    if (!ClinicalView::showsStatusChip(entry)) {
      width = 0;
    } else {
      // Few statuses among many entries: each is measured once.
      auto known = chipOfStatus_.constFind(entry.status);
      if (known == chipOfStatus_.constEnd())
        known = chipOfStatus_.insert(entry.status, Chip::sizeHint(metrics_.chipBase, entry.status).width());
      width = *known;
    }
  }
  return width;
}

int ClinicalListModel::nameLines(int itemIndex, int width) const {
  const int chip = chipWidth(itemIndex);
  const int room =
      width - 2 * ClinicalRowMetrics::marginX - (chip > 0 ? chip + ClinicalRowMetrics::spacing : 0);
  double& advance = nameAdvance_[static_cast<std::size_t>(itemIndex)];
  if (advance < 0) {
    const QString& name = items()[static_cast<std::size_t>(itemIndex)].name;
    // A plain name no longer than the line holds of the widest letter fits without being shaped:
    // a list of thousands is laid out without measuring each name (a little room is kept for
    // kerning).
    if (plainAscii(name) && name.size() * metrics_.widestAscii * 1.05 <= room) return 1;
    advance = QFontMetricsF(metrics_.name).horizontalAdvance(flat(name));
  }
  // A name wider than its line wraps; it is cut after the second line.
  return advance <= room ? 1 : 2;
}

int ClinicalListModel::entryHeight(int lines) const {
  const int text = lines * QFontMetrics(metrics_.name).lineSpacing() + ClinicalRowMetrics::lineGap +
                   QFontMetrics(metrics_.caption).lineSpacing();
  const int chip = Chip::sizeHint(metrics_.chipBase, QStringLiteral("x")).height();
  return std::max(text, chip) + 2 * ClinicalRowMetrics::marginY;
}

int ClinicalListModel::rowHeight(int row, int width) const {
  if (row < 0 || row >= rowCount()) return 0;
  const Row& at = rows_[static_cast<std::size_t>(row)];
  if (at.item < 0) return ClinicalRowMetrics::headerHeight;
  // The rows of a section share the height of its tallest row, so a name on two lines does not
  // leave its neighbours uneven.
  const Section& section = sections_[static_cast<std::size_t>(at.section)];
  if (section.measuredWidth != width) {
    int lines = 1;
    for (const int item : section.items) {
      if ((lines = std::max(lines, nameLines(item, width))) == 2) break;
    }
    section.height = entryHeight(lines);
    section.measuredWidth = width;
  }
  return section.height;
}

// ---------------------------------------------------------------------------------------------
// Delegate

ClinicalDelegate::ClinicalDelegate(const ClinicalListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

namespace {

using RowList::viewWidth;

}  // namespace

QSize ClinicalDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return {0, model_.rowHeight(index.row(), viewWidth(option))};
}

void ClinicalDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const ClinicalRowMetrics& m = model_.metrics();
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  const ClinicalView::Item* entry = model_.item(index.row());
  if (!entry) {
    // A section header: small grey semibold text, drawn by the style as a plain item would be.
    opt.font = m.header;
    opt.fontMetrics = QFontMetrics(m.header);
    // Headers take no selection, so the view paints them as disabled: their grey is the active one.
    opt.palette.setColor(QPalette::Text, option.palette.color(QPalette::Active, QPalette::PlaceholderText));
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    return;
  }
  opt.text.clear();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  const QColor primary = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);
  const QColor secondary = pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
  const QRect content = option.rect.adjusted(ClinicalRowMetrics::marginX, ClinicalRowMetrics::marginY,
                                             -ClinicalRowMetrics::marginX, -ClinicalRowMetrics::marginY);
  painter->save();
  int textRight = content.right();
  if (ClinicalView::showsStatusChip(*entry)) {
    const QSize chip = Chip::sizeHint(m.chipBase, entry->status);
    const QRect at(content.right() - chip.width() + 1, content.top(), chip.width(), chip.height());
    Chip::paint(*painter, at, m.chipBase, entry->status, secondary);
    textRight = at.left() - ClinicalRowMetrics::spacing - 1;
  }
  const int width = std::max(0, textRight - content.left() + 1);
  const QFontMetrics nameMetrics(m.name), captionMetrics(m.caption);
  const auto itemIndex = static_cast<int>(entry - model_.items().data());
  const QStringList shown =
      model_.nameLines(itemIndex, viewWidth(option)) == 1
          ? QStringList{nameMetrics.elidedText(flat(entry->name), Qt::ElideRight, width)}
          : ElidedLabel::linesAt(entry->name, m.name, width, 2);
  painter->setFont(m.name);
  painter->setPen(primary);
  int y = content.top();
  for (const QString& line : shown) {
    painter->drawText(QRect(content.left(), y, width, nameMetrics.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += nameMetrics.lineSpacing();
  }
  // A row taller than its own text (its section has a two-line name) shares the room out as
  // stacked labels do: half of it goes above the caption.
  const int own = static_cast<int>(shown.size()) * nameMetrics.lineSpacing() + ClinicalRowMetrics::lineGap +
                  captionMetrics.lineSpacing();
  y += ClinicalRowMetrics::lineGap + std::max(0, content.height() - own) / 2;
  painter->setFont(m.caption);
  painter->setPen(secondary);
  // The last date and the counts stay whole: the detail before them is cut first.
  const QString keptEnd = QStringLiteral(" \u00b7 ") + ClinicalView::captionEnd(*entry);
  painter->drawText(QRect(content.left(), y, width, captionMetrics.lineSpacing()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    ElidedLabel::lineKeepingEnd(ClinicalView::caption(*entry), keptEnd, m.caption, width));
  painter->restore();
}

// ---------------------------------------------------------------------------------------------
// View

ClinicalListView::ClinicalListView(QWidget* parent) : QListView(parent) {
  setUniformItemSizes(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setFrameShape(QFrame::NoFrame);
}

void ClinicalListView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // Only a new width changes how the names wrap.
  if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

QModelIndex ClinicalListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // The arrow keys step over section headers; Home or a page step that lands on one stops at the
  // section's first entry.
  return SelectableRows::step(*this, action, QListView::moveCursor(action, modifiers));
}

void ClinicalListView::keyPressEvent(QKeyEvent* event) {
  if (SelectableRows::selectInPlace(*this, *event)) {
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void ClinicalListView::changeEvent(QEvent* event) {
  QListView::changeEvent(event);
  if (event->type() != QEvent::FontChange) return;
  if (auto* rows = qobject_cast<ClinicalListModel*>(model())) rows->setFont(font());
}

}  // namespace orvane::app
