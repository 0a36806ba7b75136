// The main window: its states, the sidebar, the screen host, the menus' library guard, the sheets
// and the alert, the quit paths, and snapshots of every screen and a sheet in both appearances,
// over a library and over an empty one, and of the page for a library that cannot be opened.

#include <atomic>
#include <filesystem>
#include <optional>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "core/library/library.h"
#include "kit/empty_state.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "shell/automation.h"
#include "shell/disk_access_views.h"
#include "shell/main_window.h"
#include "shell/screen_host.h"
#include "shell/sheet_presenter.h"
#include "shell/sidebar.h"
#include "shell/window_size.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/worker_gate.h"
#include "tests/support/file_size_limit.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::settleLayout;
using orvane::app::testing::settleScreens;
using orvane::app::testing::snapshotDir;
using orvane::app::testing::waitPastTimers;

namespace {

// Looks one level below the menu bar, so an action inside a submenu is not found, and returns null
// when nothing matches. The text has to match exactly, with the doubled ampersand of "Labs &&
// Vitals" and the single "…" character of "Jump to…". It relies on each entry of the bar holding a
// menu.
QAction* menuAction(MainWindow& window, const QString& text) {
  for (QAction* menu : window.menuBar()->actions()) {
    for (QAction* action : menu->menu()->actions()) {
      if (action->text() == text) return action;
    }
  }
  return nullptr;
}

// A document row with just an id and the status "new", which is enough for the sidebar's badge to
// count it.
DocRow waiting(const QString& id) {
  DocRow row;
  row.id = id;
  row.status = "new";
  return row;
}

}  // namespace

// QtTest runs the private slots one by one, and a slot with a `_data` partner once per row. Each
// test builds its own fixture, then the model, then the window, in that order: locals are
// destroyed in reverse, so the window goes before the model it refers to, and the model before the
// fixture.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before each test function and each data row. The palette is applied for the
  // whole program and not per window, so without this a row that ended in dark would colour the
  // tests after it.
  void init() { Palettes::apply(Appearance::light); }
  void contentFollowsTheModel();
  void sidebarBadgeAndSelection();
  void screenHostKeepsScreensAlive();
  void commandsNeedAnOpenLibrary();
  void findInThisScreen();
  void aScreenChosenFromTheKeyboardTakesTheFocus_data();
  void aScreenChosenFromTheKeyboardTakesTheFocus();
  void sheetsAndTheAlert();
  void closingTheWindowQuits();
  void aQuitThatWouldLoseMessagesAsks_data();
  void aQuitThatWouldLoseMessagesAsks();
  void theQuitQuestionIsPutAway_data();
  void theQuitQuestionIsPutAway();
  void theWindowGoesBeforeTheLastSave_data();
  void theWindowGoesBeforeTheLastSave();
  void textsFromOutsideArePlain();
  void backupSheetIsPresentedLikeTheOthers();
  void folderAccessInLinuxWords();
  void settingsIsAWindowOfItsOwn();
  void firstSizeFitsTheScreen_data();
  void firstSizeFitsTheScreen();
  void snapshots_data();
  void snapshots();
  void emptyAndErrorSnapshots_data();
  void emptyAndErrorSnapshots();
};

// Walks the window through its pages by setting the model's state by hand. The `false` given to
// the fixture leaves the model unstarted, so it stays in its opening state until the test changes
// that.
void MainWindowTest::contentFollowsTheModel() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  MainWindow window(*model);
  QCOMPARE(window.currentContent()->objectName(), QString("openingPage"));
  // The model is still opening here, so this also shows that a load error takes precedence over
  // the opening page.
  model->setLoadError(QString("disk on fire"));
  QCOMPARE(window.currentContent()->objectName(), QString("loadErrorPage"));
  QVERIFY(window.currentContent()->findChildren<QLabel*>().size() >= 2);
  // The page has at least two labels, and the message may be in whichever of them; one match is
  // enough.
  bool shown = false;
  for (QLabel* label : window.currentContent()->findChildren<QLabel*>())
    shown |= label->text() == "disk on fire";
  QVERIFY(shown);
  // Both conditions have to go before the screens appear: the error, and the opening state that
  // has lasted since the model was made.
  model->setLoadError(std::nullopt);
  model->setIsOpening(false);
  QCOMPARE(window.currentContent(), window.screenHost());
  auto* toolbar = window.findChild<QToolBar*>("toolbar");
  // The window is never shown in this test, so `isVisible()` would be false for its children
  // whatever the page. `isHidden()` tells whether the toolbar itself was put away.
  QVERIFY(!toolbar->isHidden());
  model->setShowWelcome(true);
  QCOMPARE(window.currentContent()->objectName(), QString("welcome"));
  // The welcome flow has the window to itself.
  QVERIFY(toolbar->isHidden());
  model->setShowWelcome(false);
  QCOMPARE(window.currentContent(), window.screenHost());
  QVERIFY(!toolbar->isHidden());
}

