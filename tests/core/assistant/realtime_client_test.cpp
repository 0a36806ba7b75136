/*
 * Runs a RealtimeClient against a local fake server and checks both directions of its traffic: the
 * messages the server receives and the reports the client hands to its event handler. A test
 * scripts the server's events, then reads the two queues with timeouts, since messages and reports
 * arrive while the test thread waits. EventLog holds the reports behind one mutex, and FakeTools
 * records tool calls and can hold one open, so a test can act while it runs. Most tests need the
 * handshake done first, in the order connected, session.created, session.update, session.updated,
 * ready. The last test leaves the fakes and checks the voice tools built on ChatTools.
 */
#include "core/assistant/realtime_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/store/settings.h"
#include "core/text/base64.h"
#include "tests/core/assistant/assistant_fixture.h"
#include "tests/support/fake_realtime.h"

namespace orvane {
namespace {

using json = nlohmann::json;
using Kind = RealtimeClient::Event::Kind;
using namespace std::chrono_literals;

// Collects the client's reports, from whatever thread they come.
class EventLog {
 public:
  // The returned handler keeps a bare pointer to this log, so the log has to outlive each client
  // that was given it.
  RealtimeClient::EventHandler handler() {
    return [this](const RealtimeClient::Event& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    };
  }

  // Waits for the next report that is not raw and returns it (raw ones are kept aside). The wait
  // only ends a failing test, so it is long enough for a loaded two-core machine with sanitizers.
  std::optional<RealtimeClient::Event> next(std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The timeout applies to each wait rather than to the whole call: every raw report that is
      // read starts a new one. The predicate also covers reports that came before the wait, so no
      // notification can be missed.
      if (!changed_.wait_for(lock, timeout, [this] { return read_ < events_.size(); })) return std::nullopt;
      RealtimeClient::Event e = events_[read_++];
      if (e.kind != Kind::raw) return e;
      raws_.push_back(e.text);
    }
  }

  // Takes the next report of whatever kind, from the same read position as next(). A report taken
  // by one of the two is gone for the other, so tests that check raw reports must read strictly in
  // order.
  std::optional<RealtimeClient::Event> nextRaw(std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return read_ < events_.size(); })) return std::nullopt;
    return events_[read_++];
  }

  // True only if no report is unread now or arrives within the wait. Raw reports count too, and
  // one left over from earlier makes it false at once, so read everything expected before calling
  // it. When it succeeds it costs the full wait, which is why the default is short.
  bool quiet(std::chrono::milliseconds wait = 200ms) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, wait, [this] { return read_ < events_.size(); });
  }

  std::vector<RealtimeClient::Event> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RealtimeClient::Event> events_;
  // Index of the first unread report. Reports are only appended to events_, so this never passes
  // its size, and it is guarded by mutex_ like the rest.
  std::size_t read_ = 0;
  std::vector<std::string> raws_;
};

class FakeTools : public VoiceTools {
 public:
  json realtimeDefinitions() const override {
    // The explicit json::array keeps the outer list an array; a bare brace list whose elements are
    // pairs starting with a string would be taken as an object.
    return json::array({{{"type", "function"}, {"name", "search_records"}, {"parameters", json::object()}}});
  }
  std::string buildInstructions(bool voice) const override { return voice ? "Speak briefly." : "Write."; }
  // Records the call and then blocks for as long as hold is set. Waiting on release gives up the
  // mutex, so the test can lock it meanwhile to inspect calls or clear hold.
  Run run(const std::string& name, const std::optional<std::string>& arguments) override {
    {
      std::unique_lock lock(mutex);
      // The call is stored before started is signalled and under the same mutex, so a test that
      // waits for calls to be non-empty knows the tool has been entered.
      calls.emplace_back(name, arguments);
      started.notify_all();
      release.wait(lock, [this] { return !hold; });
    }
    // Runs after the lock is dropped, so output is read without the mutex; a test that replaces it
    // must do so before the server sends the function call.
    return {ChatStep::make(name, "Ran " + name, arguments.value_or("(none)"), "ok"), output(name)};
  }

