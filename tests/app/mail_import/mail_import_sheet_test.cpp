// The mail import sheet over a generated mail store and a small library: choosing the mailbox,
// the review list and its ticks, the import with its log line, state file and records-folder scan,
// the rules, the refusals while a backup runs, the queued scan, failures that are shown, opening
// attachments, and snapshots of every phase in both appearances.

#include <atomic>
#include <fstream>
#include <future>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include "core/mail/mail_import.h"
#include "kit/chip.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/mail_import.h"
#include "sheets/backup/backup_view.h"
#include "sheets/mail_import/mail_import_sheet.h"
#include "shell/file_actions.h"
#include "shell/registry.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/support/sample_mailbox.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::child;
using orvane::app::testing::settleLayout;
using orvane::app::testing::shown;
using orvane::app::testing::snapshotDir;
using Phase = MailImportSession::Phase;

namespace {

// Reads the text of one table column from top to bottom, so that a test can compare a whole column
// at once. Cells must hold an item, because item() returns null for an empty one. A table without
// rows gives an empty list.
QStringList column(QTableWidget* table, int column) {
  QStringList out;
  for (int row = 0; row < table->rowCount(); ++row) out << table->item(row, column)->text();
  return out;
}

// Collects the chip texts inside the "counts" widget in the order findChildren() returns them. The
// tests compare this order too: new, already imported, left out and, after an import, a fourth
// chip with what was added.
QStringList chipTexts(QWidget& sheet) {
  QStringList out;
  for (auto* chip : child<QWidget>(sheet, "counts")->findChildren<ChipLabel*>()) out << chip->text();
  return out;
}

// A library with a generated mail store beside it, chosen as the mail folder.
struct World {
  // The mail store and the "mailFolder" default must exist before the model is made, so that the
  // model and the sheets built on it find the generated mail. Settling the model here lets a test
  // begin with its library open.
  explicit World(int documents = 1) : fixture(documents) {
    QVERIFY(mail.isValid());
    fixtures::sampleMailStore(mailRoot());
    fixture.defaults()->setValue("mailFolder", QString::fromStdString(mailRoot().string()));
    model = fixture.model(arguments);
    QVERIFY(AppFixture::settle(*model));
  }
  // The source of the messages, in a temporary folder of its own. It is not the folder that
  // records() returns, although both are called Mail.
  std::filesystem::path mailRoot() const { return std::filesystem::path(mail.path().toStdString()) / "Mail"; }
  // Where the import's state file lies: the imported message ids, the last mailbox and the rules.
  // Tests load it from here to see what reached the disk, not what a session holds in memory.
  std::filesystem::path dataDir() const { return fixture.root() / "Orvane" / "Data"; }
  // The folder inside the library where an import writes its files, such as "2024-03-05 - MRI
  // report.txt".
  std::filesystem::path records() const { return fixture.root() / "Mail"; }

