// The Backup & Restore sheet and the settings window's backup rows over the real backup core:
// password rules, a backup from the sheet, choosing, opening, verifying and restoring a backup,
// the sheet reopened on an encrypted backup, the alert when no file manager shows a file,
// refusals while the library is busy or closed, and snapshots of both tabs and the rows in both
// appearances.

#include <QCheckBox>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "core/library/library.h"
#include "kit/desktop_open.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "sheets/backup/backup_view.h"
#include "sheets/settings/backup_settings_rows.h"
#include "shell/main_window.h"
#include "shell/sheet_presenter.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::child;
using orvane::app::testing::settleLayout;
using orvane::app::testing::shown;
using orvane::app::testing::snapshotDir;

namespace {

// Answers the file panel the sheet opened, as the user would by choosing `path`.
void answerPanel(QWidget& view, const QString& name, const QString& path) {
  // Panels closed before are deleted later: the one on view is the one to answer.
  QFileDialog* panel = nullptr;
  for (QFileDialog* candidate : view.findChildren<QFileDialog*>(name)) {
    if (candidate->isVisible()) panel = candidate;
  }
  // A failed QVERIFY returns only from this helper. The calling test records the failure but
  // carries on with its next line.
  QVERIFY(panel);
  // Emitting the signal by hand stands in for the click on the panel's own button. Closing the
  // panel afterwards hides it, so a later call with the same name won't take it for the open one.
  emit panel->fileSelected(path);
  panel->close();
}

// Replaces the field's text through real key events, so the field emits textEdited as it would for
// a user; setText alone would not.
void type(QLineEdit* field, const QString& text) {
  field->clear();
  QTest::keyClicks(field, text);
}

struct World {
  AppFixture fixture{12};
  std::unique_ptr<AppModel> model = fixture.model();
  QTemporaryDir out;
  BackupController& backup = model->backup();
  // What the file manager was asked to show; without one (fileManager false) nothing answers.
  QStringList shown;
  bool fileManager = true;
  // Copied before the constructor body runs, so it holds the services as they were before the two
  // replacements below.
  const DesktopOpen::Services saved = DesktopOpen::services();

  World() {
    AppFixture::settle(*model);
    // Set before any backup is made, so the backups a test makes through this world are written
    // with it.
    backup.setWorkFactor(10);
    // The flag is read at each call, not captured as a value, so a test can set fileManager to
    // false after the world is built. The captured this is why the world must stay where it was
    // built and must put the old services back.
    DesktopOpen::services().showItems = [this](const QStringList& uris) {
      if (fileManager) shown += uris;
      return fileManager;
    };
    // Answers no to every request, so a test can't start a real program on the machine.
    DesktopOpen::services().openUrl = [](const QUrl&) { return false; };
  }
  // The services are shared by the whole process. Without this, the next test would call a lambda
  // that points into a destroyed world.
  ~World() { DesktopOpen::services() = saved; }
  QString file(const QString& name) const { return out.path() + "/" + name; }
  // Runs a backup through the controller alone, without a sheet, and returns its full path once
  // the controller is idle. Without a password the backup is unencrypted. The name is used as
  // given, so the caller writes the ending.
  QString make(const QString& name, std::optional<std::string> password = std::nullopt) {
    Backup::Options options;
    options.password = std::move(password);
    backup.backUp(model->library()->paths(), file(name), options);
    // The function returns a value, so QVERIFY, which leaves with a plain return, can't be used
    // here; a backup that never ends stops the whole run instead.
    if (!QTest::qWaitFor([&] { return !backup.busy(); }, 60000)) qFatal("the backup did not end");
    return file(name);
  }
};

// The restore pane with a result under it leaves every line its room: the summary's three lines
// one under another inside their box, each as tall as its text, the result as tall as its lines,
// and the sheet as tall as all of it.
void expectRoomForEveryLine(QWidget& view) {
  // Heights and positions mean something only once the layout has come to rest, so this goes
  // before any measuring.
  QVERIFY(settleLayout(view));
  auto* box = child<QWidget>(view, "summaryBox");
  // The first y coordinate the next line may use. QRect::bottom() is the last row inside the
  // rectangle: a label at y 0 and 20 high has bottom 19, so the next label must start at 20 or
  // lower.
  int below = 0;
  for (const char* name : {"summaryTitle", "summaryCounts", "summaryWords"}) {
    auto* line = child<QLabel>(view, name);
    // A wrapped label needs more height the narrower it is, so the need is worked out at its
    // present width. The font height sets a floor of one text line.
    const int needed = std::max(line->heightForWidth(line->width()), line->fontMetrics().height());
    QVERIFY2(line->height() >= needed,
             qPrintable(QString("%1 %2 high for %3").arg(name).arg(line->height()).arg(needed)));
    QVERIFY2(line->y() >= below, name);
    // geometry() is in the parent's coordinates and rect() starts at 0,0, so the test relies on
    // the labels being direct children of the box.
    QVERIFY2(box->rect().contains(line->geometry()), name);
    below = line->geometry().bottom() + 1;
  }
  auto* report = child<QLabel>(view, "reportText");
  QVERIFY(report->isVisibleTo(&view));
  QVERIFY2(report->height() >= report->heightForWidth(report->width()),
           qPrintable(QString("reportText %1 high for %2")
                          .arg(report->height())
                          .arg(report->heightForWidth(report->width()))));
  // The layout's total counts its margins too, so a sheet that kept its old height when the result
  // appeared fails here even if the labels above passed.
  QVERIFY2(view.height() >= view.layout()->totalHeightForWidth(view.width()),
           qPrintable(QString("sheet %1 high for %2")
                          .arg(view.height())
                          .arg(view.layout()->totalHeightForWidth(view.width()))));
}

// Runs the event loop until the controller has finished, for at most a minute. It returns true at
// once if nothing is running and false on timeout, so callers wrap it in QVERIFY. It says nothing
// of success: the error is checked separately.
bool idle(BackupController& backup) {
  return QTest::qWaitFor([&] { return !backup.busy(); }, 60000);
}

}  // namespace

