/*
 * Paints medications as rows of dots and bars over a common time axis, with a filter, a range
 * picker, a legend and a footer about the hovered row. A change of filter, range, custom period or
 * medications leads to refresh(), which starts a query or, while the view is hidden, marks it
 * stale. The answer goes to apply(), which replaces entries, marks and domain together and resets
 * the list. The axis and the row delegate read these from the view as they paint, so they must be
 * repainted after a change.
 */
#include "screens/clinical/medication_timeline_view.h"
#include "kit/preferences.h"

#include <utility>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "charts/range_picker.h"
#include "kit/chart_palette.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/palette.h"
#include "kit/row_list.h"
#include "model/app_model.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

// The factory passes no name width, so a view built through the registry gets the constructor's
// default.
ORVANE_REGISTER_VIEW(QStringLiteral("medicationTimeline"), [](AppModel& model, QWidget* parent) {
  return new MedicationTimelineView(model, parent);
});

using FormWidgets::secondaryColour;

QColor rowColour(const QPalette& palette, const Clinical::Medication& med) {
  return med.isActive ? SeriesColor::documents.resolve(palette)
                      : Palettes::tint(palette.color(QPalette::PlaceholderText), 0.65);
}

// The axis line: the tick labels centred over their dates.
class Axis : public QWidget {
 public:
  // Only a reference to the view is kept, and the domain is read at each paint; whoever changes
  // the domain has to call update() on this widget.
  Axis(const MedicationTimelineView& view, QWidget* parent) : QWidget(parent), view_(view) {
    setFixedHeight(18);
    setObjectName(QStringLiteral("timelineAxis"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    painter.setFont(font);
    painter.setPen(secondaryColour(this));
    for (const MedicationTimeline::Tick& tick : MedicationTimeline::ticks(view_.domain())) {
      // The label is centred on its date: on an axis 600 wide, a tick at fraction 0.25 stands at x
      // 150, and a label 40 wide runs from 130 to 170.
      const double x = width() * view_.domain().fraction(tick.date);
      const int w = painter.fontMetrics().horizontalAdvance(tick.label);
      painter.drawText(QRectF(x - w / 2.0, 0, w, height()), Qt::AlignCenter, tick.label);
    }
  }

 private:
  const MedicationTimelineView& view_;
};

// The shown medications, one row each; the text a screen reader reads is the row's summary.
class RowsModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Keeps a pointer to the caller's vector, not a copy, so the vector must outlive the model. The
  // view passes its own member and has to call this again whenever it replaces the contents, since
  // only the reset tells the list that its rows changed.
  void setEntries(const std::vector<MedicationTimeline::Entry>* entries) {
    beginResetModel();
    entries_ = entries;
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A valid parent has no children, as the list is flat. Before the first setEntries() there are
    // no rows either.
    return parent.isValid() || !entries_ ? 0 : static_cast<int>(entries_->size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!entries_ || !index.isValid() || index.row() >= rowCount()) return {};
    const MedicationTimeline::Entry& entry = (*entries_)[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(entry.med.name);
    if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
      return MedicationTimeline::accessibleLabel(entry.med);
    return {};
  }

 private:
  const std::vector<MedicationTimeline::Entry>* entries_ = nullptr;
};

// One medication: its name and dose, then the canvas of dots and bars, painted; thousands of
// medications cost no widgets.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(const MedicationTimelineView& view, int nameWidth, QObject* parent)
      : QStyledItemDelegate(parent), view_(view), nameWidth_(nameWidth) {}
  // Leaves 4 pixels above and below the 30 pixel canvas: (38 - 30) / 2 = 4.
  static constexpr int rowHeight = 38;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), rowHeight};
  }

  // Paints from the view's entries and marks, not from the model's data, using the row number for
  // both. Row n of the marks must therefore belong to row n of the entries.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= view_.shown().size()) return;
    const MedicationTimeline::Entry& entry = view_.shown()[row];
    const MedicationTimelineView::Marks& marks = view_.marks(row);
    const QPalette& palette = option.palette;
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // The painter is shared by the rows, so the shifted origin, the font and the pens set below
    // are undone by restore() at the end. Everything in between is in coordinates relative to the
    // row's top left corner.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(option.rect.topLeft());
    const double width = option.rect.width();
    const double height = option.rect.height();
    const QRectF all(0, 0, width, height - 1);
    if (view_.hovered() == entry.id || (option.state & QStyle::State_HasFocus))
      RowList::paintWash(*painter, all, palette, 0.10);
    painter->setPen(QPen(Palettes::tint(secondary, 0.4), 1));
    // Half a pixel up, the 1 pixel line covers exactly the row's last pixel line: in a row 38 high
    // it is centred on 37.5 and fills 37 to 38. The hover wash stops one pixel short to leave it
    // free.
    painter->drawLine(QPointF(0, height - 0.5), QPointF(width, height - 0.5));

    // Name column.
    const QRectF names(4, 0, nameWidth_ - 10, height);
    const QString name = QString::fromStdString(entry.med.name);
    const QString detail = QString::fromStdString(entry.med.detail);
    painter->setFont(option.font);
    painter->setPen(palette.color(QPalette::WindowText));
    const QFontMetrics fm(option.font);
    QFont small = option.font;
    small.setPointSizeF(small.pointSizeF() * 0.78);
    const QFontMetrics sm(small);
    const double textHeight = fm.height() + (detail.isEmpty() ? 0 : sm.height());
    // Centres the name and dose as one block. With line heights 16 and 12 the block starts at (38
    // - 28) / 2 = 5; without a dose the name alone starts at 11.
    const double top = (height - textHeight) / 2;
    painter->drawText(QRectF(names.left(), top, names.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      fm.elidedText(name, Qt::ElideRight, static_cast<int>(names.width())));
    if (!detail.isEmpty()) {
      painter->setFont(small);
      painter->setPen(secondary);
      painter->drawText(QRectF(names.left(), top + fm.height(), names.width(), sm.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        sm.elidedText(detail, Qt::ElideRight, static_cast<int>(names.width())));
    }

    // Canvas: grid, bars, hollow dots, filled dots.
    const QRectF canvas(nameWidth_, (height - 30) / 2.0, width - nameWidth_ - 4, 30);
    const MedicationTimeline::Domain& d = view_.domain();
    const double w = canvas.width();
    const double h = canvas.height();
    // The axis uses the same fraction over the same width, which is what puts dots under their
    // tick labels. In a list 800 wide with a name column of 200 the canvas is 596 wide, and
    // fraction 0.5 falls on 200 + 298 = 498.
    auto x = [&](Instant t) { return canvas.left() + w * d.fraction(t); };
    const double mid = canvas.top() + h / 2;
    painter->setPen(QPen(Palettes::tint(secondary, 0.15), 0.5));
    for (const MedicationTimeline::Tick& tick : MedicationTimeline::ticks(d))
      painter->drawLine(QPointF(x(tick.date), canvas.top()), QPointF(x(tick.date), canvas.bottom()));
    const QColor c = rowColour(palette, entry.med);
    painter->setPen(Qt::NoPen);
    painter->setBrush(Palettes::tint(c, 0.55));
    for (const MedicationTimeline::Segment& s : marks.segments) {
      // Segments that are empty or run backwards have no length to draw.
      if (!(s.to > s.from)) continue;
      const double x1 = std::max(canvas.left(), x(s.from));
      const double x2 = std::min(canvas.right(), x(s.to));
      // Bars are cut to the canvas, so they never run into the name column. On a canvas from 200
      // to 796, ends at 150 and 300 give a bar from 200 to 300; ends at 100 and 150 give 200 and
      // 150, and nothing is drawn.
      if (x1 < x2) painter->drawRoundedRect(QRectF(x1, mid - 3.5, x2 - x1, 7), 3.5, 3.5);
    }
    // Filling with the window colour hides the bar beneath, so the dot still looks hollow when it
    // lies on one.
    painter->setBrush(palette.color(QPalette::Window));
    painter->setPen(QPen(c, 1.5));
    for (Instant t : marks.other) {
      // Dots outside the domain are dropped rather than moved to its edge, where they would show a
      // wrong date. Both bounds count as inside.
      if (t < d.lower || t > d.upper) continue;
      painter->drawEllipse(QRectF(x(t) - 4, mid - 4, 8, 8));
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(c);
    // Drawn last, so a filled dot stays visible where a hollow one falls on the same date.
    for (const MedicationTimeline::Taken& t : marks.taken) {
      if (t.date < d.lower || t.date > d.upper) continue;
      painter->drawEllipse(QRectF(x(t.date) - 4.5, mid - 4.5, 9, 9));
    }
    painter->restore();
  }

 private:
  const MedicationTimelineView& view_;
  int nameWidth_;
};

// A legend swatch and its text.
QWidget* legendItem(const std::function<void(QPainter&, const QRectF&)>& swatch, const QString& text,
                    QWidget* parent) {
  auto* item = new QWidget(parent);
  auto* layout = new QHBoxLayout(item);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(5);
  class Swatch : public QWidget {
   public:
    // Holds its own copy of the drawing function, which is called at each paint, long after
    // legendItem() has returned.
    Swatch(std::function<void(QPainter&, const QRectF&)> draw, QWidget* parent)
        : QWidget(parent), draw_(std::move(draw)) {
      setFixedSize(16, 10);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      draw_(painter, QRectF(rect()));
    }

   private:
    std::function<void(QPainter&, const QRectF&)> draw_;
  };
  layout->addWidget(new Swatch(swatch, item));
  auto* label = new QLabel(text, item);
  label->setTextFormat(Qt::PlainText);
  QFont font = label->font();
  font.setPointSizeF(font.pointSizeF() * 0.88);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(label);
  return item;
}

}  // namespace