  std::function<std::string(const std::string&)> output = [](const std::string& name) {
    return "result of " + name;
  };
  std::mutex mutex;
  std::condition_variable started, release;
  std::vector<std::pair<std::string, std::optional<std::string>>> calls;
  bool hold = false;
};

RealtimeClient::Config config(bool pushToTalk = false, bool textOnly = false) {
  // Positional, in the order model, voice, transcription model, push to talk, text only.
  // Reordering the fields of Config would silently swap the strings here.
  return {"gpt-realtime", "marin", "gpt-4o-mini-transcribe", pushToTalk, textOnly};
}

class RealtimeTest : public ::testing::Test {
 protected:
  std::unique_ptr<RealtimeClient> makeClient(RealtimeClient::Config c = config()) {
    return std::make_unique<RealtimeClient>("sk-test-key", c, tools, log.handler(), server.baseURL());
  }

  // Connects and walks through session.created / session.update / session.updated.
  std::unique_ptr<RealtimeClient> readyClient(RealtimeClient::Config c = config()) {
    // Every message and report of the handshake is consumed here, so a test starts with both
    // queues empty and its first nextMessage() or nextRaw() belongs to its own actions. The raw
    // report of session.updated comes before ready, so reading up to ready leaves none behind.
    auto client = makeClient(c);
    client->connect();
    EXPECT_TRUE(server.waitForClient());
    EXPECT_EQ(expectEvent(Kind::connected).kind, Kind::connected);
    server.send({{"type", "session.created"}});
    const auto update = server.nextMessage();
    EXPECT_TRUE(update && (*update)["type"] == "session.update");
    server.send({{"type", "session.updated"}});
    expectEvent(Kind::ready);
    return client;
  }

  RealtimeClient::Event expectEvent(Kind kind) {
    auto e = log.next();
    EXPECT_TRUE(e.has_value()) << "no event arrived";
    // A function that returns a value cannot use the ASSERT macros, so a timeout is recorded as a
    // failure and a default event is returned. The caller carries on, and its later checks may
    // fail as well.
    if (!e) return {};
    EXPECT_EQ(int(e->kind), int(kind)) << "text: " << e->text;
    return *e;
  }

  // Clients are locals of the test bodies, so they are destroyed before these members, which their
  // handlers, tools and connections still refer to.
  FakeRealtimeServer server;
  std::shared_ptr<FakeTools> tools = std::make_shared<FakeTools>();
  EventLog log;
};

TEST_F(RealtimeTest, ConnectsWithTheKeyAndConfiguresTheSessionWhenTheServerAsks) {
  auto client = makeClient();
  EXPECT_EQ(client->socketURL(), server.baseURL().replace(0, 4, "ws") + "/realtime?model=gpt-realtime");
  client->connect();
  ASSERT_TRUE(server.waitForClient());
  EXPECT_EQ(server.authorization(), "Bearer sk-test-key");
  EXPECT_EQ(server.requestTarget(), "/v1/realtime?model=gpt-realtime");
  expectEvent(Kind::connected);
  // Nothing is sent until the server's first event.
  EXPECT_TRUE(server.quiet());
  server.send({{"type", "session.created"}});
  const auto update = server.nextMessage();
  ASSERT_TRUE(update);
  EXPECT_EQ(*update, client->sessionUpdate());
  // A second session.created gets a second update; session.updated reports ready each time.
  server.send({{"type", "session.created"}});
  EXPECT_TRUE(server.nextMessage());
  server.send({{"type", "session.updated"}});
  expectEvent(Kind::ready);
  server.send({{"type", "session.updated"}});
  expectEvent(Kind::ready);
}

