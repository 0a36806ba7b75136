/*
 * Shows vaccinations as cards, each made of a family's header row and a row for each of its doses.
 * The model is given load to run after changes; its result replaces data_ and goes through render,
 * which groups the items into families, and VaccinationRows flattens those into the list rows that
 * the delegate sizes and paints. A dose's height and its painting come from the same layout, so
 * both need the same width. Activating a dose row opens the document of its first source. The
 * other widgets, such as the loading row and the empty state, are shown or hidden by render.
 */
#include "screens/clinical/vaccinations_view.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "kit/chip.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/rounded_panel.h"
#include "kit/row_list.h"
#include "kit/spinner.h"
#include "model/app_model.h"
#include "screens/clinical/clinical_widgets.h"

namespace orvane::app {

using ClinicalWidgets::label;

namespace {

using FormWidgets::captionFont;

// A card's parts, as the rest of the screen spaces its boxes and rows.
constexpr int cardGap = 14;
// Also how far a card's shape is pushed past a row where the card goes on, which moves its round
// corners out of sight.
constexpr int radius = 10;
constexpr int cardPadH = 12;
constexpr int headerPadV = 8;
constexpr int rowPadV = 7;
constexpr int vaccineDateWidth = 96;
constexpr int vaccineGap = 10;
constexpr int symbolSize = 16;
constexpr int vaccineChevronSize = 12;
constexpr int vaccineLineGap = 2;

QFont headline(const QFont& base) {
  return FormWidgets::scaled(base, 1.0, QFont::DemiBold);
}

// The chip's width is measured from the same words that are painted, hence one function for both.
QString chipText(const Clinical::Vaccination& v) {
  return v.given ? QStringLiteral("given") : QStringLiteral("planned or due");
}

// Decides both whether a row gets a wash and whether activating it does anything. Emptiness is
// tested first, as front() of an empty vector is undefined.
bool opens(const Clinical::Vaccination& v) {
  // Only the first source is opened, as the row names it first.
  return !v.sources.empty() && v.sources.front().docID.has_value();
}

// Where the parts of a dose's row stand, for its height and its painting alike.
struct EntryLayout {
  QRect date, chip, detail, sources, chevron;
  int height = 0;  // the row without the divider or the gap under it
};

// Reads only the left, top and right edges of row, so sizeHint can pass a height of 0 while the
// height is still being found.
EntryLayout entryLayout(const QRect& row, const QFont& base, const Clinical::Vaccination& v) {
  const QFontMetrics body(base);
  EntryLayout l;
  const int top = row.top() + rowPadV;
  const int left = row.left() + cardPadH;
  l.date = QRect(left, top, vaccineDateWidth, body.height());
  const QSize chip = Chip::sizeHint(base, chipText(v));
  l.chip = QRect(l.date.right() + 1 + vaccineGap, top, chip.width(), body.height());
  const int textLeft = l.chip.right() + 1 + vaccineGap;
  const int textRight = row.right() - cardPadH - vaccineChevronSize - vaccineGap;
  // In a row 600 wide with a chip of 50, the date takes 12 to 107, the chip 118 to 167 and the
  // text 178 to 565, which is 388. The chevron starts at 576, after a gap of 10. The floor of 40
  // keeps the wrapping width positive in a narrow window.
  const int textWidth = std::max(40, textRight - textLeft + 1);
  const QString detail = QString::fromStdString(v.detail);
  const int detailHeight = RowList::wrappedHeight(body, body.horizontalAdvance(detail), detail, textWidth);
  l.detail = QRect(textLeft, top, textWidth, detailHeight);
  l.sources = QRect(textLeft, l.detail.bottom() + 1 + vaccineLineGap, textWidth,
                    QFontMetrics(captionFont(base)).height());
  // With a detail 16 high and sources of 13 in a row at the top 0, the detail starts at 7, the
  // sources stand at 25 to 37, and the height is 38 + 7 = 45. The chevron comes after this because
  // it is centred in that height.
  l.height = l.sources.bottom() + 1 + rowPadV - row.top();
  l.chevron = QRect(row.right() - cardPadH - vaccineChevronSize + 1,
                    row.top() + (l.height - vaccineChevronSize) / 2, vaccineChevronSize, vaccineChevronSize);
  return l;
}

int headerHeight(const QFont& base) {
  // The taller of symbol and name decides: a name 20 high gives 20 + 2 * 8 = 36.
  return std::max(symbolSize, QFontMetrics(headline(base)).height()) + 2 * headerPadV;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

void VaccinationRows::setFamilies(std::vector<ClinicalView::Family> families) {
  // Rows refer to families by position, so both vectors are replaced within one reset; a view
  // reading in between could follow an old row into the new families.
  beginResetModel();
  families_ = std::move(families);
  rows_.clear();
  for (std::size_t f = 0; f < families_.size(); ++f) {
    const int family = static_cast<int>(f);
    const auto count = static_cast<int>(families_[f].entries.size());
    // An entry of -1 marks the header, and the third value the row that closes a card. Two
    // families with two doses and none give (0, -1, false), (0, 0, false), (0, 1, true), (1, -1,
    // true): a header without doses closes its own card.
    rows_.push_back({family, -1, count == 0});
    for (int e = 0; e < count; ++e) rows_.push_back({family, e, e + 1 == count});
  }
  endResetModel();
}

int VaccinationRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VaccinationRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& at = row(index.row());
  const bool header = at.entry < 0;
  switch (role) {
    case Qt::DisplayRole:
      return header ? family(at).name : QString::fromStdString(entry(at).detail);
    case Qt::AccessibleTextRole:
      // The count is spoken along with the name because the display text holds the name alone.
      return header ? family(at).name + QStringLiteral(", ") + Fmt::count(family(at).given) +
                          QStringLiteral(" given")
                    : ClinicalView::vaccinationAccessibleLabel(entry(at));
    case Qt::AccessibleDescriptionRole:
      return header ? QVariant() : QVariant(QStringLiteral("Opens the document"));
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------------------------
// Painting

VaccinationDelegate::VaccinationDelegate(QListView* view, QObject* parent)
    : QStyledItemDelegate(parent), view_(view) {}

QSize VaccinationDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* rows = static_cast<const VaccinationRows*>(index.model());
  const VaccinationRows::Row& at = rows->row(index.row());
  const int width = RowList::rowWidth(view_, option);
  // A header has its divider under it; a dose a divider under it, or the gap to the next card.
  const int below = at.last ? cardGap : 1;
  if (at.entry < 0) return {width, headerHeight(option.font) + below};
  // This width has to be the one the row is painted at, or the detail could wrap to a different
  // number of lines than the height allows for.
  return {width, entryLayout(QRect(0, 0, width, 0), option.font, rows->entry(at)).height + below};
}

void VaccinationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  const auto* rows = static_cast<const VaccinationRows*>(index.model());
  const VaccinationRows::Row& at = rows->row(index.row());
  const bool header = at.entry < 0;
  const QPalette& palette = option.palette;
  const QColor text = palette.color(QPalette::WindowText);
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  // Takes off again what sizeHint added below the content.
  const QRect card = option.rect.adjusted(0, 0, 0, at.last ? -cardGap : -1);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);

