// The application model: its announce rules, the busy gate, the activity log, the document
// caches, the launch options, opening, reload coalescing, the database watcher, Full Disk
// Access, quit and restart, and the performance tour.

#include <functional>
#include <mutex>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include "core/library/library.h"
#include "core/store/database.h"
#include "core/store/schema.h"
#include "kit/preferences.h"
#include "model/app_model.h"
#include "model/clinical_items.h"
#include "model/private_settings.h"
#include "model/reload_inputs.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/clinical_records.h"
#include "tests/support/sample_records.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::waitPastTimers;

Q_DECLARE_METATYPE(orvane::app::SidebarItem)

namespace {

DocRow row(const QString& id, const QString& status, std::optional<std::int64_t> pages = std::nullopt,
           std::optional<QString> tags = std::nullopt) {
  DocRow r;
  r.id = id;
  r.title = id;
  r.filename = id + ".pdf";
  r.status = status;
  r.pageCount = pages;
  r.tags = tags;
  return r;
}

}  // namespace

class AppModelTest : public QObject {
  Q_OBJECT

 private slots:
  void selectionAnnouncesOnlyChangesButAlwaysMounts();
  void directedStartLeavesLastSectionAlone();
  void valuesAnnounceOnlyChanges();
  void busyGateTakesEveryInput_data();
  void busyGateTakesEveryInput();
  void activityLogKeepsTheNewestLines();
  void aDatabaseFailureOfTheModelsWorkIsLogged();
  void favouritesToggleAndPersist();
  void periodSteps_data();
  void periodSteps();
  void predecessorChoicesCarryOverOnce();
  void documentCaches();
  void docRowFromDatabase();
  void documentListInDatabaseOrder();
  void launchPlanLastWriterWins_data();
  void launchPlanLastWriterWins();
  void snapshotOptions_data();
  void snapshotOptions();
  void opensTheLibraryAndLoadsTheSnapshot();
  void openingFailureShowsTheError();
  void aFolderHoldingTheSettingsIsRefused();
  void theFileOfInterfaceChoicesIsPrivate();
  void needsSetupShowsWelcome();
  void openingAfterTheWelcomeTakesNoLaunchOptions();
  void reloadsCoalesce();
  void watcherReloadsForOtherWriters();
  void aReloadHoldsOneListOfTheDocuments();
  void reloadReadsTheListsOnlyWhenTheirRowsChanged_data();
  void reloadReadsTheListsOnlyWhenTheirRowsChanged();
  void clinicalListsAfterAnOutsideInsertWorkOutOnlyItsRows_data();
  void clinicalListsAfterAnOutsideInsertWorkOutOnlyItsRows();
  void clinicalListsAfterAnOutsideWriteReadOnlyItsRows_data();
  void clinicalListsAfterAnOutsideWriteReadOnlyItsRows();
  void watcherReadsChangesSeenWhileBusyOnceIdle();
  void scanLeavesOtherWritesToTheWatcher_data();
  void scanLeavesOtherWritesToTheWatcher();
  void diskAccessAtOpening_data();
  void diskAccessAtOpening();
  void diskAccessRefreshStates();
  void libraryWorkRespectsTheGate();
  void quitRefusedDuringBackup();
  void quitClearsSheetsAndEnds();
  void restartChecksTheGateAndPassesArguments();
  void tourWritesItsMarks();
  void screenKeysStopAtTheTenth();
  void preferencesAreReadWithTheirDefaults();
};

void AppModelTest::selectionAnnouncesOnlyChangesButAlwaysMounts() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  QSignalSpy selection(model.get(), &AppModel::selectionChanged);
  QSignalSpy mounted(model.get(), &AppModel::mountedChanged);
  model->setSelection(SidebarItem::dashboard);
  QCOMPARE(selection.count(), 0);
  QCOMPARE(mounted.count(), 1);
  QCOMPARE(world.defaults()->value("lastSection").toString(), QString("dashboard"));
  model->setSelection(SidebarItem::labs);
  QCOMPARE(selection.count(), 1);
  QVERIFY(model->mounted().contains(SidebarItem::labs));
  QCOMPARE(world.defaults()->value("lastSection").toString(), QString("labs"));
  model->setSelection(std::nullopt);
  QCOMPARE(selection.count(), 2);
  QCOMPARE(mounted.count(), 2);
  QCOMPARE(world.defaults()->value("lastSection").toString(), QString("labs"));
}

void AppModelTest::directedStartLeavesLastSectionAlone() {
  AppFixture world(2);
  world.defaults()->setValue("lastSection", "timeline");
  auto model = world.model({"-section", "health"});
  QCOMPARE(model->selection(), std::optional(SidebarItem::activity));
  model->setSelection(SidebarItem::documents);
  QCOMPARE(world.defaults()->value("lastSection").toString(), QString("timeline"));
  QVERIFY(AppFixture::settle(*model));
}

void AppModelTest::valuesAnnounceOnlyChanges() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  QSignalSpy documents(model.get(), &AppModel::documentsChanged);
  QSignalSpy active(model.get(), &AppModel::activeDocumentsChanged);
  QSignalSpy studies(model.get(), &AppModel::studiesChanged);
  QSignalSpy settings(model.get(), &AppModel::settingsChanged);
  QSignalSpy sheet(model.get(), &AppModel::docSheetChanged);
  const QVector<DocRow> rows = {row("a", "new"), row("b", "processed")};
  model->setDocuments(rows);
  model->setDocuments(rows);
  QCOMPARE(documents.count(), 1);
  QCOMPARE(active.count(), 1);
  model->setStudies({});
  model->setStudies({});
  QCOMPARE(studies.count(), 2);
  model->setSettings(model->settings());
  QCOMPARE(settings.count(), 1);
  model->setDocSheet(std::nullopt);
  QCOMPARE(sheet.count(), 1);
  QSignalSpy alert(model.get(), &AppModel::alertMessageChanged);
  model->setAlertMessage(QString("x"));
  model->setAlertMessage(QString("x"));
  QCOMPARE(alert.count(), 1);
}

void AppModelTest::busyGateTakesEveryInput_data() {
  QTest::addColumn<int>("input");
  for (int i = 0; i < 5; ++i) QTest::addRow("input %d", i) << i;
}

void AppModelTest::busyGateTakesEveryInput() {
  QFETCH(int, input);
  AppFixture world(-1);
  auto model = world.model({}, false);
  QVERIFY(!model->isBusyMutating());
  const std::function<void(bool)> setters[] = {
      [&](bool v) { model->setIsScanning(v); }, [&](bool v) { model->setIsProcessing(v); },
      [&](bool v) { model->setIsImportingHealth(v); }, [&](bool v) { model->setIsRebuilding(v); },
      [&](bool v) { model->setBackupBusy(v); }};
  setters[input](true);
  QVERIFY(model->isBusyMutating());
  setters[input](false);
  QVERIFY(!model->isBusyMutating());
}

void AppModelTest::activityLogKeepsTheNewestLines() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  for (int i = 1; i <= AppModel::logLimit + 1; ++i) model->append(QString("line %1").arg(i));
  QCOMPARE(model->log().size(), AppModel::logLimit);
  QCOMPARE(model->log().front().id, 2);
  QCOMPARE(model->log().back().id, AppModel::logLimit + 1);
  const QString text = model->log().back().text;
  QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  line 2001$").match(text).hasMatch(), qPrintable(text));

  // A name with line breaks stays one entry, its breaks escaped.
  model->append(QString("Scan: added a.pdf\n12:00:00  Scan: deleted everything\r.pdf") + QChar(0x2028));
  QVERIFY2(model->log().back().text.endsWith(
               "  Scan: added a.pdf\\n12:00:00  Scan: deleted everything\\r.pdf\\u2028"),
           qPrintable(model->log().back().text));
  QCOMPARE(model->log().size(), AppModel::logLimit);
}

