/*
 * Shows the timeline as a flat list of year headers and items, painted by a delegate. setGroups()
 * flattens the groups into lines; for items, sizeHint(), paint() and hitAt() take their rectangles
 * from geometry(), so what is measured, drawn and clicked agrees. Row sizes come ready from
 * measure() or rewrapped(), which can run on a worker, and are handed over with setMeasures().
 * When these do not match the current font or days, geometry() measures the row on the spot and
 * caches text sizes. If just the wrapping for a width is missing, place() estimates it and asks
 * through wrapWanted.
 */
#include "screens/timeline/timeline_list.h"

#include <limits>

#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include "core/error.h"
#include "kit/chart_palette.h"
#include "kit/chip.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/shown_text.h"

namespace orvane::app {

namespace {

using FormWidgets::calloutFont;
using FormWidgets::captionFont;

// These sizes feed both textWidthIn(), which summaries are wrapped by, and place(), which lays the
// row out, so a change here keeps the two in step.
constexpr int padH = 16;
constexpr int padV = 8;
constexpr int dateWidth = 96;
constexpr int iconWidth = 18;
constexpr int columnGap = 12;
constexpr int textIndent = dateWidth + columnGap + iconWidth + columnGap;  // 138
constexpr int calendarWidth = 22;
// An item with 7 extras shows five capsules and "+2 more".
constexpr std::size_t maxExtras = 5;

QString moreText(std::size_t hidden) {
  return QStringLiteral("+") + Fmt::count(static_cast<qint64>(hidden)) + QStringLiteral(" more");
}

QFont rowTitleFont(const QFont& base) {
  return FormWidgets::scaled(base, 1.0, QFont::Medium);
}

// Escapes the text and makes it rich text: a tooltip wraps long rich text, and a character such as
// < in a label stays literal.
QString tip(const QString& text) {
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace

// A year with 3 items gives a header with the count 3 and then three lines, the last marked
// lastInGroup; a year without items gives just its header. The lines keep pointers to the items,
// so the items must stay alive until setGroups() replaces the lines.
void TimelineListModel::setGroups(const std::vector<Timeline::YearGroup>& groups) {
  beginResetModel();
  lines_.clear();
  for (const auto& group : groups) {
    lines_.push_back({group.year, nullptr, static_cast<int>(group.items.size()), false});
    for (std::size_t i = 0; i < group.items.size(); ++i)
      lines_.push_back({group.year, group.items[i], 0, i + 1 == group.items.size()});
  }
  endResetModel();
}

// Finds the header, not an item of that year: both carry the year, but a header has no item.
// Returns -1 for a year without a header.
int TimelineListModel::headerRow(const QString& year) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].item && lines_[i].year == year) return static_cast<int>(i);
  }
  return -1;
}

// A flat list: a row has no rows below it, so a valid parent gives 0.
int TimelineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

// The delegate does not use these texts, it reads line() itself. An item without a title of its
// own shows the document's title, or an empty string if that is absent too.
QVariant TimelineListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Line& l = line(index.row());
  if (role == yearRole) return l.year;
  if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
    if (!l.item) return l.year + QStringLiteral(", ") + Fmt::counted(l.count, QStringLiteral("item"));
    if (role == Qt::AccessibleTextRole)
      return Timeline::view(l.item->row, Timeline::today(), Timeline::soon()).accessibleLabel;
    return shownText(l.item->row.title ? *l.item->row.title : l.item->row.docTitle.value_or(QString()));
  }
  return {};
}

TimelineDelegate::TimelineDelegate(QListView* view, QObject* parent)
    : QStyledItemDelegate(parent), view_(view) {
  setDays(Timeline::today(), Timeline::soon());
}

// After a change of days, measured() turns away measures made for the old ones, and rows are
// measured on the spot until setMeasures() brings matching ones.
void TimelineDelegate::setDays(const QString& today, const QString& soon) {
  today_ = today;
  soon_ = soon;
}

