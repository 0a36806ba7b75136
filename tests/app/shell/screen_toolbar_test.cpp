// The screen toolbar: which items each screen shows (none visible on most), the visit summary
// button, the conversation controls on Ask, and the chart-period picker bound to each screen's own
// stored period.

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "charts/range_picker.h"
#include "model/app_model.h"
#include "model/ask_toolbar.h"
#include "shell/main_window.h"
#include "shell/screen_toolbar.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/assistant_replies.h"
#include "tests/support/fake_openai.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::AssistantWorld;
using orvane::app::testing::streamed;
using orvane::app::testing::textMessage;

namespace {

// The Share menu as shown: its items' texts, a divider as an empty text.
QStringList menuItems(QToolButton* share) {
  // The actions are read afresh on each call, so a test can compare the menu before and after a
  // setting changes. The button must already have a menu, since the pointer is used without a
  // check.
  QStringList items;
  for (QAction* action : share->menu()->actions())
    items << (action->isSeparator() ? QString() : action->text());
  return items;
}

}  // namespace

// The optional screen travels through QVariant as a test column, so addColumn and QFETCH need it
// known to the meta type system under this exact type.
Q_DECLARE_METATYPE(std::optional<orvane::app::SidebarItem>)

class ScreenToolbarTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs each private slot as a test; a slot ending in _data is not a test itself but fills
  // the rows for the slot whose name it extends.
  void itemsPerScreen_data();
  void itemsPerScreen();
  void visitSummaryButton();
  void askItemStates_data();
  void askItemStates();
  void askItemsFollowTheConversation();
  void askItemsSetOnlyWhenTheirStateChanges_data();
  void askItemsSetOnlyWhenTheirStateChanges();
  void eachScreenKeepsItsPeriod();
  void placedInTheWindowToolbar();
};

// The second column names the one group expected on screen: the visit summary button, the period
// picker, the conversation controls, or nothing. The words are private to this test and are
// matched by plain comparison, so a misspelt one would expect every group to be hidden.
void ScreenToolbarTest::itemsPerScreen_data() {
  QTest::addColumn<std::optional<SidebarItem>>("screen");
  QTest::addColumn<QString>("shown");
  // With no screen selected the bar shows the same item as on the dashboard.
  QTest::newRow("none") << std::optional<SidebarItem>() << "visit";
  QTest::newRow("dashboard") << std::optional(SidebarItem::dashboard) << "visit";
  QTest::newRow("labs") << std::optional(SidebarItem::labs) << "range";
  QTest::newRow("activity") << std::optional(SidebarItem::activity) << "range";
  QTest::newRow("ask") << std::optional(SidebarItem::ask) << "ask";
  for (SidebarItem item : {SidebarItem::timeline, SidebarItem::documents, SidebarItem::search,
                           SidebarItem::clinical, SidebarItem::imaging, SidebarItem::processing}) {
    // The rows take their names from the sidebar titles. newRow copies the name, so the temporary
    // buffer behind qPrintable need not outlive the line.
    QTest::newRow(qPrintable(Sidebar::title(item))) << std::optional(item) << "nothing";
  }
}

void ScreenToolbarTest::itemsPerScreen() {
  QFETCH(std::optional<SidebarItem>, screen);
  QFETCH(QString, shown);
  AppFixture world(-1);
  auto model = world.model({}, false);
  // The bar works on the model by reference and is declared after it, so it is destroyed first.
  ScreenToolbar bar(*model);
  bar.show();
  // Going through a screen without items first makes each later choice, save imaging itself, a
  // real change that the bar has to follow, rather than a state it may have been built with.
  model->setSelection(SidebarItem::imaging);
  model->setSelection(screen);
  // isVisible is true only when the parents are shown as well, which is why the bar was shown
  // before these checks.
  QCOMPARE(bar.visitSummaryButton()->isVisible(), shown == "visit");
  QCOMPARE(bar.rangePicker()->isVisible(), shown == "range");
  QCOMPARE(bar.newChatButton()->isVisible(), shown == "ask");
  // An empty screen still has a current widget, a placeholder of one pixel, and the bar's size
  // hint must shrink to it so that hidden items leave no gap in the window's toolbar.
  if (shown == "nothing") {
    QCOMPARE(bar.currentItems()->objectName(), "toolbarPlaceholder");
    QCOMPARE(bar.currentItems()->size(), QSize(1, 1));
    QVERIFY(bar.sizeHint().width() <= 1);
  }
}

