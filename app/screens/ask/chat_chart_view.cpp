#include "screens/ask/chat_chart_view.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/chart_binding.h"
#include "charts/trend_chart.h"
#include "kit/form_widgets.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "screens/ask/chat_chart_data.h"
#include "shell/readings_table.h"

namespace orvane::app {

ChatChartView::ChatChartView(AppModel& model, const ChatChart& chart, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chatChart"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  auto* icon = FormWidgets::symbol(QStringLiteral("chart.xyaxis.line"), QColor(), 16, this);
  auto* title = new QLabel(QString::fromStdString(chart.title), this);
  title->setTextFormat(Qt::PlainText);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  titleRow->addWidget(icon);
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  const ChatChartData::Built built = ChatChartData::build(chart);
  const QStringList units = ChatChartData::orderedUnits(built.series);
  const DateDomain domain = ChatChartData::commonDomain(built.series);
  auto* linked = new ChartDateBinding(this);
  auto* selected = new ChartDateBinding(this);
  for (const QString& unit : units) {
    const QString caption = ChatChartData::caption(built.series, unit, static_cast<int>(units.size()));
    if (!caption.isEmpty()) {
      auto* label = new QLabel(caption, this);
      label->setTextFormat(Qt::PlainText);
      label->setForegroundRole(QPalette::PlaceholderText);
      column->addWidget(label);
    }
    const QList<ChartSeries> series = ChatChartData::seriesOfUnit(built.series, unit);
    auto* trend = new TrendChart(this);
    trend->setObjectName(QStringLiteral("chatTrend"));
    TrendChart::Inputs inputs;
    inputs.series = series;
    inputs.height = units.size() == 1 ? 230 : 170;
    inputs.bars = chart.kind == "bar" && series.size() == 1;
    inputs.xDomainOverride = domain;
    trend->setInputs(inputs);
    if (units.size() >= 2) trend->setLinkedDate(linked);
    trend->setSelectedDate(selected);
    connect(trend, &TrendChart::openRequested, this, [&model](const ChartPoint& point) {
      if (point.docID) model.open(*point.docID, point.page);
    });
    column->addWidget(trend);
  }

  auto* toggle = new QToolButton(this);
  toggle->setObjectName(QStringLiteral("chartTableToggle"));
  toggle->setText(QStringLiteral("Data table \u00B7 ") +
                  Fmt::counted(static_cast<qint64>(built.readings.size()), QStringLiteral("value")));
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  column->addWidget(toggle, 0, Qt::AlignLeft);

  // The shared readings table: sortable, copied or exported as "<title> in this chart.csv", its
  // rows linked to their document pages and to the charts' selected date both ways.
  auto* table = new ReadingsTable(model, SidebarItem::ask, this);
  table->setObjectName(QStringLiteral("chartTable"));
  ReadingsTable::Inputs rows;
  rows.readings = built.readings;
  rows.valueTitle = QStringLiteral("Value");
  rows.name = QString::fromStdString(chart.title);
  rows.period = QStringLiteral("in this chart");
  table->setInputs(std::move(rows));
  table->setSelectedDate(selected);
  table->hide();
  connect(toggle, &QToolButton::toggled, table, [this, toggle, table](bool open) {
    emit tableToggled(open);
    table->setVisible(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  column->addWidget(table);
}

void ChatChartView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 12, 12);
  painter.fillPath(path, palette().color(QPalette::AlternateBase));
}

}  // namespace orvane::app
