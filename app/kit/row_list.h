#pragma once

// Lists of painted rows: the look they share (no frame, no selection, the rows on the background
// behind the view, a wash behind the hovered or focused row, a hairline between rows) and a list
// that stands inside a longer page scrolling as a whole, such as a detail pane.

#include <QListView>

class QFontMetrics;
class QPainter;
class QStyleOptionViewItem;

namespace orvane::app {

namespace RowList {

// A frameless list of clickable rows scrolled by pixels, tracking the pointer for hover, its rows
// on whatever stands behind the view.
void setUp(QListView* view);
// The rounded wash behind a hovered or focused row; `strength` is the highlight's share.
void paintWash(QPainter& painter, const QRectF& rect, const QPalette& palette, double strength);
// The hairline under a row.
void paintDivider(QPainter& painter, const QPointF& from, const QPointF& to, const QPalette& palette);
// The width a row is laid out at: its rectangle's, or before the view placed it, the viewport's.
int rowWidth(const QListView* view, const QStyleOptionViewItem& option);
// The width of the viewport a delegate paints into, or the row's where it paints elsewhere.
int viewWidth(const QStyleOptionViewItem& option);
// The height of `text` wrapped at `width`: one line, measured no further, when its one-line
// `advance` fits.
int wrappedHeight(const QFontMetrics& metrics, int advance, const QString& text, int width);

}  // namespace RowList

// A list as tall as all its rows, which never scrolls itself: the page around it scrolls. Rows are
// measured in batches, so thousands of rows cost no single long pause; the view grows as each batch
// is measured. A click, Return, Enter or Space on a row emits `rowActivated`; the enclosing scroll
// area keeps the current row in view, and wheel and page keys scroll that area.
class InlineListView : public QListView {
  Q_OBJECT

 public:
  explicit InlineListView(QWidget* parent = nullptr);
  // Whether every row has been measured: the view then stands at its full height.
  bool isLaidOut() const;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  void doItemsLayout() override;

 signals:
  void rowActivated(const QModelIndex& index);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void syncHeight();
};

}  // namespace orvane::app
