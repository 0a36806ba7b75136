// The tool loop against the fake Responses API: requests, tool rounds, streamed text,
// incomplete answers, the conversation it keeps, and cancellation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/assistant/chat_agent.h"
#include "core/text/utf8.h"
#include "tests/core/assistant/assistant_fixture.h"
#include "tests/support/expect_error.h"
#include "tests/support/fake_openai.h"

namespace orvane::fixtures {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;

// Each test queues canned replies on a fake server, puts a question through the fixture's ask,
// then checks what was sent, what was streamed and what the agent kept. The small builders here
// make output objects, and streamed wraps them as the events of one reply. The agent is built on
// first use from the fixture's model and options, so a test changes those before it first touches
// the agent. One ask may take several replies: a reply with tool calls leads to another request
// carrying the results, and a reply without them ends the question.
json message(const std::string& text) {
  return {{"type", "message"},
          {"role", "assistant"},
          {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
}

// The arguments travel as JSON text inside the object, not as a nested object, hence the dump.
json call(const std::string& name, const json& arguments, const std::string& id) {
  return {{"type", "function_call"}, {"name", name}, {"arguments", arguments.dump()}, {"call_id", id}};
}

// The content is derived from the id, so reasoning objects with different ids never compare equal
// when a test checks what was sent back.
json reasoning(const std::string& id) {
  return {{"type", "reasoning"}, {"id", id}, {"encrypted_content", "opaque-" + id}};
}

// A streamed answer: one text delta per message, then the final response object.
FakeReply streamed(const json& output, const std::string& status = "completed",
                   const std::optional<json>& details = std::nullopt) {
  std::vector<json> events;
  // Entries that are not message objects get no delta but still go into the final response. That
  // lets a test send an output such as [1, 2] without this helper failing on it.
  if (output.is_array())
    for (const json& object : output)
      if (object.is_object() && object.value("type", "") == "message")
        events.push_back({{"type", "response.output_text.delta"}, {"delta", object["content"][0]["text"]}});
  json response = {{"output", output}, {"status", status}};
  // Without details the key is missing altogether, which is the case where the agent has to report
  // an incomplete answer's reason as "unknown".
  if (details) response["incomplete_details"] = *details;
  // Any status other than "completed" is sent as an incomplete response.
  events.push_back({{"type", status == "completed" ? "response.completed" : "response.incomplete"},
                    {"response", response}});
  return FakeReply::events(events);
}

class ChatAgentTest : public AssistantTest {
 protected:
  // Builds the agent once and then returns the same one, so the conversation carries over between
  // questions of a test. A change to model or options after the first call has no effect on it.
  ChatAgent& agent() {
    if (!agent_) {
      Settings settings;
      settings.openaiAPIKey = "sk-test";
      settings.chatModel = model;
      OpenAIClient::Settings client;
      client.baseURL = fake.baseURL();
      // Waits the client asks for return at once, so a retry would not slow the suite.
      client.sleeper = [](std::chrono::duration<double>, std::stop_token) {};
      agent_.emplace(lib.shared(), settings, client, options);
    }
    return *agent_;
  }

  // Asks through the shared agent and collects steps and deltas under the mutex, so the callbacks
  // may come from another thread. Both lists add up over all questions of a test.
  std::string ask(const std::string& question, std::stop_token stop = {}) {
    return agent().ask(
        question,
        [this](const ChatStep& step) {
          std::lock_guard guard(mutex);
          steps.push_back(step);
        },
        [this](std::string_view text) {
          std::lock_guard guard(mutex);
          deltas.emplace_back(text);
        },
        stop);
  }

  // Counts requests from zero over the whole test, not per question; at() throws if that request
  // was never made.
  json requestBody(std::size_t n) const { return fake.requests().at(n).json; }

  std::string model = "gpt-5.1";
  FakeOpenAI fake;
  std::mutex mutex;
  std::vector<ChatStep> steps;
  std::vector<std::string> deltas;

 private:
  // Declared last, so it is destroyed before the fake server and the lists that its callbacks
  // fill.
  std::optional<ChatAgent> agent_;
};

TEST_F(ChatAgentTest, WithoutAKeyNothingIsSent) {
  Settings settings;
  settings.openaiAPIKey = "";
  agent().setSettings(settings);
  EXPECT_THROW(ask("Hi?"), OpenAIError);
  // The refusal comes before any request, and the failed question is not kept in the conversation.
  EXPECT_EQ(fake.requestCount(), 0u);
  EXPECT_TRUE(agent().items().empty());
}

TEST_F(ChatAgentTest, AsksOnceAndRecordsThePlainExchange) {
  fake.enqueue(streamed(json::array({reasoning("r1"), message("Your LDL was 3.1.")})));
  EXPECT_EQ(ask("  What was my LDL?"), "Your LDL was 3.1.");
  EXPECT_THAT(deltas, ElementsAre("Your LDL was 3.1."));

  const json body = requestBody(0);
  EXPECT_EQ(body["model"], "gpt-5.1");
  EXPECT_EQ(body["instructions"], agent().instructions());
  EXPECT_EQ(body["input"], json::array({{{"role", "user"}, {"content", "  What was my LDL?"}}}));
  EXPECT_EQ(body["tools"], ChatTools::definitions());
  EXPECT_EQ(body["store"], false);
  EXPECT_EQ(body["include"], json::array({"reasoning.encrypted_content"}));
  EXPECT_EQ(body["max_output_tokens"], 16000);
  EXPECT_EQ(body["reasoning"], (json{{"effort", "low"}}));
  EXPECT_FALSE(body.contains("tool_choice"));
  EXPECT_THAT(agent().items(), ElementsAre(json{{"role", "user"}, {"content", "  What was my LDL?"}},
                                           json{{"role", "assistant"}, {"content", "Your LDL was 3.1."}}));

  // The next question starts from the two plain turns only.
  fake.enqueue(streamed(json::array({message("Fine.")})));
  ask("And now?");
  // Three entries: the first question, its answer and the new question. The reasoning object r1
  // served only its own question and is not sent again.
  EXPECT_EQ(requestBody(1)["input"].size(), 3u);
}

TEST_F(ChatAgentTest, ModelsWithoutReasoningGetNoEffort) {
  model = "gpt-4.1";
  fake.enqueue(streamed(json::array({message("ok")})));
  ask("Hi?");
  EXPECT_FALSE(requestBody(0).contains("reasoning"));
}

TEST_F(ChatAgentTest, SendsEveryOutputObjectAndToolResultBack) {
  records.document({.id = documentId(1), .title = "Lab"});
  const json first = json::array(
      {reasoning("r1"), message("Let me look."), call("sql_query", {{"sql", "SELECT 2 AS n"}}, "c1"),
       call("read_pages", {{"doc_id", documentId(1)}, {"pages", {1}}, {"language", "en"}}, "c2")});
  fake.enqueue(streamed(first));
  fake.enqueue(streamed(json::array({message("It is 2.")})));
  EXPECT_EQ(ask("Count?"), "It is 2.");

  // A single NUL delta marks where the text of a tool round ends and the next round's text begins.
  // It is built with a length because a plain "\0" literal would compare as an empty string. The
  // returned answer holds the last round's text only.
  EXPECT_THAT(deltas, ElementsAre("Let me look.", std::string(1, '\0'), "It is 2."));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].summary, "Queried the database");
  EXPECT_EQ(steps[1].summary, "Read Lab p.1");

  json expected = json::array({{{"role", "user"}, {"content", "Count?"}}});
  // Output objects go back unchanged and in order, reasoning included, followed by one result per
  // call in the order of the calls.
  for (const json& object : first) expected.push_back(object);
  expected.push_back({{"type", "function_call_output"}, {"call_id", "c1"}, {"output", "n\n2\n"}});
  expected.push_back(
      {{"type", "function_call_output"},
       {"call_id", "c2"},
       {"output", "Document " + documentId(1) + ": Lab \u2014 Scans/" + documentId(1) +
                      ".pdf \u2014 date 2024-03-12 \u2014 1 pages\n(This document has not been "
                      "transcribed yet.)"}});
  EXPECT_EQ(requestBody(1)["input"], expected);
  // The tool round is dropped once the question is answered; only the question and the final
  // answer stay.
  EXPECT_EQ(agent().items().size(), 2u);
}

TEST_F(ChatAgentTest, CallsWithoutNameArgumentsOrIdAreAnsweredByTheTools) {
  // The name and call_id are missing and the arguments are a number. The agent still answers the
  // call, with an empty id and an empty name after "Unknown tool ".
  fake.enqueue(streamed(json::array({{{"type", "function_call"}, {"arguments", 5}}})));
  fake.enqueue(streamed(json::array({message("Done.")})));
  ask("?");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].summary, "Unknown tool");
  EXPECT_EQ(requestBody(1)["input"].back(),
            (json{{"type", "function_call_output"}, {"call_id", ""}, {"output", "Unknown tool "}}));
}

