// The backup controller against the real backup core: backups plain and encrypted, opening,
// verification, restores into a new folder and as a merge, wrong passwords, the refusals while
// busy, cancelling, the history file and the texts the windows show.

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "core/backup/backup_files.h"
#include "core/library/library.h"
#include "core/text/atomic_file.h"
#include "kit/desktop_open.h"
#include "kit/format.h"
#include "model/app_model.h"
#include "model/backup_controller.h"
#include "model/task_runner.h"
#include "tests/app/support/app_fixture.h"
#include "tests/support/killed_write.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
namespace fs = std::filesystem;

namespace {

// The narrow no-break space that stands between groups of three digits in the texts shown.
const QString thin = QStringLiteral("\u202F");

QString path(const QTemporaryDir& dir, const QString& name) {
  return dir.path() + QLatin1Char('/') + name;
}

// Runs the event loop while it waits, which lets results from the workers reach the controller.
// Until this is called, a test still sees the state that the starting call left behind. False
// means the operation took more than a minute.
bool idle(BackupController& backup) {
  return QTest::qWaitFor([&] { return !backup.busy(); }, 60000);
}

// A world with an open library and a controller whose encryption stays quick.
struct World {
  // The order of the members matters: the model is built from the fixture, and `backup` is a
  // reference into the model. C++ initialises them in the order of declaration.
  AppFixture fixture{12};
  std::unique_ptr<AppModel> model = fixture.model();
  QTemporaryDir out;
  BackupController& backup = model->backup();

  World() {
    // The library must have settled before paths() is used, since that reads from the model's open
    // library.
    AppFixture::settle(*model);
    backup.setWorkFactor(10);
  }
  LibraryPaths paths() const { return model->library()->paths(); }
  // Makes a backup and waits for it; the file's path.
  QString make(const QString& name, std::optional<std::string> password = std::nullopt) {
    Backup::Options options;
    options.password = std::move(password);
    const QString file = path(out, name);
    backup.backUp(paths(), file, options);
    // The result of the wait is not passed on, so a test that depends on the backup checks
    // error(), the history or the file itself.
    idle(backup);
    return file;
  }
};

// Only the number of entries matters to the texts tested: every entry has one byte, a dummy
// checksum and, as its last member, no link target.
Backup::Manifest manifestOf(int files) {
  Backup::Manifest manifest;
  for (int i = 0; i < files; ++i)
    manifest.files.push_back({"file " + std::to_string(i), 1, "00", std::nullopt});
  return manifest;
}

// The fixed size of 1234 bytes and count of 7 files appear again in the JSON that historyRoundTrip
// expects.
BackupRecord record(qint64 seconds, const QString& path, bool encrypted = false) {
  return {QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), path, 1234, 7, encrypted};
}

}  // namespace

class BackupControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void backUpVerifyAndRestore_data();
  void backUpVerifyAndRestore();
  void mergeRestoreBringsBackMissingFiles();
  void wrongPasswordKeepsTheEarlierBackup();
  void refusalsWhileBusy();
  void newFolderMustBeEmptyAndOutside_data();
  void newFolderMustBeEmptyAndOutside();
  void backupIntoTheRecordsFolderFails();
  void cancelStopsABackup();
  void historyRoundTrip();
  void theModelLoadsTheOpenedLibrarysHistory();
  void theStartRemovesWhatAKilledRunLeft();
  void historyRejectsBadFiles_data();
  void historyRejectsBadFiles();
  void newestRecord();
  void aBackupDuringAHistoryLoadIsKept();
  void texts();
  void contentWords_data();
  void contentWords();
  void sizeTexts_data();
  void sizeTexts();
  void revealOnlyExistingLocalPaths();
};

void BackupControllerTest::backUpVerifyAndRestore_data() {
  QTest::addColumn<bool>("encrypted");
  QTest::newRow("plain") << false;
  QTest::newRow("encrypted") << true;
}