TEST_F(RealtimeTest, SessionUpdateCarriesTheConfiguration) {
  // Without push to talk the server detects the turns itself, starts the answer and lets speech
  // interrupt it. With push to talk the field must be present and null, and the nullptr in the
  // second case becomes that JSON null; leaving the key out would not compare equal.
  const json vad = {{"type", "server_vad"}, {"create_response", true}, {"interrupt_response", true}};
  struct Case {
    bool pushToTalk, textOnly;
    json turnDetection;
    const char* modality;
  } cases[] = {{false, false, vad, "audio"}, {true, false, nullptr, "audio"}, {false, true, vad, "text"}};
  for (const Case& c : cases) {
    // No connection is made: sessionUpdate() builds its message from the configuration and the
    // tools alone.
    RealtimeClient client("k", config(c.pushToTalk, c.textOnly), tools, {}, server.baseURL());
    const json update = client.sessionUpdate();
    const json expected = {
        {"type", "session.update"},
        {"session",
         {{"type", "realtime"},
          {"instructions", "Speak briefly."},
          {"output_modalities", json::array({c.modality})},
          {"audio",
           {{"input",
             {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
              {"transcription", {{"model", "gpt-4o-mini-transcribe"}}},
              {"turn_detection", c.turnDetection}}},
            {"output", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", "marin"}}}}},
          {"tools", tools->realtimeDefinitions()},
          {"tool_choice", "auto"}}}};
    EXPECT_EQ(update, expected) << c.pushToTalk << c.textOnly;
  }
}

TEST_F(RealtimeTest, ConfigFromSettingsTakesTheVoiceSettings) {
  Settings settings;
  settings.realtimeModel = "gpt-realtime-mini";
  settings.realtimeVoice = "cedar";
  settings.transcriptionModel = "gpt-4o-transcribe";
  settings.pushToTalk = true;
  const auto c = RealtimeClient::Config::fromSettings(settings);
  EXPECT_EQ(c.model, "gpt-realtime-mini");
  EXPECT_EQ(c.voice, "cedar");
  EXPECT_EQ(c.transcriptionModel, "gpt-4o-transcribe");
  EXPECT_TRUE(c.pushToTalk);
  // The settings set nothing for text only, so it keeps its default of false.
  EXPECT_FALSE(c.textOnly);
}

TEST_F(RealtimeTest, AddressesFollowTheClientRule) {
  // The constructor itself throws for plain http to this host, although it takes the fake server's
  // http address in the other tests.
  EXPECT_THROW(RealtimeClient("k", config(), tools, {}, "http://example.com/v1"), Error);
  RealtimeClient secure("k", config(), tools, {}, "https://api.example.com/v1");
  EXPECT_EQ(secure.socketURL(), "wss://api.example.com/v1/realtime?model=gpt-realtime");
  // The trailing slash of the base must not give a double slash, and the model is percent-encoded
  // as a query value: the blank becomes %20 and the slash %2F.
  RealtimeClient odd("k", {"a model/2", "v", "t"}, tools, {}, "https://api.example.com/v1/");
  EXPECT_EQ(odd.socketURL(), "wss://api.example.com/v1/realtime?model=a%20model%2F2");
}

TEST_F(RealtimeTest, NothingIsSentBeforeConnectOrAfterClose) {
  auto client = makeClient();
  // These calls are dropped, neither queued nor reported as errors. Compare the next test, where
  // connect() has been called and the messages wait for the socket.
  client->sendText("hello");
  client->commitAudio();
  client->clearAudio();
  client->sendAudio("\x01\x02");
  EXPECT_TRUE(log.quiet());
  client->close();
  // Closing reports closed even though no socket was ever opened. An empty reason marks an end the
  // application asked for; the second close() below must add no report.
  const auto closed = log.next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, Kind::closed);
  EXPECT_FALSE(closed->reason.has_value());
  client->close();
  client->connect();  // a closed client never opens a socket
  EXPECT_FALSE(server.waitForClient(300ms));
  EXPECT_TRUE(log.quiet());
}

TEST_F(RealtimeTest, MessagesSentWhileOpeningGoOutInOrderOnceOpen) {
  auto client = makeClient();
  client->connect();
  // sendText() makes two messages, the item and the request for an answer, so three arrive with
  // the clear. They go out without any session event from the server: unlike audio, text does not
  // wait for ready.
  client->sendText("first");
  client->clearAudio();
  ASSERT_TRUE(server.waitForClient());
  const auto text = server.nextMessage();
  ASSERT_TRUE(text);
  EXPECT_EQ((*text)["item"]["content"][0]["text"], "first");
  EXPECT_EQ((*server.nextMessage())["type"], "response.create");
  EXPECT_EQ((*server.nextMessage())["type"], "input_audio_buffer.clear");
}

TEST_F(RealtimeTest, ClientEventsFollowTheirRules) {
  auto client = makeClient();
  client->connect();
  ASSERT_TRUE(server.waitForClient());
  expectEvent(Kind::connected);
  // Audio is sent only once the session is ready.
  client->sendAudio("early");
  EXPECT_TRUE(server.quiet());
  server.send({{"type", "session.created"}});
  server.nextMessage();
  server.send({{"type", "session.updated"}});
  expectEvent(Kind::ready);
  // An empty chunk sends nothing. Since the next message is the append of the three bytes below,
  // this also shows that "early" was dropped rather than held until ready.
  client->sendAudio("");
  // The length is given because the first byte is zero, where a plain C string would end. The
  // bytes 00 01 ff split into the six-bit values 0, 0, 7 and 63, which base64 writes as "AAH/".
  client->sendAudio(std::string("\x00\x01\xff", 3));
  auto append = server.nextMessage();
  ASSERT_TRUE(append);
  EXPECT_EQ(*append, (json{{"type", "input_audio_buffer.append"}, {"audio", "AAH/"}}));

  client->commitAudio();
  EXPECT_EQ((*server.nextMessage())["type"], "input_audio_buffer.commit");
  EXPECT_EQ((*server.nextMessage())["type"], "response.create");

  // Cancel only while a response is being produced.
  client->cancelResponse();
  EXPECT_TRUE(server.quiet());
  server.send({{"type", "response.created"}});
  expectEvent(Kind::responseStarted);
  // The client takes a response as active from response.created to response.done, so the same call
  // sends a message here but nothing before or after that span.
  client->cancelResponse();
  EXPECT_EQ((*server.nextMessage())["type"], "response.cancel");
  server.send({{"type", "response.done"}, {"response", {{"status", "cancelled"}}}});
  expectEvent(Kind::responseDone);
  client->cancelResponse();
  EXPECT_TRUE(server.quiet());
}

TEST_F(RealtimeTest, SeedReplaysTheLastTwelveTurnsWithoutAskingForAnAnswer) {
  auto client = readyClient();
  std::vector<std::pair<std::string, std::string>> history;
  // Even turns are the user's and odd ones the model's, whose role goes out as "assistant" with
  // output_text content.
  for (int i = 0; i < 20; ++i)
    history.emplace_back(i % 2 == 0 ? "user" : "model", "turn " + std::to_string(i));
  history[10].second.clear();                   // skipped
  history[19].second = std::string(5000, 'x');  // cut to 4,000 characters
  client->seed(history);
  std::vector<json> sent;
  while (auto message = server.nextMessage(500ms)) sent.push_back(*message);
  // The last twelve of twenty turns are 8 to 19, and dropping the blank turn 10 leaves eleven. The
  // window is taken before blanks are dropped; the other way round, the first message would be
  // turn 7. Turn 11 is therefore at index 2 and turn 19 at index 10.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[0]["item"]["content"][0]["text"], "turn 8");
  EXPECT_EQ(sent[0]["item"]["role"], "user");
  EXPECT_EQ(sent[0]["item"]["content"][0]["type"], "input_text");
  EXPECT_EQ(sent[1]["item"]["role"], "assistant");
  EXPECT_EQ(sent[1]["item"]["content"][0]["type"], "output_text");
  EXPECT_EQ(sent[2]["item"]["content"][0]["text"], "turn 11");
  EXPECT_EQ(sent[10]["item"]["content"][0]["text"].get<std::string>().size(), 4000u);
  // A response.create among these would make the model answer the old history.
  for (const json& message : sent) EXPECT_EQ(message["type"], "conversation.item.create");
}

TEST_F(RealtimeTest, ServerEventsBecomeReports) {
  auto client = readyClient();
  struct Case {
    json event;
    std::vector<std::pair<Kind, std::string>> reports;  // after raw
  } cases[] = {
      {{{"type", "input_audio_buffer.speech_started"}}, {{Kind::speechStarted, ""}}},
      {{{"type", "input_audio_buffer.speech_stopped"}}, {{Kind::speechStopped, ""}}},
      {{{"type", "input_audio_buffer.committed"}, {"item_id", "u1"}}, {{Kind::userCommitted, ""}}},
      {{{"type", "input_audio_buffer.committed"}}, {}},
      {{{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", "u1"}, {"delta", "hel"}},
       {{Kind::userTranscriptDelta, "hel"}}},
      {{{"type", "conversation.item.input_audio_transcription.completed"},
        {"item_id", "u1"},
        {"transcript", "  hello\n"}},
       {{Kind::userTranscript, "hello"}}},
      // Unicode white space too: a no-break space and an ideographic space around the words.
      {{{"type", "conversation.item.input_audio_transcription.completed"},
        {"item_id", "u2"},
        {"transcript", "\u00a0good morning\u3000"}},
       {{Kind::userTranscript, "good morning"}}},
      {{{"type", "conversation.item.input_audio_transcription.completed"}}, {{Kind::userTranscript, ""}}},
      {{{"type", "conversation.item.input_audio_transcription.failed"}},
       {{Kind::userTranscript, "(couldn't transcribe that)"}}},
      {{{"type", "response.audio_transcript.delta"}, {"delta", "Hi"}}, {{Kind::assistantDelta, "Hi"}}},
      {{{"type", "response.output_audio_transcript.delta"}, {"delta", "Hi"}}, {{Kind::assistantDelta, "Hi"}}},
      {{{"type", "response.output_text.delta"}, {"delta", "a"}}, {{Kind::assistantDelta, "a"}}},
      {{{"type", "response.text.delta"}}, {{Kind::assistantDelta, ""}}},
      {{{"type", "response.output_audio_transcript.done"}, {"transcript", "Hi there"}},
       {{Kind::assistantDone, "Hi there"}}},
      {{{"type", "response.audio_transcript.done"}, {"transcript", "Hi"}}, {{Kind::assistantDone, "Hi"}}},
      {{{"type", "response.output_text.done"}, {"text", "Done"}}, {{Kind::assistantDone, "Done"}}},
      {{{"type", "response.text.done"}}, {{Kind::assistantDone, ""}}},
      {{{"type", "response.audio.delta"}, {"delta", "not base64!"}}, {}},
      {{{"type", "response.output_audio.delta"}, {"delta", 12}}, {}},
      {{{"type", "error"}, {"error", {{"code", "response_cancel_not_active"}, {"message", "x"}}}}, {}},
      {{{"type", "error"}, {"error", {{"message", "Bad request"}}}}, {{Kind::error, "Bad request"}}},
      {{{"type", "something.new"}}, {}},
  };
  // Each event must give its raw report first and then exactly the listed ones. A surplus report
  // is caught by the next round, which finds it where a raw one is due, or by the checks after the
  // loop.
  for (const Case& c : cases) {
    server.send(c.event);
    const auto raw = log.nextRaw();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->kind, Kind::raw);
    EXPECT_EQ(raw->text, c.event["type"]);
    for (const auto& [kind, text] : c.reports) {
      const auto e = log.nextRaw();
      ASSERT_TRUE(e) << c.event.dump();
      EXPECT_EQ(int(e->kind), int(kind)) << c.event.dump();
      EXPECT_EQ(e->text, text) << c.event.dump();
      // Reports about an item carry its id, which ties a transcript to its turn. A commit without
      // an id yields no report beyond the raw one.
      if (c.event.contains("item_id")) {
        EXPECT_EQ(e->id, c.event["item_id"]);
      }
    }
  }
  // Not JSON, not an object, or a type that is not text: no report at all.
  server.sendText("not json");
  server.sendText("[1,2]");
  server.send({{"type", 5}});
  // An error event without an error object reports the whole message text.
  const std::string bare = R"({"type":"error","detail":"odd"})";
  server.sendText(bare);
  // Reading this type here also proves that the three messages before it left nothing in the log,
  // not even a raw report.
  EXPECT_EQ(log.nextRaw()->text, "error");
  EXPECT_EQ(log.nextRaw()->text, bare);
  // A data message is read as UTF-8 text too.
  server.sendBinary(R"({"type":"input_audio_buffer.speech_stopped"})");
  EXPECT_EQ(log.nextRaw()->text, "input_audio_buffer.speech_stopped");
  EXPECT_EQ(log.nextRaw()->kind, Kind::speechStopped);
  EXPECT_TRUE(log.quiet());
}

TEST_F(RealtimeTest, AudioDeltasReassembleToTheBytesSent) {
  auto client = readyClient();
  std::string sent;
  for (int chunk = 0; chunk < 20; ++chunk) {
    std::string pcm;
    // Lengths run from 480 to 499 bytes, so the base64 text ends with no, one and two padding
    // signs in turn. The step of 7 is odd and each chunk is longer than 256 bytes, so every byte
    // value occurs, zero included.
    for (int i = 0; i < 480 + chunk; ++i) pcm.push_back(char((i * 7 + chunk) & 0xFF));
    sent += pcm;
    server.send({{"type", chunk % 2 ? "response.audio.delta" : "response.output_audio.delta"},
                 {"delta", text::base64Encode(pcm)}});
  }
  std::string received;
  // Joining in order of arrival means that a lost, repeated or swapped chunk changes the result.
  for (int chunk = 0; chunk < 20; ++chunk) received += expectEvent(Kind::audio).audio;
  EXPECT_EQ(received, sent);
}

TEST_F(RealtimeTest, ResponseDoneReportsUsageAndFailures) {
  auto client = readyClient();
  server.send({{"type", "response.done"},
               {"response",
                {{"usage",
                  {{"input_tokens", 10},
                   {"input_token_details", {{"cached_tokens", 4}}},
                   {"output_tokens", 1.5}}}}}});
  auto done = expectEvent(Kind::responseDone);
  // The nested cached_tokens is reported under a flat name, the output count is left out because
  // 1.5 is not an integer, and tool_calls is present even when it is zero.
  EXPECT_EQ(done.usage, (std::map<std::string, std::int64_t>{
                            {"input_tokens", 10}, {"input_cached_tokens", 4}, {"tool_calls", 0}}));

  server.send({{"type", "response.done"}, {"response", {{"status", "failed"}}}});
  // A failed response gives an error first and still reports responseDone, so whoever waits for
  // the end of the response is not left hanging. The general sentence is used only when the server
  // sends no message of its own.
  EXPECT_EQ(expectEvent(Kind::error).text, "The reply failed.");
  EXPECT_EQ(expectEvent(Kind::responseDone).usage.at("tool_calls"), 0);

  server.send({{"type", "response.done"},
               {"response",
                {{"status", "failed"}, {"status_details", {{"error", {{"message", "Quota exceeded"}}}}}}}});
  EXPECT_EQ(expectEvent(Kind::error).text, "Quota exceeded");
  expectEvent(Kind::responseDone);
}

TEST_F(RealtimeTest, FunctionCallsRunInOrderThenOneResponseCreate) {
  auto client = readyClient();
  tools->output = [](const std::string& name) {
    return name == "b" ? std::string(30000, 'y') : "out " + name;
  };
  server.sendText(R"({"type":"response.done","response":{"output":[
      {"type":"function_call","name":"a","arguments":"{\"q\":1}","call_id":"c1"},
      {"type":"message"},
      {"type":"function_call","name":"b"}]}})");
  // Only the two function calls count, not the message item between them. This report comes before
  // any tool step.
  EXPECT_EQ(expectEvent(Kind::responseDone).usage.at("tool_calls"), 2);
  EXPECT_EQ(expectEvent(Kind::toolStep).step->tool, "a");
  EXPECT_EQ(expectEvent(Kind::toolStep).step->tool, "b");
  auto first = server.nextMessage();
  auto second = server.nextMessage();
  auto create = server.nextMessage();
  ASSERT_TRUE(first && second && create);
  EXPECT_EQ(*first,
            (json{{"type", "conversation.item.create"},
                  {"item", {{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "out a"}}}}));
  // A call without an id is still answered, with an empty one, and its missing arguments reach the
  // tool as no value rather than as an empty text. The second output is cut from 30,000 to 20,000
  // characters.
  EXPECT_EQ((*second)["item"]["call_id"], "");
  EXPECT_EQ((*second)["item"]["output"].get<std::string>().size(), 20000u);
  // One request follows the last output, so the model answers once with both results in hand.
  EXPECT_EQ(*create, (json{{"type", "response.create"}}));
  std::lock_guard lock(tools->mutex);
  ASSERT_EQ(tools->calls.size(), 2u);
  EXPECT_EQ(tools->calls[0].second, std::optional<std::string>("{\"q\":1}"));
  EXPECT_EQ(tools->calls[1].second, std::nullopt);
}

