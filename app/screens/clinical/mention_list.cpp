/*
 * Measures and paints the rows of three lists: mentions, dose steps and wordings. The mention and
 * dose models hand typed rows to their delegates, whose sizeHint and paint both go through one
 * layout function, so the height a row reserves agrees with where its parts are drawn. These two
 * delegates keep text widths by row number, for one base font; whoever replaces the rows has to
 * call forgetMeasures, as a row number can't tell that its text changed. The wordings keep no
 * measures and read their text through the display role.
 */
#include "screens/clinical/mention_list.h"

#include <algorithm>

#include <QListView>
#include <QPainter>

#include "kit/chart_palette.h"
#include "kit/chip.h"
#include "kit/elided_label.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/row_list.h"
#include "screens/clinical/clinical_widgets.h"

namespace orvane::app {

namespace {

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
// A dose step's row: a little tighter than a mention's; the dose wraps to at most three lines and
// its chip stands beside it.
constexpr int dosePadV = 6;
constexpr int doseLines = 3;
constexpr int chipGap = 6;
constexpr int captionGap = 1;

// Measuring, wrapping and drawing the dose share this font; another weight in one of them would
// make the kept widths wrong.
QFont doseFont(const QFont& base) {
  return FormWidgets::scaled(base, 1.0, QFont::Medium);
}

using FormWidgets::calloutFont;
using FormWidgets::captionFont;
using RowList::rowWidth;
using RowList::wrappedHeight;

// A row's measures, kept per row in one base font: a new font forgets them all.
template <class Measure>
Measure& measureOf(std::vector<Measure>& measures, QFont& measuredFont, int row, const QFont& base) {
  if (base != measuredFont) {
    measures.clear();
    measuredFont = base;
  }
  const auto at = static_cast<std::size_t>(row);
  // Rows skipped on the way get default measures, whose -1 marks them as not yet measured. Growing
  // can move the elements, so a returned reference holds only until the next call.
  if (measures.size() <= at) measures.resize(at + 1);
  return measures[at];
}

// Where a row's columns stand: the date at the left, the text beside it up to the chevron.
struct Columns {
  int width = 0;
  int top = 0;
  int textLeft = 0;
  int textWidth = 0;
  QRect date;
};
// The parameter hides the constant of the same name: a dose row passes its own smaller padding and
// still gets a mention's columns.
Columns columnsOf(const QListView* view, const QStyleOptionViewItem& option, int mentionPadV) {
  Columns c;
  c.width = rowWidth(view, option);
  const int left = option.rect.left() + mentionPadH;
  c.top = option.rect.top() + mentionPadV;
  c.textLeft = left + mentionDateWidth + mentionGap;
  // In a row 500 wide at left 0 the date starts at 10 and the text at 10 + 92 + 10 = 112, with 500
  // - 20 - 92 - 20 - 12 = 356 left for it. It ends 10 before the chevron at 478. The floor of 20
  // keeps the wrapping width positive in a very narrow pane.
  c.textWidth =
      std::max(20, c.width - 2 * mentionPadH - mentionDateWidth - 2 * mentionGap - mentionChevronSize);
  c.date = QRect(left, c.top, mentionDateWidth, QFontMetrics(option.font).height());
  return c;
}

// A row's option for measuring it: at the top left, as wide as the rows are laid out.
QStyleOptionViewItem measuring(const QListView* view, const QStyleOptionViewItem& option) {
  // The height can be 0, as the layouts work it out themselves and read none from the rect.
  QStyleOptionViewItem at = option;
  at.rect = QRect(0, 0, rowWidth(view, option), 0);
  return at;
}

// The chevron at a row's right, in the middle of its content.
QRect chevronAt(const QStyleOptionViewItem& option, int width, int content) {
  const int middle = option.rect.top() + content / 2;
  return {option.rect.left() + width - mentionPadH - mentionChevronSize, middle - mentionChevronSize / 2,
          mentionChevronSize, mentionChevronSize};
}

// A row of a detail list: its content and, under every row but the last, its divider's strip.
QSize rowSize(int width, int content, const QModelIndex& index) {
  // A row's height depends on whether it is the last, so appending rows without a reset would also
  // change the height of the row before them.
  const bool last = index.row() + 1 == index.model()->rowCount();
  return {width, content + (last ? 0 : dividerStrip)};
}

// The wash of a row that opens a document when it is hovered or focused, and its date.
void paintRowStart(QPainter& painter, const QStyleOptionViewItem& option, const QRect& row, bool opens,
                   const QRect& date, const QString& day) {
  // Focus wins over hover when both hold, and its wash is twice as strong.
  const bool focused = option.state & QStyle::State_HasFocus;
  if (opens && (focused || option.state & QStyle::State_MouseOver))
    RowList::paintWash(painter, QRectF(row).adjusted(1, 1, -1, -1), option.palette, focused ? 0.16 : 0.08);
  // This font stays on the painter: a mention's first line is drawn later without setting one.
  painter.setFont(option.font);
  painter.setPen(option.palette.color(QPalette::PlaceholderText));
  painter.drawText(date, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Fmt::date(day));
}

// The chevron and, under every row but the last, the divider.
void paintRowEnd(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                 const QRect& row, const QRect& chevron) {
  Icons::symbol(QStringLiteral("chevron.right"), option.palette.color(QPalette::PlaceholderText))
      .paint(&painter, chevron);
  if (index.row() + 1 < index.model()->rowCount()) {
    // With a content of 62 at the top 0 the row covers 0 to 61 and the strip 62 to 64. The integer
    // halving gives 1, so y = 61 + 1 + 1 + 0.5 = 63.5, the centre of the strip's middle pixel.
    const double y = row.bottom() + 1 + dividerStrip / 2 + 0.5;
    RowList::paintDivider(painter, QPointF(option.rect.left(), y), QPointF(option.rect.right() + 1, y),
                          option.palette);
  }
}

}  // namespace

QVariant MentionListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ClinicalView::MentionRow& mention = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      // A mention without a first line of its own shows its source instead.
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
  Measure& m = measureOf(measures_, measuredFont_, row, base);
  // Testing info is enough, as both widths are filled together and an absent text is stored as 0.
  // That 0 isn't used, since layout asks again whether the text is there.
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
  const auto [width, top, textLeft, textWidth, date] = columnsOf(view_, option, mentionPadV);
  Layout l;
  l.date = date;
  int y = top;
  // An absent line takes neither height nor gap, so the next one moves up into its place.
  if (const auto info = ClinicalView::mentionInfo(mention)) {
    l.info = QRect(textLeft, y, textWidth, wrappedHeight(body, m.info, *info, textWidth));
    y = l.info.bottom() + 1 + mentionLineGap;
  }
  if (const auto onset = ClinicalView::mentionOnset(mention)) {
    l.onset = QRect(textLeft, y, textWidth,
                    wrappedHeight(QFontMetrics(captionFont(base)), m.onset, *onset, textWidth));
    y = l.onset.bottom() + 1 + mentionLineGap;
  }
  // At least as high as the mark of 6 painted in front of the source.
  l.source = QRect(textLeft, y, textWidth, std::max(6, QFontMetrics(calloutFont(base)).lineSpacing()));
  l.content = std::max({l.source.bottom() + 1 - top, l.date.height(), mentionChevronSize}) + 2 * mentionPadV;
  l.chevron = chevronAt(option, width, l.content);
  return l;
}

