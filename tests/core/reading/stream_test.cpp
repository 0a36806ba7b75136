// Streamed responses and the model list against the fake API.

#include <gtest/gtest.h>

#include <future>

#include "tests/core/reading/client_fixture.h"

namespace orvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

json delta(const std::string& text) {
  return {{"type", "response.output_text.delta"}, {"delta", text}};
}
// The status follows from the type: "response.completed" gives "completed", any other type
// "incomplete".
json finished(const std::string& type, const std::string& id) {
  return {{"type", type},
          {"response", {{"id", id}, {"status", type == "response.completed" ? "completed" : "incomplete"}}}};
}

// store and stream hold the opposite of what a streamed request sends, so a test can see both
// being replaced, and see the caller's own values again in the plain fallback request.
const json kBody = {{"model", "gpt-5"}, {"input", "hi"}, {"store", true}, {"stream", false}};

// Collects the text pieces of all calls made in one test. Nothing empties deltas between calls, so
// a test that streams several times sees them added up.
class StreamTest : public ClientTest {
 protected:
  json stream(const json& body = kBody, OpenAIClient::Settings settings = {}) {
    return client(std::move(settings)).streamResponse(body, [this](std::string_view text) {
      // Makes a string of its own from each piece, since the view is only promised for the length
      // of the callback.
      deltas.emplace_back(text);
    });
  }
  // Turns the outcome into a text to compare. A call that succeeds gives "no OpenAIError", which
  // no test expects, so a missing failure shows as a mismatch.
  std::string streamError(const json& body = kBody) {
    try {
      stream(body);
    } catch (const OpenAIError& error) {
      return error.what();
    }
    return "no OpenAIError";
  }

  std::vector<std::string> deltas;
};

// Repeats the test with LF, CRLF and CR, the three line ends that the event stream format allows.
class StreamLineEndTest : public StreamTest, public ::testing::WithParamInterface<LineEnd> {};

TEST_P(StreamLineEndTest, PassesDeltasInOrderAndReturnsTheCompletedResponse) {
  // The first event also carries a response object, with id "r0". Only a finishing event may
  // supply the result, so "r0" must not come back, and the item event between the deltas must not
  // disturb their order.
  fake.enqueue(FakeReply::events({{{"type", "response.created"}, {"response", {{"id", "r0"}}}},
                                  delta("A"),
                                  delta("B"),
                                  {{"type", "response.output_item.done"}, {"item", {{"type", "message"}}}},
                                  delta("C"),
                                  finished("response.completed", "r1")},
                                 GetParam()));
  EXPECT_EQ(stream(), (json{{"id", "r1"}, {"status", "completed"}}));
  EXPECT_THAT(deltas, ElementsAre("A", "B", "C"));
}

INSTANTIATE_TEST_SUITE_P(LineEnds, StreamLineEndTest,
                         ::testing::Values(LineEnd::lf, LineEnd::crlf, LineEnd::cr));

// The request differs from the caller's body in two fields: store goes from true to false and
// stream from false to true. The client changes them in a copy, so body still equals kBody
// afterwards.
TEST_F(StreamTest, SendsTheCallersBodyAsAStreamWithoutStorage) {
  fake.enqueue(FakeReply::events({finished("response.completed", "r")}));
  const json body = kBody;
  stream(body);
  EXPECT_EQ(body, kBody);
  ASSERT_EQ(fake.requestCount(), 1u);
  const RecordedRequest request = fake.requests().front();
  EXPECT_EQ(request.path, "/v1/responses");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.json, (json{{"model", "gpt-5"}, {"input", "hi"}, {"store", false}, {"stream", true}}));
}

TEST_F(StreamTest, ReadsPastOddLinesAndKeepsTheLastResponse) {
  // A missing space after "data:" is accepted. Broken JSON, a value that is no object, a missing
  // or numeric type and a delta that is no string are skipped without an error. Field names are
  // case-sensitive: "DATA:" is ignored, or its error event would end the stream. Line ends are
  // mixed, and the last line has none but still counts.
  fake.enqueue(FakeReply::stream({
      "event: response.output_text.delta\n",
      "data:{\"type\":\"response.output_text.delta\",\"delta\":\"one\"}\n\n",
      ": keep-alive comment\n",
      "data: not json\n",
      "data: [1,2]\n",
      "data: {\"delta\":\"no type\"}\n",
      "data: {\"type\":7}\n",
      "data: {\"type\":\"response.output_text.delta\",\"delta\":5}\n",
      "DATA: {\"type\":\"error\",\"message\":\"ignored\"}\n",
      "data: " + finished("response.incomplete", "early").dump() + "\r\n",
      "data: \t [DONE] \t\r\n",
      // Reading goes on after [DONE] and after a completed event.
      "data: " + delta("two").dump() + "\r",
      "data: " + finished("response.completed", "late").dump(),
  }));
  // Each finishing event replaces the response held so far, so "late" wins over "early".
  EXPECT_EQ(stream()["id"], "late");
  EXPECT_THAT(deltas, ElementsAre("one", "two"));
}

