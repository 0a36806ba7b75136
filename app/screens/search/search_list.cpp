/*
 * Turns search groups into the rows of one flat list and draws them. Marked-up snippet strings
 * become plain text plus hit ranges, and those ranges become bold, tinted formats for a
 * QTextLayout. The model flattens groups into lines that refer back to their group and hit by
 * index, so lines and groups must be replaced together. For size hints, painting and tooltips
 * alike, the delegate takes its rectangles from a single geometry calculation, which keeps what is
 * measured, drawn and hovered in step. Snippet heights and cut texts are kept in the line itself,
 * per width.
 */
#include "screens/search/search_list.h"

#include <algorithm>
#include <cmath>

#include <QHelpEvent>
#include <QListView>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include "kit/chip.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"

namespace orvane::app {

namespace SearchSnippet {

// Measuring and drawing both go through here, because bold hits are wider than plain text: a
// layout without the formats could break its lines elsewhere. The caller still has to create the
// lines.
void prepare(QTextLayout& layout, const Text& text, const QFont& font) {
  layout.setText(text.plain);
  layout.setFont(font);
  layout.setFormats(formats(text));
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
}

namespace {

// The number of lines the text takes, counted up to one past `lines`.
int lineCount(const Text& text, const QFont& font, int width, int lines) {
  QTextLayout layout;
  prepare(layout, text, font);
  layout.beginLayout();
  int n = 0;
  while (n <= lines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides how much text this line takes, and so where the next createLine starts.
    line.setLineWidth(width);
    ++n;
  }
  layout.endLayout();
  return n;
}

// The first `length` characters of the text followed by "…", its hits clipped to them.
Text cut(const Text& text, int length) {
  // Cutting "annual report" with a hit at (7, 6) to 8 characters gives "annual r…" and the hit (7,
  // 1). The ellipsis is added after the clipping, so it is not highlighted.
  Text out;
  out.plain = text.plain.left(length);
  while (!out.plain.isEmpty() && out.plain.back().isSpace()) out.plain.chop(1);
  for (const auto& [start, size] : text.hits) {
    // Hits are in ascending order, as `from` appends them, so the first one past the cut ends the
    // loop.
    if (start >= out.plain.size()) break;
    out.hits.append({start, std::min<int>(size, static_cast<int>(out.plain.size()) - start)});
  }
  out.plain += QChar(0x2026);
  return out;
}

}  // namespace

// A hit's start is the length of the text gathered before it: "paid " followed by the hit "tax"
// gives (5, 3). Line breaks are replaced one character for one, which leaves these positions
// valid.
Text from(const QString& snip) {
  Text text;
  for (const HighlightRun& run : highlighted(snip, Search::hitOpen, Search::hitClose)) {
    if (run.hit) text.hits.append({static_cast<int>(text.plain.size()), static_cast<int>(run.text.size())});
    text.plain += run.text;
  }
  // A line break of the page would end a line early: the snippet reads as running text.
  text.plain.replace(u'\n', u' ').replace(u'\r', u' ');
  return text;
}

// Text that fits, is empty or has no width to fit into comes back unchanged, without an ellipsis.
// Otherwise a binary search over the length looks for the cut, laying the text out anew at each
// step.
Text fitted(const Text& text, const QFont& font, int width, int lines) {
  if (width <= 0 || text.plain.isEmpty() || lineCount(text, font, width, lines) <= lines) return text;
  // The longest start of the text that still fits with "…" after it.
  int fits = 0;
  // The whole text is already known not to fit, so it serves as the upper bound. `fits` stays a
  // length that passed, or 0, and `tooLong` one that failed.
  int tooLong = static_cast<int>(text.plain.size());
  while (tooLong - fits > 1) {
    // With 10 characters of which 6 fit, the middles are 5 (fits), 7 (too long) and 6 (fits); the
    // bounds are then neighbours and the loop ends.
    const int middle = (fits + tooLong) / 2;
    if (lineCount(cut(text, middle), font, width, lines) <= lines) {
      fits = middle;
    } else {
      tooLong = middle;
    }
  }
  // Never half a surrogate pair.
  if (fits > 0 && text.plain[fits - 1].isHighSurrogate()) --fits;
  // When not even one character fits, this leaves the ellipsis alone.
  return cut(text, fits);
}

QList<QTextLayout::FormatRange> formats(const Text& text) {
  QList<QTextLayout::FormatRange> out;
  for (const auto& [start, length] : text.hits) {
    QTextCharFormat format;
    format.setFontWeight(QFont::DemiBold);
    format.setBackground(QColor(255, 255, 0, static_cast<int>(0.35 * 255)));
    out.append({start, length, format});
  }
  return out;
}

// Needs a layout that `prepare` has filled. Line positions are relative to the layout's own
// origin, so the caller picks the place when drawing. Text beyond the last permitted line gets no
// line and is not drawn.
qreal layOut(QTextLayout& layout, int width, int lines) {
  layout.beginLayout();
  qreal y = 0;
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace SearchSnippet

namespace {

constexpr int outerH = 8;  // the list's own inset
constexpr int headerLeft = 6;
constexpr int headerTop = 8;
constexpr int headerBottom = 4;
// Equals headerLeft + iconSize + gap (6 + 16 + 8), so a hit's page label starts right below its
// group's title.
constexpr int hitLeft = 30;
constexpr int hitV = 2;
constexpr int innerRight = 6;
constexpr int iconSize = 16;
constexpr int pageWidth = 38;
constexpr int gap = 8;
constexpr int chevronSize = 12;

// The three font helpers serve both measuring and painting; a size changed in only one of the two
// would make text miss its rectangle.
QFont resultTitleFont(const QFont& base) {
  return FormWidgets::scaled(base, 1.0, QFont::DemiBold);
}
QFont resultCaption(const QFont& base) {
  return FormWidgets::scaled(base, 0.88);
}
QFont markFont(const QFont& base) {
  return FormWidgets::scaled(base, 0.8, QFont::DemiBold);
}

const QString notYoursText = QStringLiteral("not yours?");

}  // namespace

// Two groups with 2 and 1 hits give five lines: (0, -1), (0, 0), (0, 1), (1, -1), (1, 0). A hit
// without a snippet gets an empty one. No member is touched, which is what allows the call off the
// GUI thread.
std::vector<SearchListModel::Line> SearchListModel::linesOf(const std::vector<Search::Group>& groups) {
  std::vector<Line> lines;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Search::Group& group = groups[g];
    lines.push_back({.group = static_cast<int>(g)});
    for (std::size_t h = 0; h < group.hits.size(); ++h)
      lines.push_back({.group = static_cast<int>(g),
                       .hit = static_cast<int>(h),
                       .snippet = SearchSnippet::from(group.hits[h].snip.value_or(QString()))});
  }
  return lines;
}

void SearchListModel::setGroups(std::vector<Search::Group> groups,
                                const std::function<bool(const QString&)>& aboutOther) {
  // Built in a statement of its own, since the order in which arguments are evaluated is
  // unspecified and `groups` is moved from in the next call.
  std::vector<Line> lines = linesOf(groups);
  setGroups(std::move(groups), std::move(lines), aboutOther);
}

// `lines` must come from `linesOf` for these same groups in the same order: their indexes are used
// unchecked.
void SearchListModel::setGroups(std::vector<Search::Group> groups, std::vector<Line> lines,
                                const std::function<bool(const QString&)>& aboutOther) {
  beginResetModel();
  groups_ = std::move(groups);
  lines_ = std::move(lines);
  for (Line& line : lines_) {
    // Asked once per group, on its header; hit rows keep false. `group(line)` reads `groups_`, so
    // the groups have to be in place before this loop.
    if (line.hit < 0) line.notYours = aboutOther(group(line).id);
  }
  endResetModel();
}

// Null marks a header row, and callers branch on that. The pointer leads into `groups_` and lasts
// until the next `setGroups`.
const Search::Hit* SearchListModel::hit(const Line& line) const {
  if (line.hit < 0) return nullptr;
  return &group(line).hits[static_cast<std::size_t>(line.hit)];
}

int SearchListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant SearchListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Line& l = line(index.row());
  const Search::Group& g = group(l);
  const Search::Hit* h = hit(l);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return h ? Search::accessibleLabel(g, *h) : g.title;
    case Qt::ToolTipRole:
      return h ? QVariant() : QVariant(QStringLiteral("Open this document"));
    case docIDRole:
      return g.id;
    case pageRole:
      // A missing page and page 0 both fall through to an invalid QVariant, as does a header.
      if (h && h->page.value_or(0) >= 1) return static_cast<int>(*h->page);
      return {};
    case isHeaderRole:
      return h == nullptr;
    default:
      return {};
  }
}