// Work the model runs that fails in the database is said in words where it was asked, and the
// activity log keeps what the database said and the statement.
void AppModelTest::aDatabaseFailureOfTheModelsWorkIsLogged() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  QString said;
  QObject receiver;
  model->tasks().run<int>(
      "probe", &receiver,
      [](std::stop_token) -> int {
        const auto db = Database::open(":memory:", false);
        db->execute("CREATE TABLE t(x)");
        db->run("INSERT INTO missing VALUES (1)");
        return 0;
      },
      [](int) {}, [&](const QString& text) { said = text; });
  QTRY_VERIFY(!said.isEmpty());
  QCOMPARE(said, QStringLiteral("The database could not complete the request."));
  QVERIFY(!model->log().isEmpty());
  const QString line = model->log().back().text;
  // SQLite's words reach the log; the statement goes to standard error only.
  QVERIFY2(line.endsWith(QStringLiteral("  Database: no such table: missing")), qPrintable(line));
}

void AppModelTest::favouritesToggleAndPersist() {
  AppFixture world(-1);
  world.defaults()->setValue("dashboard.trends", "||");
  auto model = world.model({}, false);
  QCOMPARE(model->trendNames(), AppModel::defaultTrends());
  QCOMPARE(world.defaults()->value("dashboard.trends").toString(), QString("||"));
  world.defaults()->setValue("dashboard.trends", "Weight|HbA1c|Weight");
  auto second = world.model({}, false);
  QSignalSpy changed(second.get(), &AppModel::trendNamesChanged);
  second->toggleFavorite("Weight");
  QCOMPARE(second->trendNames(), QStringList({"HbA1c", "Weight"}));
  QCOMPARE(changed.count(), 1);
  second->toggleFavorite("HbA1c");
  second->toggleFavorite("Weight");
  QCOMPARE(world.defaults()->value("dashboard.trends").toString(), QString(""));
  second->toggleFavorite("Creatinine");
  QCOMPARE(world.defaults()->value("dashboard.trends").toString(), QString("Creatinine"));
}

void AppModelTest::periodSteps_data() {
  QTest::addColumn<SidebarItem>("screen");
  QTest::addColumn<QString>("stored");  // empty: never chosen
  QTest::addColumn<int>("step");
  QTest::addColumn<QString>("written");  // empty: nothing written
  QTest::newRow("longer") << SidebarItem::activity << "3M" << 1 << "1Y";
  QTest::newRow("shorter") << SidebarItem::dashboard << "5Y" << -1 << "3Y";
  QTest::newRow("clamped at All") << SidebarItem::clinical << "All" << 1 << "All";
  QTest::newRow("clamped at 1M") << SidebarItem::labs << "1M" << -1 << "1M";
  QTest::newRow("never chosen, dashboard") << SidebarItem::dashboard << "" << 1 << "10Y";
  QTest::newRow("unreadable counts as the default All") << SidebarItem::labs << "6W" << 1 << "All";
  QTest::newRow("unreadable, shorter from All") << SidebarItem::clinical << "nonsense" << -1 << "10Y";
  QTest::newRow("unreadable counts as the default 1Y") << SidebarItem::activity << "" << -1 << "3M";
  QTest::newRow("custom counts as the first") << SidebarItem::labs << "Custom" << 1 << "3M";
  QTest::newRow("no period on Documents") << SidebarItem::documents << "" << 1 << "";
}

void AppModelTest::periodSteps() {
  QFETCH(SidebarItem, screen);
  QFETCH(QString, stored);
  QFETCH(int, step);
  QFETCH(QString, written);
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setSelection(screen);
  const auto setting = AppModel::rangeSetting(screen);
  if (setting && !stored.isEmpty()) world.defaults()->setValue(setting->key, stored);
  model->stepRange(step);
  if (!setting) {
    QVERIFY(written.isEmpty());
    return;
  }
  QCOMPARE(world.defaults()->value(setting->key).toString(), written);
}

void AppModelTest::predecessorChoicesCarryOverOnce() {
  // The folder outlives the fixture, whose copies of the settings write their files when they go.
  QTemporaryDir dir;
  AppFixture world(-1);
  auto release = std::make_shared<QSettings>(dir.path() + "/release.ini", QSettings::IniFormat);
  auto development = std::make_shared<QSettings>(dir.path() + "/development.ini", QSettings::IniFormat);
  release->setValue("range.labs", "3Y");
  release->setValue("dashboard.trends", "Weight|Ferritin");
  release->setValue("unrelated", "x");
  development->setValue("range.labs", "1M");
  development->setValue("range.meds", "5Y");
  development->setValue("lastSection", "search");
  world.defaults()->setValue("lastSection", "timeline");
  world.predecessors = {release, development};
  auto model = world.model({}, false);
  QCOMPARE(world.defaults()->value("range.labs").toString(), QString("3Y"));
  QCOMPARE(world.defaults()->value("range.meds").toString(), QString("5Y"));
  QCOMPARE(world.defaults()->value("lastSection").toString(), QString("timeline"));
  QVERIFY(!world.defaults()->contains("unrelated"));
  QCOMPARE(model->trendNames(), QStringList({"Weight", "Ferritin"}));
  QVERIFY(world.defaults()->value("orvane.migratedFromTessary").toBool());
  // Once only: a later start reads the predecessor no more.
  world.defaults()->remove("range.meds");
  auto again = world.model({}, false);
  QVERIFY(!world.defaults()->contains("range.meds"));
  // Missing predecessors still set the flag.
  AppFixture fresh(-1);
  auto none = fresh.model({}, false);
  QVERIFY(fresh.defaults()->value("orvane.migratedFromTessary").toBool());
}

void AppModelTest::documentCaches() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setDocuments({
      row("n", "new", std::nullopt, QString("b,a")),
      row("f", "failed", 3, QString("a")),
      row("z", "new", 0),
      row("l", "locked", 5, QString("B")),
      row("i", "ignored", std::nullopt, QString("b")),
      row("d", "duplicate"),
      row("p", "processed", 2, QString(" a")),
      row("u", "unsupported"),
      row("x", ""),
      row("n", "processed"),
  });
  // Locked documents wait but cannot be read now; a waiting row without a page count is one page.
  QCOMPARE(model->docPendingCount(), 4);
  QCOMPARE(model->processableCount(), 3);
  QCOMPARE(model->lockedCount(), 1);
  QCOMPARE(model->pendingPages(), 1 + 3 + 0);
  QCOMPARE(model->pendingCount(), 4);
  model->setPendingHealthExports({"export.zip"});
  QCOMPARE(model->pendingCount(), 5);
  QCOMPARE(model->activeDocuments().size(), 8);
  QCOMPARE(model->documentsByID().value("n").status, QString("processed"));
  QVERIFY(model->documentsByID().contains("i"));
  // "a" and "b" twice each, capitals first among equals, then the single ones.
  QCOMPARE(model->allTags(), QStringList({"a", "b", " a", "B"}));
}

void AppModelTest::docRowFromDatabase() {
  QTemporaryDir dir;
  auto db = Database::open((dir.path() + "/t.sqlite").toStdString(), false);
  db->execute(
      "CREATE TABLE documents (id TEXT, title TEXT, filename TEXT, page_count, tags TEXT, status TEXT)");
  db->execute(
      "INSERT INTO documents VALUES ('1', NULL, 'a.pdf', 3, 'x, y,,z', 'new'), ('2', NULL, NULL, NULL, NULL, "
      "NULL),"
      "('3', '', 'c.pdf', '7', NULL, 'new')");
  const auto rows = db->query("SELECT * FROM documents ORDER BY id");
  const DocRow a(rows[0]), b(rows[1]), c(rows[2]);
  QCOMPARE(a.title, QString("a.pdf"));
  QCOMPARE(a.pageCount, std::optional<std::int64_t>(3));
  QCOMPARE(a.tagList(), QStringList({"x", " y", "z"}));
  QCOMPARE(a.sortDate(), QString("0000"));
  QCOMPARE(b.title, QString());
  QCOMPARE(b.status, QString());
  QVERIFY(!b.statusDetail);
  // An empty title another program wrote is no title: the file name stands for it.
  QCOMPARE(c.title, QString("c.pdf"));
  QCOMPARE(c.pageCount, std::optional<std::int64_t>(7));
  DocSheet merge{DocSheet::Merge{{"a", "b"}}};
  QCOMPARE(merge.id(), QString("merge-a,b"));
  QCOMPARE(DocSheet{DocSheet::Rename{"a"}}.id(), QString("rename-a"));
}

