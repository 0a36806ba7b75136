// The Ask screen over a small library: a question typed into the composer and answered by the
// fake Responses server with a tool step, a chart card, a source chip and follow-ups; the send
// rules; the conversation list; and a voice conversation fed from a demo file against the fake
// Realtime server (its audio reaches the server, no capture device opens, the spoken turns land
// in the transcript, the voice bar follows the states). Snapshots for a person to look at.

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>

#include "core/text/base64.h"
#include "kit/palette.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "model/voice_engine.h"
#include "screens/ask/ask_screen.h"
#include "screens/ask/chat_chart_view.h"
#include "screens/ask/message_view.h"
#include "screens/ask/voice_bar.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/assistant_replies.h"
#include "tests/support/fake_openai.h"
#include "tests/support/fake_realtime.h"

using namespace orvane;
using namespace orvane::app;
using nlohmann::json;
using orvane::app::testing::AssistantWorld;
using orvane::app::testing::pcm;
using orvane::app::testing::snapshotDir;
using orvane::app::testing::streamed;
using orvane::app::testing::textMessage;
using orvane::app::testing::wavFile;

class AskScreenTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AssistantWorld> world;
  FakeOpenAI* fake = nullptr;
  AppModel* model = nullptr;
  std::unique_ptr<AskScreen> screen;

  Conversations& chats() { return model->conversations(); }
  QList<MessageView*> views() { return screen->findChildren<MessageView*>(); }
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
    QTRY_COMPARE_WITH_TIMEOUT(model->voiceState(), AppModel::VoiceState::listening, 10000);
  }
  void snapshot(const QString& name) {
    screen->flushTranscript();
    QTest::qWait(50);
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
    QVERIFY(screen->findChild<QWidget*>("askHistory")->isVisible());
    QCOMPARE(screen->findChild<QListWidget*>("historyList")->count(), 1);
    snapshot("ask-conversation");

    // A source chip opens its document on the Documents screen.
    chips[0]->click();
    QCOMPARE(model->selection(), std::optional(SidebarItem::documents));
  }

  void streamedChangesShareOneRelayout() {
    const int before = screen->transcriptRelayouts();
    for (int i = 0; i < 50; ++i) emit chats().revisionChanged();
    QCOMPARE(screen->transcriptRelayouts(), before);
    QTRY_COMPARE(screen->transcriptRelayouts(), before + 1);
    QTest::qWait(60);
    QCOMPARE(screen->transcriptRelayouts(), before + 1);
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
    QTRY_COMPARE_WITH_TIMEOUT(model->voiceState(), AppModel::VoiceState::listening, 5000);
    QTRY_COMPARE(chats().messages().size(), 2u);
    QTRY_COMPARE(chats().messages()[1].text, std::string("Your LDL is 2.9."));
    QCOMPARE(chats().messages()[0].text, std::string("What is my LDL?"));
    QVERIFY(chats().messages()[0].spoken);
    snapshot("ask-voice");

    screen->findChild<QPushButton*>("endVoiceButton")->click();
    QCOMPARE(model->voiceState(), AppModel::VoiceState::off);
    QVERIFY(!bar->isVisible());
    QCOMPARE(chats().inLevel(), 0.0f);
    QCOMPARE(chats().list().size(), 1u);  // the spoken turns were saved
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
    QTRY_VERIFY_WITH_TIMEOUT(chats().engine()->pendingBuffers() <= 0, 5000);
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