SearchDelegate::SearchDelegate(QListView* view, QObject* parent) : QStyledItemDelegate(parent), view_(view) {}

// An option without a usable width, as may come with a size hint, falls back to the viewport,
// because snippet wrapping and thus row height depend on a real width.
int SearchDelegate::width(const QStyleOptionViewItem& option) const {
  return option.rect.width() > 0 ? option.rect.width() : view_->viewport()->width();
}

namespace {

// Where a hit row's parts go in a row `width` wide at (`left`, `top`): the snippet takes what the
// page label, the language chip and the chevron leave.
struct HitColumns {
  QRect page;
  QRect chip;
  QRect chevron;
  // Kept as left and width rather than a rectangle: the height is known only once the snippet has
  // been laid out at this width.
  int snippetLeft = 0;
  int snippetWidth = 0;
};

// In a row 400 wide at left 0, the page label starts at 38 and the chip at 84. A chip 24 wide puts
// the snippet at 116; the chevron starts at 374, leaving 374 - 8 - 116 = 250 for the snippet. The
// `+ 1` is there because QRect::right() is left + width - 1.
HitColumns hitColumns(const QFont& base, int left, int top, int width, const Search::Hit& hit) {
  HitColumns c;
  const int right = left + width - outerH - innerRight;
  const int x = left + outerH + hitLeft;
  const int y = top + hitV;
  c.page = QRect(x, y, pageWidth, QFontMetrics(resultCaption(base)).height());
  const QSize chip = Chip::sizeHint(base, Search::languageChip(hit.lang).text);
  c.chip = QRect(c.page.right() + 1 + gap, y, chip.width(), chip.height());
  c.chevron = QRect(right - chevronSize, y + 2, chevronSize, chevronSize);
  c.snippetLeft = c.chip.right() + 1 + gap;
  // The floor keeps the wrap width positive in a narrow row, so it also cannot match the -1 that
  // marks an unused PerWidth slot.
  c.snippetWidth = std::max(40, c.chevron.left() - gap - c.snippetLeft);
  return c;
}

// The line's snippet height at `width`.
int snippetHeight(const SearchListModel::Line& line, const QFont& base, int width) {
  // The uncut snippet can be measured here, since `layOut` stops at the line limit anyway.
  // Rounding up keeps a fractional last line inside the row.
  return line.height.at(width, [&] {
    QTextLayout layout;
    SearchSnippet::prepare(layout, line.snippet, base);
    return static_cast<int>(std::ceil(SearchSnippet::layOut(layout, width)));
  });
}

// The line's snippet as drawn at `width`.
const SearchSnippet::Text& fittedSnippet(const SearchListModel::Line& line, const QFont& base, int width) {
  // The reference points into the line's cache, and asking for another width moves or replaces the
  // value, so use it before the next request.
  return line.fitted.at(width, [&] { return SearchSnippet::fitted(line.snippet, base, width); });
}

}  // namespace