// No exception for a response that was cut short: the caller has to look at its status.
TEST_F(StreamTest, ReturnsAnIncompleteResponseLikeACompletedOne) {
  fake.enqueue(FakeReply::events({delta("x"), finished("response.incomplete", "r")}));
  EXPECT_EQ(stream()["status"], "incomplete");
}

TEST_F(StreamTest, FailsWhenTheStreamEndsWithoutAResponse) {
  const std::vector<json> streams[] = {
      {delta("A"), delta("B")},
      // A completed event without a response object drops the one held.
      {finished("response.completed", "r"), {{"type", "response.completed"}, {"response", "gone"}}},
  };
  for (const auto& events : streams) fake.enqueue(FakeReply::events(events));
  for (std::size_t i = 0; i < std::size(streams); ++i) {
    EXPECT_EQ(streamError(), "Unexpected OpenAI response: the stream ended before the response completed");
  }
  // Both pieces come from the first stream. They reached the caller before the failure was known
  // and are not taken back.
  EXPECT_THAT(deltas, ElementsAre("A", "B"));
}

TEST_F(StreamTest, FailureEventsEndTheStream) {
  // Shows where the message is looked for. A failed response uses its own error message or else a
  // fixed text; an error event prefers the top-level message to the inner one and, with neither,
  // shows the whole event, its keys in sorted order.
  const struct {
    json event;
    std::string message;
  } cases[] = {
      {{{"type", "response.failed"}, {"response", {{"error", {{"message", "model crashed"}}}}}},
       "model crashed"},
      {{{"type", "response.failed"}, {"response", {{"status", "failed"}}}}, "the response failed"},
      {{{"type", "error"}, {"message", "top"}, {"error", {{"message", "inner"}}}}, "top"},
      {{{"type", "error"}, {"error", {{"message", "inner"}}}}, "inner"},
      {{{"type", "error"}, {"code", "server_error"}}, R"({"code":"server_error","type":"error"})"},
  };
  for (const auto& c : cases) {
    // The completed event after the failure would make the call succeed if reading went on.
    fake.enqueue(FakeReply::events({delta("A"), c.event, finished("response.completed", "never")}));
    EXPECT_EQ(streamError(), "Unexpected OpenAI response: " + c.message);
  }
  // One "A" from each of the five streams: text sent ahead of the failure is still delivered.
  EXPECT_EQ(deltas.size(), std::size(cases));
}

TEST_F(StreamTest, BusyServerFallsBackToAPlainRequestWithRetries) {
  // The rate limit ends the streamed attempt, and the call goes on with plain requests: the 503 is
  // retried and the third reply is returned whole. No deltas arrive on this path, so a caller that
  // shows text as it comes must also use the returned response.
  fake.enqueue(FakeReply::text(429, R"({"error":{"code":"rate_limit_exceeded"}})"));
  fake.enqueue(FakeReply::text(503, "busy"));
  fake.enqueue(FakeReply::json(responseWithText("plain")));
  EXPECT_EQ(stream(), responseWithText("plain"));
  EXPECT_THAT(deltas, IsEmpty());
  EXPECT_THAT(recordedWaits(), ElementsAre(2));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].json["stream"], true);
  // The caller's body as given: its own "store" kept, its own "stream" too.
  EXPECT_EQ(requests[1].json, kBody);
  EXPECT_EQ(requests[2].json, kBody);
}

// A missing store becomes false, while stream is not added at all; compare the test above, where
// the caller's true is kept.
TEST_F(StreamTest, FallbackAddsStoreOnlyWhenTheCallerHasNone) {
  fake.enqueue(FakeReply::text(500, "oops"));
  fake.enqueue(FakeReply::json(responseWithText("plain")));
  stream({{"model", "gpt-5"}});
  EXPECT_EQ(fake.requests().at(1).json, (json{{"model", "gpt-5"}, {"store", false}}));
}

TEST_F(StreamTest, OtherFailuresAreNotRetried) {
  // The same status as a rate limit, but the code in the body says that the quota is used up, so
  // there is no fallback. A 501 gets none either, unlike the 500 above. Three calls make three
  // requests.
  fake.enqueue(FakeReply::text(429, R"({"error":{"code":"insufficient_quota"}})"));
  fake.enqueue(FakeReply::text(401, "bad key"));
  fake.enqueue(FakeReply::text(501, "no"));
  EXPECT_EQ(streamError(), R"(OpenAI HTTP 429: {"error":{"code":"insufficient_quota"}})");
  EXPECT_EQ(streamError(), "OpenAI HTTP 401: bad key");
  EXPECT_EQ(streamError(), "OpenAI HTTP 501: no");
  EXPECT_EQ(fake.requestCount(), 3u);
  EXPECT_THAT(recordedWaits(), IsEmpty());
}