  // The row's share of its card: rounded above at the header, below at the family's last row.
  painter->save();
  // For a row inside a card the clip takes in the divider's pixel, so the fill runs on beneath the
  // line. The inner save and restore confine the clip to the fill.
  painter->setClipRect(option.rect.adjusted(0, 0, 0, at.last ? -cardGap : 0));
  // The clip cuts off the corners where the card goes on. For a middle row 46 high with a card of
  // 45, the shape runs from -10 to 45 + 11 = 56, so its corners of 10 lie above 0 and below 46.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(card.adjusted(0, header ? 0 : -radius, 0, at.last ? 0 : radius + 1)), radius,
                       radius);
  painter->fillPath(shape, palette.color(QPalette::AlternateBase));
  painter->restore();

  if (header) {
    const ClinicalView::Family& family = rows->family(at);
    const QRect inner = card.adjusted(cardPadH, headerPadV, -cardPadH, -headerPadV);
    const QRect symbol(inner.left(), inner.center().y() - symbolSize / 2, symbolSize, symbolSize);
    Icons::symbol(QStringLiteral("syringe"), text).paint(painter, symbol);
    const QFont small = captionFont(option.font);
    const QString given = Fmt::count(family.given) + QStringLiteral(" given");
    const int givenWidth = QFontMetrics(small).horizontalAdvance(given);
    painter->setFont(small);
    painter->setPen(secondary);
    painter->drawText(QRect(inner.right() - givenWidth + 1, inner.top(), givenWidth, inner.height()),
                      Qt::AlignRight | Qt::AlignVCenter, given);
    const QFont name = headline(option.font);
    // The count keeps its full width and the name is elided to the rest: the 18 are the 6 after
    // the symbol and 12 kept free before the count.
    const QRect nameRect(symbol.right() + 1 + 6, inner.top(),
                         inner.right() - givenWidth - symbol.right() - 18, inner.height());
    painter->setFont(name);
    painter->setPen(text);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(name).elidedText(family.name, Qt::ElideRight, nameRect.width()));
    // The line goes through the centre of the one pixel below the card: a card from 0 to 44 has it
    // at 44 + 1.5 = 45.5.
    if (!at.last)
      RowList::paintDivider(*painter, QPointF(card.left(), card.bottom() + 1.5),
                            QPointF(card.right() + 1, card.bottom() + 1.5), palette);
    painter->restore();
    return;
  }

  const Clinical::Vaccination& v = rows->entry(at);
  const EntryLayout l = entryLayout(card, option.font, v);
  const bool focused = option.state & QStyle::State_HasFocus;
  if (opens(v) && (focused || option.state & QStyle::State_MouseOver))
    RowList::paintWash(*painter, QRectF(card).adjusted(1, 1, -1, -1), palette, focused ? 0.16 : 0.08);
  painter->setFont(option.font);
  painter->setPen(secondary);
  painter->drawText(l.date, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    Fmt::date(QString::fromStdString(v.date)));
  Chip::paint(*painter, l.chip, option.font, chipText(v), v.given ? Palettes::green() : Palettes::orange());
  // The chip was painted in between, so the font and the pen are set again rather than relied on.
  painter->setFont(option.font);
  painter->setPen(text);
  painter->drawText(l.detail, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    QString::fromStdString(v.detail));
  const QFont small = captionFont(option.font);
  painter->setFont(small);
  painter->setPen(palette.color(QPalette::Link));
  painter->drawText(
      l.sources, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetrics(small).elidedText(ClinicalView::sourceTitles(v), Qt::ElideRight, l.sources.width()));
  Icons::symbol(QStringLiteral("chevron.right"), secondary).paint(painter, l.chevron);
  // Inset on the left to where the date starts, while the header's line crosses the whole card.
  if (!at.last)
    RowList::paintDivider(*painter, QPointF(card.left() + cardPadH, card.bottom() + 1.5),
                          QPointF(card.right() + 1, card.bottom() + 1.5), palette);
  painter->restore();
}