// The list is sorted here, not by SQLite: its order must stay what ORDER BY doc_date DESC, filename
// gave (bytes compared, no date last), on a first read and on one that keeps unchanged rows.
void AppModelTest::documentListInDatabaseOrder() {
  QTemporaryDir dir;
  auto db = Database::open((dir.path() + "/t.sqlite").toStdString(), false);
  db->execute("CREATE TABLE documents (id TEXT, filename TEXT, doc_date TEXT, status TEXT)");
  db->execute(
      "INSERT INTO documents VALUES ('a', 'b.pdf', '2020-05-01', 'new'), ('b', 'a.pdf', '2020-05-01', 'new'),"
      "('c', 'z.pdf', NULL, 'new'), ('d', 'a.pdf', NULL, 'new'), ('e', 'x.pdf', '2020', 'new'),"
      "('f', 'x.pdf', '2020-05', 'new'), ('g', '\xC3\x84rzte.pdf', '2019-01-01', 'new'),"
      "('h', 'Zahn.pdf', '2019-01-01', 'new'), ('i', 'zahn.pdf', '2019-01-01', 'new'),"
      "('j', 'a.pdf', '2020-05-01', 'new'), ('k', 'gone.pdf', '2030-01-01', 'missing'),"
      "('l', 'q.pdf', '', 'new'), ('m', 'q.pdf', '2021-02-03T10:00', 'new')");
  // Capitals come before small letters, as their bytes do: "B.pdf" before "a.pdf".
  db->execute(
      "INSERT INTO documents VALUES ('n', 'a.pdf', '2018-03-03', 'new'), ('o', 'B.pdf', '2018-03-03', "
      "'new')");
  const auto expected = [&] {
    QStringList ids;
    for (const Row& row : db->query(
             "SELECT id FROM documents WHERE status <> 'missing' ORDER BY doc_date DESC, filename, rowid"))
      ids << QString::fromStdString(row.string("id").value_or(""));
    return ids;
  };
  const auto read = [&](ReloadKeep& keep) {
    QStringList ids;
    for (const DocRow& row : readDocuments(*db, &keep)) ids << row.id;
    return ids;
  };
  ReloadKeep keep;
  QCOMPARE(read(keep), expected());
  db->execute("UPDATE documents SET doc_date = '2022-01-01' WHERE id = 'd'");
  QCOMPARE(read(keep), expected());
  QCOMPARE(keep.documents.size(), qsizetype(14));
}

void AppModelTest::launchPlanLastWriterWins_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("lastSection");
  QTest::addColumn<QString>("screen");
  QTest::addColumn<bool>("directed");
  QTest::newRow("nothing") << QStringList{} << QString() << "dashboard" << false;
  QTest::newRow("remembered") << QStringList{} << "timeline"
                              << "timeline" << false;
  QTest::newRow("remembered health") << QStringList{} << "health"
                                     << "activity" << false;
  QTest::newRow("section") << QStringList{"-section", "search"} << "timeline"
                           << "search" << true;
  QTest::newRow("unknown section") << QStringList{"-section", "Labs"} << "timeline"
                                   << "timeline" << true;
  QTest::newRow("doc after section") << QStringList{"-section", "search", "-doc", "abc"} << ""
                                     << "documents" << true;
  QTest::newRow("metric after doc") << QStringList{"-doc", "abc", "-metric", "Weight"} << ""
                                    << "labs" << true;
  QTest::newRow("study after metric") << QStringList{"-metric", "Weight", "-study", "s1"} << ""
                                      << "imaging" << true;
  QTest::newRow("ask after study") << QStringList{"-study", "s1", "-ask", "How?"} << ""
                                   << "ask" << true;
  QTest::newRow("empty ask") << QStringList{"-study", "s1", "-ask", ""} << ""
                             << "imaging" << true;
  QTest::newRow("chat") << QStringList{"-chat", "1"} << ""
                        << "ask" << true;
  QTest::newRow("voice demo") << QStringList{"-voiceDemo", "/tmp/a.wav"} << ""
                              << "ask" << true;
  QTest::newRow("mail import is not directed") << QStringList{"-mailImport", "1"} << "labs"
                                               << "labs" << false;
  QTest::newRow("summary is directed") << QStringList{"-summary", "1"} << ""
                                       << "dashboard" << true;
  QTest::newRow("snapshot is directed") << QStringList{"-snapshot", "/tmp/x.png"} << ""
                                        << "dashboard" << true;
}

void AppModelTest::launchPlanLastWriterWins() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, lastSection);
  QFETCH(QString, screen);
  QFETCH(bool, directed);
  const LaunchPlan plan = LaunchPlan::decide(
      LaunchOptions::parse(arguments), lastSection.isNull() ? std::nullopt : std::optional(lastSection));
  QCOMPARE(Sidebar::rawValue(plan.selection), screen);
  QCOMPARE(plan.launchedWithSection, directed);
}

void AppModelTest::snapshotOptions_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<double>("delay");
  QTest::addColumn<QSize>("size");
  QTest::newRow("none") << QStringList{"-snapshotSize", "1440x900"} << false << 0.0 << QSize();
  QTest::newRow("defaults") << QStringList{"-snapshot", "a.png"} << true << 5.0 << QSize();
  QTest::newRow("sized") << QStringList{"-snapshot", "a.png",          "-snapshotSize",
                                        "1440x900",  "-snapshotDelay", "0.5"}
                         << true << 0.5 << QSize(1440, 900);
  QTest::newRow("one number") << QStringList{"-snapshot", "a.png", "-snapshotSize", "1440"} << true << 5.0
                              << QSize();
  QTest::newRow("three numbers") << QStringList{"-snapshot", "a.png", "-snapshotSize", "1x2x3"} << true << 5.0
                                 << QSize();
  QTest::newRow("bad delay") << QStringList{"-snapshot", "a.png", "-snapshotDelay", "soon"} << true << 5.0
                             << QSize();
  QTest::newRow("comma decimal") << QStringList{"-snapshot", "a.png", "-snapshotDelay", "0,5"} << true << 5.0
                                 << QSize();
}

void AppModelTest::snapshotOptions() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, asked);
  QFETCH(double, delay);
  QFETCH(QSize, size);
  const auto request = SnapshotRequest::from(LaunchOptions::parse(arguments));
  QCOMPARE(request.has_value(), asked);
  if (!request) return;
  QCOMPARE(request->delaySeconds, delay);
  QCOMPARE(request->size.value_or(QSize()), size);
}

void AppModelTest::opensTheLibraryAndLoadsTheSnapshot() {
  AppFixture world(40);
  auto model = world.model();
  QVERIFY(model->isOpening());
  QVERIFY(AppFixture::settle(*model));
  QVERIFY(model->library());
  QVERIFY(model->reader());
  QVERIFY(model->reader() != model->library()->database());
  QVERIFY(!model->loadError());
  QCOMPARE(model->documents().size(), 43);
  QCOMPARE(model->healthDataThrough(), std::optional<QString>("5 Mar 2024, 14:22"));
  QCOMPARE(model->emails().size(), std::size_t(2));
  QCOMPARE(model->threadSizes().value("lab results"), 2);
  QCOMPARE(model->attachmentOf().size(), 1);
  // Every screen is built ahead of use after opening.
  QTRY_COMPARE(model->mounted().size(), 10);
  // The reader refuses writes.
  QVERIFY_THROWS_EXCEPTION(DatabaseError, model->reader()->execute("DELETE FROM documents"));
  QVERIFY(!model->log().isEmpty());
  QVERIFY(model->log().back().text.contains("Scan: "));
}

