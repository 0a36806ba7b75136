// Plain requests against the fake API: the request sent, the retry rule and its failures.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/core/reading/client_fixture.h"
#include "tests/support/expect_error.h"

namespace orvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Describes an object with one integer, the same shape as A below. It travels in the request body,
// where the tests compare it as sent.
const json kSchema = {{"type", "object"}, {"properties", {{"a", {{"type", "integer"}}}}}};

struct A {
  int a = 0;
};
// Throws when "a" is missing or has the wrong type, because at() and get_to() both check. The test
// with the answer {"b":1} relies on this for its decode failure.
void from_json(const json& j, A& value) {
  j.at("a").get_to(value.a);
}

TEST_F(ClientTest, StructuredRequestCarriesTheFullBody) {
  fake.enqueue(FakeReply::json(responseWithText(R"({"a":7})", 120, 30)));
  // The four image bytes ff d8 ff e0 become "/9j/4A==" in the data URL below. The reply's 120 and
  // 30 come back as the token usage.
  const auto [value, usage] = client().structured<A>(
      "gpt-4o", "Read the page.",
      {OpenAIClient::Part::text("Page 1"), OpenAIClient::Part::jpeg(std::string("\xff\xd8\xff\xe0", 4))},
      "page_transcription", kSchema, std::string("medium"));
  EXPECT_EQ(value.a, 7);
  EXPECT_EQ(usage, (TokenUsage{120, 30}));

  ASSERT_EQ(fake.requestCount(), 1u);
  const RecordedRequest request = fake.requests().front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/responses");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The body is compared as a whole, so an extra field fails the test just as a missing or changed
  // one does.
  const json expected = {
      {"model", "gpt-4o"},
      {"instructions", "Read the page."},
      {"input",
       {{{"role", "user"},
         {"content",
          {{{"type", "input_text"}, {"text", "Page 1"}},
           {{"type", "input_image"},
            {"image_url", "data:image/jpeg;base64,/9j/4A=="},
            {"detail", "high"}}}}}}},
      {"text",
       {{"format",
         {{"type", "json_schema"}, {"name", "page_transcription"}, {"schema", kSchema}, {"strict", true}}}}},
      {"max_output_tokens", 64000},
      {"store", false},
  };
  EXPECT_EQ(request.json, expected);  // no "reasoning" for a model without reasoning effort
}

TEST_F(ClientTest, ReasoningIsSentOnlyWithAnEffortAndAReasoningModel) {
  // The effort is sent when one is given and the model takes it. "GPT-5-mini" in capitals shows
  // that case in the model name does not matter, "gpt-4.1" drops the effort it is given, and
  // "gpt-5" without an effort sends none.
  const struct {
    const char* model;
    std::optional<std::string> effort;
    bool sent;
  } cases[] = {{"GPT-5-mini", "low", true},
               {"o3", "high", true},
               {"gpt-4.1", "low", false},
               {"gpt-5", std::nullopt, false}};
  for (std::size_t i = 0; i < std::size(cases); ++i)
    fake.enqueue(FakeReply::json(responseWithText(R"({"a":1})")));
  const OpenAIClient api = client();
  // The calls run one after another, so the request at an index belongs to the case at the same
  // index below.
  for (const auto& c : cases) api.structured<A>(c.model, "i", {}, "s", kSchema, c.effort);
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(cases[i].model);
    EXPECT_EQ(requests[i].json.contains("reasoning"), cases[i].sent);
    if (cases[i].sent) {
      EXPECT_EQ(requests[i].json["reasoning"], (json{{"effort", *cases[i].effort}}));
    }
  }
}

TEST_F(ClientTest, StoreIsAddedToResponsesBodiesButNeverReplaced) {
  fake.setResponder([](const RecordedRequest&) { return FakeReply::json({{"ok", true}}); });
  const OpenAIClient api = client();
  // For the path "responses" the client adds store as false when the caller leaves it out. A value
  // the caller set stays, and a body for another path is sent unchanged.
  EXPECT_EQ(api.post("responses", {{"model", "m"}}), (json{{"ok", true}}));
  api.post("responses", {{"model", "m"}, {"store", true}});
  api.post("other", {{"model", "m"}});
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].json, (json{{"model", "m"}, {"store", false}}));
  EXPECT_EQ(requests[1].json, (json{{"model", "m"}, {"store", true}}));
  EXPECT_EQ(requests[2].json, (json{{"model", "m"}}));
  EXPECT_EQ(requests[2].path, "/v1/other");
}