// Checks the link between sidebar and model in both directions: a row made current in the list
// changes the model's selection, and a selection set in the model moves the list's current row.
void MainWindowTest::sidebarBadgeAndSelection() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  MainWindow window(*model);
  QCOMPARE(window.sidebar()->badgeCount(), 0);
  model->setDocuments({waiting("a"), waiting("b"), waiting("c")});
  model->setPendingHealthExports({"export.zip"});
  // Three documents with the status "new" and one pending health export: 3 + 1 = 4.
  QCOMPARE(window.sidebar()->badgeCount(), 4);
  QListWidget* list = window.sidebar()->list();
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows.append(list->item(i)->text());
  // The list shows a plain "&", unlike the menu texts, where it is doubled. The later steps find
  // their rows by these texts, so "Imaging" becomes row 10, counted from 0.
  QCOMPARE(rows, QStringList({"Health", "Dashboard", "Ask", "Timeline", "Labs & Vitals", "Activity",
                              "Conditions & Meds", "Records", "Documents", "Search", "Imaging",
                              "Inbox & Processing", "Tools", "Doctor Visit Summary"}));
  list->setCurrentRow(rows.indexOf("Imaging"));
  QCOMPARE(model->selection(), std::optional(SidebarItem::imaging));
  model->setSelection(SidebarItem::ask);
  QCOMPARE(list->currentItem()->text(), QString("Ask"));
  // The summary button is no screen: it opens the sheet and leaves the selection alone.
  emit list->itemClicked(list->item(rows.indexOf("Doctor Visit Summary")));
  QVERIFY(model->showVisitSummary());
  QCOMPARE(model->selection(), std::optional(SidebarItem::ask));
}

// Screens are made on demand and then kept: the dashboard exists from the start, Activity only
// once it is mounted, and changing the selection only shows one and hides the other. The pointers
// taken here are compared at the end to prove that neither screen was built again.
void MainWindowTest::screenHostKeepsScreensAlive() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->setIsOpening(false);
  MainWindow window(*model);
  window.show();
  ScreenHost* host = window.screenHost();
  QWidget* dashboard = host->screen(SidebarItem::dashboard);
  QVERIFY(dashboard);
  QCOMPARE(ScreenHost::screenOf(dashboard), std::optional(SidebarItem::dashboard));
  QVERIFY(!host->screen(SidebarItem::activity));
  // Mounting builds the screen without selecting it, so it has to stay hidden behind the
  // dashboard.
  model->mount(SidebarItem::activity);
  QWidget* activity = host->screen(SidebarItem::activity);
  QVERIFY(activity);
  QVERIFY(activity->isHidden());
  QVERIFY(dashboard->isVisible());
  model->setSelection(SidebarItem::activity);
  QVERIFY(activity->isVisible());
  QVERIFY(dashboard->isHidden());
  // Asks with a label deep inside the screen, not with the screen itself: the answer has to come
  // from the screen the widget sits on.
  QVERIFY(ScreenHost::isOnVisibleScreen(activity->findChild<QLabel*>()));
  model->setSelection(SidebarItem::dashboard);
  // The same addresses after switching there and back; a rebuilt screen would have lost whatever
  // state its widgets held.
  QCOMPARE(host->screen(SidebarItem::dashboard), dashboard);
  QCOMPARE(host->screen(SidebarItem::activity), activity);
  // An empty library's Activity screen offers the import.
  QCOMPARE(activity->findChild<QLabel*>("emptyStateTitle")->text(),
           QString("Bring in your Apple Health data"));
  QCOMPARE(window.findChild<QLabel*>("screenTitle")->text(), QString("Dashboard"));
}

// Runs the same commands before the library is open, after it has opened, and under the welcome
// flow. The guard works when a command is triggered, not by disabling its action, so a blocked
// command is recognised by the state it leaves unchanged.
void MainWindowTest::commandsNeedAnOpenLibrary() {
  AppFixture world(3);
  auto model = world.model({"-noPrewarm", "1"}, false);
  MainWindow window(*model);
  // In a Qt action's text "&&" stands for one literal ampersand; a single one would mark a
  // mnemonic.
  QAction* labs = menuAction(window, "Labs && Vitals");
  QVERIFY(labs);
  // Counting the sidebar's rows without "Health", "Records" and "Tools", Labs is the 4th,
  // Documents the 7th and Inbox the 10th, which takes the key 0.
  QCOMPARE(labs->shortcut(), QKeySequence("Ctrl+4"));
  QCOMPARE(menuAction(window, "Inbox && Processing")->shortcut(), QKeySequence("Ctrl+0"));
  QCOMPARE(menuAction(window, "Documents")->shortcut(), QKeySequence("Ctrl+7"));
  labs->trigger();
  // Nothing moved: the selection is still the dashboard, although the action is enabled and was
  // triggered.
  QCOMPARE(model->selection(), std::optional(SidebarItem::dashboard));
  QVERIFY(labs->isEnabled());
  menuAction(window, "Jump to…")->trigger();
  QVERIFY(!model->showPalette());
  // Restore and the toolbar's Jump button work without a library.
  menuAction(window, "Restore from Backup…")->trigger();
  QVERIFY(model->showBackupSheet());
  QCOMPARE(model->backupTab(), QString("restore"));
  model->setShowBackupSheet(false);
  window.findChild<QToolButton*>("jumpButton")->click();
  QVERIFY(model->showPalette());
  // The palette has to be closed again here, because "Jump to…" toggles it and the first trigger
  // after the start is expected to open it.
  model->setShowPalette(false);

  // From here on the library is open, and the same `labs` action that did nothing above changes
  // the selection.
  model->start();
  QVERIFY(AppFixture::settle(*model));
  labs->trigger();
  QCOMPARE(model->selection(), std::optional(SidebarItem::labs));
  menuAction(window, "Jump to…")->trigger();
  QVERIFY(model->showPalette());
  menuAction(window, "Jump to…")->trigger();
  QVERIFY(!model->showPalette());
  // The welcome flow blocks the commands again even though the library is open, so the selection
  // stays on Labs instead of going to the dashboard.
  model->setShowWelcome(true);
  menuAction(window, "Dashboard")->trigger();
  QCOMPARE(model->selection(), std::optional(SidebarItem::labs));
}