  // Members are destroyed in reverse order: the model goes first, then the library fixture, then
  // the mail folder, and the arguments last. Keep the model at the end so that the folders it
  // works on outlive it.
  QStringList arguments;
  QTemporaryDir mail;
  AppFixture fixture;
  std::unique_ptr<AppModel> model;
};

// A sheet that has loaded and, when asked, scanned its mailbox.
bool reviewing(MailImportSheet& sheet) {
  // Loading can end in pick, where the scan has to be asked for, or in a scan that began by
  // itself, which needs no click. Any phase that does not lead to review makes the last wait run
  // out after 30 seconds and gives false, so callers wrap this in QVERIFY.
  if (!QTest::qWaitFor([&] { return sheet.session().phase() != Phase::loading; }, 30000)) return false;
  if (sheet.session().phase() == Phase::pick) child<QPushButton>(sheet, "scanButton")->click();
  return QTest::qWaitFor([&] { return sheet.session().phase() == Phase::review; }, 30000);
}

// Saves the widget's picture under a name made of the phase and the appearance: "review" with dark
// set becomes mail-import-review-dark.png in the snapshot folder.
void saveSnapshot(QWidget& widget, const QString& name, bool dark) {
  // Widgets made while the sheet is on view show, and layouts settle, from posted events.
  QCoreApplication::sendPostedEvents();
  widget.grab().save(snapshotDir() + "/mail-import-" + name + (dark ? "-dark.png" : "-light.png"));
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. Tests build their own library and model, so files and defaults do not
// pass from one to the next. Two things are shared by the whole process, the palette and the
// desktop's openUrl hook, and whoever changes them has to put them back. Checks without a wait
// show what must happen inside the call itself; the QTRY forms wait for work that ends later.
class MailImportSheetTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each data row. The snapshot test switches the palette and can leave
  // early on a failed check, so light is set here again and not just at that test's end.
  void init() { Palettes::apply(Appearance::light); }
  void firstOpeningWaitsForTheUser();
  void reviewListsCandidatesAndLeftOut();
  void ticksAllNoneAndTheImportButton();
  void importsAndScansTheRecordsFolder();
  void nextOpeningScansTheLastMailboxAtOnce();
  void changeOfMailboxReturnsToPick();
  void missingLibraryOrMailFolder_data();
  void missingLibraryOrMailFolder();
  void rulesAreSavedAloneAndApplied();
  void failedRulesSaveIsShown();
  void failedImportIsShownAndRetried();
  void refusedWhileBackupRuns();
  void backupsWaitForImports();
  void scanAfterImportIsQueued();
  void importOutlivesTheSheet();
  void rulesSavedDuringAnImportAreKept();
  void attachmentsOpenButExecutablesDoNot();
  void mailTextIsPlain();
  void openedAtStartWaitsForTheLibrary();
  void sheetFromModel();
  void snapshots();
};

void MailImportSheetTest::firstOpeningWaitsForTheUser() {
  World world;
  MailImportSheet sheet(*world.model);
  // Compared without a wait, so the loading phase and its progress row must already be in place
  // when the constructor returns.
  QCOMPARE(sheet.session().phase(), Phase::loading);
  QVERIFY(shown(sheet, "progressRow"));
  QCOMPARE(child<QLabel>(sheet, "progressText")->text(), QStringLiteral("Looking for mailboxes…"));
  QTRY_COMPARE(sheet.session().phase(), Phase::pick);
  // Sorted by name; the one named medical is chosen, nothing is scanned yet.
  auto* picker = child<QComboBox>(sheet, "mailboxPicker");
  QCOMPARE(picker->count(), 2);
  QCOMPARE(picker->itemText(0), QStringLiteral("Inbox  \u00B7  2 messages"));
  QCOMPARE(picker->itemText(1), QStringLiteral("Medical  \u00B7  8 messages"));
  QCOMPARE(picker->currentIndex(), 1);
  QVERIFY(sheet.session().messages().empty());
  QVERIFY(!shown(sheet, "review"));
  QVERIFY(!shown(sheet, "progressRow"));
  auto* scan = child<QPushButton>(sheet, "scanButton");
  QCOMPARE(scan->text(), QStringLiteral("Look for Medical Messages"));
  QVERIFY(scan->isEnabled());
  QVERIFY(!shown(sheet, "importButton"));
  QCOMPARE(child<QPushButton>(sheet, "cancelButton")->text(), QStringLiteral("Cancel"));

  scan->click();
  // click() returns after its handlers have run, so the change to scanning and the locked controls
  // below must come from the click itself and not from the first result of the scan.
  QCOMPARE(sheet.session().phase(), Phase::scanning);
  QCOMPARE(child<QLabel>(sheet, "progressText")->text(), QStringLiteral("Reading 8 messages…"));
  // The mailbox and the rules stay fixed while the scan reads, so the list that comes back belongs
  // to what the controls show.
  QVERIFY(!picker->isEnabled());
  QVERIFY(!scan->isEnabled());
  QVERIFY(!child<QPushButton>(sheet, "rulesButton")->isEnabled());
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  QCOMPARE(scan->text(), QStringLiteral("Scan Again"));
  QVERIFY(!shown(sheet, "progressRow"));
  QVERIFY(shown(sheet, "fetchNote"));
}

void MailImportSheetTest::reviewListsCandidatesAndLeftOut() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // The three counts cover the whole mailbox: 4 new, 0 already imported and 4 left out make the 8
  // messages that the picker announces for Medical.
  QCOMPARE(chipTexts(sheet), (QStringList{"4 new", "0 already imported", "4 left out"}));
  QVERIFY(!shown(sheet, "result"));
  QVERIFY(!shown(sheet, "noCandidates"));
  // The columns are addressed by number in these tests: 0 holds the tick, 1 the date, 2 the
  // sender, 3 the subject, 4 the number of files and 5 the reason, which begins with "one term: "
  // for a weak match.
  auto* table = child<QTableWidget>(sheet, "candidates");
  QVERIFY(table->isEnabled());
  // Newest first; of one day the subject that sorts later first.
  QCOMPARE(column(table, 3), (QStringList{"Pharmacy opening hours", "MRI report",
                                          "Appointment with the cardiologist", "Blood test results"}));
  QCOMPARE(column(table, 1), (QStringList{"6 Mar 2024", "5 Mar 2024", "5 Mar 2024", "4 Mar 2024"}));
  QCOMPARE(column(table, 2).at(1), QStringLiteral("imaging@hospital.example"));
  // The logo is decoration: one file for the blood test.
  QCOMPARE(column(table, 4), (QStringList{"", "1", "", "1"}));
  // The cell shows a bare number, so the tooltip has to name the file behind it.
  QCOMPARE(table->item(3, 4)->toolTip().contains(QStringLiteral("results.pdf")), true);
  // Row 0 matched on a single term, and the prefix tells the user why this row starts without a
  // tick.
  QVERIFY(column(table, 5).at(0).startsWith(QStringLiteral("one term: ")));
  QVERIFY(!column(table, 5).at(1).startsWith(QStringLiteral("one term: ")));
  // The single-term message starts unticked, the others ticked.
  QCOMPARE(table->item(0, 0)->checkState(), Qt::Unchecked);
  for (int row = 1; row < 4; ++row) QCOMPARE(table->item(row, 0)->checkState(), Qt::Checked);
  // The button counts ticked rows, not candidates: 4 listed less the one unticked gives 3.
  QCOMPARE(child<QPushButton>(sheet, "importButton")->text(), QStringLiteral("Import 3 Messages"));

  // The left-out list is folded until asked for, and groups by reason.
  auto* toggle = child<QToolButton>(sheet, "leftOutToggle");
  QCOMPARE(toggle->text(), QStringLiteral("Left out — 4 messages that will not be imported"));
  QVERIFY(!shown(sheet, "leftOutList"));
  toggle->click();
  QVERIFY(shown(sheet, "leftOutList"));
  // The list is kept to 130 while it shares the sheet with the candidates table. With no
  // candidates to show, the limit is 260, as the test of the empty inbox checks.
  QCOMPARE(child<QScrollArea>(sheet, "leftOutList")->maximumHeight(), 130);
  QStringList headers;
  for (auto* label : sheet.findChildren<QLabel*>("leftOutGroup")) headers << label->text();
  // Four groups of one message each account for the "4 left out" chip. The loop below looks for
  // each header without regard to order.
  QCOMPARE(headers.size(), 4);
  for (const char* header : {"Legal or financial — 1", "Newsletter or bulk mail — 1",
                             "May be about someone else — 1", "No medical terms — 1"})
    QVERIFY2(headers.contains(QString::fromUtf8(header)), qPrintable(headers.join(u'|')));
  // Two of the four groups show a closing sentence in place of their messages. The texts are
  // sorted before the comparison, so the order of the groups does not matter here.
  QStringList tails;
  for (auto* label : sheet.findChildren<QLabel*>("leftOutTail")) tails << label->text();
  tails.sort();
  QCOMPARE(tails, (QStringList{"Never shown or imported.", "Not listed."}));
  // Listed groups: the bulk mail and the daughter, each with its own reason.
  QCOMPARE(sheet.findChildren<QWidget*>("leftOutRow").size(), 2);
  // Folding survives a new scan.
  child<QPushButton>(sheet, "scanButton")->click();
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  QVERIFY(shown(sheet, "leftOutList"));
}