TEST_F(RealtimeTest, ClosingWhileAToolRunsSendsNothingMore) {
  auto client = readyClient();
  tools->hold = true;
  server.sendText(
      R"({"type":"response.done","response":{"output":[{"type":"function_call","name":"slow","call_id":"c"}]}})");
  expectEvent(Kind::responseDone);
  {
    std::unique_lock lock(tools->mutex);
    // Waits until the tool has really been entered; closing earlier might end the session before
    // the call began and test nothing.
    tools->started.wait(lock, [&] { return !tools->calls.empty(); });
  }
  client->close();
  // The tool is still held here, so close() and its report do not wait for a running tool.
  EXPECT_EQ(expectEvent(Kind::closed).reason, std::nullopt);
  {
    std::lock_guard lock(tools->mutex);
    tools->hold = false;
  }
  tools->release.notify_all();
  // 1000 is the WebSocket code for a normal closure. The tool finishes only after the close, and
  // its output, its step report and the follow-up request must all be dropped.
  EXPECT_EQ(server.waitForClientClose(), std::optional<std::uint16_t>(1000));
  EXPECT_FALSE(server.nextMessage(300ms).has_value());
  EXPECT_TRUE(log.quiet());
}

TEST_F(RealtimeTest, DestroyingTheClientWhileAToolRunsIsSafe) {
  auto client = readyClient();
  tools->hold = true;
  server.sendText(
      R"({"type":"response.done","response":{"output":[{"type":"function_call","name":"slow"}]}})");
  expectEvent(Kind::responseDone);
  {
    std::unique_lock lock(tools->mutex);
    tools->started.wait(lock, [&] { return !tools->calls.empty(); });
  }
  // The release has to come from another thread: reset() waits for the tool, which waits for hold
  // to be cleared, so releasing after reset() on this thread would deadlock.
  std::thread releaser([this] {
    std::this_thread::yield();
    std::lock_guard lock(tools->mutex);
    tools->hold = false;
    tools->release.notify_all();
  });
  client.reset();
  releaser.join();
  // The tool may end just before the client does or after it: either way the end waits for it,
  // and nothing but the tool's own output and the request that follows it can have gone out.
  while (const auto message = server.nextMessage(300ms)) {
    const std::string type = message->value("type", "");
    EXPECT_TRUE(type == "conversation.item.create" || type == "response.create") << type;
  }
}