// The command stays on a screen that can be searched itself (Documents) and goes to Search from
// one that cannot (Dashboard). In both cases the tick rises by one, 1 and then 2, so a repeated
// request differs from the one before.
void MainWindowTest::findInThisScreen() {
  AppFixture world(2);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  MainWindow window(*model);
  QAction* find = menuAction(window, "Find in This Screen");
  model->setSelection(SidebarItem::documents);
  find->trigger();
  QCOMPARE(model->selection(), std::optional(SidebarItem::documents));
  QCOMPARE(model->focusSearchTick(), 1);
  model->setSelection(SidebarItem::dashboard);
  find->trigger();
  QCOMPARE(model->selection(), std::optional(SidebarItem::search));
  QCOMPARE(model->focusSearchTick(), 2);
}

void MainWindowTest::aScreenChosenFromTheKeyboardTakesTheFocus_data() {
  QTest::addColumn<QString>("title");
  QTest::addColumn<QKeySequence>("keys");
  // The screen is carried as an int and cast back to `SidebarItem` in the test. The title is the
  // menu's text with its doubled ampersand; the row's name is only for the report.
  QTest::addColumn<int>("shortcutScreen");
  QTest::newRow("Documents") << "Documents" << QKeySequence(Qt::CTRL | Qt::Key_7)
                             << static_cast<int>(SidebarItem::documents);
  QTest::newRow("Labs & Vitals") << "Labs && Vitals" << QKeySequence(Qt::CTRL | Qt::Key_4)
                                 << static_cast<int>(SidebarItem::labs);
}

// Starts with the focus in the sidebar's list, the place where a later arrow key would change the
// screen, and checks that choosing a screen by its menu action moves the focus into that screen's
// own list.
void MainWindowTest::aScreenChosenFromTheKeyboardTakesTheFocus() {
  QFETCH(QString, title);
  QFETCH(QKeySequence, keys);
  QFETCH(int, shortcutScreen);
  const auto screen = static_cast<SidebarItem>(shortcutScreen);
  AppFixture world(3);
  auto model = world.model({"-noPrewarm", "1"});
  QVERIFY(AppFixture::settle(*model));
  MainWindow window(*model);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.sidebar()->list()->setFocus();
  // `window.focusWidget()` is the window's own record of its focused child. It holds even when the
  // desktop has not made the window active, which `QApplication::focusWidget()` would need.
  QCOMPARE(window.focusWidget(), window.sidebar()->list());
  QAction* choose = menuAction(window, title);
  QVERIFY(choose);
  QCOMPARE(choose->shortcut(), keys);
  // The key sequence is only compared above; the action is triggered directly, so the test does
  // not depend on the window system delivering the shortcut.
  choose->trigger();
  QCOMPARE(model->selection(), std::optional(screen));
  // The focus is in the screen's list, so the arrows move there and not in the sidebar.
  QWidget* focus = window.focusWidget();
  // The focused widget has to be an item view and lie inside the chosen screen. On failure the
  // message names the class and object that has the focus instead, or says that nothing has it.
  QVERIFY2(
      qobject_cast<QAbstractItemView*>(focus) && window.screenHost()->screen(screen)->isAncestorOf(focus),
      qPrintable(focus ? focus->metaObject()->className() + QStringLiteral(" ") + focus->objectName()
                       : QStringLiteral("no focus")));
  // Were the focus still in the sidebar, Down would select the next screen; an unchanged selection
  // shows that the key stayed in the screen's list.
  QTest::keyClick(focus, Qt::Key_Down);
  QCOMPARE(model->selection(), std::optional(screen));
}