// Builds the widgets first and connects them afterwards, so setting the picker's first value does
// not write back to the model. The closing refresh() finds the view not yet visible and only marks
// it stale; the first query runs from showEvent().
MedicationTimelineView::MedicationTimelineView(AppModel& model, QWidget* parent, int nameWidth)
    : QWidget(parent), model_(model), nameWidth_(nameWidth) {
  setObjectName(QStringLiteral("medicationTimeline"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);

  auto* top = new QHBoxLayout;
  filter_ = new SearchField(model_, QStringLiteral("Filter medications"), this);
  filter_->setObjectName(QStringLiteral("timelineFilter"));
  filter_->setMaximumWidth(240);
  top->addWidget(filter_);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("timelineCount"));
  count_->setTextFormat(Qt::PlainText);
  count_->setForegroundRole(QPalette::PlaceholderText);
  top->addWidget(count_);
  top->addStretch(1);
  picker_ = new RangePicker(this, &CustomPeriod::shared());
  picker_->setObjectName(QStringLiteral("timelineRange"));
  picker_->setRaw(MedicationTimeline::range(model_.range(Preferences::rangeMeds)).rawValue());
  top->addWidget(picker_);
  column->addLayout(top);

  auto* legend = new QWidget(this);
  auto* flow = new FlowLayout(legend, 14, 4);
  const QColor current = SeriesColor::documents.resolve(palette());
  const QColor earlier = Palettes::tint(secondaryColour(this), 0.6);
  auto bar = [](QColor colour) {
    return [colour](QPainter& p, const QRectF& r) {
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      p.drawRoundedRect(QRectF(0, (r.height() - 7) / 2, 16, 7), 3, 3);
    };
  };
  flow->addWidget(legendItem(bar(current),
                             QStringLiteral("Current at the latest mention, in the past two years"), legend));
  flow->addWidget(legendItem(bar(earlier), QStringLiteral("Earlier, finished or stopped"), legend));
  const QColor ring = secondaryColour(this);
  flow->addWidget(legendItem(
      [ring](QPainter& p, const QRectF& r) {
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        // The outline is inset by half its 1.5 pen, so the ring's outer edge measures 7.5 + 1.5 =
        // 9 pixels and fits the swatch, which is 10 high.
        p.drawEllipse(QRectF(0.75, (r.height() - 9) / 2 + 0.75, 7.5, 7.5));
      },
      QStringLiteral("Asked about, offered or only named — not recorded as taken"), legend));
  column->addWidget(legend);

  body_ = new QStackedWidget(this);
  empty_ = new EmptyState(QStringLiteral("pills"), QString(), QString(), body_);
  empty_->setObjectName(QStringLiteral("timelineEmpty"));
  // The page order matters: apply() picks page 0 for the empty state and page 1 for the chart by
  // number.
  body_->addWidget(empty_);
  auto* chart = new QWidget(body_);
  auto* chartColumn = new QVBoxLayout(chart);
  chartColumn->setContentsMargins(0, 0, 0, 0);
  chartColumn->setSpacing(0);
  auto* axisLine = new QHBoxLayout;
  axisLine->setSpacing(0);
  axisLine->addSpacing(nameWidth_);
  axis_ = new Axis(*this, chart);
  axisLine->addWidget(axis_, 1);
  chartColumn->addLayout(axisLine);
  rows_ = new QListView(chart);
  rows_->setObjectName(QStringLiteral("timelineRows"));
  // The rows stand on the window's background, as the rest of the tab.
  RowList::setUp(rows_);
  // Lets the list measure one row instead of thousands. This holds only while sizeHint() gives the
  // same height for each row.
  rows_->setUniformItemSizes(true);
  // The axis spans exactly the rows' canvas: beside the scroll bar while there is one (only when
  // the rows are more than the tab shows).
  const auto alignAxis = [this, axisLine](int minimum, int maximum) {
    // The 4 added below matches the gap the delegate leaves right of its canvas. With a scroll bar
    // 14 wide the right margin becomes 18; without one it is 4.
    const int bar = maximum > minimum ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
    axisLine->setContentsMargins(0, 0, bar + 4, 0);
  };
  // rangeChanged comes only when the range changes, so the margin for a list without a scroll bar
  // is set here first.
  alignAxis(0, 0);
  connect(rows_->verticalScrollBar(), &QScrollBar::rangeChanged, this, alignAxis);
  rowsModel_ = new RowsModel(rows_);
  rows_->setModel(rowsModel_);
  rows_->setItemDelegate(new RowDelegate(*this, nameWidth_, rows_));
  // Mouse events arrive at the viewport and key events at the list itself, so eventFilter() has to
  // watch both.
  rows_->viewport()->installEventFilter(this);
  rows_->installEventFilter(this);
  connect(rows_, &QListView::entered, this, [this](const QModelIndex& index) { setHovered(idAt(index)); });
  connect(rows_, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (const auto id = idAt(index)) emit medicationSelected(*id);
  });
  chartColumn->addWidget(rows_, 1);
  footer_ = new QLabel(chart);
  footer_->setObjectName(QStringLiteral("timelineFooter"));
  footer_->setTextFormat(Qt::PlainText);
  footer_->setWordWrap(true);
  // Keeps the rows above from shifting when the footer switches between texts that fit into 34
  // pixels.
  footer_->setMinimumHeight(34);
  footer_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  chartColumn->addWidget(footer_);
  body_->addWidget(chart);
  column->addWidget(body_, 1);

  connect(filter_, &QLineEdit::textChanged, this, &MedicationTimelineView::refresh);
  // The picker only writes to the model. The rows follow from the model's rangeChanged below, so a
  // range set elsewhere takes the same way and also updates the picker.
  connect(picker_, &RangePicker::rawChanged, this,
          [this](const QString& raw) { model_.setRange(Preferences::rangeMeds, raw); });
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    if (key != MedicationTimeline::rangeKey) return;
    picker_->setRaw(MedicationTimeline::range(model_.range(Preferences::rangeMeds)).rawValue());
    refresh();
  });
  connect(&model_, &AppModel::medicationsChanged, this, &MedicationTimelineView::refresh);
  connect(&CustomPeriod::shared(), &CustomPeriod::changed, this, &MedicationTimelineView::refresh);
  refresh();
}