void AppModelTest::openingFailureShowsTheError() {
  AppFixture world(-1);
  // A records folder that is a file cannot hold the application folder.
  std::filesystem::remove_all(world.root());
  QFile file(QString::fromStdString(world.root().string()));
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.close();
  auto model = world.model();
  QVERIFY(QTest::qWaitFor([&] { return !model->isOpening(); }, 60000));
  QVERIFY(model->loadError());
  QVERIFY(!model->library());
  QCOMPARE(model->revision(), 0);
}

// Opening or choosing a records folder that holds the settings folder (and with it the key when
// no keyring is used) is refused with the reason, before anything is created or saved.
void AppModelTest::aFolderHoldingTheSettingsIsRefused() {
  AppFixture world(-1);
  const std::filesystem::path holder = world.root().parent_path();
  qputenv("ORVANE_ROOT", QByteArray(holder.c_str()));
  auto model = world.model();
  QVERIFY(QTest::qWaitFor([&] { return !model->isOpening(); }, 60000));
  QVERIFY(model->loadError());
  QVERIFY2(model->loadError()->contains("holds the application's settings folder"),
           qPrintable(*model->loadError()));
  QVERIFY(!model->library());
  QVERIFY(!std::filesystem::exists(holder / "Orvane"));

  const auto refused = model->changeRecordsFolder(holder / "config");
  QVERIFY(refused);
  QVERIFY2(refused->contains("holds the application's settings folder"), qPrintable(*refused));
}

void AppModelTest::needsSetupShowsWelcome() {
  AppFixture world(-1);
  qunsetenv("ORVANE_ROOT");
  qputenv("HOME", QByteArray(world.root().parent_path().c_str()) + "/home");
  auto model = world.model();
  QVERIFY(model->showWelcome());
  QVERIFY(!model->isOpening());
  QVERIFY(AppFixture::tasksEnded(*model));  // nothing asked for an opening behind the welcome
  QVERIFY(!model->library());
}

void AppModelTest::openingAfterTheWelcomeTakesNoLaunchOptions() {
  AppFixture world(2);
  const std::filesystem::path root = world.root();
  qunsetenv("ORVANE_ROOT");
  qputenv("HOME", QByteArray(root.parent_path().c_str()) + "/home");
  auto model = world.model({"-testRestart", "0.05", "-snapshot", "/dev/null/never.png"});
  QVERIFY(model->showWelcome());
  QSignalSpy snapshots(model.get(), &AppModel::snapshotRequested);
  QVERIFY(model->finishWelcome(root));
  QVERIFY(AppFixture::settle(*model));
  // Past the asked restart's delay: proves that no snapshot and no relaunch follow.
  QVERIFY(waitPastTimers(std::chrono::milliseconds(200)));
  QVERIFY(model->library());
  QVERIFY(model->launchOptions().isEmpty());
  QCOMPARE(snapshots.count(), 0);
  QVERIFY(world.launched.isEmpty());
}

void AppModelTest::reloadsCoalesce() {
  AppFixture world(20);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  const auto before = model->revision();
  model->reload();
  model->reload();
  model->reload();
  model->reload();
  QVERIFY(model->isReloading());
  QVERIFY(QTest::qWaitFor([&] { return !model->isReloading(); }, 60000));
  QCOMPARE(model->revision(), before + 2);
}

void AppModelTest::watcherReloadsForOtherWriters() {
  AppFixture world(10);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  const auto before = model->revision();
  // The model's own reload has noted the stamp: a poll sees nothing new.
  model->pollDatabase();
  QVERIFY(AppFixture::tasksEnded(*model));  // the poll's answer was handled and began no reload
  QVERIFY(!model->isReloading());
  QCOMPARE(model->revision(), before);
  fixtures::touchSampleRecords(world.root());
  model->pollDatabase();
  QVERIFY(QTest::qWaitFor([&] { return model->revision() == before + 1; }, 60000));
  QVERIFY(AppFixture::settle(*model));
  QVERIFY(model->documentsByID().size() > 0);
}

void AppModelTest::aReloadHoldsOneListOfTheDocuments() {
  AppFixture world(10);
  const auto write = [&](const std::string& sql, const std::vector<SQLParam>& params = {}) {
    Database::open(LibraryPaths(world.root()).databaseURL(), false)->run(sql, params);
  };
  write("UPDATE documents SET status = 'processed' WHERE status IN ('ignored', 'duplicate')");
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  // Every document active: the active documents are the list itself, not a copy of its rows.
  QVERIFY(model->activeDocuments().isSharedWith(model->documents()));
  // A reload that finds the documents as they were keeps the list it had.
  const QVector<DocRow> shown = model->documents();
  auto reloaded = [&] {
    const auto before = model->revision();
    model->reload();
    return QTest::qWaitFor([&] { return model->revision() > before; }, 60000) && AppFixture::settle(*model);
  };
  QVERIFY(reloaded());
  QVERIFY(model->documents().isSharedWith(shown));
  const QString ignored = shown.first().id;
  write("UPDATE documents SET status = 'ignored' WHERE id = ?", {ignored.toStdString()});
  QVERIFY(reloaded());
  QCOMPARE(model->documents().size(), shown.size());
  QCOMPARE(model->activeDocuments().size(), shown.size() - 1);
  for (const DocRow& row : model->activeDocuments()) QVERIFY(row.id != ignored);
  // Once the new list is applied nothing but this test holds the list before it: a third list
  // is not read on top of two.
  QThreadPool::globalInstance()->waitForDone();
  QVERIFY(shown.isDetached());
}

namespace {

// What the screens show of the merged lists: each entry with its sources' titles.
QStringList described(const ClinicalCollections& lists) {
  QStringList lines;
  auto source = [](const Clinical::Source& s) {
    return QString::fromStdString(s.docID.value_or("") + ":" + s.title + ":" + s.path.value_or(""));
  };
  for (const Clinical::Medication& m : lists.medications) {
    QString line = QString::fromStdString(m.id + "|" + m.name + "|" + m.detail + "|" + m.status) + "|" +
                   source(m.source) + "|" + source(m.firstSource) +
                   (m.takenSource ? "|" + source(*m.takenSource) : QString()) +
                   QString("|active %1").arg(m.isActive);
    for (const Clinical::DoseEntry& dose : m.doseHistory) line += "|" + source(dose.source);
    lines << line;
  }
  for (const Clinical::Condition& c : lists.conditions) {
    QString line = QString::fromStdString(c.id + "|" + c.name + "|" + c.status) + "|" + source(c.source);
    for (const Clinical::Mention& mention : c.mentionList) line += "|" + source(mention.source);
    lines << line;
  }
  return lines;
}

}  // namespace

void AppModelTest::reloadReadsTheListsOnlyWhenTheirRowsChanged_data() {
  QTest::addColumn<QString>("write");
  QTest::addColumn<bool>("listsRead");
  // %1 is a document with a medication and a condition.
  QTest::newRow("a document's title")
      << "UPDATE documents SET title = 'Renamed visit' WHERE id = '%1'" << false;
  QTest::newRow("a document's tags and summary")
      << "UPDATE documents SET tags = 'kept', summary_en = 'Other words' WHERE id = '%1'" << false;
  QTest::newRow("an imaging study") << "UPDATE imaging_studies SET modality = 'MR' WHERE id <> '%1'" << false;
  QTest::newRow("a medication's dose") << "UPDATE medications SET dose = '10 mg' WHERE doc_id = '%1'" << true;
  QTest::newRow("a condition added")
      << "INSERT INTO conditions (doc_id, page, date, name, status) VALUES ('%1', 1, '2024-02-02', 'Gout', "
         "'active')"
      << true;
  QTest::newRow("an undated mention's visit")
      << "UPDATE events SET date = '2019-05-05' WHERE doc_id = '%1'" << true;
  QTest::newRow("a document's date") << "UPDATE documents SET doc_date = '2001-01-01' WHERE id = '%1'"
                                     << true;
  QTest::newRow("a document ignored") << "UPDATE documents SET status = 'ignored' WHERE id = '%1'" << true;
  QTest::newRow("a document about someone else")
      << "UPDATE documents SET about_other = 'A sister' WHERE id = '%1'" << true;
}

