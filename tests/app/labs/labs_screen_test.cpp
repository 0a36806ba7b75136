// Labs & Vitals over a small library of results, log readings and Apple Health samples: the list
// with its sections, search and filter, a measurement revealed from another screen, the detail's
// chart and readings linked through the selected date, the meal-time correction saved and shown,
// and the readings written as a file.

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include "charts/trend_chart.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "screens/labs/labs_screen.h"
#include "shell/readings_table.h"
#include "shell/search_field.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/measurement_fixture.h"
#include "tests/app/support/picker_wheel.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::MeasurementLibrary;
using orvane::app::testing::settleLayout;
using orvane::app::testing::snapshotDir;

namespace {

constexpr std::int64_t glucoseSample = 41;

// A started model whose library holds measurements of the owner and one result of another person.
struct Opened {
  AppFixture world{2};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<LabsScreen> screen;

  explicit Opened(const QStringList& arguments = {},
                  const std::function<void(MeasurementLibrary&)>& more = {}) {
    model = world.model(QStringList{"-noPrewarm", "1"} + arguments);
    QVERIFY(AppFixture::settle(*model));
    MeasurementLibrary lib(world.root() / "Orvane" / "Data" / "health.sqlite");
    lib.document("aaaaaaaaaaaaaaaa", "Blood tests, March");
    lib.document("bbbbbbbbbbbbbbbb", "Blood tests, June");
    lib.document("cccccccccccccccc", "Mother's lab report", "mother");
    lib.result("aaaaaaaaaaaaaaaa", {"HbA1c", "2024-03-01", 5.9, "%", "high", "4.0 - 5.6", "", {}, "", 1});
    lib.result("bbbbbbbbbbbbbbbb", {"HbA1c", "2024-06-01", 5.5, "%", "", "4.0 - 5.6", "", {}, "", 2});
    lib.result("aaaaaaaaaaaaaaaa", {"Glucose (fasting)", "2024-03-01", 6.1, "mmol/L", "high", "3.9 - 5.6"});
    lib.result("aaaaaaaaaaaaaaaa", {"Creatinine", "2024-03-01", 90, "umol/L", "high", "45 - 84"});
    lib.result("cccccccccccccccc", {"Ferritin", "2024-03-02", 12, "ug/L", "low"});
    lib.result("cccccccccccccccc", {"Glucose (fasting)", "2024-03-02", 9.9, "mmol/L", "high"});
    lib.logReading("Glucose", "2024-04-02", std::string("2024-04-02T07:30"), 5.4, "mmol/L");
    lib.healthSample(glucoseSample, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", "2024-05-03T13:00:00Z",
                     7.2, "mmol/L", "", "Meter");
    if (more) more(lib);
    const auto before = model->revision();
    model->reload();
    QVERIFY(QTest::qWaitFor([&] { return model->revision() > before && !model->isReloading(); }, 20000));
    screen = std::make_unique<LabsScreen>(*model);
    screen->resize(1440, 900);
  }

  bool loaded(const QString& name) {
    return QTest::qWaitFor([&] { return screen->data() && screen->data()->name == name; }, 20000);
  }
};

QStringList names(const std::vector<Analyte>& entries) {
  QStringList out;
  for (const Analyte& a : entries) out.append(a.name);
  return out;
}

}  // namespace

class LabsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { Palettes::apply(Appearance::light); }

  void listSectionsAndFilters() {
    QTemporaryDir dir;
    Opened app({"-perfLog", dir.filePath(QStringLiteral("perf.txt"))});
    // The reload counts what it loaded, and another person's results never reach the catalogue.
    QVERIFY(
        app.model->perfLines().filter(QStringLiteral("reload in background (3 measurement names,")).size() >=
        1);
    QCOMPARE(names(app.model->analytes()), (QStringList{"Creatinine", "Glucose", "HbA1c"}));
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));  // chosen first when present
    QCOMPARE(app.model->selectedMetric(), std::optional<QString>(QStringLiteral("HbA1c")));
    auto* list = app.screen->findChild<QTreeWidget*>(QStringLiteral("labsList"));
    QCOMPARE(list->topLevelItemCount(), 2);  // Diabetes, Kidney & electrolytes

    auto* show = app.screen->findChild<QComboBox*>(QStringLiteral("labsShow"));
    show->setCurrentIndex(show->findData(QStringLiteral("flagged")));
    // Flagged by the latest result only: HbA1c's newest result is not, and Glucose's is a meter's.
    QCOMPARE(names(app.screen->visible()), (QStringList{"Creatinine"}));
    show->setCurrentIndex(show->findData(QStringLiteral("charted")));
    QCOMPARE(names(app.screen->visible()), (QStringList{"Glucose", "HbA1c"}));
    show->setCurrentIndex(0);

    app.screen->toggleSection(QStringLiteral("Kidney & electrolytes"));
    QVERIFY(!app.screen->itemFor(QStringLiteral("Creatinine"))->parent()->isExpanded());
    app.screen->findChild<SearchField*>(QStringLiteral("labsSearch"))->setText(QStringLiteral("kidney"));
    QCOMPARE(names(app.screen->visible()), (QStringList{"Creatinine"}));
    QVERIFY(app.screen->itemFor(QStringLiteral("Creatinine"))->parent()->isExpanded());
  }

  void detailChartAndTableShareTheSelectedDate() {
    Opened app;
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    TrendChart* chart = app.screen->chart();
    ReadingsTable* table = app.screen->readingsTable();
    QVERIFY(chart && table);
    QCOMPARE(chart->drawnPoints().size(), 2);
    QVERIFY(chart->inputs().band);  // the printed range, drawn
    QCOMPARE(table->sortedRows().size(), 2);
    // A date picked on the chart selects the nearest reading; a row picked in the table moves the chart.
    const Instant march = table->sortedRows().back().date;
    app.screen->selectedDate().setValue(march + 3600);
    QCOMPARE(table->selectedId(), std::optional<int>(1));
    table->view()->selectRow(0);
    QCOMPARE(app.screen->selectedDate().value(), std::optional<Instant>(table->sortedRows().front().date));
    QVERIFY(chart->selectedMark());
    QCOMPARE(chart->pointAt(*chart->selectedMark()).value, 5.5);
  }

  void sortingTheTableKeepsItsRowsAndSelection() {
    Opened app;
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    ReadingsTable* table = app.screen->readingsTable();
    QAbstractItemModelTester tester(table->view()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    table->view()->selectRow(0);  // the newest, 5.5
    const std::optional<int> chosen = table->selectedId();
    QVERIFY(chosen);
    auto values = [table] {
      QList<double> out;
      for (const Reading& r : table->sortedRows()) out.append(r.value.value_or(0));
      return out;
    };
    table->sortBy(Readings::Key::value);
    QCOMPARE(values(), (QList<double>{5.5, 5.9}));
    table->sortBy(Readings::Key::value);  // the same column again: largest first
    QCOMPARE(values(), (QList<double>{5.9, 5.5}));
    // The reading stays selected, now on the second row, and the view's cells follow the order.
    QCOMPARE(table->selectedId(), chosen);
    const auto rows = table->view()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.front().row(), 1);
    QVERIFY(table->view()->model()->index(0, 1).data().toString().startsWith(QStringLiteral("5.9")));
  }

  // The detail's pickers pass a notch to the page until chosen, and a chosen one keeps its focus
  // when its change makes the detail anew, so the next notch still turns it.
  void detailPickersTakeTheWheelOnceChosen() {
    Opened app;
    app.model->setSelectedMetric(QStringLiteral("Glucose"));
    QVERIFY(app.loaded(QStringLiteral("Glucose")));
    app.screen->resize(1100, 420);
    app.screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.screen.get()));
    QTRY_VERIFY(app.screen->findChild<QComboBox*>(QStringLiteral("labsColorBy")));
    const QString failure = testing::pickerWheelFailure(*app.screen, QStringLiteral("labsColorBy"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void revealedFromAnotherScreen() {
    Opened app;
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    app.model->setSelectedMetric(QStringLiteral("Glucose (fasting)"));
    QCOMPARE(app.model->selectedMetric(), std::optional<QString>(QStringLiteral("Glucose")));
    QCOMPARE(app.screen->meals(), QSet<MealTime>{MealTime::fasting});
    QVERIFY(app.loaded(QStringLiteral("Glucose")));
    // Three results of the owner; the other person's reading is left out.
    QCOMPARE(app.screen->data()->groups.size(), std::size_t(3));
    QCOMPARE(app.screen->readingsTable()->sortedRows().size(), 1);
    // Choosing another measurement empties the meal filter.
    app.model->setSelectedMetric(QStringLiteral("Creatinine"));
    QVERIFY(app.screen->meals().isEmpty());
    QVERIFY(app.loaded(QStringLiteral("Creatinine")));
  }

  // After a quick run of choices the list stays with the last one: the reveal of an earlier
  // choice, due a moment later, does not scroll the list over to it.
  // The arrow keys step from measurement to measurement, over the section headers, and the
  // selection follows; at either end they stay, and a folded section has nothing to step to.
  void arrowKeysStepOverSectionHeaders() {
    Opened app;
    app.screen->show();
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    auto* list = app.screen->findChild<QTreeWidget*>(QStringLiteral("labsList"));
    QStringList order;
    for (int s = 0; s < list->topLevelItemCount(); ++s)
      for (int i = 0; i < list->topLevelItem(s)->childCount(); ++i)
        order << list->topLevelItem(s)->child(i)->text(0);
    QCOMPARE(order.size(), 3);
    QCOMPARE(list->topLevelItemCount(), 2);
    app.model->setSelectedMetric(order.front());
    // As after Ctrl+4: the list has the focus, its measurement selected.
    list->setFocus(Qt::ShortcutFocusReason);
    QTRY_VERIFY(list->hasFocus());
    const auto step = [&](Qt::Key key, const QString& expected) {
      QTest::keyClick(list, key);
      QVERIFY(list->currentItem());
      QCOMPARE(list->currentItem()->text(0), expected);
      QVERIFY(list->currentItem()->isSelected());
      QCOMPARE(app.model->selectedMetric(), std::optional<QString>(expected));
    };
    for (int i = 1; i < order.size(); ++i) step(Qt::Key_Down, order[i]);
    step(Qt::Key_Down, order.back());
    for (int i = order.size() - 2; i >= 0; --i) step(Qt::Key_Up, order[i]);
    step(Qt::Key_Up, order.front());

    // The second section folded: from the first section's last measurement there is nowhere to go.
    const QString lastOfFirst =
        list->topLevelItem(0)->child(list->topLevelItem(0)->childCount() - 1)->text(0);
    app.screen->toggleSection(list->topLevelItem(1)->data(0, AnalyteRowDelegate::categoryRole).toString());
    app.model->setSelectedMetric(lastOfFirst);
    list->setFocus(Qt::ShortcutFocusReason);
    step(Qt::Key_Down, lastOfFirst);
  }

  void quickChoicesLeaveTheListOnTheLast() {
    Opened app({}, [](MeasurementLibrary& lib) {
      for (int i = 0; i < 60; ++i)
        lib.result("aaaaaaaaaaaaaaaa",
                   {QStringLiteral("Sodium %1").arg(i, 2, 10, QLatin1Char('0')).toStdString(), "2024-03-01",
                    130.0 + i, "mmol/L"});
    });
    app.screen->resize(1100, 500);
    app.screen->show();
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    auto* list = app.screen->findChild<QTreeWidget*>(QStringLiteral("labsList"));
    // Asked each time: the list may make its rows anew.
    auto inView = [list](const QString& name) {
      for (QTreeWidgetItemIterator it(list); *it; ++it)
        if ((*it)->text(0) == name) return list->visualItemRect(*it).intersects(list->viewport()->rect());
      return false;
    };
    const QString far = QStringLiteral("Sodium 59");
    QVERIFY(!inView(far));
    app.model->setSelectedMetric(far);
    QVERIFY(inView(far));
    app.model->setSelectedMetric(QStringLiteral("HbA1c"));
    QVERIFY(!inView(far));
    bool shownFar = false;
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, list,
            [&] { shownFar = shownFar || inView(far); });
    // Past both of the first choice's reveals, which were due before this.
    bool past = false;
    QTimer::singleShot(700, list, [&past] { past = true; });
    QTRY_VERIFY_WITH_TIMEOUT(past, 20000);
    QVERIFY(!shownFar);
    QVERIFY(inView(QStringLiteral("HbA1c")));
  }

  void askAboutThisComesWithTheKey() {
    Opened app;
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    QVERIFY(!app.screen->findChild<QPushButton*>(QStringLiteral("labsAskAboutThis")));
    Settings settings = app.model->settings();
    settings.openaiAPIKey = "sk-test";
    app.model->setSettings(settings);
    QPushButton* ask = nullptr;
    QTRY_VERIFY((ask = app.screen->findChild<QPushButton*>(QStringLiteral("labsAskAboutThis"))));
    // The question goes to the assistant; a closed port keeps the run off the network.
    app.model->conversations().setOptions({.baseURL = "http://127.0.0.1:9"});
    ask->click();
    QCOMPARE(app.model->selection(), SidebarItem::ask);
    const auto& messages = app.model->conversations().messages();
    QVERIFY(!messages.empty());
    QCOMPARE(messages.front().role, std::string("user"));
    QCOMPARE(messages.front().text, std::string("Explain the trend of my HbA1c results over time and chart "
                                                "it. What do the documents say about it?"));
    // A key of blanks is no key: the button goes again.
    settings.openaiAPIKey = "   ";
    app.model->setSettings(settings);
    QTRY_VERIFY(!app.screen->findChild<QPushButton*>(QStringLiteral("labsAskAboutThis")));
  }

  void mealTimeCorrectionIsSavedAndShown() {
    Opened app;
    app.model->setSelectedMetric(QStringLiteral("Glucose"));
    QVERIFY(app.loaded(QStringLiteral("Glucose")));
    ReadingsTable* table = app.screen->readingsTable();
    const Reading health = table->sortedRows().front();
    QCOMPARE(health.glucoseSampleKey, std::optional<std::int64_t>(glucoseSample));
    std::unique_ptr<QMenu> menu(table->rowMenu({health.id}, nullptr));
    auto* meals = menu->findChild<QMenu*>(QStringLiteral("mealTimeMenu"));
    QVERIFY(meals && meals->isEnabled());
    QCOMPARE(meals->actions().size(), 3);  // no correction yet to remove
    const auto before = app.model->revision();
    meals->actions().at(2)->trigger();  // "After a meal"
    QVERIFY2(QTest::qWaitFor([&] { return app.model->revision() > before; }, 20000),
             qPrintable(app.model->alertMessage().value_or(QStringLiteral("no reload"))));
    QVERIFY(QTest::qWaitFor(
        [&] {
          auto* current = app.screen->readingsTable();
          return current && !current->sortedRows().isEmpty() &&
                 current->sortedRows().front().context == QStringLiteral("After a meal · set in Orvane");
        },
        20000));
    QVERIFY(app.screen->readingsTable()->sortedRows().front().hasGlucoseCorrection);
  }

  void readingsLeaveAsCsv() {
    QTemporaryDir dir;
    const QString launched = dir.filePath(QStringLiteral("launched.csv"));
    Opened app({"-section", "labs", "-testExportCSV", launched});
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    const QString expected = QStringLiteral(
        "date,time,value,unit,flag,context,reference,series,source,page\n"
        "2024-06-01,,5.5,%,,,4.0 - 5.6,Documents,\"Blood tests, June\",2\n"
        "2024-03-01,,5.9,%,high,,4.0 - 5.6,Documents,\"Blood tests, March\",1\n");
    ReadingsTable* table = app.screen->readingsTable();
    const QString saved = dir.filePath(QStringLiteral("saved.csv"));
    QCOMPARE(table->writeCSV(saved), std::nullopt);
    auto read = [](const QString& path) {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString written = read(saved);
    QCOMPARE(written, expected);
    QCOMPARE(read(launched), expected);  // the launch option wrote the shown screen's table
    table->copyCSV();
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QCOMPARE(table->message(), QStringLiteral("Copied 2 rows"));
    // A folder that cannot be written leaves nothing behind and says why.
    QVERIFY(table->writeCSV(dir.filePath(QStringLiteral("missing/out.csv"))).has_value());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing/out.csv"))));
  }

  void longNamesStayInsideThePane_data() {
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QSize>("size");
    // The Labs screen of a window at its minimum and at its default size, beside the sidebar.
    QTest::newRow("1100x700 light") << false << QSize(880, 640);
    QTest::newRow("1440x900 dark") << true << QSize(1220, 840);
  }
  void longNamesStayInsideThePane() {
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    // 120 characters, and a compared measurement as long: neither may widen the detail.
    const std::string longName =
        "Estimated glomerular filtration rate (CKD-EPI creatinine equation 2021, without race coefficient), "
        "from serum creatinine";
    const std::string otherName = longName + " II";
    QCOMPARE(longName.size(), std::size_t(120));
    Opened app({}, [&](MeasurementLibrary& lib) {
      lib.result("aaaaaaaaaaaaaaaa", {longName, "2024-03-01", 61, "mL/min", "low", "> 90"});
      lib.result("bbbbbbbbbbbbbbbb", {longName, "2024-06-01", 64, "mL/min", "low", "> 90"});
      lib.result("aaaaaaaaaaaaaaaa", {otherName, "2024-03-01", 1.1, "mg/dL"});
      lib.result("bbbbbbbbbbbbbbbb", {otherName, "2024-06-01", 1.2, "mg/dL"});
    });
    app.screen->resize(size);
    app.screen->show();
    const QString name = QString::fromStdString(longName);
    app.model->setSelectedMetric(name);
    app.model->setCompareMetric(QString::fromStdString(otherName));
    QVERIFY(QTest::qWaitFor(
        [&] { return app.screen->compareData() && app.screen->data() && app.screen->data()->name == name; },
        20000));
    auto* scroll = app.screen->findChild<QScrollArea*>(QStringLiteral("labsDetail"));
    QVERIFY(scroll && scroll->widget());
    QApplication::processEvents();
    QWidget* content = scroll->widget();
    const int viewport = scroll->viewport()->width();
    QVERIFY2(content->width() <= viewport,
             qPrintable(
                 QStringLiteral("content %1 wide in a viewport of %2").arg(content->width()).arg(viewport)));
    for (const char* control : {"copyCSV", "exportCSV", "labsStar"}) {
      auto* widget = content->findChild<QWidget*>(QLatin1String(control));
      QVERIFY2(widget, control);
      const QRect inside(widget->mapTo(content, QPoint(0, 0)), widget->size());
      QVERIFY2(QRect(0, 0, viewport, content->height()).contains(inside), control);
    }
    // The whole name stays at hand where the header cannot show all of it.
    auto* title = content->findChild<QWidget*>(QStringLiteral("labsTitle"));
    QVERIFY(title);
    QCOMPARE(testing::shownToolTip(title->toolTip()), name);
    QVERIFY(app.screen->grab().save(snapshotDir() + QStringLiteral("/labs-long-names-%1x%2-%3.png")
                                                        .arg(size.width())
                                                        .arg(size.height())
                                                        .arg(dark ? "dark" : "light")));
  }

  void namesShowAsWrittenOnHover() {
    // Names from documents that look like markup or hold an ampersand.
    const QString name = QStringLiteral("Vitamin B12 & <b>folate</b>");
    const QString other = QStringLiteral("Iron & <i>TIBC</i>");
    Opened app({}, [&](MeasurementLibrary& lib) {
      for (const QString& n : {name, other}) {
        lib.result("aaaaaaaaaaaaaaaa", {n.toStdString(), "2024-03-01", 300, "pmol/L"});
        lib.result("bbbbbbbbbbbbbbbb", {n.toStdString(), "2024-06-01", 320, "pmol/L"});
      }
    });
    app.screen->show();
    app.model->setSelectedMetric(name);
    app.model->setCompareMetric(other);
    QVERIFY(QTest::qWaitFor(
        [&] { return app.screen->compareData() && app.screen->data() && app.screen->data()->name == name; },
        20000));
    QApplication::processEvents();
    auto tip = [&](const char* objectName) {
      auto* widget = app.screen->findChild<QWidget*>(QLatin1String(objectName));
      return widget ? testing::shownToolTip(widget->toolTip()) : QStringLiteral("no ") + objectName;
    };
    QCOMPARE(tip("labsTitle"), name);
    QCOMPARE(tip("compareTitle"), other);
    QCOMPARE(tip("labsCompare"), QStringLiteral("vs ") + other +
                                     QStringLiteral(" — show another measurement on the same time axis"));
  }

  // The compare menu offers the other measurements with readings to chart, the suggested ones first,
  // once however often it opens; choosing one compares it.
  void compareMenuOffersTheOthers() {
    Opened app({}, [&](MeasurementLibrary& lib) {
      for (const char* n : {"LDL cholesterol", "HDL cholesterol", "Creatinine"}) {
        lib.result("aaaaaaaaaaaaaaaa", {n, "2024-03-01", 3, "mmol/L"});
        lib.result("bbbbbbbbbbbbbbbb", {n, "2024-06-01", 3.2, "mmol/L"});
      }
    });
    app.screen->show();
    const QString name = QStringLiteral("LDL cholesterol");
    app.model->setSelectedMetric(name);
    QVERIFY(QTest::qWaitFor([&] { return app.screen->data() && app.screen->data()->name == name; }, 20000));
    QApplication::processEvents();
    auto* button = app.screen->findChild<QToolButton*>(QStringLiteral("labsCompare"));
    QVERIFY(button && button->menu());
    QMenu* menu = button->menu();
    auto offered = [menu] {
      QList<QAction*> out;
      for (QAction* action : menu->actions()) {
        const QList<QAction*> inner = action->menu() ? action->menu()->actions() : QList<QAction*>{action};
        for (QAction* a : inner)
          if (!a->isSeparator()) out.append(a);
      }
      return out;
    };
    auto texts = [&] {
      QStringList out;
      for (QAction* a : offered()) out.append(a->text());
      return out;
    };
    for (int opened = 0; opened < 2; ++opened) {
      menu->popup(button->mapToGlobal(QPoint(0, button->height())));
      QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }, 60000));
      menu->close();
      // The suggested one, then the sections: diabetes (the fixture's own), lipids, kidney.
      QCOMPARE(texts(),
               (QStringList{"HDL cholesterol", "Glucose", "HbA1c", "HDL cholesterol", "Creatinine"}));
    }
    for (QAction* a : offered())
      if (a->text() == QLatin1String("Creatinine")) a->trigger();
    QCOMPARE(app.model->compareMetric(), std::optional<QString>(QStringLiteral("Creatinine")));
  }

  void listRowsKeepTheirDates() {
    Analyte a;
    a.name = QStringLiteral("Blood pressure diastolic");
    a.count = 1234;
    a.last = QStringLiteral("2024-12-13");
    const QFontMetrics metrics(QApplication::font());
    const QString full = QStringLiteral("1\u202F234 results · 13 Dec 2024");
    const QString shorter = QStringLiteral("1\u202F234 · 13 Dec 2024");
    const QString date = QStringLiteral("13 Dec 2024");
    auto at = [&](const QString& text) { return metrics.horizontalAdvance(text); };
    QCOMPARE(AnalyteRowDelegate::detailLine(a, metrics, at(full)), full);
    QCOMPARE(AnalyteRowDelegate::detailLine(a, metrics, at(full) - 1), shorter);
    QCOMPARE(AnalyteRowDelegate::detailLine(a, metrics, at(shorter) - 1), date);
    QVERIFY(AnalyteRowDelegate::detailLine(a, metrics, at(date) - 1).endsWith(QChar(0x2026)));
  }

  void readingColumnsShareTheWidth_data() {
    QTest::addColumn<QList<int>>("least");
    QTest::addColumn<QList<int>>("ideal");
    QTest::addColumn<int>("available");
    QTest::addColumn<QList<int>>("expected");
    const QList<int> least{100, 90, 60, 120}, ideal{150, 104, 178, 180};
    QTest::newRow("room for the ideals: the last takes the rest")
        << least << ideal << 700 << QList<int>{150, 104, 178, 268};
    QTest::newRow("exactly the ideals") << least << ideal << 612 << ideal;
    QTest::newRow("narrower: every column gives in proportion")
        << least << ideal << 470 << QList<int>{120, 95, 108, 147};
    QTest::newRow("narrower than the least widths: none goes below its own")
        << least << ideal << 300 << least;
    QTest::newRow("columns that cannot give keep their width")
        << QList<int>{120, 60} << QList<int>{120, 200} << 150 << QList<int>{120, 60};
  }
  void readingColumnsShareTheWidth() {
    QFETCH(QList<int>, least);
    QFETCH(QList<int>, ideal);
    QFETCH(int, available);
    QFETCH(QList<int>, expected);
    QList<ReadingsTable::ColumnWidth> columns;
    for (qsizetype i = 0; i < least.size(); ++i) columns.append({least[i], ideal[i]});
    const QList<int> widths = ReadingsTable::fitColumns(columns, available);
    QCOMPARE(widths, expected);
    int sum = 0;
    for (int w : widths) sum += w;
    int leastSum = 0;
    for (int w : least) leastSum += w;
    QCOMPARE(sum, std::max(available, leastSum));
  }

  void readingsFitTheDetail_data() {
    QTest::addColumn<QSize>("size");
    // The window's minimum and default sizes, and one taller than the detail's content.
    QTest::newRow("1100x700") << QSize(880, 640);
    QTest::newRow("1440x900") << QSize(1220, 840);
    QTest::newRow("1100x1800") << QSize(880, 1740);
  }
  void readingsFitTheDetail() {
    QFETCH(QSize, size);
    // One value wider than the value column's default width, with its flag.
    Opened app({}, [](MeasurementLibrary& lib) {
      lib.result("bbbbbbbbbbbbbbbb", {"HbA1c", "2024-09-01", 1234.56, "mmol/mol", "high"});
    });
    app.screen->resize(size);
    app.screen->show();
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    QApplication::processEvents();
    ReadingsTable* table = app.screen->readingsTable();
    QTableView* view = table->view();
    // Every column in sight, the source links at a readable width, dates and values whole.
    auto* header = view->horizontalHeader();
    int sum = 0;
    for (int i = 0; i < header->count(); ++i) sum += header->sectionSize(i);
    QVERIFY2(sum <= view->viewport()->width(),
             qPrintable(QStringLiteral("columns %1 wide in %2").arg(sum).arg(view->viewport()->width())));
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QVERIFY(header->sectionSize(3) >= 120);
    // Whole with the cell's margins on both sides; the header's title whole beside its sort arrow.
    const QFontMetrics metrics(view->font());
    const int margins = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    int widest = 0;
    for (int column : {0, 1}) {
      for (int row = 0; row < view->model()->rowCount(); ++row) {
        const int text = metrics.horizontalAdvance(view->model()->index(row, column).data().toString());
        if (column == 1) widest = std::max(widest, text);
        QVERIFY2(header->sectionSize(column) >= text + margins,
                 qPrintable(QStringLiteral("column %1 is %2 wide for a text of %3")
                                .arg(column)
                                .arg(header->sectionSize(column))
                                .arg(text)));
      }
      const int title = header->fontMetrics().horizontalAdvance(
          view->model()->headerData(column, Qt::Horizontal).toString());
      QVERIFY(header->sectionSize(column) >=
              title + 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                  header->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header));
    }
    QVERIFY2(widest > 104, qPrintable(QStringLiteral("the widest value is only %1 wide").arg(widest)));
    // The table is as tall as its header and rows need, whatever room the pane has to spare: spare
    // height would open gaps between its title, its coverage line and its rows.
    const int needed = std::max(table->sizeHint().height(), table->heightForWidth(table->width()));
    QVERIFY2(table->height() <= needed,
             qPrintable(QStringLiteral("%1 high where %2 is needed").arg(table->height()).arg(needed)));
  }

  void twinNamesReadApartInTheList_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1100x700") << QSize(880, 640);
    QTest::newRow("1440x900") << QSize(1220, 840);
  }
  void twinNamesReadApartInTheList() {
    QFETCH(QSize, size);
    // Two measurements that differ only near their end, and one name too long for any row.
    const QStringList twins{QStringLiteral("Blood pressure diastolic (sitting, left arm)"),
                            QStringLiteral("Blood pressure diastolic (standing, left arm)")};
    const QString longest = QStringLiteral(
        "Estimated glomerular filtration rate (CKD-EPI creatinine equation 2021, without race coefficient)");
    Opened app({}, [&](MeasurementLibrary& lib) {
      double value = 70;
      for (const QString& name : twins + QStringList{longest}) {
        const std::string n = name.toStdString();
        lib.result("aaaaaaaaaaaaaaaa", {n, "2024-03-01", value, "mmHg", "high"});
        lib.result("bbbbbbbbbbbbbbbb", {n, "2024-06-01", value + 3, "mmHg"});
        lib.result("bbbbbbbbbbbbbbbb", {n, "2024-09-01", value + 1, "mmHg", "high"});
        value += 5;
      }
    });
    app.screen->resize(size);
    app.screen->show();
    auto* list = app.screen->findChild<QTreeWidget*>(QStringLiteral("labsList"));
    QVERIFY(list);
    QTRY_VERIFY(app.screen->itemFor(longest));
    QApplication::processEvents();
    const int line = QFontMetrics(list->font()).height();
    QStringList shown;
    for (const QString& name : twins + QStringList{longest}) {
      const auto& catalogue = app.model->analytes();
      const auto entry =
          std::find_if(catalogue.begin(), catalogue.end(), [&](const Analyte& a) { return a.name == name; });
      QVERIFY(entry != catalogue.end());
      const QRect row = list->visualItemRect(app.screen->itemFor(name));
      bool stacked = false;
      const QStringList lines = AnalyteRowDelegate::nameLines(*entry, list->font(), row.width(), &stacked);
      QVERIFY2(stacked, qPrintable(name));
      // The row is tall enough for the name's lines over the sparkline and the latest value.
      QVERIFY2(
          row.height() >= static_cast<int>(lines.size()) * line + 20,
          qPrintable(
              QStringLiteral("%1: %2 lines in a row %3 high").arg(name).arg(lines.size()).arg(row.height())));
      shown << lines.join(QLatin1Char(' '));
    }
    QVERIFY2(shown[0].contains(QStringLiteral("sitting")), qPrintable(shown[0]));
    QVERIFY2(shown[1].contains(QStringLiteral("standing")), qPrintable(shown[1]));
    QVERIFY2(shown[2].startsWith(QStringLiteral("Estimated glomerular filtration rate")),
             qPrintable(shown[2]));
    // A short name keeps its place beside the sparkline, on one line.
    Analyte shortName;
    shortName.name = QStringLiteral("HbA1c");
    shortName.latestText = QStringLiteral("5.5 %");
    bool stacked = true;
    QCOMPARE(AnalyteRowDelegate::nameLines(shortName, list->font(), list->viewport()->width(), &stacked),
             QStringList{shortName.name});
    QVERIFY(!stacked);
  }

  void snapshots_data() { testing::addAppearanceAndSizeRows(); }
  void snapshots() {
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    const QString suffix =
        QString("%1x%2-%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    Opened app;
    app.screen->resize(size);
    app.model->setSelectedMetric(QStringLiteral("Glucose"));
    QVERIFY(app.loaded(QStringLiteral("Glucose")));
    app.screen->show();
    QVERIFY(app.screen->grab().save(snapshotDir() + QStringLiteral("/labs-glucose-%1.png").arg(suffix)));
    // As after Ctrl+4 and one step down from HbA1c: the next measurement selected, past a header.
    app.model->setSelectedMetric(QStringLiteral("HbA1c"));
    QVERIFY(app.loaded(QStringLiteral("HbA1c")));
    auto* list = app.screen->findChild<QTreeWidget*>(QStringLiteral("labsList"));
    list->setFocus(Qt::ShortcutFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(app.model->selectedMetric() != std::optional<QString>(QStringLiteral("HbA1c")));
    QVERIFY(app.loaded(*app.model->selectedMetric()));
    QVERIFY(settleLayout(*app.screen));
    QVERIFY(app.screen->grab().save(snapshotDir() + QStringLiteral("/labs-after-down-%1.png").arg(suffix)));
  }
};

QTEST_MAIN(LabsScreenTest)
#include "labs_screen_test.moc"