// Qt Test runs each private slot as a test, apart from init and the slots ending in _data, which
// supply the rows for the test of the same name. Each test builds its own world or fixture, so
// none depends on another having run.
class BackupViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before every test and every data row. The palette is global, so the dark snapshot row
  // would otherwise leave its colours to whatever runs next.
  void init() { Palettes::apply(Appearance::light); }
  void passwordRules_data();
  void passwordRules();
  void backUpFromTheSheet();
  void restoreAnEncryptedBackup();
  void onlyTheLastChoiceOpens();
  void reopenedSheetAsksForThePassword();
  void withoutAFileManager_data();
  void withoutAFileManager();
  void withoutALibrary();
  void whileTheLibraryIsBusy();
  void settingsRows();
  void snapshots_data();
  void snapshots();
};

// Each row is the state of the checkbox and the two fields, then the warning expected, where empty
// means none is shown, and whether the backup button can be pressed.
void BackupViewTest::passwordRules_data() {
  QTest::addColumn<bool>("encrypt");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("confirm");
  QTest::addColumn<QString>("warning");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("fresh sheet") << true << ""
                               << ""
                               << "" << false;
  QTest::newRow("seven characters") << true << "1234567"
                                    << "1234567"
                                    << "Use at least 8 characters." << false;
  // An empty confirmation keeps the button off but brings no warning: the user has not got that
  // far yet, so nothing is called a mismatch.
  QTest::newRow("eight, no confirmation") << true << "12345678"
                                          << ""
                                          << "" << false;
  QTest::newRow("different") << true << "12345678"
                             << "12345679"
                             << "The passwords don't match." << false;
  QTest::newRow("matching") << true << "12345678"
                            << "12345678"
                            << "" << true;
  // Characters the user sees, not bytes: eight accented letters typed as base and mark.
  QTest::newRow("combining marks") << true << QString("e\u0301").repeated(8) << QString("e\u0301").repeated(8)
                                   << "" << true;
  // Seven letters with their marks are 14 UTF-16 units, so a rule that counted QString::size()
  // would let this password through.
  QTest::newRow("seven with marks") << true << QString("e\u0301").repeated(7)
                                    << QString("e\u0301").repeated(7) << "Use at least 8 characters."
                                    << false;
  // With encryption off neither rule applies: three characters and no confirmation still leave the
  // button on.
  QTest::newRow("encryption off") << false << "123"
                                  << ""
                                  << "" << true;
}

void BackupViewTest::passwordRules() {
  QFETCH(bool, encrypt);
  QFETCH(QString, password);
  QFETCH(QString, confirm);
  QFETCH(QString, warning);
  QFETCH(bool, enabled);
  World world;
  BackupView view(*world.model, "backup");
  view.show();
  // Encryption is on in a new sheet. The row's own value is set only after this check.
  QVERIFY(child<QCheckBox>(view, "encrypt")->isChecked());
  child<QCheckBox>(view, "encrypt")->setChecked(encrypt);
  child<QLineEdit>(view, "password")->setText(password);
  child<QLineEdit>(view, "confirm")->setText(confirm);
  QCOMPARE(shown(view, "password"), encrypt);
  auto* label = child<QLabel>(view, "passwordWarning");
  // A hidden label may still hold an old text, so it counts as showing nothing.
  QCOMPARE(label->isVisibleTo(&view) ? label->text() : QString(), encrypt ? warning : QString());
  QCOMPARE(child<QPushButton>(view, "backUpButton")->isEnabled(), enabled);
  QCOMPARE(view.passwordsOK(), enabled);
  // Typed passwords survive switching tabs and turning encryption off and on.
  view.setTab("restore");
  view.setTab("backup");
  // Flips the checkbox away from the row's value and back, so rows that start with encryption off
  // are covered as well.
  child<QCheckBox>(view, "encrypt")->setChecked(!encrypt);
  child<QCheckBox>(view, "encrypt")->setChecked(encrypt);
  QCOMPARE(child<QLineEdit>(view, "password")->text(), password);
}