// Goes through the field, whose textChanged starts the refresh; setting the text it already holds
// does nothing.
void MedicationTimelineView::setFilter(const QString& text) {
  filter_->setText(text);
}

void MedicationTimelineView::setHovered(const std::optional<QString>& id) {
  // Pointer moves over blank space call this again and again, so an unchanged id returns before
  // the repaint and the footer's search.
  if (hover_ == id) return;
  hover_ = id;
  rows_->viewport()->update();
  refreshFooter();
}

// Gives nothing for an invalid index, such as the current index of a list without a current row,
// so callers need no check of their own.
std::optional<QString> MedicationTimelineView::idAt(const QModelIndex& index) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= entries_.size()) return std::nullopt;
  return entries_[static_cast<std::size_t>(index.row())].id;
}

bool MedicationTimelineView::eventFilter(QObject* watched, QEvent* event) {
  // The pointer leaves a row by leaving the list or by moving onto the blank space under the last
  // row, where the list reports no row entered.
  if (watched == rows_->viewport() && event->type() == QEvent::Leave) setHovered(std::nullopt);
  if (watched == rows_->viewport() && event->type() == QEvent::MouseMove &&
      !rows_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).isValid())
    setHovered(std::nullopt);
  if (watched == rows_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
      if (const auto id = idAt(rows_->currentIndex())) emit medicationSelected(*id);
      // Taken even when no row is current, so the list does not act on these keys as well. Other
      // keys, the arrows among them, go on to the list.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MedicationTimelineView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt already counts the widget as visible during its show event, so refresh() gets past its own
  // visibility check here.
  if (stale_) refresh();
}

