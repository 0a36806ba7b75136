/*
 * Builds the card once, in the constructor, from the shared conversion of the chart: the title, a
 * trend chart for each unit, and a button that opens the table of values. The table stays null
 * until it is first opened, and is afterwards only shown or hidden. One date selection, created
 * before the charts, is handed to each of them and later to the table, which keeps them in step.
 */
#include "screens/ask/chat_chart_view.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/chart_binding.h"
#include "charts/trend_chart.h"
#include "kit/elided_label.h"
#include "kit/form_widgets.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/chat_chart_data.h"
#include "shell/readings_table.h"

namespace orvane::app {

ChatChartView::ChatChartView(AppModel& model, const SharedChart& shared, QWidget* parent)
    : QWidget(parent), model_(model), plotted_(ChatChartData::plotted(shared)) {
  setObjectName(QStringLiteral("chatChart"));
  // A reference into the shared conversion, which the card holds for its whole life.
  const ChatChart& chart = *plotted_->points;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  auto* icon = FormWidgets::symbol(QStringLiteral("chart.xyaxis.line"), QColor(), 16, this);
  // At most two lines, the rest elided: a long title stays inside the card.
  auto* title = new ElidedLabel(QString::fromStdString(chart.title), 2, this);
  title->setObjectName(QStringLiteral("chatChartTitle"));
  title->setToolTip(plainToolTip(title->text()));
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  titleRow->addWidget(icon);
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  const QStringList& units = plotted_->units;
  // Two separate bindings: the linked date ties the charts to each other and is set only when
  // there are at least two, while the selected date is given to every chart, since the table uses
  // it as well.
  auto* linked = new ChartDateBinding(this);
  selected_ = new ChartDateBinding(this);
  for (const QString& unit : units) {
    const QString caption = ChatChartData::caption(plotted_->series, unit, static_cast<int>(units.size()));
    // A chart with one unit that is empty gets an empty caption; skipping the label avoids a blank
    // line and its spacing.
    if (!caption.isEmpty()) {
      auto* label = new QLabel(caption, this);
      label->setTextFormat(Qt::PlainText);
      label->setForegroundRole(QPalette::PlaceholderText);
      column->addWidget(label);
    }
    // The series share their points with the conversion: the chart holds no copy of them.
    const QList<ChartSeries> series = ChatChartData::seriesOfUnit(plotted_->series, unit);
    auto* trend = new TrendChart(this);
    trend->setObjectName(QStringLiteral("chatTrend"));
    TrendChart::Inputs inputs;
    inputs.series = series;
    // A lone chart gets 230; several get 170 each, so three take 510 in height before captions and
    // spacing.
    inputs.height = units.size() == 1 ? 230 : 170;
    // Decided for each unit: a "bar" chart with one series in mg/dL and two in mmol/L has bars
    // only in the first.
    inputs.bars = chart.kind == "bar" && series.size() == 1;
    // Every chart gets the same date range, whatever its own points cover, so that equal dates
    // line up from one chart to the next.
    inputs.xDomainOverride = plotted_->domain;
    trend->setInputs(std::move(inputs));
    if (units.size() >= 2) trend->setLinkedDate(linked);
    trend->setSelectedDate(selected_);
    connect(trend, &TrendChart::openRequested, this, [&model](const ChartPoint& point) {
      // Points without a document ignore the request; the page is passed on as it is, present or
      // not.
      if (point.docID) model.open(*point.docID, point.page);
    });
    column->addWidget(trend);
  }

  auto* toggle = new QToolButton(this);
  toggle->setObjectName(QStringLiteral("chartTableToggle"));
  toggle->setText(QStringLiteral("Data table \u00B7 ") +
                  Fmt::counted(static_cast<qint64>(plotted_->kept), QStringLiteral("value")));
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  column->addWidget(toggle, 0, Qt::AlignLeft);
  connect(toggle, &QToolButton::toggled, this, [this, toggle, column](bool open) {
    // The rows are made the first time the table opens: most charts are only looked at.
    if (open && !table_) column->addWidget(makeTable());
    // Emitted before the visibility changes, so a directly connected receiver can still note where
    // things lie before the card grows or shrinks.
    emit tableToggled(open);
    if (table_) table_->setVisible(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
}

ChatChartView::~ChatChartView() = default;

const SharedChart& ChatChartView::chart() const {
  return plotted_->chart;
}

// To be called only while there is no table: each call makes a new one and replaces the pointer.
// The caller puts the result into the layout.
ReadingsTable* ChatChartView::makeTable() {
  // The shared readings table: sortable, copied or exported as "<title> in this chart.csv", its
  // rows linked to their document pages and to the charts' selected date both ways.
  table_ = new ReadingsTable(model_, SidebarItem::ask, this);
  table_->setObjectName(QStringLiteral("chartTable"));
  ReadingsTable::Inputs rows;
  rows.readings = ChatChartData::readings(*plotted_->points);
  rows.valueTitle = QStringLiteral("Value");
  rows.name = QString::fromStdString(plotted_->points->title);
  rows.period = QStringLiteral("in this chart");
  table_->setInputs(std::move(rows));
  // The same binding the charts hold, so a date selected in either place reaches the other.
  table_->setSelectedDate(selected_);
  return table_;
}

// Paints only the rounded background; the child widgets draw over it afterwards. The colour is
// read from the palette on each paint, so a palette change needs nothing stored here to be
// updated.
void ChatChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(path, palette().color(QPalette::AlternateBase));
}

}  // namespace orvane::app
