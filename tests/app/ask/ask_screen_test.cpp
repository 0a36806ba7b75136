// The Ask screen over a small library: a question typed into the composer and answered by the
// fake Responses server with a tool step, a chart card, a source chip and follow-ups; the send
// rules; the conversation list; and a voice conversation fed from a demo file against the fake
// Realtime server (its audio reaches the server, no capture device opens, the spoken turns land
// in the transcript, the voice bar follows the states). Snapshots for a person to look at.

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include "core/assistant/chat_store.h"
#include "core/library/library.h"
#include "core/text/atomic_file.h"
#include "core/text/base64.h"
#include "core/text/file_read.h"
#include "kit/empty_state.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/chat_chart_data.h"
#include "model/conversations.h"
#include "model/voice_engine.h"
#include "screens/ask/ask_screen.h"
#include "screens/ask/chat_chart_view.h"
#include "screens/ask/conversation_list.h"
#include "screens/ask/message_view.h"
#include "screens/ask/voice_bar.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/assistant_replies.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/app/support/worker_gate.h"
#include "tests/support/fake_openai.h"
#include "tests/support/fake_realtime.h"
#include "tests/support/layout_memory.h"

using namespace orvane;
using namespace orvane::app;
using nlohmann::json;
using orvane::app::testing::AssistantWorld;
using orvane::app::testing::pcm;
using orvane::app::testing::settleLayout;
using orvane::app::testing::snapshotDir;
using orvane::app::testing::streamed;
using orvane::app::testing::textMessage;
using orvane::app::testing::waitPastTimers;
using orvane::app::testing::wavFile;
using orvane::app::testing::WorkerGate;

namespace {

// A conversation of `questions` questions, each answered in `answer` characters.
ChatTranscript conversationOf(const std::string& title, int questions, std::size_t answer = 400) {
  ChatTranscript saved = ChatTranscript::make(title);
  for (int i = 0; i < questions; ++i) {
    saved.messages.push_back(ChatTranscript::Message::make("user", "Question " + std::to_string(i)));
    saved.messages.push_back(ChatTranscript::Message::make(
        "assistant", "Answer " + std::to_string(i) + " " + std::string(answer, 'a')));
  }
  return saved;
}

}  // namespace

class AskScreenTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AssistantWorld> world;
  FakeOpenAI* fake = nullptr;
  AppModel* model = nullptr;
  std::unique_ptr<AskScreen> screen;

  Conversations& chats() { return model->conversations(); }
  QList<MessageView*> views() { return screen->findChildren<MessageView*>(); }
  static QScrollBar* bar(QScrollArea* scroll) { return scroll->verticalScrollBar(); }
  // Starts a voice conversation that reads `spoken` from a demo file at `demo`, checks what shows
  // while it connects, and waits until it listens.
  void startDemoVoice(FakeRealtimeServer& server, const QString& demo, const std::string& spoken,
                      const std::function<void()>& whileConnecting, bool* microphoneAsked = nullptr) {
    {
      QFile file(demo);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray::fromStdString(wavFile(spoken)));
    }
    chats().setOptions({server.baseURL(), true, [microphoneAsked] {
                          if (microphoneAsked) *microphoneAsked = true;
                          return false;
                        }});
    chats().setVoiceDemoFile(demo.toStdString());

    screen->findChild<QPushButton*>("welcomeVoice")->click();
    whileConnecting();
    QTRY_VERIFY(chats().engine());
    QVERIFY(server.waitForClient());
    server.send({{"type", "session.created"}});
    auto update = server.nextMessage();
    QVERIFY(update && (*update)["type"] == "session.update");
    server.send({{"type", "session.updated"}});
    QTRY_COMPARE_WITH_TIMEOUT(model->voiceState(), AppModel::VoiceState::listening, 60000);
  }
  // A saved conversation of `questions` short questions, each with a 400-character answer,
  // opened and shown.
  void openLong(int questions) {
    ChatStore store(model->library()->paths());
    ChatTranscript saved = ChatTranscript::make("Long");
    for (int i = 0; i < questions; ++i) {
      saved.messages.push_back(ChatTranscript::Message::make("user", "Question " + std::to_string(i)));
      saved.messages.push_back(ChatTranscript::Message::make("assistant", std::string(400, 'a')));
    }
    store.save(saved);
    chats().reloadList();
    chats().openChat(saved.id);
    QTRY_VERIFY(!chats().opening());
    screen->flushTranscript();
  }
  ConversationList* historyList() { return testing::child<ConversationList>(*screen, "historyList"); }
  QListWidgetItem* rowOf(const UUID& id) {
    for (int i = 0; i < historyList()->count(); ++i)
      if (ConversationList::idOf(historyList()->item(i)) == id) return historyList()->item(i);
    return nullptr;
  }
  QString shownPage() {
    return testing::child<QStackedWidget>(*screen, "askContent")->currentWidget()->objectName();
  }
  // Saved as another run of the program left them, newest first in the list, and listed.
  std::vector<UUID> saveAndList(const std::vector<ChatTranscript>& conversations) {
    ChatStore store(model->library()->paths());
    std::vector<UUID> ids;
    for (const auto& conversation : conversations) {
      store.save(conversation);
      ids.push_back(conversation.id);
    }
    chats().reloadList();
    return ids;
  }
  void clickRow(QListWidgetItem* item) {
    QTest::mouseClick(historyList()->viewport(), Qt::LeftButton, {},
                      historyList()->visualItemRect(item).center());
  }
  void snapshot(const QString& name) {
    screen->flushTranscript();
    QVERIFY(settleLayout(*screen));
    screen->grab().save(snapshotDir() + "/" + name + ".png");
  }

 private slots:
  void init() {
    world = std::make_unique<AssistantWorld>();
    fake = &world->fake;
    model = world->model.get();
    QCOMPARE(model->selection(), std::optional(SidebarItem::ask));
    screen = std::make_unique<AskScreen>(*model);
    screen->resize(1100, 800);
    screen->show();
  }

  void cleanup() {
    screen.reset();
    world.reset();
  }

  // In the room a 1100-wide window leaves beside the conversation list, the suggestions wrap
  // inside the page: nothing runs off its right edge.
  void welcomeFitsANarrowPane() {
    screen->resize(650, 700);
    QCoreApplication::processEvents();
    auto* welcome = screen->findChild<QScrollArea*>("askWelcome");
    const int room = welcome->viewport()->width();
    QVERIFY2(welcome->widget()->width() <= room, qPrintable(QString::number(welcome->widget()->width())));
    for (auto* cell : welcome->findChildren<QWidget*>("suggestion")) {
      const QRect at(cell->mapTo(welcome->viewport(), QPoint()), cell->size());
      QVERIFY(at.right() < room);
    }
  }

  void welcomeThenAnsweredQuestion() {
    auto* content = screen->findChild<QStackedWidget*>();
    QCOMPARE(content->currentIndex(), 0);
    QVERIFY(!screen->findChild<QWidget*>("askHistory")->isVisible());
    snapshot("ask-empty");

    const std::string doc = model->documents().first().id.toStdString();
    fake->enqueue(streamed(
        json::array({json{{"type", "function_call"},
                          {"name", "make_chart"},
                          {"call_id", "c1"},
                          {"arguments", json{{"title", "LDL"},
                                             {"kind", "line"},
                                             {"series", json::array({{{"label", "LDL"},
                                                                      {"sql",
                                                                       "SELECT '2023-03-05', 3.4 UNION ALL "
                                                                       "SELECT '2024-06-01', 2.9"},
                                                                      {"unit", "mmol/L"}}})}}
                                            .dump()}}})));
    fake->enqueue(streamed(json::array({textMessage("Your LDL fell to **2.9** (orvane://doc/" + doc +
                                                    "?page=1).\n\nFollow-ups:\n- What is a good LDL?")})));
    auto* composer = screen->findChild<QPlainTextEdit*>("composer");
    composer->setFocus();
    QTest::keyClicks(composer, "How has my LDL changed?");
    QTest::keyClick(composer, Qt::Key_Return);
    QVERIFY(composer->toPlainText().isEmpty());
    QVERIFY(screen->findChild<QToolButton*>("stopButton")->isVisibleTo(screen.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!chats().busy(), 20000);
    screen->flushTranscript();
    // Sections replaced while the answer streamed are deleted later; only what is shown counts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    QCOMPARE(content->currentIndex(), 1);
    QCOMPARE(views().size(), 2);
    QCOMPARE(screen->findChildren<ChatChartView*>().size(), 1);
    auto* header = screen->findChild<QToolButton*>("stepHeader");
    QVERIFY(header);
    QCOMPARE(header->text(), QStringLiteral("Looked up 1 thing"));
    const auto chips = screen->findChildren<QToolButton*>("sourceChip");
    QCOMPARE(chips.size(), 1);
    QVERIFY(chips[0]->text().contains(model->documents().first().title.left(10).replace("&", "&&")));
    QVERIFY(screen->findChild<QWidget*>("followUp"));
    // Listed once the answer's save is written.
    QTRY_VERIFY(screen->findChild<QWidget*>("askHistory")->isVisible());
    QCOMPARE(screen->findChild<QListWidget*>("historyList")->count(), 1);
    snapshot("ask-conversation");

    // A source chip opens its document on the Documents screen.
    chips[0]->click();
    QCOMPARE(model->selection(), std::optional(SidebarItem::documents));
  }

  // At the end of an answer, opening its chart's table leaves the card where it is: the table
  // opens under it instead of the transcript following its new end.
  void openingAChartTableKeepsTheCardInPlace() {
    screen->resize(1100, 600);
    fake->enqueue(streamed(json::array(
        {json{{"type", "function_call"},
              {"name", "make_chart"},
              {"call_id", "c1"},
              {"arguments",
               json{{"title", "LDL"},
                    {"kind", "line"},
                    {"series",
                     json::array({{{"label", "LDL"},
                                   {"sql",
                                    "SELECT '2023-03-05', 3.4 UNION ALL SELECT '2023-09-01', 3.1 UNION ALL "
                                    "SELECT '2024-06-01', 2.9"},
                                   {"unit", "mmol/L"}}})}}
                   .dump()}}})));
    fake->enqueue(streamed(json::array({textMessage("Your LDL fell to **2.9**.")})));
    screen->send("How has my LDL changed?");
    QTRY_VERIFY_WITH_TIMEOUT(!chats().busy(), 20000);
    screen->flushTranscript();
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    auto* toggle = screen->findChild<QToolButton*>("chartTableToggle");
    QVERIFY(scroll && toggle);
    QTRY_VERIFY(bar(scroll)->maximum() > 0 && bar(scroll)->value() == bar(scroll)->maximum());
    // The card's place is read once the transcript has laid out its last answer.
    QVERIFY(settleLayout(*screen));
    QVERIFY(bar(scroll)->value() == bar(scroll)->maximum());
    const QRect viewport = scroll->viewport()->rect();
    const QPoint before = toggle->mapTo(scroll->viewport(), QPoint());
    QVERIFY(viewport.contains(QRect(before, toggle->size())));
    const int maximum = bar(scroll)->maximum();
    toggle->click();
    auto* table = screen->findChild<QWidget*>("chartTable");
    QVERIFY(table && table->isVisible());
    QTRY_VERIFY(bar(scroll)->maximum() > maximum);
    screen->flushTranscript();
    QVERIFY(settleLayout(*screen));
    QCOMPARE(toggle->mapTo(scroll->viewport(), QPoint()), before);
  }

  // A damaged or hand-edited file can hold two messages under one id: each gets a view, and
  // leaving the conversation takes both away.
  void messagesSharingAnIdLeaveNoViewBehind() {
    const ChatStore store(model->library()->paths());
    ChatTranscript damaged = ChatTranscript::make("Damaged");
    const auto question = ChatTranscript::Message::make("user", "Twice the same id?");
    damaged.messages = {question, ChatTranscript::Message::make("assistant", "First answer."), question,
                        ChatTranscript::Message::make("assistant", "Second answer.")};
    damaged.messages[2].text = "Asked again under the same id";
    ChatTranscript other = ChatTranscript::make("Other");
    other.messages = {ChatTranscript::Message::make("user", "Another question"),
                      ChatTranscript::Message::make("assistant", "Another answer.")};
    store.save(damaged);
    store.save(other);
    chats().reloadList();

    const auto shownViews = [&] {
      screen->flushTranscript();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QStringList texts;
      for (MessageView* view : views())
        if (view->isVisibleTo(screen.get())) texts << QString::fromStdString(view->message().text);
      texts.sort();
      return texts;
    };
    chats().openChat(damaged.id);
    QTRY_VERIFY(!chats().opening());
    QCOMPARE(shownViews(), (QStringList{"Asked again under the same id", "First answer.", "Second answer.",
                                        "Twice the same id?"}));
    chats().openChat(other.id);
    QTRY_VERIFY(!chats().opening());
    QCOMPARE(shownViews(), (QStringList{"Another answer.", "Another question"}));
  }

  void streamedChangesShareOneRelayout() {
    const int before = screen->transcriptRelayouts();
    for (int i = 0; i < 50; ++i) emit chats().revisionChanged();
    QCOMPARE(screen->transcriptRelayouts(), before);
    QTRY_COMPARE(screen->transcriptRelayouts(), before + 1);
    QVERIFY(waitPastTimers(std::chrono::milliseconds(60)));  // proves that no second relayout follows
    QCOMPARE(screen->transcriptRelayouts(), before + 1);
  }

  // A streamed answer's frame lays its text out in blocks of hundreds of kilobytes (the glyphs of a
  // 25,000-character answer), made and let go of frame after frame on the GUI thread. Made again,
  // such a block comes from memory the process holds: no frame faults in fresh pages for it, as
  // each did while the allocator mapped every block over 128 KB on its own.
  void aFramesLayoutMemoryIsReused() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the sanitizer's allocator keeps freed blocks aside on purpose");
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    QSKIP("the sanitizer's allocator keeps freed blocks aside on purpose");
#endif
#endif
    // The program without the sanitizer checks the same with the allocator setting alone
    // (tests/unsanitized); here it holds with the whole screen's model made.
    const long fresh = fixtures::pagesFaultedInByFrames(20);
    QVERIFY2(fresh < static_cast<long>(fixtures::layoutBlock / fixtures::pageSize),
             qPrintable(QString::number(fresh) + " pages faulted in"));
  }

  void sendRules_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("askShown");
    QTest::addColumn<bool>("sent");
    QTest::newRow("blank") << " \n\t " << true << false;
    QTest::newRow("other screen shown") << "Hello?" << false << false;
    QTest::newRow("trimmed") << "  Hello?  " << true << true;
  }
  void sendRules() {
    QFETCH(QString, text);
    QFETCH(bool, askShown);
    QFETCH(bool, sent);
    qunsetenv("OPENAI_API_KEY");  // an error reply is enough to see what was sent
    if (!askShown) model->setSelection(SidebarItem::documents);
    auto* composer = screen->findChild<QPlainTextEdit*>("composer");
    composer->setPlainText(text);
    screen->send(composer->toPlainText());
    QCOMPARE(chats().messages().empty(), !sent);
    QCOMPARE(composer->toPlainText().isEmpty(), sent);
    if (sent) QCOMPARE(chats().messages()[0].text, std::string("Hello?"));
  }

  // A question typed while a saved conversation opens waits for it, and the composer says so;
  // once the conversation shows, the question stands in it and the composer is as before.
  void aQuestionWaitsForTheOpeningConversation() {
    qunsetenv("OPENAI_API_KEY");  // an error reply is enough to see where the question went
    ChatStore store(model->library()->paths());
    ChatTranscript saved = ChatTranscript::make("Saved");
    saved.messages = {ChatTranscript::Message::make("user", "Earlier"),
                      ChatTranscript::Message::make("assistant", "Answered")};
    store.save(saved);
    chats().reloadList();
    auto* composer = screen->findChild<QPlainTextEdit*>("composer");
    auto* sendButton = screen->findChild<QToolButton*>("sendButton");
    const QString usual = composer->placeholderText();
    chats().openChat(saved.id);
    screen->send(QStringLiteral("Where does this go?"));
    QVERIFY(composer->toPlainText().isEmpty());
    QVERIFY(composer->placeholderText().startsWith(QStringLiteral("Opening the conversation")));
    composer->setPlainText(QStringLiteral("Another"));
    QVERIFY(!sendButton->isEnabled());
    screen->send(composer->toPlainText());  // one question waits at a time
    QCOMPARE(composer->toPlainText(), QStringLiteral("Another"));
    QTRY_COMPARE(chats().messages().size(), std::size_t(4));
    QCOMPARE(chats().chat().id, saved.id);
    QCOMPARE(chats().messages()[2].text, std::string("Where does this go?"));
    QCOMPARE(composer->placeholderText(), usual);
    QVERIFY(sendButton->isEnabled());
  }

  // A question of any length wraps inside the transcript: the page is never wider than what shows
  // it, at the Ask screen's width in a window of 1,100 and of 1,440 points, conversation list shown.
  void longQuestionsWrap_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("question");
    const QString sentence =
        QStringLiteral("How has my LDL cholesterol changed since the statin was started? ");
    for (int width : {860, 1200}) {
      const QByteArray at = QByteArray::number(width);
      QTest::newRow(at + " one word") << width << QStringLiteral("LDL?");
      QTest::newRow(at + " one line") << width << sentence.trimmed();
      QTest::newRow(at + " two lines") << width << sentence.repeated(2);
      QTest::newRow(at + " a paragraph") << width << sentence.repeated(12);
      QTest::newRow(at + " line breaks") << width << (sentence + "\n").repeated(4);
      QTest::newRow(at + " one long word") << width << "https://example.com/" + QString(300, u'x');
    }
  }
  void longQuestionsWrap() {
    QFETCH(int, width);
    QFETCH(QString, question);
    qunsetenv("OPENAI_API_KEY");  // an error reply follows the question; saved, the list shows
    screen->resize(width, 700);
    screen->send(question);
    chats().persist(true);
    screen->flushTranscript();
    QTRY_VERIFY(screen->findChild<QWidget*>("askHistory")->isVisible());
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    QTRY_VERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    QVERIFY(!scroll->horizontalScrollBar()->isVisible());
    auto* bubble = screen->findChild<QWidget*>("userText");
    QVERIFY(bubble);
    const QRect shown = QRect(bubble->mapTo(scroll->viewport(), QPoint(0, 0)), bubble->size());
    QVERIFY2(scroll->viewport()->rect().contains(shown.topRight()),
             qPrintable(QString::number(shown.right())));
    // At least 80 points stay free on the bubble's left; a short question keeps to one line.
    QVERIFY(shown.left() >= 80);
    if (question.size() < 10) QVERIFY(bubble->height() < 2 * bubble->fontMetrics().lineSpacing());
  }

  // A long conversation opens with only the messages near its end built, one spacer standing in
  // for each run of the others; scrolling builds them as they come into view and keeps what the
  // user reads in place.
  void longConversationIsBuiltAsItShows() {
    ChatStore store(model->library()->paths());
    ChatTranscript saved = ChatTranscript::make("Long");
    for (int i = 0; i < 150; ++i) {
      saved.messages.push_back(ChatTranscript::Message::make("user", "Question " + std::to_string(i)));
      saved.messages.push_back(ChatTranscript::Message::make(
          "assistant", "Answer " + std::to_string(i) + ": " + std::string(300, 'a') + " **bold** end."));
    }
    store.save(saved);
    chats().reloadList();
    chats().openChat(saved.id);
    QTRY_VERIFY(!chats().opening());
    screen->flushTranscript();
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    auto* bar = scroll->verticalScrollBar();
    QVERIFY(settleLayout(*screen));  // the scroll to the end that opening asks for
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(screen->transcriptView(299));
    QVERIFY2(views().size() < 40, qPrintable(QString::number(views().size())));
    QVERIFY(!screen->transcriptView(0));

    // The messages follow each other 20 points apart, built or not, and the column ends with the
    // last one: the spacers take exactly the room their runs would. The column holds the views
    // and at most one spacer more than there are views, not one widget per message.
    QWidget* column = screen->transcriptView(299)->parentWidget();
    const auto laidOut = [&] {
      for (qsizetype i = 0; i + 1 < 300; ++i) {
        const QRect area = screen->transcriptArea(i);
        const QRect next = screen->transcriptArea(i + 1);
        if (area.height() <= 0 || next.top() != area.bottom() + 1 + 20)
          return QStringLiteral("message %1 at %2+%3, the next at %4")
              .arg(i)
              .arg(area.top())
              .arg(area.height())
              .arg(next.top());
      }
      const int end = screen->transcriptArea(299).bottom() + 1;
      if (end > column->height()) return QStringLiteral("the last message ends outside the column");
      const auto spacers = [&] {
        qsizetype shown = 0;
        for (QWidget* spacer : screen->findChildren<QWidget*>("transcriptSpacer"))
          shown += spacer->isVisible() ? 1 : 0;
        return shown;
      }();
      const qsizetype built = views().size();
      if (spacers < 1 || spacers > built + 1)
        return QStringLiteral("%1 spacers for %2 views").arg(spacers).arg(built);
      return QString();
    };
    QCOMPARE(laidOut(), QString());

    // Somewhere in the middle: the message at the top stays where it was as views replace the
    // estimates around it.
    const auto atTop = [&]() -> std::pair<qsizetype, int> {
      for (qsizetype i = 0; i < 300; ++i) {
        const QRect area = screen->transcriptArea(i).translated(column->mapTo(scroll->viewport(), QPoint()));
        if (area.bottom() >= 0) return {i, area.top()};
      }
      return {-1, 0};
    };
    bar->setValue(bar->maximum() / 2);
    const auto before = atTop();  // estimates still: the views are built on the next turn
    QVERIFY(!screen->transcriptView(before.first));
    QVERIFY(settleLayout(*screen));
    const auto after = atTop();
    QCOMPARE(after.first, before.first);
    QVERIFY(std::abs(after.second - before.second) <= 1);
    QVERIFY(screen->transcriptView(after.first));
    QCOMPARE(laidOut(), QString());
    // The views built in the middle stand between two runs of estimates.
    QVERIFY(!screen->transcriptView(0));

    bar->setValue(0);
    QTRY_VERIFY(screen->transcriptView(0));
    QCOMPARE(bar->value(), 0);
    QVERIFY(views().size() < 100);
    QCOMPARE(laidOut(), QString());

    // A narrower window wraps every text anew; the estimates follow it.
    qsizetype unbuilt = 1;
    while (unbuilt < 300 && screen->transcriptView(unbuilt)) unbuilt += 2;
    QVERIFY(unbuilt < 300);
    const int wide = screen->transcriptArea(unbuilt).height();
    screen->resize(700, 800);
    QTRY_VERIFY(screen->transcriptArea(unbuilt).height() > wide);
    QCOMPARE(laidOut(), QString());
    QCOMPARE(bar->value(), 0);
  }

  // A transcript of 400 messages, charts among them, holds views only for what is near the
  // screen wherever it is read: scrolled to its start, the views at its end are let go of (their
  // chart's points with them), and coming back finds each message where it was measured, with the
  // step list the reader opened still open.
  void longTranscriptHoldsViewsNearTheScreen() {
    ChatChart chart{"Pulse", "line", {{"Pulse", "/min", "apple_health", {}}}};
    for (int i = 0; i < 60; ++i)
      chart.series[0].points.push_back(
          {"2024-01-" + QString::number(i % 28 + 1).rightJustified(2, '0').toStdString(), 60.0 + i,
           std::nullopt, std::nullopt, std::nullopt});
    const ChatStep charted = ChatStep::make("make_chart", "Charted: Pulse", "Pulse", "Chart", chart);
    ChatTranscript saved = ChatTranscript::make("Long, with charts");
    for (int i = 0; i < 200; ++i) {
      saved.messages.push_back(ChatTranscript::Message::make("user", "Question " + std::to_string(i)));
      auto answer = ChatTranscript::Message::make("assistant", "Answer " + std::to_string(i) + ".");
      if (i % 3 == 0) answer.steps.push_back(charted);
      saved.messages.push_back(std::move(answer));
    }
    ChatStore(model->library()->paths()).save(saved);
    chats().reloadList();
    screen->resize(1100, 700);
    chats().openChat(saved.id);
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    auto* bar = scroll->verticalScrollBar();
    QTRY_COMPARE(chats().messages().size(), std::size_t(400));
    screen->flushTranscript();
    QVERIFY(settleLayout(*screen));
    QTRY_VERIFY(screen->transcriptView(399) && bar->value() == bar->maximum());
    const auto live = [&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return views().size();
    };
    // About a window and a half of messages at most, whichever part is read.
    const qsizetype bound = 30;
    QVERIFY2(live() < bound, qPrintable(QString::number(live())));

    // The reader opens the steps of the last charted answer.
    qsizetype opened = 399;
    while (chats().messages()[static_cast<std::size_t>(opened)].steps.empty()) --opened;
    QVERIFY(screen->transcriptView(opened));
    auto* header = screen->transcriptView(opened)->findChild<QToolButton*>("stepHeader");
    QVERIFY(header);
    header->click();
    QVERIFY(settleLayout(*screen));
    const int lastHeight = screen->transcriptArea(399).height();
    const int openedHeight = screen->transcriptArea(opened).height();

    for (const int quarter : {3, 2, 1}) {
      bar->setValue(bar->maximum() * quarter / 4);
      QVERIFY(settleLayout(*screen));
      QTRY_VERIFY(live() < bound);
    }
    bar->setValue(0);
    QTRY_VERIFY(screen->transcriptView(0));
    QVERIFY(settleLayout(*screen));
    QVERIFY2(live() < bound, qPrintable(QString::number(live())));
    QVERIFY(!screen->transcriptView(399));
    QVERIFY(!screen->transcriptView(opened));
    // Only the charts of the views near the screen keep their points converted.
    // (and the newest few of the conversation, read with it),
    QVERIFY(ChatChartData::chartsInUse() <= std::size_t(screen->findChildren<ChatChartView*>().size()) + 6);
    // and only they keep their points in memory: one in the middle was shown while scrolling.
    QVERIFY(!chats().messages()[199].steps[0].chart.isDecoded());
    QCOMPARE(bar->value(), 0);
    // Let go of, the last messages keep the heights their views had.
    QCOMPARE(screen->transcriptArea(399).height(), lastHeight);
    QCOMPARE(screen->transcriptArea(opened).height(), openedHeight);

    bar->setValue(bar->maximum());
    QTRY_VERIFY(screen->transcriptView(399));
    QVERIFY(settleLayout(*screen));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(!screen->transcriptView(0));
    QVERIFY(live() < bound);
    QVERIFY(screen->transcriptView(opened));
    auto* list = screen->transcriptView(opened)->findChild<QWidget*>("stepList");
    QVERIFY(list && list->isVisibleTo(screen->transcriptView(opened)));
  }

  // Answers followed at the end of the transcript: each adds views for its own messages only,
  // the views before it stay the very same widgets with the same cards, and those scrolled far
  // above are let go of, so the transcript holds as many views after twelve answers as after four.
  void answersAppendWithoutRebuildingEarlierViews() {
    screen->resize(1100, 600);
    const json chart = {
        {"title", "LDL"},
        {"kind", "line"},
        {"series", json::array({{{"label", "LDL"},
                                 {"sql",
                                  "SELECT '2023-03-05', 3.4 UNION ALL SELECT '2023-09-01', 3.1 "
                                  "UNION ALL SELECT '2024-06-01', 2.9"},
                                 {"unit", "mmol/L"}}})}};
    QList<QPointer<MessageView>> before;
    QList<QPointer<ChatChartView>> cardsBefore;
    // Each view is marked with the message it was made for: a view made later may take the address
    // of one let go of, so the mark goes with the widget, not with its address.
    const char* madeFor = "madeForMessage";
    qsizetype mostViews = 0;
    for (int q = 1; q <= 12; ++q) {
      fake->enqueue(streamed(json::array({json{{"type", "function_call"},
                                               {"name", "make_chart"},
                                               {"call_id", "c" + std::to_string(q)},
                                               {"arguments", chart.dump()}}})));
      fake->enqueue(streamed(json::array({textMessage("Answer " + std::to_string(q) + ": LDL fell.")})));
      screen->send(QStringLiteral("Question %1").arg(q));
      QTRY_VERIFY_WITH_TIMEOUT(!chats().busy() && chats().messages().size() == std::size_t(2 * q), 20000);
      screen->flushTranscript();
      QVERIFY(settleLayout(*screen));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
      QTRY_COMPARE(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
      // The views still there from before are the same widgets, showing the same messages.
      for (const QPointer<MessageView>& view : std::as_const(before))
        if (view) QCOMPARE(view->message().id, chats().messages()[view->property(madeFor).toULongLong()].id);
      for (const QPointer<ChatChartView>& card : std::as_const(cardsBefore))
        if (card) QVERIFY(card->isVisibleTo(screen.get()));
      // Every view made since is for one of the two new messages.
      for (MessageView* view : views()) {
        if (view->property(madeFor).isValid()) continue;
        qsizetype index = -1;
        for (qsizetype i = 0; i < 2 * q; ++i)
          if (screen->transcriptView(i) == view) index = i;
        QVERIFY2(index >= 2 * q - 2,
                 qPrintable(QStringLiteral("answer %1: message %2 made again").arg(q).arg(index)));
        view->setProperty(madeFor, QVariant::fromValue(static_cast<qulonglong>(index)));
      }
      before.clear();
      for (MessageView* view : views()) before.append(view);
      cardsBefore.clear();
      for (ChatChartView* card : screen->findChildren<ChatChartView*>()) cardsBefore.append(card);
      if (q == 4) mostViews = views().size();
    }
    QVERIFY2(views().size() <= mostViews + 2,
             qPrintable(
                 QStringLiteral("%1 views after 12 answers, %2 after 4").arg(views().size()).arg(mostViews)));
    QVERIFY(!screen->transcriptView(0));
  }

  // At the end of a long transcript, where it stands after every answer and opening, each way
  // the wheel moves it takes the view up and leaves it there: a notch, notches each handled on a
  // turn of the event loop of its own, a touchpad's small pixel steps.
  void theWheelScrollsUpFromTheEnd_data() {
    QTest::addColumn<int>("delta");  // of each event, in eighths of a degree and in pixels
    QTest::addColumn<bool>("pixels");
    QTest::addColumn<int>("events");
    QTest::newRow("one notch") << 120 << false << 1;
    QTest::newRow("three notches, a turn each") << 120 << false << 3;
    QTest::newRow("pixel steps of 10") << 10 << true << 4;
    QTest::newRow("pixel steps of 30") << 30 << true << 2;
  }
  void theWheelScrollsUpFromTheEnd() {
    QFETCH(int, delta);
    QFETCH(bool, pixels);
    QFETCH(int, events);
    openLong(60);
    QVERIFY(settleLayout(*screen));
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    QScrollBar* bar = scroll->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    const int end = bar->value();

    QWidget* viewport = scroll->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    for (int i = 0; i < events; ++i) {
      QWheelEvent wheel(at, viewport->mapToGlobal(at), pixels ? QPoint(0, delta) : QPoint(), QPoint(0, delta),
                        Qt::NoButton, Qt::NoModifier, pixels ? Qt::ScrollUpdate : Qt::NoScrollPhase, false);
      QApplication::sendEvent(viewport, &wheel);
      for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }
    const int moved = bar->value();
    QVERIFY2(moved < end, qPrintable(QStringLiteral("at %1, the end at %2").arg(moved).arg(end)));
    // The builds the move asked for, and a frame of the transcript, leave it where the wheel put it.
    QVERIFY(settleLayout(*screen));
    screen->flushTranscript();
    QVERIFY(settleLayout(*screen));
    QCOMPARE(bar->value(), moved);
  }

  // A wheel notch made while an answer streams, right after the transcript showed a change and
  // asked to show its end on the next turn of the event loop: the view stays where the wheel put it.
  void aWheelNotchWhileAnAnswerStreamsStays() {
    openLong(60);
    QVERIFY(settleLayout(*screen));
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    QScrollBar* bar = scroll->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    fake->enqueue(streamed(json::array({textMessage(std::string(600, 'b'))})));
    chats().send(QStringLiteral("And the trend?"));
    QVERIFY(chats().busy());
    screen->flushTranscript();  // the new question shows, its end asked for on the next turn
    QWidget* viewport = scroll->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    const int moved = bar->value();
    QVERIFY(moved < bar->maximum());
    QTRY_VERIFY_WITH_TIMEOUT(!chats().busy(), 20000);
    screen->flushTranscript();
    QVERIFY(settleLayout(*screen));
    QVERIFY2(bar->value() < bar->maximum(),
             qPrintable(QStringLiteral("at %1, the end at %2").arg(bar->value()).arg(bar->maximum())));
    QCOMPARE(bar->value(), moved);
  }

  // Turns streaming into a long conversation: followed while the user is at the end, left
  // alone once they move away from it, by any distance. The spoken answer's
  // transcript arrives piece by piece, as the test sends it.
  void streamingIntoALongConversation() {
    openLong(100);
    FakeRealtimeServer server;
    QTemporaryDir dir;
    startDemoVoice(server, dir.path() + "/demo.wav", pcm(1000, 4800), [] {});
    if (QTest::currentTestFailed()) return;
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    auto* bar = scroll->verticalScrollBar();
    int sent = 0;
    const auto say = [&](int lines) {
      for (int i = 0; i < lines; ++i)
        server.send({{"type", "response.output_audio_transcript.delta"},
                     {"item_id", "a1"},
                     {"delta", "Line " + std::to_string(++sent) + " of the spoken answer.\n"}});
      const std::string ends = "Line " + std::to_string(sent) + " of the spoken answer.\n";
      QTRY_VERIFY(chats().messages().size() == 201 && chats().messages().back().text.ends_with(ends));
      screen->flushTranscript();
      for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents();
    };
    // What the window shows of the transcript, painted piece by piece, is what a full redraw
    // of it shows.
    const auto shownAsDrawn = [&] {
      const QRect area(scroll->viewport()->mapTo(screen.get(), QPoint()), scroll->viewport()->size());
      const QImage shown = screen->screen()->grabWindow(screen->winId()).toImage().copy(area);
      const QImage drawn = screen->grab(area).toImage();
      return shown.convertToFormat(QImage::Format_RGB32) == drawn.convertToFormat(QImage::Format_RGB32);
    };
    say(1);
    QTRY_COMPARE(bar->value(), bar->maximum());
    say(6);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(shownAsDrawn());

    bar->setValue(bar->maximum() - 400);
    QCoreApplication::sendPostedEvents();
    const int reading = bar->value();
    const int end = bar->maximum();
    say(12);
    QTRY_VERIFY(bar->maximum() > end);
    QCOMPARE(bar->value(), reading);

    // A move away from the end stops following, however near the end it stays; back at the end,
    // the transcript follows again.
    bar->setValue(bar->maximum() - 40);
    QCoreApplication::sendPostedEvents();
    const int near = bar->value();
    say(6);
    QCOMPARE(bar->value(), near);
    bar->setValue(bar->maximum());
    say(6);
    QTRY_COMPARE(bar->value(), bar->maximum());
    for (int piece = 0; piece < 5; ++piece) {
      say(1);
      QCOMPARE(bar->value(), bar->maximum());
      QVERIFY2(shownAsDrawn(), qPrintable(QStringLiteral("after piece %1").arg(piece)));
    }
    QVERIFY(screen->transcriptView(200));
    model->stopVoice();
  }

  // For a person to look at: a long conversation whose newest question runs over several lines,
  // at the Ask screen's width in the smallest window (1,100 × 700), light and dark.
  void longConversationSnapshots_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
  }
  void longConversationSnapshots() {
    QFETCH(bool, dark);
    ChatStore store(model->library()->paths());
    ChatTranscript saved = ChatTranscript::make("Cholesterol over the years");
    const std::string question =
        "My LDL cholesterol was 4.8 mmol/L in March 2024 and 2.3 mmol/L in April 2025, after the statin was "
        "started. How has it changed over all my panels since 2020, which documents show it, and is the drop "
        "large enough that I should ask my doctor whether the dose can stay as it is?";
    for (int i = 0; i < 60; ++i) {
      saved.messages.push_back(ChatTranscript::Message::make("user", i == 59 ? question : "What about HDL?"));
      auto answer = ChatTranscript::Message::make(
          "assistant",
          "Your **HDL** stayed between 1.3 and 1.5 mmol/L in every panel since 2020 (*no flag*). "
          "The latest value, 1.4 mmol/L, is from the panel of 22 April 2025.\n\n- 2020: 1.3\n- "
          "2025: 1.4");
      answer.followUps = {"What raises HDL?", "Show my LDL on a chart"};
      saved.messages.push_back(answer);
    }
    store.save(saved);
    chats().reloadList();
    screen.reset();
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    screen = std::make_unique<AskScreen>(*model);
    screen->resize(860, 700);
    screen->show();
    chats().openChat(saved.id);
    QTRY_VERIFY(!chats().opening());
    screen->flushTranscript();
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    QTRY_COMPARE(scroll->verticalScrollBar()->value(), scroll->verticalScrollBar()->maximum());
    QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
    snapshot(dark ? "ask-long-conversation-dark" : "ask-long-conversation-light");
    bar(scroll)->setValue(bar(scroll)->maximum() - 900);
    QVERIFY(settleLayout(*screen));
    snapshot(dark ? "ask-long-conversation-scrolled-dark" : "ask-long-conversation-scrolled-light");
    Palettes::apply(Appearance::light);
  }

  // The conversation list by keyboard: the highlight starts at the conversation shown, and each
  // key chooses a row, which opens it as a click does; Return and Space open the highlighted row
  // when the page shows something else (here, a row that could not be read and was mended since).
  void theConversationListFollowsTheKeyboard_data() {
    QTest::addColumn<int>("from");  // the row clicked first
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("to");  // the row opened and highlighted
    QTest::newRow("down") << 0 << int(Qt::Key_Down) << 1;
    QTest::newRow("down from the middle") << 1 << int(Qt::Key_Down) << 2;
    QTest::newRow("up") << 2 << int(Qt::Key_Up) << 1;
    QTest::newRow("end") << 0 << int(Qt::Key_End) << 3;
    QTest::newRow("home") << 3 << int(Qt::Key_Home) << 0;
  }
  void theConversationListFollowsTheKeyboard() {
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, to);
    saveAndList({conversationOf("Oldest", 2), conversationOf("Older", 2), conversationOf("Newer", 2),
                 conversationOf("Newest", 2)});
    ConversationList* list = historyList();
    QCOMPARE(list->count(), 4);
    const auto idAt = [&](int row) { return *ConversationList::idOf(list->item(row)); };
    clickRow(list->item(from));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == idAt(from));
    QCOMPARE(list->currentRow(), from);
    QTest::keyClick(list, Qt::Key(key));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == idAt(to));
    screen->flushTranscript();
    // The list follows the conversation in place: the highlight and the keyboard's place stay.
    QCOMPARE(list->currentRow(), to);
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(to)});
    QCOMPARE(shownPage(), QStringLiteral("askTranscript"));
  }

  void returnAndSpaceOpenTheHighlightedRow_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("space") << int(Qt::Key_Space);
  }
  void returnAndSpaceOpenTheHighlightedRow() {
    QFETCH(int, key);
    const ChatTranscript saved = conversationOf("Mended later", 3);
    const auto ids = saveAndList({saved});
    const ChatStore store(model->library()->paths());
    const auto file = store.fileURL(saved.id);
    const std::string whole = *text::readFile(file);
    std::filesystem::resize_file(file, whole.size() / 2);
    clickRow(historyList()->item(0));
    QTRY_COMPARE(shownPage(), QStringLiteral("askUnreadable"));
    QCOMPARE(historyList()->currentRow(), 0);
    text::writeFileAtomically(file, whole);
    QTest::keyClick(historyList(), Qt::Key(key));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == saved.id);
    screen->flushTranscript();
    QCOMPARE(shownPage(), QStringLiteral("askTranscript"));
    QCOMPARE(historyList()->item(0)->data(ConversationList::unreadableRole).toBool(), false);
  }

  // A click in the gap between two rows changes nothing: the conversation shown stays highlighted.
  void aClickBetweenRowsKeepsTheHighlight() {
    saveAndList({conversationOf("First", 2), conversationOf("Second", 2), conversationOf("Third", 2)});
    ConversationList* list = historyList();
    clickRow(list->item(1));
    const UUID shown = *ConversationList::idOf(list->item(1));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == shown);
    QVERIFY(settleLayout(*screen));
    const QRect upper = list->visualItemRect(list->item(1));
    const QRect lower = list->visualItemRect(list->item(2));
    QVERIFY2(lower.top() - upper.bottom() > 2, "no gap between the rows");
    const QPoint gap(upper.center().x(), (upper.bottom() + lower.top()) / 2);
    QVERIFY(!list->itemAt(gap));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, gap);
    QCoreApplication::processEvents();
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(chats().chat().id, shown);
    // Nor does Ctrl with a click on the highlighted row take the highlight away.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, upper.center());
    QCoreApplication::processEvents();
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(1)});
  }

  // A conversation whose file cannot be read says so where it would show, with the reason, and
  // the list marks it; the conversation shown before stays current. A question asked while it was
  // read goes into the conversation shown, which says beside it that the chosen one could not be read.
  void anUnreadableConversationSaysWhy_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("ask");
    QTest::addColumn<QString>("reason");
    QTest::newRow("cut in half") << "cut" << false << "cut short";
    QTest::newRow("64 KB of zeros in the middle") << "zeros" << false << "damaged";
    QTest::newRow("zeros, a question asked while it opened") << "zeros" << true << "damaged";
  }
  void anUnreadableConversationSaysWhy() {
    QFETCH(QString, damage);
    QFETCH(bool, ask);
    QFETCH(QString, reason);
    qunsetenv("OPENAI_API_KEY");  // an error reply is enough to see where the question went
    const ChatTranscript good = conversationOf("Readable", 2);
    const ChatTranscript bad = conversationOf("Damaged", 200, 1000);  // about 250 KB
    saveAndList({good, bad});
    const ChatStore store(model->library()->paths());
    const auto file = store.fileURL(bad.id);
    const auto size = std::filesystem::file_size(file);
    QVERIFY(size > 3 * 65536);
    if (damage == "cut") {
      std::filesystem::resize_file(file, size / 2);
    } else {
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(size / 2 - 32768));
      const std::string zeros(65536, '\0');
      out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    clickRow(rowOf(good.id));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == good.id);

    clickRow(rowOf(bad.id));
    if (ask) screen->send(QStringLiteral("Where does this go?"));
    QTRY_VERIFY(!chats().opening());
    screen->flushTranscript();
    QCOMPARE(chats().chat().id, good.id);
    QListWidgetItem* row = rowOf(bad.id);
    QVERIFY(row);
    QCOMPARE(row->data(ConversationList::detailRole).toString(), QStringLiteral("Could not be read"));
    QVERIFY(row->data(ConversationList::unreadableRole).toBool());
    QVERIFY(!rowOf(good.id)->data(ConversationList::unreadableRole).toBool());
    const QString said = QStringLiteral("could not be read: its file ");
    if (!ask) {
      QCOMPARE(shownPage(), QStringLiteral("askUnreadable"));
      auto* page = testing::child<EmptyState>(*screen, "askUnreadable");
      QCOMPARE(page->title(), QStringLiteral("Damaged"));
      QVERIFY2(page->description().startsWith(QStringLiteral("This conversation ") + said),
               qPrintable(page->description()));
      QVERIFY2(page->description().contains(reason), qPrintable(page->description()));
      QVERIFY(page->description().endsWith('.'));
      QCOMPARE(historyList()->selectedItems(), QList<QListWidgetItem*>{row});
      QVERIFY(!testing::shown(*screen, "openFailureBar"));
    } else {
      // The developers' rule: the question goes into the conversation the window still shows.
      QTRY_COMPARE(chats().messages().size(), good.messages.size() + 2);
      QCOMPARE(chats().messages()[good.messages.size()].text, std::string("Where does this go?"));
      screen->flushTranscript();
      QCOMPARE(shownPage(), QStringLiteral("askTranscript"));
      QVERIFY(testing::shown(*screen, "openFailureBar"));
      const QString text = testing::child<QLabel>(*screen, "openFailureText")->text();
      QVERIFY2(text.contains(QStringLiteral("\u201CDamaged\u201D ") + said) && text.contains(reason),
               qPrintable(text));
      QCOMPARE(historyList()->selectedItems(), QList<QListWidgetItem*>{rowOf(good.id)});
    }
  }

  // Files damaged before a start are listed with the others from the first list on, titled by their
  // file's name, marked "Could not be read" and, chosen, say why; nothing writes over them. The list
  // says it is loading while the files' worker reads (held here behind a save).
  void conversationsDamagedBeforeAStartAreListed_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    const QString cut = QStringLiteral("its file ends before the conversation does, as if it was cut short.");
    QTest::newRow("cut in half") << "cut" << cut;
    QTest::newRow("empty") << "empty" << cut;
    QTest::newRow("zeros 40% of the way in") << "zeros"
                                             << "its file is damaged 40% of the way in.";
    QTest::newRow("a control byte 70% of the way in") << "byte"
                                                      << "its file is damaged 70% of the way in.";
    QTest::newRow("JSON that is not a conversation")
        << "other"
        << "its file does not hold a conversation as this program saves them.";
    QTest::newRow("a folder in its place") << "folder"
                                           << "its file is not an ordinary file.";
    QTest::newRow("a named pipe in its place") << "pipe"
                                               << "its file is not an ordinary file.";
  }
  void conversationsDamagedBeforeAStartAreListed() {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    qunsetenv("OPENAI_API_KEY");
    const ChatStore store(model->library()->paths());
    const ChatTranscript readable = conversationOf("Readable", 2);
    const ChatTranscript bad = conversationOf("Damaged", 200, 1000);  // about 250 KB
    store.save(readable);
    store.save(bad);
    const auto file = store.fileURL(bad.id);
    const auto size = std::filesystem::file_size(file);
    const auto overwrite = [&](std::uintmax_t at, const std::string& bytes) {
      std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
      out.seekp(static_cast<std::streamoff>(at));
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    if (damage == "cut") std::filesystem::resize_file(file, size / 2);
    if (damage == "empty") std::filesystem::resize_file(file, 0);
    if (damage == "zeros") overwrite(size * 405 / 1000, std::string(4096, '\0'));
    if (damage == "byte") overwrite(size * 705 / 1000, "\x01");
    if (damage == "other") text::writeFileAtomically(file, R"({"title": "Damaged"})");
    if (damage == "folder" || damage == "pipe") {
      std::filesystem::remove(file);
      if (damage == "folder") std::filesystem::create_directory(file);
      if (damage == "pipe") QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
    }
    const bool ordinary = std::filesystem::is_regular_file(file);
    const auto before = ordinary ? text::readFile(file) : std::nullopt;

    WorkerGate gate;
    Conversations::Options options;
    options.beforeWrite = [&gate](const UUID&) { gate.wait(); };
    chats().setOptions(options);
    const auto openGate = qScopeGuard([&] { gate.open(); });
    screen->send(QStringLiteral("Asked before the list came"));
    chats().persist(true);
    QTRY_COMPARE(gate.waiting(), 1);
    chats().afterOpen();  // the listing a start asks for
    QVERIFY(chats().listing());
    QVERIFY(testing::shown(*screen, "askHistory"));
    QVERIFY(testing::shown(*screen, "historyLoading"));
    gate.open();
    QTRY_VERIFY(!chats().listing() && chats().list().size() == 3);
    QVERIFY(!testing::shown(*screen, "historyLoading"));

    QListWidgetItem* row = rowOf(bad.id);
    QVERIFY(row);
    QCOMPARE(row->data(ConversationList::titleRole).toString(),
             QString::fromStdString(file.filename().string()));
    QCOMPARE(row->data(ConversationList::detailRole).toString(), QStringLiteral("Could not be read"));
    QVERIFY(row->data(ConversationList::unreadableRole).toBool());
    QVERIFY(!rowOf(readable.id)->data(ConversationList::unreadableRole).toBool());
    clickRow(row);
    QTRY_VERIFY(!chats().opening() && chats().openFailure());
    QCOMPARE(shownPage(), QStringLiteral("askUnreadable"));
    QCOMPARE(testing::child<EmptyState>(*screen, "askUnreadable")->description(),
             QStringLiteral("This conversation could not be read: ") + reason);

    // A save, a listing and a rename later, the file is as it was.
    chats().renameChat(bad.id, QStringLiteral("Renamed"));
    chats().reloadList();
    QVERIFY(chats().waitForFiles(20000));
    if (ordinary) {
      QCOMPARE(text::readFile(file), before);
    } else {
      QCOMPARE(std::filesystem::is_directory(file), damage == "folder");
      QCOMPARE(std::filesystem::is_fifo(file), damage == "pipe");
    }
    QVERIFY(rowOf(bad.id)->data(ConversationList::unreadableRole).toBool());
  }

  // A conversation mended on disk (its whole file put back, as a restore or another copy of the
  // program would) is readable again: listed again, or chosen again, its row loses the mark and it
  // opens.
  void aMendedConversationIsReadableAgain_data() {
    QTest::addColumn<bool>("chosen");
    QTest::newRow("listed again") << false;
    QTest::newRow("chosen again") << true;
  }
  void aMendedConversationIsReadableAgain() {
    QFETCH(bool, chosen);
    qunsetenv("OPENAI_API_KEY");
    const ChatTranscript good = conversationOf("Readable", 2);
    const ChatTranscript bad = conversationOf("Mended", 40);
    saveAndList({good, bad});
    QTRY_VERIFY(!chats().listing() && rowOf(bad.id));
    const ChatStore store(model->library()->paths());
    const auto file = store.fileURL(bad.id);
    const auto whole = text::readFile(file);
    QVERIFY(whole);
    std::filesystem::resize_file(file, whole->size() / 2);
    clickRow(rowOf(good.id));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == good.id);
    clickRow(rowOf(bad.id));
    QTRY_VERIFY(!chats().opening() && chats().openFailure());
    QVERIFY(chats().unreadable(bad.id));
    QCOMPARE(rowOf(bad.id)->data(ConversationList::detailRole).toString(),
             QStringLiteral("Could not be read"));

    text::writeFileAtomically(file, *whole);
    if (chosen) {
      clickRow(rowOf(good.id));
      QTRY_VERIFY(!chats().opening() && chats().chat().id == good.id);
      clickRow(rowOf(bad.id));
      QTRY_VERIFY(!chats().opening() && chats().chat().id == bad.id);
      QCOMPARE(chats().messages().size(), bad.messages.size());
    } else {
      chats().reloadList();
      QTRY_VERIFY(!chats().listing());
    }
    QVERIFY(!chats().unreadable(bad.id));
    QListWidgetItem* row = rowOf(bad.id);
    QVERIFY(row);
    QVERIFY(!row->data(ConversationList::unreadableRole).toBool());
    QVERIFY(row->data(ConversationList::detailRole).toString() != QStringLiteral("Could not be read"));
  }

  // A damaged file put in place of another damaged file (by a rename, which keeps the new file's
  // time) is listed with its own reason, though it has the size or the time of the one before.
  void anUnreadableFileReplacedIsListedWithItsOwnReason_data() {
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the same size, a later time") << "size"
                                                 << "its file is damaged 70% of the way in.";
    QTest::newRow("the same time, another size")
        << "time"
        << "its file ends before the conversation does, as if it was cut short.";
  }
  void anUnreadableFileReplacedIsListedWithItsOwnReason() {
    QFETCH(QString, kept);
    QFETCH(QString, reason);
    namespace fs = std::filesystem;
    const ChatStore store(model->library()->paths());
    const ChatTranscript bad = conversationOf("Damaged", 200, 1000);  // about 250 KB
    store.save(bad);
    const fs::path file = store.fileURL(bad.id);
    const auto whole = text::readFile(file);
    QVERIFY(whole);
    std::string zeros = *whole;
    zeros.replace(zeros.size() * 405 / 1000, 4096, std::string(4096, '\0'));
    text::writeFileAtomically(file, zeros);
    chats().reloadList();
    QTRY_VERIFY(!chats().listing() && chats().unreadable(bad.id));
    QCOMPARE(*chats().unreadable(bad.id), QStringLiteral("its file is damaged 40% of the way in."));

    const fs::file_time_type time = fs::last_write_time(file);
    std::string other = *whole;
    if (kept == "size")
      other[other.size() * 705 / 1000] = '\x01';
    else
      other.resize(other.size() / 2);
    const fs::path beside = file.string() + ".new";
    text::writeFileAtomically(beside, other);
    fs::last_write_time(beside, kept == "size" ? time + std::chrono::seconds(10) : time);
    fs::rename(beside, file);
    chats().reloadList();
    QTRY_VERIFY(!chats().listing());
    QVERIFY(chats().unreadable(bad.id));
    QCOMPARE(*chats().unreadable(bad.id), reason);
  }

  // A damaged file is listed by its file's time among the others, newest first.
  void anUnreadableConversationIsListedByItsFilesTime_data() {
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<int>("place");
    QTest::newRow("newest") << 50 << 0;
    QTest::newRow("between") << 250 << 2;
    QTest::newRow("oldest") << 500 << 3;
  }
  void anUnreadableConversationIsListedByItsFilesTime() {
    QFETCH(int, secondsAgo);
    QFETCH(int, place);
    namespace fs = std::filesystem;
    const ChatStore store(model->library()->paths());
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<UUID> readable;
    for (int ago : {100, 200, 300}) {
      ChatTranscript saved = conversationOf("Readable " + std::to_string(ago), 1);
      saved.updatedAt = now - std::chrono::seconds(ago);
      store.save(saved);
      readable.push_back(saved.id);
    }
    const ChatTranscript bad = conversationOf("Damaged", 2);
    store.save(bad);
    const fs::path file = store.fileURL(bad.id);
    fs::resize_file(file, fs::file_size(file) / 2);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(now - std::chrono::seconds(secondsAgo)));
    chats().reloadList();
    QTRY_VERIFY(!chats().listing() && chats().list().size() == 4);
    std::vector<UUID> expected = readable;
    expected.insert(expected.begin() + place, bad.id);
    std::vector<UUID> listed;
    for (const ChatStore::Summary& summary : chats().list()) listed.push_back(summary.id);
    QVERIFY(listed == expected);
    QVERIFY(chats().unreadable(bad.id));
    QVERIFY(ConversationList::idOf(historyList()->item(place)) == bad.id);
  }

  // A right click on a row shows its menu at once, without opening that conversation: the one
  // shown stays shown and highlighted, and the menu acts on the row clicked.
  void aRightClickShowsTheRowsMenuWithoutOpeningIt() {
    const auto ids = saveAndList({conversationOf("Older", 2), conversationOf("Newer", 2)});
    ConversationList* list = historyList();
    clickRow(rowOf(ids[0]));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == ids[0]);
    QVERIFY(settleLayout(*screen));
    QWindow* window = screen->windowHandle();
    QVERIFY(window);
    const QPoint at = list->viewport()->mapTo(screen.get(), list->visualItemRect(rowOf(ids[1])).center());
    QTest::mouseClick(window, Qt::RightButton, {}, at);
    QMenu* menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QVERIFY(!chats().opening());
    QCOMPARE(chats().chat().id, ids[0]);
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{rowOf(ids[0])});
    QCOMPARE(list->currentItem(), rowOf(ids[0]));
    QStringList texts;
    QAction* remove = nullptr;
    for (QAction* action : menu->actions()) {
      texts << action->text();
      if (action->text() == QStringLiteral("Delete")) remove = action;
    }
    QCOMPARE(texts, (QStringList{QStringLiteral("Rename\u2026"), QStringLiteral("Delete")}));
    remove->trigger();
    menu->close();
    QTRY_VERIFY(!rowOf(ids[1]));
    QCOMPARE(chats().chat().id, ids[0]);
  }

  // New conversation takes the highlight off the list (the new one is not saved yet) and its first
  // save puts it on the new conversation's row, at the top.
  void theHighlightFollowsNew() {
    qunsetenv("OPENAI_API_KEY");  // an error reply is enough for a conversation to save
    const auto ids = saveAndList({conversationOf("Older", 2), conversationOf("Newer", 2)});
    ConversationList* list = historyList();
    clickRow(rowOf(ids[0]));
    QTRY_VERIFY(!chats().opening() && chats().chat().id == ids[0]);
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{rowOf(ids[0])});
    testing::child<QToolButton>(*screen, "historyNew")->click();
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(list->currentRow(), -1);
    screen->send(QStringLiteral("A new question"));
    chats().persist(true);
    QTRY_COMPARE(list->count(), 3);
    const UUID fresh = chats().chat().id;
    QCOMPARE(ConversationList::idOf(list->item(0)), std::optional(fresh));
    QCOMPARE(list->selectedItems(), QList<QListWidgetItem*>{list->item(0)});
    QCOMPARE(list->currentRow(), 0);
  }

  // Choosing a conversation shows at once that it opens, before the files' worker has read any of
  // it (held here behind a save), in place of the welcome page; then the conversation shows.
  void theOpeningShowsBeforeTheFirstResult() {
    qunsetenv("OPENAI_API_KEY");
    const ChatTranscript saved = conversationOf("Saved", 3);
    saveAndList({saved});
    WorkerGate gate;
    Conversations::Options options;
    options.beforeWrite = [&gate](const UUID&) { gate.wait(); };
    chats().setOptions(options);
    const auto openGate = qScopeGuard([&] { gate.open(); });
    screen->send(QStringLiteral("A question of this one"));
    chats().persist(true);
    QTRY_VERIFY(gate.waiting() > 0);
    screen->flushTranscript();
    QCOMPARE(shownPage(), QStringLiteral("askTranscript"));

    clickRow(rowOf(saved.id));
    QCOMPARE(chats().openingUnseen(), std::optional(saved.id));
    QCOMPARE(shownPage(), QStringLiteral("askOpening"));
    QCOMPARE(testing::child<QLabel>(*screen, "busyLabel")->text(),
             QStringLiteral("Opening the conversation\u2026"));
    QCOMPARE(historyList()->selectedItems(), QList<QListWidgetItem*>{rowOf(saved.id)});
    gate.open();
    QTRY_VERIFY(!chats().opening() && chats().chat().id == saved.id);
    screen->flushTranscript();
    QCOMPARE(shownPage(), QStringLiteral("askTranscript"));
  }

  // A wheel notch made once a long conversation's newest messages show keeps the reader's place
  // when its earlier messages arrive above them (held back here until the notch is made).
  void theReadersPlaceHoldsWhileTheRestArrives() {
    const ChatTranscript saved = conversationOf("Long", 150);
    saveAndList({saved});
    WorkerGate gate;
    Conversations::Options options;
    options.afterNewest = [&gate](const UUID&) { gate.wait(); };
    chats().setOptions(options);
    const auto openGate = qScopeGuard([&] { gate.open(); });
    clickRow(rowOf(saved.id));
    QTRY_VERIFY(chats().chat().id == saved.id && gate.waiting() > 0);
    QCOMPARE(chats().messages().size(), Conversations::newestFirst);
    screen->flushTranscript();
    auto* scroll = screen->findChild<QScrollArea*>("askTranscript");
    QScrollBar* bar = scroll->verticalScrollBar();
    QVERIFY(settleLayout(*screen));
    QTRY_COMPARE(bar->value(), bar->maximum());

    QWidget* viewport = scroll->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    QVERIFY(settleLayout(*screen));
    QVERIFY(bar->value() < bar->maximum());
    // The first message that reaches into the view and where its top stands.
    const auto atTop = [&]() -> std::pair<UUID, int> {
      std::optional<std::pair<UUID, int>> first;
      for (MessageView* view : views()) {
        if (!view->isVisible()) continue;
        const QRect area(view->mapTo(viewport, QPoint()), view->size());
        if (area.bottom() >= 0 && (!first || area.top() < first->second))
          first = std::pair(view->message().id, area.top());
      }
      return first.value_or(std::pair<UUID, int>{});
    };
    const auto before = atTop();
    QVERIFY(!before.first.text().empty());

    gate.open();
    QTRY_VERIFY(!chats().opening());
    QCOMPARE(chats().messages().size(), saved.messages.size());
    screen->flushTranscript();
    QVERIFY(settleLayout(*screen));
    const auto after = atTop();
    QCOMPARE(QString::fromStdString(after.first.text()), QString::fromStdString(before.first.text()));
    QCOMPARE(after.second, before.second);
    QVERIFY(bar->value() < bar->maximum());
  }

  void historyTitlesShowAsWritten() {
    qunsetenv("OPENAI_API_KEY");  // an error reply: the question alone names the conversation
    const QString question = QStringLiteral("What do my \"HDL & LDL\" numbers mean?");
    screen->send(question);
    chats().persist(true);
    auto* list = screen->findChild<QListWidget*>("historyList");
    QTRY_COMPARE(list->count(), 1);
    QCOMPARE(testing::shownToolTip(list->item(0)->toolTip()), question);
  }

  void voiceConversationFromADemoFile() {
    FakeRealtimeServer server;
    QTemporaryDir dir;
    const std::string spoken = pcm(1000, 4800);  // two chunks of 100 ms
    bool microphoneAsked = false;
    startDemoVoice(
        server, dir.path() + "/demo.wav", spoken,
        [&] {
          auto* bar = screen->findChild<VoiceBar*>();
          QCOMPARE(model->voiceState(), AppModel::VoiceState::connecting);
          QVERIFY(bar->isVisible());
          QCOMPARE(screen->findChild<QLabel*>("voiceState")->text(), QStringLiteral("Connecting\u2026"));
        },
        &microphoneAsked);
    if (QTest::currentTestFailed()) return;
    auto* bar = screen->findChild<VoiceBar*>();
    QVERIFY(!microphoneAsked);
    QVERIFY(chats().engine()->echoHandling().empty());  // no capture device was opened

    // The file's two chunks arrive in order, then silence.
    std::vector<std::string> appended;
    while (appended.size() < 3) {
      auto message = server.nextMessage();
      QVERIFY(message);
      if ((*message)["type"] != "input_audio_buffer.append") continue;
      appended.push_back(*text::base64Decode((*message)["audio"].get<std::string>()));
    }
    QCOMPARE(appended[0], spoken.substr(0, 4800));
    QCOMPARE(appended[1], spoken.substr(4800));
    QCOMPARE(appended[2], std::string(4800, '\0'));

    server.send({{"type", "input_audio_buffer.speech_started"}});
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::hearing);
    server.send({{"type", "input_audio_buffer.committed"}, {"item_id", "u1"}});
    server.send({{"type", "conversation.item.input_audio_transcription.completed"},
                 {"item_id", "u1"},
                 {"transcript", "What is my LDL?"}});
    server.send({{"type", "input_audio_buffer.speech_stopped"}});
    server.send({{"type", "response.created"}});
    server.send(
        {{"type", "response.output_audio_transcript.delta"}, {"item_id", "a1"}, {"delta", "Your LDL "}});
    server.send({{"type", "response.output_audio.delta"}, {"delta", text::base64Encode(pcm(8000, 2400))}});
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::speaking);
    server.send({{"type", "response.output_audio_transcript.done"},
                 {"item_id", "a1"},
                 {"transcript", "Your LDL is 2.9."}});
    server.send(
        {{"type", "response.done"}, {"response", {{"status", "completed"}, {"output", json::array()}}}});
    // The answer drains at real time into the null sink, then the conversation listens again. A
    // slow machine can drain the short answer before the transcript's end arrives: wait for that too.
    QTRY_COMPARE_WITH_TIMEOUT(model->voiceState(), AppModel::VoiceState::listening, 30000);
    QTRY_COMPARE(chats().messages().size(), 2u);
    QTRY_COMPARE(chats().messages()[1].text, std::string("Your LDL is 2.9."));
    QCOMPARE(chats().messages()[0].text, std::string("What is my LDL?"));
    QVERIFY(chats().messages()[0].spoken);
    snapshot("ask-voice");

    screen->findChild<QPushButton*>("endVoiceButton")->click();
    QCOMPARE(model->voiceState(), AppModel::VoiceState::off);
    QVERIFY(!bar->isVisible());
    QCOMPARE(chats().inLevel(), 0.0f);
    QTRY_COMPARE(chats().list().size(), 1u);  // the spoken turns were saved
    QVERIFY(server.waitForClientClose());
  }

  // What the voice bar shows follows the turn: answer audio while the user speaks does not take
  // "hearing" away, and a reply that only called tools does not end the turn.
  void voiceStatesFollowTheTurn() {
    FakeRealtimeServer server;
    QTemporaryDir dir;
    startDemoVoice(server, dir.path() + "/demo.wav", pcm(1000, 4800), [] {});
    if (QTest::currentTestFailed()) return;
    QList<AppModel::VoiceState> states;
    connect(model, &AppModel::voiceStateChanged, this, [&] {
      if (states.isEmpty() || states.back() != model->voiceState()) states.append(model->voiceState());
    });

    server.send({{"type", "input_audio_buffer.speech_started"}});
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::hearing);
    server.send({{"type", "response.output_audio.delta"}, {"delta", text::base64Encode(pcm(8000, 2400))}});
    // Events are handled in order: once the user's turn is in the transcript, the audio was too.
    server.send({{"type", "input_audio_buffer.committed"}, {"item_id", "u1"}});
    QTRY_COMPARE(chats().messages().size(), 1u);
    QCOMPARE(model->voiceState(), AppModel::VoiceState::hearing);
    QVERIFY(!states.contains(AppModel::VoiceState::speaking));

    server.send({{"type", "input_audio_buffer.speech_stopped"}});
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::thinking);
    states.clear();
    server.send({{"type", "response.done"},
                 {"response",
                  {{"status", "completed"},
                   {"output", json::array({{{"type", "function_call"},
                                            {"name", "no_such_tool"},
                                            {"call_id", "c1"},
                                            {"arguments", "{}"}}})}}}});
    // The tool's output goes back and a new reply is asked for.
    bool asked = false;
    while (!asked) {
      auto message = server.nextMessage();
      QVERIFY(message);
      asked = (*message)["type"] == "response.create";
    }
    // The answer audio heard over the user drains first, so only the reply decides the state.
    QTRY_VERIFY_WITH_TIMEOUT(chats().engine()->pendingBuffers() <= 0, 30000);
    QVERIFY(!states.contains(AppModel::VoiceState::listening));
    server.send(
        {{"type", "response.done"}, {"response", {{"status", "completed"}, {"output", json::array()}}}});
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::listening);
    QCOMPARE(states.count(AppModel::VoiceState::listening), 1);
    QCOMPARE(states.back(), AppModel::VoiceState::listening);
    model->stopVoice();
  }

  void voiceErrorsShowInTheBar() {
    qunsetenv("OPENAI_API_KEY");
    model->startVoice();
    QCOMPARE(model->voiceState(), AppModel::VoiceState::off);
    auto* bar = screen->findChild<QWidget*>("voiceErrorBar");
    QVERIFY(bar->isVisible());
    QVERIFY(!screen->findChild<QPushButton*>("privacyButton")->isVisible());
    screen->findChild<QToolButton*>("dismissVoiceError")->click();
    QVERIFY(!bar->isVisible());
  }
};

QTEST_MAIN(AskScreenTest)
#include "ask_screen_test.moc"