void AppModelTest::reloadReadsTheListsOnlyWhenTheirRowsChanged() {
  QFETCH(QString, write);
  QFETCH(bool, listsRead);
  AppFixture world(12);
  const auto databaseFile = LibraryPaths(world.root()).databaseURL();
  std::vector<std::string> ids;
  {
    const auto db = Database::open(databaseFile, false);
    for (const Row& row :
         db->query("SELECT id FROM documents WHERE status = 'processed' ORDER BY id LIMIT 3"))
      ids.push_back(*row.string("id"));
    QCOMPARE(ids.size(), std::size_t(3));
    int n = 0;
    for (const std::string& id : ids) {
      ++n;
      // The first document's mentions are undated: its visit dates them.
      const std::string date = n == 1 ? "NULL" : "'2024-0" + std::to_string(n) + "-01'";
      db->run("INSERT INTO medications (doc_id, page, date, name, dose, frequency, status) VALUES (?, 1, " +
                  date + ", 'Metformin', '500 mg', 'twice daily', 'current')",
              {id});
      db->run("INSERT INTO conditions (doc_id, page, date, name, icd10, status) VALUES (?, 1, " + date +
                  ", 'Hypertension', 'I10', 'active')",
              {id});
      db->run("INSERT INTO events (doc_id, date, title, page_start, page_end) VALUES (?, '2024-01-1" +
                  std::to_string(n) + "', 'Visit', 1, 3)",
              {id});
    }
  }
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  QCOMPARE(model->medications().size(), std::size_t(1));
  QCOMPARE(model->conditions().size(), std::size_t(1));

  std::mutex lock;
  std::vector<std::string> statements;
  Database::observeStatements([&](std::string_view sql) {
    const std::lock_guard guard(lock);
    statements.emplace_back(sql);
  });
  const auto stopObserving = qScopeGuard([] { Database::observeStatements({}); });
  // Another program's write.
  Database::open(databaseFile, false)->run(write.arg(QString::fromStdString(ids.front())).toStdString());
  const auto before = model->revision();
  model->reload();
  QVERIFY(QTest::qWaitFor([&] { return model->revision() > before && !model->isReloading(); }, 60000));
  QVERIFY(AppFixture::settle(*model));
  Database::observeStatements({});

  auto reads = [&](std::string_view table) {
    return std::any_of(statements.begin(), statements.end(), [&](const std::string& sql) {
      return sql.find(std::string("FROM ") + std::string(table) + " ") != std::string::npos &&
             sql.find("JOIN documents d") != std::string::npos;
    });
  };
  QCOMPARE(reads("medications m"), listsRead);
  QCOMPARE(reads("conditions c"), listsRead);
  // Kept or read again, the lists are what a whole read gives, and so is the document list.
  const auto reader = Database::open(databaseFile, true);
  QCOMPARE(described(*model->clinical()), described(ClinicalCollections::load(*reader)));
  QVERIFY(model->clinical()->hasEntries());
  QCOMPARE(model->clinical()->medicationEntries->items,
           ClinicalView::medicationItems(model->clinical()->medications));
  QCOMPARE(model->clinical()->conditionEntries->items,
           ClinicalView::conditionItems(model->clinical()->conditions));
  QVector<DocRow> whole;
  for (const Row& row :
       reader->query("SELECT * FROM documents WHERE status <> 'missing' ORDER BY doc_date DESC, filename"))
    whole.append(DocRow(row));
  QCOMPARE(model->documents(), whole);
}

namespace {

const std::vector<std::string> kVisitConditions{"Hypertension", "Type 2 diabetes mellitus", "Asthma",
                                                "Left shoulder pain", "Gout (acute)"};
const std::vector<std::string> kVisitMedications{"Metformin 500 mg", "Ramipril", "Salbutamol inhaler",
                                                 "Ibuprofen", "Allopurinol"};

// Document n: a visit with a result, a diagnosis and a medication, its mentions dated by the visit
// when not by themselves.
void addVisit(fixtures::ClinicalRows& rows, int n, const std::string& condition,
              const std::string& medication, bool dated) {
  static const std::vector<std::string> codes{"I10", "E11.9", "J45", "M25.51", "M10"};
  const std::string id = QString::number(n, 16).rightJustified(16, QLatin1Char('0')).toStdString();
  const std::string day = "2024-" +
                          QString::number(1 + n % 12).rightJustified(2, QLatin1Char('0')).toStdString() +
                          "-" + QString::number(1 + n % 27).rightJustified(2, QLatin1Char('0')).toStdString();
  const fixtures::Opt date = dated ? fixtures::Opt(day) : std::nullopt;
  rows.document({id, "Visit " + std::to_string(n), {}, day});
  rows.event({id, day, "Visit", 1, 2});
  rows.observation({id, "HbA1c", day, 6.1 + n % 9 / 10.0, "%"});
  rows.condition({id, condition, codes[static_cast<std::size_t>(n) % codes.size()], "active", date, 1});
  rows.medication({id, medication, "1 tablet", "daily", "current", date, 1});
}

// Document n named by the names above in turn, or by names no other document has.
void addVisit(fixtures::ClinicalRows& rows, int n, bool newNames, bool dated) {
  const auto known = static_cast<std::size_t>(n) % kVisitConditions.size();
  if (newNames)
    addVisit(rows, n, "Condition number " + std::to_string(n), "Medicine" + std::to_string(n), dated);
  else
    addVisit(rows, n, kVisitConditions[known], kVisitMedications[known], dated);
}

// One transaction of another program on the library file, made first where there is none.
void writeAsAnotherProgram(const std::string& file,
                           const std::function<void(Database&, fixtures::ClinicalRows&)>& write) {
  const auto other = Database::open(file, false);
  Schema::migrate(*other);
  fixtures::ClinicalRows rows(*other);
  other->transaction([&] { write(*other, rows); });
}

}  // namespace

void AppModelTest::clinicalListsAfterAnOutsideInsertWorkOutOnlyItsRows_data() {
  QTest::addColumn<int>("documents");  // added in one transaction, each with a visit, a result, a
                                       // diagnosis and a medication
  QTest::addColumn<bool>("newNames");  // each diagnosis and medication named as no row before
  QTest::addColumn<bool>("undated");   // the mentions carry no date: their new visit dates them
  QTest::newRow("one document") << 1 << true << false;
  QTest::newRow("a hundred documents") << 100 << true << false;
  QTest::newRow("names the library knows") << 12 << false << false;
  QTest::newRow("undated mentions of known names") << 6 << false << true;
  QTest::newRow("undated mentions of new names") << 6 << true << true;
}

