/*
 * Shows series over time as lines or bars, with axes, events, a legend, a tooltip and an empty
 * state. New inputs, a new clock or a changed custom period go through rebuild(), which derives
 * the drawn series, lookups and domains in order and then refreshes the child widgets. The plot
 * widget reads that derived state straight from the chart, caches the unchanging marks as an image
 * and paints hover, selection and bars over it. Pointer, keyboard, assistive tools and shared date
 * bindings all change a small interaction state, after which stateChanged() repaints the plot and
 * moves the tooltip. Positions into the series hold only until the next rebuild.
 */
#include "charts/trend_chart.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "charts/chart_launch_options.h"
#include "charts/chart_strokes.h"
#include "charts/chart_tooltip.h"
#include "charts/flow_layout.h"
#include "kit/chart_palette.h"
#include "kit/format.h"
#include "kit/live_palette.h"
#include "kit/plural.h"

namespace orvane::app {

namespace {

// Room around the plot for the focus ring, which sits 4 points outside it.
constexpr double kRingRoom = 5;
// An event disc is 14 high and sits 1 above the plot, so it needs 15 of these 16. A raised disc
// reaches 29 above the plot and fits in the two rows' 32.
constexpr double kEventRow = 16;
constexpr double kRaisedRow = 16;
const QString kHint = QStringLiteral(
    "Use the left and right arrow keys, or adjust with a screen reader, to go through the values one by one. "
    "Every "
    "value "
    "is also in the table below.");

// Side of a symbol's square from its area in square points.
double symbolSide(double area) {
  // An area of 46 gives a side of about 6.8.
  return std::sqrt(area);
}

QColor textColor(const QPalette& palette) {
  return palette.color(QPalette::WindowText);
}
QColor windowColor(const QPalette& palette) {
  return palette.color(QPalette::Window);
}

void fillSymbol(QPainter& painter, QPointF centre, double side, bool diamond, const QColor& color) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  if (diamond) {
    // Half the diagonal of a square with this side, so the diamond is that square turned by 45
    // degrees: a side of 6 gives r of about 4.24 and an area of 36.
    const double r = side / std::sqrt(2.0) * 1.0;
    const QPointF points[] = {{centre.x(), centre.y() - r},
                              {centre.x() + r, centre.y()},
                              {centre.x(), centre.y() + r},
                              {centre.x() - r, centre.y()}};
    painter.drawPolygon(points, 4);
  } else {
    painter.drawEllipse(centre, side / 2, side / 2);
  }
}

// Compares position by position what identifies a reading and where it is drawn. Colours, units
// and low or high values are left out, so a change in those alone keeps the hover and the keyboard
// selection.
bool sameSeries(const QList<ChartSeries>& a, const QList<ChartSeries>& b) {
  if (a.size() != b.size()) return false;
  for (int s = 0; s < a.size(); ++s) {
    if (a[s].name != b[s].name || a[s].points.size() != b[s].points.size()) return false;
    for (int p = 0; p < a[s].points.size(); ++p) {
      const ChartPoint &x = a[s].points[p], &y = b[s].points[p];
      if (x.id != y.id || x.date != y.date || x.value != y.value || x.docID != y.docID || x.page != y.page)
        return false;
    }
  }
  return true;
}

}  // namespace

// Where things are inside the plot widget.
struct PlotGeometry {
  QRectF content;  // inside the focus ring's room
  QRectF plot;     // the area the marks use
  // Where the two ends of the date domain fall. They lie inside the plot's edges, so marks on the
  // first and last date have room.
  double xLeft = 0, xRight = 0;
  DateDomain x;
  ValueDomain y;

  // Linear from the domain to xLeft..xRight: with a domain of 0 to 100 drawn from 11 to 311, 25
  // lands at 86. Nothing is clamped, so a date outside the domain lands outside that stretch. A
  // domain without length puts everything in the middle.
  double xOf(Instant t) const {
    const double span = x.span();
    return span > 0 ? xLeft + (t - x.lower) / span * (xRight - xLeft) : (xLeft + xRight) / 2;
  }
  double yOf(double v) const {
    const double span = y.upper - y.lower;
    // Widget coordinates grow downwards, so larger values are subtracted from the bottom edge.
    return span > 0 ? plot.bottom() - (v - y.lower) / span * plot.height() : plot.center().y();
  }
};

namespace {

// The plots alive, for the accessibility factory: Qt asks it about every object of the process,
// the web engine's among them, whose classes carry no C++ type information, so nothing of an
// object it is asked about may be called or cast before the object is known to be a plot.
QSet<const QObject*>& livePlots() {
  static QSet<const QObject*> plots;
  return plots;
}

}  // namespace

