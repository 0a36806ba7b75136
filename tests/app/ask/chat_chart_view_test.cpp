// The assistant's chart card: its values in the shared readings table (copied whole as CSV,
// sorted, named "<title> in this chart"), links to the document pages behind them, and the
// selected date running from the chart to the table and back.

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "charts/trend_chart.h"
#include "kit/elided_label.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/chat_chart_data.h"
#include "screens/ask/chat_chart_view.h"
#include "shell/readings_table.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::snapshotDir;

namespace {

// Two series in one unit: document values with pages, and Apple Health values without a source.
ChatChart ldlChart() {
  ChatChart chart;
  chart.title = "LDL, last year";
  chart.kind = "line";
  ChatChart::Series documents{"LDL · documents", "mmol/L", "document", {}};
  documents.points.push_back(
      {"2024-01-10", 3.4, std::string("Lipids, January"), std::string("aaaaaaaaaaaaaaaa"), 2});
  documents.points.push_back(
      {"2024-06-05", 2.9, std::nullopt, std::string("bbbbbbbbbbbbbbbb"), std::nullopt});
  documents.points.push_back({"not a date", 9.0, std::nullopt, std::nullopt, std::nullopt});
  ChatChart::Series health{"LDL · Apple Health", "mmol/L", "apple_health", {}};
  health.points.push_back({"2024-03-20T08:30:00", 3.125, std::nullopt, std::nullopt, std::nullopt});
  chart.series = {documents, health};
  return chart;
}

struct Card {
  AppFixture world{2};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<ChatChartView> view;

  Card() {
    model = world.model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    view = std::make_unique<ChatChartView>(*model, ldlChart());
    view->resize(760, 700);
  }
  ReadingsTable* table() const { return view->findChild<ReadingsTable*>(QStringLiteral("chartTable")); }
  TrendChart* chart() const { return view->findChild<TrendChart*>(QStringLiteral("chatTrend")); }
};

}  // namespace

class ChatChartViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }

  void tableIsTheReadingsTable() {
    Card card;
    auto* toggle = card.view->findChild<QToolButton*>(QStringLiteral("chartTableToggle"));
    QCOMPARE(toggle->text(), QStringLiteral("Data table · 3 values"));
    toggle->click();
    ReadingsTable* table = card.table();
    QVERIFY(table && table->isVisibleTo(card.view.get()));
    toggle->click();
    QVERIFY(!table->isVisibleTo(card.view.get()));
    toggle->click();
    QCOMPARE(card.table(), table);

    QCOMPARE(table->inputs().period, QStringLiteral("in this chart"));
    QCOMPARE(Readings::suggestedFileName(table->inputs().name, table->inputs().period),
             QStringLiteral("LDL, last year in this chart.csv"));
    QCOMPARE(table->view()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Value"));
    // Newest first; the series label is the context of a chart with two series; a document point
    // links to its page, one without a source to "Document".
    table->copyCSV();
    QCOMPARE(
        QApplication::clipboard()->text(),
        QStringLiteral("date,time,value,unit,flag,context,reference,series,source,page\n"
                       "2024-06-05,,2.9,mmol/L,,LDL · documents,,LDL · documents,Document,\n"
                       "2024-03-20,,3.125,mmol/L,,LDL · Apple Health,,LDL · Apple Health,Apple Health · ,\n"
                       "2024-01-10,,3.4,mmol/L,,LDL · documents,,LDL · documents,\"Lipids, January\",2\n"));
    const QList<Reading> rows = table->sortedRows();
    QCOMPARE(rows[0].links,
             (QList<ReadingLink>{{QStringLiteral("Document"), "bbbbbbbbbbbbbbbb", std::nullopt}}));
    QCOMPARE(rows[1].valueText, QStringLiteral("3.13"));

    // A click on the value column sorts smallest first.
    QTest::mouseClick(table->view()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(table->view()->horizontalHeader()->sectionViewportPosition(1) + 20, 10));
    QList<double> values;
    for (const Reading& r : table->sortedRows()) values.append(*r.value);
    QCOMPARE(values, (QList<double>{2.9, 3.125, 3.4}));
  }

  void chartClickSelectsTheRowAndBack() {
    Card card;
    card.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(card.view.get()));
    card.view->findChild<QToolButton*>(QStringLiteral("chartTableToggle"))->click();
    TrendChart* chart = card.chart();
    ReadingsTable* table = card.table();
    // The oldest point (key order runs by date): hovered, then clicked.
    QVERIFY(chart && table && !chart->keyboardOrder().isEmpty());
    const HoverRef oldest = chart->keyboardOrder().front();
    const std::optional<QPointF> position = chart->plotPosition(oldest);
    QVERIFY(position);
    const QPoint at = position->toPoint();
    QTest::mouseMove(chart->plotWidget(), at + QPoint(3, 3));
    QTest::mouseMove(chart->plotWidget(), at + QPoint(1, 2));
    QTest::mouseClick(chart->plotWidget(), Qt::LeftButton, {}, at + QPoint(1, 2));
    QVERIFY(table->selectedId());
    // One list: each call makes a new one, and a search may not run from one list into another.
    const QList<Reading> rows = table->sortedRows();
    const auto selected = std::find_if(rows.begin(), rows.end(),
                                       [&](const Reading& r) { return r.id == *table->selectedId(); });
    QVERIFY(selected != rows.end());
    QCOMPARE(selected->dateText, QStringLiteral("10 Jan 2024"));
    QCOMPARE(table->view()->selectionModel()->selectedRows().value(0).row(), 2);

    // A row picked in the table marks its date on the chart.
    table->view()->selectRow(0);
    QTRY_VERIFY(chart->selectedMark());
    QCOMPARE(chart->pointAt(*chart->selectedMark()).date, table->sortedRows()[0].date);
  }

  // Cards of one chart draw from one conversion of its points, made when the first card needs it
  // and let go of with the last; the table's rows are made only when the table is opened.
  void cardsShareOneConversionOfThePoints() {
    AppFixture world{2};
    auto model = world.model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    const SharedChart shared = ldlChart();
    QCOMPARE(ChatChartData::chartsInUse(), std::size_t(0));
    {
      ChatChartView first(*model, shared);
      ChatChartView second(*model, shared);
      auto* one = first.findChild<TrendChart*>(QStringLiteral("chatTrend"));
      auto* other = second.findChild<TrendChart*>(QStringLiteral("chatTrend"));
      QVERIFY(one && other);
      QCOMPARE(one->inputs().series.size(), 2);
      for (qsizetype i = 0; i < 2; ++i) {
        QVERIFY(!one->inputs().series[i].points.isEmpty());
        QCOMPARE(one->inputs().series[i].points.constData(), other->inputs().series[i].points.constData());
      }
      QCOMPARE(ChatChartData::chartsInUse(), std::size_t(1));
      QVERIFY(!first.findChild<ReadingsTable*>(QStringLiteral("chartTable")));
      first.findChild<QToolButton*>(QStringLiteral("chartTableToggle"))->click();
      auto* table = first.findChild<ReadingsTable*>(QStringLiteral("chartTable"));
      QVERIFY(table);
      QCOMPARE(table->inputs().readings.size(), 3);
      QVERIFY(!second.findChild<ReadingsTable*>(QStringLiteral("chartTable")));
    }
    QCOMPARE(ChatChartData::chartsInUse(), std::size_t(0));
  }

  // A title as long as the model may give (200 characters) stays inside the card: two lines at
  // most, the second ending in an ellipsis, the whole title in the tooltip.
  void aLongTitleIsElided() {
    AppFixture world{2};
    auto model = world.model({"-noPrewarm", "1"});
    QVERIFY(AppFixture::settle(*model));
    ChatChart chart = ldlChart();
    chart.title.clear();
    for (int i = 0; chart.title.size() < 200; ++i) chart.title += "Cholesterol " + std::to_string(i) + " ";
    chart.title.resize(200);
    ChatChartView view(*model, chart);
    view.resize(460, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* title = view.findChild<ElidedLabel*>(QStringLiteral("chatChartTitle"));
    QVERIFY(title);
    const QStringList lines = title->shownLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.back().endsWith(QChar(0x2026)));
    QVERIFY(title->geometry().right() < view.width());
    for (const QString& line : lines)
      QVERIFY(title->fontMetrics().horizontalAdvance(line) <= title->contentsRect().width());
    QVERIFY(title->toolTip().contains(QString::fromStdString(chart.title)));
  }

  void snapshots_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void snapshots() {
    QFETCH(bool, dark);
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    Card card;
    card.view->findChild<QToolButton*>(QStringLiteral("chartTableToggle"))->click();
    card.view->show();
    card.view->resize(760, card.view->sizeHint().height());
    QVERIFY(card.view->grab().save(snapshotDir() +
                                   QStringLiteral("/ask-chart-card-%1.png").arg(dark ? "dark" : "light")));
  }
};

QTEST_MAIN(ChatChartViewTest)
#include "chat_chart_view_test.moc"