TEST_F(ChatAgentTest, StopsAfterFourteenRequestsWithToolsForbiddenInTheLast) {
  // Replies with a call every time, even to the last request, which forbids tools; only the limit
  // on requests can end the loop.
  fake.setResponder([](const RecordedRequest&) {
    return streamed(json::array({call("sql_query", {{"sql", "SELECT 1"}}, "c")}));
  });
  EXPECT_EQ(ask("Loop?"), "I couldn't finish looking this up. Try a narrower question.");
  ASSERT_EQ(fake.requestCount(), 14u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_FALSE(requestBody(i).contains("tool_choice")) << i;
  EXPECT_EQ(requestBody(13)["tool_choice"], "none");
  // The call in the fourteenth reply is reported as a step too, though no request follows it. The
  // fallback sentence is returned but the exchange is not kept.
  EXPECT_EQ(steps.size(), 14u);
  EXPECT_TRUE(agent().items().empty());
}

TEST_F(ChatAgentTest, IncompleteAnswers) {
  fake.enqueue(
      streamed(json::array({message("Partial")}), "incomplete", json{{"reason", "max_output_tokens"}}));
  const std::string answer = ask("Long?");
  EXPECT_EQ(answer, "Partial\n\n_(Answer reached the response length limit.)_");
  // The note about the length limit is added to the returned and kept answer, but is not streamed.
  EXPECT_THAT(deltas, ElementsAre("Partial"));
  EXPECT_EQ(agent().items().back()["content"], answer);

  // With no text to show, an incomplete reply is an error instead of a partial answer.
  fake.enqueue(streamed(json::array({reasoning("r")}), "incomplete", json{{"reason", "content_filter"}}));
  const auto filtered = expectError<OpenAIError>([&] { ask("Again?"); });
  EXPECT_EQ(filtered.kind(), OpenAIError::Kind::incomplete);
  EXPECT_EQ(filtered.text(), "content_filter");
  fake.enqueue(streamed(json::array(), "incomplete"));
  EXPECT_EQ(expectError<OpenAIError>([&] { ask("Again?"); }).text(), "unknown");
  // Still the two entries of the first question: neither failed one left anything behind.
  EXPECT_EQ(agent().items().size(), 2u);

  // An output that is not a list of objects is an empty answer.
  fake.enqueue(streamed(json::array({1, 2})));
  EXPECT_EQ(ask("Odd?"), "");
  // The empty answer counts as an answer, so its question and reply bring the two entries to four.
  EXPECT_EQ(agent().items().size(), 4u);
}

TEST_F(ChatAgentTest, AResetDuringAQuestionKeepsItsExchangeOut) {
  fake.enqueue(streamed(json::array({call("sql_query", {{"sql", "SELECT 1"}}, "c")})));
  fake.enqueue(streamed(json::array({message("Answer")})));
  const auto before = agent().generation();
  const std::string answer = agent().ask(
      "Q", [&](const ChatStep&) { agent().reset(); }, nullptr);
  EXPECT_EQ(answer, "Answer");
  EXPECT_TRUE(agent().items().empty());
  EXPECT_EQ(agent().generation(), before + 1);

  // A noted turn during a question stays, and the exchange follows it.
  fake.enqueue(streamed(json::array({call("sql_query", {{"sql", "SELECT 1"}}, "c")})));
  fake.enqueue(streamed(json::array({message("Second")})));
  agent().ask(
      "Q2", [&](const ChatStep&) { agent().note("user", "spoken words"); }, nullptr);
  EXPECT_THAT(agent().items(), ElementsAre(json{{"role", "user"}, {"content", "spoken words"}},
                                           json{{"role", "user"}, {"content", "Q2"}},
                                           json{{"role", "assistant"}, {"content", "Second"}}));
  // Requests 0 and 1 belonged to the first question, so 2 is the opening request of Q2.
  EXPECT_EQ(requestBody(2)["input"].size(), 1u);  // the note came after the question's snapshot
}

TEST_F(ChatAgentTest, RestoreAndNoteShapeTheConversation) {
  // Entries with empty text are dropped, and any role other than "user" becomes "assistant"; note
  // below follows the same two rules.
  agent().restore({{"user", "Hello"}, {"assistant", ""}, {"system", "Hi there"}});
  EXPECT_THAT(agent().items(), ElementsAre(json{{"role", "user"}, {"content", "Hello"}},
                                           json{{"role", "assistant"}, {"content", "Hi there"}}));
  agent().note("user", "");
  agent().note("tool", "Said aloud");
  EXPECT_EQ(agent().items().size(), 3u);
  EXPECT_EQ(agent().items().back(), (json{{"role", "assistant"}, {"content", "Said aloud"}}));
  EXPECT_EQ(agent().generation(), 2u);
}

TEST_F(ChatAgentTest, AStopBeforeTheFirstRequestSendsNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(ask("Q", stop.get_token()), Cancelled);
  EXPECT_EQ(fake.requestCount(), 0u);
}

// A stop while a statement runs interrupts it at once: the statement here would otherwise run
// to its time limit, which is far past any worker's start on a busy machine, yet short of holding
// the suite for long when a stop does not work (the test then fails with the limit's error, not
// the cancellation). The stop is sent once the tool's connection is seen holding its read lock.
TEST_F(ChatAgentTest, AStopDuringAToolRunInterruptsItsStatement) {
  // Must be set before the instructions call below, which builds the agent from these options.
  options.queryTimeLimit = 60;
  fake.enqueue(streamed(json::array(
      {call("sql_query",
            // Reading a table makes the statement hold the file's read lock while it runs.
            {{"sql",
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n "
              "WHERE i > (SELECT count(*) FROM documents)"}},
            "c")})));
  // The conversation's instructions read the library first; the watch is for the tool's statement.
  agent().instructions();
  std::stop_source stop;
  // Lets the watcher leave its loop if the question ends without the lock ever being seen;
  // otherwise the join below would hang.
  std::atomic<bool> asked = false;
  std::thread watcher([&] {
    sqlite3* probe = nullptr;
    sqlite3_open_v2(lib.library().paths().databaseURL().c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr);
    while (!asked) {
      // An exclusive transaction is refused as busy while another connection is reading, and the
      // probe sets no busy timeout, so the answer comes at once.
      const int rc = sqlite3_exec(probe, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
      // Gives the lock back straight away when it was obtained, so the tool's statement can start.
      // After a refused BEGIN there is nothing to roll back and the error is ignored.
      sqlite3_exec(probe, "ROLLBACK;", nullptr, nullptr, nullptr);
      if (rc == SQLITE_BUSY) {
        stop.request_stop();
        break;
      }
      std::this_thread::yield();
    }
    sqlite3_close(probe);
  });
  EXPECT_THROW(ask("Count forever", stop.get_token()), Cancelled);
  asked = true;
  watcher.join();
  EXPECT_EQ(fake.requestCount(), 1u);
  // An interrupted call is not reported as a step, and no second request carries a result for it.
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(agent().items().empty());
  // The connection is usable afterwards.
  EXPECT_EQ(agent().tools().runSQL("SELECT 1 AS n"), "n\n1\n");
}

// An error that quotes bytes that are not UTF-8 (a JSON path, a full-text query) through the SQL
// tool and through a chart's series: the model receives each result in the next request, the
// bytes replaced, and the steps keep valid text.
TEST_F(ChatAgentTest, ResultsQuotingBytesThatAreNotUTF8ReachTheModel) {
  records.document({.id = documentId(1), .title = "Lab"});
  records.page(documentId(1), 1, "bolest", "pain");
  // The casts create the invalid bytes while the statement runs. The SQL text itself stays plain
  // ASCII, so it can be written into the call's JSON arguments.
  const std::string statements[] = {"SELECT json_extract('{}', '$' || CAST(x'ff' AS TEXT))",
                                    "SELECT * FROM search WHERE search MATCH CAST(x'ff3a' AS TEXT)"};
  json calls = json::array();
  for (const std::string& sql : statements) {
    // Taken before the pair is added, so the two calls for one statement share a number: q0 and
    // c0, then q2 and c2.
    const std::string id = std::to_string(calls.size());
    calls.push_back(call("sql_query", {{"sql", sql}}, "q" + id));
    calls.push_back(call(
        "make_chart",
        {{"title", "T"},
         {"kind", "line"},
         {"from", nullptr},
         {"to", nullptr},
         {"series", json::array({{{"label", "S"}, {"metric", nullptr}, {"sql", sql}, {"unit", nullptr}}})}},
        "c" + id));
  }
  fake.enqueue(streamed(calls));
  fake.enqueue(streamed(json::array({message("Done.")})));
  EXPECT_EQ(ask("?"), "Done.");

  ASSERT_EQ(fake.requestCount(), 2u);
  std::vector<std::string> outputs;
  const json body = requestBody(1);
  for (const json& item : body["input"])
    if (item.value("type", "") == "function_call_output") outputs.push_back(item.value("output", ""));
  ASSERT_EQ(outputs.size(), 4u);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Calls alternate, so even results come from the SQL tool and odd ones from a chart, which
    // puts the series label before the same error.
    const std::string begins = i % 2 == 0 ? "SQL error: " : "No chart was shown.\nS: SQL error: ";
    EXPECT_EQ(outputs[i].substr(0, begins.size()), begins) << outputs[i];
    EXPECT_NE(outputs[i].find("\uFFFD"), std::string::npos) << outputs[i];
  }
  ASSERT_EQ(steps.size(), 4u);
  for (const ChatStep& step : steps) {
    EXPECT_TRUE(text::isValidUtf8(step.resultPreview)) << step.resultPreview;
    // The strict handler throws on invalid UTF-8 instead of replacing it, so this covers every
    // text field of the step, not just the preview.
    EXPECT_NO_THROW(step.toJSON().dump(-1, ' ', false, json::error_handler_t::strict));
  }
}

}  // namespace
}  // namespace orvane::fixtures
