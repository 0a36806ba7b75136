#include "screens/timeline/timeline_list.h"

#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

#include "kit/chart_palette.h"
#include "kit/chip.h"
#include "kit/form_widgets.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"

namespace orvane::app {

namespace {

constexpr int padH = 16;
constexpr int padV = 8;
constexpr int dateWidth = 96;
constexpr int iconWidth = 18;
constexpr int columnGap = 12;
constexpr int textIndent = dateWidth + columnGap + iconWidth + columnGap;  // 138
constexpr int calendarWidth = 22;
constexpr int maxExtras = 5;

QString moreText(std::size_t hidden) {
  return QStringLiteral("+") + Fmt::count(static_cast<qint64>(hidden)) + QStringLiteral(" more");
}

QFont callout(const QFont& base) {
  return FormWidgets::scaled(base, 0.95);
}
QFont captionFont(const QFont& base) {
  return FormWidgets::scaled(base, 0.85);
}
QFont rowTitleFont(const QFont& base) {
  return FormWidgets::scaled(base, 1.0, QFont::Medium);
}

QString tip(const QString& text) {
  return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

}  // namespace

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

int TimelineListModel::headerRow(const QString& year) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!lines_[i].item && lines_[i].year == year) return static_cast<int>(i);
  }
  return -1;
}

int TimelineListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TimelineListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Line& l = line(index.row());
  if (role == yearRole) return l.year;
  if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
    if (!l.item) return l.year + QStringLiteral(", ") + Fmt::counted(l.count, QStringLiteral("item"));
    if (role == Qt::AccessibleTextRole)
      return Timeline::view(l.item->row, Timeline::today(), Timeline::soon()).accessibleLabel;
    return l.item->row.title.value_or(QString());
  }
  return {};
}

TimelineDelegate::TimelineDelegate(QListView* view, QObject* parent)
    : QStyledItemDelegate(parent), view_(view) {
  setDays(Timeline::today(), Timeline::soon());
}

void TimelineDelegate::setDays(const QString& today, const QString& soon) {
  today_ = today;
  soon_ = soon;
}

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
  const QString key = QString::number(width) + u'|' + text;
  if (const auto found = summaryHeights_.constFind(key); found != summaryHeights_.constEnd()) return *found;
  const QFontMetrics metrics(font);
  const int full = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap, text).height();
  return summaryHeights_[key] = std::min(full, metrics.lineSpacing() * 3);
}

int TimelineDelegate::width(const QStyleOptionViewItem& option) const {
  return option.rect.width() > 0 ? option.rect.width() : view_->viewport()->width();
}

TimelineDelegate::Geometry TimelineDelegate::geometry(const QStyleOptionViewItem& option,
                                                      const Timeline::Item& item) const {
  Geometry g;
  const Timeline::RowView v = Timeline::view(item.row, today_, soon_);
  const QFont base = option.font;
  forgetMeasuresUnless(base);
  const int left = option.rect.left() + padH;
  const int top = option.rect.top() + padV;
  const int right = option.rect.left() + width(option) - padH;
  g.calendar = QRect(right - calendarWidth, top, calendarWidth, calendarWidth);
  const int mainRight = g.calendar.left() - 6;
  const QFontMetrics calloutMetrics(callout(base));
  const QFontMetrics captionMetrics(captionFont(base));
  g.date = QRect(left, top, dateWidth, calloutMetrics.height());
  g.icon = QRect(left + dateWidth + columnGap, top, iconWidth, iconWidth);
  int trailing = mainRight;
  if (v.opens) {
    g.chevron = QRect(trailing - 12, top + 2, 12, 12);
    trailing = g.chevron.left() - 6;
  }
  if (v.chip) {
    const QSize size = Chip::sizeHint(base, *v.chip);
    g.chip = QRect(trailing - size.width(), top, size.width(), size.height());
    trailing = g.chip.left() - 8;
  }
  const int textLeft = left + textIndent;
  const int textWidth = std::max(40, trailing - textLeft);
  int y = top;
  g.title = QRect(textLeft, y, textWidth, QFontMetrics(rowTitleFont(base)).height());
  y = g.title.bottom() + 1;
  if (v.summary) {
    y += 2;
    g.summary = QRect(textLeft, y, textWidth, summaryHeight(callout(base), *v.summary, textWidth));
    y = g.summary.bottom() + 1;
  }
  if (v.documentLine) {
    y += 2;
    g.document = QRect(textLeft, y, textWidth, captionMetrics.height());
    y = g.document.bottom() + 1;
  }
  const int mainBottom = std::max({y, g.date.bottom() + 1, g.chip.isNull() ? top : g.chip.bottom() + 1});
  g.main = QRect(left, top, mainRight - left, mainBottom - top);
  int bottom = mainBottom;
  if (!item.extras.empty()) {
    int x = textLeft;
    int lineTop = mainBottom + 4;
    const int capsuleHeight = captionMetrics.height() + 4;
    const int limit = right;
    const auto place = [&](int w) {
      if (x > textLeft && x + w > limit) {
        x = textLeft;
        lineTop += capsuleHeight + 4;
      }
      QRect rect(x, lineTop, w, capsuleHeight);
      x += w + 5;
      return rect;
    };
    const std::size_t shown = std::min<std::size_t>(item.extras.size(), maxExtras);
    for (std::size_t i = 0; i < shown; ++i) {
      const int w = std::min(300, captionAdvance(captionMetrics, Timeline::extraLabel(item.extras[i])) + 18);
      g.extras.push_back(place(w));
    }
    if (item.extras.size() > maxExtras) {
      const QString more = moreText(item.extras.size() - maxExtras);
      g.more = place(captionAdvance(captionMetrics, more) + 4);
    }
    bottom = lineTop + capsuleHeight;
  }
  g.height = bottom - option.rect.top() + padV;
  return g;
}

