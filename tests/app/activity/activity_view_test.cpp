// The Activity screen over a library that imported a generated Apple Health export through the
// model: the list and its filter, a metric detail with its tiles and readings, a comparison, the
// workouts table, heart notifications, the ECG list and viewer, and the guide of a library with
// nothing imported.

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include "charts/trend_chart.h"
#include "core/store/database.h"
#include "kit/clickable_row.h"
#include "model/app_model.h"
#include "screens/activity/activity_view.h"
#include "shell/ecg_view.h"
#include "shell/health_detail_view.h"
#include "shell/readings_table.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/picker_wheel.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/support/health_export.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

// Drives the real screens over a library in a temporary fixture and reads back what they show,
// finding widgets by their object names. Imported starts an import through the model and ready()
// waits for it to land; a test then builds an ActivityView or a HealthDetailView on that model.
// Screens load in the background and report by signal, so each test attaches its QSignalSpy right
// after constructing the screen, before the event loop can deliver the signal. What follows later
// is polled with the QTRY macros. The strings below are type keys: they select a row, choose what
// a detail view shows, and form part of some object names.
const QString steps = QStringLiteral("HKQuantityTypeIdentifierStepCount");
const QString heart = QStringLiteral("HKQuantityTypeIdentifierHeartRate");
const QString resting = QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate");

// A library with two months of generated Apple Health data imported the way the user imports it.
struct Imported {
  // Declared before the model so that it is destroyed after it: members go in reverse order, and
  // the model works on the library the fixture holds.
  AppFixture fixture{2};
  std::unique_ptr<AppModel> model;

  // Only starts the import. The model is settled first so that its opening work cannot be mistaken
  // for the import's result; a test must call ready() before it looks at any data.
  Imported() {
    const auto zip = fixture.root() / "Apple Health" / "export.zip";
    fixtures::writeGeneratedHealthExport(zip, {.days = 60});
    model = fixture.model();
    AppFixture::settle(*model);
    model->importHealth(QString::fromStdString(zip.string()), false);
  }
  // Waits up to a minute for the import started last, and can be called again after a further
  // importHealth(). The revision is read on entry, so call this straight after starting the
  // import: if the revision had already risen, the wait would run out.
  bool ready() {
    const std::int64_t before = model->revision();
    // Both conditions are needed. The importing flag alone could be down before the new data is
    // published, and a raised revision alone could come from a step while the import still runs.
    // Settling is tried only when this wait succeeded.
    return QTest::qWaitFor([&] { return !model->isImportingHealth() && model->revision() > before; },
                           60000) &&
           AppFixture::settle(*model);
  }
};

// Counts the rows that carry a type key and leaves out section headers, whose key is empty. Item
// visibility is not looked at, so the count reflects a filter only because the list is refilled
// with the matching rows.
int visibleRows(const QListWidget& list) {
  int rows = 0;
  for (int i = 0; i < list.count(); ++i)
    rows += list.item(i)->data(Qt::UserRole + 1).toString().isEmpty() ? 0 : 1;
  return rows;
}

// The colour of the most opaque pixel of a label's pixmap: the glyph's own colour, not its edges.
QColor glyphColour(const QLabel& label) {
  // This format is not premultiplied, so a half-transparent edge pixel keeps its real colour
  // instead of a darkened one.
  const QImage image = label.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  QColor best(Qt::transparent);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Strictly greater, so the first of equally opaque pixels wins. An empty or fully
      // transparent pixmap leaves the transparent starting colour.
      if (pixel.alpha() > best.alpha()) best = pixel;
    }
  }
  return best;
}