// The model's flags open the sheets, and closing a sheet clears its flag. Opening and closing are
// awaited with the QTRY macros, because a sheet need not follow its flag within the same call.
void MainWindowTest::sheetsAndTheAlert() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  MainWindow window(*model);
  window.show();
  model->setShowVisitSummary(true);
  QTRY_VERIFY(window.sheets()->activeSheet());
  QCOMPARE(window.sheets()->activeSheet()->objectName(), QString("sheet-visitSummary"));
  window.sheets()->activeSheet()->reject();
  QTRY_VERIFY(!model->showVisitSummary());

  // The alert comes before the Full Disk Access prompt, which follows once the alert is gone.
  model->setAlertMessage(QString("Could not do it"));
  // Both are now asked for at once. The alert has to win, and the other sheet must not even exist
  // as a child of the window yet.
  model->setShowFullDiskAccessPrompt(true);
  QTRY_VERIFY(window.sheets()->activeSheet());
  QCOMPARE(window.sheets()->activeSheet()->objectName(), QString("alert"));
  QVERIFY(!window.findChild<QDialog*>("fullDiskAccessSheet"));
  // Closing the alert clears the message in the model, and that is what lets the folder access
  // sheet come forward.
  window.sheets()->activeSheet()->reject();
  QTRY_VERIFY(!model->alertMessage());
  QTRY_VERIFY(window.findChild<QDialog*>("fullDiskAccessSheet"));
  // "Open the Folder" closes the sheet and starts waiting for the grant.
  window.findChild<QDialog*>("fullDiskAccessSheet")->findChild<QPushButton*>("openSettings")->click();
  QTRY_VERIFY(!model->showFullDiskAccessPrompt());
  QCOMPARE(model->diskAccessNotice(), std::optional(AppModel::DiskAccessNotice::waiting));
  QCOMPARE(world.disk()->settingsOpened, 1);
  QVERIFY(window.findChild<QWidget*>("diskAccessBanner")->isVisibleTo(&window));
  window.findChild<QToolButton*>("bannerDismiss")->click();
  QVERIFY(!model->diskAccessNotice());

  // Quitting closes what is open.
  model->setShowDataQuality(true);
  QTRY_VERIFY(window.sheets()->activeSheet());
  // Quitting with a sheet open must take the sheet down and also clear its flag, so that model and
  // window agree afterwards.
  model->quitNow();
  QTRY_VERIFY(!window.sheets()->activeSheet());
  QVERIFY(!model->showDataQuality());
}

// `close()` returns false both times, for different reasons. With a backup running the quit is
// refused and an alert says so. Without one the window does not close itself but hands the matter
// to the model's quit, whose termination the fixture counts instead of ending the test program.
void MainWindowTest::closingTheWindowQuits() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  MainWindow window(*model);
  window.show();
  model->setBackupBusy(true);
  QVERIFY(!window.close());
  QVERIFY(model->alertMessage());
  model->setAlertMessage(std::nullopt);
  model->setBackupBusy(false);
  QVERIFY(!window.close());
  QTRY_COMPARE(world.terminations, 1);
}

// The question a quit asks while the conversation's last save failed: window-modal over the
// window, its text plain, Try Again first; Quit Anyway quits, and closing it keeps the window.
void MainWindowTest::aQuitThatWouldLoseMessagesAsks_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

// Sets the question straight in the model, without a save that really failed, and answers it in
// two ways: rejecting the box clears the question and terminates nothing, while the quitAnyway
// button terminates once.
void MainWindowTest::aQuitThatWouldLoseMessagesAsks() {
  QFETCH(bool, dark);
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  AppFixture world(-1);
  auto model = world.model({}, false);
  MainWindow window(*model);
  window.resize(1100, 700);
  window.show();
  const QString text = QStringLiteral(
      "This conversation could not be saved: No space left on device. If you quit now, 2 messages shown "
      "since its last save are lost.");
  model->setQuitQuestion(text);
  QDialog* sheet = nullptr;
  // The assignment sits inside the retried condition, so `sheet` is looked up afresh on each try.
  // The null check comes first, since there may be no sheet yet when the name is read.
  QTRY_VERIFY((sheet = window.sheets()->activeSheet()) && sheet->objectName() == "quitQuestion");
  auto* box = qobject_cast<QMessageBox*>(sheet);
  QVERIFY(box);
  QCOMPARE(box->informativeText(), text);
  // The default button is the one Enter presses, so a hasty Enter tries the save again and does
  // not give up the messages.
  QCOMPARE(box->defaultButton()->text(), QStringLiteral("Try Again"));
  auto* quit = box->findChild<QPushButton*>(QStringLiteral("quitAnyway"));
  QVERIFY(quit);
  QVERIFY(settleLayout(window));
  QVERIFY(Automation::writeSnapshot(window, snapshotDir() + "/sheet-quit-question-" +
                                                (dark ? QStringLiteral("dark") : QStringLiteral("light")) +
                                                ".png"));
  box->reject();
  QTRY_VERIFY(!model->quitQuestion());
  QCOMPARE(world.terminations, 0);
  // The rejected box cleared the question, so setting the same text is a change again and brings
  // up a new sheet, which is looked up anew rather than reached through `box`.
  model->setQuitQuestion(text);
  QTRY_VERIFY((sheet = window.sheets()->activeSheet()) && sheet->objectName() == "quitQuestion");
  sheet->findChild<QPushButton*>(QStringLiteral("quitAnyway"))->click();
  QTRY_COMPARE(world.terminations, 1);
}