TEST_F(RealtimeTest, ServerCloseReportsItsReasonOrCode) {
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string expected;
  } cases[] = {{1000, "Session expired", "Session expired"}, {1011, "", "The session ended (code 1011)."}};
  for (const Case& c : cases) {
    // Each case needs its own server and log, because a closed client does not open again. The
    // client is declared last so that it is destroyed first, before the log its handler writes to.
    FakeRealtimeServer fake;
    EventLog events;
    RealtimeClient client("k", config(), tools, events.handler(), fake.baseURL());
    client.connect();
    ASSERT_TRUE(fake.waitForClient());
    // The server may close before the test has read anything; the reports must still come as
    // connected, then closed. A reason from the server is passed on as it is, even with the normal
    // code 1000, and the code is named only when the reason is empty.
    fake.close(c.code, c.reason);
    auto connected = events.next();
    ASSERT_TRUE(connected);
    auto closed = events.next();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, Kind::closed);
    EXPECT_EQ(closed->reason, std::optional<std::string>(c.expected));
    client.close();  // already closed: no second report
    EXPECT_TRUE(events.quiet());
  }
}

TEST_F(RealtimeTest, RefusedHandshakeReportsOneErrorAndOneClose) {
  // Must be set before connect(), as it decides how the handshake is answered. No connected report
  // may come, and the error and the close carry the same text.
  server.refuseWith(401);
  auto client = makeClient();
  client->connect();
  const std::string text =
      "OpenAI refused the voice session (HTTP 401). Check the API key and that the model "
      "\u201Cgpt-realtime\u201D is "
      "available to it.";
  EXPECT_EQ(expectEvent(Kind::error).text, text);
  EXPECT_EQ(expectEvent(Kind::closed).reason, std::optional<std::string>(text));
  EXPECT_TRUE(log.quiet());
}