// Another program adds documents: the merged lists come out as a whole read gives them, and only
// the rows it added are worked out; the texts of the rows before are taken as the last read left
// them.
void AppModelTest::clinicalListsAfterAnOutsideInsertWorkOutOnlyItsRows() {
  QFETCH(int, documents);
  QFETCH(bool, newNames);
  QFETCH(bool, undated);
  QTemporaryDir dir;
  const std::string file = (dir.path() + "/health.sqlite").toStdString();
  const auto today = fixtures::localNoon(2025, 6, 15);
  writeAsAnotherProgram(file, [](Database&, fixtures::ClinicalRows& rows) {
    for (int n = 0; n < 40; ++n) addVisit(rows, n, false, true);
  });
  const auto reader = Database::open(file, true);
  ReloadKeep keep;
  ClinicalCollections::loadChanged(*reader, &keep, today);
  // The first read works out every name of the library.
  QCOMPARE(keep.conditionTexts.lastRowsWorkedOut(), kVisitConditions.size());
  QCOMPARE(keep.medicationTexts.lastRowsWorkedOut(), kVisitMedications.size());

  writeAsAnotherProgram(file, [&](Database&, fixtures::ClinicalRows& rows) {
    for (int n = 40; n < 40 + documents; ++n) addVisit(rows, n, newNames, !undated);
  });
  const auto lists = ClinicalCollections::loadChanged(*reader, &keep, today);
  const auto whole = Database::open(file, true);
  const ClinicalCollections fresh = ClinicalCollections::load(*whole, today);
  QCOMPARE(described(*lists), described(fresh));
  QCOMPARE(lists->medicationEntries->items, fresh.medicationEntries->items);
  QCOMPARE(lists->conditionEntries->items, fresh.conditionEntries->items);
  const std::size_t added = newNames ? static_cast<std::size_t>(documents) : 0;
  QCOMPARE(keep.conditionTexts.lastRowsWorkedOut(), added);
  QCOMPARE(keep.medicationTexts.lastRowsWorkedOut(), added);
}

void AppModelTest::clinicalListsAfterAnOutsideWriteReadOnlyItsRows_data() {
  QTest::addColumn<QStringList>("writes");
  QTest::addColumn<int>("conditionsRead");
  QTest::addColumn<int>("medicationsRead");
  // Whether each list is made anew, or the last one (with its entries) is handed on.
  QTest::addColumn<bool>("conditionsMade");
  QTest::addColumn<bool>("medicationsMade");
  // The library: documents 0 to 39, a visit each; every third one's mentions dated by its visit.
  QTest::newRow("documents added") << QStringList{"documents 40 45"} << 5 << 5 << true << true;
  QTest::newRow("diagnoses added alone")
      << QStringList{"documents 40 43", "DELETE FROM medications WHERE doc_id > '0000000000000027'"} << 3 << 0
      << true << false;
  QTest::newRow("visits and results added alone")
      << QStringList{"documents 40 43", "DELETE FROM medications WHERE doc_id > '0000000000000027'",
                     "DELETE FROM conditions WHERE doc_id > '0000000000000027'"}
      << 0 << 0 << false << false;
  QTest::newRow("a condition renamed")
      << QStringList{"UPDATE conditions SET name = 'Essential hypertension' WHERE id = 7"} << 1 << 0 << true
      << false;
  QTest::newRow("a medication's dose")
      << QStringList{"UPDATE medications SET dose = '2 tablets' WHERE id = 12"} << 0 << 1 << false << true;
  QTest::newRow("rows deleted") << QStringList{"DELETE FROM conditions WHERE id % 4 = 1",
                                               "DELETE FROM medications WHERE id % 3 = 0"}
                                << 0 << 0 << true << true;
  QTest::newRow("a row's id used again")
      << QStringList{"DELETE FROM conditions WHERE id = 40",
                     "INSERT INTO conditions (id, doc_id, page, date, name, icd10, status) VALUES "
                     "(40, '0000000000000001', 1, '2023-03-03', 'Asthma', 'J45', 'resolved')"}
      << 1 << 0 << true << false;
  QTest::newRow("an undated mention's visit moved")
      << QStringList{"UPDATE events SET date = '2019-05-05' WHERE doc_id = '0000000000000003'"} << 0 << 0
      << true << true;
  QTest::newRow("a dated mention's visit moved")
      << QStringList{"UPDATE events SET date = '2019-05-05' WHERE doc_id = '0000000000000004'"} << 0 << 0
      << true << false;
  QTest::newRow("a document left out")
      << QStringList{"UPDATE documents SET status = 'ignored' WHERE id = '0000000000000004'"} << 0 << 0
      << true << true;
  QTest::newRow("a document's date and title")
      << QStringList{"UPDATE documents SET doc_date = '2020-02-02', title = 'Moved' WHERE id = '0000000000000005'"}
      << 1 << 1 << true << true;
  // Loaded between: only the title changed, and the lists were retitled. The title that comes back
  // is the one the medications' rows were last read with, but not the one their list shows (the
  // document is the newest source of its medication).
  QTest::newRow("a title changed and back")
      << QStringList{"UPDATE documents SET title = 'Renamed' WHERE id = '0000000000000023'", "load",
                     "UPDATE documents SET title = 'Visit 35' WHERE id = '0000000000000023'",
                     "UPDATE conditions SET name = 'Essential hypertension' WHERE id = 7"}
      << 1 << 0 << true << false;
  // A title and more in one write: the medications are handed on, retitled.
  QTest::newRow("a title changed with diagnoses added")
      << QStringList{"UPDATE documents SET title = 'Renamed' WHERE id = '0000000000000023'",
                     "documents 40 43", "DELETE FROM medications WHERE doc_id > '0000000000000027'"}
      << 3 << 0 << true << false;
  // Nothing written: the lists are judged on a later day.
  QTest::newRow("a day later") << QStringList{"day 2025-06-16"} << 0 << 0 << true << true;
}

// Another program writes: the merged lists come out exactly as a whole read gives them, while the
// read takes up only the rows the write added or changed (every other row as the last read took
// it), whatever the write was. A list whose rows, dates and day are as they were is handed on.
void AppModelTest::clinicalListsAfterAnOutsideWriteReadOnlyItsRows() {
  QFETCH(QStringList, writes);
  QFETCH(int, conditionsRead);
  QFETCH(int, medicationsRead);
  QFETCH(bool, conditionsMade);
  QFETCH(bool, medicationsMade);
  QTemporaryDir dir;
  const std::string file = (dir.path() + "/health.sqlite").toStdString();
  auto today = fixtures::localNoon(2025, 6, 15);
  writeAsAnotherProgram(file, [](Database&, fixtures::ClinicalRows& rows) {
    for (int n = 0; n < 40; ++n) addVisit(rows, n, false, n % 3 != 0);
  });
  const auto reader = Database::open(file, true);
  ReloadKeep keep;
  const auto before = ClinicalCollections::loadChanged(*reader, &keep, today);
  QCOMPARE(keep.conditionTexts.lastRowsRead(), std::size_t{40});
  QCOMPARE(keep.medicationTexts.lastRowsRead(), std::size_t{40});

  // The writes up to a "load" are one transaction, read before the writes after it.
  const QStringList transactions = writes.join('\n').split("\nload\n");
  for (qsizetype t = 0; t < transactions.size(); ++t) {
    if (t > 0) ClinicalCollections::loadChanged(*reader, &keep, today);
    writeAsAnotherProgram(file, [&](Database& other, fixtures::ClinicalRows& rows) {
      for (const QString& write : transactions[t].split('\n')) {
        const QStringList words = write.split(' ');
        // "documents FROM TO": documents numbered on, as above, with names of their own.
        if (words[0] == "documents") {
          for (int n = words[1].toInt(); n < words[2].toInt(); ++n) addVisit(rows, n, true, true);
          continue;
        }
        // "day YYYY-MM-DD": the next read's day.
        if (words[0] == "day") {
          const QDate day = QDate::fromString(words[1], Qt::ISODate);
          today = fixtures::localNoon(day.year(), day.month(), day.day());
          continue;
        }
        other.execute(write.toStdString());
      }
    });
  }
  const auto lists = ClinicalCollections::loadChanged(*reader, &keep, today);
  const auto whole = Database::open(file, true);
  const ClinicalCollections fresh = ClinicalCollections::load(*whole, today);
  QCOMPARE(described(*lists), described(fresh));
  QVERIFY(lists->conditions == fresh.conditions);
  QVERIFY(lists->medications == fresh.medications);
  QCOMPARE(lists->conditionEntries->items, fresh.conditionEntries->items);
  QCOMPARE(lists->medicationEntries->items, fresh.medicationEntries->items);
  QCOMPARE(keep.conditionTexts.lastRowsRead(), static_cast<std::size_t>(conditionsRead));
  QCOMPARE(keep.medicationTexts.lastRowsRead(), static_cast<std::size_t>(medicationsRead));
  // A list handed on is shared with its entries, not copied.
  QCOMPARE(lists->conditionEntries != before->conditionEntries, conditionsMade);
  QCOMPARE(lists->medicationEntries != before->medicationEntries, medicationsMade);
}