// ---------------------------------------------------------------------------------------------
// View

VaccinationsView::VaccinationsView(AppModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  setObjectName("vaccinationsView");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  auto* page = new QWidget;
  auto* outer = new QHBoxLayout(page);
  outer->setContentsMargins(18, 18, 18, 18);
  auto* holder = new QWidget(page);
  // The column stops growing at 900, and the stretch after it takes the rest of a wider window.
  holder->setMaximumWidth(900);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  outer->addWidget(holder, 1);
  outer->addStretch(0);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(10);
  auto* title = label(QStringLiteral("Vaccinations"), holder, 1.5, QFont::DemiBold);
  title->setWordWrap(false);
  titleRow->addWidget(title, 0, Qt::AlignBaseline);
  counts_ = label(QString(), holder, 1.0, QFont::Normal, true);
  counts_->setObjectName("vaccinationCounts");
  titleRow->addWidget(counts_, 1, Qt::AlignBaseline);
  column->addLayout(titleRow);
  column->addWidget(
      label(QStringLiteral("Built from vaccination entries, certificates and appointment e-mails in your "
                           "documents. An appointment is listed as given only when a document says the "
                           "dose was administered."),
            holder, 0.95, QFont::Normal, true));

  hint_ =
      new RoundedPanel([](const QPalette&) { return Palettes::tint(Palettes::orange(), 0.12); }, 8, holder);
  hint_->setObjectName("lockedHint");
  auto* hintRow = new QHBoxLayout(hint_);
  hintRow->setContentsMargins(10, 10, 10, 10);
  hintRow->addWidget(
      FormWidgets::symbol(QStringLiteral("lock.doc"), palette().color(QPalette::WindowText), 16, hint_), 0,
      Qt::AlignTop);
  hintText_ = label(QString(), hint_, 0.95);
  hintRow->addWidget(hintText_, 1);
  column->addWidget(hint_);

  loading_ = new QWidget(holder);
  loading_->setMinimumHeight(160);
  auto* loadingRow = new QHBoxLayout(loading_);
  loadingRow->addStretch(1);
  loadingRow->addWidget(new Spinner(16, loading_));
  loadingRow->addWidget(
      label(QStringLiteral("Loading vaccinations\u2026"), loading_, 1.0, QFont::Normal, true));
  loadingRow->addStretch(1);
  column->addWidget(loading_);
  empty_ = new EmptyState(QStringLiteral("syringe"), QStringLiteral("No vaccinations found"),
                          QStringLiteral("Nothing in the documents is recorded as a vaccination."), holder);
  empty_->setObjectName("vaccinationsEmpty");
  empty_->setMinimumHeight(240);
  column->addWidget(empty_);

  list_ = new InlineListView(holder);
  list_->setObjectName("vaccinationList");
  // The model and the delegate are children of the list, so the delegate goes when the view it
  // points to does.
  rows_ = new VaccinationRows(list_);
  list_->setModel(rows_);
  list_->setItemDelegate(new VaccinationDelegate(list_, list_));
  connect(list_, &InlineListView::rowActivated, this, &VaccinationsView::open);
  column->addWidget(list_);
  column->addStretch(1);
  setWidget(page);

  model_.loadAfterChanges(this, [this] { load(); });
  // Sets the widgets from the members as they stand, so the screen is consistent without waiting
  // for a result.
  render();
}

