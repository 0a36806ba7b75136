// The Timeline screen over a small library: entries folded per occasion, category chips and their
// stored choice, "Upcoming only", the text filter, year groups with the jump column, what a click
// opens, and the calendar file handed to the desktop.

#include <atomic>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/error.h"
#include "core/library/library.h"
#include "kit/desktop_open.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "screens/timeline/timeline_list.h"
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

// Entries whose rows differ in every measure: summaries of one line, of several (a long one, a
// line break, letters of other scripts) and empty; chips; the chevron; a document line; mentions
// that fill a line, that overflow into "+N more", one wider than a capsule may be.
std::vector<Timeline::Item> itemsToMeasure() {
  const QString longText =
      "Follow-up after the knee arthroscopy: the swelling has gone down, the range of motion is "
      "nearly full and the wound has healed well; physiotherapy twice a week for six more weeks, "
      "then a control visit with an X-ray if the pain on stairs persists.";
  struct Case {
    const char* date;
    const char* kind;
    const char* title;
    std::optional<QString> summary;
    std::optional<QString> doc;
    std::optional<QString> docTitle;
    int extras = 0;
  };
  const std::vector<Case> cases{
      {"2024-01-02", "event", "Cardiology visit", std::nullopt, "a", "Cardiology visit"},
      {"2024-01-03", "document", "Blood tests", "Blood pressure fine.", "b", "Lab report"},
      {"2024-01-04", "document", "Knee letter", longText, "c", "Knee letter"},
      {"2024-01-05", "document", "Knee letter", longText.left(150), "c", "Knee letter"},
      {"2024-01-06", "document", "Two lines", "First line\nSecond line", "d", "Two lines"},
      {"2024-01-07", "document", "Empty summary", "", "e", "Empty summary"},
      {"2024-01-08", "document", "Other scripts", "Vyšetrenie krvi – 血液検査の結果 – анализ крови", "f",
       "Other scripts"},
      {"2031-05-05", "follow_up_planned", "Cardiology control 9:30", std::nullopt, "a", "Cardiology letter"},
      {"2020-05-05", "checkup_due", "Dental check-up", "Last on 2019-11-05, every 6 months", "g", "Dental"},
      {"2019-03-03", "follow_up_planned", "Eye control", longText, std::nullopt, std::nullopt},
      {"2018-02-02", "apple_health", "ECG: sinus rhythm", "72 bpm", std::nullopt, std::nullopt},
      {"2017-01-01", "event", "Two mentions", std::nullopt, "h", "Letter", 2},
      {"2016-01-01", "event", "Many mentions", longText.left(60), "i", "Letter", 7},
  };
  std::vector<Timeline::Item> items;
  for (const Case& c : cases) {
    Timeline::Item item;
    item.id = static_cast<int>(items.size());
    item.row.date = QString(c.date);
    item.row.kind = QString(c.kind);
    item.row.title = QString(c.title);
    item.row.summary = c.summary;
    item.row.docID = c.doc;
    item.row.page = c.doc ? std::optional<std::int64_t>(2) : std::nullopt;
    item.row.docTitle = c.docTitle;
    for (int e = 0; e < c.extras; ++e)
      item.extras.push_back({e == 1 ? "also in: " + longText : QString("sample taken: tube %1").arg(e),
                             QString("x%1").arg(e), e});
    items.push_back(item);
  }
  return items;
}