void MailImportSheetTest::ticksAllNoneAndTheImportButton() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  auto* table = child<QTableWidget>(sheet, "candidates");
  auto* import = child<QPushButton>(sheet, "importButton");
  // Unticking everything must reach the session as well as the table: chosen() is empty, and the
  // import button shows 0 and is disabled.
  child<QPushButton>(sheet, "noneButton")->click();
  QVERIFY(sheet.session().chosen().isEmpty());
  QCOMPARE(import->text(), QStringLiteral("Import 0 Messages"));
  QVERIFY(!import->isEnabled());
  // Sets the tick on the table item, as a user's click would, and expects the session to follow.
  // One message also checks the singular, "Import 1 Message".
  table->item(2, 0)->setCheckState(Qt::Checked);
  QCOMPARE(sheet.session().chosen().size(), 1);
  QCOMPARE(import->text(), QStringLiteral("Import 1 Message"));
  QVERIFY(import->isEnabled());
  // The button ticks all four rows, including the single-term message that a scan leaves unticked.
  // Taking row 0 out again brings the count from 4 back to 3.
  child<QPushButton>(sheet, "allButton")->click();
  QCOMPARE(sheet.session().chosen().size(), 4);
  for (int row = 0; row < 4; ++row) QCOMPARE(table->item(row, 0)->checkState(), Qt::Checked);
  table->item(0, 0)->setCheckState(Qt::Unchecked);
  QCOMPARE(import->text(), QStringLiteral("Import 3 Messages"));
}

void MailImportSheetTest::importsAndScansTheRecordsFolder() {
  World world;
  MailImportSheet sheet(*world.model);
  // The sheet is really shown here, because the test sends it a key press and later checks that it
  // is no longer visible.
  sheet.show();
  QVERIFY(reviewing(sheet));
  // Counted before the import, as the starting point for the check on the records scan further
  // down.
  const int documents = world.model->documents().size();
  // Return starts the import without the button being clicked. The phase and the locked controls
  // are compared at once, before any file can have been reported as saved.
  QTest::keyClick(&sheet, Qt::Key_Return);
  QCOMPARE(sheet.session().phase(), Phase::importing);
  QCOMPARE(child<QLabel>(sheet, "progressText")->text(), QStringLiteral("Saving 3 messages…"));
  QVERIFY(!child<QPushButton>(sheet, "importButton")->isEnabled());
  QVERIFY(!child<QTableWidget>(sheet, "candidates")->isEnabled());
  QVERIFY(!child<QComboBox>(sheet, "mailboxPicker")->isEnabled());
  QTRY_COMPARE(sheet.session().phase(), Phase::done);

  // The rescan: only the single-term message is left, unticked; the table stays locked.
  QCOMPARE(chipTexts(sheet),
           (QStringList{"1 new", "3 already imported", "4 left out", "Added 3 messages and 2 attachments"}));
  QVERIFY(sheet.session().chosen().isEmpty());
  QVERIFY(!child<QTableWidget>(sheet, "candidates")->isEnabled());
  // Compares just the first 30 characters, which end with "and"; the rest of the sentence is left
  // open.
  QCOMPARE(child<QLabel>(sheet, "resultSummary")->text().left(30),
           QStringLiteral("The new files are in Mail/ and"));
  QVERIFY(!shown(sheet, "resultNote"));
  QCOMPARE(child<QPushButton>(sheet, "cancelButton")->text(), QStringLiteral("Done"));
  QVERIFY(shown(sheet, "showInboxButton"));
  QVERIFY(!shown(sheet, "importButton"));
  QVERIFY(!shown(sheet, "fetchNote"));

  // The files, the state file, the log line and the scan of the records folder.
  QVERIFY(std::filesystem::exists(world.records() / "2024-03-05 - MRI report.txt"));
  QVERIFY(std::filesystem::exists(world.records() / "2024-03-04 - results.pdf"));
  // Loads the state from disk. It must hold one entry for each of the 3 imported messages, and the
  // mailbox name that the next opening uses to scan at once.
  const MailImport::State state = MailImport::State::load(world.dataDir());
  QCOMPARE(state.imported.size(), std::size_t{3});
  QCOMPARE(state.lastMailbox, std::optional<std::string>("Medical"));
  QStringList lines;
  for (const auto& entry : world.model->log()) lines << entry.text;
  QVERIFY2(lines.join(u'\n').contains(QStringLiteral(
               "Mail import: added 3 message(s) and 2 attachment(s) from \u201CMedical\u201D.")),
           qPrintable(lines.join(u'\n')));
  // The scan of the records folder runs on after the sheet reports done, hence the wait. Three
  // messages give three text files and their attachments two more, so at least 5 documents are
  // added to the count taken before.
  QTRY_VERIFY(world.model->documents().size() >= documents + 5);

  // The button does two things: it selects the processing entry in the model's sidebar, and it
  // closes the sheet.
  child<QPushButton>(sheet, "showInboxButton")->click();
  QCOMPARE(world.model->selection(), std::optional<SidebarItem>(SidebarItem::processing));
  QVERIFY(!sheet.isVisible());
}

void MailImportSheetTest::nextOpeningScansTheLastMailboxAtOnce() {
  World world;
  {
    // The inner block destroys this sheet before the next is built, so the later ones can know the
    // last mailbox only from what outlives a sheet.
    MailImportSheet first(*world.model);
    QVERIFY(reviewing(first));
    // Import only the appointment (no attachments), then close.
    child<QPushButton>(first, "noneButton")->click();
    // Row 2 is the appointment, since the list runs pharmacy, MRI, appointment, blood test.
    child<QTableWidget>(first, "candidates")->item(2, 0)->setCheckState(Qt::Checked);
    child<QPushButton>(first, "importButton")->click();
    QTRY_COMPARE(first.session().phase(), Phase::done);
    QCOMPARE(chipTexts(first).last(), QStringLiteral("Added 1 message and 0 attachments"));
  }
  // The other mailbox chosen by the user's default is preferred over the last one.
  for (const bool preferInbox : {false, true}) {
    // Set for the second round alone. The state still names Medical as the last mailbox, so ending
    // up in Inbox proves that the default comes first.
    if (preferInbox) world.fixture.defaults()->setValue("mailImport", "Inbox");
    MailImportSheet sheet(*world.model);
    // Either phase will do, because a quick scan may be over before the first look. A sheet that
    // stopped in pick would stay there without a click, and this wait would fail.
    QTRY_VERIFY(sheet.session().phase() == Phase::scanning || sheet.session().phase() == Phase::review);
    QTRY_COMPARE(sheet.session().phase(), Phase::review);
    QCOMPARE(sheet.session().mailbox()->name, preferInbox ? std::string("Inbox") : std::string("Medical"));
    // One of the four candidates was imported by the first sheet, so 4 new becomes 3 new and 1
    // already imported. The 4 left out do not change.
    if (!preferInbox) QCOMPARE(chipTexts(sheet), (QStringList{"3 new", "1 already imported", "4 left out"}));
  }
}