// The requests field is the number expected in total: 6 is the first attempt and five retries, 1
// means the status is not retried.
struct StatusCase {
  int status;
  std::size_t requests;
};

class StatusTest : public ClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, RetriesOnlyPassingFailures) {
  const int status = GetParam().status;
  const std::size_t requests = GetParam().requests;
  fake.setResponder([status](const RecordedRequest&) { return FakeReply::text(status, "status body"); });
  // The responder never succeeds, so the error seen here is that of the last attempt, after the
  // retries are used up.
  const OpenAIError error = fixtures::expectError<OpenAIError>([&] {
    client().post("responses", {{"model", "m"}});
  });
  EXPECT_EQ(error.kind(), OpenAIError::Kind::http);
  EXPECT_EQ(error.status(), status);
  EXPECT_EQ(std::string(error.what()), "OpenAI HTTP " + std::to_string(status) + ": status body");
  EXPECT_EQ(fake.requestCount(), requests);
  if (requests == 6) {
    // The wait starts at 2 s and doubles. Six requests have five gaps between them, and there is
    // no wait after the last one.
    EXPECT_THAT(recordedWaits(), ElementsAre(2, 4, 8, 16, 32));
    // Every attempt sends the same request.
    for (const auto& request : fake.requests()) EXPECT_EQ(request.body, fake.requests().front().body);
  } else {
    EXPECT_THAT(recordedWaits(), IsEmpty());
  }
}

// The statuses 201 and 202 are raised as errors too, without a retry. Among the 5xx statuses, 501
// and 505 are not retried. The generated names use the status because test names must be unique
// and may hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest,
                         ::testing::Values(StatusCase{408, 6}, StatusCase{409, 6}, StatusCase{429, 6},
                                           StatusCase{500, 6}, StatusCase{502, 6}, StatusCase{503, 6},
                                           StatusCase{504, 6}, StatusCase{201, 1}, StatusCase{202, 1},
                                           StatusCase{400, 1}, StatusCase{401, 1}, StatusCase{404, 1},
                                           StatusCase{422, 1}, StatusCase{501, 1}, StatusCase{505, 1}),
                         [](const auto& info) { return std::to_string(info.param.status); });

TEST_F(ClientTest, JitterAddsUpToAQuarterOfTheWait) {
  // With the random value at 1.0 the jitter is at its largest, a quarter of the wait: 2 becomes
  // 2.5 and 32 becomes 40.
  randomValue = 1.0;
  fake.setResponder([](const RecordedRequest&) { return FakeReply::text(503, "busy"); });
  EXPECT_THROW(client().post("responses", json::object()), OpenAIError);
  EXPECT_THAT(recordedWaits(), ElementsAre(2.5, 5, 10, 20, 40));
}

TEST_F(ClientTest, RecoversWhenALaterAttemptSucceeds) {
  // Two different passing failures come before the success. The delay goes on from one to the
  // next, 2 s and then 4 s, and does not start again when the status changes.
  fake.enqueue(FakeReply::text(500, "oops"));
  fake.enqueue(FakeReply::text(429, R"({"error":{"code":"rate_limit_exceeded"}})"));
  fake.enqueue(FakeReply::json(responseWithText(R"({"a":3})")));
  EXPECT_EQ(client().structured<A>("gpt-4o", "i", {}, "s", kSchema, std::nullopt).first.a, 3);
  EXPECT_EQ(fake.requestCount(), 3u);
  EXPECT_THAT(recordedWaits(), ElementsAre(2, 4));
}

TEST_F(ClientTest, QuotaErrorsFailAtOnce) {
  // Both statuses are retried in general, but the code insufficient_quota in the body overrules
  // that, since waiting a few seconds does not bring back quota. Two calls therefore make two
  // requests.
  for (const int status : {429, 503}) {
    fake.enqueue(FakeReply::text(status, R"({"error":{"code":"insufficient_quota"}})"));
    const OpenAIError error =
        fixtures::expectError<OpenAIError>([&] { client().post("responses", json::object()); });
    EXPECT_EQ(error.status(), status);
  }
  EXPECT_EQ(fake.requestCount(), 2u);
  EXPECT_THAT(recordedWaits(), IsEmpty());
}

// A Retry-After text and the wait in seconds expected to follow from it.
struct RetryAfterCase {
  const char* header;
  double wait;
};

class RetryAfterTest : public ClientTest, public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfterTest, ReadsDecimalSecondsClampedOrFallsBackToTheDelay) {
  // One failure and then a success, so exactly one wait is recorded and it comes from the header.
  fake.enqueue(FakeReply::text(429, "slow down").header("Retry-After", GetParam().header));
  fake.enqueue(FakeReply::json({{"ok", 1}}));
  client().post("responses", json::object());
  EXPECT_THAT(recordedWaits(), ElementsAre(GetParam().wait));
}