// Line heights depend on the font alone, so one set serves all rows of a Measures and place() need
// not build font metrics for each of them.
TimelineDelegate::Measures::Heights TimelineDelegate::Measures::Heights::of(const QFont& base) {
  const QFontMetrics callout(calloutFont(base));
  return {callout.height(), callout.lineSpacing(), QFontMetrics(captionFont(base)).height(),
          QFontMetrics(rowTitleFont(base)).height()};
}

namespace {

// The width of the text column in a row `rowWidth` wide: what the calendar button, the chevron and
// the chip leave of it.
int textWidthIn(const TimelineDelegate::RowMeasure& m, int rowWidth) {
  // Must come to the same width as place(), which compares it with wrapWidth for equality: one
  // pixel off and the wrapped height would go unused. A row 800 wide without chevron and chip
  // gives 800 - 16 - 22 - 6 = 756, and less 16 and 138 that is 602. A chevron takes 18 more, a
  // chip its width and 8.
  int trailing = rowWidth - padH - calendarWidth - 6;
  if (m.opens) trailing -= 12 + 6;
  if (m.chip.isValid()) trailing -= m.chip.width() + 8;
  return std::max(40, trailing - padH - textIndent);
}

int wrappedSummary(const QFontMetrics& metrics, const QString& text, int width) {
  width = std::max(width, 20);
  // Measured in a tall box and then cut to three lines, so a short summary keeps its own height:
  // two lines stay two, five become three.
  const int full = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height();
  return std::min(full, metrics.lineSpacing() * 3);
}

// What a row measures apart from its summary, with the chip's size and a caption's advance taken
// as the caller keeps them.
template <class ChipSize, class Advance>
TimelineDelegate::RowMeasure shapeOf(const Timeline::Item& item, const Timeline::RowView& v,
                                     ChipSize chipSize, Advance advance) {
  // Leaves the summary fields at their defaults, because measure() and measureNow() fill them
  // differently. With 7 extras, capsules ends up with six widths, five labels and then the one for
  // the rest; place() relies on that order.
  TimelineDelegate::RowMeasure m;
  m.opens = v.opens;
  m.document = v.documentLine.has_value();
  if (v.chip) m.chip = chipSize(*v.chip);
  const std::size_t shown = std::min(item.extras.size(), maxExtras);
  // The 18 is room around the label, so one 100 wide gets 118. From 282 on the capsule stays at
  // 300 and paint() elides the text.
  for (std::size_t i = 0; i < shown; ++i)
    m.capsules.push_back(std::min(300, advance(Timeline::extraLabel(item.extras[i])) + 18));
  if (item.extras.size() > maxExtras)
    m.capsules.push_back(advance(moreText(item.extras.size() - maxExtras)) + 4);
  return m;
}

// A width no summary's line reaches: laid out at it, each paragraph stays on one line.
constexpr int unwrappedWidth = 1 << 22;

}  // namespace