std::optional<TimelineDelegate::Hit> TimelineDelegate::hitAt(const QStyleOptionViewItem& option,
                                                             const Timeline::Item& item,
                                                             const QPoint& point) const {
  const Geometry g = geometry(option, item);
  for (std::size_t i = 0; i < g.extras.size(); ++i) {
    if (g.extras[i].contains(point)) return Hit{Target::extra, static_cast<int>(i)};
  }
  if (Timeline::calendarEvent(item.row, today_) && g.calendar.contains(point)) return Hit{Target::calendar};
  if (g.main.contains(point)) return Hit{Target::main};
  return std::nullopt;
}

void TimelineDelegate::paintHeader(QPainter* painter, const QRect& rect, const QPalette& palette,
                                   const QFont& base, const QString& year, int count) {
  painter->save();
  painter->fillRect(rect, palette.color(QPalette::AlternateBase));
  painter->setPen(palette.color(QPalette::Mid));
  painter->drawLine(rect.bottomLeft(), rect.bottomRight());
  const QFont headline = FormWidgets::scaled(base, 1.05, QFont::DemiBold);
  painter->setFont(headline);
  painter->setPen(palette.color(QPalette::WindowText));
  const QRect text = rect.adjusted(padH, 0, -padH, 0);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, year);
  const int yearWidth = QFontMetrics(headline).horizontalAdvance(year);
  painter->setFont(captionFont(base));
  painter->setPen(palette.color(QPalette::PlaceholderText));
  painter->drawText(text.adjusted(yearWidth + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                    Fmt::count(count));
  painter->restore();
}

void TimelineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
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
  if (option.state & QStyle::State_MouseOver && v.opens)
    painter->fillRect(g.main.adjusted(-6, -4, 6, 4),
                      Palettes::tint(palette.color(QPalette::Highlight), 0.06));
  painter->setFont(callout(option.font));
  painter->setPen(secondary);
  painter->drawText(g.date, Qt::AlignLeft | Qt::AlignTop, v.date);
  Icons::symbol(v.icon, v.iconColor.resolve(palette)).paint(painter, g.icon);
  painter->setFont(rowTitleFont(option.font));
  painter->setPen(palette.color(QPalette::WindowText));
  painter->drawText(g.title, Qt::AlignLeft | Qt::AlignTop,
                    QFontMetrics(painter->font()).elidedText(v.title, Qt::ElideRight, g.title.width()));
  if (v.summary) {
    painter->setFont(callout(option.font));
    painter->setPen(secondary);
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
    painter->drawText(
        rect.adjusted(7, 0, -7, 0), Qt::AlignLeft | Qt::AlignVCenter,
        rect.width() >= 300 ? captionMetrics.elidedText(label, Qt::ElideRight, rect.width() - 14) : label);
  }
  if (!g.more.isNull()) {
    painter->setPen(secondary);
    painter->drawText(g.more, Qt::AlignLeft | Qt::AlignVCenter, moreText(item.extras.size() - maxExtras));
  }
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
  at.rect = QRect(0, 0, w, 0);
  return {w, geometry(at, *line.item).height};
}

bool TimelineDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                   const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease)
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto& line = static_cast<const TimelineListModel*>(model)->line(index.row());
  if (!line.item) return false;
  if (const auto hit = hitAt(option, *line.item, mouse->position().toPoint())) {
    emit activated(line.item, *hit);
    return true;
  }
  return false;
}

bool TimelineDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto& line = static_cast<const TimelineListModel*>(index.model())->line(index.row());
  if (!line.item) return false;
  const auto hit = hitAt(option, *line.item, event->pos());
  QString text;
  if (hit && hit->target == Target::calendar)
    text = QStringLiteral("Add to Calendar (Calendar asks before adding)");
  if (hit && hit->target == Target::extra)
    text = QStringLiteral("Open this page: ") + line.item->extras[static_cast<std::size_t>(hit->extra)].label;
  if (text.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), tip(text), view);
  return true;
}

}  // namespace orvane::app