void BackupControllerTest::backUpVerifyAndRestore() {
  QFETCH(bool, encrypted);
  World world;
  BackupController& backup = world.backup;
  // Connected before the backup starts, so that it sees the signal for both the start and the end.
  QSignalSpy busy(world.model.get(), &AppModel::backupBusyChanged);
  const std::optional<std::string> password =
      encrypted ? std::optional<std::string>("correct horse") : std::nullopt;
  const QString file = world.make(encrypted ? "b.zip.age" : "b.zip", password);

  QVERIFY2(!backup.error(), qPrintable(backup.error().value_or("")));
  QVERIFY(QFile::exists(file));
  QCOMPARE(busy.count(), 2);  // on, then off
  QVERIFY(!world.model->backupBusy());
  QVERIFY(!backup.status());
  QVERIFY(backup.lastResult()->startsWith("Backed up "));
  // Compares two truth values, so the plain row also proves that the word does not appear there.
  QCOMPARE(backup.lastResult()->endsWith(", encrypted."), encrypted);
  QCOMPARE(backup.history().size(), 1);
  const BackupRecord made = backup.history().first();
  QCOMPARE(made.path, file);
  QCOMPARE(made.bytes, QFileInfo(file).size());
  QCOMPARE(made.encrypted, encrypted);
  QVERIFY(made.files > 0);
  QCOMPARE(backup.configuredPaths()->root(), world.paths().root());
  // The history file holds the record, to the second.
  const auto stored = BackupHistory::read(world.paths().dataDir() / "backup-history.json");
  QCOMPARE(stored.size(), 1);
  QCOMPARE(stored.first().path, file);
  // Whole seconds are compared because the record in memory may hold milliseconds that the file
  // does not keep.
  QCOMPARE(stored.first().date.toSecsSinceEpoch(), made.date.toSecsSinceEpoch());

  const BackupController::Password typed =
      encrypted ? BackupController::Password(QStringLiteral("correct horse")) : std::nullopt;
  backup.open(file, typed);
  // open() marks the controller busy before it returns. The status can be checked here because the
  // event loop has not run since.
  QVERIFY(backup.busy());
  QCOMPARE(*backup.status(), QString("Opening backup…"));
  QVERIFY(idle(backup));
  QVERIFY2(!backup.error(), qPrintable(backup.error().value_or("")));
  QCOMPARE(*backup.restoreFile(), file);
  QCOMPARE(backup.restoreManifest()->encrypted, encrypted);
  // The count kept in the history and the list read back from the archive must agree, since
  // verification below reports the same number.
  QCOMPARE(static_cast<qint64>(backup.restoreManifest()->files.size()), made.files);

  backup.verify(typed);
  QVERIFY(idle(backup));
  QCOMPARE(*backup.restoreReport(),
           "All " + Fmt::grouped(QString::number(made.files)) + " files match their checksums.");

  QTemporaryDir target;
  // This folder does not exist yet; the restore creates it.
  const QString folder = path(target, "restored");
  int done = 0;
  // The report is already set when the callback runs. A QVERIFY in here leaves only the lambda,
  // but it still marks the test as failed.
  backup.restore(typed, std::nullopt, folder, [&] {
    ++done;
    QVERIFY(backup.restoreReport()->startsWith("Restored "));
  });
  QVERIFY(idle(backup));
  QVERIFY2(!backup.error(), qPrintable(backup.error().value_or("")));
  // The callback runs once for a successful restore; the refusal tests further down check that it
  // does not run otherwise.
  QCOMPARE(done, 1);
  QVERIFY(backup.restoreReport()->contains("Database: restored with the files"));
  QVERIFY(QFile::exists(folder + "/Scans/2012/document 00000.txt"));
  QVERIFY(QFile::exists(folder + "/Orvane/Data/health.sqlite"));
  // The lastResult of the backup outlives the other operations.
  QVERIFY(backup.lastResult().has_value());
}

void BackupControllerTest::mergeRestoreBringsBackMissingFiles() {
  World world;
  BackupController& backup = world.backup;
  const QString file = world.make("merge.zip");
  // Deleted after the backup, so the archive has the file and the records folder does not.
  const fs::path lost = world.paths().root() / "Scans/2013/document 00001.txt";
  QVERIFY(fs::remove(lost));
  backup.open(file, std::nullopt);
  QVERIFY(idle(backup));
  int done = 0;
  // Both given: the merge wins and no folder is made.
  QTemporaryDir target;
  const QString folder = path(target, "unused");
  backup.restore(std::nullopt, world.paths(), folder, [&] { ++done; });
  QVERIFY(idle(backup));
  QVERIFY2(!backup.error(), qPrintable(backup.error().value_or("")));
  QCOMPARE(done, 1);
  QVERIFY(fs::exists(lost));
  QVERIFY(!QFile::exists(folder));
  // Only the deleted file is counted: the others are still in place, and a merge does not write
  // them again.
  QVERIFY(backup.restoreReport()->startsWith("Restored 1 file, "));
}