void MailImportSheetTest::changeOfMailboxReturnsToPick() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // Up moves the choice from Medical at index 1 to Inbox at index 0. A key press counts as the
  // user's own choice and makes the box emit activated, which setCurrentIndex() would not do.
  auto* picker = child<QComboBox>(sheet, "mailboxPicker");
  // A choice in review clears the list and returns to pick.
  QTest::keyClick(picker, Qt::Key_Up);
  QCOMPARE(sheet.session().phase(), Phase::pick);
  QVERIFY(sheet.session().messages().empty());
  QVERIFY(!shown(sheet, "review"));
  QCOMPARE(child<QPushButton>(sheet, "scanButton")->text(), QStringLiteral("Look for Medical Messages"));
  child<QPushButton>(sheet, "scanButton")->click();
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  // Nothing medical in the inbox.
  QVERIFY(shown(sheet, "noCandidates"));
  QVERIFY(!shown(sheet, "candidates"));
  QVERIFY(!shown(sheet, "hintRow"));
  QCOMPARE(chipTexts(sheet), (QStringList{"0 new", "0 already imported", "2 left out"}));
  QVERIFY(!child<QPushButton>(sheet, "importButton")->isEnabled());
  child<QToolButton>(sheet, "leftOutToggle")->click();
  // Twice the height allowed beside a candidates table, which is hidden here.
  QCOMPARE(child<QScrollArea>(sheet, "leftOutList")->maximumHeight(), 260);
}

void MailImportSheetTest::missingLibraryOrMailFolder_data() {
  QTest::addColumn<bool>("library");
  QTest::addColumn<QString>("folder");  // "" leaves the default
  // The object name of the panel that must be on view, followed by a piece of text that must occur
  // in the panel's labels.
  QTest::addColumn<QString>("panel");
  QTest::addColumn<QString>("text");
  QTest::newRow("no library") << false << ""
                              << "noLibrary"
                              << "No records folder open";
  QTest::newRow("chosen folder gone") << true << "/nonexistent/Mail"
                                      << "noAccess"
                                      << "This folder no longer exists";
  QTest::newRow("default folder absent") << true << ""
                                         << "noAccess"
                                         << "No mail folder is set";
}

void MailImportSheetTest::missingLibraryOrMailFolder() {
  QFETCH(bool, library);
  QFETCH(QString, folder);
  QFETCH(QString, panel);
  QFETCH(QString, text);
  AppFixture fixture(library ? 1 : -1);
  // The default folder lies in the fixture's home, which has no mail.
  if (!folder.isEmpty()) fixture.defaults()->setValue("mailFolder", folder);
  // Passing false makes the model without starting it, so there is nothing to settle. Its opening
  // flag then has to be cleared by hand, because a sheet stays in loading for as long as the
  // records folder is still being opened.
  auto model = fixture.model({}, library);
  if (library) {
    QVERIFY(AppFixture::settle(*model));
  } else {
    // An opening that failed: nothing is open and nothing is on its way.
    model->setIsOpening(false);
  }
  MailImportSheet sheet(*model);
  QTRY_VERIFY(sheet.session().phase() != Phase::loading);
  QVERIFY(shown(sheet, panel));
  QVERIFY(!shown(sheet, "mailboxRow"));
  QVERIFY(!shown(sheet, "importButton"));
  QStringList texts;
  for (auto* label : child<QWidget>(sheet, panel)->findChildren<QLabel*>()) texts << label->text();
  QVERIFY2(texts.join(u'|').contains(text), qPrintable(texts.join(u'|')));
  // Compares both ways: the button to choose a folder must be there when the mail folder is the
  // trouble, and must be absent when no library is open.
  QCOMPARE(shown(sheet, "chooseMailFolder"), panel == QLatin1String("noAccess"));
}

