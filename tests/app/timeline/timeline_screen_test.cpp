// The Timeline screen over a small library: entries folded per occasion, category chips and their
// stored choice, "Upcoming only", the text filter, year groups with the jump column, what a click
// opens, and the calendar file handed to the desktop.

#include <atomic>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/error.h"
#include "core/library/library.h"
#include "kit/desktop_open.h"
#include "model/app_model.h"
#include "screens/timeline/timeline_screen.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;

namespace {

QString inDays(int days) {
  return QDate::currentDate().addDays(days).toString(Qt::ISODate);
}

struct Opened {
  AppFixture world{0};
  std::unique_ptr<AppModel> model;
  std::unique_ptr<TimelineScreen> screen;

  Opened() {
    model = world.model();
    AppFixture::settle(*model);
    AppFixture::writeAndReload(*model, [](Database& db) {
      // The fixture's own documents and imaging studies would date rows of their own.
      db.run("DELETE FROM imaging_studies");
      db.run("DELETE FROM documents");
      fixtures::ClinicalRows rows(db);
      rows.document({.id = "0000000000000001", .title = "Cardiology letter", .date = "2023-04-02"});
      rows.document({.id = "0000000000000002", .title = "Dental visit", .date = "2024-01-10"});
      rows.document({.id = "0000000000000003", .title = "Old scan", .date = "2022-05-05"});
      rows.event(
          {.doc = "0000000000000001", .date = "2023-04-02", .title = "Cardiology visit", .pageStart = 1});
      rows.date({.doc = "0000000000000001",
                 .date = "2023-04-02",
                 .kind = "collection",
                 .description = "Blood sample",
                 .page = 2});
      rows.date({.doc = "0000000000000001",
                 .date = inDays(20).toStdString(),
                 .kind = "follow_up_planned",
                 .description = "Cardiology control 9:30",
                 .page = 2});
      db.run(
          "INSERT INTO checkups(doc_id, page, name, interval_months, interval_text, last_date) VALUES "
          "('0000000000000002', 1, 'Dental check-up', 6, 'every 6 months', '2024-01-10')");
    });
    screen = std::make_unique<TimelineScreen>(*model);
    QSignalSpy loaded(screen.get(), &TimelineScreen::loaded);
    QVERIFY(loaded.wait(30000));
    screen->resize(1100, 700);
    screen->show();
  }

  QStringList titles() const {
    QStringList out;
    for (const auto& g : screen->groups()) {
      QStringList t;
      for (const auto* item : g.items) t << item->row.title.value_or(item->row.docTitle.value_or("?"));
      out << g.year + ": " + t.join(" | ");
    }
    return out;
  }
};

}  // namespace

class TimelineScreenTest : public QObject {
  Q_OBJECT

  QUrl opened_;

 public slots:
  void openFile(const QUrl& url) { opened_ = url; }

 private slots:
  void entriesFoldedAndGrouped() {
    Opened o;
    // The collection date folds into the visit; the dental document has no event and stands as itself.
    QCOMPARE(o.screen->rawCount(), 6);
    QVERIFY2(o.titles().contains("2023: Cardiology visit"), qPrintable(o.titles().join("\n")));
    QVERIFY(o.titles().contains("2022: Old scan"));
    const auto& items = o.screen->items();
    QCOMPARE(items.size(), std::size_t(5));
    const auto visit = std::find_if(items.begin(), items.end(),
                                    [](const auto& i) { return i.row.title == QString("Cardiology visit"); });
    QVERIFY(visit != items.end());
    QCOMPARE(visit->extras.size(), std::size_t(1));
    QCOMPARE(visit->extras[0].label, QString("sample taken: Blood sample"));
    QCOMPARE(o.screen->findChild<QLabel*>("timelineCounts")->text(), QString("5 of 5 entries"));
    // Two years or more: the jump column, whose first button scrolls to the top.
    QVERIFY(o.screen->findChild<QWidget*>("yearColumn")->isVisible());
  }

