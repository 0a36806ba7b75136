// The conversation in the model against the fake Responses server: a typed question streamed
// into its placeholder with a tool step and a chart, follow-ups split off, the error replies, stop
// (before and after text), supersede by a new conversation, saving and reopening, titles,
// renaming, deleting and the Markdown export.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "core/assistant/chat_agent.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "core/text/file_read.h"
#include "model/app_model.h"
#include "model/chat_chart_data.h"
#include "model/conversations.h"
#include "model/task_runner.h"
#include "model/voice_engine.h"
#include "screens/ask/ask_screen.h"
#include "screens/ask/save_note.h"
#include "shell/automation.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/assistant_replies.h"
#include "tests/app/support/settle.h"
#include "tests/app/support/widget_lookup.h"
#include "tests/app/support/worker_gate.h"
#include "tests/support/fake_openai.h"
#include "tests/support/fake_realtime.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hostile_statements.h"

using namespace orvane;
using namespace orvane::app;
using nlohmann::json;
using orvane::app::testing::AssistantWorld;
using orvane::app::testing::streamed;
using orvane::app::testing::textMessage;
using orvane::app::testing::waitPastTimers;

namespace {

json call(const std::string& name, const json& arguments, const std::string& id) {
  return {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()}, {"call_id", id}};
}

const json chartCall = call("make_chart",
                            {{"title", "LDL over time"},
                             {"kind", "line"},
                             {"series", json::array({{{"label", "LDL"},
                                                      {"sql",
                                                       "SELECT '2023-03-05', 3.4 UNION ALL "
                                                       "SELECT '2024-06-01', 2.9"},
                                                      {"unit", "mmol/L"}}})}},
                            "c1");

