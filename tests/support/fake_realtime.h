#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvane {

// A local Realtime server for tests: plain WebSocket on 127.0.0.1, any free port, one client at a
// time. The test scripts it step by step: wait for the client's messages, send server events,
// close, refuse the handshake or send an oversized message.
class FakeRealtimeServer {
 public:
  FakeRealtimeServer();
  ~FakeRealtimeServer();
  FakeRealtimeServer(const FakeRealtimeServer&) = delete;
  FakeRealtimeServer& operator=(const FakeRealtimeServer&) = delete;

  // The base address a client is given ("http://127.0.0.1:PORT/v1").
  std::string baseURL() const;

  // The next opening handshake is answered with this HTTP status instead of accepting it.
  void refuseWith(int status);

  // Waits until a client has finished the handshake (false after the timeout).
  bool waitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The next message the client sent, in order; nothing after the timeout.
  std::optional<nlohmann::json> nextMessage(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // True when no further message arrives within the wait.
  bool quiet(std::chrono::milliseconds wait = std::chrono::milliseconds(200));
  // Waits until the client has closed the socket; the close code it sent (0 when it just dropped).
  std::optional<std::uint16_t> waitForClientClose(
      std::chrono::milliseconds timeout = std::chrono::seconds(60));

  void send(const nlohmann::json& event);
  void sendText(const std::string& text);
  void sendBinary(const std::string& bytes);
  void close(std::uint16_t code, const std::string& reason = {});

  // What the opening request carried.
  std::string requestTarget() const;
  std::string authorization() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace orvane