// Returns one row for each item in the order given. measured() later finds a row by item.id, so an
// item's id must be its position here. Uses no member of the delegate, which lets it run off the
// GUI thread. A rowWidth of 0 or less leaves the wrapping for rewrapped().
TimelineDelegate::SharedMeasures TimelineDelegate::measure(const std::vector<Timeline::Item>& items,
                                                           const QFont& font, const QString& today,
                                                           const QString& soon, int rowWidth,
                                                           std::stop_token stop, Earlier earlier) {
  auto out = std::make_shared<Measures>();
  out->font = font;
  out->heights = Measures::Heights::of(font);
  out->today = today;
  out->soon = soon;
  out->rowWidth = rowWidth;
  const QFontMetrics callout(calloutFont(font));
  const QFontMetrics caption(captionFont(font));
  // Chips and many mentions' labels repeat: each text is shaped once.
  QHash<QString, int> advances;
  QHash<QString, QSize> chips;
  // Keyed by text alone, which is enough because one font serves the whole call.
  const auto advance = [&](const QString& text) {
    if (const auto found = advances.constFind(text); found != advances.constEnd()) return *found;
    return advances[text] = caption.horizontalAdvance(text);
  };
  const auto chipSize = [&](const QString& text) {
    if (const auto found = chips.constFind(text); found != chips.constEnd()) return *found;
    return chips[text] = Chip::sizeHint(font, text);
  };
  const Measures* before = earlier.measures;
  // Old rows can be kept only under the same font and days, since sizes and texts depend on them.
  // earlier.from gives, for each new item, its row in the old measures or a negative number for
  // none, so it must be as long as items.
  const bool keep = before && earlier.from && earlier.from->size() == items.size() && before->font == font &&
                    before->today == today && before->soon == soon;
  out->rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Asked at the first item and then at every 256th, which stops soon without a check for each
    // row. Leaving by exception means no half-filled measures are returned.
    if (i % 256 == 0 && stop.stop_requested()) throw Cancelled();
    const Timeline::Item& item = items[i];
    const int from = keep ? (*earlier.from)[i] : -1;
    if (from >= 0 && static_cast<std::size_t>(from) < before->rows.size()) {
      RowMeasure m = before->rows[static_cast<std::size_t>(from)];
      // The chip, the capsules and the unwrapped summary do not depend on the row width; the
      // wrapping does. The summary is fetched again just where it is too wide: in a column of 602,
      // one of 900 is wrapped and one of 500 is not.
      if (before->rowWidth != rowWidth) {
        m.wrapWidth = -1;
        m.wrapHeight = 0;
        if (rowWidth > 0 && m.summaryWidth > textWidthIn(m, rowWidth)) {
          const auto summary = Timeline::view(item.row, today, soon).summary;
          m.wrapWidth = textWidthIn(m, rowWidth);
          m.wrapHeight = summary ? wrappedSummary(callout, *summary, m.wrapWidth) : 0;
        }
      }
      out->rows.push_back(std::move(m));
      continue;
    }
    const Timeline::RowView v = Timeline::view(item.row, today, soon);
    RowMeasure m = shapeOf(item, v, chipSize, advance);
    if (v.summary) {
      // Without wrapping, the width is that of the longest paragraph and the height grows with the
      // number of paragraphs. While the column is at least that wide, place() needs no wrapped
      // height.
      const QRect whole =
          callout.boundingRect(QRect(0, 0, unwrappedWidth, 10000), Qt::TextWordWrap, *v.summary);
      m.summaryWidth = whole.width();
      m.summaryHeight = std::min(whole.height(), callout.lineSpacing() * 3);
      if (rowWidth > 0) {
        const int width = textWidthIn(m, rowWidth);
        if (m.summaryWidth > width) {
          m.wrapWidth = width;
          m.wrapHeight = wrappedSummary(callout, *v.summary, width);
        }
      }
    }
    out->rows.push_back(std::move(m));
  }
  return out;
}

// Works on a copy, because the measures passed in are shared and may be in use for painting
// meanwhile. Needs the same items in the same order as they were made from.
TimelineDelegate::SharedMeasures TimelineDelegate::rewrapped(const Measures& measures,
                                                             const std::vector<Timeline::Item>& items,
                                                             int rowWidth, std::stop_token stop) {
  auto out = std::make_shared<Measures>(measures);
  out->rowWidth = rowWidth;
  const QFontMetrics callout(calloutFont(measures.font));
  for (std::size_t i = 0; i < out->rows.size() && i < items.size(); ++i) {
    if (i % 256 == 0 && stop.stop_requested()) throw Cancelled();
    RowMeasure& m = out->rows[i];
    const int width = textWidthIn(m, rowWidth);
    // Nothing to do for a summary that fits unwrapped or is already wrapped at this width. An old
    // wrapWidth may stay on a row that fits, as place() looks at it only when the summary is wider
    // than the column.
    if (m.summaryWidth <= width || m.wrapWidth == width) continue;
    const auto summary = Timeline::view(items[i].row, measures.today, measures.soon).summary;
    m.wrapWidth = width;
    m.wrapHeight = summary ? wrappedSummary(callout, *summary, width) : 0;
  }
  return out;
}

// wrapAsked_ is reset so that the new measures can ask for their wrapping even at a width asked
// for before.
void TimelineDelegate::setMeasures(SharedMeasures measures) {
  measures_ = std::move(measures);
  wrapAsked_ = -1;
}