// Numbers are held between 0.5 and 60: "-4" gives 0.5 and "120" gives 60, while "2e1" is read as
// 20. Text that is not wholly a finite number, such as a date, "3s", "nan" or nothing, falls back
// to the first delay of 2 s. The names use the index because these texts hold characters that test
// names may not.
INSTANTIATE_TEST_SUITE_P(Forms, RetryAfterTest,
                         ::testing::Values(RetryAfterCase{"3", 3}, RetryAfterCase{"1.5", 1.5},
                                           RetryAfterCase{"0", 0.5}, RetryAfterCase{"0.1", 0.5},
                                           RetryAfterCase{"-4", 0.5}, RetryAfterCase{"120", 60},
                                           RetryAfterCase{"2e1", 20},
                                           RetryAfterCase{"Wed, 21 Oct 2015 07:28:00 GMT", 2},
                                           RetryAfterCase{"soon", 2}, RetryAfterCase{"3s", 2},
                                           RetryAfterCase{"nan", 2}, RetryAfterCase{"", 2}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(ClientTest, RetryAfterGetsItsOwnJitterAndTheDelayStillDoubles) {
  // The largest jitter shows the order of the steps: it is added after the limit is applied, so a
  // header asking for 120 s is cut to 60 and then waits 75, more than the limit itself.
  randomValue = 1.0;
  fake.enqueue(FakeReply::text(503, "a").header("Retry-After", "0"));
  fake.enqueue(FakeReply::text(503, "b").header("Retry-After", "120"));
  fake.enqueue(FakeReply::text(503, "c"));
  fake.enqueue(FakeReply::json({{"ok", 1}}));
  client().post("responses", json::object());
  // 0.5 and 60 plus a quarter, then the delay, which doubled twice meanwhile: 8 plus a quarter.
  EXPECT_THAT(recordedWaits(), ElementsAre(0.625, 75, 10));
}

TEST_F(ClientTest, TransportFailuresOfPassingKindsAreRetriedWithTheSameCount) {
  OpenAIClient::Settings settings;
  // Long enough that a prompt reply on a busy machine is never taken for the stall.
  settings.idleTimeout = std::chrono::seconds(2);
  // A stall that runs into the idle limit, a dropped connection and a 502 all draw on one count of
  // attempts, so the waits go on doubling: 2, 4, 8.
  fake.enqueue(FakeReply::stall());
  fake.enqueue(FakeReply::drop());
  fake.enqueue(FakeReply::text(502, "bad gateway"));
  fake.enqueue(FakeReply::json({{"ok", 1}}));
  EXPECT_EQ(client(settings).post("responses", json::object()), (json{{"ok", 1}}));
  EXPECT_EQ(fake.requestCount(), 4u);
  EXPECT_THAT(recordedWaits(), ElementsAre(2, 4, 8));
}

TEST_F(ClientTest, TimeoutsEndAfterTheSixthRequest) {
  OpenAIClient::Settings settings;
  // The limit can be this short because no reply ever comes, so it cannot cut off a good answer.
  settings.idleTimeout = std::chrono::milliseconds(100);
  fake.setResponder([](const RecordedRequest&) { return FakeReply::stall(); });
  // After the last retry the transport error itself reaches the caller, with its kind, and is not
  // turned into an OpenAIError.
  try {
    client(settings).post("responses", json::object());
    FAIL() << "expected a time-out";
  } catch (const OpenAIClient::TransportError& error) {
    EXPECT_EQ(error.kind(), OpenAIClient::TransportError::Kind::timedOut);
  }
  EXPECT_EQ(fake.requestCount(), 6u);
  EXPECT_THAT(recordedWaits(), ElementsAre(2, 4, 8, 16, 32));
}

TEST_F(ClientTest, TotalTimeoutEndsAStreamThatNeverFinishes) {
  OpenAIClient::Settings settings;
  // Long enough that the prompt reply after it, on a busy machine, ends within its own limit.
  settings.totalTimeout = std::chrono::seconds(2);
  // Bytes keep the request from being idle, but it still has to end.
  fake.enqueue(FakeReply::stream({"data: {}\n\n"}).thenStall());
  fake.enqueue(FakeReply::json({{"ok", 1}}));
  EXPECT_EQ(client(settings).post("responses", json::object()), (json{{"ok", 1}}));
  // The single wait shows that running into the total limit counts as a passing failure, and the
  // second request then succeeds.
  EXPECT_THAT(recordedWaits(), ElementsAre(2));
}

TEST_F(ClientTest, RefusedConnectionIsNotRetried) {
  int port = 0;
  {
    // The server is started to get a port number and destroyed at the end of the block, so nothing
    // listens on that port when the client tries it.
    FakeOpenAI gone;
    port = gone.port();
  }
  OpenAIClient::Settings settings;
  settings.baseURL = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  try {
    client(settings).post("responses", json::object());
    FAIL() << "expected a transport error";
  } catch (const OpenAIClient::TransportError& error) {
    EXPECT_EQ(error.kind(), OpenAIClient::TransportError::Kind::cannotConnect);
    // The error says for itself that no retry took place, which lets a caller tell it from a
    // failure that came after several attempts.
    EXPECT_FALSE(error.retried());
    EXPECT_EQ(std::string(error.what()).find("sk-test-key"), std::string::npos);
  }
  EXPECT_THAT(recordedWaits(), IsEmpty());
}

TEST_F(ClientTest, SuccessBodiesMustBeJSONObjects) {
  // The first body is valid JSON but an array, which is reported as an unexpected response. The
  // second is not JSON at all and gives a JSONError. Neither is retried, so two calls make two
  // requests.
  fake.enqueue(FakeReply::text(200, "[1,2]"));
  fake.enqueue(FakeReply::text(200, "<html>busy</html>"));
  const OpenAIClient api = client();
  const OpenAIError error =
      fixtures::expectError<OpenAIError>([&] { api.post("responses", json::object()); });
  EXPECT_EQ(std::string(error.what()), "Unexpected OpenAI response: [1,2]");
  EXPECT_THROW(api.post("responses", json::object()), OpenAIClient::JSONError);
  EXPECT_EQ(fake.requestCount(), 2u);
}

TEST_F(ClientTest, ErrorBodiesAreRepairedAndCarriedWhole) {
  // The body has 601 bytes and ends in one that is not valid UTF-8. The text() of the error keeps
  // the whole body with that byte replaced by U+FFFD, while what() stops after the first 500
  // characters of it.
  const std::string body = std::string(600, 'x') + "\xff";
  fake.enqueue(FakeReply::text(400, body));
  const OpenAIError error =
      fixtures::expectError<OpenAIError>([&] { client().post("responses", json::object()); });
  EXPECT_EQ(error.text(), std::string(600, 'x') + "\uFFFD");
  EXPECT_EQ(std::string(error.what()), "OpenAI HTTP 400: " + std::string(500, 'x'));
}

TEST_F(ClientTest, StructuredAnswersThatDoNotDecodeFail) {
  // The answer is well-formed but lacks "a", so from_json throws. The error text must end with the
  // raw answer, so that one can see what the model sent.
  fake.enqueue(FakeReply::json(responseWithText(R"({"b":1})")));
  const OpenAIError error = fixtures::expectError<OpenAIError>(
      [&] { client().structured<A>("gpt-4o", "i", {}, "s", kSchema, std::nullopt); });
  EXPECT_TRUE(error.text().starts_with("decode failed: ")) << error.text();
  EXPECT_TRUE(error.text().ends_with(" \u2014 {\"b\":1}")) << error.text();
}

TEST_F(ClientTest, UnwritableBodiesAreRefusedBeforeSending) {
  // JSON has no form for NaN, and nlohmann::json writes it as null without complaint, so the
  // client has to look for it itself. The second body holds a byte that is not UTF-8.
  EXPECT_THROW(client().post("responses", {{"x", std::nan("")}}), OpenAIClient::JSONError);
  EXPECT_THROW(client().post("responses", {{"x", "\xff"}}), OpenAIClient::JSONError);
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(ClientTest, CancellingDuringAWaitSendsNothingMore) {
  std::stop_source stop;
  OpenAIClient::Settings settings;
  // This sleeper returns at once and requests the stop on the way, so the client has to look at
  // the token after the wait. Otherwise a second request would be sent.
  settings.sleeper = [&](std::chrono::duration<double>, std::stop_token) { stop.request_stop(); };
  fake.setResponder([](const RecordedRequest&) { return FakeReply::text(503, "busy"); });
  EXPECT_THROW(client(settings).post("responses", json::object(), stop.get_token()), Cancelled);
  EXPECT_EQ(fake.requestCount(), 1u);
}

// The stop lands while the client is inside the real wait (a 503 asking for 60 s) or polling a
// request the server never answers (idle limit 60 s); either way the call ends long before that.
// (libcurl's own timers wake an idle poll about once a second, so the wake-up on stop saves at
// most that second.)
TEST_F(ClientTest, CancellingEndsTheRealWaitOrAStalledRequestPromptly) {
  FakeReply busy = FakeReply::text(503, "busy");
  busy.headers = {{"Retry-After", "60"}};
  const struct {
    const char* name;
    FakeReply reply;
  } cases[] = {{"retry wait", busy}, {"stalled request", FakeReply::stall()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.enqueue(c.reply);
    // The server is shared by both cases, so the expected count starts from the requests already
    // made.
    const std::size_t sent = fake.requestCount() + 1;
    std::stop_source stop;
    // Tells the test that the client has entered its wait. A promise can be set just once, which
    // is enough here because one 503 leads to one wait.
    std::promise<void> waiting;
    OpenAIClient::Settings settings;
    settings.baseURL = fake.baseURL();
    settings.idleTimeout = std::chrono::seconds(60);
    // Signals first and then sleeps for real, so the stop below meets the client in or right at
    // the start of its wait of 60 s.
    settings.sleeper = [&](std::chrono::duration<double> wait, std::stop_token token) {
      waiting.set_value();
      OpenAIClient::realSleep(wait, token);
    };
    const OpenAIClient api("k", settings);
    // Declared after the objects its lambda refers to. The future of std::async waits for its task
    // when destroyed, so the call has ended before they go.
    auto call =
        std::async(std::launch::async, [&] { api.post("responses", json::object(), stop.get_token()); });
    ASSERT_TRUE(fake.waitForRequests(sent));
    // The stalled request never reaches the sleeper, so waiting for the promise in that case would
    // block for ever.
    if (c.reply.status == 503) waiting.get_future().wait();  // the client is in its wait
    stop.request_stop();
    // Far more than a prompt end takes, far less than the 60 s the call would otherwise run.
    ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the stop was not noticed";
    // The exception was thrown on the other thread, and get() throws it again here.
    EXPECT_THROW(call.get(), Cancelled);
    EXPECT_EQ(fake.requestCount(), sent);
  }
}

TEST(ConnectionReuse, FinishedRequestsLeaveTheirConnectionToTheNext) {
  // The server has to keep connections open, or each request would need a new one whatever the
  // client does.
  FakeOpenAI fake(FakeOpenAI::Options{.keepAlive = true});
  fake.setResponder([](const RecordedRequest&) { return FakeReply::json({{"ok", 1}}); });
  OpenAIClient::Settings settings;
  settings.baseURL = fake.baseURL();
  const OpenAIClient api("k", settings);
  for (int i = 0; i < 3; ++i) api.post("responses", json::object());
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  // A new connection would normally come from a different local port, so the same remote port on
  // each request shows that one connection served them all.
  EXPECT_EQ(requests[1].remotePort, requests[0].remotePort);
  EXPECT_EQ(requests[2].remotePort, requests[0].remotePort);
}

TEST_F(ClientTest, ConcurrentCallsShareOneClient) {
  // Every answer waits until all eight requests are in, so they are in flight together.
  fake.setResponder([](const RecordedRequest& request) {
    // The answer repeats the text of its own request, so a caller that received another call's
    // answer would see the wrong number.
    FakeReply reply =
        FakeReply::json(responseWithText(request.json["input"][0]["content"][0]["text"].get<std::string>()));
    reply.stallBeforeAnswer = true;
    return reply;
  });
  const OpenAIClient api = client();
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 8; ++i) {
    // The client is captured by reference because sharing it is the point of the test, while i is
    // copied because the loop goes on changing it.
    calls.push_back(std::async(std::launch::async, [&api, i] {
      const std::string number = "{\"a\":" + std::to_string(i) + "}";
      return api
          .structuredAnswer("gpt-4o", "i", {OpenAIClient::Part::text(number)}, "s", kSchema, std::nullopt)
          .text;
    }));
  }
  // An EXPECT and not an ASSERT, so that the stalled replies are released even when requests are
  // missing. Leaving early would make the futures wait for answers still held back.
  EXPECT_TRUE(fake.waitForRequests(8));
  fake.releaseStalls();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(calls[i].get(), "{\"a\":" + std::to_string(i) + "}");
  EXPECT_EQ(fake.requestCount(), 8u);
  EXPECT_EQ(fake.maxInFlight(), 8);
  // The last request to arrive saw eight in flight, itself included, which shows that the calls
  // overlapped and were not sent in turn.
  EXPECT_EQ(fake.requests().back().inFlight, 8);
}

}  // namespace
}  // namespace orvane