// The quit question asked while the conversation cannot be saved is put away by its Cancel
// button, by Escape and by the window manager's close button: each keeps the window and its
// conversation as they are, and nothing is written or tried again.
void MainWindowTest::theQuitQuestionIsPutAway_data() {
  QTest::addColumn<QString>("way");
  QTest::newRow("Cancel") << "cancel";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("closing it") << "close";
}

// Makes saving really fail, lets a quit bring up the question, puts it away in one of three ways,
// and then checks that nothing changed: no termination, no further write, the same messages and
// the same save error.
void MainWindowTest::theQuitQuestionIsPutAway() {
  QFETCH(QString, way);
  AppFixture world(6);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  Conversations& chats = model->conversations();
  // The write hook runs away from the test's thread, hence the atomic. The counter is shared with
  // the hook, so it lives as long as either holds it.
  auto writes = std::make_shared<std::atomic<int>>(0);
  Conversations::Options options;
  options.nullAudioOutput = true;
  options.beforeWrite = [writes](const orvane::UUID&) { ++*writes; };
  chats.setOptions(options);
  MainWindow window(*model);
  window.show();

  // While this object exists, file writes run into a size limit and the save fails. It is optional
  // so that it can be lifted early, and being declared after the model and the window it is gone
  // before they are destroyed, also when a check returns early.
  std::optional<orvane::fixtures::FileSizeLimit> full(std::in_place);
  chats.send(QStringLiteral("Did it save?"));  // without a key: the question and its error reply
  chats.persist(true);
  QTRY_VERIFY(chats.saveError().has_value());
  const auto messages = chats.messages();

  // The quit tries the save once more, and asks when that fails too.
  model->quitNow();
  QDialog* sheet = nullptr;
  QTRY_VERIFY((sheet = window.sheets()->activeSheet()) && sheet->objectName() == "quitQuestion");
  // Taken only now because the quit itself tried the save once more: that attempt belongs to the
  // baseline, and only a write after the question was put away would raise the count.
  const int writtenBefore = *writes;
  if (way == "cancel") {
    auto* cancel = sheet->findChild<QPushButton*>(QStringLiteral("quitCancel"));
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    cancel->click();
  } else if (way == "escape") {
    QTest::keyClick(sheet, Qt::Key_Escape);
  } else {
    sheet->close();
  }
  QTRY_VERIFY(!model->quitQuestion());
  QTRY_VERIFY(!window.sheets()->activeSheet());
  // A check that nothing happened is worth something only after the time in which it could have.
  // So the file work is drained, posted events are delivered and the quit note's delay is waited
  // out before the counters are read.
  QVERIFY(chats.waitForFiles(20000));
  QCoreApplication::sendPostedEvents();
  QVERIFY(waitPastTimers(std::chrono::milliseconds(AppModel::kQuitNoteDelayMs)));
  QCOMPARE(world.terminations, 0);
  QVERIFY(window.isVisible());
  QCOMPARE(*writes, writtenBefore);
  QCOMPARE(chats.messages(), messages);
  // The error has to survive the dismissal: it is the reason the next quit asks again instead of
  // ending with unsaved messages.
  QVERIFY(chats.saveError().has_value());

  // Put away, it is asked again by the next quit.
  window.close();
  QTRY_VERIFY((sheet = window.sheets()->activeSheet()) && sheet->objectName() == "quitQuestion");
  full.reset();
}

// A quit signal takes the window off the screen at once, before the conversation's last save is
// waited for (held here: a folder that stopped answering); the user's own quit keeps it, saying
// why, until the save is written, since a failure would ask.
void MainWindowTest::theWindowGoesBeforeTheLastSave_data() {
  QTest::addColumn<bool>("signal");
  QTest::newRow("a quit signal") << true;
  QTest::newRow("Ctrl+Q") << false;
}

// Holds the last save at its write and looks at the window during that time. The gate blocks the
// writing thread while this one goes on, so "before the save is done" is a fixed state here and
// not a race.
void MainWindowTest::theWindowGoesBeforeTheLastSave() {
  QFETCH(bool, signal);
  AppFixture world(6);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  Conversations& chats = model->conversations();
  orvane::app::testing::WorkerGate gate;
  Conversations::Options options;
  options.nullAudioOutput = true;
  options.beforeWrite = [&gate](const orvane::UUID&) { gate.wait(); };
  chats.setOptions(options);
  // The hook refers to `gate`, a local that is destroyed before the model. This guard therefore
  // opens it and waits for the file work first; otherwise a writer could still be waiting on a
  // gate that no longer exists. It also ends the signal row, which never opens the gate itself.
  const auto release = qScopeGuard([&] {  // also when a check fails
    gate.open();
    chats.waitForFiles(60000);
  });
  MainWindow window(*model);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  chats.send(QStringLiteral("Saved on the way out?"));  // without a key: the question and its error reply

  if (signal) {
    model->endSession();
  } else {
    model->quitNow();
  }
  // One waiter means the save has reached its write and is held there; only now does the window's
  // visibility say something about the order.
  QTRY_COMPARE(gate.waiting(), 1);
  // Hidden in the signal row, still visible in the Ctrl+Q row, with the save unfinished in both.
  QCOMPARE(window.isVisible(), !signal);
  if (!signal) {
    // The user's quit may not terminate while the write is held. Once the gate opens, the save
    // ends, the program terminates once and the window is gone.
    QCOMPARE(world.terminations, 0);
    gate.open();
    QTRY_COMPARE(world.terminations, 1);
    QVERIFY(!window.isVisible());
  }
}