// The widget that paints the marks and takes the input. It keeps no copy of the data: it reads the
// chart's prepared series, domains and interaction state directly, and holds only caches derived
// from them, which invalidate() drops.
class ChartPlot : public QWidget {
 public:
  explicit ChartPlot(TrendChart* chart) : QWidget(chart), chart_(chart) {
    livePlots().insert(this);
    setObjectName(QStringLiteral("chartPlot"));
    // Without tracking, move events would arrive only while a button is held down, and hovering
    // would not work.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }
  // The address must leave the set with the plot, or another object later created at the same
  // address would be taken for a plot and cast to one.
  ~ChartPlot() override { livePlots().remove(this); }

  // Must follow any change of data, domains or size, since both the picture and the projected
  // points are computed from them. A palette change needs no call, as paintEvent() notices it.
  void invalidate() {
    cacheValid_ = false;
    projectedValid_ = false;
    update();
  }

  // Works out the layout from the chart's current state on each call, so drawing, hit testing and
  // the tooltip agree. For example, a full chart of 400 by 200 without events and with labels 12
  // high has a plot 348 wide and 166 high, with marks from x = 11 to 343.
  PlotGeometry geometry() const {
    const TrendChart::Inputs& in = chart_->inputs_;
    PlotGeometry g;
    const double ring = in.compact ? 1 : kRingRoom;
    g.content = QRectF(rect()).adjusted(ring, ring, -ring, -ring);
    const QFontMetricsF labels(chartFont(font(), kCaption2Size, QFont::Normal, true));
    // Without events, half a label's height stays free above the plot, because the topmost value
    // label is centred on its grid line and would otherwise be cut off.
    const double top = (chart_->clusters_.isEmpty() ? labels.height() / 2 : kEventRow) +
                       (chart_->anyRaised_ ? kRaisedRow : 0);
    // Matches the label box in renderStatic(), which starts 4 right of the plot and is 38 wide. A
    // compact chart measures its labels instead; it must ask for the same 3 ticks that
    // renderStatic() draws.
    double axisWidth = 42;
    if (in.compact) {
      axisWidth = 0;
      for (double tick : valueTicks(chart_->yDomain_, 3))
        axisWidth = std::max(axisWidth, labels.horizontalAdvance(Fmt::axis(tick)));
      axisWidth += 6;
    }
    const double axisHeight = labels.height() + 6;
    // At least 1 in each direction, so a tiny widget does not give an empty or inverted plot.
    g.plot = QRectF(g.content.left(), g.content.top() + top, std::max(1.0, g.content.width() - axisWidth),
                    std::max(1.0, g.content.height() - top - axisHeight));
    g.xLeft = g.plot.left() + 6;
    g.xRight = std::max(g.xLeft + 1, g.plot.right() - 10);
    g.x = chart_->xDomain_;
    g.y = chart_->yDomain_;
    return g;
  }

  // Checks the series index only; the point index has to come from the current prepared series.
  // The result is in the plot's coordinates, not the chart's.
  std::optional<QPointF> position(HoverRef ref) const {
    if (ref.series < 0 || ref.series >= chart_->prepared_.size()) return std::nullopt;
    const ChartPoint& p = chart_->pointAt(ref);
    const PlotGeometry g = geometry();
    return QPointF(g.xOf(p.date), g.yOf(p.value));
  }

  // The drawn point nearest the pointer: by horizontal distance for bars, otherwise by
  // dx² + 0.2·dy²; ties go to the earlier series, then the earlier point.
  std::optional<HoverRef> hitTest(QPointF at) {
    buildProjection();
    const bool bars = chart_->inputs_.bars;
    std::optional<HoverRef> best;
    // Carried over from one series to the next, so a close point in an early series shortens the
    // search in the later ones.
    double bestDistance = INFINITY;
    for (int s = 0; s < projected_.size(); ++s) {
      const Projected& pr = projected_[s];
      const qsizetype n = pr.x.size();
      if (n == 0) continue;
      // A binary search, valid because the projected x values are sorted. The two walks below
      // start from this position, one to each side.
      const qsizetype start = std::lower_bound(pr.x.cbegin(), pr.x.cend(), at.x()) - pr.x.cbegin();
      auto consider = [&](qsizetype i) {
        const double dx = pr.x[i] - at.x(), dy = pr.y[i] - at.y();
        // Height counts for a fifth, so the pointer's column matters more. A point 3 across and 10
        // down scores 9 + 20 = 29 and loses to one 5 across at the same height, which scores 25.
        const double d = bars ? std::fabs(dx) : dx * dx + 0.2 * dy * dy;
        const HoverRef ref{s, pr.index[i]};
        if (d < bestDistance || (d == bestDistance && best &&
                                 (s < best->series || (s == best->series && ref.point < best->point)))) {
          bestDistance = d;
          best = ref;
        }
      };
      // Walk outwards from the pointer's column while the horizontal distance alone can still win.
      auto bound = [&](double dx) { return bars ? std::fabs(dx) : dx * dx; };
      // The comparison includes equality so that points exactly as far away still reach
      // consider(), where the tie is settled.
      for (qsizetype i = start; i < n && bound(pr.x[i] - at.x()) <= bestDistance; ++i) consider(i);
      for (qsizetype i = start - 1; i >= 0 && bound(pr.x[i] - at.x()) <= bestDistance; --i) consider(i);
    }
    return best;
  }

 protected:
  void resizeEvent(QResizeEvent*) override { invalidate(); }

  // Grid, events and lines come from the cached picture; only the overlay is drawn on each paint,
  // so moving the pointer over a long series does not stroke its lines again.
  void paintEvent(QPaintEvent*) override {
    const PlotGeometry g = geometry();
    const qreal ratio = devicePixelRatioF();
    // The picture is made again for another palette, whatever changed it: the switch of the
    // appearance or a palette of the window's own.
    if (!cacheValid_ || cache_.size() != size() * ratio || palette().cacheKey() != cachePalette_) {
      cachePalette_ = palette().cacheKey();
      cache_ = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
      // Lets the painter work in widget coordinates on a picture of device pixels: at a ratio of
      // 2, a plot of 300 by 150 is cached as 600 by 300.
      cache_.setDevicePixelRatio(ratio);
      cache_.fill(Qt::transparent);
      QPainter painter(&cache_);
      painter.setRenderHint(QPainter::Antialiasing);
      renderStatic(painter, g);
      cacheValid_ = true;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), cache_);
    painter.setRenderHint(QPainter::Antialiasing);
    renderOverlay(painter, g);
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    const std::optional<HoverRef> hit = hitTest(event->position());
    chart_->localHover_ = hit;
    // The pointer takes over from the keyboard only when it has found a point.
    if (hit) chart_->clearKeySelection();
    if (chart_->linkedDate_)
      chart_->linkedDate_->setValue(hit ? std::optional(chart_->pointAt(*hit).date) : std::nullopt);
    chart_->stateChanged();
  }

  // Clears the shared date as well, or other charts on the same binding would go on showing a
  // point nobody is hovering over.
  void leaveEvent(QEvent*) override {
    chart_->localHover_.reset();
    if (chart_->linkedDate_) chart_->linkedDate_->setValue(std::nullopt);
    chart_->stateChanged();
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    const bool compact = chart_->inputs_.compact;
    if (!compact) setFocus(Qt::MouseFocusReason);
    // A press acts on the point last found by hovering; with none, it does no more than take the
    // focus.
    if (!chart_->localHover_) return;
    const HoverRef hovered = *chart_->localHover_;
    // A copy, since the binding and the signal below run outside code that may set new inputs and
    // replace the prepared series.
    const ChartPoint point = chart_->pointAt(hovered);
    if (!compact) {
      // Moves the keyboard selection to the clicked point, so the arrow keys go on from there. The
      // point is looked up in the keyboard order by date and id, and with no match there is no
      // selection.
      chart_->keyIndex_.reset();
      for (int i = 0; i < chart_->order_.size(); ++i) {
        const ChartPoint& candidate = chart_->pointAt(chart_->order_[i]);
        if (candidate.date == point.date && candidate.id == point.id) {
          chart_->keyIndex_ = i;
          chart_->keyPointId_ = point.id;
          break;
        }
      }
    }
    // With a selection binding a click selects, and opening is left to a double click or Return.
    // Without one, the click itself opens the point, provided a host listens.
    if (chart_->selectedDate_)
      chart_->selectedDate_->setValue(point.date);
    else if (chart_->canOpen())
      emit chart_->openRequested(point);
    chart_->stateChanged();
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    if (chart_->localHover_ && chart_->canOpen())
      emit chart_->openRequested(chart_->pointAt(*chart_->localHover_));
  }

  void keyPressEvent(QKeyEvent* event) override {
    // Keys show where the focus is, however the chart got it.
    if (!ringShown_) {
      ringShown_ = true;
      update();
    }
    switch (event->key()) {
      case Qt::Key_Left:
        chart_->step(-1);
        return;
      case Qt::Key_Right:
        chart_->step(1);
        return;
      case Qt::Key_Home:
        chart_->step(std::nullopt, 0);
        return;
      case Qt::Key_End:
        // The number of values is not looked up here; the largest int stands for the last one.
        chart_->step(std::nullopt, std::numeric_limits<int>::max());
        return;
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (chart_->keySelectionValid() && chart_->canOpen()) {
          const ChartPoint& point = chart_->pointAt(chart_->order_[*chart_->keyIndex_]);
          // A point without a document has nothing to open, so the key falls through to ignore()
          // below.
          if (point.docID) {
            emit chart_->openRequested(point);
            return;
          }
        }
        break;
      case Qt::Key_Escape:
        // Escape is used up only when there is a selection to end. Otherwise it goes on to the
        // parent, where it can close a dialog, for instance.
        if (chart_->keyIndex_) {
          chart_->clearKeySelection();
          if (chart_->linkedDate_) chart_->linkedDate_->setValue(std::nullopt);
          chart_->stateChanged();
          return;
        }
        break;
      default:
        break;
    }
    // Keys that were not handled return above this line; ignoring the rest lets the parent widgets
    // see them.
    event->ignore();
  }

  void focusInEvent(QFocusEvent* event) override {
    // The ring marks focus the user gave; a window coming forward hands focus over silently.
    ringShown_ = event->reason() != Qt::ActiveWindowFocusReason;
    update();
  }

  // The keyboard selection lives only as long as the focus. The tooltip is refreshed too, since it
  // may have been showing that selection.
  void focusOutEvent(QFocusEvent*) override {
    ringShown_ = false;
    chart_->clearKeySelection();
    chart_->stateChanged();
  }

  void showEvent(QShowEvent*) override {
    // The launch options are applied once per plot. The flag is set only after the other checks,
    // so a chart first shown without points can still apply them when it is shown again.
    if (shown_ || chart_->inputs_.compact || chart_->points_.isEmpty()) return;
    shown_ = true;
    ChartLaunchOptions& options = ChartLaunchOptions::current();
    QPointer<TrendChart> chart(chart_);
    if (options.testSelect && chart_->selectedDate_) {
      // The option is a fraction of the date domain: 0 is its start, 0.5 its middle, 1 its end.
      // The point nearest to that date is then selected.
      const Instant date = chart_->xDomain_.lower + *options.testSelect * chart_->xDomain_.span();
      if (auto hit = chart_->timeIndex_.nearest(date, chart_->prepared_)) {
        const Instant selected = chart_->pointAt(*hit).date;
        QTimer::singleShot(options.selectDelayMs, chart_, [chart, selected] {
          if (chart && chart->selectedDate_) chart->selectedDate_->setValue(selected);
        });
      }
    }
    if (options.testKeys && !options.testKeysUsed) {
      // This flag is kept in the options rather than in the plot, so one chart takes the key
      // presses and those shown later do not repeat them.
      options.testKeysUsed = true;
      const int presses = *options.testKeys;
      QTimer::singleShot(options.keysDelayMs, chart_, [chart, presses] {
        if (!chart) return;
        chart->plot_->setFocus(Qt::OtherFocusReason);
        for (int i = 0; i < presses; ++i) chart->step(-1);
      });
    }
  }

