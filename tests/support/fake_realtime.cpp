/*
 * Runs a small WebSocket server on one io thread and lets a test drive it with blocking calls. A
 * connection passes from accept to serve, which reads the HTTP upgrade request and either refuses
 * it or completes the handshake, and then to readNext, which queues incoming messages. What the
 * test reads is guarded by the mutex and announced through the condition variable. What it sends
 * is posted to the io thread, because the socket and the outgoing queue have no lock.
 */
#include "tests/support/fake_realtime.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace orvane {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Asynchronous handlers hold a shared_ptr to this object so it outlives them. It must therefore be
// created by make_shared before accept is called, or shared_from_this would throw.
struct FakeRealtimeServer::State : std::enable_shared_from_this<FakeRealtimeServer::State> {
  // Declared before the acceptor and the WebSocket stream, which use it, so that it is destroyed
  // after them.
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  unsigned short port = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> received;
  // This flag and clientClosed are never cleared: they tell that some client has opened or closed,
  // not what the latest connection is doing.
  bool clientOpen = false;
  bool clientClosed = false;
  std::uint16_t clientCloseCode = 0;
  // Zero means accept the handshake.
  int refuseStatus = 0;
  std::string target;
  std::string authorization;

  // The current connection, touched on the io thread only.
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
  std::deque<std::pair<std::string, bool>> outgoing;  // text or binary
  // Beast allows one asynchronous write at a time on a stream; this flag tells write whether one
  // is already running.
  bool writing = false;

  // Keeps one accept pending by starting the next after each connection. Closing the acceptor
  // makes the pending accept fail, which ends the loop.
  void accept() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      self->serve(std::move(socket));
      self->accept();
    });
  }

  void serve(tcp::socket socket) {
    // The stream, request and buffer must outlive this function, since the read finishes later;
    // the handler's captures keep them alive.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    auto request = std::make_shared<http::request<http::string_body>>();
    auto readBuffer = std::make_shared<beast::flat_buffer>();
    http::async_read(
        *stream, *readBuffer, *request,
        [self = shared_from_this(), stream, request, readBuffer](beast::error_code ec, std::size_t) {
          if (ec) return;
          int refuse = 0;
          {
            // The target and authorization are stored before the decision, so a test can check
            // them for a refused handshake too. Taking and clearing the status in one step makes a
            // refusal count for a single request.
            std::lock_guard lock(self->mutex);
            self->target = std::string(request->target());
            self->authorization = std::string((*request)[http::field::authorization]);
            refuse = self->refuseStatus;
            self->refuseStatus = 0;
          }
          if (refuse != 0) {
            auto response =
                std::make_shared<http::response<http::string_body>>(http::status(refuse), request->version());
            response->body() = "{\"error\":{\"message\":\"refused\"}}";
            response->prepare_payload();
            response->keep_alive(false);
            // The write only refers to the response, so the handler holds it. Shutting down only
            // after the write lets the whole answer leave first.
            http::async_write(*stream, *response, [stream, response](beast::error_code, std::size_t) {
              beast::error_code ignored;
              stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            });
            return;
          }
          // The stream moves into the WebSocket, and the request already read is handed to
          // async_accept below, which would otherwise wait for a second one.
          self->ws = std::make_unique<websocket::stream<beast::tcp_stream>>(std::move(*stream));
          // Large enough for the oversized-message test to be the client's limit, not ours.
          self->ws->read_message_max(64 * 1024 * 1024);
          self->ws->async_accept(*request, [self](beast::error_code ec) {
            if (ec) return;
            {
              std::lock_guard lock(self->mutex);
              self->clientOpen = true;
            }
            self->changed.notify_all();
            self->readNext();
          });
        });
  }

  // Starts the next read only after handling the last, so messages queue in the order they
  // arrived. The pending read is also what lets Beast process the client's close frame.
  void readNext() {
    ws->async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // Flag and code change under one lock, so a waiter that sees the close also sees its code.
        // A close frame with 1000 gives 1000, while a dropped connection leaves 0.
        std::lock_guard lock(self->mutex);
        self->clientClosed = true;
        if (ec == websocket::error::closed) self->clientCloseCode = self->ws->reason().code;
        self->changed.notify_all();
        return;
      }
      {
        std::lock_guard lock(self->mutex);
        self->received.push_back(beast::buffers_to_string(self->buffer.data()));
      }
      // The read appends to the buffer, so without this the message cd after ab would be stored as
      // abcd.
      self->buffer.consume(self->buffer.size());
      self->changed.notify_all();
      self->readNext();
    });
  }

  // Runs on the io thread. Data sent before any client has connected is dropped, not kept for
  // later, so waitForClient belongs before the first send.
  void write(std::string data, bool text) {
    if (!ws) return;
    outgoing.emplace_back(std::move(data), text);
    if (!writing) writeNext();
  }

  // The message stays at the front of the queue until its write is done, because the buffer only
  // points at its bytes. Adding to the back of a deque does not move existing elements, so write
  // may append meanwhile.
  void writeNext() {
    writing = true;
    // The frame type is a setting of the stream, so it is set again before each message.
    ws->text(outgoing.front().second);
    ws->async_write(net::buffer(outgoing.front().first),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->writing = false;
                      if (ec) return;
                      self->outgoing.pop_front();
                      if (!self->outgoing.empty()) self->writeNext();
                    });
  }
};