QSize MentionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // The cast is unchecked: the view's model has to be a MentionListModel itself, with no proxy in
  // between. The dose delegate relies on its own model in the same way.
  const auto* model = static_cast<const MentionListModel*>(index.model());
  const QStyleOptionViewItem at = measuring(view_, option);
  return rowSize(at.rect.width(), layout(at, index.row(), model->row(index.row())).content, index);
}

void MentionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const auto* model = static_cast<const MentionListModel*>(index.model());
  const ClinicalView::MentionRow& mention = model->row(index.row());
  const Layout l = layout(option, index.row(), mention);
  const QPalette& palette = option.palette;
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  // The height comes from the layout because option.rect also holds the divider's strip, which the
  // wash has to leave free.
  const QRect row(option.rect.left(), option.rect.top(), option.rect.width(), l.content);
  painter->save();
  paintRowStart(*painter, option, row, mention.docID.has_value(), l.date, mention.date.value_or(QString()));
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
  // center() names a pixel, whose own middle lies half a pixel further on: for a source from 40 to
  // 54 it is 47, and the mark runs from 44.5 to 50.5, evenly about 47.5.
  painter->drawEllipse(QRectF(l.source.left(), l.source.center().y() - 2.5, 6, 6));
  const QFont source = calloutFont(option.font);
  painter->setFont(source);
  painter->setPen(palette.color(QPalette::Link));
  const QRect sourceText = l.source.adjusted(10, 0, 0, 0);
  painter->drawText(sourceText, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(source).elidedText(ClinicalView::mentionSource(mention), Qt::ElideRight,
                                                    sourceText.width()));
  paintRowEnd(*painter, option, index, row, l.chevron);
  painter->restore();
}

// ---------------------------------------------------------------------------------------------
// Dose history

QVariant DoseListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Clinical::DoseEntry& at = row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return ClinicalView::doseText(at);
    case Qt::AccessibleTextRole:
      return ClinicalView::doseAccessibleLabel(at);
    case Qt::AccessibleDescriptionRole:
    case Qt::ToolTipRole:
      // Empty for a step without a document, so that no tooltip or description promises a click
      // that does nothing.
      return opens(index.row()) ? QVariant(QStringLiteral("Open the document")) : QVariant();
    default:
      return {};
  }
}