void MailImportSheetTest::rulesAreSavedAloneAndApplied() {
  World world;
  // Someone else's import and the rules this sheet does not edit are in the file already.
  MailImport::State before;
  before.rules.familyMembers = {"Eva"};
  before.rules.ownerNames = {"Jana"};
  before.rules.excludeSenders = {"old.example"};
  std::filesystem::create_directories(world.dataDir());
  before.save(world.dataDir());
  MailImportSheet sheet(*world.model);
  sheet.show();
  QVERIFY(reviewing(sheet));
  // Stands for an import by someone else after this sheet has read the state. The session's copy
  // is now out of date, so writing it back whole would lose "other@x"; saving the rules must keep
  // what the file holds by then.
  MailImport::State meanwhile = MailImport::State::load(world.dataDir());
  meanwhile.imported["other@x"] = "2024-01-01 - Other.txt";
  meanwhile.save(world.dataDir());

  child<QPushButton>(sheet, "rulesButton")->click();
  QVERIFY(sheet.rulesPopover()->isVisible());
  QCOMPARE(child<QLineEdit>(*sheet.rulesPopover(), "ruleSenders")->text(), QStringLiteral("old.example"));
  // Typing and closing without saving keeps the text but writes nothing.
  QTest::keyClicks(child<QLineEdit>(*sheet.rulesPopover(), "ruleWords"), "Cardiologist");
  sheet.setShowRules(false);
  sheet.setShowRules(true);
  QCOMPARE(child<QLineEdit>(*sheet.rulesPopover(), "ruleWords")->text(), QStringLiteral("Cardiologist"));
  QVERIFY(MailImport::State::load(world.dataDir()).rules.excludeWords.empty());
  // The text is split at commas, trimmed, and emptied of blank parts: "MRI , ,Pharmacy," gives
  // "MRI" and "Pharmacy". These leave out the MRI and pharmacy messages, and the word
  // "Cardiologist" leaves out the appointment although its subject has a small c. Left out grows
  // from 4 to 7, and the blood test is the 1 still new.
  child<QPlainTextEdit>(*sheet.rulesPopover(), "ruleSubjects")->setPlainText("MRI , ,Pharmacy,");
  // Saving closes the popover and starts a new scan within the click, without waiting for the file
  // to be written.
  child<QPushButton>(*sheet.rulesPopover(), "saveRulesButton")->click();
  QVERIFY(!sheet.rulesPopover()->isVisible());
  QCOMPARE(sheet.session().phase(), Phase::scanning);
  QTRY_COMPARE(sheet.session().phase(), Phase::review);

  // The file is written on a worker beside the rescan.
  QTRY_VERIFY(!MailImport::State::load(world.dataDir()).rules.excludeWords.empty());
  const MailImport::State after = MailImport::State::load(world.dataDir());
  QCOMPARE(after.rules.excludeWords, std::vector<std::string>{"Cardiologist"});
  QCOMPARE(after.rules.excludeSubjects, (std::vector<std::string>{"MRI", "Pharmacy"}));
  QCOMPARE(after.rules.excludeSenders, std::vector<std::string>{"old.example"});
  QCOMPARE(after.rules.familyMembers, std::vector<std::string>{"Eva"});
  QCOMPARE(after.rules.ownerNames, std::vector<std::string>{"Jana"});
  QCOMPARE(after.imported.count("other@x"), std::size_t{1});
  // The rescan applies the new rules: three messages move to "Your rules".
  QCOMPARE(chipTexts(sheet), (QStringList{"1 new", "0 already imported", "7 left out"}));
  QVERIFY(!sheet.session().error());
  // The field keeps the text as typed.
  QCOMPARE(sheet.session().ruleSubjects, QStringLiteral("MRI , ,Pharmacy,"));
}

void MailImportSheetTest::failedRulesSaveIsShown() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // A folder where the state file belongs cannot be replaced by a file.
  std::filesystem::create_directories(world.dataDir() / std::string(MailImport::State::kFileName) / "x");
  sheet.setShowRules(true);
  // setText() does not emit textEdited, whereas the space typed next does, as a user's typing
  // would. The space must not spoil the rule: the sender still matches, and left out goes from 4
  // to 5.
  child<QLineEdit>(*sheet.rulesPopover(), "ruleSenders")->setText("heart.example");
  QTest::keyClicks(child<QLineEdit>(*sheet.rulesPopover(), "ruleSenders"), " ");
  child<QPushButton>(*sheet.rulesPopover(), "saveRulesButton")->click();
  // The error comes from the save and the review from the rescan. The two run side by side and may
  // end in either order, so each has its own wait.
  QTRY_VERIFY(sheet.session().error().has_value());
  QVERIFY(sheet.session().error()->startsWith(QStringLiteral("Your rules could not be saved: ")));
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  QVERIFY(shown(sheet, "errorRow"));
  // The rescan still used the new rule.
  QCOMPARE(chipTexts(sheet).at(2), QStringLiteral("5 left out"));
}

void MailImportSheetTest::failedImportIsShownAndRetried() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // A folder where the state file belongs: the files are written, the state cannot be saved.
  const auto stateFile = world.dataDir() / std::string(MailImport::State::kFileName);
  // The entry "x" keeps the folder from being empty. std::filesystem::remove would delete an empty
  // folder just as it deletes a file, and the save could then succeed.
  std::filesystem::create_directories(stateFile / "x");
  const int lines = world.model->log().size();
  child<QPushButton>(sheet, "importButton")->click();
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  QVERIFY(sheet.session().error() && sheet.session().error()->startsWith(QStringLiteral("Import failed: ")));
  QVERIFY(shown(sheet, "errorRow"));
  // After a failure the three ticks remain, so the user can try again at once. The session's state
  // stays empty, and no log line claims an import that was not recorded.
  QCOMPARE(sheet.session().chosen().size(), 3);
  QVERIFY(sheet.session().state().imported.empty());
  QCOMPARE(world.model->log().size(), lines);

  // The retry saves the state and makes no second copy of what the failed attempt wrote.
  std::filesystem::remove_all(stateFile);
  // The files of the first attempt are already in the records folder. The retry must take them as
  // its own and still report 3 messages and 2 attachments; a second copy would show as a name with
  // " (2)".
  child<QPushButton>(sheet, "importButton")->click();
  QTRY_COMPARE(sheet.session().phase(), Phase::done);
  QCOMPARE(MailImport::State::load(world.dataDir()).imported.size(), std::size_t{3});
  QCOMPARE(chipTexts(sheet).last(), QStringLiteral("Added 3 messages and 2 attachments"));
  QVERIFY(shown(sheet, "showInboxButton"));
  for (const auto& entry : std::filesystem::directory_iterator(world.records()))
    QVERIFY2(entry.path().filename().string().find(" (2)") == std::string::npos, entry.path().c_str());
  // The failure stays on view until the next scan.
  QVERIFY(shown(sheet, "errorRow"));
  // The error must go with the click itself, before the new scan has a result.
  child<QPushButton>(sheet, "scanButton")->click();
  QVERIFY(!shown(sheet, "errorRow"));
}

void MailImportSheetTest::refusedWhileBackupRuns() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // The refusal comes at once and leaves the sheet in review with its button enabled, so the
  // import can be repeated when the backup is over.
  world.model->setBackupBusy(true);
  child<QPushButton>(sheet, "importButton")->click();
  QCOMPARE(sheet.session().phase(), Phase::review);
  QCOMPARE(sheet.session().error(),
           std::optional<QString>(
               QStringLiteral("A backup or restore is running. Import the messages when it has finished.")));
  QVERIFY(child<QPushButton>(sheet, "importButton")->isEnabled());
  world.model->setBackupBusy(false);

  // One import at a time.
  auto& runs = world.model->mailImports();
  // A request without messages is enough to occupy the runner. start() returns nothing when it
  // accepts a run and a text for the user when it refuses.
  MailImportRuns::Request request{{}, *sheet.session().mailbox(), sheet.session().state()};
  QVERIFY(!runs.start(request, nullptr, {}, {}));
  // No events are handled between the two calls, so the first run still counts as running when the
  // second asks.
  QCOMPARE(runs.start(request, nullptr, {}, {}),
           std::optional<QString>(QStringLiteral("Another mail import is running. Wait for it to finish.")));
  // Lets the accepted run end before the sheet and the model are destroyed.
  QTRY_VERIFY(!runs.running());
}