TEST_F(StreamTest, ReadsOnlyTheStartOfALongErrorBody) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += "0123456789";
  // 50,000 characters in pieces of 15,000, 15,000 and 20,000. The error keeps the first 20,001, so
  // the limit falls inside the second piece, 5,001 characters in, and applies to the sum and not
  // to a single piece.
  FakeReply reply = FakeReply::stream({body.substr(0, 15000), body.substr(15000, 15000), body.substr(30000)});
  reply.status = 400;
  fake.enqueue(std::move(reply));
  try {
    stream();
    FAIL() << "expected an http error";
  } catch (const OpenAIError& error) {
    EXPECT_EQ(error.status(), 400);
    EXPECT_EQ(error.text(), body.substr(0, 20001));
    // The message is cut further, to 500 characters of the body; the longer part is available only
    // through text().
    EXPECT_EQ(std::string(error.what()), "OpenAI HTTP 400: " + body.substr(0, 500));
  }
}

TEST_F(StreamTest, ALostConnectionIsThrownWithoutRetry) {
  // Unlike a busy server, a dropped connection leads to no plain request: one request in all.
  fake.enqueue(FakeReply::drop());
  EXPECT_THROW(stream(), OpenAIClient::TransportError);
  EXPECT_EQ(fake.requestCount(), 1u);
}

TEST_F(StreamTest, CancellingAnIdleStreamEndsIt) {
  // One delta and then silence, so the call is waiting for data when the stop arrives and no
  // further line comes along to wake it.
  fake.enqueue(FakeReply::events({delta("first")}, LineEnd::lf, false).thenStall());
  std::stop_source stop;
  std::promise<void> firstDelta;
  const OpenAIClient api = client();
  // launch::async gives the call its own thread; a deferred one would start only at get(), and the
  // wait for the first delta would never end. call is declared last, so its destructor waits for
  // the thread before the objects the lambda uses are destroyed.
  auto call = std::async(std::launch::async, [&] {
    return api.streamResponse(
        kBody, [&](std::string_view) { firstDelta.set_value(); }, stop.get_token());
  });
  firstDelta.get_future().wait();
  stop.request_stop();
  // get() rethrows in this thread what the call threw in the other one.
  EXPECT_THROW(call.get(), Cancelled);
}

TEST_F(StreamTest, CancellingStopsBeforeTheNextLine) {
  fake.enqueue(FakeReply::events({delta("A"), delta("B"), finished("response.completed", "r")}));
  std::stop_source stop;
  EXPECT_THROW(client().streamResponse(
                   kBody,
                   [&](std::string_view text) {
                     deltas.emplace_back(text);
                     // "B" and the completed response are already part of the same reply, yet
                     // neither may be used: the stop is noticed before the next line is handled.
                     stop.request_stop();
                   },
                   stop.get_token()),
               Cancelled);
  EXPECT_THAT(deltas, ElementsAre("A"));
}

TEST_F(ClientTest, ModelListIsSortedIdsOfTheDataObjects) {
  fake.enqueue(FakeReply::json({{"object", "list"},
                                {"data",
                                 {{{"id", "gpt-5"}},
                                  {{"id", "b"}},
                                  {{"object", "model"}},
                                  {{"id", 3}},
                                  {{"id", "a"}},
                                  {{"id", "b"}}}}}));
  // Entries without an id, or with one that is no string, are dropped singly. The rest is sorted,
  // and the repeated "b" stays twice.
  EXPECT_THAT(client().listModels(), ElementsAre("a", "b", "b", "gpt-5"));
  const RecordedRequest request = fake.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
  // A header that was not sent reads as nullopt, which differs from one sent empty.
  EXPECT_EQ(request.header("Accept"), std::nullopt);
  EXPECT_EQ(request.body, "");
}

TEST_F(ClientTest, ModelListOfAnotherShapeIsEmpty) {
  // In turn: a list at the top level, no data, a list with an entry that is no object, and data as
  // an object. The third holds a valid "a" too, so one such entry empties the whole result, unlike
  // an object that merely lacks its id.
  for (const json& body : {json::array({{{"id", "a"}}}), json{{"object", "list"}},
                           json{{"data", {{{"id", "a"}}, "b"}}}, json{{"data", {{"id", "a"}}}}}) {
    fake.enqueue(FakeReply::json(body));
    EXPECT_THAT(client().listModels(), IsEmpty()) << body.dump();
  }
}

TEST_F(ClientTest, ModelListFailuresAreNotRetried) {
  fake.enqueue(FakeReply::text(401, "invalid key"));
  fake.enqueue(FakeReply::text(503, "busy"));
  fake.enqueue(FakeReply::text(200, "not json"));
  // Replies are used up in the order queued: two in the loop and the last, a 200 with a broken
  // body, in the final call. The 503 that a streamed call would answer with another request is
  // thrown at once here.
  const OpenAIClient api = client();
  for (const char* message : {"OpenAI HTTP 401: invalid key", "OpenAI HTTP 503: busy"}) {
    try {
      api.listModels();
      // Doesn't leave the test as FAIL would, so the loop still uses up the second reply and the
      // last check meets the right one.
      ADD_FAILURE() << "expected " << message;
    } catch (const OpenAIError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
  EXPECT_THROW(api.listModels(), OpenAIClient::JSONError);
  EXPECT_EQ(fake.requestCount(), 3u);
  EXPECT_THAT(recordedWaits(), IsEmpty());
}

}  // namespace
}  // namespace orvane