void BackupViewTest::backUpFromTheSheet() {
  World world;
  BackupView view(*world.model, "backup");
  view.show();
  QVERIFY(shown(view, "backupPane"));
  QVERIFY(!shown(view, "restorePane"));
  // Nothing has been backed up in this world yet, so there is neither a last backup nor a result
  // to show.
  QVERIFY(!shown(view, "lastBackup"));
  QVERIFY(!shown(view, "resultRow"));
  child<QCheckBox>(view, "includeImaging")->setChecked(false);
  type(child<QLineEdit>(view, "password"), "long enough");
  type(child<QLineEdit>(view, "confirm"), "long enough");
  QTest::mouseClick(child<QPushButton>(view, "backUpButton"), Qt::LeftButton);
  // The panel is found straight after the click, so the sheet must open it without blocking; a
  // modal exec() would never let the test reach this line.
  auto* panel = child<QFileDialog>(view, "backupSavePanel");
  QCOMPARE(panel->acceptMode(), QFileDialog::AcceptSave);
  QCOMPARE(BackupView::proposedName(true),
           "Orvane Backup " + QDate::currentDate().toString("yyyy-MM-dd") + ".zip.age");
  QCOMPARE(BackupView::proposedName(false),
           "Orvane Backup " + QDate::currentDate().toString("yyyy-MM-dd") + ".zip");
  // A name typed without the ending gets the encrypted one.
  answerPanel(view, "backupSavePanel", world.file("mine"));
  // No event loop runs between the answer and these checks, so the backup has to be marked busy,
  // and the sheet updated, within the signal itself.
  QVERIFY(world.backup.busy());
  QVERIFY(!child<QPushButton>(view, "closeButton")->isEnabled());
  QVERIFY(shown(view, "progressRow"));
  // Escape or a close request ends in reject() too. While a backup runs the sheet has to ignore it
  // and stay open.
  view.reject();
  QVERIFY(view.isVisible());
  QVERIFY(idle(world.backup));
  QVERIFY2(!world.backup.error(), qPrintable(world.backup.error().value_or("")));
  // Made: the password is no longer on screen.
  QTRY_VERIFY(child<QLineEdit>(view, "password")->text().isEmpty());
  QVERIFY(child<QLineEdit>(view, "confirm")->text().isEmpty());
  QVERIFY(QFile::exists(world.file("mine.zip.age")));
  // Making a backup must not leave it opened as the one to restore.
  QVERIFY(!world.backup.restoreManifest());
  QTRY_VERIFY(shown(view, "resultRow"));
  QVERIFY(!shown(view, "progressRow"));
  QVERIFY(child<QLabel>(view, "resultText")->text().endsWith(", encrypted."));
  QVERIFY(child<QLabel>(view, "lastBackup")->text().startsWith("Last backup "));
  QTest::mouseClick(child<QPushButton>(view, "showInFileManager"), Qt::LeftButton);
  QCOMPARE(world.shown, QStringList{QUrl::fromLocalFile(world.file("mine.zip.age")).toString()});
  QVERIFY(child<QPushButton>(view, "closeButton")->isEnabled());

  // The name endings follow the backup's form.
  QCOMPARE(BackupView::withEnding("/a/b", false), QString("/a/b.zip"));
  // An ending already there is completed or cut back, not doubled: b.zip becomes b.zip.age when
  // encrypted, and b.zip.age loses its last part when not.
  QCOMPARE(BackupView::withEnding("/a/b.zip", true), QString("/a/b.zip.age"));
  QCOMPARE(BackupView::withEnding("/a/b.zip.age", false), QString("/a/b.zip"));
  QCOMPARE(BackupView::withEnding("/a/b.zip.age", true), QString("/a/b.zip.age"));

  // A failed backup shows its error and no result, and keeps the password typed for the next
  // try; cancelling the panel changes nothing.
  type(child<QLineEdit>(view, "password"), "long enough");
  type(child<QLineEdit>(view, "confirm"), "long enough");
  QTest::mouseClick(child<QPushButton>(view, "backUpButton"), Qt::LeftButton);
  // The panel is dismissed without a choice, so no backup starts and the result of the earlier one
  // stays on view.
  child<QFileDialog>(view, "backupSavePanel")->reject();
  QVERIFY(!world.backup.busy());
  QVERIFY(shown(view, "resultRow"));
  QTest::mouseClick(child<QPushButton>(view, "backUpButton"), Qt::LeftButton);
  // A target inside the library's own root is refused, which gives a failure that needs no broken
  // disk or file.
  answerPanel(view, "backupSavePanel",
              QString::fromStdString((world.model->library()->paths().root() / "inside").string()));
  QVERIFY(idle(world.backup));
  QTRY_VERIFY(shown(view, "errorRow"));
  QVERIFY(child<QLabel>(view, "errorText")->text().startsWith("Save the backup outside the records folder"));
  QVERIFY(!shown(view, "resultRow"));
  // The failure replaces the result row but not the line about the last backup, which still tells
  // of the one that succeeded.
  QVERIFY(shown(view, "lastBackup"));
  QCOMPARE(child<QLineEdit>(view, "password")->text(), QString("long enough"));
  QCOMPARE(child<QLineEdit>(view, "confirm")->text(), QString("long enough"));
}