void MailImportSheetTest::backupsWaitForImports() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // Opened before the import starts, so the view has to notice the change while it is on view, not
  // just read it when built.
  BackupView backups(*world.model, QStringLiteral("backup"));
  QVERIFY(!world.model->backup().libraryBusy());
  QVERIFY(!shown(backups, "backupReason"));
  child<QPushButton>(sheet, "importButton")->click();
  // The running import is counted in the model, and the backup side takes the library as busy from
  // that moment, within the same click.
  QCOMPARE(world.model->importsRunning(), 1);
  QVERIFY(world.model->backup().libraryBusy());
  // The open Backup sheet says why it waits.
  QVERIFY(shown(backups, "backupReason"));
  QVERIFY(!child<QPushButton>(backups, "backUpButton")->isEnabled());
  QTRY_COMPARE(sheet.session().phase(), Phase::done);
  QCOMPARE(world.model->importsRunning(), 0);
  // The import is followed by a scan of the records folder. The test waits for that too before it
  // expects the library to be free for a backup.
  QTRY_VERIFY(!world.model->isScanning());
  QVERIFY(!world.model->backup().libraryBusy());
  QVERIFY(!shown(backups, "backupReason"));
}

void MailImportSheetTest::scanAfterImportIsQueued() {
  World world;
  MailImportSheet sheet(*world.model);
  QVERIFY(reviewing(sheet));
  // Another scan, then a backup hold the library when the import ends.
  world.model->setIsScanning(true);
  child<QPushButton>(sheet, "importButton")->click();
  QTRY_COMPARE(sheet.session().phase(), Phase::done);
  auto& runs = world.model->mailImports();
  // The sheet reaches done although the scan has not begun: the import's own result does not
  // depend on the scan, which the runner keeps in its queue.
  QVERIFY(runs.scanQueued());
  // The order matters. The backup takes hold before the scan flag is cleared, so there is no
  // moment in between when the queued scan could start.
  world.model->setBackupBusy(true);
  world.model->setIsScanning(false);
  QTRY_VERIFY(
      world.model->log().back().text.contains(QStringLiteral("once the backup or restore has finished")));
  QVERIFY(runs.scanQueued());
  // Taken while the backup still holds the scan back. The imported files are on disk but not yet
  // among the documents, so the number must rise once the scan has run.
  const int documents = world.model->documents().size();
  world.model->setBackupBusy(false);
  QTRY_VERIFY(!runs.scanQueued());
  QTRY_VERIFY(world.model->log().back().text.contains(QStringLiteral("Scan: ")));
  QTRY_VERIFY(world.model->documents().size() > documents);
}

void MailImportSheetTest::importOutlivesTheSheet() {
  World world;
  // Made with new so that the test can destroy it in the middle of an import.
  auto* sheet = new MailImportSheet(*world.model);
  QVERIFY(reviewing(*sheet));
  child<QPushButton>(*sheet, "importButton")->click();
  // The import was started by the click just before and now has no sheet to report to. The run
  // belongs to the model, so it must finish, save its state and write its log line without
  // touching the deleted sheet.
  delete sheet;
  QTRY_VERIFY(!world.model->mailImports().running());
  QCOMPARE(MailImport::State::load(world.dataDir()).imported.size(), std::size_t{3});
  // The scan that follows may already have written its own line by now, so either of the two may
  // be the last in the log.
  QVERIFY(world.model->log().back().text.contains(QStringLiteral("Mail import: added 3 message(s)")) ||
          world.model->log().back().text.contains(QStringLiteral("Scan")));
  QTRY_VERIFY(!world.model->isScanning());
}

// An import ends by writing what it imported, not the rules its sheet had when it began: rules
// saved meanwhile from a sheet opened again stay.
void MailImportSheetTest::rulesSavedDuringAnImportAreKept() {
  World world;
  fixtures::MailStoreBuilder store(world.mailRoot());
  // A PDF part with a name but an empty body. There is no content in the message to save, so the
  // import has to ask the fetcher for it.
  const std::string notOnDisk = fixtures::mimeEntity(
      {{"Content-Type", "application/pdf"}, {"Content-Disposition", "attachment; filename=\"far.pdf\""}}, "");
  store.addMessage(
      "V10", "A1B2C3D4-ACCOUNT", "Slow", 1,
      fixtures::message({{"From", "Clinic <results@clinic.example>"},
                         {"To", "jana@example.sk"},
                         {"Date", "Tue, 5 Mar 2024 10:20:00 +0100"},
                         {"Subject", "Your lab results"},
                         {"Message-ID", "<slow@clinic.example>"}},
                        fixtures::multipart("mixed", "slow-boundary",
                                            {fixtures::textPart("The hospital lab sends your blood "
                                                                "test results; the doctor adds "
                                                                "the report."),
                                             notOnDisk})));
  // The attachment is fetched slowly: the import waits until the test lets it go on.
  std::promise<void> release;
  // A shared future can be waited on repeatedly, so the fetcher would also work if it were called
  // more than once.
  const std::shared_future<void> released = release.get_future().share();
  // Atomic because the fetcher sets it on the import's thread while the test reads it. The fetcher
  // must not run on the test's thread, since its wait ends only when that thread sets the promise.
  std::atomic<bool> fetching = false;
  // The function refers to the test's local variables, so the import has to end before the test
  // returns; the wait for done sees to that. It writes a file to the requested destination and
  // reports it as saved.
  world.model->mailImports().setFetcher([&](const MailImport::FetchRequest& request) {
    fetching = true;
    released.wait();
    std::ofstream(request.destination) << "fetched";
    return MailImport::FetchOutcome::saved;
  });
  MailImportSheet sheet(*world.model);
  // The mailbox can be set by its id once loading has listed the mailboxes. The id is the path of
  // the mailbox's folder.
  QTRY_VERIFY(sheet.session().phase() != Phase::loading);
  sheet.session().setMailboxID(
      QString::fromStdString(store.mailboxFolder("V10", "A1B2C3D4-ACCOUNT", "Slow").string()));
  QVERIFY(reviewing(sheet));
  sheet.session().chooseAll();
  sheet.session().runImport();
  // From here on the import is known to be under way, held in the fetcher, with the rules it
  // started with.
  QTRY_VERIFY(fetching);

  // A second session on the same model takes the part of a sheet that is opened again; no widgets
  // are needed for it.
  MailImportSession reopened(*world.model);
  reopened.load();
  QTRY_VERIFY(reopened.phase() != Phase::loading);
  reopened.ruleSenders = QStringLiteral("news.example");
  reopened.saveRules();
  // The new rule must be on disk before the import is let go. Otherwise the rules could be written
  // after the import's state, and the test would prove nothing.
  QTRY_COMPARE(MailImport::State::load(world.dataDir()).rules.excludeSenders,
               std::vector<std::string>{"news.example"});

  release.set_value();
  QTRY_COMPARE(sheet.session().phase(), Phase::done);
  // The file must now hold both writes: the sender rule from the second session, and the one
  // imported message and last mailbox from the import.
  const MailImport::State state = MailImport::State::load(world.dataDir());
  QCOMPARE(state.rules.excludeSenders, std::vector<std::string>{"news.example"});
  QCOMPARE(state.imported.size(), std::size_t{1});
  QCOMPARE(state.lastMailbox, std::optional<std::string>("Slow"));
  QTRY_VERIFY(!world.model->isScanning());
}

