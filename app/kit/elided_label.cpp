/*
 * Draws text on a limited number of lines, ending the last with an ellipsis when more text
 * remains. linesAt does the breaking for both painting and measuring, so they agree for the same
 * width and font. heightForWidth keeps the last measured width and line count, and changes of
 * text, line limit or font must reset that width to -1 and notify the layout. lineKeepingEnd
 * stands apart: it shortens a single line but preserves a given ending.
 */
#include "kit/elided_label.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace orvane::app {

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QWidget(parent), text_(text), maxLines_(std::max(1, maxLines)) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag layouts would not ask heightForWidth, and wrapped lines would get no extra
  // height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  measuredWidth_ = -1;
  updateGeometry();
  update();
}

void ElidedLabel::setMaxLines(int lines) {
  maxLines_ = std::max(1, lines);
  measuredWidth_ = -1;
  updateGeometry();
  update();
}

QString ElidedLabel::lineKeepingEnd(const QString& text, const QString& end, const QFont& font, int width) {
  const QFontMetrics metrics(font);
  // Text that already fits comes back from elidedText unchanged.
  if (metrics.horizontalAdvance(text) <= width || end.isEmpty() || !text.endsWith(end))
    return metrics.elidedText(text, Qt::ElideRight, width);
  const int endWidth = metrics.horizontalAdvance(end);
  // With a width of 100 and an ending 24 wide, the head is cut to 76 and the ending is put back
  // whole.
  const QString head = text.left(text.size() - end.size());
  // The head keeps at least its ellipsis; with no room for that, the whole line is cut as usual.
  const int room = width - endWidth;
  if (head.isEmpty() || room < metrics.horizontalAdvance(QChar(0x2026)))
    return metrics.elidedText(text, Qt::ElideRight, width);
  return metrics.elidedText(head, Qt::ElideRight, room) + end;
}

QStringList ElidedLabel::linesAt(const QString& text, const QFont& font, int width, int maxLines) {
  // Line breaks in stored text would start lines of their own: the label reads as running text.
  QString flat = text;
  // Each character is replaced by one space, so a CR LF pair becomes two.
  flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  if (flat.isEmpty() || width <= 0) return {};
  const QFontMetrics metrics(font);
  QTextLayout layout(flat, font);
  QTextOption option;
  // A word wider than the label is broken inside the word instead of running past the edge.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (int i = 0; i < maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    const int end = line.textStart() + line.textLength();
    // On the last permitted line, everything from its start is elided, not just the part that
    // fitted; otherwise no ellipsis would appear. With two lines and 50 characters, a second line
    // covering 20 to 39 ends at 40, so characters 20 to 49 are passed on.
    if (i == maxLines - 1 && end < flat.size()) {
      lines.append(metrics.elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
      break;
    }
    // The space at which a line wrapped belongs to that line and is trimmed off.
    lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  return lines;
}

QStringList ElidedLabel::shownLines() const {
  return linesAt(text_, font(), contentsRect().width(), maxLines_);
}

int ElidedLabel::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  const int inner = width - margins.left() - margins.right();
  // Layouts ask again and again for the same width; a one-line label never needs to measure.
  if (maxLines_ > 1 && inner != measuredWidth_) {
    measuredWidth_ = inner;
    // Empty text or no width gives no lines, yet the label keeps the height of one.
    measuredLines_ =
        static_cast<int>(std::max<qsizetype>(1, linesAt(text_, font(), inner, maxLines_).size()));
  }
  const int lines = maxLines_ > 1 ? measuredLines_ : 1;
  return lines * fontMetrics().lineSpacing() + margins.top() + margins.bottom();
}

QSize ElidedLabel::sizeHint() const {
  // As wide as the text on one line; the layout gives less and the height follows.
  const QMargins margins = contentsMargins();
  const int width = static_cast<int>(std::ceil(fontMetrics().horizontalAdvance(text_))) + margins.left() +
                    margins.right() + 1;
  return {width, heightForWidth(width)};
}

QSize ElidedLabel::minimumSizeHint() const {
  const QMargins margins = contentsMargins();
  // A zero minimum width lets a layout squeeze the label freely, as the text is elided to fit.
  return {0, fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  const QRect area = contentsRect();
  const QFontMetrics metrics(font());
  int y = area.top();
  for (const QString& line : shownLines()) {
    painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += metrics.lineSpacing();
  }
}

void ElidedLabel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The width may be unchanged, but the remembered line count was measured with the old font.
    measuredWidth_ = -1;
    updateGeometry();
  }
}

}  // namespace orvane::app
