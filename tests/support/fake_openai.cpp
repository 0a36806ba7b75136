/*
 * Runs a cpp-httplib server on a background thread that records each GET or POST and replies with
 * what a test scripted. The FakeReply builders only fill in a plain description, and State::handle
 * turns it into an HTTP answer: the next queued reply first, then the responder, then a 500. The
 * test thread and the server's worker threads meet in State, whose mutex guards the script and the
 * recordings. One condition variable announces new requests, released stalls and shutdown.
 */
#include "tests/support/fake_openai.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/text/folding.h"

namespace orvane {

FakeReply FakeReply::json(const nlohmann::json& body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.chunks = {body.dump()};
  return reply;
}

FakeReply FakeReply::text(int status, std::string body) {
  FakeReply reply;
  reply.status = status;
  reply.contentType = "text/plain";
  reply.chunks = {std::move(body)};
  return reply;
}

// Each event becomes its own chunk, so a list of two or more goes out piece by piece. With crlf,
// the event {"a":1} gives data: {"a":1} followed by \r\n\r\n: the first pair ends the line, the
// second is the blank line that ends the event.
FakeReply FakeReply::events(const std::vector<nlohmann::json>& events, LineEnd ends, bool done) {
  const std::string end = ends == LineEnd::lf ? "\n" : ends == LineEnd::crlf ? "\r\n" : "\r";
  std::vector<std::string> chunks;
  for (const auto& event : events) chunks.push_back("data: " + event.dump() + end + end);
  if (done) chunks.push_back("data: [DONE]" + end + end);
  return stream(std::move(chunks));
}

FakeReply FakeReply::stream(std::vector<std::string> chunks) {
  FakeReply reply;
  reply.contentType = "text/event-stream";
  reply.chunks = std::move(chunks);
  return reply;
}

// Only the flag differs from a default reply, so once the stall is released the client gets a 200
// with an empty body.
FakeReply FakeReply::stall() {
  FakeReply reply;
  reply.stallBeforeAnswer = true;
  return reply;
}

FakeReply FakeReply::drop() {
  FakeReply reply;
  reply.dropAfterHeaders = true;
  return reply;
}

FakeReply& FakeReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// Also moves a one-chunk reply from the plain path in handle to the chunked one, because only
// there can the connection stay open after the body.
FakeReply& FakeReply::thenStall() {
  stallAfterBody = true;
  return *this;
}

// Adds to the delay from setLatency and does not replace it.
FakeReply& FakeReply::after(std::chrono::milliseconds delay) {
  latency = delay;
  return *this;
}

// The extra brace level around the message and around its content part makes each a one-element
// array; without it nlohmann would build bare objects.
nlohmann::json responseWithText(std::string_view text, std::int64_t inputTokens, std::int64_t outputTokens) {
  return {
      {"id", "resp_fake"},
      {"object", "response"},
      {"status", "completed"},
      {"output",
       {{{"type", "message"},
         {"role", "assistant"},
         {"content", {{{"type", "output_text"}, {"text", std::string(text)}}}}}}},
      {"usage", {{"input_tokens", inputTokens}, {"output_tokens", outputTokens}}},
  };
}

// HTTP header names ignore case, so both sides are lowercased before comparing. Repeated headers
// give the first recorded value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = text::asciiLowercase(name);
  for (const auto& [key, value] : headers) {
    if (text::asciiLowercase(key) == wanted) return value;
  }
  return std::nullopt;
}