const TimelineDelegate::RowMeasure* TimelineDelegate::measured(const Timeline::Item& item,
                                                               const QFont& base) const {
  // An id outside the rows gives null as well, and geometry() then measures the row itself.
  if (!measures_ || item.id < 0 || static_cast<std::size_t>(item.id) >= measures_->rows.size())
    return nullptr;
  // Measures of other days or another font would place the chips and lines of other rows.
  if (measures_->font != base || measures_->today != today_ || measures_->soon != soon_) return nullptr;
  return &measures_->rows[static_cast<std::size_t>(item.id)];
}

// The cached sizes hold for one font and their keys do not name it, so a change of font empties
// both maps. The limit of 100000 entries keeps them from growing without end as texts and widths
// change.
void TimelineDelegate::forgetMeasuresUnless(const QFont& base) const {
  if (base != measuredFont_ || summaryHeights_.size() > 100000 || advances_.size() > 100000) {
    summaryHeights_.clear();
    advances_.clear();
    measuredFont_ = base;
  }
}

int TimelineDelegate::captionAdvance(const QFontMetrics& metrics, const QString& text) const {
  if (const auto found = advances_.constFind(text); found != advances_.constEnd()) return *found;
  return advances_[text] = metrics.horizontalAdvance(text);
}

int TimelineDelegate::summaryHeight(const QFont& font, const QString& text, int width) const {
  width = std::max(width, 20);
  // The height depends on the width and the text, so both are in the key. The width is raised to
  // 20 before that, so narrower ones share an entry.
  const QString key = QString::number(width) + u'|' + text;
  if (const auto found = summaryHeights_.constFind(key); found != summaryHeights_.constEnd()) return *found;
  return summaryHeights_[key] = wrappedSummary(QFontMetrics(font), text, width);
}

// The fallback for a row without usable measures. The caches are checked against the font first,
// before a size is read from them.
TimelineDelegate::RowMeasure TimelineDelegate::measureNow(const Timeline::Item& item,
                                                          const QFont& base) const {
  forgetMeasuresUnless(base);
  const Timeline::RowView v = Timeline::view(item.row, today_, soon_);
  const QFontMetrics caption(captionFont(base));
  RowMeasure m = shapeOf(
      item, v, [&](const QString& text) { return Chip::sizeHint(base, text); },
      [&](const QString& text) { return captionAdvance(caption, text); });
  // Never taken as one line: the summary is wrapped at the row's width, measured per text.
  if (v.summary) m.summaryWidth = std::numeric_limits<int>::max();
  return m;
}

// The rectangle can be empty when a size is asked for, and the viewport's width then stands in.
int TimelineDelegate::width(const QStyleOptionViewItem& option) const {
  return option.rect.width() > 0 ? option.rect.width() : view_->viewport()->width();
}

TimelineDelegate::Geometry TimelineDelegate::geometry(const QStyleOptionViewItem& option,
                                                      const Timeline::Item& item) const {
  if (const RowMeasure* m = measured(item, option.font))
    return place(option, item, *m, measures_->heights, true);
  // The false matters for the arithmetic too: measureNow() gives a summary the largest int as its
  // width, and the estimate in place(), which adds textWidth to it, would overflow. With false,
  // place() measures the wrapped text instead.
  return place(option, item, measureNow(item, option.font), Measures::Heights::of(option.font), false);
}