  // A reload while another screen is shown replaces the entries: the hidden list lets go of the
  // old ones at once and lists the new ones when the screen is shown again.
  void reloadWhileHiddenListsWhenShown() {
    Opened o;
    o.screen->hide();
    QSignalSpy loaded(o.screen.get(), &TimelineScreen::loaded);
    AppFixture::writeAndReload(*o.model, [](Database& db) {
      fixtures::ClinicalRows rows(db);
      rows.document({.id = "0000000000000004", .title = "Eye exam", .date = "2021-03-03"});
    });
    QTRY_VERIFY(!loaded.isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(o.screen->list()->model()->rowCount(), 0);
    o.screen->show();
    QVERIFY2(o.titles().contains("2021: Eye exam"), qPrintable(o.titles().join("\n")));
    QVERIFY(o.screen->list()->model()->rowCount() > 0);
  }

  // A load that a newer load in its slot superseded stops where it is (reading or folding) rather
  // than running to its end beside the newer one.
  void supersededLoadStops() {
    Opened o;
    const auto reader = o.model->reader();
    const QString today = Timeline::today();
    QSemaphore gate;
    std::atomic<bool> stopped = false;
    bool newest = false;
    o.model->tasks().run<int>(
        "supersededLoad", this,
        [&gate, &stopped, reader, today](std::stop_token stop) {
          gate.acquire();
          try {
            Timeline::load(*reader, today, stop);
          } catch (const Cancelled&) {
            stopped = true;
            throw;
          }
          return 1;
        },
        [](int) { QFAIL("a superseded load delivered its result"); });
    o.model->tasks().run<int>(
        "supersededLoad", this,
        [reader, today](std::stop_token stop) {
          return static_cast<int>(Timeline::load(*reader, today, stop).items.size());
        },
        [&newest](int count) { newest = count == 5; });
    gate.release();
    QTRY_VERIFY(stopped.load());
    QTRY_VERIFY(newest);
    // The fold on its own stops too, between two days.
    std::stop_source stop;
    stop.request_stop();
    const std::vector<Timeline::Record> rows(3, Timeline::Record{.date = "2024-01-01", .title = "A"});
    QVERIFY_THROWS_EXCEPTION(Cancelled, Timeline::fold(rows, today, stop.get_token()));
  }

  void chipsAreStored() {
    Opened o;
    QVERIFY(o.screen->enabled().contains("messages"));
    o.screen->findChild<QPushButton*>("category-labs")->click();
    QCOMPARE(o.model->defaults().value(TimelineScreen::categoriesKey).toString(),
             QString("encounters,messages,imaging,procedures,plans,checkups,labs,health"));
    QVERIFY(o.model->defaults().value(TimelineScreen::checkupsKey).toBool());
    o.screen->findChild<QPushButton*>("category-encounters")->click();
    QVERIFY(!o.titles().join("\n").contains("Cardiology visit"));
    QCOMPARE(o.screen->findChild<QPushButton*>("category-encounters")->accessibleName(),
             QString("Visits & documents, 3 items"));
  }

  void upcomingAndFilter() {
    Opened o;
    o.screen->setUpcomingOnly(true);
    QStringList upcoming;
    for (const auto& g : o.screen->groups())
      for (const auto* item : g.items) upcoming << *item->row.kind;
    // The overdue check-up stays; dated mentions of the past go.
    QCOMPARE(upcoming, (QStringList{"checkup_due", "follow_up_planned"}));
    QVERIFY(o.model->defaults().value(TimelineScreen::upcomingKey).toBool());
    o.screen->setUpcomingOnly(false);
    o.screen->setFilter("SAMPLE");
    QCOMPARE(o.titles(), QStringList{"2023: Cardiology visit"});
    o.screen->setFilter("nothing like it");
    QVERIFY(o.screen->findChild<QWidget*>("timelineEmpty")->isVisible());
  }

  void clicksOpenTheirSource() {
    Opened o;
    const auto& items = o.screen->items();
    const auto visit = std::find_if(items.begin(), items.end(),
                                    [](const auto& i) { return i.row.title == QString("Cardiology visit"); });
    o.screen->openEntry(visit->row);
    QCOMPARE(o.model->selection(), SidebarItem::documents);
    Timeline::Record ecg;
    ecg.date = QString("2024-02-02");
    ecg.kind = QString("apple_health");
    ecg.title = QString("ECG: sinus rhythm");
    o.model->setCompareMetric(QString("Weight"));
    o.screen->openEntry(ecg);
    QCOMPARE(o.model->selection(), SidebarItem::labs);
    QCOMPARE(o.model->selectedMetric(), std::optional<QString>("ECG recordings"));
    QCOMPARE(o.model->pendingECGDate(), std::optional<QString>("2024-02-02"));
    QVERIFY(!o.model->compareMetric());
  }

  void calendarFileHandedToTheDesktop() {
    Opened o;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    auto& desktop = DesktopOpen::services();
    const auto saved = desktop.openUrl;
    desktop.openUrl = [this](const QUrl& url) {
      openFile(url);
      return true;
    };
    const auto& items = o.screen->items();
    const auto checkup = std::find_if(items.begin(), items.end(),
                                      [](const auto& i) { return i.row.kind == QString("checkup_due"); });
    QVERIFY(checkup != items.end());
    o.screen->addToCalendar(checkup->row);
    desktop.openUrl = saved;
    QVERIFY(opened_.isLocalFile());
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    QCOMPARE(QFileInfo(opened_.toLocalFile()).fileName(), today + " Book  Dental check-up check-up due.ics");
    QFile file(opened_.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains("SUMMARY:Book: Dental check-up check-up due\r\n"));
    QVERIFY(text.contains("DTSTART;VALUE=DATE:" + QString(today).remove('-')));
    QVERIFY(!o.model->alertMessage());
  }
};

QTEST_MAIN(TimelineScreenTest)
#include "timeline_screen_test.moc"