 private:
  // Three lists of equal length. The points are ordered by date, so index leads from an entry here
  // back to the point's position in its series.
  struct Projected {
    QList<double> x;  // sorted
    QList<double> y;
    QList<int> index;
  };

  // Built on the first hit test after an invalidate() and then reused, so pointer moves search
  // ready positions. Walking byDate keeps x ascending, which the binary search in hitTest() needs.
  void buildProjection() {
    if (projectedValid_) return;
    const PlotGeometry g = geometry();
    projected_.clear();
    for (int s = 0; s < chart_->prepared_.size(); ++s) {
      const ChartSeries& series = chart_->prepared_[s];
      const QList<int>& byDate = chart_->timeIndex_.byDate(s);
      Projected pr;
      pr.x.reserve(byDate.size());
      pr.y.reserve(byDate.size());
      pr.index.reserve(byDate.size());
      for (int i : byDate) {
        pr.x.append(g.xOf(series.points[i].date));
        pr.y.append(g.yOf(series.points[i].value));
        pr.index.append(i);
      }
      projected_.append(std::move(pr));
    }
    projectedValid_ = true;
  }

  // Draws what stays the same until the data, size or palette changes. The order is the stacking:
  // grid, events, reference band, then lines. Bars are missing here because their opacity depends
  // on the hover.
  void renderStatic(QPainter& painter, const PlotGeometry& g) {
    const TrendChart::Inputs& in = chart_->inputs_;
    const QPalette& pal = palette();
    const QColor secondary = secondaryColor(pal);
    const QFont labelFont = chartFont(font(), kCaption2Size, QFont::Normal, true);
    painter.setFont(labelFont);
    const QFontMetricsF metrics(labelFont);

    // Value grid and labels on the trailing side.
    for (double tick : valueTicks(g.y, in.compact ? 3 : 5)) {
      const double y = g.yOf(tick);
      painter.setPen(QPen(withOpacity(secondary, 0.25), 0.5));
      painter.drawLine(QPointF(g.plot.left(), y), QPointF(g.plot.right(), y));
      if (!std::isfinite(tick)) continue;
      painter.setPen(secondary);
      const QRectF box(g.plot.right() + 4, y - metrics.height() / 2, in.compact ? 60 : 38, metrics.height());
      painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, Fmt::axis(tick));
    }

    // Time grid, ticks and labels.
    const double spanDays = g.x.spanDays();
    for (Instant tick : dateTicks(g.x, in.compact ? 3 : 6)) {
      const double x = g.xOf(tick);
      // Ticks may lie outside the drawn stretch; those get neither line nor label.
      if (x < g.plot.left() || x > g.plot.right()) continue;
      if (!in.compact) {
        painter.setPen(QPen(withOpacity(secondary, 0.18), 0.5));
        painter.drawLine(QPointF(x, g.plot.top()), QPointF(x, g.plot.bottom()));
      }
      painter.setPen(QPen(withOpacity(secondary, 0.40), 0.5));
      painter.drawLine(QPointF(x, g.plot.bottom()), QPointF(x, g.plot.bottom() + 4));
      const QString label = dateTickLabel(tick, spanDays);
      const double width = metrics.horizontalAdvance(label);
      // Centred under its tick but pushed inside the content at the edges: with content starting
      // at 5, a label 30 wide for a tick at 12 would begin at -3 and is moved to 5.
      const double left = std::clamp(x - width / 2, g.content.left(), g.content.right() - width);
      painter.setPen(secondary);
      painter.drawText(QRectF(left, g.plot.bottom() + 5, width + 1, metrics.height()), Qt::AlignLeft, label);
    }
    // The baseline of the plot, so the marks stand on something.
    painter.setPen(QPen(withOpacity(secondary, 0.40), 0.5));
    painter.drawLine(QPointF(g.plot.left(), g.plot.bottom()), QPointF(g.plot.right(), g.plot.bottom()));

    renderEvents(painter, g);