TEST_F(RealtimeTest, UnreachableServerFailsWithTheSystemText) {
  std::string address;
  {
    // Starts a server only to learn an address and ends it with this block, so that nothing
    // listens there when the client connects.
    FakeRealtimeServer gone;
    address = gone.baseURL();
  }
  RealtimeClient client("k", config(), tools, log.handler(), address);
  client.connect();
  const auto error = expectEvent(Kind::error);
  // The wording comes from the system and differs between machines, so only its presence is
  // checked, and that the close repeats it.
  EXPECT_FALSE(error.text.empty());
  EXPECT_EQ(expectEvent(Kind::closed).reason, std::optional<std::string>(error.text));
}

TEST_F(RealtimeTest, OversizedMessageEndsTheSession) {
  auto client = readyClient();
  // The padding alone is as long as the limit, so the JSON around it takes the message just past
  // it.
  server.sendText("{\"type\":\"x\",\"pad\":\"" + std::string(RealtimeClient::maxMessageBytes, 'a') + "\"}");
  const auto error = expectEvent(Kind::error);
  EXPECT_EQ(error.text, "Connection lost: the server sent a message larger than 16 MiB.");
  EXPECT_EQ(expectEvent(Kind::closed).reason, std::optional<std::string>(error.text));
  // Sending after such an end is quietly dropped, as it is after close().
  client->sendText("after");
  EXPECT_FALSE(server.nextMessage(300ms).has_value());
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

class VoiceToolsTest : public fixtures::AssistantTest {};

TEST_F(VoiceToolsTest, TheAssistantsToolsServeTheVoiceSession) {
  auto chatTools = std::make_shared<ChatTools>(lib.library(), options);
  const auto voice = voiceTools(chatTools);
  const nlohmann::json definitions = voice->realtimeDefinitions();
  ASSERT_EQ(definitions.size(), ChatTools::definitions().size());
  // The voice definitions cover as many tools as the chat ones but leave out the "strict" key.
  for (const auto& tool : definitions) EXPECT_FALSE(tool.contains("strict")) << tool.dump();
  EXPECT_EQ(voice->buildInstructions(true).empty(), false);
  const auto run = voice->run("sql_query", R"({"sql":"SELECT 1 + 1 AS two"})");
  EXPECT_EQ(run.step.tool, "sql_query");
  // The column is named "two", so a digit 2 in the output can only be the computed value.
  EXPECT_NE(run.output.find('2'), std::string::npos) << run.output;
}

}  // namespace
}  // namespace orvane