void BackupControllerTest::wrongPasswordKeepsTheEarlierBackup() {
  World world;
  BackupController& backup = world.backup;
  const QString plain = world.make("plain.zip");
  const QString sealed = world.make("sealed.zip.age", "right password");
  backup.open(plain, std::nullopt);
  QVERIFY(idle(backup));
  backup.verify(std::nullopt);
  QVERIFY(idle(backup));
  QVERIFY(backup.restoreReport());

  // An empty password is a password that was given, unlike std::nullopt, and fails with the same
  // message as a wrong one.
  for (const QString& wrong : {QString("wrong password"), QString()}) {
    backup.open(sealed, wrong);
    QVERIFY(idle(backup));
    QCOMPARE(*backup.error(), QString("The password didn't open this backup."));
    // After a failed open the file chosen before stays selected, but its manifest and report are
    // gone, so neither can be mistaken for a description of the backup that did not open.
    QCOMPARE(*backup.restoreFile(), plain);
    QVERIFY(!backup.restoreManifest());
    QVERIFY(!backup.restoreReport());
  }
  backup.open(sealed, QString("right password"));
  QVERIFY(idle(backup));
  QVERIFY(!backup.error());
  QCOMPARE(*backup.restoreFile(), sealed);
  // Verifying with a wrong password is an error, not a report.
  backup.verify(QString("nope nope"));
  QVERIFY(idle(backup));
  QCOMPARE(*backup.error(), QString("The password didn't open this backup."));
  QVERIFY(!backup.restoreReport());
  // Not a backup at all.
  const QString text = path(world.out, "notes.zip");
  // An ordinary text file under a .zip name: the content decides, not the ending.
  text::writeFileAtomically(text.toStdString(), "hello");
  backup.open(text, std::nullopt);
  QVERIFY(idle(backup));
  QVERIFY(backup.error().has_value());
  // The selection again stays at the last backup that opened.
  QCOMPARE(*backup.restoreFile(), sealed);
}

void BackupControllerTest::refusalsWhileBusy() {
  World world;
  BackupController& backup = world.backup;
  // Nothing opened: verify and restore do nothing; restore needs a target.
  QSignalSpy changed(&backup, &BackupController::changed);
  backup.verify(std::nullopt);
  backup.restore(std::nullopt, world.paths(), std::nullopt);
  // No signal at all, not even one that says busy and then idle. Windows that listen to `changed`
  // are not redrawn for a call that does nothing.
  QCOMPARE(changed.count(), 0);
  const QString file = world.make("first.zip");
  backup.open(file, std::nullopt);
  QVERIFY(idle(backup));
  changed.clear();
  // A backup is open now, but neither a library to merge into nor a folder is given, so there is
  // nowhere to restore to.
  backup.restore(std::nullopt, std::nullopt, std::nullopt);
  QCOMPARE(changed.count(), 0);

  // While an operation runs every call changes nothing.
  Backup::Options options;
  // Deliberately not waited for. The event loop does not run before idle() below, so the
  // controller stays busy throughout the calls in between.
  backup.backUp(world.paths(), path(world.out, "second.zip"), options);
  QVERIFY(backup.busy());
  QVERIFY(world.model->backupBusy());
  QVERIFY(world.model->isBusyMutating());
  // Kept for comparison, as a refused call must not replace the status line of the operation that
  // is running.
  const auto status = backup.status();
  changed.clear();
  backup.open(file, std::nullopt);
  backup.verify(std::nullopt);
  backup.restore(std::nullopt, world.paths(), std::nullopt);
  backup.backUp(world.paths(), path(world.out, "third.zip"), options);
  backup.clearRestore();
  QCOMPARE(changed.count(), 0);
  QCOMPARE(backup.status(), status);
  // clearRestore() was refused too, so the backup opened earlier is still there.
  QVERIFY(backup.restoreManifest());
  // The model refuses to quit and to scan meanwhile.
  world.model->quitNow();
  QCOMPARE(*world.model->alertMessage(),
           QString("A backup or restore is still running. Wait for it to finish before quitting."));
  // The fixture counts requests to end the app; a refused quit must not reach that point.
  QCOMPARE(world.fixture.terminations, 0);
  world.model->scan();
  QVERIFY(!world.model->isScanning());
  QVERIFY(idle(backup));
  QVERIFY(!QFile::exists(path(world.out, "third.zip")));
  // "first" and "second" are recorded; "third" was refused, not queued for later.
  QCOMPARE(backup.history().size(), 2);

  // While the library is changing, backups and restores wait; opening and verifying do not.
  world.model->setIsScanning(true);
  QVERIFY(backup.libraryBusy());
  changed.clear();
  backup.backUp(world.paths(), path(world.out, "fourth.zip"), options);
  backup.restore(std::nullopt, world.paths(), std::nullopt);
  QCOMPARE(changed.count(), 0);
  // Verifying reads the archive and not the library, so a changing library does not stand in its
  // way.
  backup.verify(std::nullopt);
  QVERIFY(backup.busy());
  QVERIFY(idle(backup));
  world.model->setIsScanning(false);
}

void BackupControllerTest::newFolderMustBeEmptyAndOutside_data() {
  // `where` is a key and not a path: the test builds the matching folder or file from it. Keys
  // that start with "records" are placed under the open records folder.
  QTest::addColumn<QString>("where");
  QTest::addColumn<QString>("error");
  QTest::newRow("not empty")
      << "full"
      << "Choose an empty folder to restore into: the one you chose already holds files.";
  QTest::newRow("records folder")
      << "records"
      << "Choose a folder outside the open records folder: restoring into it would "
         "mix the backup with the files already there.";
  QTest::newRow("inside the records folder")
      << "records/Restored"
      << "Choose a folder outside the open records folder: restoring into it would mix the "
         "backup with the files already there.";
  QTest::newRow("a file") << "file"
                          << "Choose a folder to restore into, not a file.";
}