    if (in.band && !in.bars) {
      // An open side of the band reaches to the end of the value domain: a band with only a high
      // of 4 on a domain of 0 to 10 is filled from 0 to 4.
      const double lower = std::max(g.y.lower, in.band->low.value_or(g.y.lower));
      const double upper = std::min(g.y.upper, in.band->high.value_or(g.y.upper));
      // Fails when the band lies wholly outside the domain, for example a low of 12 on a domain
      // ending at 10, and nothing is filled.
      if (lower < upper) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(SeriesColor::reference.resolve(pal), 0.10));
        painter.drawRect(QRectF(QPointF(g.plot.left(), g.yOf(upper)), QPointF(g.plot.right(), g.yOf(lower))));
      }
    }
    if (!in.bars)
      for (int s = 0; s < chart_->prepared_.size(); ++s) renderLineSeries(painter, g, s);
  }

  void renderEvents(QPainter& painter, const PlotGeometry& g) {
    const QColor secondary = secondaryColor(palette());
    const QList<AnnotationCluster>& clusters = chart_->clusters_;
    const QFont discFont = chartFont(font(), 9, QFont::Bold, true);
    for (int i = 0; i < clusters.size(); ++i) {
      // A cluster of several events is drawn at the date of its first one.
      const double x = g.xOf(clusters[i].items.front().date);
      painter.setPen(QPen(withOpacity(secondary, 0.55), 1));
      painter.drawLine(QPointF(x, g.plot.top()), QPointF(x, g.plot.bottom()));
      // A normal disc takes up 1 to 15 above the plot, a raised one 15 to 29, so a raised disc
      // clears its neighbour's row. geometry() reserves the extra row through anyRaised_, which
      // rebuild() works out with the same test.
      const double gap = raised(clusters, i, g.x.spanDays()) ? 15 : 1;
      const QRectF disc(x - 7, g.plot.top() - gap - 14, 14, 14);
      painter.setPen(Qt::NoPen);
      painter.setBrush(discColor());
      painter.drawEllipse(disc);
      painter.setPen(windowColor(palette()));
      painter.setFont(discFont);
      painter.drawText(disc, Qt::AlignCenter, QString::number(i + 1));
    }
  }

  static QList<QPointF> linePoints(const QList<ChartPoint>& points, const PlotGeometry& g) {
    QList<QPointF> line;
    line.reserve(points.size());
    for (const ChartPoint& p : points) line.append(QPointF(g.xOf(p.date), g.yOf(p.value)));
    return line;
  }

  // A line through a run. A long one is stroked in short pieces: the rasteriser handles one long
  // self-crossing outline far more slowly than many small ones, and round caps hide the seams (a
  // translucent pen would show them, so it keeps one outline). A run with more points than pixel
  // columns is drawn as what such a line looks like: the band from the lowest to the highest point
  // of each column, as thick as the pen, filled in one pass.
  static void drawRun(QPainter& painter, const QList<ChartPoint>& points, const PlotGeometry& g) {
    // The caller chooses the look by setting the painter's pen; both ways of drawing below take
    // width and colour from it.
    const QPen pen = painter.pen();
    // The band starts above two points per unit of width: a plot 348 wide needs at least 697
    // points. Translucent pens do not take this way.
    if (points.size() > 2 * g.plot.width() && pen.color().alpha() == 255) {
      QList<QPointF> top, bottom;
      // A column no point can have, so the first point opens a new one.
      qint64 column = std::numeric_limits<qint64>::min();
      for (const ChartPoint& p : points) {
        const double x = g.xOf(p.date), y = g.yOf(p.value);
        const auto c = static_cast<qint64>(std::floor(x));
        // Only the latest column is compared, which relies on the points arriving in date order.
        // In an existing column the point just widens the span between top and bottom.
        if (c != column) {
          column = c;
          top.append(QPointF(c + 0.5, y));
          bottom.append(QPointF(c + 0.5, y));
        } else {
          top.back().setY(std::min(top.back().y(), y));
          bottom.back().setY(std::max(bottom.back().y(), y));
        }
      }
      const double half = pen.widthF() / 2;
      QPolygonF band;
      band.reserve(top.size() * 2);
      // The outline goes along the top from left to right and back along the bottom. Half the
      // pen's width is added on each side, so a flat stretch is as thick as the stroked line would
      // be.
      for (const QPointF& p : top) band.append(p - QPointF(0, half));
      for (qsizetype i = bottom.size() - 1; i >= 0; --i) band.append(bottom[i] + QPointF(0, half));
      painter.setPen(Qt::NoPen);
      painter.setBrush(pen.color());
      painter.drawPolygon(band);
      painter.setBrush(Qt::NoBrush);
      // The pen must be put back: the next run drawn by the same loop reads its colour and width
      // from the painter.
      painter.setPen(pen);
      return;
    }
    const QList<QPointF> line = linePoints(points, g);
    constexpr qsizetype kPiece = 64;
    // A single point makes no line. renderLineSeries() draws symbols when a solid run is that
    // short, so the reading still shows.
    if (line.size() < 2) return;
    if (pen.color().alpha() < 255 || line.size() <= kPiece) {
      painter.drawPolyline(line.constData(), static_cast<int>(line.size()));
      return;
    }
    // Pieces overlap by one point, so no segment is lost: 100 points are drawn as 0 to 63 and 63
    // to 99. Stopping before the last point avoids a final piece of one point.
    for (qsizetype start = 0; start < line.size() - 1; start += kPiece - 1) {
      const qsizetype count = std::min(kPiece, line.size() - start);
      painter.drawPolyline(line.constData() + start, static_cast<int>(count));
    }
  }

  // Draws one series from back to front: the low to high spreads, the day ranges, the solid runs,
  // the thin lines across gaps, and symbols on top. runs_ has an entry for each prepared series,
  // so the same index serves both.
  void renderLineSeries(QPainter& painter, const PlotGeometry& g, int s) {
    const ChartSeries& series = chart_->prepared_[s];
    const ChartSeries::Runs& runs = chart_->runs_[s];
    const bool compact = chart_->inputs_.compact;
    const QColor color = series.color.resolve(palette());
    painter.setBrush(Qt::NoBrush);
    QList<QLineF> spreads;
    for (const ChartPoint& p : series.points) {
      // A spread needs both ends and a real distance between them; equal ends would leave only a
      // round dot from the pen's caps.
      if (p.low && p.high && *p.low < *p.high) {
        const double x = g.xOf(p.date);
        spreads.append(QLineF(x, g.yOf(*p.low), x, g.yOf(*p.high)));
      }
    }
    drawTranslucentStrokes(painter, spreads,
                           QPen(withOpacity(color, 0.22), compact ? 2 : 3, Qt::SolidLine, Qt::RoundCap));
    QList<QLineF> dayRanges;
    dayRanges.reserve(series.ranges.size());
    for (const ChartRange& r : series.ranges) {
      const double x = g.xOf(r.date);
      dayRanges.append(QLineF(x, g.yOf(r.low), x, g.yOf(r.high)));
    }
    drawTranslucentStrokes(painter, dayRanges,
                           QPen(withOpacity(color, 0.32), compact ? 3 : 5, Qt::SolidLine, Qt::RoundCap));
    painter.setPen(QPen(color, compact ? 1.5 : 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const ChartSeries::Run& run : runs.solid) drawRun(painter, run.points, g);
    painter.setPen(QPen(withOpacity(color, 0.30), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const ChartSeries::Run& gap : runs.gaps) drawRun(painter, gap.points, g);
    // A reading alone between two gaps has no line of its own. One such run switches on the
    // symbols for the whole series, however many points it has.
    const bool lone = std::any_of(runs.solid.cbegin(), runs.solid.cend(),
                                  [](const ChartSeries::Run& run) { return run.points.size() == 1; });
    if (series.points.size() <= (compact ? 40 : 90) || lone) {
      const QColor flagged = SeriesColor::flagged.resolve(palette());
      for (const ChartPoint& p : series.points) {
        const bool isFlagged = p.isFlagged();
        // Areas, not lengths: an ordinary point of 46 is about 6.8 wide, a flagged one of 70 has a
        // side of about 8.4, and on a compact chart both use 22, about 4.7.
        const double side = symbolSide(compact ? 22 : isFlagged ? 70 : 46);
        fillSymbol(painter, QPointF(g.xOf(p.date), g.yOf(p.value)), side, isFlagged,
                   isFlagged ? flagged : color);
      }
    }
  }

  // Drawn on each paint, over the cached picture. The selection comes after the hover, so it stays
  // visible when both fall on the same point.
  void renderOverlay(QPainter& painter, const PlotGeometry& g) {
    const TrendChart::Inputs& in = chart_->inputs_;
    const QPalette& pal = palette();
    const std::optional<HoverRef> hover = chart_->displayedHover();
    if (in.bars) renderBars(painter, g, hover);
    if (hover) {
      const ChartPoint& p = chart_->pointAt(*hover);
      const QPointF at(g.xOf(p.date), g.yOf(p.value));
      if (in.bars) {
        painter.setPen(QPen(withOpacity(accentColor(pal), 0.60), 2));
        painter.drawLine(QPointF(at.x(), g.plot.top()), QPointF(at.x(), g.plot.bottom()));
      } else {
        // A translucent halo about 16 wide with a solid dot of about 8.4 in the series' colour on
        // top.
        fillSymbol(painter, at, symbolSide(260), false, withOpacity(accentColor(pal), 0.28));
        fillSymbol(painter, at, symbolSide(70), false, chart_->prepared_[hover->series].color.resolve(pal));
      }
    }
    if (const std::optional<HoverRef> selected = chart_->selectedMark()) {
      const ChartPoint& p = chart_->pointAt(*selected);
      const QPointF at(g.xOf(p.date), g.yOf(p.value));
      painter.setPen(QPen(withOpacity(secondaryColor(pal), 0.45), 1));
      painter.drawLine(QPointF(at.x(), g.plot.top()), QPointF(at.x(), g.plot.bottom()));
      if (!in.bars) {
        // A larger disc in the window colour goes first and leaves a clear rim around the symbol:
        // about 12.2 against 8.9 on a full chart.
        fillSymbol(painter, at, symbolSide(in.compact ? 90 : 150), false, windowColor(pal));
        const bool flagged = p.isFlagged();
        fillSymbol(painter, at, symbolSide(in.compact ? 46 : 80), flagged,
                   flagged ? SeriesColor::flagged.resolve(pal)
                           : chart_->prepared_[selected->series].color.resolve(pal));
      }
    }
    if (hasFocus() && ringShown_ && !in.compact) {
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(withOpacity(accentColor(pal), 0.70), 2));
      painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
  }

  void renderBars(QPainter& painter, const PlotGeometry& g, const std::optional<HoverRef>& hover) {
    const QString hoveredId = hover ? chart_->pointAt(*hover).id : QString();
    // Bars stand on zero when the domain contains it, otherwise on the domain's nearer end: for 5
    // to 20 that is 5, the bottom of the plot.
    const double base = g.yOf(std::clamp(0.0, g.y.lower, g.y.upper));
    painter.setPen(Qt::NoPen);
    for (const ChartSeries& series : chart_->prepared_) {
      for (const ChartPoint& p : series.points) {
        // A point that was not averaged into an interval gets a bar one day wide.
        const CalendarUnit unit = p.bucket.value_or(CalendarUnit::day);
        const Instant start = intervalStart(p.date, unit);
        // The bar covers its whole calendar interval, so months of different length give bars of
        // different width.
        double left = g.xOf(start), right = g.xOf(intervalEnd(start, unit));
        // A hair of space between neighbouring bars, never thinner than a pixel.
        const double inset = std::min(1.0, (right - left) * 0.15);
        // An interval 20 wide loses 1 on each side and leaves a bar of 18; one 4 wide loses 0.6 on
        // each side and leaves 2.8. One 0.5 wide is widened to 1.
        left += inset;
        right = std::max(left + 1, right - inset);
        // While something is hovered the other bars fade. The match is by id, so points that share
        // the hovered id stay at full strength.
        painter.setBrush(
            withOpacity(series.color.resolve(palette()), hover && p.id != hoveredId ? 0.55 : 1.0));
        // Taking the smaller and larger y lets negative values hang below the base with a
        // rectangle that is still the right way up.
        const QRectF bar(QPointF(left, std::min(base, g.yOf(p.value))),
                         QPointF(right, std::max(base, g.yOf(p.value))));
        painter.drawRoundedRect(bar, std::min(3.0, bar.width() / 2), std::min(3.0, bar.width() / 2));
      }
    }
  }

  QColor discColor() const {
    // The secondary colour as a solid fill, so the number stays readable over the rule.
    const QColor text = textColor(palette()), window = windowColor(palette());
    // Each channel lies 55 % of the way from the window to the text colour: black text on a white
    // window gives a grey of 0.45.
    const double t = 0.55;
    return QColor::fromRgbF(static_cast<float>(window.redF() + (text.redF() - window.redF()) * t),
                            static_cast<float>(window.greenF() + (text.greenF() - window.greenF()) * t),
                            static_cast<float>(window.blueF() + (text.blueF() - window.blueF()) * t));
  }

  TrendChart* chart_;
  QImage cache_;
  qint64 cachePalette_ = 0;
  bool cacheValid_ = false;
  QList<Projected> projected_;
  bool projectedValid_ = false;
  bool shown_ = false;
  // True while the focus ring should be seen; it is kept apart from hasFocus() because focus
  // regained by window activation shows no ring until a key is pressed.
  bool ringShown_ = false;
};

namespace {

// One facet of the point the chart shows ("Date", "Value", "Series"), read-only, so that assistive
// tools can read the parts of the spoken value one at a time.
class ChartFacetAccessible : public QAccessibleInterface {
 public:
  ChartFacetAccessible(QAccessibleInterface* parent, TrendChart* chart, int facet)
      : parent_(parent), chart_(chart), facet_(facet) {}

  bool isValid() const override { return chart_ != nullptr; }
  // A facet has no widget or object behind it, which is why the plot's interface has to register
  // it by hand and later delete it by id.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return parent_->window(); }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return parent_; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return parent_->rect(); }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State state;
    state.readOnly = true;
    return state;
  }
  QString text(QAccessible::Text t) const override {
    static const char* const names[] = {"Date", "Value", "Series"};
    if (t == QAccessible::Name) return QString::fromLatin1(names[facet_]);
    if (t != QAccessible::Value || !chart_) return {};
    // Looked up on each request, so a facet follows the pointer, the keys or a linked chart
    // without being told of a change.
    const std::optional<HoverRef> shown = chart_->displayedHover();
    if (!shown) return {};
    const ChartPoint& point = chart_->pointAt(*shown);
    switch (facet_) {
      case 0:
        return dateText(point);
      case 1:
        // Trimming removes the space left behind when the point has no unit.
        return (Fmt::number(point.value) + ' ' + point.unit).trimmed();
      default:
        return chart_->prepared()[shown->series].name;
    }
  }

 private:
  // The plot's interface. It deletes its facets in its own destructor, so the pointer holds for as
  // long as a facet lives.
  QAccessibleInterface* parent_;
  QPointer<TrendChart> chart_;
  int facet_;
};

// The plot as one accessible element: the summary as its name, the keyboard selection as its value,
// and increment and decrement stepping through the values.
class ChartPlotAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  ChartPlotAccessible(QWidget* widget, TrendChart* chart)
      : QAccessibleWidget(widget, QAccessible::Chart), chart_(chart) {}
  ~ChartPlotAccessible() override {
    // Registered interfaces belong to Qt's accessibility cache, so they are released through their
    // ids and not with delete.
    for (QAccessible::Id id : facets_) QAccessible::deleteAccessibleInterface(id);
  }

  QString text(QAccessible::Text t) const override {
    if (!chart_) return {};
    switch (t) {
      case QAccessible::Name:
        return chart_->accessibleSummary();
      case QAccessible::Description:
        return chart_->inputs().compact ? QString() : kHint;
      case QAccessible::Value:
        return chart_->accessibleValue();
      default:
        return QAccessibleWidget::text(t);
    }
  }
  // The marks themselves stay hidden; only the facets of the point shown are children.
  int childCount() const override { return chart_ && !chart_->inputs().compact ? 3 : 0; }
  // The three facets are made on the first request and reused from then on. The function is const
  // in Qt's interface, hence the cast to store their ids.
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    if (facets_.isEmpty()) {
      auto* self = const_cast<ChartPlotAccessible*>(this);
      for (int facet = 0; facet < 3; ++facet)
        self->facets_.append(
            QAccessible::registerAccessibleInterface(new ChartFacetAccessible(self, chart_, facet)));
    }
    return QAccessible::accessibleInterface(facets_[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (int i = 0; i < facets_.size(); ++i)
      if (QAccessible::accessibleInterface(facets_[i]) == child) return i;
    return -1;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // A compact chart does not offer the value interface, as it cannot be stepped through; step()
    // returns at once for it.
    if (type == QAccessible::ValueInterface && chart_ && !chart_->inputs().compact)
      return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  // The value is the selection's position in the keyboard order, from 0 up to one less than the
  // number of entries. Without a selection it is an invalid QVariant.
  QVariant currentValue() const override {
    return chart_ && chart_->keyIndex() ? QVariant(*chart_->keyIndex()) : QVariant();
  }
  // Goes through step(), so a value set by an assistive tool moves the bindings and the tooltip
  // just as the keys do.
  void setCurrentValue(const QVariant& value) override {
    if (chart_) chart_->step(std::nullopt, value.toInt());
  }
  QVariant maximumValue() const override {
    return chart_ ? QVariant(std::max<int>(0, static_cast<int>(chart_->keyboardOrder().size()) - 1))
                  : QVariant();
  }
  QVariant minimumValue() const override { return 0; }
  QVariant minimumStepSize() const override { return 1; }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (chart_ && !chart_->inputs().compact) names << increaseAction() << decreaseAction();
    return names;
  }
  void doAction(const QString& name) override {
    // Null or compact charts do not step; the action is left to the base class.
    if (!chart_ || chart_->inputs().compact) return QAccessibleWidget::doAction(name);
    if (name == increaseAction())
      chart_->step(1);
    else if (name == decreaseAction())
      chart_->step(-1);
    else
      QAccessibleWidget::doAction(name);
  }

 private:
  QPointer<TrendChart> chart_;
  QList<QAccessible::Id> facets_;
};

// Asked about any object of the process: only a live plot, known by its address, is looked at.
QAccessibleInterface* chartAccessibleFactory(const QString&, QObject* object) {
  // Null tells Qt that this factory does not handle the object, and it goes on looking elsewhere.
  if (!livePlots().contains(object)) return nullptr;
  // Valid because only the constructor of ChartPlot adds addresses to the set. The parent is the
  // chart for the same reason: that constructor accepts nothing else.
  auto* plot = static_cast<ChartPlot*>(object);
  return new ChartPlotAccessible(plot, qobject_cast<TrendChart*>(plot->parentWidget()));
}

class LegendSwatchWidget : public QWidget {
 public:
  LegendSwatchWidget(LegendSwatch kind, ChartColor color, QWidget* parent)
      : QWidget(parent), kind_(kind), color_(color) {
    setFixedSize(14, 11);
  }

 protected:
  // Each entry repeats the shape of its mark in small: a line, an upright stroke, a thin rule, a
  // diamond or a pale block. Only a series swatch uses the colour passed in.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor secondary = secondaryColor(palette());
    const QPointF c = QRectF(rect()).center();
    auto centred = [&](double w, double h) { return QRectF(c.x() - w / 2, c.y() - h / 2, w, h); };
    switch (kind_) {
      case LegendSwatch::series:
        painter.setBrush(color_.resolve(palette()));
        painter.drawRoundedRect(centred(14, 3), 1.5, 1.5);
        break;
      case LegendSwatch::spread:
        painter.setBrush(withOpacity(secondary, 0.35));
        painter.drawRoundedRect(centred(3, 11), 1.5, 1.5);
        break;
      case LegendSwatch::dayRange:
        painter.setBrush(withOpacity(secondary, 0.40));
        painter.drawRoundedRect(centred(5, 11), 2.5, 2.5);
        break;
      case LegendSwatch::gap:
        painter.setBrush(withOpacity(secondary, 0.45));
        painter.drawRect(centred(14, 1));
        break;
      case LegendSwatch::flagged:
        fillSymbol(painter, c, 6, true, SeriesColor::flagged.resolve(palette()));
        break;
      case LegendSwatch::reference:
        painter.setBrush(withOpacity(SeriesColor::reference.resolve(palette()), 0.25));
        painter.drawRoundedRect(centred(14, 9), 2, 2);
        break;
    }
  }

 private:
  LegendSwatch kind_;
  ChartColor color_;
};