void MailImportSheetTest::attachmentsOpenButExecutablesDoNot() {
  World world;
  fixtures::MailStoreBuilder store(world.mailRoot());
  fixtures::writeMailbox(store, "A1B2C3D4-ACCOUNT", "Attachments",
                         {{.subject = "Your lab results and the clinic's tool",
                           .body = "The hospital lab sends your blood test results; the doctor adds a tool.",
                           .attachments = {"lab.pdf", "tool.sh"},
                           .messageId = "tool@clinic.example"}});
  QList<QUrl> opened;
  auto& desktop = FileActions::desktop();
  const auto original = desktop.openUrl;
  // Replaces the call that would open a file on the desktop with one that records the address, so
  // no other program starts. The hook is shared by the process, so the original is put back at the
  // end.
  desktop.openUrl = [&](const QUrl& url) {
    opened.append(url);
    return true;
  };
  MailImportSheet sheet(*world.model);
  QTRY_COMPARE(sheet.session().phase(), Phase::pick);
  sheet.session().setMailboxID(
      QString::fromStdString(store.mailboxFolder("V10", "A1B2C3D4-ACCOUNT", "Attachments").string()));
  QVERIFY(reviewing(sheet));
  // A copy, so the message stays valid whatever happens to the session's list while its
  // attachments are extracted.
  const MailImport::Message message = *sheet.session().candidates().front();
  const auto attachments = message.realAttachments();
  QCOMPARE(attachments.size(), std::size_t{2});
  // Extraction ends in one of two callbacks, with a file or with an error text, and both set the
  // flag so that the wait ends either way. FileActions::open() returns a text when it refuses a
  // file, and that goes to the sheet's error row.
  auto open = [&](const MailImport::Attachment& attachment) {
    bool finished = false;
    world.model->mailImports().extractAttachment(
        message, attachment, &sheet,
        [&](const std::filesystem::path& file) {
          if (auto refused = FileActions::open(file)) sheet.session().showError(*refused);
          finished = true;
        },
        [&](const QString& text) {
          sheet.session().showError(text);
          finished = true;
        });
    return QTest::qWaitFor([&] { return finished; }, 30000);
  };
  QVERIFY(open(attachments[0]));
  QCOMPARE(opened.size(), 1);
  QVERIFY(opened[0].toLocalFile().endsWith(QStringLiteral("/lab.pdf")));
  // Reads the file back to show that the attachment was really written out with its content, not
  // just named in the address.
  QFile pdf(opened[0].toLocalFile());
  QVERIFY(pdf.open(QIODevice::ReadOnly));
  QVERIFY(pdf.readAll().startsWith("%PDF-"));
  QVERIFY(!sheet.session().error());
  QVERIFY(open(attachments[1]));
  // Still one address, the PDF's: the script was refused before the desktop was asked to open it.
  QCOMPARE(opened.size(), 1);
  QVERIFY(sheet.session().error() &&
          sheet.session().error()->contains(QStringLiteral("could run a program")));
  QVERIFY(shown(sheet, "errorRow"));
  desktop.openUrl = original;
}

void MailImportSheetTest::mailTextIsPlain() {
  World world;
  fixtures::MailStoreBuilder store(world.mailRoot());
  fixtures::writeMailbox(store, "A1B2C3D4-ACCOUNT", "Medical <b>Tags</b>",
                         {{.subject = "<b>Lab</b> results & <i>clinic</i>",
                           .from = "\"<b>Dr</b> & Co\" <dr@clinic.example>",
                           .body = "The hospital lab sends your blood test results from the clinic.",
                           .messageId = "tags@clinic.example"},
                          {.subject = "<u>Party</u> & more",
                           .body = "Health tips from the clinic.",
                           .messageId = "party@x",
                           .bulk = true}});
  // Naming the mailbox in the defaults makes the sheet scan it at once, so the test waits for
  // review without a click. The name has to match with its tags as written.
  world.fixture.defaults()->setValue("mailImport", "Medical <b>Tags</b>");
  MailImportSheet sheet(*world.model);
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  QVERIFY(child<QComboBox>(sheet, "mailboxPicker")
              ->currentText()
              .startsWith(QStringLiteral("Medical <b>Tags</b>")));
  // Table items show their text as it stands, but Qt renders a tooltip as rich text when it looks
  // like markup. The cell therefore keeps the raw subject, while the tooltip needs it escaped.
  auto* table = child<QTableWidget>(sheet, "candidates");
  QCOMPARE(table->item(0, 3)->text(), QStringLiteral("<b>Lab</b> results & <i>clinic</i>"));
  // Tooltips are escaped, so they show the markup as written.
  QVERIFY(table->item(0, 3)->toolTip().contains(QStringLiteral("&lt;b&gt;Lab&lt;/b&gt; results &amp;")));
  QVERIFY(table->item(0, 2)->toolTip().contains(QStringLiteral("&lt;b&gt;Dr&lt;/b&gt;")));
  child<QToolButton>(sheet, "leftOutToggle")->click();
  // A QLabel guesses the format by default and would turn the tags into underlining, so the label
  // must be set to plain text. The count makes sure that the loop really met the left-out subject,
  // as it would also pass if it found none.
  int marked = 0;
  for (auto* label : sheet.findChildren<QLabel*>()) {
    if (!label->text().contains(QStringLiteral("<u>"))) continue;
    QCOMPARE(label->textFormat(), Qt::PlainText);
    ++marked;
  }
  QCOMPARE(marked, 1);
}