void ScreenToolbarTest::visitSummaryButton() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  ScreenToolbar bar(*model);
  bar.show();
  QCOMPARE(bar.visitSummaryButton()->text(), "Visit Summary");
  QCOMPARE(bar.visitSummaryButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  QVERIFY(bar.visitSummaryButton()->toolTip().startsWith("One-page summary to print or save as PDF"));
  // The click is checked through the model's flag, so the test needs no summary window to appear.
  QTest::mouseClick(bar.visitSummaryButton(), Qt::LeftButton);
  QVERIFY(model->showVisitSummary());
}

void ScreenToolbarTest::askItemStates_data() {
  QTest::addColumn<bool>("messages");
  QTest::addColumn<bool>("busy");
  QTest::addColumn<bool>("saving");
  QTest::addColumn<bool>("share");
  QTest::addColumn<bool>("newChat");
  QTest::addColumn<QStringList>("menu");
  const QStringList automatic{"Copy Conversation", "Export as Markdown\u2026"};
  // Saving by hand adds a divider and one more item at the end; the first two items are the same
  // in both menus.
  const QStringList byHand = automatic + QStringList{QString(), "Save This Conversation"};
  // Across the rows, sharing follows messages alone, a new chat needs messages or a running
  // answer, and the menu depends on saving alone. The third row separates the first two rules:
  // with no messages but an answer under way, sharing is off and a new chat is on.
  QTest::newRow("empty, idle, saving") << false << false << true << false << false << automatic;
  QTest::newRow("empty, idle, not saving") << false << false << false << false << false << byHand;
  QTest::newRow("empty, answering") << false << true << true << false << true << automatic;
  QTest::newRow("messages, idle") << true << false << true << true << true << automatic;
  QTest::newRow("messages, answering, not saving") << true << true << false << true << true << byHand;
}

void ScreenToolbarTest::askItemStates() {
  QFETCH(bool, messages);
  QFETCH(bool, busy);
  QFETCH(bool, saving);
  QFETCH(bool, share);
  QFETCH(bool, newChat);
  QFETCH(QStringList, menu);
  // The first two values say whether saved conversations exist and whether their list is shown.
  // They are fixed here because the rows vary the other three.
  const AskToolbarState state = AskToolbarState::of({false, true, messages, busy, saving});
  QCOMPARE(state.shareEnabled, share);
  QCOMPARE(state.newChatEnabled, newChat);
  QCOMPARE(state.shareItems, menu);
  // Without saved conversations the list's button is off; its help still follows the choice.
  QVERIFY(!state.conversationsEnabled);
  QCOMPARE(state.conversationsHelp, "Hide saved conversations");
  // Both fixed values are flipped, so the button turns on and its help offers the opposite action,
  // whatever the row holds.
  const AskToolbarState hidden = AskToolbarState::of({true, false, messages, busy, saving});
  QVERIFY(hidden.conversationsEnabled);
  QCOMPARE(hidden.conversationsHelp, "Show saved conversations");
}

