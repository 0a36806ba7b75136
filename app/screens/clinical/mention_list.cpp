#include "screens/clinical/mention_list.h"

#include <algorithm>

#include <QListView>
#include <QPainter>

#include "kit/chart_palette.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/row_list.h"

namespace orvane::app {

namespace {

using FormWidgets::calloutFont;
using FormWidgets::captionFont;

// The row's parts, as the rest of the pane spaces its rows.
constexpr int mentionPadH = 10;
constexpr int mentionPadV = 7;
constexpr int mentionDateWidth = 92;
constexpr int mentionGap = 10;
constexpr int mentionChevronSize = 12;
constexpr int mentionLineGap = 2;
// The strip a divider takes between two rows, its line in the middle.
constexpr int dividerStrip = 3;
// The wordings stand as far apart as the first ones above them.
constexpr int wordingGap = 3;

using RowList::rowWidth;
using RowList::wrappedHeight;

}  // namespace

void MentionListModel::setRows(Rows rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int MentionListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_->size());
}

QVariant MentionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ClinicalView::MentionRow& mention = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return ClinicalView::mentionInfo(mention).value_or(ClinicalView::mentionSource(mention));
    case Qt::AccessibleTextRole:
      return ClinicalView::mentionAccessibleLabel(mention);
    case Qt::ToolTipRole:
      return QStringLiteral("Open this page of the document");
    default:
      return {};
  }
}

MentionDelegate::MentionDelegate(QListView* view, QObject* parent)
    : QStyledItemDelegate(parent), view_(view) {}

const MentionDelegate::Measure& MentionDelegate::measure(int row, const ClinicalView::MentionRow& mention,
                                                         const QFont& base) const {
  if (base != measuredFont_) {
    measures_.clear();
    measuredFont_ = base;
  }
  const auto at = static_cast<std::size_t>(row);
  if (measures_.size() <= at) measures_.resize(at + 1);
  Measure& m = measures_[at];
  if (m.info < 0) {
    const auto info = ClinicalView::mentionInfo(mention);
    m.info = info ? QFontMetrics(base).horizontalAdvance(*info) : 0;
    const auto onset = ClinicalView::mentionOnset(mention);
    m.onset = onset ? QFontMetrics(captionFont(base)).horizontalAdvance(*onset) : 0;
  }
  return m;
}

MentionDelegate::Layout MentionDelegate::layout(const QStyleOptionViewItem& option, int row,
                                                const ClinicalView::MentionRow& mention) const {
  const QFont& base = option.font;
  const Measure& m = measure(row, mention, base);
  const QFontMetrics body(base);
  const int width = rowWidth(view_, option);
  const int left = option.rect.left() + mentionPadH;
  const int top = option.rect.top() + mentionPadV;
  const int textLeft = left + mentionDateWidth + mentionGap;
  const int textWidth =
      std::max(20, width - 2 * mentionPadH - mentionDateWidth - 2 * mentionGap - mentionChevronSize);
  Layout l;
  l.date = QRect(left, top, mentionDateWidth, body.height());
  int y = top;
  if (const auto info = ClinicalView::mentionInfo(mention)) {
    l.info = QRect(textLeft, y, textWidth, wrappedHeight(body, m.info, *info, textWidth));
    y = l.info.bottom() + 1 + mentionLineGap;
  }
  if (const auto onset = ClinicalView::mentionOnset(mention)) {
    l.onset = QRect(textLeft, y, textWidth,
                    wrappedHeight(QFontMetrics(captionFont(base)), m.onset, *onset, textWidth));
    y = l.onset.bottom() + 1 + mentionLineGap;
  }
  l.source = QRect(textLeft, y, textWidth, std::max(6, QFontMetrics(calloutFont(base)).lineSpacing()));
  l.content = std::max({l.source.bottom() + 1 - top, l.date.height(), mentionChevronSize}) + 2 * mentionPadV;
  const int middle = option.rect.top() + l.content / 2;
  l.chevron = QRect(option.rect.left() + width - mentionPadH - mentionChevronSize,
                    middle - mentionChevronSize / 2, mentionChevronSize, mentionChevronSize);
  return l;
}

QSize MentionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const MentionListModel*>(index.model());
  QStyleOptionViewItem at = option;
  at.rect = QRect(0, 0, rowWidth(view_, option), 0);
  const bool last = index.row() + 1 == model->rowCount();
  return {at.rect.width(),
          layout(at, index.row(), model->row(index.row())).content + (last ? 0 : dividerStrip)};
}

void MentionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const auto* model = static_cast<const MentionListModel*>(index.model());
  const ClinicalView::MentionRow& mention = model->row(index.row());
  const Layout l = layout(option, index.row(), mention);
  const QPalette& palette = option.palette;
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  const QRect row(option.rect.left(), option.rect.top(), option.rect.width(), l.content);
  painter->save();
  const bool focused = option.state & QStyle::State_HasFocus;
  if (mention.docID && (focused || option.state & QStyle::State_MouseOver))
    RowList::paintWash(*painter, QRectF(row).adjusted(1, 1, -1, -1), palette, focused ? 0.16 : 0.08);
  painter->setFont(option.font);
  painter->setPen(secondary);
  painter->drawText(l.date, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    Fmt::date(mention.date.value_or(QString())));
  if (const auto info = ClinicalView::mentionInfo(mention)) {
    painter->setPen(palette.color(QPalette::WindowText));
    painter->drawText(l.info, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *info);
  }
  if (const auto onset = ClinicalView::mentionOnset(mention)) {
    painter->setFont(captionFont(option.font));
    painter->setPen(secondary);
    painter->drawText(l.onset, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *onset);
  }
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(Qt::NoPen);
  painter->setBrush(SeriesColor::documents.resolve(palette));
  painter->drawEllipse(QRectF(l.source.left(), l.source.center().y() - 2.5, 6, 6));
  const QFont source = calloutFont(option.font);
  painter->setFont(source);
  painter->setPen(palette.color(QPalette::Link));
  const QRect sourceText = l.source.adjusted(10, 0, 0, 0);
  painter->drawText(sourceText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(source).elidedText(ClinicalView::mentionSource(mention), Qt::ElideRight,
                                                    sourceText.width()));
  Icons::symbol(QStringLiteral("chevron.right"), secondary).paint(painter, l.chevron);
  if (index.row() + 1 < model->rowCount()) {
    const double y = row.bottom() + 1 + dividerStrip / 2 + 0.5;
    RowList::paintDivider(*painter, QPointF(option.rect.left(), y), QPointF(option.rect.right() + 1, y),
                          palette);
  }
  painter->restore();
}

WordingDelegate::WordingDelegate(QListView* view, QObject* parent)
    : QStyledItemDelegate(parent), view_(view) {}

QSize WordingDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QFontMetrics metrics(calloutFont(option.font));
  const QString text = QStringLiteral("\u2022 ") + index.data().toString();
  const int width = rowWidth(view_, option);
  const bool last = index.row() + 1 == index.model()->rowCount();
  return {width,
          wrappedHeight(metrics, metrics.horizontalAdvance(text), text, width) + (last ? 0 : wordingGap)};
}

void WordingDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  painter->save();
  if (option.state & QStyle::State_HasFocus)
    RowList::paintWash(*painter, QRectF(option.rect), option.palette, 0.10);
  painter->setFont(calloutFont(option.font));
  painter->setPen(option.palette.color(QPalette::WindowText));
  painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    QStringLiteral("\u2022 ") + index.data().toString());
  painter->restore();
}

}  // namespace orvane::app