void BackupControllerTest::newFolderMustBeEmptyAndOutside() {
  QFETCH(QString, where);
  QFETCH(QString, error);
  World world;
  BackupController& backup = world.backup;
  backup.open(world.make("b.zip"), std::nullopt);
  QVERIFY(idle(backup));
  QTemporaryDir scratch;
  QString folder;
  if (where == "full") {
    folder = path(scratch, "full");
    QDir().mkpath(folder);
    text::writeFileAtomically((folder + "/keep.txt").toStdString(), "mine");
  } else if (where == "file") {
    folder = path(scratch, "file");
    text::writeFileAtomically(folder.toStdString(), "mine");
  } else {
    // Skips the seven letters of "records": that key alone leaves the root itself, and
    // "records/Restored" becomes the root followed by "/Restored".
    folder = QString::fromStdString(world.paths().root().string()) + where.mid(7);
  }
  // A restore that succeeded before: its line does not stand under the refusal.
  backup.restore(std::nullopt, std::nullopt, path(scratch, "earlier"), {});
  QVERIFY(idle(backup));
  QVERIFY(backup.restoreReport());
  bool done = false;
  // The refusal comes as an error after the call, not as a call without effect as in
  // refusalsWhileBusy, which is why the test waits again before it looks.
  backup.restore(std::nullopt, std::nullopt, folder, [&] { done = true; });
  QVERIFY(idle(backup));
  QCOMPARE(backup.error().value_or(""), error);
  QVERIFY(!done);
  QVERIFY(!backup.restoreReport());
  // The folder was refused before anything was written: it still holds keep.txt and nothing else.
  if (where == "full") QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
  // The check comes before the folder is made, so a refused target leaves no empty folder among
  // the records.
  if (where == "records/Restored") QVERIFY(!QFile::exists(folder));
}

void BackupControllerTest::backupIntoTheRecordsFolderFails() {
  World world;
  BackupController& backup = world.backup;
  // Within the records root, where the backup would find its own archive among the files to save.
  const QString inside = QString::fromStdString((world.paths().root() / "b.zip").string());
  backup.backUp(world.paths(), inside, {});
  QVERIFY(idle(backup));
  QCOMPARE(*backup.error(), QString("Save the backup outside the records folder (for example on an external "
                                    "drive), or it would back itself up."));
  QVERIFY(!backup.lastResult());
  // A failed backup leaves no record behind, so the history lists only backups that were made.
  QVERIFY(backup.history().isEmpty());
  // An empty password is refused by the core too.
  Backup::Options options;
  // An empty string is not the same as no password: std::nullopt asks for a plain backup, while
  // this asks for encryption with nothing to encrypt with.
  options.password = "";
  backup.backUp(world.paths(), path(world.out, "empty.zip.age"), options);
  QVERIFY(idle(backup));
  QCOMPARE(*backup.error(), QString("Enter a non-empty password, or turn encryption off."));
}

void BackupControllerTest::cancelStopsABackup() {
  World world;
  BackupController& backup = world.backup;
  const QString first = world.make("kept.zip");
  QVERIFY(backup.lastResult());
  QVERIFY(!backup.canCancel());
  const QString file = path(world.out, "cancelled.zip");
  backup.backUp(world.paths(), file, {});
  QVERIFY(backup.canCancel());
  // Called before the event loop has run again, so the backup cannot have been reported as
  // finished yet, and the new status is visible at once.
  backup.cancel();
  QCOMPARE(*backup.status(), QString("Cancelling…"));
  QVERIFY(idle(backup));
  // Cancelling is not reported as an error. The result line of the earlier backup is gone as well,
  // because the new run had already begun.
  QVERIFY(!backup.error());
  QVERIFY(!backup.lastResult());
  QVERIFY(!backup.status());
  QVERIFY(!QFile::exists(file));
  // Only the first backup is recorded, and the cancelled one leaves no file at its destination.
  QCOMPARE(backup.history().size(), 1);
  QCOMPARE(backup.history().first().path, first);
  // A restore cannot be cancelled.
  backup.open(first, std::nullopt);
  QVERIFY(idle(backup));
  QTemporaryDir target;
  backup.restore(std::nullopt, std::nullopt, path(target, "r"), {});
  QVERIFY(!backup.canCancel());
  // Has no effect here: the restore runs to its end, which the report below proves.
  backup.cancel();
  QVERIFY(idle(backup));
  QVERIFY(backup.restoreReport());
}