// Fills only the rectangles of the row's own kind; the others stay null. The resulting height does
// not depend on the height of `option.rect`, which lets `sizeHint` pass a rectangle of height 0.
SearchDelegate::Geometry SearchDelegate::geometry(const QStyleOptionViewItem& option,
                                                  const SearchListModel& model,
                                                  const SearchListModel::Line& line) const {
  Geometry g;
  const QFont& base = option.font;
  const QRect r(option.rect.left(), option.rect.top(), width(option), option.rect.height());
  const int right = r.left() + r.width() - outerH - innerRight;
  const Search::Group& group = model.group(line);
  if (const Search::Hit* hit = model.hit(line)) {
    const HitColumns c = hitColumns(base, r.left(), r.top(), r.width(), *hit);
    g.page = c.page;
    g.chip = c.chip;
    g.chevron = c.chevron;
    const int height = snippetHeight(line, base, c.snippetWidth);
    g.snippet =
        QRect(c.snippetLeft, c.page.top(), c.snippetWidth, std::max(height, QFontMetrics(base).height()));
    // With a label 14 high, a chip 16 and a snippet 48, the row is 2 + 48 + 2 = 52.
    g.height = hitV + std::max({g.page.height(), g.chip.height(), g.snippet.height()}) + hitV;
    return g;
  }
  const int left = r.left() + outerH + headerLeft;
  const int top = r.top() + headerTop;
  const QFontMetrics titleMetrics(resultTitleFont(base));
  const int rowHeight = std::max(iconSize, titleMetrics.height());
  g.icon = QRect(left, top + (rowHeight - iconSize) / 2, iconSize, iconSize);
  const QString date = Fmt::date(group.date.value_or(QString()));
  const int dateWidth = QFontMetrics(base).horizontalAdvance(date);
  g.date = QRect(right - dateWidth, top, dateWidth, rowHeight);
  int x = g.icon.right() + 1 + gap;
  // The date is placed first, from the right edge; the title then takes its natural width, but
  // stops a gap short of the date. The difference can go negative in a narrow row, hence the clamp
  // below.
  const int titleWidth = std::min(titleMetrics.horizontalAdvance(group.title) + 1, g.date.left() - gap - x);
  g.title = QRect(x, top, std::max(0, titleWidth), rowHeight);
  x = g.title.right() + 1 + gap;
  if (line.notYours) {
    // Icon 12, space 3, then the text; `paint` uses the same 12 and 15, so change them together.
    const int markWidth = 12 + 3 + QFontMetrics(markFont(base)).horizontalAdvance(notYoursText) + 1;
    g.notYours = QRect(x, top, markWidth, rowHeight);
    x = g.notYours.right() + 1 + gap;
  }
  g.filename = QRect(x, top, std::max(0, g.date.left() - gap - x), rowHeight);
  g.height = headerTop + rowHeight + headerBottom;
  return g;
}

void SearchDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  // The cast is unchecked: the view must show a SearchListModel directly, not through a proxy
  // model.
  const auto* model = static_cast<const SearchListModel*>(index.model());
  const auto& line = model->line(index.row());
  const Geometry g = geometry(option, *model, line);
  const QPalette& palette = option.palette;
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  const QFont& base = option.font;
  painter->save();
  if (option.state & QStyle::State_MouseOver) {
    painter->fillRect(option.rect.adjusted(outerH, 0, -outerH, 0),
                      Palettes::tint(palette.color(QPalette::Highlight), 0.06));
  }
  const Search::Group& group = model->group(line);
  if (const Search::Hit* hit = model->hit(line)) {
    painter->setFont(resultCaption(base));
    painter->setPen(secondary);
    painter->drawText(g.page, Qt::AlignLeft | Qt::AlignTop, Search::pageLabel(*hit));
    const Search::Chip chip = Search::languageChip(hit->lang);
    Chip::paint(*painter, g.chip, base, chip.text, chip.color.resolve(palette));
    // The same width that `geometry` measured with, so the cut text matches the height reserved
    // for it.
    const SearchSnippet::Text& shown = fittedSnippet(line, base, g.snippet.width());
    QTextLayout layout;
    SearchSnippet::prepare(layout, shown, base);
    SearchSnippet::layOut(layout, g.snippet.width());
    // The hit formats set no foreground, so this pen colours the hits as well as the rest.
    painter->setPen(palette.color(QPalette::WindowText));
    layout.draw(painter, g.snippet.topLeft());
    Icons::symbol(QStringLiteral("chevron.right"), secondary).paint(painter, g.chevron);
    painter->restore();
    return;
  }
  Icons::symbol(QStringLiteral("doc.text"), palette.color(QPalette::Highlight)).paint(painter, g.icon);
  painter->setFont(resultTitleFont(base));
  painter->setPen(palette.color(QPalette::WindowText));
  painter->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetrics(painter->font()).elidedText(group.title, Qt::ElideRight, g.title.width()));
  // The rectangle is set only for a marked header, so a null one means there is no mark to draw.
  if (!g.notYours.isNull()) {
    const QRect icon(g.notYours.left(), g.notYours.center().y() - 6, 12, 12);
    Icons::symbol(QStringLiteral("person.2.fill"), Palettes::orange()).paint(painter, icon);
    painter->setFont(markFont(base));
    painter->setPen(Palettes::orange());
    painter->drawText(g.notYours.adjusted(15, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, notYoursText);
  }
  painter->setFont(resultCaption(base));
  painter->setPen(secondary);
  painter->drawText(
      g.filename, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetrics(painter->font()).elidedText(group.filename, Qt::ElideRight, g.filename.width()));
  // Back to the unscaled font, in which `geometry` measured the date's width.
  painter->setFont(base);
  painter->drawText(g.date, Qt::AlignRight | Qt::AlignVCenter, Fmt::date(group.date.value_or(QString())));
  painter->restore();
}

QSize SearchDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const SearchListModel*>(index.model());
  const int w = width(option);
  QStyleOptionViewItem at = option;
  // Only the width matters here; position and height are left at 0 because just the computed
  // height is read.
  at.rect = QRect(0, 0, w, 0);
  return {w, geometry(at, *model, model->line(index.row())).height};
}

bool SearchDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
  const auto* model = static_cast<const SearchListModel*>(index.model());
  const auto& line = model->line(index.row());
  // The flag is tested first, which spares unmarked rows the geometry. Elsewhere on the row the
  // base class shows the model's tooltip.
  if (line.notYours && geometry(option, *model, line).notYours.contains(event->pos())) {
    QToolTip::showText(event->globalPos(),
                       Qt::convertFromPlainText(
                           QStringLiteral("Looks like someone else's record \u2014 left out of your data")),
                       view);
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

}  // namespace orvane::app