void MailImportSheetTest::openedAtStartWaitsForTheLibrary() {
  // The launch option opens the sheet before the records folder is open.
  AppFixture fixture(1);
  QTemporaryDir mail;
  const auto root = std::filesystem::path(mail.path().toStdString()) / "Mail";
  fixtures::sampleMailStore(root);
  fixture.defaults()->setValue("mailFolder", QString::fromStdString(root.string()));
  // The option names Inbox, which must win over the mailbox called Medical that a first opening
  // would choose. Passing false leaves the model unstarted until the test calls start().
  auto model = fixture.model({QStringLiteral("-mailImport"), QStringLiteral("Inbox")}, false);
  MailImportSheet sheet(*model);
  QCOMPARE(sheet.session().phase(), Phase::loading);
  // The text differs from "Looking for mailboxes…", because the sheet is waiting for the library
  // and has not turned to the mail yet.
  QCOMPARE(child<QLabel>(sheet, "progressText")->text(), QStringLiteral("Opening the records folder…"));
  model->start();
  QVERIFY(model->showMailImport());
  // The option's mailbox is scanned at once.
  QTRY_COMPARE(sheet.session().phase(), Phase::review);
  QCOMPARE(sheet.session().mailbox()->name, std::string("Inbox"));
}

void MailImportSheetTest::sheetFromModel() {
  // The menu command and the Inbox button set the model's flag; the shell builds this sheet.
  World world;
  QWidget window;
  // The window is the sheet's parent and destroys it. It is declared after the world, so the sheet
  // is gone before the model it uses.
  QDialog* built = Registry::buildSheet(Registry::mailImport, *world.model, &window);
  // Checks the real type first, which is what makes the static_cast further down valid.
  QVERIFY(qobject_cast<MailImportSheet*>(built));
  QCOMPARE(built->windowTitle(), QStringLiteral("Import from Mail"));
  QCOMPARE(built->size(), QSize(900, 640));
  QTRY_COMPARE(static_cast<MailImportSheet*>(built)->session().phase(), Phase::pick);
}

void MailImportSheetTest::snapshots() {
  {
    AppFixture empty(-1);
    auto bare = empty.model({}, false);
    bare->setIsOpening(false);
    for (const bool dark : {false, true}) {
      Palettes::apply(dark ? Appearance::dark : Appearance::light);
      MailImportSheet sheet(*bare);
      sheet.show();
      saveSnapshot(sheet, "no-library", dark);
    }
  }
  World world;
  for (const bool dark : {false, true}) {
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    {
      // A folder that does not exist takes the sheet through loading to the no-access panel. The
      // real folder is set again before the block ends, for the sheet that follows.
      world.fixture.defaults()->setValue("mailFolder", "/nonexistent/Mail");
      MailImportSheet sheet(*world.model);
      sheet.show();
      saveSnapshot(sheet, "loading", dark);
      QTRY_COMPARE(sheet.session().phase(), Phase::noAccess);
      saveSnapshot(sheet, "no-access", dark);
      world.fixture.defaults()->setValue("mailFolder", QString::fromStdString(world.mailRoot().string()));
    }
    // The light round leaves imported files and a state that names Medical as the last mailbox.
    // Both are removed so that the dark round also starts in pick with nothing imported; on the
    // first round there may be nothing to remove, which is no error.
    std::filesystem::remove_all(world.records());
    std::filesystem::remove(world.dataDir() / std::string(MailImport::State::kFileName));
    MailImportSheet sheet(*world.model);
    sheet.show();
    QTRY_COMPARE(sheet.session().phase(), Phase::pick);
    saveSnapshot(sheet, "pick", dark);
    child<QPushButton>(sheet, "scanButton")->click();
    saveSnapshot(sheet, "scanning", dark);
    QTRY_COMPARE(sheet.session().phase(), Phase::review);
    QVERIFY(settleLayout(sheet));
    saveSnapshot(sheet, "review", dark);
    child<QToolButton>(sheet, "leftOutToggle")->click();
    sheet.setShowRules(true);
    QVERIFY(settleLayout(sheet));
    saveSnapshot(sheet, "review-left-out", dark);
    // The rules popover is saved as a picture of its own, beside the one of the sheet.
    sheet.rulesPopover()->grab().save(snapshotDir() + "/mail-import-rules" +
                                      (dark ? "-dark.png" : "-light.png"));
    // Closes the popover and folds the list again, so that the importing and done pictures show
    // the sheet in its usual form.
    sheet.setShowRules(false);
    child<QToolButton>(sheet, "leftOutToggle")->click();
    child<QPushButton>(sheet, "importButton")->click();
    saveSnapshot(sheet, "importing", dark);
    QTRY_COMPARE(sheet.session().phase(), Phase::done);
    QVERIFY(settleLayout(sheet));
    saveSnapshot(sheet, "done", dark);
    // The scan after the import must be over before the next round deletes the records folder it
    // reads.
    QTRY_VERIFY(!world.model->isScanning());
  }
  Palettes::apply(Appearance::light);
}

// Supplies main(), which creates the application and runs the tests. The class with Q_OBJECT is
// declared in a .cpp, so the code that moc generates for it has to be included below.
QTEST_MAIN(MailImportSheetTest)
#include "mail_import_sheet_test.moc"