void BackupControllerTest::historyRoundTrip() {
  // The first time is 2026-03-14 09:26:53 UTC, as the expected text shows; the second is 86,400
  // seconds later, the same time on the next day.
  const QVector<BackupRecord> records = {record(1773480413, "/media/usb/Orvane Backup 2026-03-14.zip"),
                                         record(1773566813, "/media/usb/b.zip.age", true)};
  const std::string text = BackupHistory::encode(records);
  // Keys sorted, dates in UTC without fractions, slashes as they are.
  QVERIFY(text.find("\"bytes\": 1234,\n    \"date\": \"2026-03-14T09:26:53Z\",\n    \"encrypted\": false,\n"
                    "    \"files\": 7,\n    \"path\": \"/media/usb/Orvane Backup 2026-03-14.zip\"") !=
          std::string::npos);
  QCOMPARE(BackupHistory::decode(text), records);

  // The first backup of a folder without "Data" creates it; a restart reads it back.
  AppFixture fixture(-1);
  const LibraryPaths paths(fixture.root());
  const fs::path file = BackupHistory::location(paths);
  QCOMPARE(file, paths.appDir() / "Data" / "backup-history.json");
  // Makes sure that the folder is really missing; otherwise the write below would not show that it
  // creates one.
  QVERIFY(!fs::exists(file.parent_path()));
  QVERIFY(BackupHistory::write(file, {records.first()}));
  QCOMPARE(BackupHistory::read(file), QVector<BackupRecord>{records.first()});

  // Declared before the controller that uses it, and therefore destroyed after it.
  TaskRunner tasks;
  BackupController controller(tasks);
  // The controller is told no path here: it finds the configured folder and loads the history by
  // itself. That load runs on a worker, hence the retrying comparison.
  QTRY_COMPARE(controller.history(), QVector<BackupRecord>{records.first()});
  // The exact time of a record made now is cut to the second in the file.
  const BackupRecord now{QDateTime::fromMSecsSinceEpoch(1773480413789), "/x.zip", 1, 1, false};
  // The 789 milliseconds are cut off, not rounded up to the next second.
  QCOMPARE(BackupHistory::decode(BackupHistory::encode({now})).first().date.toMSecsSinceEpoch(),
           1773480413000);
}

void BackupControllerTest::theModelLoadsTheOpenedLibrarysHistory() {
  AppFixture fixture(3);
  const LibraryPaths paths(fixture.root());
  const BackupRecord made = record(1773480413, "/media/usb/a.zip");
  // Written before the model exists, so the record can only reach the controller by being loaded.
  QVERIFY(BackupHistory::write(BackupHistory::location(paths), {made}));
  auto model = fixture.model();
  QVERIFY(AppFixture::settle(*model));
  QCOMPARE(model->backup().configuredPaths()->root(), paths.root());
  // Settling covers the library; the history may arrive a little later, so this waits for it.
  QTRY_COMPARE(model->backup().history(), QVector<BackupRecord>{made});
  QCOMPARE(model->backup().last(), made);
}

// A backup killed while it wrote: its database snapshot in the data folder and its partial archive
// beside the destination, which its note names; and writes killed while they saved a page and a
// conversation, with their temporary files. The next start removes them all, and the saved files
// are as they were.
void BackupControllerTest::theStartRemovesWhatAKilledRunLeft() {
  AppFixture fixture(3);
  const LibraryPaths paths(fixture.root());
  const fs::path page = paths.recordsDir() / "0123456789abcdef/pages/0001.json";
  const fs::path chat = paths.chatsDir() / "5A0C3E2B-6F1D-4C7A-9E8B-2D4F6A1C3E5B.json";
  // Counts the temporary files of one saved file by their name, a dot, the file's name and another
  // dot: for 0001.json, names that start with ".0001.json.".
  const auto leftBeside = [](const fs::path& file) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      count += entry.path().filename().string().starts_with("." + file.filename().string() + ".");
    return count;
  };
  for (const fs::path& file : {page, chat}) {
    fs::create_directories(file.parent_path());
    text::writeFileAtomically(file, "saved");
    // The killed write had other content than "saved", so a start that finished the write instead
    // of dropping it would be noticed at the end.
    QVERIFY(fixtures::killedWhileWriting(file, std::string(4096, 'x')));
    // Checks the starting point: without a leftover here, the later test for zero would pass
    // without proving anything.
    QCOMPARE(leftBeside(file), 1);
  }
  QTemporaryDir out;
  const fs::path destination = out.path().toStdString();
  // The snapshot lies in the library's data folder and the partial archive in a separate folder,
  // which the start can know of only through the note.
  const fs::path snapshot = paths.dataDir() / ".orvane-backup-Ab12Cd";
  const fs::path partial = destination / ".orvane-backup-0123456789ABCDEF.tmp";
  fs::create_directories(snapshot);
  std::ofstream(snapshot / "health.sqlite") << "a copy of the database";
  std::ofstream(partial) << "half an archive";
  // The run's note outlives it: the process ends without taking it away.
  const pid_t run = ::fork();
  QVERIFY(run >= 0);
  if (run == 0) {
    // Created with new and not deleted, so that its destructor does not run. _exit then ends the
    // child without destructors or exit handlers, as a killed process would end.
    auto* note = new Backup::files::RunNote;
    note->add(Backup::files::RunNote::Kind::backup, destination);
    ::_exit(0);
  }
  int status = 0;
  // Waits until the child is gone, so that the note belongs to a process that no longer runs when
  // the model starts.
  QCOMPARE(::waitpid(run, &status, 0), run);

  auto model = fixture.model();
  QVERIFY(AppFixture::settle(*model));
  // The cleaning may go on after the model has settled, so the test polls for up to 30 seconds.
  QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(snapshot) && !fs::exists(partial), 30000);
  // The cleaning must take the copy and not the library's own database in the same area.
  QVERIFY(fs::exists(paths.databaseURL()));
  QTRY_VERIFY_WITH_TIMEOUT(leftBeside(page) == 0 && leftBeside(chat) == 0, 30000);
  QCOMPARE(text::readFile(page), std::optional<std::string>("saved"));
  QCOMPARE(text::readFile(chat), std::optional<std::string>("saved"));
}