// One event of the key: its number on a disc and its line, in a capsule.
class EventPill : public QAbstractButton {
 public:
  // The line is kept apart from the button's own text, where an "&" from a document would turn
  // into a keyboard shortcut.
  EventPill(int number, const QString& text, QWidget* parent)
      : QAbstractButton(parent), number_(number), line_(text) {
    setCursor(Qt::PointingHandCursor);
    setFont(chartFont(font(), kCaptionSize));
    setFocusPolicy(Qt::TabFocus);
  }
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    // Two points of slack keep the line from being elided by rounding.
    return QSize(6 + 14 + 4 + std::min(metrics.horizontalAdvance(line_) + 2, 320) + 6,
                 std::max(14, metrics.height()) + 4);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor secondary = secondaryColor(pal);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(hasFocus() ? QPen(withOpacity(accentColor(pal), 0.7), 1) : Qt::NoPen);
    painter.setBrush(withOpacity(secondary, underMouse() ? 0.18 : 0.10));
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QRectF disc(6, (height() - 14) / 2.0, 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(secondary);
    painter.drawEllipse(disc);
    painter.setPen(pal.color(QPalette::Window));
    painter.setFont(chartFont(font(), 9, QFont::Bold, true));
    painter.drawText(disc, Qt::AlignCenter, QString::number(number_));
    painter.setFont(font());
    painter.setPen(pal.color(QPalette::WindowText));
    const QRectF textBox(disc.right() + 4, 0, width() - disc.right() - 4 - 6, height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(line_, Qt::ElideRight, static_cast<int>(textBox.width())));
  }
  // The fill depends on underMouse(), so entering and leaving each need a repaint.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  int number_;
  QString line_;
};