// A conversation whose answer holds one chart of `points` points of 3,200 bytes each, made once
// for the program: its copies share the chart, and each test saves it into its own library.
const ChatTranscript& chartedConversation(int points) {
  static std::map<int, ChatTranscript> made;
  auto [it, added] = made.try_emplace(points);
  if (!added) return it->second;
  ChatTranscript& charted = it->second;
  charted = ChatTranscript::make("Heart rate, every reading");
  charted.messages = {ChatTranscript::Message::make("user", "Chart my heart rate"),
                      ChatTranscript::Message::make("assistant", "Here it is.")};
  ChatChart::Series series{"Heart rate", "count/min", "apple_health", {}};
  for (int i = 0; i < points; ++i)
    series.points.push_back({"2024-01-01T00:00:" + std::to_string(i), 60.0 + i % 40, std::string(3'200, 'w'),
                             std::nullopt, std::nullopt});
  charted.messages[1].steps.push_back(
      ChatStep::make("make_chart", "Charted", "Heart rate", "", ChatChart{"Heart rate", "line", {series}}));
  return charted;
}

// Over 20 MB in a few thousand points: the size is what reading or writing it again would cost,
// and writing and parsing tens of thousands of small points only made the tests slow.
const ChatTranscript& largeConversation() {
  return chartedConversation(6'400);
}

// Over 2 MB: read and written in many parts, like the large one, where what is checked is the
// order of reads, saves and questions rather than what the size costs.
const ChatTranscript& longChartConversation() {
  return chartedConversation(640);
}

// The file text of the conversations the tests save, by conversation: the large one, saved again
// by test after test, is written from the text made the first time instead of being encoded anew.
ChatStore::Encoded& keptTexts(const UUID& id) {
  static std::map<UUID, std::unique_ptr<ChatStore::Encoded>> kept;
  std::unique_ptr<ChatStore::Encoded>& texts = kept[id];
  if (!texts) texts = std::make_unique<ChatStore::Encoded>();
  return *texts;
}

// A conversation of `count` short messages, questions and answers in turn.
ChatTranscript longConversation(int count) {
  ChatTranscript t = ChatTranscript::make("Many turns");
  for (int i = 0; i < count; ++i)
    t.messages.push_back(
        ChatTranscript::Message::make(i % 2 ? "assistant" : "user", "turn " + std::to_string(i)));
  return t;
}

}  // namespace

class ConversationsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<AssistantWorld> world;
  FakeOpenAI* fake = nullptr;
  AppModel* model = nullptr;

  Conversations& chats() { return model->conversations(); }
  // Without a key the question and its error reply are the conversation, saved at once.
  void askAndSave() {
    qunsetenv("OPENAI_API_KEY");
    chats().send(QStringLiteral("Did it save?"));
    chats().persist(true);
  }
  bool idle() {
    return QTest::qWaitFor([&] { return !chats().busy(); }, 20000);
  }
  // Saved as another program run would have left them, and listed.
  void saveAndList(const std::vector<ChatTranscript>& conversations) {
    const ChatStore store(model->library()->paths());
    for (const auto& conversation : conversations) store.save(conversation, &keptTexts(conversation.id));
    chats().reloadList();
  }
  // Saved, listed and opened.
  bool openSaved(const ChatTranscript& conversation) {
    saveAndList({conversation});
    chats().openChat(conversation.id);
    return QTest::qWaitFor([&] { return chats().chat().id == conversation.id; }, 60000);
  }
  // Two answered questions, each saved as a conversation, the second one open; the first one's id.
  std::optional<UUID> twoConversations() {
    fake->enqueue(streamed(json::array({textMessage("First answer.")})));
    chats().send(QStringLiteral("First question"));
    if (!idle()) return std::nullopt;
    const UUID first = chats().chat().id;
    chats().newChat();
    fake->enqueue(streamed(json::array({textMessage("Second answer.")})));
    chats().send(QStringLiteral("Second question"));
    if (!idle()) return std::nullopt;
    return first;
  }

 private slots:
  void init() {
    world = std::make_unique<AssistantWorld>();
    fake = &world->fake;
    model = world->model.get();
    QCOMPARE(model->selection(), std::optional(SidebarItem::ask));
  }

  void cleanup() { world.reset(); }

  void typedQuestionStreamsStepsChartAndFollowUps() {
    fake->enqueue(streamed(json::array({textMessage("Let me check."), chartCall})));
    fake->enqueue(streamed(json::array(
        {textMessage("Your LDL fell from 3.4 to 2.9 mmol/L (orvane://doc/0123456789abcdef?page=2).\n\n"
                     "**Follow-ups:**\n- What is a good LDL?\n- Show my HDL too")})));
    QSignalSpy revisions(&chats(), &Conversations::revisionChanged);
    chats().send(QStringLiteral("How has my LDL changed?"));
    QVERIFY(chats().busy());
    QCOMPARE(chats().messages().size(), 2u);
    QVERIFY(idle());

    const auto& answer = chats().messages().back();
    QCOMPARE(answer.role, std::string("assistant"));
    QCOMPARE(answer.text,
             std::string("Your LDL fell from 3.4 to 2.9 mmol/L (orvane://doc/0123456789abcdef?page=2)."));
    QCOMPARE(answer.followUps, (std::vector<std::string>{"What is a good LDL?", "Show my HDL too"}));
    QCOMPARE(answer.steps.size(), 1u);
    QCOMPARE(answer.steps[0].tool, std::string("make_chart"));
    QVERIFY(answer.steps[0].chart.has_value());
    QCOMPARE(answer.steps[0].chart.hold()->series.at(0).points.size(), 2u);
    QVERIFY(!answer.isError);
    // At least the start, the final answer and the end were announced (pieces that arrive after the
    // answer is known are dropped, so how many of them show depends on the thread timing).
    QVERIFY(revisions.count() >= 3);

    // Saved at the end of the run, titled by the question.
    QTRY_COMPARE(chats().list().size(), 1u);
    QCOMPARE(chats().list()[0].title, std::string("How has my LDL changed?"));
    // Written, the chart keeps its points for the screen's next frame, until the next answer ends;
    // then they are read again from the kept text when next shown.
    QVERIFY(chats().waitForFiles(20000));
    const SharedChart chart = answer.steps[0].chart;
    QVERIFY(chart.isDecoded());
    fake->enqueue(streamed(json::array({textMessage("It is.")})));
    chats().send(QStringLiteral("Is that good?"));
    QVERIFY(idle());
    QVERIFY(chats().waitForFiles(20000));
    QVERIFY(!chart.isDecoded());
    QCOMPARE(chart.hold()->series.at(0).points.size(), 2u);
  }

  // The GUI thread is held until the worker has the whole answer, so every piece and step is still
  // queued when the answer is known: the text pieces are dropped, the chart step is not.
  void stepsOutliveAnAnswerKnownFirst() {
    fake->enqueue(streamed(json::array({chartCall})));
    fake->enqueue(streamed(json::array({textMessage("Your LDL fell to 2.9.")})));
    chats().send(QStringLiteral("How has my LDL changed?"));
    QVERIFY(fake->waitForRequests(2));
    QVERIFY(chats().waitForWorkers(20000));
    QVERIFY(idle());
    const auto& answer = chats().messages().back();
    QCOMPARE(answer.text, std::string("Your LDL fell to 2.9."));
    QCOMPARE(answer.steps.size(), 1u);
    QVERIFY(answer.steps[0].chart.has_value());
  }

  void errorRepliesStartNoRun_data() {
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<QString>("reply");
    QTest::newRow("no key") << false << "Add your OpenAI API key in Settings (Ctrl+,) first.";
  }
  void errorRepliesStartNoRun() {
    QFETCH(bool, withKey);
    QFETCH(QString, reply);
    if (!withKey) qunsetenv("OPENAI_API_KEY");
    const auto revision = chats().revision();
    chats().send(QStringLiteral("Anything?"));
    QVERIFY(!chats().busy());
    QCOMPARE(chats().revision(), revision);
    QCOMPARE(chats().messages().size(), 2u);
    QCOMPARE(QString::fromStdString(chats().messages()[1].text), reply);
    QVERIFY(chats().messages()[1].isError);
    QCOMPARE(fake->requestCount(), 0u);
  }

  // A statement (or search) the model asks for that would have ended the application, outrun Stop
  // or filled the temporary folder: the tool answers with the bound it met, the model gets that
  // text, and the exchange is answered and saved.
  void statementsPastABoundAreAnsweredWithIt_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("bound");
    for (const auto& hostile : fixtures::hostileStatements())
      // The sort meets its cap only after seconds of work in the sanitized build, where the
      // tool's own five-second limit ends it first; the core tests show the cap with a longer one.
      if (hostile.name != "sort of 200 MB")
        QTest::newRow(hostile.name.c_str())
            << "sql_query" << QString::fromStdString(json{{"sql", hostile.sql}}.dump())
            << QString::fromStdString(hostile.bound);
    QTest::newRow("search of 100,000 NOT")
        << "search_records"
        << QString::fromStdString(json{{"query", fixtures::deepFullTextQuery()}, {"limit", nullptr}}.dump())
        << "a full-text query may have at most 1000 words and phrases";
  }
  void statementsPastABoundAreAnsweredWithIt() {
    QFETCH(QString, tool);
    QFETCH(QString, arguments);
    QFETCH(QString, bound);
    fake->enqueue(streamed(json::array({json{{"type", "function_call"},
                                             {"name", tool.toStdString()},
                                             {"arguments", arguments.toStdString()},
                                             {"call_id", "c1"}}})));
    fake->enqueue(streamed(json::array({textMessage("The database refused that query.")})));
    chats().send(QStringLiteral("Run this"));
    QVERIFY(QTest::qWaitFor([&] { return !chats().busy(); }, 120000));

    QCOMPARE(fake->requestCount(), 2u);
    std::string output;
    const json input = fake->requests().back().json["input"];
    for (const json& item : input)
      if (item.value("type", "") == "function_call_output") output = item.value("output", "");
    QVERIFY2(output.find(bound.toStdString()) != std::string::npos, output.substr(0, 300).c_str());
    const auto& answer = chats().messages().back();
    QCOMPARE(answer.text, std::string("The database refused that query."));
    QVERIFY(!answer.isError);
    QCOMPARE(answer.steps.size(), 1u);
    QVERIFY(answer.steps[0].resultPreview.find(bound.toStdString()) != std::string::npos);
    QTRY_COMPARE(chats().list().size(), 1u);
  }

  // Statements whose work no bound on a function reaches, asked for by the model: each ends within
  // the tool's time limit (five seconds) and a second, and within a second of Stop, with the
  // limit's error, the refusal or the memory bound's; the application's memory hardly grows.
  void outrunningStatementsEndWithinTheirLimits_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("answers");
    for (const auto& c : fixtures::outrunningStatements()) {
      QStringList answers;
      for (const std::string& words : c.answers) answers << QString::fromStdString(words);
      QTest::newRow(c.name.c_str()) << QString::fromStdString(c.sql) << answers;
    }
  }
  void outrunningStatementsEndWithinTheirLimits() {
    QFETCH(QString, sql);
    QFETCH(QStringList, answers);
    const json toolCall = call("sql_query", {{"sql", sql.toStdString()}}, "c1");
    const auto statusBytes = [](const QByteArray& key) {
      QFile status(QStringLiteral("/proc/self/status"));
      if (!status.open(QIODevice::ReadOnly)) return qint64(-1);
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
          return line.mid(key.size()).trimmed().split(' ').first().toLongLong() * 1024;
      return qint64(-1);
    };
    const qint64 residentBefore = statusBytes("VmRSS:");
    QFile peak(QStringLiteral("/proc/self/clear_refs"));
    if (peak.open(QIODevice::WriteOnly)) peak.write("5");  // the peak starts again from here
    peak.close();

    fake->enqueue(streamed(json::array({toolCall})));
    fake->enqueue(streamed(json::array({textMessage("Done.")})));
    chats().send(QStringLiteral("Run this"));
    // What ended it is told by the answer below (its time limit, its memory or a refusal): a clock
    // read here would only measure how busy the machine is.
    QVERIFY(QTest::qWaitFor([&] { return !chats().busy(); }, 60000));
    std::string output;
    const json input = fake->requests().back().json["input"];
    for (const json& item : input)
      if (item.value("type", "") == "function_call_output") output = item.value("output", "");
    QVERIFY2(std::any_of(
                 answers.begin(), answers.end(),
                 [&](const QString& words) { return output.find(words.toStdString()) != std::string::npos; }),
             output.substr(0, 300).c_str());

    // Stop half a second into the statement.
    fake->enqueue(streamed(json::array({toolCall})));
    fake->enqueue(FakeReply::stall());
    chats().send(QStringLiteral("Run it again"));
    QVERIFY(fake->waitForRequests(3));
    // Lets the statement get under way; nothing is checked after it, and Stop must end the statement
    // within a second whether it has begun or not.
    QTest::qWait(500);
    QElapsedTimer timer;
    timer.start();
    chats().stop();
    QVERIFY(QTest::qWaitFor([&] { return !chats().busy(); }, 60000));
    // Stop, not the statement's own limit of 5 seconds, ended it: well before that limit could
    // (Stop takes well under a second on a quiet machine; the margin is for a busy one).
    QVERIFY2(timer.elapsed() < 4000, QByteArray::number(timer.elapsed()));
    fake->releaseStalls();

    const qint64 grown = statusBytes("VmHWM:") - residentBefore;
    QVERIFY2(residentBefore > 0 && grown < (qint64(256) << 20), QByteArray::number(grown));
  }

  void busyRefusesAnotherQuestion() {
    fake->enqueue(FakeReply::stall());
    chats().send(QStringLiteral("First"));
    QVERIFY(chats().busy());
    chats().send(QStringLiteral("Second"));
    QCOMPARE(chats().messages().size(), 2u);
    chats().stop();
    QVERIFY(idle());
    fake->releaseStalls();
  }

  void stopKeepsTextOrSaysStopped_data() {
    QTest::addColumn<bool>("textFirst");
    QTest::addColumn<QString>("expected");
    QTest::newRow("before any text") << false << "Stopped.";
    QTest::newRow("after some text") << true << "Partial answer";
  }
  void stopKeepsTextOrSaysStopped() {
    QFETCH(bool, textFirst);
    QFETCH(QString, expected);
    if (textFirst) {
      fake->enqueue(FakeReply::events({{{"type", "response.output_text.delta"}, {"delta", "Partial answer"}}},
                                      LineEnd::lf, false)
                        .thenStall());
    } else {
      fake->enqueue(FakeReply::stall());
    }
    chats().send(QStringLiteral("Tell me everything"));
    if (textFirst) QTRY_VERIFY_WITH_TIMEOUT(!chats().messages().back().text.empty(), 20000);
    chats().stop();
    QVERIFY(idle());
    QCOMPARE(QString::fromStdString(chats().messages().back().text), expected);
    QVERIFY(!chats().messages().back().isError);
    fake->releaseStalls();
  }

  void newConversationSupersedesTheRun() {
    fake->enqueue(
        FakeReply::events({{{"type", "response.output_text.delta"}, {"delta", "Early"}}}, LineEnd::lf, false)
            .thenStall());
    chats().send(QStringLiteral("A long question"));
    QTRY_VERIFY_WITH_TIMEOUT(!chats().messages().back().text.empty(), 20000);
    const UUID old = chats().chat().id;
    chats().newChat();
    QVERIFY(!chats().busy());
    QVERIFY(chats().messages().empty());
    QVERIFY(chats().chat().id != old);
    // The outgoing conversation was saved as it stood; the late end of its run writes nothing more.
    QTRY_COMPARE(chats().list().size(), 1u);
    const auto saved = chats().list()[0];
    fake->releaseStalls();
    // The run's worker has ended, what it handed back has arrived, and any save it asked for is on
    // the disk: proves that the late end changes nothing.
    QVERIFY(chats().waitForWorkers(60000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(chats().waitForFiles(60000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(chats().messages().empty());
    QCOMPARE(chats().list().size(), 1u);
    QCOMPARE(chats().list()[0].updatedAt, saved.updatedAt);
  }

  void saveReopenRenameDelete() {
    const auto saved = twoConversations();
    QVERIFY(saved);
    const UUID first = *saved;
    QTRY_COMPARE(chats().list().size(), 2u);

    chats().openChat(first);
    QTRY_COMPARE(chats().chat().id, first);
    QCOMPARE(chats().messages().size(), 2u);
    QCOMPARE(chats().messages()[1].text, std::string("First answer."));
    // The agent knows the reopened conversation: its next request carries the earlier turns.
    fake->enqueue(streamed(json::array({textMessage("Still first.")})));
    chats().send(QStringLiteral("And now?"));
    QVERIFY(idle());
    const json input = fake->requests().back().json["input"];
    QCOMPARE(input.size(), 3u);
    QCOMPARE(input[0]["content"], json("First question"));

    const auto revision = chats().revision();
    chats().openChat(first);  // already current: nothing happens
    QCOMPARE(chats().revision(), revision);

    chats().renameChat(first, QStringLiteral("   "));
    QCOMPARE(chats().chat().title, std::string("First question"));
    chats().renameChat(first, QStringLiteral("  Cholesterol  "));
    QCOMPARE(chats().chat().title, std::string("Cholesterol"));
    const UUID second = chats().list()[1].id == first ? chats().list()[0].id : chats().list()[1].id;
    chats().renameChat(second, QStringLiteral("Other"));
    const auto titled = [&](const UUID& id) {
      for (const auto& s : chats().list())
        if (s.id == id) return s.title;
      return std::string();
    };
    QTRY_COMPARE(titled(first), std::string("Cholesterol"));
    QTRY_COMPARE(titled(second), std::string("Other"));

    chats().deleteChat(first);
    QVERIFY(chats().chat().id != first);
    QVERIFY(chats().messages().empty());
    QCOMPARE(chats().list().size(), 1u);
    QCOMPARE(chats().list()[0].id, second);
    // Nothing that was still being written brings it back.
    QVERIFY(chats().waitForFiles(20000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(chats().list().size(), 1u);
    QVERIFY(!ChatStore(model->library()->paths()).load(first));
  }

  // The list read on the files' worker after opening can be asked for before a save or a rename
  // changed the conversations: the newer entries stand.
  void aLateFirstListLeavesTheNewerOne_data() {
    QTest::addColumn<bool>("open");
    QTest::newRow("the open conversation renamed and saved") << true;
    QTest::newRow("another conversation renamed") << false;
  }
  void aLateFirstListLeavesTheNewerOne() {
    QFETCH(bool, open);
    const auto saved = twoConversations();
    QVERIFY(saved);
    const UUID first = *saved;
    const UUID renamed = open ? chats().chat().id : first;

    // The first list is read, and its result waits in the queue while the rename happens.
    chats().afterOpen();
    QVERIFY(chats().waitForFiles(20000));
    chats().renameChat(renamed, QStringLiteral("Cholesterol"));
    const auto titleOf = [&](const UUID& id) {
      for (const auto& s : chats().list())
        if (s.id == id) return s.title;
      return std::string();
    };
    QTRY_COMPARE(titleOf(renamed), std::string("Cholesterol"));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(titleOf(renamed), std::string("Cholesterol"));
    QCOMPARE(chats().list().size(), 2u);
  }

  // A list read on the files' worker that arrives after a newer one was shown is dropped.
  void aStaleListArrivingAfterANewerOneIsDropped() {
    saveAndList({longConversation(2)});
    chats().afterOpen();                   // a listing on the worker...
    QVERIFY(chats().waitForFiles(20000));  // ...read, its result waiting in the queue
    saveAndList({longConversation(4)});    // a newer list, read now
    QCOMPARE(chats().list().size(), 2u);
    QCoreApplication::sendPostedEvents();  // the older list arrives
    QCOMPARE(chats().list().size(), 2u);
  }

  // After an answer is saved the history is brought up to date without reading the other saved
  // conversations again, however large: a 20 MB one with a chart beside a 20 KB one. Once listed,
  // the large file's bytes are spoiled under the same size and modification time, so a listing
  // that read it again would drop it.
  void theListAfterASaveReadsNoOtherFile() {
    const ChatStore store(model->library()->paths());
    const ChatTranscript large = largeConversation();
    ChatTranscript small = ChatTranscript::make("Small talk");
    small.messages = {ChatTranscript::Message::make("user", std::string(10'000, 'q')),
                      ChatTranscript::Message::make("assistant", std::string(10'000, 'a'))};
    store.save(large, &keptTexts(large.id));
    store.save(small);
    const auto file = store.fileURL(large.id);
    QVERIFY(std::filesystem::file_size(file) > 20'000'000);
    chats().reloadList();
    QCOMPARE(chats().list().size(), 2u);

    const auto modified = std::filesystem::last_write_time(file);
    {
      std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
      bytes.seekp(0);
      bytes.put('[');
    }
    std::filesystem::last_write_time(file, modified);

    fake->enqueue(streamed(json::array({textMessage("Fine.")})));
    chats().send(QStringLiteral("How am I?"));
    QVERIFY(idle());
    QTRY_COMPARE(chats().list().size(), 3u);
    const auto listed = [&](const UUID& id) {
      return std::any_of(chats().list().begin(), chats().list().end(),
                         [&](const ChatStore::Summary& s) { return s.id == id; });
    };
    QVERIFY(listed(large.id));
    QCOMPARE(chats().list().front().title, std::string("How am I?"));
    chats().reloadList();  // unchanged on disk as far as its size and time tell: not read again
    QCOMPARE(chats().list().size(), 3u);
    QVERIFY(listed(large.id));
  }

  void titlesAndExportNames_data() {
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("exported");
    QTest::addColumn<QString>("fileName");
    const QString seventy = QString(70, u'a');
    QTest::newRow("70 characters") << seventy << seventy << seventy << QString(60, u'a') + ".md";
    QTest::newRow("71 characters") << seventy + "b" << seventy + QChar(0x2026) << seventy
                                   << QString(60, u'a') + ".md";
    QTest::newRow("slashes and breaks") << "a/b\\c\nd"
                                        << "a/b\\c\nd"
                                        << "a/b\\c\nd"
                                        << "a-b-c d.md";
    // A flag is one character made of two code points: cut whole.
    const QString flags = QString(69, u'x') + QStringLiteral("\U0001F1F8\U0001F1F0") + "yz";
    QTest::newRow("graphemes") << flags
                               << QString(69, u'x') + QStringLiteral("\U0001F1F8\U0001F1F0") + QChar(0x2026)
                               << QString(69, u'x') + QStringLiteral("\U0001F1F8\U0001F1F0")
                               << QString(60, u'x') + ".md";
  }
  void titlesAndExportNames() {
    QFETCH(QString, question);
    QFETCH(QString, saved);
    QFETCH(QString, exported);
    QFETCH(QString, fileName);
    qunsetenv("OPENAI_API_KEY");  // an error reply: the question alone is enough for a title
    chats().send(question);
    QCOMPARE(QString::fromStdString(chats().currentTranscript().title), exported);
    QCOMPARE(chats().suggestedExportName(), fileName);
    chats().persist(true);
    QCOMPARE(QString::fromStdString(chats().chat().title), saved);
  }

  void exportWritesMarkdown() {
    qunsetenv("OPENAI_API_KEY");
    chats().send(QStringLiteral("What is this?"));
    QTemporaryDir dir;
    const auto file = std::filesystem::path(dir.path().toStdString()) / "chat.md";
    QVERIFY(!chats().exportTo(file));
    QFile written(QString::fromStdString(file.string()));
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    QVERIFY(text.startsWith(QStringLiteral("# What is")));
    QVERIFY(text.contains(QStringLiteral("Add your OpenAI API key")));
    const auto failed =
        chats().exportTo(std::filesystem::path(dir.path().toStdString()) / "missing" / "x.md");
    QVERIFY(failed && failed->startsWith(QStringLiteral("Could not export the conversation: ")));
  }

  void savingOffWritesOnlyWhenForced() {
    Settings settings = model->settings();
    settings.saveChats = false;
    settings.save();
    // The settings' folder is fixed for the whole program at its first use: the tests after this
    // one read the same file.
    const auto restore = qScopeGuard([settings]() mutable {
      settings.saveChats = true;
      settings.save();
    });
    fake->enqueue(streamed(json::array({textMessage("Answer.")})));
    chats().send(QStringLiteral("Private question"));
    QVERIFY(idle());
    QVERIFY(chats().list().empty());
    chats().persist(true);
    QTRY_COMPARE(chats().list().size(), 1u);
  }

  void voiceTurnsStepsErrorsAndStop() {
    FakeRealtimeServer server;
    QTemporaryDir dir;
    const QString demo = dir.path() + "/demo.raw";
    QFile(demo).open(QIODevice::WriteOnly);  // empty raw audio: the feed sends silence only
    chats().setOptions({server.baseURL(), true, {}});
    chats().setVoiceDemoFile(demo.toStdString());
    chats().setMuted(true);
    model->startVoice();
    QTRY_VERIFY(chats().engine());
    QVERIFY(chats().engine()->muted());  // the mute choice carries into the conversation
    QVERIFY(server.waitForClient());
    server.send({{"type", "session.created"}});
    server.send({{"type", "session.updated"}});
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::listening);

    // A typed question goes to the voice session as a user turn without a placeholder.
    const auto revision = chats().revision();
    chats().send(QStringLiteral("Typed during voice"));
    QCOMPARE(chats().messages().size(), 1u);
    QCOMPARE(chats().revision(), revision + 1);
    bool typedSent = false;
    while (auto message = server.nextMessage()) {
      if ((*message)["type"] == "conversation.item.create" &&
          message->dump().find("Typed during voice") != std::string::npos) {
        typedSent = true;
        break;
      }
    }
    QVERIFY(typedSent);

    // A tool step before the answer sits on it; an empty transcription removes its user turn.
    server.send({{"type", "input_audio_buffer.committed"}, {"item_id", "u1"}});
    server.send({{"type", "conversation.item.input_audio_transcription.completed"},
                 {"item_id", "u1"},
                 {"transcript", ""}});
    server.send({{"type", "input_audio_buffer.committed"}, {"item_id", "u2"}});
    server.send({{"type", "response.created"}});
    server.send({{"type", "response.output_audio_transcript.delta"}, {"item_id", "a1"}, {"delta", "Partly"}});
    server.send({{"type", "response.output_audio_transcript.done"}, {"item_id", "a1"}, {"transcript", ""}});
    server.send({{"type", "error"}, {"error", {{"message", "Rate limit reached."}}}});
    QTRY_VERIFY(chats().voiceError().has_value());
    QCOMPARE(chats().voiceError(), std::optional(QStringLiteral("Rate limit reached.")));
    QCOMPARE(model->voiceState(), AppModel::VoiceState::thinking);
    QCOMPARE(chats().messages().size(), 3u);  // typed, spoken u2 (still empty), spoken answer
    QCOMPARE(chats().messages()[2].text,
             std::string("Partly"));  // an empty final text keeps the streamed one

    // The server closing keeps the earlier error; the reset drops the empty spoken turn.
    server.close(1011, "server going away");
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::off);
    QCOMPARE(chats().voiceError(), std::optional(QStringLiteral("Rate limit reached.")));
    QCOMPARE(chats().messages().size(), 2u);
    QCOMPARE(chats().messages()[0].text, std::string("Typed during voice"));
    QCOMPARE(chats().messages()[1].text, std::string("Partly"));
    QVERIFY(!chats().engine());
    QCOMPARE(chats().outLevel(), 0.0f);
    QVERIFY(chats().muted());
  }

  // Each refusal is said before a session is asked for: nothing reaches the server.
  void voiceRefusals_data() {
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("error");
    QTest::newRow("no key") << false << true << true << "Add your OpenAI API key in Settings (Ctrl+,) first.";
    QTest::newRow("microphone refused")
        << true << false << true << "Orvane isn't allowed to use the microphone";
    QTest::newRow("no microphone connected") << true << true << false << "No microphone is connected.";
  }
  void voiceRefusals() {
    QFETCH(bool, withKey);
    QFETCH(bool, allowed);
    QFETCH(bool, connected);
    QFETCH(QString, error);
    if (!withKey) qunsetenv("OPENAI_API_KEY");
    FakeRealtimeServer server;
    chats().setOptions(
        {server.baseURL(), true, [allowed] { return allowed; }, [connected] { return connected; }});
    model->startVoice();
    QTRY_VERIFY(chats().voiceError().has_value());
    QVERIFY2(chats().voiceError()->startsWith(error), qPrintable(*chats().voiceError()));
    QCOMPARE(model->voiceState(), AppModel::VoiceState::off);
    QVERIFY(!chats().engine());
    QVERIFY(!server.waitForClient(std::chrono::milliseconds(300)));
  }

  // An opened conversation that a failed voice start leaves as it was is not saved again: it
  // keeps its place and its date in the list.
  void failedVoiceStartKeepsTheDate() {
    ChatStore store(model->library()->paths());
    ChatTranscript saved = ChatTranscript::make("Cholesterol");
    saved.messages = {ChatTranscript::Message::make("user", "How is my LDL?"),
                      ChatTranscript::Message::make("assistant", "It fell to 2.9.")};
    const Timestamp old = *ISO::parseTimestamp("2026-01-05T10:00:00Z");
    saved.createdAt = saved.updatedAt = old;
    store.save(saved);
    chats().reloadList();
    chats().openChat(saved.id);
    QTRY_COMPARE(chats().messages().size(), 2u);

    // The voice connection fails after its set-up: the reset saves what changed, here nothing.
    QTemporaryDir dir;
    const QString demo = dir.path() + "/demo.raw";
    QFile(demo).open(QIODevice::WriteOnly);
    chats().setVoiceDemoFile(demo.toStdString());
    FakeRealtimeServer server;
    server.refuseWith(404);
    chats().setOptions({server.baseURL(), true, {}, {}});
    model->startVoice();
    QTRY_VERIFY_WITH_TIMEOUT(chats().voiceError().has_value(), 60000);
    QTRY_COMPARE(model->voiceState(), AppModel::VoiceState::off);
    QCOMPARE(chats().list().size(), 1u);
    QCOMPARE(chats().list()[0].updatedAt, old);
    QCOMPARE(store.load(saved.id)->updatedAt, old);

    // A new message does make it newer.
    qunsetenv("OPENAI_API_KEY");
    chats().send(QStringLiteral("And now?"));
    chats().persist(true);
    QVERIFY(chats().waitForFiles(20000));
    QVERIFY(store.load(saved.id)->updatedAt > old);
  }

  // Opening a saved conversation hands the work to the files' worker: the call returns before
  // the file of 2 MB is read, the newest messages show first and the earlier ones follow, and the
  // chart's points are read only when it is looked at.
  void openingReadsOnTheWorkerNewestFirst() {
    const ChatTranscript large = longChartConversation();
    ChatTranscript many = longConversation(100);
    const ChatChart pulse{"Pulse", "line", {{"Pulse", "/min", "apple_health", {{"2024-01-02", 61.0}}}}};
    // Two charts an answer: the newest twelve messages hold more charts than are read with them.
    for (auto& message : many.messages)
      if (message.role == "assistant")
        for (int chart = 0; chart < 2; ++chart)
          message.steps.push_back(ChatStep::make("make_chart", "Charted", "", "", pulse));
    saveAndList({large, many});

    chats().openChat(large.id);
    QVERIFY(chats().chat().id != large.id);
    QCOMPARE(chats().opening(), std::optional(large.id));
    // Its one chart of 2 MB is read and converted before it shows.
    QTRY_COMPARE_WITH_TIMEOUT(chats().chat().id, large.id, 120000);
    QVERIFY(!chats().opening());
    // Its chart, the newest, was read and converted for drawing on the worker, with the file.
    QVERIFY(chats().messages()[1].steps[0].chart.isDecoded());
    QCOMPARE(ChatChartData::chartsInUse(), std::size_t(1));
    QCOMPARE(chats().messages(), large.messages);

    std::vector<std::size_t> shown;
    const auto connection = connect(&chats(), &Conversations::revisionChanged, this,
                                    [&] { shown.push_back(chats().messages().size()); });
    chats().openChat(many.id);
    QTRY_VERIFY(!chats().opening());
    disconnect(connection);
    QCOMPARE(shown.front(), Conversations::newestFirst);
    QCOMPARE(shown.back(), many.messages.size());
    // The newest few charts only: the others are read when they are shown.
    QVERIFY(chats().messages().back().steps[0].chart.isDecoded());
    QVERIFY(chats().messages()[95].steps[1].chart.isDecoded());  // the sixth newest
    QVERIFY(!chats().messages()[93].steps[1].chart.isDecoded());
    QVERIFY(!chats().messages()[1].steps[0].chart.isDecoded());
    QVERIFY(ChatChartData::chartsInUse() <= 6);
    QCOMPARE(chats().messages(), many.messages);
  }

  // A question sent while a saved conversation is read, before it shows, belongs to it: it is
  // held (the composer says so) and sent into it once it shows, and answered there; no other
  // conversation is written. When the conversation cannot be read, the question goes into the
  // one the window still shows.
  void aQuestionSentWhileOpeningGoesIntoTheOpenedConversation_data() {
    QTest::addColumn<bool>("readable");
    QTest::newRow("opened") << true;
    QTest::newRow("gone before it is read") << false;
  }
  void aQuestionSentWhileOpeningGoesIntoTheOpenedConversation() {
    QFETCH(bool, readable);
    const ChatStore store(model->library()->paths());
    const ChatTranscript large = longChartConversation();
    saveAndList({large});
    if (!readable) std::filesystem::remove(store.fileURL(large.id));
    const UUID before = chats().chat().id;
    fake->enqueue(streamed(json::array({textMessage("Steady at 61.")})));
    chats().openChat(large.id);
    chats().send(QStringLiteral("And this week?"));
    QCOMPARE(chats().heldQuestion(), std::optional(QStringLiteral("And this week?")));
    QVERIFY(chats().messages().empty());
    QVERIFY(!chats().busy());
    chats().send(QStringLiteral("A second one"));  // one question is held at a time
    QCOMPARE(chats().heldQuestion(), std::optional(QStringLiteral("And this week?")));

    const std::size_t count = readable ? large.messages.size() + 2 : 2;
    QTRY_VERIFY_WITH_TIMEOUT(!chats().opening() && !chats().busy() && chats().messages().size() == count,
                             120000);
    QCOMPARE(chats().chat().id, readable ? large.id : before);
    QVERIFY(!chats().heldQuestion());
    QCOMPARE(chats().messages()[count - 2].text, std::string("And this week?"));
    QCOMPARE(chats().messages()[count - 1].text, std::string("Steady at 61."));
    QVERIFY(chats().waitForFiles(60000));
    QCoreApplication::sendPostedEvents();
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(store.directory()))
      files.push_back(entry.path().filename());
    QCOMPARE(files.size(), std::size_t(1));
    QCOMPARE(store.load(chats().chat().id)->messages.size(), count);
  }

  // A question held while a conversation longer than its first screen is read is sent once the
  // newest messages show, not only once the whole is read; a held question also goes out when the
  // conversation being opened is deleted (into the one the window shows) or when New is chosen
  // (into the new one). Never is the composer left waiting.
  void aHeldQuestionIsAlwaysSent_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("opened") << "open";
    QTest::newRow("deleted while opened") << "delete";
    QTest::newRow("new while opened") << "new";
  }
  void aHeldQuestionIsAlwaysSent() {
    QFETCH(QString, then);
    const auto many = longConversation(static_cast<int>(Conversations::newestFirst) + 10);
    saveAndList({many});
    const UUID before = chats().chat().id;
    fake->enqueue(streamed(json::array({textMessage("Answered.")})));
    chats().openChat(many.id);
    chats().send(QStringLiteral("Held question"));
    QVERIFY(chats().heldQuestion());
    if (then == "delete") chats().deleteChat(many.id);
    if (then == "new") chats().newChat();
    QTRY_VERIFY_WITH_TIMEOUT(!chats().heldQuestion() && !chats().opening(), 60000);
    QVERIFY(idle());
    const std::size_t earlier = then == "open" ? many.messages.size() : 0;
    QCOMPARE(chats().messages().size(), earlier + 2);
    QCOMPARE(chats().messages()[earlier].text, std::string("Held question"));
    QCOMPARE(chats().messages()[earlier + 1].text, std::string("Answered."));
    if (then == "open") QCOMPARE(chats().chat().id, many.id);
    if (then == "delete") QCOMPARE(chats().chat().id, before);
    if (then == "new") QVERIFY(chats().chat().id != before && chats().chat().id != many.id);
  }

  // Opening a conversation, starting a new one and its first question run no statement on the
  // GUI thread: the assistant's instructions, which count every measurement, are read on the
  // run's worker.
  void openingNewAndAskingRunNoStatementOnTheGuiThread() {
    const ChatTranscript saved = longConversation(6);
    saveAndList({saved});
    const auto gui = std::this_thread::get_id();
    std::mutex lock;
    std::vector<std::string> onGui;
    std::vector<std::string> elsewhere;
    Database::observeStatements([&](std::string_view sql) {
      const std::lock_guard guard(lock);
      (std::this_thread::get_id() == gui ? onGui : elsewhere).emplace_back(sql);
    });
    const auto stopObserving = qScopeGuard([] { Database::observeStatements({}); });

    chats().openChat(saved.id);
    QTRY_VERIFY(!chats().opening() && chats().chat().id == saved.id);
    fake->enqueue(streamed(json::array({textMessage("From the opened one.")})));
    chats().send(QStringLiteral("A question there"));
    QVERIFY(idle());
    chats().newChat();
    fake->enqueue(streamed(json::array({textMessage("First answer.")})));
    chats().send(QStringLiteral("First question"));
    QVERIFY(idle());
    QCOMPARE(chats().messages().back().text, std::string("First answer."));
    QVERIFY(chats().waitForFiles(20000));
    QCoreApplication::sendPostedEvents();

    const std::lock_guard guard(lock);
    QVERIFY2(onGui.empty(), onGui.empty() ? "" : onGui.front().c_str());
    QVERIFY(std::any_of(elsewhere.begin(), elsewhere.end(), [](const std::string& sql) {
      return sql.find("FROM health_sample_counts") != std::string::npos;  // the instructions' counts
    }));
  }

  // Another conversation chosen while one is read: the first never shows.
  void anotherChoiceDropsTheRead() {
    const ChatTranscript large = longChartConversation();
    const ChatTranscript small = longConversation(4);
    saveAndList({large, small});
    std::vector<UUID> current;
    connect(&chats(), &Conversations::chatChanged, this, [&] { current.push_back(chats().chat().id); });
    chats().openChat(large.id);
    chats().openChat(small.id);
    QTRY_VERIFY(!chats().opening() && chats().chat().id == small.id);
    QVERIFY(chats().waitForFiles(60000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(chats().chat().id, small.id);
    QVERIFY(std::find(current.begin(), current.end(), large.id) == current.end());
  }

  // A save after more answers encodes only the new messages; the rest are written from the text
  // kept from the earlier save or from the file they were read from, whose charts stay unread.
  void aSaveEncodesOnlyTheNewMessages() {
    for (int i = 0; i < 3; ++i) {
      fake->enqueue(streamed(json::array({textMessage("Answer " + std::to_string(i))})));
      chats().send(QStringLiteral("Question %1").arg(i));
      QVERIFY(idle());
      QVERIFY(chats().waitForFiles(20000));
    }
    QCOMPARE(chats().messagesEncoded(), 6u);
    fake->enqueue(streamed(json::array({textMessage("Answer 3")})));
    chats().send(QStringLiteral("Question 3"));
    QVERIFY(idle());
    QVERIFY(chats().waitForFiles(20000));
    QCOMPARE(chats().messagesEncoded(), 8u);

    const ChatStore store(model->library()->paths());
    // Its chart is not among the newest, which are read with the file.
    ChatTranscript large = longChartConversation();
    for (int i = 0; i < 12; ++i)
      large.messages.push_back(ChatTranscript::Message::make(i % 2 ? "assistant" : "user", "more"));
    QVERIFY(openSaved(large));
    fake->enqueue(streamed(json::array({textMessage("Still steady.")})));
    chats().send(QStringLiteral("And now?"));
    QVERIFY(idle());
    QVERIFY(chats().waitForFiles(20000));
    QCOMPARE(chats().messagesEncoded(), 2u);
    QVERIFY(!chats().messages()[1].steps[0].chart.isDecoded());
    ChatTranscript expected = chats().currentTranscript();
    expected.title = chats().chat().title;
    QCOMPARE(*text::readFile(store.fileURL(large.id)), JSONConvention::encode(expected));
  }

  // A quit with a long conversation's save under way: the window goes on answering (its note
  // shows) until the save is written, and only then does the application end, every answer saved.
  void quittingWaitsForTheSaveWithTheWindowAnswering() {
    const ChatStore store(model->library()->paths());
    const ChatTranscript large = longChartConversation();
    QVERIFY(openSaved(large));
    testing::WorkerGate gate;
    chats().setOptions({{}, true, {}, {}, [&gate](const UUID&) { gate.wait(); }});
    qunsetenv("OPENAI_API_KEY");  // the question and its error reply are the new answer
    chats().send(QStringLiteral("Did it save?"));
    QSignalSpy note(model, &AppModel::savingBeforeQuit);
    model->quitNow();
    QCOMPARE(world->fixture.terminations, 0);
    QVERIFY(note.wait(20000));  // timers run: the window answers while the save waits
    QCOMPARE(world->fixture.terminations, 0);
    QCOMPARE(gate.waiting(), 1);
    gate.open();
    QTRY_COMPARE(world->fixture.terminations, 1);
    const auto saved = store.load(large.id);
    QVERIFY(saved);
    QCOMPARE(saved->messages.size(), 4u);
    QCOMPARE(saved->messages[2].text, std::string("Did it save?"));
  }

  // A failed save is said with its reason, in the model and under the transcript, and the
  // conversation is saved again by the next change or a retry once it can be.
  void aFailedSaveIsSaidAndSavedAgain_data() {
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    QTest::newRow("full disk") << "full disk"
                               << "File too large";
    QTest::newRow("no folder can be made") << "blocked folder"
                                           << "Could not create the conversations folder";
    QTest::newRow("read-only folder") << "read-only folder"
                                      << "Permission denied";
  }
  void aFailedSaveIsSaidAndSavedAgain() {
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    if (cause == "read-only folder" && ::geteuid() == 0) QSKIP("file modes do not hold root back");
    const ChatStore store(model->library()->paths());
    const auto chatsDir = store.directory();
    std::optional<fixtures::FileSizeLimit> limit;
    const auto block = [&] {
      if (cause == "full disk") limit.emplace();
      if (cause == "blocked folder") {
        std::filesystem::remove_all(chatsDir);
        std::ofstream(chatsDir.string()) << "not a folder";
      }
      if (cause == "read-only folder") {
        std::filesystem::create_directories(chatsDir);
        ::chmod(chatsDir.c_str(), 0500);
      }
    };
    const auto lift = [&] {
      limit.reset();
      if (cause == "blocked folder") std::filesystem::remove(chatsDir);
      if (cause == "read-only folder") ::chmod(chatsDir.c_str(), 0700);
    };
    SaveNote note(*model);
    qunsetenv("OPENAI_API_KEY");
    block();
    chats().send(QStringLiteral("First question"));
    chats().persist(true);
    QTRY_VERIFY(chats().saveError().has_value());
    QVERIFY2(chats().saveError()->contains(reason), qPrintable(*chats().saveError()));
    QVERIFY(!note.isHidden());
    // The reason is a sentence of its own, before the one that follows it.
    const QString noteText = testing::child<QLabel>(note, QStringLiteral("saveNoteText"))->text();
    QVERIFY2(
        noteText.contains(*chats().saveError()) && noteText.contains(QStringLiteral(". It is saved again")),
        qPrintable(noteText));

    // The next change, still failing, then once it can.
    chats().send(QStringLiteral("Second question"));
    chats().persist(false);
    QVERIFY(chats().waitForFiles(20000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(chats().saveError().has_value());
    lift();
    chats().send(QStringLiteral("Third question"));
    chats().persist(false);
    QTRY_VERIFY(!chats().saveError().has_value());
    QVERIFY(note.isHidden());
    QCOMPARE(store.load(chats().chat().id)->messages.size(), 6u);

    // A retry after another failure.
    block();
    chats().send(QStringLiteral("Fourth question"));
    chats().persist(false);
    QTRY_VERIFY(chats().saveError().has_value());
    lift();
    testing::child<QPushButton>(note, QStringLiteral("retrySave"))->click();
    QTRY_VERIFY(!chats().saveError().has_value());
    QCOMPARE(store.load(chats().chat().id)->messages.size(), 8u);
  }

  // A quit while the conversation's last save failed asks first and says what would be lost:
  // Try Again saves and then quits (asking again while the save still fails), Quit Anyway quits
  // without it.
  void aQuitAfterAFailedSaveAsksFirst_data() {
    QTest::addColumn<bool>("tryAgain");
    QTest::newRow("try again") << true;
    QTest::newRow("quit anyway") << false;
  }
  void aQuitAfterAFailedSaveAsksFirst() {
    QFETCH(bool, tryAgain);
    const ChatStore store(model->library()->paths());
    std::optional<fixtures::FileSizeLimit> limit(std::in_place);
    askAndSave();
    QTRY_VERIFY(chats().saveError().has_value());
    const UUID id = chats().chat().id;

    model->quitNow();
    QTRY_VERIFY(model->quitQuestion().has_value());
    QVERIFY2(model->quitQuestion()->contains(QStringLiteral("2 messages shown since its last save are lost")),
             qPrintable(*model->quitQuestion()));
    QVERIFY(model->quitQuestion()->contains(QStringLiteral("File too large.")));
    QVERIFY(waitPastTimers(std::chrono::milliseconds(AppModel::kQuitNoteDelayMs)));
    QCOMPARE(world->fixture.terminations, 0);

    if (tryAgain) {
      // Still failing: asked again, and nothing ends.
      model->answerQuitQuestion(AppModel::QuitAnswer::tryAgain);
      QTRY_VERIFY(model->quitQuestion().has_value());
      QCOMPARE(world->fixture.terminations, 0);
      limit.reset();
      model->answerQuitQuestion(AppModel::QuitAnswer::tryAgain);
      QTRY_COMPARE(world->fixture.terminations, 1);
      QVERIFY(!model->quitQuestion());
      QCOMPARE(store.load(id)->messages.size(), 2u);
    } else {
      model->answerQuitQuestion(AppModel::QuitAnswer::quitAnyway);
      QTRY_COMPARE(world->fixture.terminations, 1);
      QVERIFY(!store.load(id));
    }
  }

  // The quit question counts only what no save holds: the messages a good save wrote, or that
  // were read from the file of an opened conversation, are not called lost by a later failure.
  void aQuitQuestionCountsOnlyUnsavedMessages_data() {
    QTest::addColumn<bool>("opened");
    QTest::newRow("after a good save") << false;
    QTest::newRow("in an opened conversation") << true;
  }
  void aQuitQuestionCountsOnlyUnsavedMessages() {
    QFETCH(bool, opened);
    qunsetenv("OPENAI_API_KEY");  // each question and its error reply are two messages
    if (opened) {
      ChatTranscript saved = ChatTranscript::make("Cholesterol");
      saved.messages = {ChatTranscript::Message::make("user", "How is my LDL?"),
                        ChatTranscript::Message::make("assistant", "It fell to 2.9.")};
      QVERIFY(openSaved(saved));
    } else {
      chats().send(QStringLiteral("First question"));
      chats().persist(true);
      QVERIFY(chats().waitForFiles(20000));
      QCoreApplication::sendPostedEvents();
      QVERIFY(!chats().saveError());
    }
    QCOMPARE(chats().unsavedMessages(), std::size_t(0));
    const fixtures::FileSizeLimit limit;
    chats().send(QStringLiteral("Second question"));
    chats().persist(true);
    QTRY_VERIFY(chats().saveError().has_value());
    model->quitNow();
    QTRY_VERIFY(model->quitQuestion().has_value());
    QVERIFY2(model->quitQuestion()->contains(QStringLiteral("2 messages shown since its last save are lost")),
             qPrintable(*model->quitQuestion()));
    model->answerQuitQuestion(AppModel::QuitAnswer::quitAnyway);
    QTRY_COMPARE(world->fixture.terminations, 1);
  }

  // A quit signal, or the end of the session, while the conversation cannot be saved, or while
  // its save does not come back: one last save is tried, nothing is asked or shown, and the event
  // loop is ended.
  void aQuitSignalEndsWithoutAsking_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("hangs");
    QTest::newRow("SIGTERM, the save fails") << SIGTERM << false;
    QTest::newRow("SIGINT, the save fails") << SIGINT << false;
    QTest::newRow("SIGHUP, the save fails") << SIGHUP << false;
    QTest::newRow("SIGTERM, the save hangs") << SIGTERM << true;
  }
  void aQuitSignalEndsWithoutAsking() {
    QFETCH(int, signal);
    QFETCH(bool, hangs);
    testing::WorkerGate gate;
    const auto release = qScopeGuard([&] {  // also when a check fails
      gate.open();
      chats().waitForFiles(60000);
    });
    auto writes = std::make_shared<std::atomic<int>>(0);
    chats().setOptions({{}, true, {}, {}, [&gate, writes, hangs](const UUID&) {
                          if (++*writes > 1 && hangs) gate.wait();
                        }});
    std::optional<fixtures::FileSizeLimit> limit(std::in_place);
    askAndSave();
    QTRY_VERIFY(chats().saveError().has_value());
    QCOMPARE(writes->load(), 1);
    if (hangs) {
      limit.reset();
      chats().send(QStringLiteral("And now?"));
    }
    bool shown = false;
    connect(model, &AppModel::quitQuestionChanged, this, [&] { shown |= model->quitQuestion().has_value(); });
    connect(model, &AppModel::alertMessageChanged, this, [&] { shown |= model->alertMessage().has_value(); });
    installQuitSignals(*model);
    const auto restore = qScopeGuard([signal] { ::signal(signal, SIG_DFL); });

    ::raise(signal);
    QTRY_COMPARE(world->fixture.terminations, 1);
    QVERIFY(!shown);
    QTRY_COMPARE(writes->load(), 2);  // the last attempt
    if (hangs) {
      QTRY_COMPARE(gate.waiting(), 1);  // ended while the save was on its way
      gate.open();
    }
    QVERIFY(chats().waitForFiles(20000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(!shown);
    QCOMPARE(world->fixture.terminations, 1);
  }

  // A quit after a failed save tries the save once more before asking: with room again it saves
  // and ends without a question; failing otherwise, the question quotes what this attempt said.
  void aQuitTriesTheFailedSaveAgainFirst_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("room again") << "room";
    QTest::newRow("another failure") << "other";
  }
  void aQuitTriesTheFailedSaveAgainFirst() {
    QFETCH(QString, then);
    const ChatStore store(model->library()->paths());
    std::optional<fixtures::FileSizeLimit> limit(std::in_place);
    askAndSave();
    QTRY_VERIFY(chats().saveError().has_value());
    QVERIFY(chats().saveError()->contains(QStringLiteral("File too large")));
    const UUID id = chats().chat().id;
    limit.reset();
    if (then == "other") {
      std::filesystem::remove_all(store.directory());
      std::ofstream(store.directory().string()) << "not a folder";
    }

    model->quitNow();
    if (then == "room") {
      QTRY_COMPARE(world->fixture.terminations, 1);
      QVERIFY(!model->quitQuestion());
      QCOMPARE(store.load(id)->messages.size(), 2u);
    } else {
      QTRY_VERIFY(model->quitQuestion().has_value());
      const QString& question = *model->quitQuestion();
      QVERIFY2(question.contains(QStringLiteral("Could not create the conversations folder")),
               qPrintable(question));
      QVERIFY2(!question.contains(QStringLiteral("File too large")), qPrintable(question));
      QVERIFY(waitPastTimers(std::chrono::milliseconds(AppModel::kQuitNoteDelayMs)));
      QCOMPARE(world->fixture.terminations, 0);
      std::filesystem::remove(store.directory());
    }
  }

  // A quit question cancelled, the next quit tries the failed save once more before anything else:
  // with room by then it saves and ends; still failing, it asks again.
  void aQuitAfterACancelledQuestionTriesTheSaveAgain_data() {
    QTest::addColumn<bool>("room");
    QTest::newRow("room again") << true;
    QTest::newRow("still failing") << false;
  }
  void aQuitAfterACancelledQuestionTriesTheSaveAgain() {
    QFETCH(bool, room);
    const ChatStore store(model->library()->paths());
    auto writes = std::make_shared<std::atomic<int>>(0);
    chats().setOptions({{}, true, {}, {}, [writes](const UUID&) { ++*writes; }});
    std::optional<fixtures::FileSizeLimit> limit(std::in_place);
    askAndSave();
    QTRY_VERIFY(chats().saveError().has_value());
    const UUID id = chats().chat().id;
    model->quitNow();
    QTRY_VERIFY(model->quitQuestion().has_value());
    model->answerQuitQuestion(AppModel::QuitAnswer::cancel);
    QVERIFY(!model->quitQuestion());
    QVERIFY(chats().waitForFiles(20000));
    const int before = writes->load();

    if (room) limit.reset();
    model->quitNow();
    QTRY_VERIFY(writes->load() > before);
    if (room) {
      QTRY_COMPARE(world->fixture.terminations, 1);
      QVERIFY(!model->quitQuestion());
      QCOMPARE(store.load(id)->messages.size(), 2u);
    } else {
      QTRY_VERIFY(model->quitQuestion().has_value());
      QCOMPARE(world->fixture.terminations, 0);
    }
  }

  // The last save on a quit signal has three seconds (the model's pauses unscaled here): a save
  // that does not come back in that time is left on its way and the program ends; a second signal
  // ends it at once.
  void aQuitSignalsLastSaveIsBounded_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("the save hangs past the bound") << "bound";
    QTest::newRow("a second signal") << "second";
    QTest::newRow("two signals read at once") << "together";
  }
  void aQuitSignalsLastSaveIsBounded() {
    QFETCH(QString, then);
    world->model.reset();
    world->fixture.timeScale = 1;
    world->model = world->fixture.model();
    model = world->model.get();
    QVERIFY(testing::AppFixture::settle(*model));
    testing::WorkerGate gate;
    const auto release = qScopeGuard([&] {  // also when a check fails
      gate.open();
      chats().waitForFiles(60000);
    });
    chats().setOptions({{}, true, {}, {}, [&gate](const UUID&) { gate.wait(); }});
    qunsetenv("OPENAI_API_KEY");  // the question and its error reply are the conversation
    chats().send(QStringLiteral("Saved on the way out?"));
    installQuitSignals(*model);
    const auto restore = qScopeGuard([] { ::signal(SIGTERM, SIG_DFL); });

    ::raise(SIGTERM);
    // Both read by the one call that starts the bound: the second ends it there and then.
    if (then == "together") ::raise(SIGTERM);
    QTimer* bound = nullptr;
    QTRY_VERIFY((bound = model->findChild<QTimer*>(QStringLiteral("sessionSaveBound"))));
    QCOMPARE(world->fixture.terminations, then == "together" ? 1 : 0);
    QTRY_COMPARE(gate.waiting(), 1);  // the last save is on its way, held
    if (then == "together") {
      QVERIFY(chats().saving());
      return;
    }
    QVERIFY(bound->isActive());
    QCOMPARE(bound->interval(), 3000);
    QCOMPARE(world->fixture.terminations, 0);
    if (then == "second") {
      bound->stop();  // only the second signal can end it now
      ::raise(SIGTERM);
      QTRY_COMPARE(world->fixture.terminations, 1);
    } else {
      QSignalSpy ended(bound, &QTimer::timeout);
      QVERIFY(ended.wait(20000));
      QCOMPARE(world->fixture.terminations, 1);
    }
    QVERIFY(chats().saving());  // ended with the save still on its way
  }

  // A quit while a conversation is read for opening, a question held for it: the read is stopped
  // and not waited for, the question is the composer's text again, nothing claims a save and
  // nothing is written.
  void aQuitWhileOpeningStopsTheRead() {
    const ChatStore store(model->library()->paths());
    const ChatTranscript saved = longConversation(100);
    saveAndList({saved});
    const auto fileBefore = text::readFile(store.fileURL(saved.id));
    testing::WorkerGate gate;
    Conversations::Options options;
    options.nullAudioOutput = true;
    options.beforeRead = [&gate](const UUID&) { gate.wait(); };
    chats().setOptions(options);
    const auto release = qScopeGuard([&] {  // also when a check fails
      gate.open();
      chats().waitForFiles(60000);
    });
    AskScreen screen(*model);
    auto* composer = testing::child<QPlainTextEdit>(screen, QStringLiteral("composer"));
    QSignalSpy note(model, &AppModel::savingBeforeQuit);

    chats().openChat(saved.id);
    chats().send(QStringLiteral("And this week?"));
    QCOMPARE(chats().heldQuestion(), std::optional(QStringLiteral("And this week?")));
    QTRY_COMPARE(gate.waiting(), 1);
    model->quitNow();
    QTRY_COMPARE(world->fixture.terminations, 1);
    QCOMPARE(gate.waiting(), 1);  // the read was not waited for
    QVERIFY(!chats().opening());
    QVERIFY(!chats().heldQuestion());
    QCOMPARE(composer->toPlainText(), QStringLiteral("And this week?"));
    QVERIFY(waitPastTimers(std::chrono::milliseconds(AppModel::kQuitNoteDelayMs)));
    QCOMPARE(note.count(), 0);

    gate.open();
    QVERIFY(chats().waitForFiles(60000));
    QCoreApplication::sendPostedEvents();
    QVERIFY(chats().chat().id != saved.id);
    QVERIFY(chats().messages().empty());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(store.directory())) ++files;
    QCOMPARE(files, std::size_t(1));
    QCOMPARE(text::readFile(store.fileURL(saved.id)), fileBefore);
  }

  // A named pipe with a conversation's name in the chats folder holds neither the list nor the
  // saves after it.
  void aNamedPipeInTheFolderBlocksNothing() {
    const ChatStore store(model->library()->paths());
    std::filesystem::create_directories(store.directory());
    QCOMPARE(::mkfifo(store.fileURL(chats().chat().id).c_str(), 0600), 0);
    QCOMPARE(::mkfifo((store.directory() / "other.json").c_str(), 0600), 0);
    chats().afterOpen();
    fake->enqueue(streamed(json::array({textMessage("Answer.")})));
    chats().send(QStringLiteral("Question"));
    QVERIFY(idle());
    QTRY_COMPARE(chats().list().size(), 1u);
    QVERIFY(chats().waitForFiles(20000));
    QVERIFY(store.load(chats().chat().id));
  }

  // The files' worker orders saves, opens and deletes as they were asked, a save held on its way.
  void saveHeldOnItsWay_data() {
    QTest::addColumn<QString>("then");
    QTest::newRow("reopened before it is written") << "reopen";
    QTest::newRow("deleted while it is written") << "delete";
  }
  void saveHeldOnItsWay() {
    QFETCH(QString, then);
    testing::WorkerGate gate;
    chats().setOptions({{}, true, {}, {}, [&gate](const UUID&) { gate.wait(); }});
    fake->enqueue(streamed(json::array({textMessage("Answer.")})));
    chats().send(QStringLiteral("Question"));
    QVERIFY(idle());
    const UUID id = chats().chat().id;
    QTRY_COMPARE(gate.waiting(), 1);  // the save is being written
    chats().newChat();
    const ChatStore store(model->library()->paths());
    if (then == "reopen") {
      chats().openChat(id);
      gate.open();
      QTRY_COMPARE(chats().chat().id, id);
      QCOMPARE(chats().messages().size(), 2u);
      QCOMPARE(chats().messages()[1].text, std::string("Answer."));
    } else {
      chats().deleteChat(id);
      gate.open();
      QVERIFY(chats().waitForFiles(20000));
      QCoreApplication::sendPostedEvents();
      QVERIFY(!store.load(id));
      QVERIFY(std::none_of(chats().list().begin(), chats().list().end(),
                           [&](const ChatStore::Summary& s) { return s.id == id; }));
    }
  }
};

QTEST_MAIN(ConversationsTest)
#include "conversations_test.moc"
