#include "screens/ask/chat_chart_view.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/chart_binding.h"
#include "charts/trend_chart.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "screens/ask/chat_chart_data.h"

namespace orvane::app {

ChatChartView::ChatChartView(AppModel& model, const ChatChart& chart, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("chatChart"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::symbol(QStringLiteral("chart.xyaxis.line")).pixmap(16, 16));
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

  auto* table = new QTableWidget(static_cast<int>(built.readings.size()), 4, this);
  table->setObjectName(QStringLiteral("chartTable"));
  table->setHorizontalHeaderLabels(
      {QStringLiteral("Date"), QStringLiteral("Value"), QStringLiteral("Series"), QStringLiteral("Source")});
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  for (int row = 0; row < built.readings.size(); ++row) {
    const Reading& r = built.readings[row];
    const QStringList cells = {r.dateText, r.valueText + (r.unit.isEmpty() ? QString() : " " + r.unit),
                               r.series, r.source};
    for (int c = 0; c < cells.size(); ++c) table->setItem(row, c, new QTableWidgetItem(cells[c]));
  }
  table->setMinimumHeight(std::min(240, 30 + 26 * static_cast<int>(built.readings.size())));
  table->hide();
  connect(toggle, &QToolButton::toggled, table, [toggle, table](bool open) {
    table->setVisible(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
  connect(table, &QTableWidget::currentCellChanged, this, [selected, built](int row) {
    if (row >= 0 && row < built.readings.size()) selected->setValue(built.readings[row].date);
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
