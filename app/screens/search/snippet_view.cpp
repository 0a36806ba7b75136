/*
 * Turns a marked snippet into plain text and a list of hit positions, then lays it out by hand.
 * The constructor splits the markers off once; measuring and painting both go through layOut(), so
 * they share the same line limit.
 */
#include "screens/search/snippet_view.h"

#include <QPainter>
#include <QTextLayout>

#include "kit/format.h"
#include "model/search_results.h"

namespace orvane::app {

namespace {

// Lays the text out at a width; returns the height of at most `maxLines` lines.
qreal layOut(QTextLayout& layout, int width, int maxLines) {
  layout.beginLayout();
  qreal y = 0;
  for (int i = 0; i < maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width must be set before the height is read, because it decides where the line breaks.
    // Text past the last line gets no line and is not drawn.
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

}  // namespace

SnippetView::SnippetView(const QString& snippet, QWidget* parent) : QWidget(parent) {
  for (const HighlightRun& run : highlighted(snippet, Search::hitOpen, Search::hitClose)) {
    // The start is the length so far, taken before the run is added: after "high " the hit "chol"
    // is (5, 4).
    if (run.hit) hits_.append({static_cast<int>(plain_.size()), static_cast<int>(run.text.size())});
    plain_ += run.text;
  }
  setAccessibleName(plain_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int SnippetView::heightForWidth(int width) const {
  QTextLayout layout(plain_, font());
  // Rounded up, so a fractional height does not cut the last line.
  return static_cast<int>(std::ceil(layOut(layout, std::max(width, 40), maxLines)));
}

QSize SnippetView::sizeHint() const {
  return {400, heightForWidth(400)};
}

QSize SnippetView::minimumSizeHint() const {
  return {120, fontMetrics().height()};
}

void SnippetView::paintEvent(QPaintEvent*) {
  QTextLayout layout(plain_, font());
  QList<QTextLayout::FormatRange> formats;
  for (const auto& [start, length] : hits_) {
    QTextCharFormat format;
    format.setFontWeight(QFont::DemiBold);
    format.setBackground(QColor(255, 255, 0, static_cast<int>(0.35 * 255)));
    formats.append({start, length, format});
  }
  layout.setFormats(formats);
  layOut(layout, width(), maxLines);
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  layout.draw(&painter, QPointF(0, 0));
}

}  // namespace orvane::app