FakeRealtimeServer::FakeRealtimeServer() : state_(std::make_shared<State>()) {
  // Port 0 lets the system pick a free port, which is read back below once the socket is bound.
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(net::socket_base::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  state_->port = state_->acceptor.local_endpoint().port();
  // Must come before the thread starts: run returns at once when the io_context has no work.
  state_->accept();
  state_->thread = std::thread([state = state_] { state->io.run(); });
}

FakeRealtimeServer::~FakeRealtimeServer() {
  // Closing every socket lets each pending operation finish, so no handler keeps the state alive.
  net::post(state_->io, [state = state_] {
    beast::error_code ignored;
    state->acceptor.close(ignored);
    if (state->ws) beast::get_lowest_layer(*state->ws).socket().close(ignored);
  });
  // Returns once the io_context has no operation left.
  state_->thread.join();
}

std::string FakeRealtimeServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + "/v1";
}

// Applies to one handshake; the one after it is accepted again unless this is called anew.
void FakeRealtimeServer::refuseWith(int status) {
  std::lock_guard lock(state_->mutex);
  state_->refuseStatus = status;
}

bool FakeRealtimeServer::waitForClient(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [this] { return state_->clientOpen; });
}

// Empty only on a timeout. A message that is not JSON comes back as a discarded value, because
// parsing does not throw here.
std::optional<nlohmann::json> FakeRealtimeServer::nextMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [this] { return !state_->received.empty(); }))
    return std::nullopt;
  std::string text = std::move(state_->received.front());
  state_->received.pop_front();
  return nlohmann::json::parse(text, nullptr, false);
}

// Looks without taking: a message already queued gives false at once and stays there for
// nextMessage.
bool FakeRealtimeServer::quiet(std::chrono::milliseconds wait) {
  std::unique_lock lock(state_->mutex);
  return !state_->changed.wait_for(lock, wait, [this] { return !state_->received.empty(); });
}

std::optional<std::uint16_t> FakeRealtimeServer::waitForClientClose(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [this] { return state_->clientClosed; })) return std::nullopt;
  return state_->clientCloseCode;
}

void FakeRealtimeServer::send(const nlohmann::json& event) {
  sendText(event.dump());
}

// Returns before anything is sent. The text is copied into the posted handler, since the caller's
// string may be gone by then, and posted handlers run in the order of the calls.
void FakeRealtimeServer::sendText(const std::string& text) {
  net::post(state_->io, [state = state_, text] { state->write(text, true); });
}

void FakeRealtimeServer::sendBinary(const std::string& bytes) {
  net::post(state_->io, [state = state_, bytes] { state->write(bytes, false); });
}

// The empty handler is there to keep the state alive until the close is done. A WebSocket close
// reason can hold at most 123 bytes.
void FakeRealtimeServer::close(std::uint16_t code, const std::string& reason) {
  net::post(state_->io, [state = state_, code, reason] {
    if (!state->ws) return;
    state->ws->async_close(websocket::close_reason(websocket::close_code(code), reason),
                           [state](beast::error_code) {});
  });
}

std::string FakeRealtimeServer::requestTarget() const {
  std::lock_guard lock(state_->mutex);
  return state_->target;
}

std::string FakeRealtimeServer::authorization() const {
  std::lock_guard lock(state_->mutex);
  return state_->authorization;
}

}  // namespace orvane