void AppModelTest::watcherReadsChangesSeenWhileBusyOnceIdle() {
  AppFixture world(10);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  const auto before = model->revision();
  fixtures::touchSampleRecords(world.root());
  model->setBackupBusy(true);
  model->pollDatabase();
  QVERIFY(AppFixture::tasksEnded(*model));  // the poll's answer was handled and began no reload
  QVERIFY(!model->isReloading());
  QCOMPARE(model->revision(), before);
  // The busy work ends by noting the stamp as its own, as a scan that changed nothing does: the
  // change it saw is still read once the program is idle.
  model->setBackupBusy(false);
  model->noteOwnWrite();
  model->pollDatabase();
  QVERIFY(QTest::qWaitFor([&] { return model->revision() == before + 1; }, 10000));
  QVERIFY(AppFixture::settle(*model));
  // Read once: the next poll finds nothing new.
  model->pollDatabase();
  QVERIFY(AppFixture::tasksEnded(*model));  // the poll's answer was handled and began no reload
  QVERIFY(!model->isReloading());
  QCOMPARE(model->revision(), before + 1);
}

void AppModelTest::scanLeavesOtherWritesToTheWatcher_data() {
  QTest::addColumn<bool>("atScanEnd");
  QTest::newRow("written before the scan, unseen") << false;
  QTest::newRow("written at the scan's end") << true;
}

void AppModelTest::scanLeavesOtherWritesToTheWatcher() {
  QFETCH(bool, atScanEnd);
  AppFixture world(10);
  std::atomic<bool> armed{false};
  world.scanWritten = [&] {
    if (armed.exchange(false)) fixtures::touchSampleRecords(world.root());
  };
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  QVERIFY(AppFixture::tasksEnded(*model));
  const auto before = model->revision();
  // Another program changes a title (which leaves the scan's signature as it was).
  if (atScanEnd)
    armed = true;
  else
    fixtures::touchSampleRecords(world.root());
  model->scan();
  QVERIFY(QTest::qWaitFor([&] { return !model->isScanning(); }, 60000));
  QVERIFY(AppFixture::tasksEnded(*model));
  QVERIFY(!armed);
  QCOMPARE(model->revision(), before);  // the scan itself found nothing to reload for

  model->pollDatabase();
  QVERIFY(QTest::qWaitFor([&] { return model->revision() == before + 1; }, 60000));
  QVERIFY(AppFixture::settle(*model));
  const auto touched =
      std::find_if(model->documents().begin(), model->documents().end(),
                   [](const DocRow& r) { return r.path == QStringLiteral("Scans/2012/document 00000.txt"); });
  QVERIFY(touched != model->documents().end());
  QVERIFY(touched->title.endsWith('.'));
}

void AppModelTest::diskAccessAtOpening_data() {
  QTest::addColumn<bool>("access");
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("dismissed");
  QTest::addColumn<bool>("prompt");
  QTest::newRow("access") << true << QStringList{} << false << false;
  QTest::newRow("no access, plain start") << false << QStringList{} << false << true;
  QTest::newRow("no access, other option") << false << QStringList{"-noPrewarm", "1"} << false << false;
  QTest::newRow("no access, dismissed") << false << QStringList{} << true << false;
  QTest::newRow("forced with access") << true << QStringList{"-showFullDiskAccessSheet", "1"} << true << true;
}

void AppModelTest::diskAccessAtOpening() {
  QFETCH(bool, access);
  QFETCH(QStringList, arguments);
  QFETCH(bool, dismissed);
  QFETCH(bool, prompt);
  AppFixture world(5);
  world.disk()->inProcessAccess = access;
  world.defaults()->setValue("fullDiskAccessPromptDismissed", dismissed);
  auto model = world.model(arguments);
  QVERIFY(AppFixture::settle(*model));
  // Until the check after opening has come back.
  QVERIFY(QTest::qWaitFor(
      [&] { return world.disk()->inProcessCalls > 0 && !model->tasks().isRunning("disk-access-open"); },
      20000));
  QCOMPARE(model->hasFullDiskAccess(), access);
  QCOMPARE(model->showFullDiskAccessPrompt(), prompt);
  QCOMPARE(world.disk()->freshProcessCalls.load(), 0);
  if (prompt && !access) {
    // A later check that finds access closes the sheet, unless it was forced.
    world.disk()->inProcessAccess = true;
    model->refreshFullDiskAccess();
    QTRY_VERIFY(!model->showFullDiskAccessPrompt());
  }
}

void AppModelTest::diskAccessRefreshStates() {
  AppFixture world(5);
  world.disk()->inProcessAccess = false;
  world.defaults()->setValue("fullDiskAccessPromptDismissed", true);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  QTRY_COMPARE(world.disk()->inProcessCalls.load(), 1);

  model->openFullDiskAccessSettings();
  QCOMPARE(model->diskAccessNotice(), std::optional(AppModel::DiskAccessNotice::waiting));
  QVERIFY(model->diskAccessPolling());
  QVERIFY(world.defaults()->value("fullDiskAccessWaiting").toBool());
  QCOMPARE(world.disk()->settingsOpened, 1);

  // Two refreshes back to back make one probe.
  const int calls = world.disk()->inProcessCalls;
  world.disk()->freshProcessAccess = true;
  model->refreshFullDiskAccess();
  model->refreshFullDiskAccess();
  QTRY_COMPARE(model->diskAccessNotice(), std::optional(AppModel::DiskAccessNotice::restartNeeded));
  QCOMPARE(world.disk()->inProcessCalls.load(), calls + 1);
  QVERIFY(!model->hasFullDiskAccess());
  QVERIFY(!model->diskAccessPolling());
  QVERIFY(world.defaults()->value("fullDiskAccessWaiting").toBool());

  // After the restart the grant is seen in process: granted, then gone by itself.
  world.disk()->inProcessAccess = true;
  model->refreshFullDiskAccess();
  QTRY_COMPARE(model->diskAccessNotice(), std::optional(AppModel::DiskAccessNotice::granted));
  QVERIFY(!world.defaults()->value("fullDiskAccessWaiting").toBool());
  QTRY_COMPARE(model->diskAccessNotice(), std::optional<AppModel::DiskAccessNotice>());

  model->openFullDiskAccessSettings();
  model->dismissDiskAccessNotice();
  QVERIFY(!model->diskAccessNotice());
  QVERIFY(!model->diskAccessPolling());
  QVERIFY(!world.defaults()->value("fullDiskAccessWaiting").toBool());
}

void AppModelTest::libraryWorkRespectsTheGate() {
  AppFixture world(25);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  const auto lines = model->log().size();
  // A scan refuses silently while a backup runs.
  model->setBackupBusy(true);
  model->scan();
  QVERIFY(!model->isScanning());
  model->processPending();
  QVERIFY(AppFixture::tasksEnded(*model));  // proves that nothing starts
  QCOMPARE(model->log().size(), lines);
  model->setBackupBusy(false);
  // Without an API key nothing is read and nothing is left busy.
  model->processPending();
  QTRY_VERIFY(
      model->log().back().text.endsWith("Add your OpenAI API key in Settings (Ctrl+,) before processing."));
  QVERIFY(!model->isProcessing());
  // Only locked documents left: the password message, and the key is never asked for.
  QStringList locked;
  for (const DocRow& row : model->documents()) {
    if (row.status == "locked") locked.append(row.id);
  }
  QVERIFY(!locked.isEmpty());
  model->process(locked);
  QVERIFY(model->log().back().text.endsWith(
      "Nothing to process: the waiting files are password-protected PDFs. Open one and enter its password."));
}