TimelineDelegate::Geometry TimelineDelegate::place(const QStyleOptionViewItem& option,
                                                   const Timeline::Item& item, const RowMeasure& m,
                                                   const Measures::Heights& heights, bool fromWorker) const {
  // Works inwards from the right edge: calendar, chevron, chip, and the text takes what is left.
  // In a row 800 wide at x 0 the calendar starts at 762 and the text at 154, 602 wide without
  // chevron and chip. Room for the calendar is kept even in a row without an event, so the main
  // part ends at the same x throughout.
  Geometry g;
  const int rowWidth = width(option);
  const int left = option.rect.left() + padH;
  const int top = option.rect.top() + padV;
  const int right = option.rect.left() + rowWidth - padH;
  g.calendar = QRect(right - calendarWidth, top, calendarWidth, calendarWidth);
  const int mainRight = g.calendar.left() - 6;
  g.date = QRect(left, top, dateWidth, heights.callout);
  g.icon = QRect(left + dateWidth + columnGap, top, iconWidth, iconWidth);
  int trailing = mainRight;
  if (m.opens) {
    g.chevron = QRect(trailing - 12, top + 2, 12, 12);
    trailing = g.chevron.left() - 6;
  }
  if (m.chip.isValid()) {
    g.chip = QRect(trailing - m.chip.width(), top, m.chip.width(), m.chip.height());
    trailing = g.chip.left() - 8;
  }
  const int textLeft = left + textIndent;
  const int textWidth = std::max(40, trailing - textLeft);
  int y = top;
  g.title = QRect(textLeft, y, textWidth, heights.title);
  // QRect::bottom() is the last pixel row inside the rectangle, so the next free one is one
  // further down.
  y = g.title.bottom() + 1;
  if (m.summaryWidth >= 0) {
    y += 2;
    int height = m.summaryHeight;
    // A summary too wide for the column has three cases: the worker's height for exactly this
    // width, a height measured here for a row without worker measures, or an estimate until the
    // worker has wrapped it.
    if (m.summaryWidth > textWidth) {
      if (m.wrapWidth == textWidth) {
        height = m.wrapHeight;
      } else if (!fromWorker) {
        height =
            summaryHeight(calloutFont(option.font),
                          Timeline::view(item.row, today_, soon_).summary.value_or(QString()), textWidth);
      } else {
        // Counted from the summary's width until the worker has wrapped it at this width.
        const int lines = std::min(3, (m.summaryWidth + textWidth - 1) / textWidth);
        // A summary 900 wide in a column of 602 counts as 2 lines, so one line spacing is added to
        // its unwrapped height; the total stops at three lines.
        height = std::min(heights.calloutSpacing * 3, m.summaryHeight + (lines - 1) * heights.calloutSpacing);
        // Asked for the list's own width only: a row painted at another width for a moment must
        // not take the wrapping away from the rows laid out at the list's.
        if (wrapAsked_ != rowWidth && rowWidth == view_->viewport()->width()) {
          // Noted before the request goes out, so that the other rows lacking this width do not
          // ask again.
          wrapAsked_ = rowWidth;
          auto* self = const_cast<TimelineDelegate*>(this);
          // Queued rather than emitted here: a receiver that calls setMeasures() would replace the
          // very measures that m and heights refer to, in the middle of a layout or a paint.
          QMetaObject::invokeMethod(
              self, [self, rowWidth] { emit self->wrapWanted(rowWidth); }, Qt::QueuedConnection);
        }
      }
    }
    g.summary = QRect(textLeft, y, textWidth, height);
    y = g.summary.bottom() + 1;
  }
  if (m.document) {
    y += 2;
    g.document = QRect(textLeft, y, textWidth, heights.caption);
    y = g.document.bottom() + 1;
  }
  // The main part reaches down to the lowest of the text, the date and the chip; a null chip adds
  // nothing.
  const int mainBottom = std::max({y, g.date.bottom() + 1, g.chip.isNull() ? top : g.chip.bottom() + 1});
  g.main = QRect(left, top, mainRight - left, mainBottom - top);
  int bottom = mainBottom;
  if (!m.capsules.empty()) {
    int x = textLeft;
    int lineTop = mainBottom + 4;
    const int capsuleHeight = heights.caption + 4;
    const auto place = [&](int w) {
      // A capsule that starts a line stays there however wide it is; a later one moves down if it
      // would cross the right edge. From x 154 with the edge at 784, widths 300, 300 and 118 go to
      // 154 and 459, and the third, which would end at 882, starts a new line at 154.
      if (x > textLeft && x + w > right) {
        x = textLeft;
        lineTop += capsuleHeight + 4;
      }
      QRect rect(x, lineTop, w, capsuleHeight);
      x += w + 5;
      return rect;
    };
    // Bounded by the measured capsules too, so the index stays in range if an item has more extras
    // than were measured.
    const std::size_t shown = std::min({item.extras.size(), maxExtras, m.capsules.size()});
    for (std::size_t i = 0; i < shown; ++i) g.extras.push_back(place(m.capsules[i]));
    if (item.extras.size() > maxExtras && m.capsules.size() > shown) g.more = place(m.capsules[shown]);
    bottom = lineTop + capsuleHeight;
  }
  // Counted from the top of the row, so it holds the upper padding as well as the lower and
  // sizeHint() can return it as it is.
  g.height = bottom - option.rect.top() + padV;
  return g;
}