// Texts such as file names can contain markup characters. A QLabel left to detect the format
// itself would take "<b>" as rich text, so the format has to be set to plain where such text is
// shown.
void MainWindowTest::textsFromOutsideArePlain() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  MainWindow window(*model);
  window.show();
  model->setActivity(QString("<b>report.pdf</b>: preparing pages"));
  QVERIFY(window.findChild<QWidget*>("activityFooter")->isVisibleTo(&window));
  model->setActivity(std::nullopt);
  QVERIFY(!window.findChild<QWidget*>("activityFooter")->isVisibleTo(&window));
  model->setAlertMessage(QString("<b>That password didn't unlock “a&b.pdf”.</b>"));
  QTRY_VERIFY(window.sheets()->activeSheet());
  // This is the object name QMessageBox itself gives to the label of its informative text; the box
  // offers no accessor for that label.
  auto* informative = window.sheets()->activeSheet()->findChild<QLabel*>("qt_msgbox_informativelabel");
  QVERIFY(informative);
  QCOMPARE(informative->textFormat(), Qt::PlainText);
  QCOMPARE(informative->text(), *model->alertMessage());
  // A short title a window manager need not cut; the heading once, in the body.
  auto* alert = qobject_cast<QMessageBox*>(window.sheets()->activeSheet());
  QVERIFY(alert);
  QCOMPARE(alert->windowTitle(), QApplication::applicationDisplayName());
  QCOMPARE(alert->text(), QString("Couldn't complete that"));
  model->setAlertMessage(std::nullopt);
  model->setLoadError(QString("<img src=x>"));
  // The page has other labels too, so only those that hold the message are checked for their
  // format.
  for (QLabel* label : window.findChild<QWidget*>("loadErrorPage")->findChildren<QLabel*>()) {
    if (label->text() == "<img src=x>") QCOMPARE(label->textFormat(), Qt::PlainText);
  }
}