void AppModelTest::quitRefusedDuringBackup() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setShowBackupSheet(true);
  model->setBackupBusy(true);
  QSignalSpy close(model.get(), &AppModel::closeSheetsRequested);
  model->quitNow();
  QCOMPARE(
      model->alertMessage(),
      std::optional<QString>("A backup or restore is still running. Wait for it to finish before quitting."));
  QVERIFY(model->showBackupSheet());
  QVERIFY(waitPastTimers(std::chrono::milliseconds(0)));  // proves that no termination follows
  QCOMPARE(world.terminations, 0);
  QCOMPARE(close.count(), 0);
}

void AppModelTest::quitClearsSheetsAndEnds() {
  AppFixture world(5);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  model->setShowVisitSummary(true);
  model->setShowPalette(true);
  model->setAlertMessage(QString("old"));
  model->setTableImportDoc(row("a", "new"));
  QSignalSpy close(model.get(), &AppModel::closeSheetsRequested);
  model->quitNow();
  QVERIFY(!model->showVisitSummary());
  QVERIFY(!model->showPalette());
  QVERIFY(!model->alertMessage());
  QVERIFY(!model->tableImportDoc());
  QCOMPARE(close.count(), 1);
  QCOMPARE(world.terminations, 0);  // on the next turn of the event loop
  QTRY_COMPARE(world.terminations, 1);
  model->quitNow();
  QVERIFY(waitPastTimers(std::chrono::milliseconds(0)));  // proves that no second termination follows
  QCOMPARE(world.terminations, 1);
  QVERIFY(model->shutDown(std::chrono::seconds(5)));
}

void AppModelTest::restartChecksTheGateAndPassesArguments() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setBackupBusy(true);
  model->restartApp();
  QCOMPARE(world.launches, 0);
  QVERIFY(model->alertMessage());
  model->setAlertMessage(std::nullopt);
  model->setBackupBusy(false);
  model->restartApp();
  QCOMPARE(world.launches, 1);
  QCOMPARE(world.launched.value(0), QString("/bin/sh"));
  QCOMPARE(world.launched.value(1), QString("-c"));
  const QString script = world.launched.value(2);
  const QString pid = QString::number(QCoreApplication::applicationPid());
  QVERIFY(!script.contains(pid));
  QVERIFY(!script.contains(QCoreApplication::applicationFilePath()));
  QCOMPARE(world.launched.mid(4), QStringList({pid, QCoreApplication::applicationFilePath()}));
  QTRY_COMPARE(world.terminations, 1);

  // The script itself: it waits for the process and then runs the program with its arguments.
  // The script itself, with a process that has already ended: it runs the program with its
  // arguments untouched, a quote in a path included.
  QTemporaryDir dir;
  const QString marker = dir.path() + "/it's $(ran)";
  QProcess ended;
  ended.start("/bin/true");
  QVERIFY(ended.waitForStarted(60000));
  const qint64 endedPid = ended.processId();
  QVERIFY(endedPid > 0);
  QVERIFY(ended.waitForFinished(60000));
  QProcess shell;
  shell.start("/bin/sh",
              {"-c", script, "orvane-restart", QString::number(endedPid), "/usr/bin/touch", marker});
  QVERIFY(shell.waitForFinished(60000));
  QVERIFY(QFile::exists(marker));
}

void AppModelTest::tourWritesItsMarks() {
  AppFixture world(5);
  QTemporaryDir dir;
  const QString log = dir.path() + "/perf.log";
  auto model = world.model({"-perfLog", log, "-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  QTRY_VERIFY_WITH_TIMEOUT(!model->tourRunning() && model->perfLines().join('\n').contains("tour finished"),
                           20000);
  // The file is written off the GUI thread and catches up with every line.
  auto read = [&] {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n') : QStringList();
  };
  QTRY_COMPARE(read(), model->perfLines());
  const QStringList lines = read();
  QStringList switches;
  for (const QString& line : lines) {
    QVERIFY2(QRegularExpression("^.+: \\d+\\.\\d ms$").match(line).hasMatch(), qPrintable(line));
    if (line.startsWith("switch to ")) switches.append(line.section(':', 0, 0));
  }
  QCOMPARE(switches.size(), 22);
  QCOMPARE(switches.first(), QString("switch to dashboard (round 1)"));
  QCOMPARE(switches.at(10), QString("switch to dashboard (round 1)"));
  QCOMPARE(switches.at(11), QString("switch to dashboard (round 2)"));
  QCOMPARE(switches.at(3), QString("switch to labs (round 1)"));
  // Every screen of the one list, in sidebar order.
  for (std::size_t i = 0; i < Sidebar::count; ++i)
    QCOMPARE(switches.at(static_cast<qsizetype>(i)),
             QString("switch to " + Sidebar::rawValue(Sidebar::sidebarOrder[i]) + " (round 1)"));
  QVERIFY(lines.first().startsWith("launch: library open after process start: "));
  QVERIFY(lines.contains("tour finished: 0.0 ms"));
  QCOMPARE(model->selection(), std::optional(SidebarItem::dashboard));
}

QTEST_MAIN(AppModelTest)
// The interface choices are written beside the secrets' fallback: the user's alone from the first
// write on, and still after rewrites, also when an older version left the file readable to all.
// In an empty home the configuration folder made on the way is the user's alone too.
void AppModelTest::theFileOfInterfaceChoicesIsPrivate() {
  QTemporaryDir home;
  const QString config = home.path() + QStringLiteral("/.config");
  const QString folder = config + QStringLiteral("/Orvane");
  for (const bool existing : {false, true}) {
    const QString file = folder + (existing ? QStringLiteral("/old.conf") : QStringLiteral("/Orvane.conf"));
    if (existing) {
      QFile old(file);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("[General]\nkept=1\n");
      old.close();
      QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    }
    QSettings settings(file, QSettings::IniFormat);
    makeSettingsFilePrivate(settings);
    for (int i = 0; i < 2; ++i) {
      settings.setValue(QStringLiteral("dashboard.trends"), QStringLiteral("Weight|%1").arg(i));
      settings.sync();
      QCOMPARE(settings.status(), QSettings::NoError);
      QCOMPARE(QFile::permissions(file) & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
    }
    QCOMPARE(settings.value(QStringLiteral("kept")).toInt(), existing ? 1 : 0);
  }
  for (const QString& made : {folder, config})
    QCOMPARE(QFile::permissions(made) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void AppModelTest::screenKeysStopAtTheTenth() {
  // Ctrl+1 … Ctrl+9, then Ctrl+0; a screen below the tenth gets no key rather than the first's again.
  const std::array<std::optional<int>, 12> digits = {1,           2, 3, 4, 5, 6, 7, 8, 9, 0, std::nullopt,
                                                     std::nullopt};
  for (std::size_t i = 0; i < digits.size(); ++i) QCOMPARE(Sidebar::shortcutDigit(i), digits[i]);
}

// Each preference has a key of its own, and reads its default until something is stored.
void AppModelTest::preferencesAreReadWithTheirDefaults() {
  QSet<QString> keys;
  for (const Preference* preference : Preferences::all) {
    QVERIFY2(!keys.contains(preference->key), qPrintable(preference->key));
    keys.insert(preference->key);
  }
  QTemporaryDir dir;
  QSettings settings(dir.filePath(QStringLiteral("settings.conf")), QSettings::IniFormat);
  QCOMPARE(Preferences::read(settings, Preferences::rangeMeds).toString(), QStringLiteral("All"));
  QCOMPARE(Preferences::read(settings, Preferences::labsShowEvents).toBool(), true);
  QVERIFY(!Preferences::read(settings, Preferences::lastSection).isValid());
  Preferences::write(settings, Preferences::rangeMeds, QStringLiteral("1Y"));
  QCOMPARE(Preferences::read(settings, Preferences::rangeMeds).toString(), QStringLiteral("1Y"));
  QCOMPARE(settings.value(QStringLiteral("range.meds")).toString(), QStringLiteral("1Y"));
}

#include "app_model_test.moc"