void BackupControllerTest::historyRejectsBadFiles_data() {
  QTest::addColumn<QByteArray>("text");
  const QByteArray good =
      R"({"bytes": 1, "date": "2026-03-14T09:26:53Z", "encrypted": false, "files": 2, "path": "/a.zip"})";
  QTest::newRow("empty array") << QByteArray("[]");
  // The first record is valid, yet the result must be empty: one bad record rejects the whole file
  // and is not just skipped.
  QTest::newRow("missing key")
      << "[" + good + R"(, {"bytes": 1, "date": "2026-03-14T09:26:53Z", "encrypted": false, "path": "/b"}])";
  QTest::newRow("wrong type") << QByteArray(
      R"([{"bytes": "1", "date": "2026-03-14T09:26:53Z", "encrypted": false, "files": 2, "path": "/a"}])");
  // The encoder writes no fractions of a second, and the decoder does not accept them either.
  QTest::newRow("fractional date") << QByteArray(
      R"([{"bytes": 1, "date": "2026-03-14T09:26:53.5Z", "encrypted": false, "files": 2, "path": "/a"}])");
  // A valid record on its own, without the list around it.
  QTest::newRow("not a list") << good;
  QTest::newRow("not JSON") << QByteArray("[{");
}

void BackupControllerTest::historyRejectsBadFiles() {
  QFETCH(QByteArray, text);
  QTemporaryDir dir;
  const fs::path file = (dir.path() + "/backup-history.json").toStdString();
  text::writeFileAtomically(file, text.toStdString());
  // A file that cannot be read gives an empty history instead of an exception, and therefore no
  // newest record.
  QVERIFY(BackupHistory::read(file).isEmpty());
  QVERIFY(!BackupHistory::newest(BackupHistory::read(file)));
  // Unreadable files are left alone.
  QCOMPARE(QByteArray::fromStdString(*text::readFile(file)), text);
}

void BackupControllerTest::newestRecord() {
  QVERIFY(!BackupHistory::newest({}));
  // Not in order of time, so the newest has to be searched for and not taken from the end. Two
  // records share the time 300.
  const QVector<BackupRecord> records = {record(100, "/a"), record(300, "/first of two"), record(200, "/c"),
                                         record(300, "/second of two")};
  // With equal times the one earlier in the list wins; a later one must be strictly newer to
  // replace it.
  QCOMPARE(BackupHistory::newest(records)->path, QString("/first of two"));
}

void BackupControllerTest::aBackupDuringAHistoryLoadIsKept() {
  // One worker: the history load waits behind the backup, so it reads the file as it was before
  // the backup and arrives after the backup's record.
  World world;
  const fs::path file = BackupHistory::location(world.paths());
  const BackupRecord older = record(1700000000, "/media/old.zip");
  QVERIFY(BackupHistory::write(file, {older}));
  TaskRunner one(1);
  // A controller of its own, apart from the one in the world's model, because it has to use the
  // runner with a single worker.
  BackupController backup(one);
  backup.setConfiguredPaths(world.paths());
  // The first load must be over before the backup starts, so that only the load requested below
  // overlaps with it.
  QTRY_COMPARE(backup.history().size(), 1);
  backup.backUp(world.paths(), path(world.out, "during.zip"), {});
  backup.loadHistory();
  QVERIFY(idle(backup));
  QTRY_COMPARE(backup.history().size(), 2);
  // The loaded record and the new one are joined, the loaded one first. Replacing the list with
  // what was loaded would lose the backup just made.
  QCOMPARE(backup.history().first(), older);
  QCOMPARE(backup.history().last().path, path(world.out, "during.zip"));
  // The history is saved on a worker once the load has arrived.
  QTRY_COMPARE(BackupHistory::read(file).size(), 2);
}