// Framed, modal to the main window and centred on it, also once it has fitted its height.
void MainWindowTest::backupSheetIsPresentedLikeTheOthers() {
  AppFixture world(2);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  MainWindow window(*model);
  // Within the screen, so that placing the sheet never has to pull it back onto it.
  window.fitToScreen();
  window.show();
  for (const char* tab : {"backup", "restore"}) {
    // The tab is chosen before the sheet is shown, so each pass opens directly on it.
    model->setBackupTab(QString::fromLatin1(tab));
    model->setShowBackupSheet(true);
    QDialog* sheet = nullptr;
    QTRY_VERIFY((sheet = window.sheets()->activeSheet()) && sheet->objectName() == "backupSheet");
    QCOMPARE(sheet->parentWidget(), &window);
    QVERIFY(sheet->isWindow());
    QCOMPARE(sheet->windowType(), Qt::Dialog);
    // Neither flag may be set: the first would remove the window manager's frame, the second would
    // keep the window manager away from the sheet altogether.
    QVERIFY(!(sheet->windowFlags() & (Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    // Retried, because the sheet may change its height after it appears and has to be centred
    // again. The distance is the sum of both offsets, which leaves room for rounding: 2 across and
    // 2 down pass, 3 and 2 do not.
    QTRY_VERIFY2((sheet->geometry().center() - window.geometry().center()).manhattanLength() <= 4,
                 qPrintable(QString("%1,%2 %3x%4 over %5,%6 %7x%8")
                                .arg(sheet->x())
                                .arg(sheet->y())
                                .arg(sheet->width())
                                .arg(sheet->height())
                                .arg(window.x())
                                .arg(window.y())
                                .arg(window.width())
                                .arg(window.height())));
    model->setShowBackupSheet(false);
    // The next pass needs a window without a sheet, or it could find the one from this pass.
    QTRY_VERIFY(!window.sheets()->activeSheet());
  }
}

void MainWindowTest::folderAccessInLinuxWords() {
  AppFixture world(2);
  auto model = world.model();
  // Joins the window title with the texts of all labels and buttons, so that one search covers
  // whatever wording the widget uses.
  auto texts = [](const QWidget& root) {
    QStringList all{root.windowTitle()};
    for (const QLabel* label : root.findChildren<QLabel*>()) all.append(label->text());
    for (const QPushButton* button : root.findChildren<QPushButton*>()) all.append(button->text());
    return all.join('\n');
  };
  // Linux has no Full Disk Access, and read permission needs no restart.
  FullDiskAccessSheet sheet(*model);
  const QString shown = texts(sheet);
  // "estart" matches both "Restart" and "restart" without ignoring case in the rest of the text.
  QVERIFY2(!shown.contains("Full Disk Access") && !shown.contains("estart"), qPrintable(shown));
  QVERIFY(shown.contains("Folder Access"));
  DiskAccessBanner banner(*model);
  model->setDiskAccessNotice(AppModel::DiskAccessNotice::waiting);
  QVERIFY2(!texts(banner).contains("estart"), qPrintable(texts(banner)));
  QVERIFY(!banner.findChild<QPushButton*>("bannerRestart"));
  // The same banner object is kept while the notice changes, so this also checks that it rewrites
  // its text when the model changes.
  model->setDiskAccessNotice(AppModel::DiskAccessNotice::granted);
  QVERIFY2(texts(banner).contains("Folder access is on."), qPrintable(texts(banner)));
  // The opening page asks for nothing the desktop never asks.
  MainWindow window(*model);
  QVERIFY(!texts(*window.findChild<QWidget*>("openingPage")).contains("allow access"));
}

void MainWindowTest::settingsIsAWindowOfItsOwn() {
  AppFixture world(2);
  auto model = world.model();
  QVERIFY(AppFixture::settle(*model));
  MainWindow window(*model);
  window.show();
  menuAction(window, "Settings…")->trigger();
  // The window exists as soon as the action has run, but it becomes visible later, so only its
  // visibility is awaited.
  QDialog* settings = window.settingsWindow();
  QVERIFY(settings);
  QTRY_VERIFY(settings->isVisible());
  // Not modal: the main window takes input beside it, and Ctrl+Q still reaches the quit action.
  QVERIFY(!settings->isModal());
  QCOMPARE(settings->windowModality(), Qt::NonModal);
  QVERIFY(!QApplication::activeModalWidget());
  // One settings window: asking again brings the same one forward.
  menuAction(window, "Settings…")->trigger();
  QCOMPARE(window.settingsWindow(), settings);
  QCOMPARE(window.findChildren<QDialog*>("settingsWindow").size(), 1);
  settings->close();
  // A closed settings window is forgotten: the accessor returns null again.
  QTRY_VERIFY(!window.settingsWindow());
}

void MainWindowTest::firstSizeFitsTheScreen_data() {
  QTest::addColumn<QSize>("available");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<QSize>("minimum");
  // The allowance of 16 by 48 leaves 2544x1352, more than the wanted 1440x900, so both sizes stay
  // as they are.
  QTest::newRow("large screen keeps the wanted size")
      << QSize(2560, 1400) << QSize(1440, 900) << QSize(1100, 700);
  // 1440 - 16 = 1424 and 868 - 48 = 820: smaller than wanted but still above the minimum, which is
  // left alone.
  QTest::newRow("1440x900 with a panel") << QSize(1440, 868) << QSize(1424, 820) << QSize(1100, 700);
  QTest::newRow("small screen lowers the minimum")
      << QSize(1024, 700) << QSize(1008, 652) << QSize(1008, 652);
  // A default QSize is invalid (-1 by -1). It must count as unknown and not as a tiny screen, so
  // nothing is reduced.
  QTest::newRow("no screen size known") << QSize() << QSize(1440, 900) << QSize(1100, 700);
}

void MainWindowTest::firstSizeFitsTheScreen() {
  QFETCH(QSize, available);
  QFETCH(QSize, size);
  QFETCH(QSize, minimum);
  // The arguments are the wanted size, the wanted minimum, the screen's available area and the
  // part of it to keep free. With 1024x700 available, 1008x652 remains, below the minimum of
  // 1100x700, so size and minimum both come down to it.
  const auto fitted = WindowSize::fit(QSize(1440, 900), QSize(1100, 700), available, QSize(16, 48));
  QCOMPARE(fitted.size, size);
  QCOMPARE(fitted.minimum, minimum);
}

void MainWindowTest::snapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

// Takes the first picture by way of the command line arguments, through `Automation`, and the
// others by calling `writeSnapshot` directly after each change has settled.
void MainWindowTest::snapshots() {
  QFETCH(bool, dark);
  const QString suffix = dark ? "dark" : "light";
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  AppFixture world(60);
  const QString first = snapshotDir() + "/window-" + suffix + ".png";
  // A picture left by an earlier run would satisfy the wait for the file below at once.
  QFile::remove(first);
  auto model = world.model(
      {"-snapshot", first, "-snapshotDelay", "0", "-snapshotSize", "1440x900", "-appearance", suffix}, false);
  MainWindow window(*model);
  // Has to exist before the model starts, so that it is there when the library opens and the
  // requested snapshot falls due.
  new Automation(*model, window);
  window.show();
  model->start();
  QVERIFY(AppFixture::settle(*model));
  QTRY_VERIFY(QFile::exists(first));
  // Only the end of the log line is compared, since other text comes before it.
  QVERIFY(std::any_of(model->log().begin(), model->log().end(), [&](const LogEntry& line) {
    return line.text.endsWith("  Wrote window snapshot to " + first);
  }));
  QCOMPARE(QImage(first).size(), QSize(1440, 900));

  for (SidebarItem item : Sidebar::allCases) {
    model->setSelection(item);
    // Settling comes before each picture, or it could show a screen that is still loading or not
    // yet laid out.
    QVERIFY(settleScreens(window, *model));
    const QString path = snapshotDir() + "/screen-" + Sidebar::rawValue(item) + "-" + suffix + ".png";
    QVERIFY(Automation::writeSnapshot(window, path));
    QCOMPARE(QImage(path).size(), QSize(1440, 900));
  }
  model->setShowFullDiskAccessPrompt(true);
  QTRY_VERIFY(window.sheets()->activeSheet());
  QVERIFY(settleScreens(window, *model));
  const QString sheet = snapshotDir() + "/sheet-full-disk-access-" + suffix + ".png";
  QVERIFY(Automation::writeSnapshot(window, sheet));
  // With a sheet open the picture is of the sheet and not of the window: 600 wide instead of 1440.
  QCOMPARE(QImage(sheet).width(), 600);
  model->setShowFullDiskAccessPrompt(false);
  // The sheet has to be gone first, or the next picture would again show the sheet instead of the
  // window.
  QTRY_VERIFY(!window.sheets()->activeSheet());

  // Work in progress, the banner waiting for access, and the palette over the screen.
  model->setSelection(SidebarItem::documents);
  model->setActivity(QString("[2/14] 2024-03-05 Blood count.pdf: transcribed page 3 of 4"));
  model->openFullDiskAccessSettings();
  model->setShowPalette(true);
  QVERIFY(settleScreens(window, *model));
  const QString states = snapshotDir() + "/window-states-" + suffix + ".png";
  QVERIFY(Automation::writeSnapshot(window, states));
  model->dismissDiskAccessNotice();
}

void MainWindowTest::emptyAndErrorSnapshots_data() {
  QTest::addColumn<bool>("dark");
  QTest::newRow("light") << false;
  QTest::newRow("dark") << true;
}

void MainWindowTest::emptyAndErrorSnapshots() {
  QFETCH(bool, dark);
  const QString suffix = dark ? "dark" : "light";
  Palettes::apply(dark ? Appearance::dark : Appearance::light);
  // A library with nothing in it yet.
  AppFixture world(-1);
  // A temporary that is destroyed at the end of this statement, so the scan of the empty folder is
  // over before the model opens the same library.
  orvane::Library(orvane::LibraryPaths(world.root()), false).scan();
  auto model = world.model({}, false);
  MainWindow window(*model);
  window.show();
  model->start();
  QVERIFY(AppFixture::settle(*model));
  QVERIFY(model->documents().isEmpty());
  // Every empty state shown holds all of its text: wrapped inside the window, never cut.
  const auto textsFit = [&window]() -> QString {
    for (EmptyState* state : window.findChildren<EmptyState*>()) {
      // Screens stay alive behind the current one, and a hidden one need not have a current
      // layout, so only what is on view is measured.
      if (!state->isVisible()) continue;
      for (auto* label : state->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        if (label->height() < label->heightForWidth(label->width()) ||
            label->mapTo(&window, QPoint(label->width(), 0)).x() > window.width())
          return label->text();
      }
    }
    return {};
  };
  for (SidebarItem item : Sidebar::allCases) {
    model->setSelection(item);
    QVERIFY(settleScreens(window, *model));
    const QString path = snapshotDir() + "/empty-" + Sidebar::rawValue(item) + "-" + suffix + ".png";
    QVERIFY(Automation::writeSnapshot(window, path));
    QVERIFY2(textsFit().isEmpty(), qPrintable(Sidebar::rawValue(item) + ": " + textsFit()));
  }
  // A long message containing a path without spaces, which is harder to wrap than ordinary words,
  // to test the page's layout.
  model->setLoadError(QStringLiteral(
      "The database at /home/someone/Documents/Medical/Records/Orvane/Data/health.sqlite cannot be opened: "
      "the folder is read-only. Choose a folder you can write to in Settings, or make this one writable and "
      "open Orvane again."));
  auto* page = window.findChild<EmptyState*>("loadErrorPage");
  QTRY_VERIFY(page->isVisible());
  QVERIFY(settleScreens(window, *model));
  QVERIFY2(textsFit().isEmpty(), qPrintable(textsFit()));
  const QString path = snapshotDir() + "/error-page-" + suffix + ".png";
  QVERIFY(Automation::writeSnapshot(window, path));
  QCOMPARE(QImage(path).size(), QSize(1440, 900));
}

// Supplies `main()` with the application object the widgets need. The moc output is included after
// it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