struct FakeOpenAI::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards the fields from replies down to maxInFlight. The port is written before the server
  // thread starts, so it is read without the lock.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<FakeReply> replies;
  std::function<FakeReply(const RecordedRequest&)> responder;
  std::vector<RecordedRequest> requests;
  std::chrono::milliseconds latency{0};
  // Never goes back to false, so a stall that starts after the release ends at once.
  bool released = false;
  bool stopping = false;
  int inFlight = 0;
  int maxInFlight = 0;

  // Waits for the given time, or until released (when releasable) or stopping; true when stopping.
  bool pause(std::optional<std::chrono::milliseconds> limit, bool releasable) {
    std::unique_lock lock(mutex);
    // The waits check this condition again after each wake-up, so the notification for a newly
    // arrived request cannot cut a delay or stall short.
    const auto done = [&] { return stopping || (releasable && released); };
    if (limit) {
      changed.wait_for(lock, *limit, done);
    } else {
      changed.wait(lock, done);
    }
    return stopping;
  }

  // Wakes nobody, since no wait condition reads inFlight.
  void finished() {
    std::lock_guard lock(mutex);
    --inFlight;
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    for (const auto& [name, value] : request.headers) record.headers.emplace_back(name, value);
    record.body = request.body;
    // With exceptions turned off, a body that does not parse gives a discarded value, which is
    // then stored as null. An empty body, as a GET usually has, ends up null too.
    record.json = nlohmann::json::parse(request.body, nullptr, false);
    if (record.json.is_discarded()) record.json = nullptr;
    record.at = std::chrono::steady_clock::now();
    record.remotePort = request.remote_port;

    FakeReply reply;
    bool scripted = false;
    std::chrono::milliseconds commonLatency{0};
    std::function<FakeReply(const RecordedRequest&)> answer;
    {
      // Counting, recording and taking the reply happen under one lock, so the order of the
      // recorded requests is the order in which queued replies are handed out. Two overlapping
      // requests record inFlight 1 and 2 and leave maxInFlight at 2.
      std::lock_guard lock(mutex);
      record.inFlight = ++inFlight;
      maxInFlight = std::max(maxInFlight, inFlight);
      requests.push_back(record);
      if (!replies.empty()) {
        reply = std::move(replies.front());
        replies.pop_front();
        scripted = true;
      }
      // Copied so that it can run outside the lock: a responder may then call back into the fake
      // without a deadlock, and setResponder may replace it meanwhile.
      answer = responder;
      commonLatency = latency;
    }
    // Wakes waitForRequests before the answer is made, so a counted request may still be waiting
    // for its reply.
    changed.notify_all();
    if (!scripted) {
      // An exception from the responder becomes a 500 whose body carries the message, so the
      // test's client sees the cause.
      try {
        reply = answer ? answer(record) : FakeReply::text(500, "no scripted answer");
      } catch (const std::exception& error) {
        reply = FakeReply::text(500, std::string("the responder failed: ") + error.what());
      }
    }

    // The two delays add up: a common 100 ms and a reply's own 50 ms hold the answer for 150 ms.
    // Passing false means releaseStalls does not shorten this wait, while shutdown does.
    const auto delay = commonLatency + reply.latency;
    if (delay.count() > 0) pause(delay, false);
    if (reply.stallBeforeAnswer) pause(std::nullopt, true);

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    const bool plain = reply.chunks.size() <= 1 && !reply.stallAfterBody && !reply.dropAfterHeaders;
    if (plain) {
      response.set_content(reply.chunks.empty() ? std::string() : reply.chunks.front(), reply.contentType);
      // set_content only stores the body, and the library sends it after the handler returns, so a
      // plain request stops counting as in flight just before its bytes go out.
      finished();
      return;
    }
    // The provider runs after handle has returned, so the reply must live on the heap and be
    // shared with the callback.
    auto shared = std::make_shared<FakeReply>(std::move(reply));
    // The library calls the provider once the headers are out; returning false ends the connection
    // without the closing chunk. The last callback runs on success and failure alike, which keeps
    // inFlight balanced.
    response.set_chunked_content_provider(
        shared->contentType,
        [this, shared](std::size_t, httplib::DataSink& sink) {
          if (shared->dropAfterHeaders) return false;
          for (const auto& chunk : shared->chunks) {
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          // Even after a release the client sees a body that was cut off, not one that ended
          // properly.
          if (shared->stallAfterBody) {
            pause(std::nullopt, true);
            return false;
          }
          // Marks the body complete; without it the library would call the provider again and send
          // the chunks twice.
          sink.done();
          return true;
        },
        [this](bool) { finished(); });
  }
};

FakeOpenAI::FakeOpenAI() : FakeOpenAI(Options{}) {}

FakeOpenAI::FakeOpenAI(Options options) : state_(std::make_shared<State>()) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  State& state = *state_;
  // An idle kept-alive connection holds up stopping for as long as its time-out.
  if (options.keepAlive) {
    state.server.set_keep_alive_timeout(1);
  } else {
    state.server.set_keep_alive_max_count(1);
  }
  // A delayed or stalled reply blocks its worker thread, so the pool size bounds how many requests
  // can be held at the same time. The library takes ownership of the pool.
  state.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  const auto handler = [&state](const httplib::Request& request, httplib::Response& response) {
    state.handle(request, response);
  };
  // The pattern matches any path, so a test checks the path through the recorded request.
  state.server.Post(".*", handler);
  state.server.Get(".*", handler);
  // Binding here, before the thread starts, makes the port known by the time the constructor
  // returns.
  state.port = state.server.bind_to_any_port("127.0.0.1");
  if (state.port <= 0) throw std::runtime_error("the fake OpenAI server could not bind a port");
  state.thread = std::thread([&state] { state.server.listen_after_bind(); });
  // stop() does nothing to a server that is not running yet, so stopping too early would hang.
  for (int i = 0; i < 30000 && !state.server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!state.server.is_running()) {
    state.thread.detach();
    throw std::runtime_error("the fake OpenAI server did not start");
  }
}

// The flag must be set and announced before the join: a worker blocked in pause would otherwise
// keep the server from finishing, and the join would wait for it.
FakeOpenAI::~FakeOpenAI() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeOpenAI::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/v1";
}

int FakeOpenAI::port() const {
  return state_->port;
}

// Handlers never wait for a reply to be queued, so it must be here before its request arrives;
// otherwise that request goes to the responder or gets the 500.
void FakeOpenAI::enqueue(FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies.push_back(std::move(reply));
}

void FakeOpenAI::setResponder(std::function<FakeReply(const RecordedRequest&)> responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

// Each request reads this once on arrival, so a change does not affect requests already being
// delayed.
void FakeOpenAI::setLatency(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mutex);
  state_->latency = latency;
}

void FakeOpenAI::releaseStalls() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->changed.notify_all();
}

// Returns a copy, so the test can walk through it while more requests come in.
std::vector<RecordedRequest> FakeOpenAI::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeOpenAI::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

int FakeOpenAI::maxInFlight() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxInFlight;
}

// Counts all requests since construction, not since the call, so a count already reached returns
// true at once.
bool FakeOpenAI::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

}  // namespace orvane