// The items on the toolbar over a real conversation: empty, answering, answered and saved, with
// saving turned off, the list hidden and shown, copied, and left for a new one.
void ScreenToolbarTest::askItemsFollowTheConversation() {
  AssistantWorld world;
  AppModel& model = *world.model;
  ScreenToolbar bar(model);
  bar.show();
  model.setSelection(SidebarItem::ask);
  QVERIFY(bar.shareButton()->isVisible());
  QCOMPARE(bar.conversationsButton()->text(), "Conversations");
  QCOMPARE(bar.shareButton()->text(), "Share");
  QCOMPARE(bar.shareButton()->toolTip(), "Copy or export this conversation");
  QCOMPARE(bar.newChatButton()->text(), "New Chat");
  QCOMPARE(bar.newChatButton()->toolTip(), "Start a new conversation");
  // Nothing has been said or saved yet, so the three controls start disabled.
  QVERIFY(!bar.conversationsButton()->isEnabled());
  QVERIFY(!bar.shareButton()->isEnabled());
  QVERIFY(!bar.newChatButton()->isEnabled());

  // The reply sends one piece of text and then stalls without finishing, which holds the
  // conversation in its answering state while the buttons are checked.
  world.fake.enqueue(
      FakeReply::events({{{"type", "response.output_text.delta"}, {"delta", "Early"}}}, LineEnd::lf, false)
          .thenStall());
  model.setSelection(SidebarItem::ask);
  // Busy is checked right after sending, without waiting, so the state has to change within the
  // call. Sharing is on at once too, before the answer is complete.
  model.conversations().send(QStringLiteral("How is my cholesterol?"));
  QVERIFY(model.conversations().busy());
  QVERIFY(bar.shareButton()->isEnabled());
  QVERIFY(bar.newChatButton()->isEnabled());
  // Stopping comes before the stalled reply is released, so the first answer ends as a stopped
  // one. The end is waited for, because the next question must find the conversation idle.
  model.conversations().stop();
  world.fake.releaseStalls();
  QTRY_VERIFY(!model.conversations().busy());
  // The reply is queued before the question is sent, so that the fake server has it ready when the
  // request arrives.
  world.fake.enqueue(streamed(nlohmann::json::array({textMessage("Your LDL fell.")})));
  model.conversations().send(QStringLiteral("How is my LDL?"));
  QTRY_VERIFY_WITH_TIMEOUT(!model.conversations().busy(), 20000);
  QVERIFY(bar.newChatButton()->isEnabled());
  // The saved list is filled some time after the answer ends, hence the wait. Two questions were
  // asked in the same conversation, so one entry is expected, not two.
  QTRY_COMPARE(model.conversations().list().size(), 1u);
  QVERIFY(bar.conversationsButton()->isEnabled());
  QCOMPARE(menuItems(bar.shareButton()), QStringList({"Copy Conversation", "Export as Markdown\u2026"}));

  // Settings are changed on a copy and handed back whole; the menu must already have its extra
  // items when setSettings returns.
  Settings settings = model.settings();
  settings.saveChats = false;
  model.setSettings(settings);
  QCOMPARE(menuItems(bar.shareButton()), QStringList({"Copy Conversation", "Export as Markdown\u2026",
                                                      QString(), "Save This Conversation"}));

  // The list's button flips the stored choice the Ask screen reads.
  QCOMPARE(bar.conversationsButton()->toolTip(), "Hide saved conversations");
  QTest::mouseClick(bar.conversationsButton(), Qt::LeftButton);
  QCOMPARE(world.fixture.defaults()->value("ask.showHistory").toBool(), false);
  QCOMPARE(bar.conversationsButton()->toolTip(), "Show saved conversations");

  // Copying replaces what the clipboard held.
  QGuiApplication::clipboard()->setText("something else");
  // The first action is Copy Conversation, as the menu comparisons above establish; a reordered
  // menu would trigger something else here.
  bar.shareButton()->menu()->actions().first()->trigger();
  QCOMPARE(QGuiApplication::clipboard()->text(), model.conversations().markdown());
  QVERIFY(QGuiApplication::clipboard()->text().contains("**You:** How is my LDL?"));

  // Leaving for a new chat empties the messages, which turns both sharing and the new chat button
  // off again.
  QTest::mouseClick(bar.newChatButton(), Qt::LeftButton);
  QVERIFY(model.conversations().messages().empty());
  QVERIFY(!bar.newChatButton()->isEnabled());
  QVERIFY(!bar.shareButton()->isEnabled());
}

void ScreenToolbarTest::askItemsSetOnlyWhenTheirStateChanges_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<int>("updates");
  QTest::addColumn<QString>("conversationsHelp");
  // The count is of updates made by the change itself. Hiding the list or turning off saving costs
  // one, however many announcements follow; the other two rows cost none.
  QTest::newRow("streamed pieces") << "pieces" << 0 << "Hide saved conversations";
  QTest::newRow("settings saved unchanged") << "same settings" << 0 << "Hide saved conversations";
  QTest::newRow("list hidden") << "hide list" << 1 << "Show saved conversations";
  QTest::newRow("saving by hand") << "save by hand" << 1 << "Hide saved conversations";
}

