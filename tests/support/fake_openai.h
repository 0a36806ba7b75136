#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// How the lines of a scripted event stream end.
enum class LineEnd { lf, crlf, cr };

// One scripted answer of the fake API.
struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string contentType = "application/json";
  std::vector<std::string> chunks;  // the body, written and flushed piece by piece
  bool stallBeforeAnswer = false;   // sends nothing until released or the fake stops
  bool stallAfterBody = false;      // writes the body, then keeps the connection open without a byte
  bool dropAfterHeaders = false;    // sends the status and headers, then closes the connection
  std::chrono::milliseconds latency{0};

  static FakeReply json(const nlohmann::json& body, int status = 200);
  static FakeReply text(int status, std::string body);
  // A text/event-stream body with one "data:" line per event, each followed by a blank line, and the
  // "[DONE]" line when done is true.
  static FakeReply events(const std::vector<nlohmann::json>& events, LineEnd ends = LineEnd::lf,
                          bool done = true);
  // A text/event-stream body written exactly as the chunks give it.
  static FakeReply stream(std::vector<std::string> chunks);
  static FakeReply stall();
  static FakeReply drop();

  FakeReply& header(std::string name, std::string value);
  FakeReply& thenStall();
  FakeReply& after(std::chrono::milliseconds delay);
};

// A Responses answer object whose output is one message holding the given text.
nlohmann::json responseWithText(std::string_view text, std::int64_t inputTokens = 10,
                                std::int64_t outputTokens = 5);

// One request the fake received.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  nlohmann::json json;  // the parsed body, null when it is not JSON
  std::chrono::steady_clock::time_point at;
  int inFlight = 0;    // requests being answered when this one arrived, itself included
  int remotePort = 0;  // the client's port: equal ports mean one reused connection

  // The value of the first header of that name (case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// A local stand-in for the Responses API on 127.0.0.1 and a free port, serving "/v1/responses" and
// "/v1/models" from scripted answers, in order, and recording every request.
class FakeOpenAI {
 public:
  struct Options {
    // Off by default: stopping waits up to a second for each idle kept-alive connection.
    bool keepAlive = false;
  };

  FakeOpenAI();
  explicit FakeOpenAI(Options options);
  ~FakeOpenAI();
  FakeOpenAI(const FakeOpenAI&) = delete;
  FakeOpenAI& operator=(const FakeOpenAI&) = delete;

  // "http://127.0.0.1:<port>/v1"
  std::string baseURL() const;
  int port() const;

  // Answers the next request that has no earlier scripted answer.
  void enqueue(FakeReply reply);
  // Answers requests once the scripted answers are used up (otherwise they get a 500).
  void setResponder(std::function<FakeReply(const RecordedRequest&)> responder);
  // Delays every answer by this much before anything is sent.
  void setLatency(std::chrono::milliseconds latency);
  // Ends every stall now and from now on.
  void releaseStalls();

  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  int maxInFlight() const;
  // Waits (at most limit) until count requests have arrived; true when they have.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orvane