// Nothing is cleared before the result is in, and loaded_ isn't set back, so a reload leaves the
// old list visible.
void VaccinationsView::load() {
  ClinicalView::loadVaccinations(model_, this, [this](ClinicalView::Vaccinations loaded) {
    data_ = std::move(loaded);
    // Set before render, which reads it; the signal comes last so that its receivers find the new
    // rows in place.
    loaded_ = true;
    render();
    emit loadedChanged();
  });
}

void VaccinationsView::render() {
  counts_->setText(ClinicalView::vaccinationCounts(data_.items));
  hint_->setVisible(data_.lockedCertificates >= 1);
  if (data_.lockedCertificates >= 1) hintText_->setText(ClinicalView::lockedHint(data_.lockedCertificates));
  loading_->setVisible(!loaded_);
  // loaded_ tells an empty result from one that hasn't arrived, so this and the loading row aren't
  // shown together.
  empty_->setVisible(loaded_ && data_.items.empty());
  // Has to come before the list's visibility is set, which depends on the new row count.
  rows_->setFamilies(ClinicalView::families(data_.items));
  list_->setVisible(rows_->rowCount() > 0);
}

void VaccinationsView::open(const QModelIndex& index) {
  if (!index.isValid()) return;
  const VaccinationRows::Row& at = rows_->row(index.row());
  if (at.entry < 0) return;
  const Clinical::Vaccination& v = rows_->entry(at);
  // Past this check the first source exists and has a docID, which front() and the dereference
  // below depend on.
  if (!opens(v)) return;
  const Clinical::Source& first = v.sources.front();
  // A source without a page is passed on with no page rather than with a made-up number.
  model_.open(QString::fromStdString(*first.docID),
              first.page ? std::optional<int>(static_cast<int>(*first.page)) : std::nullopt);
}

}  // namespace orvane::app