DoseDelegate::DoseDelegate(QListView* view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

const DoseDelegate::Measure& DoseDelegate::measure(int row, const Clinical::DoseEntry& step,
                                                   const QFont& base) const {
  Measure& m = measureOf(measures_, measuredFont_, row, base);
  // The gap is counted into the chip's width, so layout can take both off the dose's room at once;
  // without a chip it stays 0.
  if (m.dose < 0) {
    m.dose = QFontMetrics(doseFont(base)).horizontalAdvance(ClinicalView::doseText(step));
    if (const auto chip = ClinicalView::doseChip(step))
      m.chip = chipGap + Chip::sizeHint(base, chip->text).width();
  }
  return m;
}

DoseDelegate::Layout DoseDelegate::layout(const QStyleOptionViewItem& option, int row,
                                          const Clinical::DoseEntry& step, bool forPainting) const {
  const QFont& base = option.font;
  const Measure& m = measure(row, step, base);
  const QFont font = doseFont(base);
  const QFontMetrics dose(font);
  const auto [width, top, textLeft, textWidth, date] = columnsOf(view_, option, dosePadV);
  Layout l;
  l.date = date;
  // As wide as the dose needs, so that a short dose stays on one line beside its chip.
  const int doseRoom = std::max(20, textWidth - m.chip);
  int lines = 1;
  // A dose kept on one line gets a rect one wider than its advance, so one exactly as wide as its
  // room goes to the wrapping too. With 356 for the text and 66 for the chip and its gap the room
  // is 290: a dose of 289 stays on one line, one of 290 is handed to linesAt.
  if (m.dose >= doseRoom) {
    const QStringList wrapped = ElidedLabel::linesAt(ClinicalView::doseText(step), font, doseRoom, doseLines);
    lines = static_cast<int>(std::max<qsizetype>(1, wrapped.size()));
    // A height needs only the number of lines, so sizing keeps no text.
    if (forPainting) l.doseLines = wrapped;
  } else if (forPainting) {
    l.doseLines = {ClinicalView::doseText(step)};
  }
  // The rect ends with the text, not with the column, as the chip is placed from its right edge: a
  // dose of 200 at 112 ends at 312 and its chip starts at 319.
  l.dose = QRect(textLeft, top, std::min(m.dose + 1, doseRoom), lines * dose.lineSpacing());
  if (m.chip > 0) {
    const int chipHeight = Chip::sizeHint(base, QStringLiteral("x")).height();
    l.chip = QRect(l.dose.right() + 1 + chipGap, top, m.chip - chipGap, std::max(chipHeight, dose.height()));
    // A chip taller than the dose pushes the caption down instead of running into it.
    if (l.chip.height() > l.dose.height()) l.dose.setHeight(l.chip.height());
  }
  const QFont small = captionFont(base);
  l.caption = QRect(textLeft, l.dose.bottom() + 1 + captionGap, textWidth, QFontMetrics(small).height());
  l.content = std::max(l.caption.bottom() + 1 - top, l.date.height()) + 2 * dosePadV;
  l.chevron = chevronAt(option, width, l.content);
  return l;
}

QSize DoseDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const DoseListModel*>(index.model());
  const QStyleOptionViewItem at = measuring(view_, option);
  return rowSize(at.rect.width(), layout(at, index.row(), model->row(index.row()), false).content, index);
}

void DoseDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  const auto* model = static_cast<const DoseListModel*>(index.model());
  const Clinical::DoseEntry& step = model->row(index.row());
  const Layout l = layout(option, index.row(), step, true);
  const QPalette& palette = option.palette;
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  const QRect row(option.rect.left(), option.rect.top(), option.rect.width(), l.content);
  painter->save();
  paintRowStart(*painter, option, row, model->opens(index.row()), l.date,
                step.date ? QString::fromStdString(*step.date) : QString());
  const QFont font = doseFont(option.font);
  const int lineSpacing = QFontMetrics(font).lineSpacing();
  painter->setFont(font);
  painter->setPen(palette.color(QPalette::WindowText));
  int y = l.dose.top();
  // The lines are drawn as the layout broke them, in steps of the line spacing its height was
  // counted in; letting drawText wrap again could break them elsewhere.
  for (const QString& line : l.doseLines) {
    painter->drawText(QRect(l.dose.left(), y, l.dose.width(), lineSpacing),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
    y += lineSpacing;
  }
  if (const auto chip = ClinicalView::doseChip(step)) {
    // Centred on the dose's first line.
    const QRect line(l.chip.left(), l.dose.top(), l.chip.width(), std::max(lineSpacing, l.chip.height()));
    Chip::paint(*painter, line, option.font, chip->text, ClinicalWidgets::tone(chip->tone, palette));
  }
  const QFont small = captionFont(option.font);
  painter->setFont(small);
  painter->setPen(secondary);
  painter->drawText(
      l.caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetrics(small).elidedText(ClinicalView::doseCaption(step), Qt::ElideRight, l.caption.width()));
  paintRowEnd(*painter, option, index, row, l.chevron);
  painter->restore();
}

// ---------------------------------------------------------------------------------------------
// Wordings

WordingDelegate::WordingDelegate(QListView* view, QObject* parent)
    : QStyledItemDelegate(parent), view_(view) {}

QSize WordingDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QFontMetrics metrics(calloutFont(option.font));
  // The bullet is measured with the text and has to match the one in paint, or a wording could
  // wrap into a line it has no height for.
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
  // The rect still holds the gap to the next wording; drawing from the top leaves that gap free
  // below the text.
  painter->drawText(option.rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    QStringLiteral("\u2022 ") + index.data().toString());
  painter->restore();
}

}  // namespace orvane::app