// The empty state's symbol: a calendar page with an exclamation mark.
class EmptySymbol : public QWidget {
 public:
  explicit EmptySymbol(QWidget* parent) : QWidget(parent) { setFixedSize(26, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tertiary = withOpacity(palette().color(QPalette::WindowText), 0.30);
    painter.setPen(QPen(tertiary, 1.6));
    painter.setBrush(Qt::NoBrush);
    const QRectF page(2, 4, 18, 17);
    painter.drawRoundedRect(page, 3, 3);
    painter.drawLine(QPointF(page.left(), 9), QPointF(page.right(), 9));
    painter.drawLine(QPointF(7, 2), QPointF(7, 6));
    painter.drawLine(QPointF(15, 2), QPointF(15, 6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tertiary);
    painter.drawEllipse(QRectF(15, 12, 11, 11));
    painter.setPen(QPen(palette().color(QPalette::Window), 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(20.5, 14.5), QPointF(20.5, 18));
    painter.drawPoint(QPointF(20.5, 20.5));
  }
};

QLabel* chartLabel(QWidget* parent, int pixelSize) {
  return new ChartLabel(parent, pixelSize);
}

}  // namespace

TrendChart::TrendChart(QWidget* parent, CustomPeriod* period)
    : QWidget(parent), period_(period ? period : &CustomPeriod::shared()), clock_(currentInstant) {
  // A function-level static, so the factory is installed once in the process, however many charts
  // are made.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(chartAccessibleFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);

  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);

  unitCaption_ = chartLabel(this, kCaption2Size);
  unitCaption_->setObjectName(QStringLiteral("chartUnit"));
  unitCaption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout_->addWidget(unitCaption_);

  plot_ = new ChartPlot(this);
  layout_->addWidget(plot_);

  legend_ = new QWidget(this);
  legend_->setObjectName(QStringLiteral("chartLegend"));
  new FlowLayout(legend_, 14, 4);
  layout_->addSpacing(8);
  layout_->addWidget(legend_);

  eventKey_ = new QWidget(this);
  eventKey_->setObjectName(QStringLiteral("chartEventKey"));
  new FlowLayout(eventKey_, 6, 4);
  layout_->addSpacing(8);
  layout_->addWidget(eventKey_);

  emptyState_ = new QWidget(this);
  emptyState_->setObjectName(QStringLiteral("chartEmptyState"));
  auto* empty = new QVBoxLayout(emptyState_);
  empty->setSpacing(8);
  empty->setAlignment(Qt::AlignCenter);
  empty->addWidget(new EmptySymbol(emptyState_), 0, Qt::AlignHCenter);
  emptyMessage_ = chartLabel(emptyState_, kCalloutSize);
  emptyMessage_->setAlignment(Qt::AlignCenter);
  emptyMessage_->setWordWrap(true);
  empty->addWidget(emptyMessage_);
  emptyHint_ = chartLabel(emptyState_, kCaptionSize);
  emptyHint_->setAlignment(Qt::AlignCenter);
  emptyHint_->setWordWrap(true);
  empty->addWidget(emptyHint_);
  showAll_ = new QPushButton(QStringLiteral("Show All Time"), emptyState_);
  showAll_->setObjectName(QStringLiteral("chartShowAll"));
  showAll_->setFont(chartFont(font(), kCaptionSize));
  connect(showAll_, &QPushButton::clicked, this, &TrendChart::showAllRequested);
  empty->addWidget(showAll_, 0, Qt::AlignHCenter);
  layout_->addWidget(emptyState_);
  layout_->addStretch();

  // A child of the chart but not part of its layout, so it can float over the plot. It has to
  // exist before rebuild() below, which ends by updating it.
  tooltip_ = new ChartTooltip(this);
  connect(period_, &CustomPeriod::changed, this, &TrendChart::rebuild);
  rebuild();
  // The legend and the plot paint from the palette; the event key's toggles and the tooltip hold
  // colours of the moment and are made again after a switch.
  LivePalette::follow(this, [this] {
    rebuildEventKey();
    updateTooltip();
  });
}

TrendChart::~TrendChart() {
  // The plot reports focus loss to the chart, so it goes while the chart is still whole.
  delete plot_;
  plot_ = nullptr;
}

void TrendChart::setInputs(Inputs inputs) {
  // Everything after this relies on finite numbers: positions, domains, and the comparison in
  // rebuild(), where a NaN would never equal itself.
  for (ChartSeries& s : inputs.series) s = finiteSeries(std::move(s));
  inputs_ = std::move(inputs);
  rebuild();
}

void TrendChart::setLinkedDate(ChartDateBinding* binding) {
  if (linkedDate_) disconnect(linkedDate_, nullptr, this, nullptr);
  linkedDate_ = binding;
  // Goes to linkedChanged() and not straight to stateChanged(), because a date moved elsewhere can
  // end this chart's keyboard selection. Passing null detaches the chart.
  if (binding) connect(binding, &ChartDateBinding::changed, this, &TrendChart::linkedChanged);
  stateChanged();
}

void TrendChart::setSelectedDate(ChartDateBinding* binding) {
  if (selectedDate_) disconnect(selectedDate_, nullptr, this, nullptr);
  selectedDate_ = binding;
  if (binding) connect(binding, &ChartDateBinding::changed, this, &TrendChart::stateChanged);
  stateChanged();
}

void TrendChart::setClock(std::function<Instant()> clock) {
  clock_ = std::move(clock);
  // The clock feeds the date domain, so the domain has to be computed again.
  rebuild();
}

// Derives all drawn state from the inputs. The order matters: the new series is compared with the
// old one before replacing it, the lookups and domains come from the new one, and the event
// clusters need the new date domain.
void TrendChart::rebuild() {
  QList<ChartSeries> prepared =
      prepareSeries(inputs_.series, inputs_.smoothing, inputs_.bars, inputs_.compact);
  // Any change of what is drawn ends a keyboard selection and a hover: their positions could name
  // another reading now.
  if (!sameSeries(prepared, prepared_)) {
    clearKeySelection();
    localHover_.reset();
  }
  prepared_ = std::move(prepared);
  points_ = orvane::app::drawnPoints(prepared_);
  order_ = ordered(prepared_);
  timeIndex_.build(prepared_);
  runs_.clear();
  // One entry for each series even with bars, where it stays empty, so that runs_ and prepared_
  // share their indices.
  for (const ChartSeries& s : prepared_) runs_.append(inputs_.bars ? ChartSeries::Runs{} : runs(s));
  xDomain_ = inputs_.xDomainOverride.value_or(
      orvane::app::xDomain(points_, inputs_.range, inputs_.bars, *period_, clock_()));
  yDomain_ = orvane::app::yDomain(points_, inputs_.bars, inputs_.band);
  clusters_ = visibleAnnotations(inputs_.annotations, xDomain_);
  anyRaised_ = false;
  for (int i = 0; i < clusters_.size(); ++i)
    anyRaised_ = anyRaised_ || raised(clusters_, i, xDomain_.spanDays());
  rebuildFrame();
}

// Brings the child widgets in line with the state rebuild() has just derived. Either the plot or
// the empty state is visible, not both.
void TrendChart::rebuildFrame() {
  const bool empty = points_.isEmpty();
  const bool full = !inputs_.compact;
  emptyState_->setVisible(empty);
  plot_->setVisible(!empty);
  // The plot can be reached by keyboard only when there are values to step through and the chart
  // is full size.
  plot_->setFocusPolicy(full && !empty ? Qt::StrongFocus : Qt::NoFocus);
  if (empty) {
    // Wrapping labels pick a narrow width of their own; a sentence gets the room it needs first.
    for (auto [label, text] : {std::pair{emptyMessage_, emptyMessage(inputs_.range, *period_)},
                               std::pair{emptyHint_, inputs_.emptyHint}}) {
      label->setText(text);
      // A text 200 wide gets 202 and stays on one line; one 500 wide gets 360 and wraps.
      label->setMinimumWidth(std::min(label->fontMetrics().horizontalAdvance(text) + 2, 360));
    }
    emptyHint_->setVisible(!inputs_.emptyHint.isEmpty());
    // Read as one element: the message and the hint together.
    emptyState_->setAccessibleName(QStringList{emptyMessage_->text(), inputs_.emptyHint}
                                       .filter(QRegularExpression(QStringLiteral(".")))
                                       .join(' '));
    // A compact chart keeps its full height when empty, so its surroundings do not move; a full
    // one needs at most 160.
    emptyState_->setMinimumHeight(inputs_.compact ? inputs_.height : std::min(inputs_.height, 160));
  }
  const ChartPoint* latest = latestPoint(points_);
  const bool showUnit = full && latest && !latest->unit.isEmpty();
  unitCaption_->setVisible(showUnit);
  if (showUnit) {
    unitCaption_->setText(latest->unit);
    unitCaption_->setAccessibleName(QStringLiteral("Unit: ") + latest->unit);
    unitCaption_->setContentsMargins(0, 0, 0, inputs_.annotations.isEmpty() ? 0 : 6);
  }
  updateHostActions();
  // geometry() takes the raised row from the top, so the widget grows by the same amount and the
  // marks keep their height.
  plot_->setFixedHeight(inputs_.height + (anyRaised_ ? static_cast<int>(kRaisedRow) : 0));
  // Needed even though the height was just set: an unchanged height causes no resize event, and
  // the old picture would stay.
  plot_->invalidate();
  rebuildLegend();
  rebuildEventKey();
  stateChanged();
}

void TrendChart::rebuildLegend() {
  QLayout* flow = legend_->layout();
  // takeAt() only takes the item out of the layout; the widget remains a child of the legend and
  // has to be deleted separately.
  while (QLayoutItem* item = flow->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QList<LegendItem> items = inputs_.compact || points_.isEmpty()
                                      ? QList<LegendItem>{}
                                      : legendItems(prepared_, inputs_.bars, inputs_.band);
  QStringList spoken;
  for (const LegendItem& item : items) {
    auto* entry = new QWidget(legend_);
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new LegendSwatchWidget(item.swatch, item.color, entry), 0, Qt::AlignVCenter);
    QLabel* text = chartLabel(entry, kCaptionSize);
    text->setText(item.text);
    row->addWidget(text);
    flow->addWidget(entry);
    spoken << item.text;
  }
  // The texts are joined here so that assistive tools can read the legend as one phrase.
  legend_->setAccessibleName(spoken.join(QStringLiteral(", ")));
  legend_->setVisible(!items.isEmpty());
}

void TrendChart::rebuildEventKey() {
  QLayout* flow = eventKey_->layout();
  while (QLayoutItem* item = flow->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QList<EventKeyEntry> entries =
      inputs_.compact || points_.isEmpty() ? QList<EventKeyEntry>{} : eventKeyEntries(clusters_);
  // Starts so that the last kEventKeyShown entries appear; with fewer than that the difference is
  // negative and everything is shown.
  const qsizetype first = showAllEvents_ ? 0 : std::max<qsizetype>(0, entries.size() - kEventKeyShown);
  for (qsizetype i = first; i < entries.size(); ++i) {
    const EventKeyEntry& entry = entries[i];
    const QString line = AnnotationCluster::line(entry.event);
    auto* pill = new EventPill(entry.number, line, eventKey_);
    pill->setObjectName(QStringLiteral("chartEvent"));
    pill->setToolTip(QStringLiteral("Open the source of this event"));
    pill->setAccessibleName(QStringLiteral("Event %1: %2").arg(entry.number).arg(line));
    // A copy for the click handler, as the list of entries is gone by the time the pill is
    // pressed.
    const ChartAnnotation event = entry.event;
    connect(pill, &QAbstractButton::clicked, this, [this, event] { emit annotationActivated(event); });
    flow->addWidget(pill);
  }
  if (entries.size() > kEventKeyShown) {
    auto* toggle = new QPushButton(eventKey_);
    toggle->setObjectName(QStringLiteral("chartEventToggle"));
    toggle->setFlat(true);
    toggle->setCursor(Qt::PointingHandCursor);
    toggle->setFont(chartFont(font(), kCaptionSize));
    QPalette p = toggle->palette();
    p.setColor(QPalette::ButtonText, accentColor(palette()));
    toggle->setPalette(p);
    toggle->setText(showAllEvents_
                        ? QStringLiteral("Show fewer")
                        : QStringLiteral("+%1 earlier").arg(Fmt::count(entries.size() - kEventKeyShown)));
    connect(toggle, &QPushButton::clicked, this, [this] {
      showAllEvents_ = !showAllEvents_;
      // Rebuilding deletes this very button, so it waits until the click has been fully handled
      // and control is back in the event loop.
      QTimer::singleShot(0, this, &TrendChart::rebuildEventKey);
    });
    flow->addWidget(toggle);
  }
  eventKey_->setVisible(!entries.isEmpty());
}

bool TrendChart::canOpen() const {
  // Opening is offered only when someone listens. The answer can change at run time, and
  // connectNotify() and disconnectNotify() keep the tooltip in step with it.
  return isSignalConnected(QMetaMethod::fromSignal(&TrendChart::openRequested));
}

bool TrendChart::canShowAll() const {
  return isSignalConnected(QMetaMethod::fromSignal(&TrendChart::showAllRequested));
}

bool TrendChart::keySelectionValid() const {
  // The index is checked before it is used. The id then confirms that the entry at this position
  // is still the point that was selected.
  return keyIndex_ && *keyIndex_ >= 0 && *keyIndex_ < order_.size() &&
         pointAt(order_[*keyIndex_]).id == keyPointId_;
}

void TrendChart::clearKeySelection() {
  keyIndex_.reset();
  keyPointId_.clear();
}

// Index and id are set together, since keySelectionValid() needs both. The index must lie within
// order_.
void TrendChart::selectKeyIndex(int index) {
  keyIndex_ = index;
  keyPointId_ = pointAt(order_[index]).id;
}

// Decides the one point the chart shows, in order of precedence: the pointer, the keyboard
// selection, the date shared by a linked chart, and last a launch option. Overlay, tooltip and
// accessibility facets all ask here, so they agree.
std::optional<HoverRef> TrendChart::displayedHover() const {
  if (localHover_) return localHover_;
  if (keySelectionValid()) return order_[*keyIndex_];
  if (linkedDate_ && linkedDate_->value()) return timeIndex_.nearest(*linkedDate_->value(), prepared_);
  const ChartLaunchOptions& options = ChartLaunchOptions::current();
  if (!inputs_.compact && options.testHover)
    return timeIndex_.nearest(xDomain_.lower + *options.testHover * xDomain_.span(), prepared_);
  return std::nullopt;
}

std::optional<HoverRef> TrendChart::selectedMark() const {
  if (!selectedDate_ || !selectedDate_->value()) return std::nullopt;
  // The binding holds a date, not a point, so the nearest reading is marked even when none falls
  // exactly on that date.
  return timeIndex_.nearest(*selectedDate_->value(), prepared_);
}

QString TrendChart::accessibleSummary() const {
  return accessibilitySummary(points_, inputs_.range, *period_);
}

QString TrendChart::accessibleValue() const {
  // Speaks of the keyboard selection alone; a hover by pointer gives an empty value.
  if (inputs_.compact || !keySelectionValid()) return {};
  const HoverRef ref = order_[*keyIndex_];
  return spoken(pointAt(ref), prepared_[ref.series]);
}

std::optional<QPointF> TrendChart::plotPosition(HoverRef ref) const {
  return plot_->position(ref);
}

QWidget* TrendChart::plotWidget() const {
  return plot_;
}

void TrendChart::step(std::optional<int> by, std::optional<int> to) {
  if (inputs_.compact) return;
  // Where stepping starts from when the pointer or a selected date already marks a place; the
  // pointer comes first.
  std::optional<Instant> anchor;
  if (localHover_)
    anchor = pointAt(*localHover_).date;
  else if (selectedDate_ && selectedDate_->value())
    anchor = selectedDate_->value();
  const std::optional<int> current = keyIndex_;
  const std::optional<int> target = stepTarget(order_, prepared_, current, anchor, by, to);
  if (!target) return;
  // The pointer's point has precedence in displayedHover(), so it must go or the step would not
  // show.
  localHover_.reset();
  // Must come before the linked date is set: that change calls linkedChanged(), which drops a
  // keyboard selection whose date differs from the new one.
  selectKeyIndex(*target);
  const HoverRef ref = order_[*target];
  const Instant date = pointAt(ref).date;
  if (linkedDate_) linkedDate_->setValue(date);
  if (selectedDate_) selectedDate_->setValue(date);
  // The spoken position counts from 1, while the target counts from 0.
  announce(spoken(pointAt(ref), prepared_[ref.series], *target + 1, static_cast<int>(order_.size())));
  stateChanged();
}

void TrendChart::announce(const QString& text) {
  // Kept whether or not an assistive tool is running.
  lastAnnouncement_ = text;
  // No announcement event exists here: the value change is what assistive tools read out.
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(plot_, text);
    QAccessible::updateAccessibility(&event);
  }
}

void TrendChart::linkedChanged() {
  const std::optional<Instant> linked = linkedDate_ ? linkedDate_->value() : std::nullopt;
  // A date this chart set itself in step() matches its selection and keeps it; a date from another
  // chart, or none, ends it.
  if (keyIndex_ && (!keySelectionValid() || linked != pointAt(order_[*keyIndex_]).date)) clearKeySelection();
  stateChanged();
}

void TrendChart::stateChanged() {
  // The destructor sets the plot to null, so a change that arrives afterwards is dropped here.
  if (!plot_) return;
  plot_->update();
  updateTooltip();
}

// Fills, places and shows the tooltip for the displayed point, or hides it when there is none. It
// runs on each state change, so the content follows pointer and keys.
void TrendChart::updateTooltip() {
  const std::optional<HoverRef> hover =
      plot_->isVisible() || !points_.isEmpty() ? displayedHover() : std::nullopt;
  if (!hover) {
    tooltip_->hide();
    return;
  }
  const ChartPoint& point = pointAt(*hover);
  TooltipContext context;
  context.compact = inputs_.compact;
  // The pointer has precedence, so a keyboard selection counts as stepping only while nothing is
  // hovered.
  context.keyStepping = keySelectionValid() && !localHover_;
  context.canOpen = canOpen();
  context.hasSelection = selectedDate_ != nullptr;
  tooltip_->setContent(tooltipContent(point, prepared_[hover->series], context),
                       prepared_[hover->series].color.resolve(palette()), inputs_.compact);
  const std::optional<QPointF> at = plot_->position(*hover);
  if (!at) {
    tooltip_->hide();
    return;
  }
  const double width = plot_->width();
  const TooltipPlacement placement = tooltipPlacement(at->x(), width);
  const QSize size = tooltip_->sizeHint();
  // The tooltip widget includes a margin for its shadow, and the placement refers to the visible
  // box. On the trailing side with a width of 400 and an inset of 50, the box ends at 350 and the
  // shadow reaches beyond it.
  const int shadow = ChartTooltip::kShadow;
  const int left = placement.trailing ? static_cast<int>(width - placement.inset) - size.width() + shadow
                                      : static_cast<int>(placement.inset) - shadow;
  // The placement is in the plot's coordinates, but the tooltip is a child of the chart, so the
  // corner is mapped. Moving up by the shadow lines the box up with the plot's top.
  tooltip_->setGeometry(QRect(plot_->mapTo(this, QPoint(left, -shadow)), size));
  tooltip_->show();
  // Keeps it above its sibling widgets, which it may overlap.
  tooltip_->raise();
}

void TrendChart::updateHostActions() {
  // The button needs three things: no points, a range that is not already all time, and a host
  // that listens for the request.
  showAll_->setVisible(points_.isEmpty() && inputs_.range.value() != TimeRange::all && canShowAll());
  updateTooltip();
}

void TrendChart::connectNotify(const QMetaMethod& signal) {
  QWidget::connectNotify(signal);
  // What the chart offers depends on what the host listens to ("Show All Time", the hints).
  if (signal == QMetaMethod::fromSignal(&TrendChart::showAllRequested) ||
      signal == QMetaMethod::fromSignal(&TrendChart::openRequested))
    updateHostActions();
}

void TrendChart::disconnectNotify(const QMetaMethod& signal) {
  QWidget::disconnectNotify(signal);
  // A listener being destroyed calls this with a signal lock held, and asking which signals
  // are still connected would take that lock again: look once control is back in the loop.
  // An invalid method means every connection went at once.
  if (!signal.isValid() || signal == QMetaMethod::fromSignal(&TrendChart::showAllRequested) ||
      signal == QMetaMethod::fromSignal(&TrendChart::openRequested))
    QMetaObject::invokeMethod(this, &TrendChart::updateHostActions, Qt::QueuedConnection);
}

}  // namespace orvane::app