void BackupViewTest::restoreAnEncryptedBackup() {
  World world;
  const QString file = world.make("sealed.zip.age", "open sesame");
  BackupView view(*world.model, "restore");
  view.show();
  QVERIFY(shown(view, "restorePane"));
  QVERIFY(!shown(view, "summaryBox"));
  // Before a backup is chosen, a sentence says what choosing one leads to.
  QVERIFY(shown(view, "restoreIntro"));
  QVERIFY(child<QLabel>(view, "restoreIntro")->text().startsWith("Open a backup to see what it holds"));
  QTest::mouseClick(child<QPushButton>(view, "chooseBackup"), Qt::LeftButton);
  answerPanel(view, "backupOpenPanel", file);
  // The choice is recorded at once, before anything has been read from the file.
  QCOMPARE(*view.pendingFile(), file);
  QCOMPARE(child<QLabel>(view, "backupFileName")->text(), QString("sealed.zip.age"));
  // Whether the file is encrypted is found out after the choice, so this waits for it. The sheet
  // then asks for a password instead of trying to open the backup, which is why the controller is
  // idle below.
  QTRY_VERIFY(view.needsPassword());
  QVERIFY(shown(view, "restorePassword"));
  QVERIFY(shown(view, "openButton"));
  QVERIFY(!child<QPushButton>(view, "openButton")->isEnabled());
  QVERIFY(!world.backup.busy());

  // Return in the empty field tries the empty password.
  auto* password = child<QLineEdit>(view, "restorePassword");
  QTest::keyClick(password, Qt::Key_Return);
  QVERIFY(idle(world.backup));
  QTRY_COMPARE(child<QLabel>(view, "errorText")->text(), QString("The password didn't open this backup."));
  type(password, "wrong one");
  QTest::mouseClick(child<QPushButton>(view, "openButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  // A wrong password leaves the Open button in place, so the user can try again without choosing
  // the file anew.
  QVERIFY(shown(view, "errorRow"));
  QVERIFY(shown(view, "openButton"));
  type(password, "open sesame");
  QTest::mouseClick(child<QPushButton>(view, "openButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QTRY_VERIFY(shown(view, "summaryBox"));
  QVERIFY(!shown(view, "errorRow"));
  QVERIFY(!shown(view, "openButton"));
  // The field stays on view after opening, because verifying and restoring need the password
  // again.
  QVERIFY(shown(view, "restorePassword"));
  QVERIFY(child<QLabel>(view, "summaryTitle")->text().startsWith("Backup of "));
  QVERIFY(child<QLabel>(view, "summaryCounts")->text().contains(" documents · "));
  // The test library holds no imaging disc and no export: the summary names neither.
  QCOMPARE(child<QLabel>(view, "summaryWords")->text(), QString("encrypted"));
  QVERIFY(child<QRadioButton>(view, "mergeMode")->isChecked());
  QCOMPARE(child<QPushButton>(view, "restoreButton")->text(), QString("Restore Missing Files"));

  QTest::mouseClick(child<QPushButton>(view, "verifyButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QVERIFY2(!world.backup.error(), qPrintable(world.backup.error().value_or("")));
  QTRY_VERIFY(shown(view, "reportRow"));
  QVERIFY(child<QLabel>(view, "reportText")->text().startsWith("All "));

  // A merge asks first; cancelling starts nothing.
  QTest::mouseClick(child<QPushButton>(view, "restoreButton"), Qt::LeftButton);
  auto* confirm = child<QMessageBox>(view, "mergeConfirm");
  // The box is answered through reject(), as Escape would. The controller staying idle shows that
  // the merge waits for a yes.
  confirm->reject();
  QVERIFY(!world.backup.busy());
  // Deleting exactly one file from the library gives the merge one file to bring back, hence the
  // "Restored 1 file" expected below.
  const std::filesystem::path lost = world.model->library()->paths().root() / "Scans/2014/document 00002.txt";
  std::filesystem::remove(lost);
  // Taken before the merge, so a higher number afterwards shows that the model noticed the change
  // in the library.
  const auto revision = world.model->revision();
  QTest::mouseClick(child<QPushButton>(view, "restoreButton"), Qt::LeftButton);
  QTest::mouseClick(child<QPushButton>(view, "confirmMerge"), Qt::LeftButton);
  QVERIFY(world.backup.busy());
  QVERIFY(idle(world.backup));
  QVERIFY2(!world.backup.error(), qPrintable(world.backup.error().value_or("")));
  QTRY_VERIFY(child<QLabel>(view, "reportText")->text().startsWith("Restored 1 file, "));
  QVERIFY(std::filesystem::exists(lost));
  QTRY_VERIFY(world.model->revision() > revision);
  expectRoomForEveryLine(view);

  // The password the restore used stays for what follows: a verify right after it opens the backup.
  QCOMPARE(password->text(), QString("open sesame"));
  QTest::mouseClick(child<QPushButton>(view, "verifyButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QVERIFY2(!world.backup.error(), qPrintable(world.backup.error().value_or("")));
  QTRY_VERIFY(child<QLabel>(view, "reportText")->text().startsWith("All "));

  // Into a new folder: the folder is shown afterwards and the library stays open.
  child<QRadioButton>(view, "folderMode")->click();
  QVERIFY(!view.mergeMode());
  // In a button's text a doubled ampersand stands for a literal one; a single one would mark a
  // shortcut key.
  QCOMPARE(child<QPushButton>(view, "restoreButton")->text(), QString("Choose Folder && Restore…"));
  QTest::mouseClick(child<QPushButton>(view, "restoreButton"), Qt::LeftButton);
  const QString folder = world.file("restored");
  answerPanel(view, "restoreFolderPanel", folder);
  QVERIFY(idle(world.backup));
  // The whole list is compared, not just its last entry, so this also proves that the verify and
  // the merge before it showed nothing in the file manager.
  QTRY_COMPARE(world.shown, QStringList{QUrl::fromLocalFile(folder).toString()});
  QVERIFY(QFile::exists(folder + "/Scans/2014/document 00002.txt"));
  QVERIFY(world.model->library());
}

// The second file is chosen without waiting for the first to open, so the result of the first must
// not end up on the sheet, whichever finishes sooner.
void BackupViewTest::onlyTheLastChoiceOpens() {
  World world;
  const QString first = world.make("first.zip");
  const QString second = world.make("second.zip");
  BackupView view(*world.model, "restore");
  view.show();
  QTest::mouseClick(child<QPushButton>(view, "chooseBackup"), Qt::LeftButton);
  answerPanel(view, "backupOpenPanel", first);
  QTest::mouseClick(child<QPushButton>(view, "chooseBackup"), Qt::LeftButton);
  answerPanel(view, "backupOpenPanel", second);
  // Waits for a manifest before idle(), which would return at once if opening had not begun yet.
  // Only then is it settled which file won.
  QTRY_VERIFY(world.backup.restoreManifest().has_value());
  QVERIFY(idle(world.backup));
  QCOMPARE(*world.backup.restoreFile(), second);
  // An unencrypted backup never shows the password row.
  QVERIFY(!view.needsPassword());
  QVERIFY(!shown(view, "restorePassword"));
  QCOMPARE(child<QLabel>(view, "summaryWords")->text(), QString("not encrypted"));
}

// The backup is opened through the controller before the sheet exists. The new sheet takes over
// the open backup and its summary but starts with an empty password field, so the password must be
// typed before a verify can work.
void BackupViewTest::reopenedSheetAsksForThePassword() {
  World world;
  const QString file = world.make("sealed.zip.age", "open sesame");
  world.backup.open(file, QString("open sesame"));
  QVERIFY(idle(world.backup));
  BackupView view(*world.model, "restore");
  view.show();
  QVERIFY(view.needsPassword());
  QVERIFY(shown(view, "summaryBox"));
  QVERIFY(shown(view, "restorePassword"));
  // The backup is open already, so there is nothing left for this button to do.
  QVERIFY(!shown(view, "openButton"));
  QCOMPARE(child<QLabel>(view, "backupFileName")->text(), QString("sealed.zip.age"));
  type(child<QLineEdit>(view, "restorePassword"), "open sesame");
  QTest::mouseClick(child<QPushButton>(view, "verifyButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QVERIFY2(!world.backup.error(), qPrintable(world.backup.error().value_or("")));
  // The report is optional. The check for an error above ends the test first if the verify failed,
  // so that message is seen instead.
  QVERIFY(world.backup.restoreReport()->startsWith("All "));
}

// Both ways to reach the alert: pressing the button after a backup, and a restore into a new
// folder, which asks for the folder to be shown by itself.
void BackupViewTest::withoutAFileManager_data() {
  QTest::addColumn<bool>("restoring");
  QTest::newRow("Show in File Manager after a backup") << false;
  QTest::newRow("a restore into a new folder") << true;
}

// With no file manager to show it, the backup or the restored folder is found by its path: the
// alert says where it lies and copies the folder's path.
void BackupViewTest::withoutAFileManager() {
  QFETCH(bool, restoring);
  World world;
  world.fileManager = false;
  // Held by pointer because each branch opens the sheet on a different tab, while the checks after
  // them need it still alive.
  std::unique_ptr<BackupView> view;
  QString heading;
  QString where;
  QString place;
  if (!restoring) {
    view = std::make_unique<BackupView>(*world.model, "backup");
    view->show();
    child<QCheckBox>(*view, "encrypt")->setChecked(false);
    QTest::mouseClick(child<QPushButton>(*view, "backUpButton"), Qt::LeftButton);
    answerPanel(*view, "backupSavePanel", world.file("plain"));
    QVERIFY(idle(world.backup));
    QTRY_VERIFY(shown(*view, "resultRow"));
    QTest::mouseClick(child<QPushButton>(*view, "showInFileManager"), Qt::LeftButton);
    // For a backup the path to copy is the folder that holds the file. For a restore, below, it is
    // the restored folder itself.
    place = QFileInfo(world.out.path()).absoluteFilePath();
    heading = "No file manager could show the file.";
    where = "\u201Cplain.zip\u201D is in " + place + ".";
  } else {
    const QString file = world.make("plain.zip");
    view = std::make_unique<BackupView>(*world.model, "restore");
    view->show();
    QTest::mouseClick(child<QPushButton>(*view, "chooseBackup"), Qt::LeftButton);
    answerPanel(*view, "backupOpenPanel", file);
    QTRY_VERIFY(world.backup.restoreManifest().has_value());
    QVERIFY(idle(world.backup));
    child<QRadioButton>(*view, "folderMode")->click();
    QTest::mouseClick(child<QPushButton>(*view, "restoreButton"), Qt::LeftButton);
    answerPanel(*view, "restoreFolderPanel", world.file("restored"));
    QVERIFY(idle(world.backup));
    QVERIFY2(!world.backup.error(), qPrintable(world.backup.error().value_or("")));
    place = QFileInfo(world.file("restored")).absoluteFilePath();
    heading = "No file manager could show the folder.";
    where = "The folder \u201Crestored\u201D is at " + place + ".";
  }
  QMessageBox* alert = nullptr;
  // The assignment sits inside the retried condition, so the lookup is repeated until the alert
  // exists and the pointer is set when the loop ends. The inner parentheses mark the assignment as
  // meant.
  QTRY_VERIFY((alert = view->findChild<QMessageBox*>("noFileManagerAlert")));
  QCOMPARE(alert->text(), heading);
  QCOMPARE(alert->informativeText(), where);
  QTest::mouseClick(alert->findChild<QPushButton*>("copyFolderPath"), Qt::LeftButton);
  QCOMPARE(QGuiApplication::clipboard()->text(), place);
  // Closes the alert before the sheet that owns it goes away.
  alert->done(0);
}

// The backup is made in a world with a library and then opened by a second model that has none,
// since a backup can't be made without one.
void BackupViewTest::withoutALibrary() {
  World world;
  const QString file = world.make("b.zip");
  world.backup.open(file, std::nullopt);
  QVERIFY(idle(world.backup));
  AppFixture empty(-1);
  auto model = empty.model({}, false);
  model->backup().open(file, std::nullopt);
  QVERIFY(idle(model->backup()));
  BackupView view(*model, "restore");
  view.show();
  // With nothing to merge into, the sheet starts in folder mode, and restoring into a new folder
  // still works.
  QVERIFY(!view.mergeMode());
  QVERIFY(child<QRadioButton>(view, "folderMode")->isChecked());
  QCOMPARE(child<QPushButton>(view, "restoreButton")->text(), QString("Choose Folder && Restore…"));
  QVERIFY(child<QPushButton>(view, "restoreButton")->isEnabled());
  // Merging can still be picked by hand. The button then keeps the folder wording but is turned
  // off, and a reason appears.
  child<QRadioButton>(view, "mergeMode")->click();
  QCOMPARE(child<QPushButton>(view, "restoreButton")->text(), QString("Choose Folder && Restore…"));
  QVERIFY(!child<QPushButton>(view, "restoreButton")->isEnabled());
  QVERIFY(shown(view, "restoreReason"));
  view.setTab("backup");
  // Turning encryption off takes the password rules out of play, so the missing library is the one
  // thing left that can disable the button.
  child<QCheckBox>(view, "encrypt")->setChecked(false);
  QVERIFY(!child<QPushButton>(view, "backUpButton")->isEnabled());
  QCOMPARE(child<QLabel>(view, "backupReason")->text(), QString("Open a records folder to back it up."));
}

void BackupViewTest::whileTheLibraryIsBusy() {
  World world;
  // An opened backup gives the Restore tab something to act on, so its button can later be off for
  // no other reason than the busy library.
  world.backup.open(world.make("b.zip"), std::nullopt);
  QVERIFY(idle(world.backup));
  BackupView view(*world.model, "backup");
  view.show();
  child<QCheckBox>(view, "encrypt")->setChecked(false);
  QVERIFY(child<QPushButton>(view, "backUpButton")->isEnabled());
  QVERIFY(!shown(view, "backupReason"));
  // The sheet must follow the model's signal directly: the checks come straight after, with no
  // wait.
  world.model->setIsProcessing(true);
  QVERIFY(!child<QPushButton>(view, "backUpButton")->isEnabled());
  QCOMPARE(child<QLabel>(view, "backupReason")->text(), BackupController::libraryBusyReason());
  view.setTab("restore");
  QVERIFY(!child<QPushButton>(view, "restoreButton")->isEnabled());
  // Verifying stays possible while the library is busy; restoring does not.
  QVERIFY(child<QPushButton>(view, "verifyButton")->isEnabled());
  QVERIFY(shown(view, "restoreReason"));
  world.model->setIsProcessing(false);
  QVERIFY(child<QPushButton>(view, "restoreButton")->isEnabled());
  QVERIFY(!shown(view, "restoreReason"));
}

void BackupViewTest::settingsRows() {
  AppFixture fixture(-1);
  auto model = fixture.model({}, false);
  // Lets the history load end first, so a late result can't change the row between the checks.
  QTRY_VERIFY(!model->tasks().isRunning("backup-history"));
  BackupSettingsRows rows(*model);
  auto* value = child<QLabel>(rows, "lastBackupValue");
  QCOMPARE(value->text(), QString("Never"));
  // Orange marks the value as needing attention. The colour is read through the label's foreground
  // role, which is the one it paints its text with.
  QCOMPARE(value->palette().color(value->foregroundRole()), Palettes::orange());

  const LibraryPaths paths(fixture.root());
  const QDateTime when(QDate(2026, 3, 14), QTime(9, 26));
  // Two entries a day apart, the newer one last: the row must show the second. Sizes are counted
  // in decimal units, so 2,400,000,000 bytes read as 2.4 GB.
  BackupHistory::write(BackupHistory::location(paths), {{when.addDays(-1), "/m/a.zip", 5'000, 3, false},
                                                        {when, "/m/b.zip.age", 2'400'000'000, 9, true}});
  // Writing the file doesn't reach a model that is already running, so the history is loaded
  // again. The load ends later, hence the retry.
  model->backup().loadHistory();
  QTRY_COMPARE(value->text(), QString("14 Mar 2026, 09:26 · 2.4 GB · encrypted"));
  QVERIFY(value->palette().color(value->foregroundRole()) != Palettes::orange());

  QTest::mouseClick(child<QPushButton>(rows, "restoreBackup"), Qt::LeftButton);
  QCOMPARE(model->backupTab(), QString("restore"));
  QVERIFY(model->showBackupSheet());
  // Cleared so that the flag being true again can only come from the second click.
  model->setShowBackupSheet(false);
  QTest::mouseClick(child<QPushButton>(rows, "backUpNow"), Qt::LeftButton);
  QCOMPARE(model->backupTab(), QString("backup"));
  QVERIFY(model->showBackupSheet());
}

void BackupViewTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void BackupViewTest::snapshots() {
  QFETCH(bool, dark);
  const QString suffix = dark ? "dark" : "light";
  // Replaces the light palette set by init, before any widget is built.
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  World world;
  // Made before the sheet is opened: the Backup tab then has a finished backup to show, and the
  // Restore tab a file to choose.
  world.make("Orvane Backup 2026-03-14.zip.age", "open sesame");
  MainWindow window(*world.model);
  window.resize(1440, 900);
  window.show();

  // Each tab as the user sees it: the sheet over the window, and the sheet alone.
  auto picture = [&](const QString& name) {
    // Looked up on every call. A failed check in here leaves only the lambda, so the test itself
    // goes on to its next step.
    QDialog* sheet = window.sheets()->activeSheet();
    QVERIFY(sheet);
    QVERIFY(settleLayout(window));
    const QPixmap alone = sheet->grab();
    QVERIFY(alone.save(snapshotDir() + "/backup-sheet-" + name + "-" + suffix + ".png"));
    QPixmap whole = window.grab();
    // The sheet is a dialog of its own and is missing from the window's grab. The picture is put
    // together by hand: the window, a dimming layer that is stronger in dark, then the sheet at
    // the top centre. A sheet 600 wide in a 1440 window would start at x 420.
    QPainter painter(&whole);
    painter.fillRect(whole.rect(), QColor(0, 0, 0, dark ? 90 : 40));
    painter.drawPixmap((whole.width() - alone.width()) / 2, 0, alone);
    // Painting has to end before the pixmap is saved.
    painter.end();
    QCOMPARE(whole.size(), window.size());
    // Only a size other than the usual one goes into the name, so the two window pictures of the
    // merge result don't overwrite each other: one gets "-1100x700", the other nothing.
    const QString size = window.size() == QSize(1440, 900)
                             ? QString()
                             : QString("-%1x%2").arg(window.width()).arg(window.height());
    QVERIFY(whole.save(snapshotDir() + "/backup-window-" + name + size + "-" + suffix + ".png"));
  };

  // The tab is set before the sheet is shown, so it opens on the right one.
  world.model->setBackupTab("backup");
  world.model->setShowBackupSheet(true);
  QTRY_VERIFY(window.sheets()->activeSheet());
  auto* view = qobject_cast<BackupView*>(window.sheets()->activeSheet());
  QVERIFY(view);
  // Typed only to fill the picture; no backup is started from here. The result row comes from the
  // backup made above.
  type(child<QLineEdit>(*view, "password"), "open sesame");
  type(child<QLineEdit>(*view, "confirm"), "open sesame");
  QTRY_VERIFY(shown(*view, "resultRow"));
  picture("backup");

  view->setTab("restore");
  QTest::mouseClick(child<QPushButton>(*view, "chooseBackup"), Qt::LeftButton);
  answerPanel(*view, "backupOpenPanel", world.file("Orvane Backup 2026-03-14.zip.age"));
  QTRY_VERIFY(shown(*view, "openButton"));
  type(child<QLineEdit>(*view, "restorePassword"), "open sesame");
  QTest::mouseClick(child<QPushButton>(*view, "openButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QTest::mouseClick(child<QPushButton>(*view, "verifyButton"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QTRY_VERIFY(shown(*view, "reportRow"));
  picture("restore");

  // The result of a merge that brought one lost file back, at both window sizes.
  std::filesystem::remove(world.model->library()->paths().root() / "Scans/2014/document 00002.txt");
  QTest::mouseClick(child<QPushButton>(*view, "restoreButton"), Qt::LeftButton);
  QTest::mouseClick(child<QPushButton>(*view, "confirmMerge"), Qt::LeftButton);
  QVERIFY(idle(world.backup));
  QTRY_VERIFY(child<QLabel>(*view, "reportText")->text().startsWith("Restored 1 file, "));
  // The smaller size comes first, so the window is back at its usual 1440 by 900 when the loop
  // ends.
  for (const QSize size : {QSize(1100, 700), QSize(1440, 900)}) {
    window.resize(size);
    expectRoomForEveryLine(*view);
    // The helper's failed check returns only from the helper, so the test has to stop here itself,
    // before saving a picture of a broken layout.
    if (QTest::currentTestFailed()) return;
    picture("restore-result");
  }

  // The rows as a settings window hosts them, under their section title.
  QGroupBox section(QStringLiteral("Backup"));
  auto* host = new QVBoxLayout(&section);
  host->setContentsMargins(16, 12, 16, 16);
  host->addWidget(new BackupSettingsRows(*world.model, &section));
  // The width is fixed first; adjustSize then finds the height the rows need at that width.
  section.setFixedWidth(600);
  section.adjustSize();
  QVERIFY(section.grab().save(snapshotDir() + "/backup-settings-rows-" + suffix + ".png"));
  // Takes the sheet down while the window and the model are both still alive.
  world.model->setShowBackupSheet(false);
}

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(BackupViewTest)
#include "backup_view_test.moc"