QStyleOptionViewItem rowOption(const QFont& font, int width) {
  QStyleOptionViewItem option;
  option.font = font;
  option.rect = QRect(0, 0, width, 0);
  return option;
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

  // In a shown window, changes made while another screen is in front are loaded once, when the
  // Timeline comes to the front again: a screen out of sight does no work for every change.
  void changesOutOfSightLoadOnceWhenShown() {
    Opened o;
    QStackedWidget window;
    auto* other = new QWidget(&window);
    window.addWidget(other);
    window.addWidget(o.screen.get());
    // The screen is the fixture's to delete, not the window's.
    auto release = qScopeGuard([&] { o.screen->setParent(nullptr); });
    window.setCurrentWidget(o.screen.get());
    window.resize(1100, 700);
    window.show();
    window.setCurrentWidget(other);
    QVERIFY(!o.screen->isVisible());
    QSignalSpy loaded(o.screen.get(), &TimelineScreen::loaded);
    QVERIFY(AppFixture::writeAndReload(*o.model, [](Database& db) {
      fixtures::ClinicalRows(db).document(
          {.id = "0000000000000004", .title = "Eye exam", .date = "2021-03-03"});
    }));
    QVERIFY(AppFixture::writeAndReload(*o.model, [](Database& db) {
      fixtures::ClinicalRows(db).document(
          {.id = "0000000000000005", .title = "Ear exam", .date = "2020-06-06"});
    }));
    QVERIFY(AppFixture::tasksEnded(*o.model));
    QCOMPARE(loaded.count(), 0);
    window.setCurrentWidget(o.screen.get());
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(AppFixture::tasksEnded(*o.model));
    QCOMPARE(loaded.count(), 1);
    QVERIFY2(o.titles().contains("2021: Eye exam"), qPrintable(o.titles().join("\n")));
    QVERIFY2(o.titles().contains("2020: Ear exam"), qPrintable(o.titles().join("\n")));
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

  // A load after another connection's write folds again only the days whose rows changed: one
  // document's new title refolds its day, every other day keeps its entries and their measures,
  // and the entries, counts and measures equal those of a load made from nothing.
  void loadFoldsOnlyTheChangedDays() {
    AppFixture world{0};
    auto model = world.model();
    AppFixture::settle(*model);
    constexpr int documents = 60;
    const auto idOf = [](int i) { return QString("%1").arg(i + 1, 16, 10, QChar('0')).toStdString(); };
    AppFixture::writeAndReload(*model, [&](Database& db) {
      db.run("DELETE FROM imaging_studies");
      db.run("DELETE FROM documents");
      fixtures::ClinicalRows rows(db);
      for (int i = 0; i < documents; ++i) {
        const std::string n = std::to_string(i);
        const std::string date = QDate(2010, 1, 1).addDays(i * 3).toString(Qt::ISODate).toStdString();
        rows.document(
            {.id = idOf(i), .title = "Letter " + n, .date = date, .summary = fixtures::Opt("About " + n)});
        if (i % 3 == 0) rows.event({.doc = idOf(i), .date = date, .title = "Visit " + n, .pageStart = 1});
      }
    });
    Database& reader = *model->reader();
    const QString today = Timeline::today();
    Timeline::Loaded first = Timeline::load(reader, today);
    QCOMPARE(first.daysFolded, documents);
    const QFont font = QApplication::font();
    const auto firstMeasures = TimelineDelegate::measure(first.items, font, today, Timeline::soon(), 700);
    const Timeline::Shown shown{std::make_shared<const std::vector<Timeline::Item>>(std::move(first.items)),
                                today, first.rawCount, first.version, first.days};

    AppFixture::writeAndReload(*model, [&](Database& db) {
      db.run("UPDATE documents SET title = 'Renamed letter' WHERE id = ?", {idOf(31)});
    });
    const Timeline::Loaded again = Timeline::load(reader, today, {}, shown);
    const Timeline::Loaded fresh = Timeline::load(reader, today);
    QCOMPARE(again.daysFolded, 1);
    QCOMPARE(fresh.daysFolded, documents);
    QVERIFY(again.items == fresh.items);
    QCOMPARE(again.rawCount, fresh.rawCount);
    QCOMPARE(again.from.size(), again.items.size());
    for (std::size_t i = 0; i < again.items.size(); ++i) {
      const bool renamed = again.items[i].row.title == QStringLiteral("Renamed letter");
      QCOMPARE(again.from[i] < 0, renamed);
      if (!renamed)
        QVERIFY((*shown.items)[static_cast<std::size_t>(again.from[i])].row == again.items[i].row);
    }
    // Kept measures, also at another row width, are those taken anew.
    for (const int width : {700, 420}) {
      const auto measured = TimelineDelegate::measure(again.items, font, today, Timeline::soon(), width, {},
                                                      {firstMeasures.get(), &again.from});
      const auto anew = TimelineDelegate::measure(again.items, font, today, Timeline::soon(), width);
      QVERIFY(measured->rows == anew->rows);
    }
  }

  // The days kept from a load are only those folded on the same day: past midnight a day read as it
  // was is folded again, since what it shows turns on today (a follow-up planned for a clinic visit
  // is its own entry until that day has gone by).
  void aDayFoldedYesterdayIsFoldedAgainToday() {
    AppFixture world{0};
    auto model = world.model();
    AppFixture::settle(*model);
    const std::string id = "00000000000000a1";
    AppFixture::writeAndReload(*model, [&](Database& db) {
      db.run("DELETE FROM imaging_studies");
      db.run("DELETE FROM documents");
      fixtures::ClinicalRows rows(db);
      rows.document({.id = id, .title = "Knee clinic", .date = "2024-06-01"});
      rows.event({.doc = id, .date = "2024-06-01", .title = "Knee clinic visit", .pageStart = 1});
      rows.date({.doc = id,
                 .date = "2024-06-01",
                 .kind = "follow_up_planned",
                 .description = "Blood pressure control",
                 .page = 2});
    });
    Database& reader = *model->reader();
    const QString day = QStringLiteral("2024-06-01"), next = QStringLiteral("2024-06-02");
    Timeline::Loaded first = Timeline::load(reader, day);
    const Timeline::Shown shown{std::make_shared<const std::vector<Timeline::Item>>(std::move(first.items)),
                                day, first.rawCount, first.version, first.days};
    const Timeline::Loaded fresh = Timeline::load(reader, next);
    QVERIFY(fresh.items != *shown.items);  // the fold turns on the day
    const Timeline::Loaded after = Timeline::load(reader, next, {}, shown);
    QVERIFY(after.items == fresh.items);
    QCOMPARE(after.daysFolded, fresh.daysFolded);
  }

  // Entries stand without a new read while no other connection has committed since they were
  // read, on the day they were folded on; a commit by the library's writer, another day or a read
  // that gave no version reads again.
  void entriesStandUntilAnotherConnectionCommits() {
    Opened o;
    Database& reader = *o.model->reader();
    const QString today = Timeline::today();
    auto shownOf = [&](Timeline::Loaded loaded) {
      const int raw = loaded.rawCount;
      const auto version = loaded.version;
      return Timeline::Shown{std::make_shared<const std::vector<Timeline::Item>>(std::move(loaded.items)),
                             today, raw, version};
    };
    const Timeline::Shown shown = shownOf(Timeline::load(reader, today));
    QVERIFY(shown.version.has_value());
    QCOMPARE(shown.items->size(), std::size_t{5});
    QVERIFY(Timeline::stillCurrent(reader, shown, today));
    QVERIFY(Timeline::stillCurrent(reader, shown, today));
    QVERIFY(!Timeline::stillCurrent(reader, shown,
                                    QDate::fromString(today, Qt::ISODate).addDays(1).toString(Qt::ISODate)));
    QVERIFY(!Timeline::stillCurrent(reader, Timeline::Shown{shown.items, today, shown.rawCount, std::nullopt},
                                    today));
    QVERIFY(!Timeline::stillCurrent(reader, Timeline::Shown{nullptr, today, 0, shown.version}, today));

    AppFixture::writeAndReload(*o.model, [](Database& db) {
      fixtures::ClinicalRows(db).document(
          {.id = "0000000000000009", .title = "New letter", .date = "2024-02-02"});
    });
    QVERIFY(!Timeline::stillCurrent(reader, shown, today));
    // Read again, the new entries stand in their turn, and the screen shows them.
    const Timeline::Shown again = shownOf(Timeline::load(reader, today));
    QCOMPARE(again.items->size(), std::size_t{6});
    QVERIFY(Timeline::stillCurrent(reader, again, today));
    QTRY_COMPARE_WITH_TIMEOUT(o.screen->items().size(), std::size_t{6}, 60000);
  }

  // Rows laid out from the measures taken with the entries (on a worker) have the heights and
  // parts of rows measured text by text, at every width; the delegate takes the measures as they
  // are rather than measuring again; a width the summaries were not wrapped at is asked for once,
  // and wrapped at it the rows are exact again.
  void rowsFromMeasures() {
    const auto items = itemsToMeasure();
    QListView view;
    TimelineListModel model;
    std::vector<Timeline::YearGroup> groups{{"all", {}}};
    for (const auto& item : items) groups[0].items.push_back(&item);
    model.setGroups(groups);
    const QString today = "2024-06-01";
    const QString soon = "2024-09-01";
    TimelineDelegate measuring(&view);
    TimelineDelegate fromMeasures(&view);
    for (TimelineDelegate* d : {&measuring, &fromMeasures}) d->setDays(today, soon);
    const QFont font = view.font();
    for (int width : {1100, 700, 420}) {
      fromMeasures.setMeasures(TimelineDelegate::measure(items, font, today, soon, width));
      for (int row = 1; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const QSize size = measuring.sizeHint(rowOption(font, width), index);
        QCOMPARE(fromMeasures.sizeHint(rowOption(font, width), index), size);
        QStyleOptionViewItem at = rowOption(font, width);
        at.rect.setHeight(size.height());
        const auto& item = items[static_cast<std::size_t>(row - 1)];
        const auto a = measuring.geometry(at, item);
        const auto b = fromMeasures.geometry(at, item);
        QCOMPARE(b.summary, a.summary);
        QCOMPARE(b.chip, a.chip);
        QCOMPARE(b.document, a.document);
        QCOMPARE(b.main, a.main);
        QCOMPARE(b.extras, a.extras);
        QCOMPARE(b.more, a.more);
      }
    }

    // Taken as they are: a height the measures say differently is the row's height.
    const auto measured = TimelineDelegate::measure(items, font, today, soon, 1100);
    auto changed = std::make_shared<TimelineDelegate::Measures>(*measured);
    changed->rows[1].summaryHeight += 7;
    fromMeasures.setMeasures(changed);
    const QModelIndex short_ = model.index(2);
    QCOMPARE(fromMeasures.sizeHint(rowOption(font, 1100), short_).height(),
             measuring.sizeHint(rowOption(font, 1100), short_).height() + 7);

    // The list's own width: the long summaries are counted from their width meanwhile and wrapped
    // on request, once.
    view.resize(560, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int listWidth = view.viewport()->width();
    fromMeasures.setMeasures(measured);
    QSignalSpy wanted(&fromMeasures, &TimelineDelegate::wrapWanted);
    for (int pass = 0; pass < 2; ++pass) {
      for (int row = 1; row < model.rowCount(); ++row)
        fromMeasures.sizeHint(rowOption(font, listWidth), model.index(row));
    }
    QTRY_COMPARE(wanted.size(), 1);
    QCOMPARE(wanted[0][0].toInt(), listWidth);
    fromMeasures.setMeasures(TimelineDelegate::rewrapped(*measured, items, listWidth));
    for (int row = 1; row < model.rowCount(); ++row) {
      QCOMPARE(fromMeasures.sizeHint(rowOption(font, listWidth), model.index(row)),
               measuring.sizeHint(rowOption(font, listWidth), model.index(row)));
    }
    QCOMPARE(wanted.size(), 1);
  }

  // What the screen shows after a load, its entries, counts and rows worked out on a worker, is
  // what the synchronous steps give over the same library, whatever the filter it was loaded with.
  void loadedEqualsSynchronous_data() {
    QTest::addColumn<QString>("categories");
    QTest::addColumn<bool>("upcoming");
    QTest::addColumn<QString>("search");
    QTest::newRow("the first choice") << QString() << false << QString();
    QTest::newRow("every category")
        << "encounters,messages,imaging,procedures,plans,checkups,labs,prescriptions,health,other" << false
        << QString();
    QTest::newRow("upcoming only") << "encounters,plans,checkups,labs" << true << QString();
    QTest::newRow("a search") << "encounters,imaging,labs,plans" << false << "control 3";
  }
  void loadedEqualsSynchronous() {
    QFETCH(QString, categories);
    QFETCH(bool, upcoming);
    QFETCH(QString, search);
    AppFixture world{0};
    auto model = world.model();
    AppFixture::settle(*model);
    // Documents [first, last) with their events, samples and planned controls.
    const auto write = [](int first, int last) {
      return [first, last](Database& db) {
        if (first == 0) {
          // The fixture's own documents and imaging studies would date rows of their own.
          db.run("DELETE FROM imaging_studies");
          db.run("DELETE FROM documents");
        }
        fixtures::ClinicalRows rows(db);
        for (int i = first; i < last; ++i) {
          const std::string id = QString("%1").arg(i + 100, 16, 10, QChar('0')).toStdString();
          const std::string date =
              QDate(2012 + i % 14, 1 + i % 12, 1 + i % 27).toString(Qt::ISODate).toStdString();
          rows.document(
              {.id = id,
               .title = "Letter " + std::to_string(i),
               .date = date,
               .summary = i % 4 ? fixtures::Opt("Summary of letter " + std::to_string(i)) : fixtures::Opt()});
          if (i % 3 == 0)
            rows.event({.doc = id, .date = date, .title = "Visit " + std::to_string(i), .pageStart = 1});
          if (i % 5 == 0)
            rows.date(
                {.doc = id, .date = date, .kind = "collection", .description = "Blood sample", .page = 2});
          if (i % 7 == 0)
            rows.date({.doc = id,
                       .date = QDate::currentDate().addDays(i).toString(Qt::ISODate).toStdString(),
                       .kind = "follow_up_planned",
                       .description = "Control " + std::to_string(i % 10),
                       .page = 2});
        }
      };
    };
    AppFixture::writeAndReload(*model, write(0, 240));
    if (!categories.isEmpty()) {
      model->defaults().setValue(TimelineScreen::categoriesKey, categories);
      model->defaults().setValue(TimelineScreen::messagesKey, true);
      model->defaults().setValue(TimelineScreen::checkupsKey, true);
    }
    model->defaults().setValue(TimelineScreen::upcomingKey, upcoming);
    TimelineScreen screen(*model);
    screen.resize(1100, 700);
    screen.show();
    screen.setFilter(search);
    // A load after a change of the library, made with the filter of this moment.
    AppFixture::writeAndReload(*model, write(240, 260));
    const QString today = Timeline::today();
    const auto loadedNow = Timeline::load(*model->reader(), today);
    QVERIFY(loadedNow.items.size() > 250);
    QTRY_VERIFY(screen.items() == loadedNow.items);
    QCOMPARE(screen.rawCount(), loadedNow.rawCount);
    const auto counts = Timeline::counts(loadedNow.items);
    for (TimelineCategory c : Timeline::allCategories) {
      const auto* chip = screen.findChild<QPushButton*>("category-" + Timeline::rawValue(c));
      QCOMPARE(chip->accessibleName(),
               textOf(c) + ", " + Fmt::counted(counts.value(Timeline::rawValue(c)), "item"));
    }
    const auto shown = Timeline::filtered(loadedNow.items, screen.enabled(), upcoming, search, today);
    const auto groups = Timeline::yearGroups(shown, upcoming);
    QCOMPARE(screen.groups().size(), groups.size());
    int rows = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      QCOMPARE(screen.groups()[g].year, groups[g].year);
      QStringList got;
      QStringList expected;
      for (const auto* item : screen.groups()[g].items) got << QString::number(item->id);
      for (const auto* item : groups[g].items) expected << QString::number(item->id);
      QCOMPARE(got, expected);
      rows += 1 + static_cast<int>(groups[g].items.size());
    }
    QCOMPARE(screen.list()->model()->rowCount(), rows);
    QCOMPARE(screen.findChild<QLabel*>("timelineCounts")->text(),
             Timeline::countsText(static_cast<int>(shown.size()), static_cast<int>(loadedNow.items.size())));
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
    QCOMPARE(QFileInfo(opened_.toLocalFile()).fileName(), today + " Book  Dental check-up due.ics");
    QFile file(opened_.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains("SUMMARY:Book: Dental check-up due\r\n"));
    QVERIFY(text.contains("DTSTART;VALUE=DATE:" + QString(today).remove('-')));
    QVERIFY(!o.model->alertMessage());
  }
};

QTEST_MAIN(TimelineScreenTest)
#include "timeline_screen_test.moc"