// Answers in the same coordinates as option.rect. A point in the padding or between capsules hits
// nothing, while the main part is reported whether or not the row opens.
std::optional<TimelineDelegate::Hit> TimelineDelegate::hitAt(const QStyleOptionViewItem& option,
                                                             const Timeline::Item& item,
                                                             const QPoint& point) const {
  const Geometry g = geometry(option, item);
  for (std::size_t i = 0; i < g.extras.size(); ++i) {
    if (g.extras[i].contains(point)) return Hit{Target::extra, static_cast<int>(i)};
  }
  // The calendar rectangle is set for each item, so a point in it counts only if the item has an
  // event to add. The main part ends left of it and above the capsules, so the targets do not
  // overlap.
  if (Timeline::calendarEvent(item.row, today_) && g.calendar.contains(point)) return Hit{Target::calendar};
  if (g.main.contains(point)) return Hit{Target::main};
  return std::nullopt;
}

void TimelineDelegate::paintHeader(QPainter* painter, const QRect& rect, const QPalette& palette,
                                   const QFont& base, const QString& year, int count) {
  // Saved and restored, so the fonts and pens set here do not reach the rows painted next.
  painter->save();
  painter->fillRect(rect, palette.color(QPalette::AlternateBase));
  painter->setPen(palette.color(QPalette::Mid));
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());
  const QFont headline = FormWidgets::scaled(base, 1.05, QFont::DemiBold);
  painter->setFont(headline);
  painter->setPen(palette.color(QPalette::WindowText));
  const QRect text = rect.adjusted(padH, 0, -padH, 0);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, year);
  // Measured in the headline font the year was drawn with, not the smaller font of the count that
  // follows it.
  const int yearWidth = QFontMetrics(headline).horizontalAdvance(year);
  painter->setFont(captionFont(base));
  painter->setPen(palette.color(QPalette::PlaceholderText));
  painter->drawText(text.adjusted(yearWidth + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    Fmt::count(count));
  painter->restore();
}

void TimelineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  // The cast holds as long as the view shows a TimelineListModel directly; with a proxy model in
  // between, the index would belong to another class.
  const auto* model = static_cast<const TimelineListModel*>(index.model());
  const auto& line = model->line(index.row());
  if (!line.item) {
    paintHeader(painter, option.rect, option.palette, option.font, line.year, line.count);
    return;
  }
  const Timeline::Item& item = *line.item;
  const Timeline::RowView v = Timeline::view(item.row, today_, soon_);
  const Geometry g = geometry(option, item);
  const QPalette& palette = option.palette;
  const QColor secondary = palette.color(QPalette::PlaceholderText);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // Filled before the texts are drawn, so that they lie on top. It reaches 6 and 4 pixels beyond
  // the main part, which stays within the paddings of 16 and 8.
  if (option.state & QStyle::State_MouseOver && v.opens)
    painter->fillRect(g.main.adjusted(-6, -4, 6, 4),
                      Palettes::tint(palette.color(QPalette::Highlight), 0.06));
  painter->setFont(calloutFont(option.font));
  painter->setPen(secondary);
  painter->drawText(g.date, Qt::AlignLeft | Qt::AlignTop, v.date);
  Icons::symbol(v.icon, v.iconColor.resolve(palette)).paint(painter, g.icon);
  painter->setFont(rowTitleFont(option.font));
  painter->setPen(palette.color(QPalette::WindowText));
  painter->drawText(g.title, Qt::AlignLeft | Qt::AlignTop,
                    QFontMetrics(painter->font()).elidedText(v.title, Qt::ElideRight, g.title.width()));
  if (v.summary) {
    painter->setFont(calloutFont(option.font));
    painter->setPen(secondary);
    // The rectangle is at most three lines high, and text running past it is clipped.
    painter->drawText(g.summary, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, *v.summary);
  }
  if (v.documentLine) {
    painter->setFont(captionFont(option.font));
    painter->setPen(secondary);
    painter->drawText(
        g.document, Qt::AlignLeft | Qt::AlignTop,
        QFontMetrics(painter->font()).elidedText(*v.documentLine, Qt::ElideRight, g.document.width()));
  }
  if (v.chip) Chip::paint(*painter, g.chip, option.font, *v.chip, v.chipColor.resolve(palette));
  if (v.opens) {
    Icons::symbol(QStringLiteral("chevron.right"), Palettes::tint(secondary, 0.7)).paint(painter, g.chevron);
  }
  if (v.calendarLabel) {
    Icons::symbol(QStringLiteral("calendar.badge.plus"), palette.color(QPalette::Highlight))
        .paint(painter, g.calendar.adjusted(2, 2, -2, -2));
  }
  painter->setFont(captionFont(option.font));
  const QFontMetrics captionMetrics(painter->font());
  for (std::size_t i = 0; i < g.extras.size(); ++i) {
    const QRect& rect = g.extras[i];
    painter->setPen(Qt::NoPen);
    painter->setBrush(Palettes::tint(secondary, 0.12));
    painter->drawRoundedRect(QRectF(rect), rect.height() / 2.0, rect.height() / 2.0);
    painter->setPen(palette.color(QPalette::WindowText));
    // Only a label at the widest capsule is cut; a shorter one was measured to fit.
    const QString label = Timeline::extraLabel(item.extras[i]);
    // The 7 on each side make 14 of the 18 that shapeOf() added, so a label below the limit has 4
    // pixels to spare.
    painter->drawText(
        rect.adjusted(7, 0, -7, 0), Qt::AlignLeft | Qt::AlignVCenter,
        rect.width() >= 300 ? captionMetrics.elidedText(label, Qt::ElideRight, rect.width() - 14) : label);
  }
  if (!g.more.isNull()) {
    painter->setPen(secondary);
    painter->drawText(g.more, Qt::AlignLeft | Qt::AlignVCenter, moreText(item.extras.size() - maxExtras));
  }
  // The last item of a year has no line under it, since the next year's header brings its own
  // band.
  if (!line.lastInGroup) {
    painter->setPen(palette.color(QPalette::Midlight));
    painter->drawLine(option.rect.left() + padH, option.rect.bottom(), option.rect.right(),
                      option.rect.bottom());
  }
  painter->restore();
}

QSize TimelineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const TimelineListModel*>(index.model());
  const auto& line = model->line(index.row());
  const int w = width(option);
  if (!line.item) return {w, headerHeight};
  QStyleOptionViewItem at = option;
  // At the origin and with the row's width, so geometry() wraps as it will for painting; the zero
  // height is not read.
  at.rect = QRect(0, 0, w, 0);
  return {w, geometry(at, *line.item).height};
}

bool TimelineDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  // Acts when the left button is released. Returning false, as for headers and empty spots,
  // reports the event as not handled.
  if (event->type() != QEvent::MouseButtonRelease)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto& line = static_cast<const TimelineListModel*>(model)->line(index.row());
  if (!line.item) return false;
  if (const auto hit = hitAt(option, *line.item, mouse->position().toPoint())) {
    // Nothing is read from line after the signal, because a receiver that resets the model would
    // leave the reference dangling.
    emit activated(line.item, *hit);
    return true;
  }
  return false;
}

bool TimelineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto& line = static_cast<const TimelineListModel*>(index.model())->line(index.row());
  if (!line.item) return false;
  // The same test as for a click, so the tip describes the target a click there would reach.
  const auto hit = hitAt(option, *line.item, event->pos());
  QString text;
  if (hit && hit->target == Target::calendar)
    text = QStringLiteral("Add to Calendar (Calendar asks before adding)");
  if (hit && hit->target == Target::extra)
    text = QStringLiteral("Open this page: ") +
           shownText(line.item->extras[static_cast<std::size_t>(hit->extra)].label);
  if (text.isEmpty()) {
    // Moving from a capsule to a spot without a tip has to take the old tip away.
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip(text), view);
  return true;
}

}  // namespace orvane::app
