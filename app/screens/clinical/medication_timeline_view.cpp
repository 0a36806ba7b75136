#include "screens/clinical/medication_timeline_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "charts/range_picker.h"
#include "kit/chart_palette.h"
#include "kit/clickable_row.h"
#include "kit/empty_state.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "shell/registry.h"
#include "shell/search_field.h"

namespace orvane::app {

namespace {

ORVANE_REGISTER_VIEW(QStringLiteral("medicationTimeline"), [](AppModel& model, QWidget* parent) {
  return new MedicationTimelineView(model, parent);
});

using namespace MedicationTimeline;

QColor secondary(const QWidget* w) {
  return w->palette().color(QPalette::PlaceholderText);
}

QColor rowColour(const QWidget* w, const Clinical::Medication& med) {
  return med.isActive ? SeriesColor::documents.resolve(w->palette()) : Palettes::tint(secondary(w), 0.65);
}

// The axis line: the tick labels centred over their dates.
class Axis : public QWidget {
 public:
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
    painter.setPen(secondary(this));
    for (const Tick& tick : ticks(view_.domain())) {
      const double x = width() * view_.domain().fraction(tick.date);
      const int w = painter.fontMetrics().horizontalAdvance(tick.label);
      painter.drawText(QRectF(x - w / 2.0, 0, w, height()), Qt::AlignCenter, tick.label);
    }
  }

 private:
  const MedicationTimelineView& view_;
};

// One medication: its name and dose, then the canvas of dots and bars.
class TimelineRow : public ClickableRow {
 public:
  TimelineRow(MedicationTimelineView& view, const Entry& entry, int nameWidth, QWidget* parent)
      : ClickableRow(parent), view_(view), entry_(entry), nameWidth_(nameWidth) {
    setObjectName(QStringLiteral("timelineRow"));
    setAccessibleName(accessibleLabel(entry.med));
    setFixedHeight(38);
    setCursor(Qt::PointingHandCursor);
  }
  const Entry& entry() const { return entry_; }

 protected:
  void enterEvent(QEnterEvent* event) override {
    ClickableRow::enterEvent(event);
    view_.setHovered(entry_.id);
  }
  void leaveEvent(QEvent* event) override {
    ClickableRow::leaveEvent(event);
    if (view_.hovered() == entry_.id) view_.setHovered(std::nullopt);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all = QRectF(rect()).adjusted(0, 0, 0, -1);
    if (view_.hovered() == entry_.id) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Palettes::tint(palette().color(QPalette::Highlight), 0.10));
      painter.drawRoundedRect(all, 6, 6);
    }
    painter.setPen(QPen(Palettes::tint(secondary(this), 0.4), 1));
    painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));

    // Name column.
    const QRectF names(4, 0, nameWidth_ - 10, height());
    const QString name = QString::fromStdString(entry_.med.name);
    const QString detail = QString::fromStdString(entry_.med.detail);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics fm(font());
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.78);
    const QFontMetrics sm(small);
    const double textHeight = fm.height() + (detail.isEmpty() ? 0 : sm.height());
    const double top = (height() - textHeight) / 2;
    painter.drawText(QRectF(names.left(), top, names.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(name, Qt::ElideRight, static_cast<int>(names.width())));
    if (!detail.isEmpty()) {
      painter.setFont(small);
      painter.setPen(secondary(this));
      painter.drawText(QRectF(names.left(), top + fm.height(), names.width(), sm.height()),
                       Qt::AlignLeft | Qt::AlignVCenter,
                       sm.elidedText(detail, Qt::ElideRight, static_cast<int>(names.width())));
      painter.setFont(font());
    }

    // Canvas: grid, bars, hollow dots, filled dots.
    const QRectF canvas(nameWidth_, (height() - 30) / 2.0, width() - nameWidth_ - 4, 30);
    const Domain& d = view_.domain();
    const double w = canvas.width();
    const double h = canvas.height();
    auto x = [&](Instant t) { return canvas.left() + w * d.fraction(t); };
    const double mid = canvas.top() + h / 2;
    painter.setPen(QPen(Palettes::tint(secondary(this), 0.15), 0.5));
    for (const Tick& tick : ticks(d))
      painter.drawLine(QPointF(x(tick.date), canvas.top()), QPointF(x(tick.date), canvas.bottom()));
    const QColor c = rowColour(this, entry_.med);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palettes::tint(c, 0.55));
    for (const Segment& s : entry_.segments()) {
      if (!(s.to > s.from)) continue;
      const double x1 = std::max(canvas.left(), x(s.from));
      const double x2 = std::min(canvas.right(), x(s.to));
      if (x1 < x2) painter.drawRoundedRect(QRectF(x1, mid - 3.5, x2 - x1, 7), 3.5, 3.5);
    }
    painter.setBrush(palette().color(QPalette::Window));
    painter.setPen(QPen(c, 1.5));
    for (Instant t : entry_.other()) {
      if (t < d.lower || t > d.upper) continue;
      painter.drawEllipse(QRectF(x(t) - 4, mid - 4, 8, 8));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
    for (const Taken& t : entry_.taken()) {
      if (t.date < d.lower || t.date > d.upper) continue;
      painter.drawEllipse(QRectF(x(t.date) - 4.5, mid - 4.5, 9, 9));
    }
  }

 private:
  MedicationTimelineView& view_;
  Entry entry_;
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
  picker_->setRaw(range(model_.range(rangeKey, QStringLiteral("All"))).rawValue());
  top->addWidget(picker_);
  column->addLayout(top);

  auto* legend = new QWidget(this);
  auto* flow = new FlowLayout(legend, 14, 4);
  const QColor current = SeriesColor::documents.resolve(palette());
  const QColor earlier = Palettes::tint(secondary(this), 0.6);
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
  const QColor ring = secondary(this);
  flow->addWidget(legendItem(
      [ring](QPainter& p, const QRectF& r) {
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0.75, (r.height() - 9) / 2 + 0.75, 7.5, 7.5));
      },
      QStringLiteral("Asked about, offered or only named — not recorded as taken"), legend));
  column->addWidget(legend);

  body_ = new QStackedWidget(this);
  empty_ = new EmptyState(QStringLiteral("pills"), QString(), QString(), body_);
  empty_->setObjectName(QStringLiteral("timelineEmpty"));
  body_->addWidget(empty_);
  auto* chart = new QWidget(body_);
  auto* chartColumn = new QVBoxLayout(chart);
  chartColumn->setContentsMargins(0, 0, 0, 0);
  chartColumn->setSpacing(0);
  auto* axisLine = new QHBoxLayout;
  // The axis spans exactly the rows' canvas: they stand beside a vertical scroll bar.
  axisLine->setContentsMargins(0, 0, style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4, 0);
  axisLine->setSpacing(0);
  axisLine->addSpacing(nameWidth_);
  axis_ = new Axis(*this, chart);
  axisLine->addWidget(axis_, 1);
  chartColumn->addLayout(axisLine);
  auto* scroll = new QScrollArea(chart);
  scroll->setObjectName(QStringLiteral("timelineRows"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  rows_ = new QWidget(scroll);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(0, 0, 0, 0);
  rowsLayout_->setSpacing(0);
  scroll->setWidget(rows_);
  chartColumn->addWidget(scroll, 1);
  footer_ = new QLabel(chart);
  footer_->setObjectName(QStringLiteral("timelineFooter"));
  footer_->setTextFormat(Qt::PlainText);
  footer_->setWordWrap(true);
  footer_->setMinimumHeight(34);
  footer_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  chartColumn->addWidget(footer_);
  body_->addWidget(chart);
  column->addWidget(body_, 1);

  connect(filter_, &QLineEdit::textChanged, this, &MedicationTimelineView::refresh);
  connect(picker_, &RangePicker::rawChanged, this,
          [this](const QString& raw) { model_.setRange(rangeKey, raw); });
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    if (key != rangeKey) return;
    picker_->setRaw(range(model_.range(rangeKey, QStringLiteral("All"))).rawValue());
    refresh();
  });
  connect(&model_, &AppModel::medicationsChanged, this, &MedicationTimelineView::refresh);
  connect(&CustomPeriod::shared(), &CustomPeriod::changed, this, &MedicationTimelineView::refresh);
  refresh();
}