void MedicationTimelineView::refresh() {
  // Thousands of medications take a while to sort: a hidden tab does it when it is shown.
  stale_ = !isVisible();
  if (stale_) return;
  CustomPeriod& period = CustomPeriod::shared();
  const TimeRange timeRange = MedicationTimeline::range(model_.range(Preferences::rangeMeds));
  const QString filter = filter_->text();
  // The rows shown stay until the new ones arrive.
  refreshing_ = true;
  // The refreshing flag is set before this call, so that apply() has the last word on it even if
  // the answer comes at once. The callback carries the range and filter the query was made with,
  // so the count and empty texts describe the rows that arrived, not what has been typed since.
  MedicationTimeline::find(
      model_, this, MedicationTimeline::query(timeRange, period, filter),
      [this, timeRange, filter](std::vector<MedicationTimeline::Entry> shown, std::vector<Marks> marks) {
        apply(std::move(shown), std::move(marks), timeRange, filter);
      });
}

// Replaces the data first and tells the widgets afterwards. Entries and marks change together
// because the delegate pairs them by row, and the domain is worked out from the new entries.
void MedicationTimelineView::apply(std::vector<MedicationTimeline::Entry> shown, std::vector<Marks> marks,
                                   TimeRange timeRange, const QString& filter) {
  CustomPeriod& period = CustomPeriod::shared();
  refreshing_ = false;
  entries_ = std::move(shown);
  marks_ = std::move(marks);
  domain_ = MedicationTimeline::domain(entries_, timeRange, period, currentInstant());
  count_->setText(MedicationTimeline::header(entries_.size(), filter, timeRange.phrase(period)));

  // The address is the same each time; the call is needed for the reset, which makes the list
  // count and paint its rows anew.
  static_cast<RowsModel*>(rowsModel_)->setEntries(&entries_);
  empty_->setTitle(MedicationTimeline::emptyTitle(filter));
  empty_->setDescription(MedicationTimeline::emptyDescription(filter));
  body_->setCurrentIndex(entries_.empty() ? 0 : 1);
  axis_->update();
  refreshFooter();
  // Sent last, when the flag, rows and page are up to date, and also when there are no entries, so
  // that a listener waiting for the refresh to end is not left waiting.
  emit entriesShown();
}

void MedicationTimelineView::refreshFooter() {
  // Stays null when no row is hovered or the model no longer has the id; the footer then shows the
  // help text.
  const Clinical::Medication* med = nullptr;
  if (hover_) {
    for (const auto& m : model_.medications()) {
      if (QString::fromStdString(m.id) == *hover_) {
        med = &m;
        break;
      }
    }
  }
  // Starts from the view's font each time, so the 0.88 for the help text does not shrink it
  // further with each call.
  QFont font = this->font();
  if (med) {
    footer_->setText(MedicationTimeline::hoverLine(*med));
    footer_->setForegroundRole(QPalette::WindowText);
  } else {
    footer_->setText(MedicationTimeline::helpText());
    footer_->setForegroundRole(QPalette::PlaceholderText);
    font.setPointSizeF(font.pointSizeF() * 0.88);
  }
  footer_->setFont(font);
}

}  // namespace orvane::app