// A streamed answer announces each of its pieces (thousands over a long answer); the conversation
// controls are set again only when what they show changes.
void ScreenToolbarTest::askItemsSetOnlyWhenTheirStateChanges() {
  QFETCH(QString, change);
  QFETCH(int, updates);
  QFETCH(QString, conversationsHelp);
  AppFixture world(-1);
  auto model = world.model({}, false);
  ScreenToolbar bar(*model);
  bar.show();
  model->setSelection(SidebarItem::ask);
  // The count is taken after Ask is selected, so updates made while building the bar and switching
  // screens do not enter the difference.
  const int before = bar.askUpdates();
  if (change == "pieces") {
    // The signal is emitted by hand with nothing new behind it, standing for 200 streamed pieces;
    // a bar that set its controls on each would count 200 instead of 0.
    for (int i = 0; i < 200; ++i) emit model->conversations().revisionChanged();
  } else if (change == "same settings") {
    model->setSettings(model->settings());
  } else if (change == "hide list") {
    AskHistoryChoice::of(*model).setShown(false);
    // Twenty more announcements after the real change show that the new state is remembered: the
    // expected count stays 1, not 21.
    for (int i = 0; i < 20; ++i) emit model->conversations().revisionChanged();
  } else if (change == "save by hand") {
    Settings settings = model->settings();
    settings.saveChats = false;
    model->setSettings(settings);
    for (int i = 0; i < 20; ++i) emit model->conversations().revisionChanged();
    QCOMPARE(menuItems(bar.shareButton()).last(), "Save This Conversation");
  }
  QCOMPARE(bar.askUpdates() - before, updates);
  QCOMPARE(bar.conversationsButton()->toolTip(), conversationsHelp);
}

void ScreenToolbarTest::eachScreenKeepsItsPeriod() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  ScreenToolbar bar(*model);
  bar.show();
  // Periods never chosen.
  model->setSelection(SidebarItem::labs);
  // The two screens start from different defaults, All here and 1Y on Activity, so a picker left
  // bound to the previous screen would show the wrong one.
  QCOMPARE(bar.rangePicker()->raw(), "All");
  model->setSelection(SidebarItem::activity);
  QCOMPARE(bar.rangePicker()->raw(), "1Y");

  // A choice on Activity is stored under its own key and leaves Labs & Vitals alone.
  bar.rangePicker()->segment("3M")->click();
  // Activity stores its period under range.health, not under a key made from the screen's name.
  QCOMPARE(world.defaults()->value("range.health").toString(), "3M");
  // Looking at Labs earlier must not have written its default either: the key stays absent until a
  // period is picked there.
  QVERIFY(!world.defaults()->contains("range.labs"));
  model->setSelection(SidebarItem::labs);
  QCOMPARE(bar.rangePicker()->raw(), "All");
  bar.rangePicker()->segment("5Y")->click();
  QCOMPARE(world.defaults()->value("range.labs").toString(), "5Y");
  model->setSelection(SidebarItem::activity);
  QCOMPARE(bar.rangePicker()->raw(), "3M");

  // The menu's period steps show at once.
  QSignalSpy changes(model.get(), &AppModel::rangeChanged);
  // Activity is on view with 3M stored, so one step forward gives 1Y. The signal must come once
  // and carry the key that changed, while the 5Y stored for Labs stays.
  model->stepRange(1);
  QCOMPARE(bar.rangePicker()->raw(), "1Y");
  QCOMPARE(changes.count(), 1);
  QCOMPARE(changes.first().first().toString(), "range.health");
  QCOMPARE(world.defaults()->value("range.labs").toString(), "5Y");
}

void ScreenToolbarTest::placedInTheWindowToolbar() {
  AppFixture world(4);
  auto model = world.model();
  MainWindow window(*model);
  window.show();
  // The model has to come to rest before the window is examined, so that loading still under way
  // does not disturb the checks.
  QVERIFY(AppFixture::settle(*model));
  auto* toolbar = window.findChild<QToolBar*>("toolbar");
  QVERIFY(toolbar->isAncestorOf(window.screenToolbar()));
  model->setSelection(SidebarItem::dashboard);
  QVERIFY(window.screenToolbar()->visitSummaryButton()->isVisible());
  // The items sit against the trailing end, as wide as they need.
  model->setSelection(SidebarItem::labs);
  // The toolbar's layout is redone from the event loop, so the width is waited for instead of read
  // straight after the selection.
  QTRY_COMPARE(window.screenToolbar()->width(), window.screenToolbar()->rangePicker()->width());
  model->setSelection(SidebarItem::documents);
  QVERIFY(!window.screenToolbar()->visitSummaryButton()->isVisible());
  QVERIFY(!window.screenToolbar()->rangePicker()->isVisible());
}

// The test class is declared in this source file, so its moc output has to be included after the
// class, as the next line does.
QTEST_MAIN(ScreenToolbarTest)
#include "screen_toolbar_test.moc"