void BackupControllerTest::texts() {
  // 1234 entries, so that the number of files needs a separator between its digits.
  Backup::Manifest manifest = manifestOf(1234);
  manifest.documents = 1234;
  manifest.pages = 56789;
  manifest.healthSamples = 1234567;
  manifest.encrypted = true;
  // Sizes use decimal units: 2,500,000 bytes are 2.5 MB.
  QCOMPARE(BackupController::summary(manifest, 2'500'000),
           "Backed up 1" + thin + "234 files — 1" + thin + "234 documents, 56" + thin + "789 pages, 1" +
               thin + "234" + thin + "567 Apple Health samples — 2.5 MB, encrypted.");
  manifest.encrypted = false;
  QVERIFY(BackupController::summary(manifest, 0).endsWith("— 0 bytes."));
  // A link that leads outside is named when the backup is made and when it is verified.
  manifest.files.push_back({"Kept elsewhere", 0, "", "/srv/records"});
  QVERIFY(BackupController::summary(manifest, 0)
              .endsWith("— 0 bytes. 1 link leads outside the records folder and won't be recreated by a "
                        "restore: Kept elsewhere."));
  // A link to itself is named as a loop, apart from the one that leaves.
  manifest.files.push_back({"Bad/loop.pdf", 0, "", "loop.pdf"});
  QVERIFY(
      BackupController::summary(manifest, 0)
          .endsWith("— 0 bytes. 1 link leads outside the records folder and won't be recreated by a "
                    "restore: Kept elsewhere. 1 link leads into a loop of links and won't be recreated by "
                    "a restore: Bad/loop.pdf."));
  // Takes both links out again, which brings the manifest back to 1234 entries for the
  // verification texts below.
  manifest.files.pop_back();
  manifest.files.pop_back();

  Backup::Report report;
  // 1227 that match and the 7 failures added next make up the 1234 files of the manifest.
  report.verifiedFiles = 1227;
  for (int i = 1; i <= 7; ++i) report.failedFiles.push_back("Scans/f" + std::to_string(i) + ".pdf");
  // Seven files failed but only the first five are named, which keeps the line short; the number
  // in front still gives all seven.
  QCOMPARE(BackupController::verifyLine(manifest, report),
           "7 of 1" + thin +
               "234 files don't match: Scans/f1.pdf, Scans/f2.pdf, Scans/f3.pdf, Scans/f4.pdf, "
               "Scans/f5.pdf");
  report.failedFiles.clear();
  // Without failures the number comes from the report's 1227 verified files, not from the
  // manifest's 1234 entries.
  QCOMPARE(BackupController::verifyLine(manifest, report),
           "All 1" + thin + "227 files match their checksums.");
  report.linksNotRecreated = {"Kept elsewhere"};
  QCOMPARE(BackupController::verifyLine(manifest, report),
           "All 1" + thin +
               "227 files match their checksums. 1 link leads outside the records folder and won't be "
               "recreated by a restore: Kept elsewhere.");
  report.linksNotRecreated = {"Bad/loop.pdf", "Bad/ring.pdf"};
  // Links in a loop are in both lists. The text names them once, under the loop, and leaves out
  // the sentence about links that lead outside.
  report.linksInLoops = {"Bad/loop.pdf", "Bad/ring.pdf"};
  QCOMPARE(BackupController::verifyLine(manifest, report),
           "All 1" + thin +
               "227 files match their checksums. 2 links lead into a loop of links and won't be recreated by "
               "a restore: Bad/loop.pdf, Bad/ring.pdf.");

  const QDateTime when(QDate(2026, 3, 14), QTime(9, 26, 53));
  QCOMPARE(BackupController::shortDate(when), QString("14 Mar 2026, 09:26"));
  QCOMPARE(BackupController::longDate(when), QString("14 March 2026 at 09:26"));
  BackupRecord made{when, "/a.zip.age", 1'200'000'000, 3, true};
  QCOMPARE(BackupController::recordLine(made, true), QString("14 Mar 2026, 09:26 · 1.2 GB · encrypted"));
  // The same encrypted record: false only leaves the word out, it does not say "not encrypted".
  QCOMPARE(BackupController::recordLine(made, false), QString("14 Mar 2026, 09:26 · 1.2 GB"));
}

void BackupControllerTest::contentWords_data() {
  QTest::addColumn<QStringList>("paths");
  QTest::addColumn<bool>("imaging");       // the imaging option was on
  QTest::addColumn<bool>("healthExport");  // the export option was on
  QTest::addColumn<bool>("encrypted");
  QTest::addColumn<QString>("words");
  const QStringList records{"Scans/2014/report.pdf", "Orvane/Data/library.sqlite"};
  // Both options were on, but no file matches them. The words follow what the archive contains and
  // not merely what was asked for.
  QTest::newRow("options on, neither kept") << records << true << true << false << "not encrypted";
  // The disc is recognised by its DICOMDIR file, the export by export.zip.
  QTest::newRow("a disc and an export")
      << records + QStringList{"MRI knee/DICOMDIR", "MRI knee/IMG/0001", "export.zip"} << true << true << true
      << "imaging · Apple Health export · encrypted";
  QTest::newRow("an unpacked export, named in any case")
      << records + QStringList{"Health/apple_health_export/export.xml", "Health/Export.ZIP"} << true << true
      << false << "Apple Health export · not encrypted";
  // The opposite case: a DICOMDIR is present but the option was off, so imaging is not named. Both
  // the option and the file are needed.
  QTest::newRow("imaging left out keeps its reports")
      << records + QStringList{"MRI knee/DICOMDIR"} << false << true << true << "encrypted";
  // The whole file name has to match, so a name that only begins with DICOMDIR or export.zip does
  // not count.
  QTest::newRow("a file merely named like one")
      << records + QStringList{"Notes/DICOMDIR notes.txt", "Notes/export.zip.txt"} << true << true << false
      << "not encrypted";
}

void BackupControllerTest::contentWords() {
  QFETCH(QStringList, paths);
  QFETCH(bool, imaging);
  QFETCH(bool, healthExport);
  QFETCH(bool, encrypted);
  QFETCH(QString, words);
  Backup::Manifest manifest;
  for (const QString& p : paths) manifest.files.push_back({p.toStdString(), 1, "00", std::nullopt});
  manifest.includesImaging = imaging;
  manifest.includesHealthExport = healthExport;
  manifest.encrypted = encrypted;
  QCOMPARE(BackupController::contentWords(manifest), words);
}

void BackupControllerTest::sizeTexts_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("zero") << qint64(0) << "0 bytes";
  QTest::newRow("one") << qint64(1) << "1 byte";
  QTest::newRow("bytes") << qint64(999) << "999 bytes";
  // Kilobytes are shown without decimals: 1.5 KB rounds to 2 KB.
  QTest::newRow("kilobytes") << qint64(1500) << "2 KB";
  QTest::newRow("megabytes") << qint64(3'000'000) << "3 MB";
  // Megabytes have at most one decimal, so 3.45 becomes 3.5, and a zero is left out, as the 3 MB
  // row shows.
  QTest::newRow("megabytes with a decimal") << qint64(3'450'000) << "3.5 MB";
  // 999.7 KB would round to "1000 KB", so the text moves on to the next unit.
  QTest::newRow("rounding up a unit") << qint64(999'700) << "1 MB";
  // Gigabytes have up to two decimals: 12.345 becomes 12.35.
  QTest::newRow("gigabytes") << qint64(12'345'000'000) << "12.35 GB";
}

void BackupControllerTest::sizeTexts() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QCOMPARE(BackupController::sizeText(bytes), text);
}

void BackupControllerTest::revealOnlyExistingLocalPaths() {
  TaskRunner tasks;
  AppFixture fixture(-1);
  BackupController backup(tasks);
  QStringList shown;
  // The services are shared by the whole process. The copy allows them to be put back below, which
  // matters because the replacement holds a reference to the local `shown`.
  const DesktopOpen::Services saved = DesktopOpen::services();
  // Records the request in place of the desktop, so no file manager opens during the test.
  DesktopOpen::services().showItems = [&](const QStringList& uris) {
    shown += uris;
    return true;
  };
  QTemporaryDir dir;
  const QString file = path(dir, "b.zip");
  text::writeFileAtomically(file.toStdString(), "x");
  QVERIFY(backup.reveal(file, nullptr));
  QVERIFY(backup.reveal(dir.path(), nullptr));
  QVERIFY(!backup.reveal(path(dir, "gone.zip"), nullptr));
  // A relative path is refused, since what it means depends on the current folder. The next two
  // calls show the same for a URL given as a path and for an empty name.
  QVERIFY(!backup.reveal("b.zip", nullptr));
  QVERIFY(!backup.reveal("file:///etc", nullptr));
  QVERIFY(!backup.reveal({}, nullptr));
  DesktopOpen::services() = saved;
  // Only the two existing paths reached the desktop, in the order of the calls and as file URLs;
  // the refused calls left nothing here.
  QCOMPARE(shown,
           (QStringList{QUrl::fromLocalFile(file).toString(), QUrl::fromLocalFile(dir.path()).toString()}));
}

QTEST_MAIN(BackupControllerTest)
#include "backup_controller_test.moc"