void MedicationTimelineView::setFilter(const QString& text) {
  filter_->setText(text);
}

void MedicationTimelineView::setHovered(const std::optional<QString>& id) {
  if (hover_ == id) return;
  hover_ = id;
  for (auto* row : rows_->findChildren<ClickableRow*>()) row->update();
  refreshFooter();
}

void MedicationTimelineView::refresh() {
  CustomPeriod& period = CustomPeriod::shared();
  const TimeRange timeRange = range(model_.range(rangeKey, QStringLiteral("All")));
  const QString filter = filter_->text();
  entries_ = MedicationTimeline::entries(model_.medications(), timeRange, period, filter);
  domain_ = MedicationTimeline::domain(entries_, timeRange, period, currentInstant());
  count_->setText(header(entries_.size(), filter, timeRange.phrase(period)));

  while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Entry& entry : entries_) {
    auto* row = new TimelineRow(*this, entry, nameWidth_, rows_);
    connect(row, &ClickableRow::clicked, this, [this, id = entry.id] { emit medicationSelected(id); });
    rowsLayout_->addWidget(row);
  }
  rowsLayout_->addStretch(1);
  empty_->setTitle(emptyTitle(filter));
  empty_->setDescription(emptyDescription(filter));
  body_->setCurrentIndex(entries_.empty() ? 0 : 1);
  axis_->update();
  refreshFooter();
}

void MedicationTimelineView::refreshFooter() {
  const Clinical::Medication* med = nullptr;
  if (hover_) {
    for (const auto& m : model_.medications()) {
      if (QString::fromStdString(m.id) == *hover_) {
        med = &m;
        break;
      }
    }
  }
  QFont font = this->font();
  if (med) {
    footer_->setText(hoverLine(*med));
    footer_->setForegroundRole(QPalette::WindowText);
  } else {
    footer_->setText(helpText());
    footer_->setForegroundRole(QPalette::PlaceholderText);
    font.setPointSizeF(font.pointSizeF() * 0.88);
  }
  footer_->setFont(font);
}

}  // namespace orvane::app