// The symbol of a type's row as the list shows it now (rows of an earlier fill may still await
// deletion).
QColor rowSymbolColour(const QListWidget& list, const QString& type) {
  // Goes from the current items to their widgets rather than searching the whole list by name,
  // which could return the label of a row already replaced.
  for (int i = 0; i < list.count(); ++i) {
    if (list.item(i)->data(Qt::UserRole + 1).toString() != type) continue;
    if (const auto* icon = list.itemWidget(list.item(i))->findChild<QLabel*>(type + QStringLiteral("Icon")))
      return glyphColour(*icon);
  }
  // An invalid colour means that the type has no row, or that its row has no icon label yet;
  // callers can poll on isValid().
  return QColor();
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot named with _data feeds rows to its
// namesake. Every test makes its own library, since several of them import again, change the range
// or delete rows.
class ActivityViewTest : public QObject {
  Q_OBJECT

 private slots:
  void listAndFilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("rows");
    // Steps, active energy, workouts, heart rate, resting heart rate, the ECG recordings, the heart
    // notifications and two sleep types.
    QTest::newRow("all") << "" << 9;
    // Matches heart rate and resting heart rate, so one word may keep several rows of a section.
    QTest::newRow("rate") << "rate" << 2;
    QTest::newRow("ecg") << "ecg" << 1;
    // Typed in capitals to show that the filter ignores case.
    QTest::newRow("work") << "WORK" << 1;
  }
  void listAndFilter() {
    QFETCH(QString, filter);
    QFETCH(int, rows);
    Imported lib;
    QVERIFY(lib.ready());
    ActivityView view(*lib.model);
    QSignalSpy loaded(&view, &ActivityView::loaded);
    QVERIFY(loaded.wait(20000));
    auto* list = view.findChild<QListWidget*>(QStringLiteral("activityTypes"));
    auto* search = view.findChild<QLineEdit*>(QStringLiteral("activitySearch"));
    // The count is filled in on its own schedule, so it is polled before the filter is touched.
    QTRY_COMPARE(view.findChild<QLabel*>(QStringLiteral("workoutsCount"))->text(), QStringLiteral("7"));
    // In the "all" case the text does not change, so the line edit emits nothing and the first,
    // unfiltered fill is what gets counted. In the other cases the list must be refilled at once,
    // as the count below does not wait.
    search->setText(filter);
    QCOMPARE(visibleRows(*list), rows);
    // A filter such as "WORK" can leave the heart section without rows and therefore without a
    // header, so the tooltip is checked only where the header exists.
    const auto headers = list->findItems(QStringLiteral("Heart & breathing"), Qt::MatchExactly);
    if (!headers.isEmpty())  // its tooltip names the other screen as written
      QVERIFY2(testing::shownToolTip(headers[0]->toolTip()).contains(QStringLiteral("Labs & Vitals")),
               qPrintable(headers[0]->toolTip()));
    // Only the 13 characters of the fixed prefix are compared, because the generated export's date
    // moves with the day the test runs.
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("dataThrough"))->text().left(13),
             QStringLiteral("Data through "));
    // The view is never shown, so isVisible() would be false for everything; isVisibleTo() asks
    // whether the guide would appear if the view did.
    QVERIFY(!view.findChild<QWidget*>(QStringLiteral("activityGuide"))->isVisibleTo(&view) ||
            view.findChild<QStackedWidget*>()->currentIndex() == 0);
  }

  void symbolRowsFollowTheSelection_data() {
    QTest::addColumn<QString>("type");
    QTest::newRow("workouts") << "workouts";
    QTest::newRow("ecg") << "ecg";
    QTest::newRow("events") << "events";
  }
  void symbolRowsFollowTheSelection() {
    QFETCH(QString, type);
    Imported lib;
    QVERIFY(lib.ready());
    ActivityView view(*lib.model);
    QSignalSpy loaded(&view, &ActivityView::loaded);
    QVERIFY(loaded.wait(20000));
    auto* list = view.findChild<QListWidget*>(QStringLiteral("activityTypes"));
    // Row widgets may arrive after the loaded signal, so this polls until the row has its icon.
    QTRY_VERIFY(rowSymbolColour(*list, type).isValid());
    const QColor text = view.palette().color(QPalette::WindowText);
    const QColor highlighted = view.palette().color(QPalette::HighlightedText);
    // If the palette gave both roles one colour, the comparisons below would pass whatever the
    // list did.
    QVERIFY(text.rgb() != highlighted.rgb());

    view.select(type);
    // rgb() drops the alpha, so a glyph whose strongest pixel is not fully opaque still compares
    // by colour alone.
    QCOMPARE(rowSymbolColour(*list, type).rgb(), highlighted.rgb());
    // Another row chosen: the symbol reads in the text colour again, and the list rebuilt by a
    // filter keeps the chosen one highlighted.
    view.select(steps);
    QCOMPARE(rowSymbolColour(*list, type).rgb(), text.rgb());
    view.select(type);
    // The letter has to keep the chosen row in the list: without it the lookup returns an invalid
    // colour, and the test would no longer be about the highlight.
    view.findChild<QLineEdit*>(QStringLiteral("activitySearch"))->setText(QStringLiteral("o"));
    QCOMPARE(rowSymbolColour(*list, type).rgb(), highlighted.rgb());
  }

  void metricDetail() {
    Imported lib;
    QVERIFY(lib.ready());
    // Resting heart rate has one reading a day in the generated data, so 60 days give 60 points in
    // a single series and 60 rows in the table.
    HealthDetailView detail(*lib.model, resting, Preferences::rangeHealth, true);
    detail.resize(1000, 900);
    QSignalSpy series(&detail, &HealthDetailView::seriesLoaded);
    QVERIFY(series.wait(20000));
    QCOMPARE(detail.daily().size(), 1);
    QCOMPARE(detail.daily().first().points.size(), 60);
    QCOMPARE(detail.readings().size(), 60);
    // Widgets replaced during loading wait for deletion under the same object names. Deleting them
    // now keeps findChild() from returning a stale table or picker.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* readings = detail.findChild<ReadingsTable*>(QStringLiteral("readingsTable"));
    QVERIFY(readings);
    QTableView* table = readings->view();
    QCOMPARE(table->model()->rowCount(), 60);
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Average"));
    QVERIFY(detail.findChild<QWidget*>(QStringLiteral("tile2")));  // latest, average, range
    auto* grouping = detail.findChild<QComboBox*>(QStringLiteral("groupingPicker"));
    QCOMPARE(grouping->count(), 5);  // not cumulative: the rolling average is offered
    QCOMPARE(grouping->itemText(1), QStringLiteral("Every day"));
    auto* chart = detail.findChild<TrendChart*>(QStringLiteral("healthChart"));
    QCOMPARE(chart->inputs().height, 280);
    QVERIFY(!chart->inputs().bars);

    // A reading picked in the table marks its day on the chart.
    table->selectRow(5);
    // The mark is optional and may be set after the selection, so it is polled before being
    // dereferenced below.
    QTRY_VERIFY(chart->selectedMark());
    // Table row 5 is a position in the table's current order, so it is looked up in sortedRows()
    // and not in detail.readings(), which may be ordered differently.
    QCOMPARE(chart->pointAt(*chart->selectedMark()).date, readings->sortedRows()[5].date);
  }

  // The grouping picker passes a notch to the pane until chosen, and keeps its focus when its
  // change makes the pane anew.
  void groupingTakesTheWheelOnceChosen() {
    Imported lib;
    QVERIFY(lib.ready());
    HealthDetailView detail(*lib.model, resting, Preferences::rangeHealth, true);
    detail.resize(900, 420);
    QSignalSpy series(&detail, &HealthDetailView::seriesLoaded);
    detail.show();
    // Focus and wheel handling need a window that is really on screen, unlike the tests that only
    // read widget contents.
    QVERIFY(QTest::qWaitForWindowExposed(&detail));
    // The series may already have arrived while the window was being exposed. Waiting without
    // checking the count would then look for a second signal and time out.
    QVERIFY(series.count() > 0 || series.wait(20000));
    QTRY_VERIFY(detail.findChild<QComboBox*>(QStringLiteral("groupingPicker")));
    // The helper describes what went wrong, and an empty text means success, so its message
    // becomes the test's failure output.
    const QString failure = testing::pickerWheelFailure(detail, QStringLiteral("groupingPicker"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
  }

  void comparison() {
    Imported lib;
    QVERIFY(lib.ready());
    HealthDetailView detail(*lib.model, heart, Preferences::rangeHealth, true);
    QSignalSpy loaded(&detail, &HealthDetailView::seriesLoaded);
    QVERIFY(loaded.wait(20000));
    auto* menu = detail.findChild<QToolButton*>(QStringLiteral("compareMenu"));
    QCOMPARE(menu->text(), QStringLiteral("Compare"));
    // The shown type is not offered; steps and resting heart rate are.
    QVERIFY(!menu->menu()->findChild<QAction*>(QStringLiteral("compare-") + heart));
    // A section title is not read for shortcut letters, so its "&" is written once.
    QStringList sections;
    // Section titles are separators with text; plain dividing lines have none and are skipped. The
    // expected order puts the shown type's own section first.
    for (QAction* action : menu->menu()->actions())
      if (action->isSeparator() && !action->text().isEmpty()) sections.append(action->text());
    QCOMPARE(sections, (QStringList{QStringLiteral("Heart & breathing"), QStringLiteral("Activity")}));
    QAction* offer = menu->menu()->findChild<QAction*>(QStringLiteral("compare-") + steps);
    QVERIFY(offer);
    // Attached before the trigger so that the signal cannot be missed.
    QSignalSpy compared(&detail, &HealthDetailView::compareLoaded);
    offer->trigger();
    QVERIFY(compared.wait(20000));
    QVERIFY(!detail.compareSeries().isEmpty());
    QTRY_VERIFY(detail.findChild<TrendChart*>(QStringLiteral("compareChart")));
    auto* main = detail.findChild<TrendChart*>(QStringLiteral("healthChart"));
    auto* second = detail.findChild<TrendChart*>(QStringLiteral("compareChart"));
    // With two charts in the pane the main one drops from 280 to 220, and it returns to 280 once
    // the comparison ends.
    QCOMPARE(main->inputs().height, 220);
    QVERIFY(second->inputs().bars);  // steps are daily totals
    QVERIFY(main->inputs().xDomainOverride);
    // Both charts must span the same stretch of time, or a day on one would not stand above the
    // same day on the other.
    QCOMPARE(*main->inputs().xDomainOverride, *second->inputs().xDomainOverride);
    // Looked up again instead of reusing the earlier pointer, because the pane may have been
    // rebuilt with a new button when the comparison loaded.
    QCOMPARE(detail.findChild<QToolButton*>(QStringLiteral("compareMenu"))->text(),
             QStringLiteral("vs Steps"));

    detail.findChild<QToolButton*>(QStringLiteral("stopComparing"))->click();
    // The chart may outlive the click until its deferred deletion runs, so its absence is polled.
    QTRY_VERIFY(!detail.findChild<TrendChart*>(QStringLiteral("compareChart")));
    QCOMPARE(detail.findChild<TrendChart*>(QStringLiteral("healthChart"))->inputs().height, 280);
  }

  void workouts() {
    Imported lib;
    QVERIFY(lib.ready());
    HealthDetailView detail(*lib.model, QStringLiteral("workouts"), Preferences::rangeHealth, true);
    detail.resize(900, 800);
    detail.show();
    QSignalSpy loaded(&detail, &HealthDetailView::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(detail.lists().workouts.size(), 7);
    QCOMPARE(detail.findChild<QLabel*>(QStringLiteral("workoutCount"))->text(),
             QStringLiteral("7 of 7, last year"));
    QVERIFY(detail.findChild<TrendChart*>(QStringLiteral("workoutHeartChart")));
    auto* table = detail.findChild<QTableView*>(QStringLiteral("workoutsTable"));
    QCOMPARE(table->model()->rowCount(), 7);
    // Reads the cell afresh on each call, so the same lambda shows the order before and after
    // sorting.
    auto firstDate = [table] { return table->model()->index(0, 0).data().toString(); };
    const QString newest = firstDate();
    // Duration sorts forward, a second click reverses it.
    constexpr int duration = 2;
    QCOMPARE(table->model()->headerData(duration, Qt::Horizontal).toString(), QStringLiteral("Duration"));
    // Emits the header's signal directly, which reaches the same slots as a mouse click without
    // needing coordinates.
    table->horizontalHeader()->sectionClicked(duration);
    // Takes the number before the first space of the displayed duration; text that does not start
    // with a number would count as 0.
    auto minutes = [table](int row) {
      return table->model()->index(row, duration).data().toString().section(u' ', 0, 0).toInt();
    };
    // Compares the first and last of the seven rows. Equality is allowed because workouts may
    // share the same number of minutes.
    QVERIFY(minutes(0) <= minutes(6));
    table->horizontalHeader()->sectionClicked(duration);
    QVERIFY(minutes(0) >= minutes(6));
    // An empty sort restores the table's own order, so the first date must be the one remembered
    // before any click.
    detail.setWorkoutSort({});
    QCOMPARE(firstDate(), newest);
  }

  void heartNotifications() {
    Imported lib;
    QVERIFY(lib.ready());
    HealthDetailView detail(*lib.model, QStringLiteral("events"), Preferences::rangeHealth, true);
    QSignalSpy loaded(&detail, &HealthDetailView::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(detail.lists().events.size(), 2);
    QCOMPARE(detail.findChild<QLabel*>(QStringLiteral("eventCount"))->text(),
             QStringLiteral("2 of 2, last year"));
    // The range is changed in the model, not in the view, so this also shows that an open detail
    // follows the stored setting. Both notifications are older than a month: the first number
    // falls to 0 while the total stays 2.
    lib.model->setRange(QStringLiteral("range.health"), QStringLiteral("1M"));
    QTRY_COMPARE(detail.findChild<QLabel*>(QStringLiteral("eventCount"))->text(),
                 QStringLiteral("0 of 2, last month"));
    QVERIFY(detail.findChild<QWidget*>(QStringLiteral("eventsEmpty")));
  }

  void ecgViewer() {
    Imported lib;
    QVERIFY(lib.ready());
    HealthDetailView detail(*lib.model, QStringLiteral("ecg"), Preferences::rangeHealth, true);
    QSignalSpy loaded(&detail, &HealthDetailView::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(detail.lists().ecgs.size(), 2);
    QTRY_VERIFY(detail.findChild<ClickableRow*>(QStringLiteral("ecgRow0")));
    // Emits the row's signal directly, so the pane need not be shown or scrolled to the row.
    emit detail.findChild<ClickableRow*>(QStringLiteral("ecgRow0"))->clicked();
    ECGView* viewer = nullptr;
    // The assignment sits inside the polled expression, so each attempt searches again and the
    // pointer is set once the viewer exists. The extra parentheses keep it one expression.
    QTRY_VERIFY((viewer = detail.findChild<ECGView*>()));
    QSignalSpy waveform(viewer, &ECGView::waveformLoaded);
    QVERIFY(waveform.wait(20000));
    QVERIFY(!viewer->loadError());
    QCOMPARE(viewer->rate(), 512.0);
    QCOMPARE(viewer->findChild<QComboBox*>(QStringLiteral("ecgWindow"))->count(), 3);
    QCOMPARE(viewer->plot()->points().size(), 2560);
    viewer->setWindow(20);
    // Points carry seconds from the start of the recording, not from the start of the window, so
    // the first point of the window at 20 lies at x = 20.
    QCOMPARE(viewer->plot()->points().first().x(), 20.0);
    // Only the ending is fixed; what comes before it depends on the recording.
    QVERIFY(viewer->findChild<QLabel*>(QStringLiteral("ecgSubtitle"))
                ->text()
                .endsWith(QStringLiteral(" · 512 Hz · Lead I")));
    viewer->close();

    // A date asked for by another screen opens its recording once the list is there.
    const QString older = detail.lists().ecgs[1].recordedAt.left(10);
    lib.model->setPendingECGDate(older);
    // The request is cleared when the detail view takes it up, so an empty value shows that it was
    // handled and will not be handled twice.
    QTRY_VERIFY(!lib.model->pendingECGDate());
  }

  // An export older than the data already imported adds nothing and says so in the footer, with
  // its full re-import one confirmation away.
  void olderExportSaysSo() {
    Imported lib;
    QVERIFY(lib.ready());
    ActivityView view(*lib.model);
    QSignalSpy loaded(&view, &ActivityView::loaded);
    QVERIFY(loaded.wait(20000));
    QVERIFY(!testing::shown(view, QStringLiteral("importNotice")));

    // 400 days back in seconds. The first export covers 60 days up to now, so this one ends long
    // before the imported data begins.
    const std::time_t earlier = std::time(nullptr) - 400 * 86400;
    const auto old = lib.fixture.root() / "Old" / "export.zip";
    fixtures::writeGeneratedHealthExport(old, {.days = 20, .now = earlier});
    // A new import must not start while the model is still writing.
    QVERIFY(QTest::qWaitFor([&] { return !lib.model->isBusyMutating(); }, 20000));
    lib.model->importHealth(QString::fromStdString(old.string()), false);
    // Works even though nothing is added, because the model raises its revision for this outcome
    // too.
    QVERIFY(lib.ready());
    QVERIFY(testing::shown(view, QStringLiteral("importNotice")));
    // A fixed locale keeps the month names the same on every machine.
    const QLocale english(QLocale::English);
    const QString expected =
        QStringLiteral("This export (%1) is older than the data already imported (%2); nothing was added.")
            .arg(
                english.toString(QDateTime::fromSecsSinceEpoch(earlier).date(), QStringLiteral("d MMM yyyy")),
                english.toString(QDate::currentDate(), QStringLiteral("d MMM yyyy")));
    QCOMPARE(testing::child<QLabel>(view, QStringLiteral("importNoticeText"))->text(), expected);
    // The log line has a prefix and two spaces before the message; section 1 is everything after
    // that first double space, to be compared with the footer's wording.
    QCOMPARE(lib.model->log().last().text.section(QStringLiteral("  "), 1), expected);

    testing::child<QPushButton>(view, QStringLiteral("importNoticeReimport"))->click();
    // Found right after the click, so the box is open while click() has already returned; a box
    // run in its own event loop would block the test here.
    auto* confirm = view.findChild<QMessageBox*>(QStringLiteral("reimportConfirm"));
    QVERIFY(confirm);
    // The alert's heading is its question; the details stand in its body.
    QVERIFY2(confirm->informativeText().contains(QStringLiteral("Export: Old/export.zip")),
             qPrintable(confirm->informativeText()));
    QVERIFY(confirm->informativeText().contains(QStringLiteral("older than the one imported last")));
    // The export's own date, not the day its file was written.
    const QString exported =
        english.toString(QDateTime::fromSecsSinceEpoch(earlier).date(), QStringLiteral("d MMM yyyy"));
    QVERIFY2(
        confirm->informativeText().contains(QStringLiteral("Export: Old/export.zip, exported ") + exported),
        qPrintable(confirm->informativeText()));
    confirm->close();
  }

  // Re-importing everything from an older export leaves what that export holds: its date and its
  // count in the footer and the days pane, and no type that only the newer export had.
  void reimportOfAnOlderExport() {
    Imported lib;
    QVERIFY(lib.ready());
    ActivityView view(*lib.model);
    QSignalSpy loaded(&view, &ActivityView::loaded);
    QVERIFY(loaded.wait(20000));

    const auto old = lib.fixture.root() / "Old" / "export.zip";
    // A hand-written export with fixed dates, so the footer can be compared word for word. It
    // holds steps and heart rate but no resting heart rate, which the generated export did have.
    fixtures::writeHealthExport(
        old,
        fixtures::healthExportXml(
            "2017-03-01 10:00:00 +0100",
            {fixtures::healthRecord(fixtures::healthType::steps, "Phone", "2017-02-27 09:00:00 +0100",
                                    "2017-02-27 09:30:00 +0100", "1200", "count"),
             fixtures::healthRecord(fixtures::healthType::steps, "Phone", "2017-02-28 09:00:00 +0100",
                                    "2017-02-28 09:30:00 +0100", "800", "count"),
             fixtures::healthRecord(fixtures::healthType::heartRate, "Watch", "2017-02-28 10:00:00 +0100",
                                    "2017-02-28 10:00:00 +0100", "64", "count/min")}));
    QVERIFY(QTest::qWaitFor([&] { return !lib.model->isBusyMutating(); }, 20000));
    // With true the earlier import is replaced; with false, as in the test above, an older export
    // adds nothing.
    lib.model->importHealth(QString::fromStdString(old.string()), true);
    QVERIFY(lib.ready());
    QTRY_COMPARE(testing::child<QLabel>(view, QStringLiteral("dataThrough"))->text(),
                 QStringLiteral("Data through 1 Mar 2017, 10:00"));
    QCOMPARE(lib.model->healthDataThrough(), std::optional<QString>(QStringLiteral("1 Mar 2017, 10:00")));
    // Two step records and one heart rate record make 3. The generated export's records must no
    // longer count.
    QTRY_COMPARE(testing::child<QLabel>(view, QStringLiteral("recordsSeen"))->text(),
                 QStringLiteral("3 records in the last export"));
    auto* list = view.findChild<QListWidget*>(QStringLiteral("activityTypes"));
    QStringList types;
    for (int i = 0; i < list->count(); ++i) {
      const QString type = list->item(i)->data(Qt::UserRole + 1).toString();
      if (type.isEmpty()) continue;
      types.append(type);
      // A row whose latest reading had lost its date would show this word, so every label of each
      // remaining type is checked.
      for (const QLabel* label : list->itemWidget(list->item(i))->findChildren<QLabel*>())
        QVERIFY2(!label->text().contains(QStringLiteral("Undated")), qPrintable(type + ": " + label->text()));
    }
    // The type known only from the newer export must be gone, while the two types in the old one
    // stay.
    QVERIFY2(!types.contains(resting), qPrintable(types.join(u' ')));
    QVERIFY2(types.contains(steps) && types.contains(heart), qPrintable(types.join(u' ')));
  }

  void guideBeforeAnyImport() {
    AppFixture fixture(2);
    auto model = fixture.model();
    QVERIFY(AppFixture::settle(*model));
    // The fixture's library starts with health rows of its own, so they are deleted and the model
    // reloaded before the view is built; otherwise the list would open instead of the guide.
    QVERIFY(AppFixture::writeAndReload(*model, [](Database& db) {
      db.execute(
          "DELETE FROM health_samples; DELETE FROM health_daily; DELETE FROM health_types; "
          "DELETE FROM health_imports; DELETE FROM health_workouts;");
    }));
    ActivityView view(*model);
    QSignalSpy loaded(&view, &ActivityView::loaded);
    QVERIFY(loaded.wait(20000));
    auto* pages = view.findChild<QStackedWidget*>();
    // Compares the page by name, so the order of pages in the stack does not matter here.
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("activityGuide"));
    QVERIFY(view.findChild<QPushButton*>(QStringLiteral("guideImport")));
  }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(ActivityViewTest)
#include "activity_view_test.moc"
