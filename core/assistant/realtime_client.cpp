/*
 * Runs a conversation with a model over one WebSocket and answers its function calls with local
 * tools. connect() starts an io thread that opens, reads and writes the socket, and the owner's
 * calls and the tool outputs reach it as JSON posted by send(). Incoming messages pass through
 * handle(), which turns them into events for the owner's callback. A response.done also hands its
 * function calls to a tool thread, whose outputs go back through send(). The closed flag, guarded
 * by the mutex, decides which thread ends the session and reports it. Messages sent before
 * connect() are dropped, so it must come first.
 */
#include "core/assistant/realtime_client.h"

// The only translation unit that includes Boost.Beast: it is slow to compile.
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/assistant/chat_tools.h"
#include "core/reading/openai_client.h"
#include "core/store/json_convention.h"
#include "core/store/settings.h"
#include "core/text/base64.h"
#include "core/text/folding.h"
#include "core/text/secrets.h"
#include "core/text/utf8.h"

namespace orvane {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;
using Kind = RealtimeClient::Event::Kind;

namespace {

// Counted in history entries, not in pairs of question and answer; seed() keeps the newest ones.
constexpr std::size_t seedTurns = 12;
constexpr std::size_t seedCharacters = 4000;
constexpr std::size_t toolOutputCharacters = 20000;
constexpr auto openingTimeout = std::chrono::seconds(30);
// A close handshake that the peer never answers must not hold up the end of a session.
constexpr auto closingTimeout = std::chrono::seconds(3);

struct Endpoint {
  bool secure = true;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string target;
};

// Percent-encodes every byte outside the unreserved URL characters, so a model name cannot break
// the query. "a/b" becomes "a%2Fb": the slash is 0x2F, its high half 2 and its low half 15 pick
// '2' and 'F'. The unsigned char matters, because a negative value would be out of range for
// isalnum and for the table.
std::string queryValue(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// The base address was accepted by the HTTP client's rule (https, or http on loopback only), so
// it has a scheme, a host, perhaps a port and a path, and nothing else.
Endpoint endpointFor(const std::string& baseURL, const std::string& model) {
  Endpoint endpoint;
  std::string_view rest = baseURL;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    endpoint.secure = false;
    rest.remove_prefix(7);
  }
  const auto slash = rest.find('/');
  // Without a slash the position is npos and substr takes the whole rest, so an address with no
  // path still yields its authority.
  const std::string_view authority = rest.substr(0, slash);
  std::string path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  while (path.ends_with('/')) path.pop_back();
  // Keeps the brackets and an explicit port, as the Host header needs them, while host below is
  // the bare name used for resolving and for the certificate check.
  endpoint.hostHeader = std::string(authority);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    endpoint.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      endpoint.port = std::string(authority.substr(close + 2));
  } else {
    const auto colon = authority.find(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) endpoint.port = std::string(authority.substr(colon + 1));
  }
  // The resolver needs a port, but the default one is not added to hostHeader, which stays as the
  // address was written.
  if (endpoint.port.empty()) endpoint.port = endpoint.secure ? "443" : "80";
  endpoint.target = path + "/realtime?model=" + queryValue(model);
  return endpoint;
}

RealtimeClient::Event event(Kind kind, std::string text = {}, std::string id = {}) {
  RealtimeClient::Event e;
  e.kind = kind;
  e.text = std::move(text);
  e.id = std::move(id);
  return e;
}

// One socket, plain (tests on loopback) or TLS; everything runs on the client's io thread.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void start() = 0;
  virtual void write(std::string text) = 0;
  virtual void shut(websocket::close_code code) = 0;
};

}  // namespace

// State shared by the owner's thread, the io thread and the tool thread. The two mutexes guard
// separate things and no code here holds both at once, so they need no locking order.
struct RealtimeClient::Impl {
  std::string apiKey;
  Config config;
  std::shared_ptr<VoiceTools> tools;
  EventHandler onEvent;
  Endpoint endpoint;

  // Guards the flags and the installed connection; never held while reporting.
  std::mutex mutex;
  // Set once by connect(). Whoever ends the session moves it out under the mutex, so a single
  // party posts the shut for it.
  std::shared_ptr<Connection> connection;
  // Goes from false to true and never back. The code that flips it in fail(), closedByPeer() or
  // close() reports the closed event, which keeps that event to one per session; shutdown() sets
  // it silently.
  bool closed = false;
  // True once the server has confirmed the session settings; sendAudio() drops sound until then.
  bool ready = false;
  // True between response.created and response.done; cancelResponse() sends nothing outside that
  // span.
  bool responseActive = false;

  net::io_context io;
  // Keeps io.run() from returning while no operation is pending. shutdown() resets it so that the
  // io thread can finish.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  ssl::context tls{ssl::context::tls_client};
  std::thread ioThread;

  // Tool runs happen off the socket's thread, one response's calls in order.
  std::mutex toolMutex;
  std::condition_variable toolWake;
  // One entry per response that asked for tools. This queue and toolStop are guarded by toolMutex.
  std::deque<std::vector<json>> toolBatches;
  bool toolStop = false;
  std::thread toolThread;

  // Must be called without the mutex held: the handler may call back into the client, for example
  // close() or sendText(), and those lock the same non-recursive mutex.
  void report(const Event& e) {
    if (onEvent) onEvent(e);
  }

  bool isClosed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // Callable from any thread. The text is built on the caller's thread, then posted, so the
  // connection's queues are touched on the io thread alone and need no lock. Messages from one
  // thread keep their order because a single thread runs the io context.
  void send(const json& message) {
    std::string text;
    try {
      text = message.dump();
    } catch (const json::exception&) {
      return;  // text that is not UTF-8 cannot be sent
    }
    std::shared_ptr<Connection> target;
    {
      std::lock_guard lock(mutex);
      if (!closed) target = connection;
    }
    // Before connect() and after the end of the session the message is dropped without a report.
    if (!target) return;
    // The handler holds its own reference, so the connection outlives a session end that happens
    // before the handler runs.
    net::post(io, [target, text = std::move(text)]() mutable { target->write(std::move(text)); });
  }

  json sessionUpdate() const {
    // Null turns the server's turn detection off for push-to-talk; the owner then ends a turn with
    // commitAudio().
    json turnDetection = nullptr;
    if (!config.pushToTalk)
      turnDetection = {{"type", "server_vad"}, {"create_response", true}, {"interrupt_response", true}};
    // Input and output both use 24000 Hz PCM, the same rate as RealtimeClient::sampleRate, so the
    // three values must change together. Without tools the instructions are empty and the tool
    // list is an empty array rather than null.
    return {{"type", "session.update"},
            {"session",
             {{"type", "realtime"},
              {"instructions", tools ? tools->buildInstructions(true) : std::string()},
              {"output_modalities", json::array({config.textOnly ? "text" : "audio"})},
              {"audio",
               {{"input",
                 {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}},
                  {"transcription", {{"model", config.transcriptionModel}}},
                  {"turn_detection", turnDetection}}},
                {"output", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}, {"voice", config.voice}}}}},
              {"tools", tools ? tools->realtimeDefinitions() : json::array()},
              {"tool_choice", "auto"}}}};
  }

  // Ends the session after a failure: only the first failure is reported, never with a key in it.
  void fail(const std::string& failure) {
    const std::string message = text::withoutSecrets(failure);
    std::shared_ptr<Connection> taken;
    {
      // The test and the set share one lock, so of two failures at the same moment just one gets
      // past this block.
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      taken = std::move(connection);
    }
    report(event(Kind::error, message));
    // Posted rather than called, because fail() may be running inside one of the connection's own
    // handlers, which should finish first.
    if (taken) net::post(io, [taken] { taken->shut(websocket::close_code::going_away); });
    // Follows the error event and repeats its message as the reason; a close by the owner carries
    // no reason, which tells the two apart.
    Event e = event(Kind::closed);
    e.reason = message;
    report(e);
  }

  // The peer's close has already completed the closing handshake, so the connection is released
  // with no shut, and no error event is reported. With an empty reason, code 1001 gives "The
  // session ended (code 1001).".
  void closedByPeer(std::uint16_t code, const std::string& reason) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      closed = true;
      connection.reset();
    }
    Event e = event(Kind::closed);
    const std::string text = text::repairUtf8(reason);
    e.reason = text.empty() ? "The session ended (code " + std::to_string(code) + ")." : text;
    report(e);
  }

  void handle(const std::string& message);
  void responseDone(const json& message);
  void queueTools(std::vector<json> calls);
  void toolLoop();
  void shutdown();
};

namespace {

// Opens in the order start, connectTo, startTls (secure only), upgrade, opened, and then keeps one
// read pending while writes run from a queue. After construction its members are used on the io
// thread only, so they have no lock. Each handler captures self, which keeps the object alive
// until its last operation completes, even after Impl has let go of it.
template <bool Secure>
class SocketConnection final : public Connection,
                               public std::enable_shared_from_this<SocketConnection<Secure>> {
 public:
  using Layer = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  explicit SocketConnection(RealtimeClient::Impl& owner)
      : owner_(owner), resolver_(owner.io), ws_(makeStream(owner)) {}

  void start() override {
    auto self = this->shared_from_this();
    resolver_.async_resolve(owner_.endpoint.host, owner_.endpoint.port,
                            [self](beast::error_code ec, tcp::resolver::results_type results) {
                              if (ec) return self->openingFailed(ec);
                              self->connectTo(results);
                            });
  }

  void write(std::string text) override {
    if (shut_) return;
    // Lets the owner call seed() or sendText() right after connect(), without waiting for the
    // connected event.
    if (!open_) {
      held_.push_back(std::move(text));  // sent in order once the handshake is done
      return;
    }
    outgoing_.push_back(std::move(text));
    // Beast allows one write at a time on a stream; when one is running, its handler sends what
    // was queued meanwhile.
    if (!writing_) writeNext();
  }

  void shut(websocket::close_code code) override {
    if (shut_) return;
    shut_ = true;
    held_.clear();
    outgoing_.clear();
    resolver_.cancel();
    // Without a finished WebSocket handshake there is no close frame to send. Closing the socket
    // makes the pending step complete with an error, which openingFailed() ignores when it is an
    // abort.
    if (!open_) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    websocket::stream_base::timeout timeouts{};
    // Beast applies the handshake timeout to the closing handshake as well, so this is what bounds
    // the async_close below to three seconds.
    timeouts.handshake_timeout = closingTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    auto self = this->shared_from_this();
    ws_.async_close(code, [self](beast::error_code) {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws_).socket().close(ignored);
    });
  }

 private:
  // A plain stream has no constructor that takes a TLS context, hence the choice at compile time.
  static websocket::stream<Layer> makeStream(RealtimeClient::Impl& owner) {
    if constexpr (Secure)
      return websocket::stream<Layer>(owner.io, owner.tls);
    else
      return websocket::stream<Layer>(owner.io);
  }

  void connectTo(const tcp::resolver::results_type& results) {
    auto self = this->shared_from_this();
    // This deadline is set once and covers the TCP connect and the TLS handshake together;
    // upgrade() removes it. Name resolution happens before it starts.
    beast::get_lowest_layer(ws_).expires_after(openingTimeout);
    beast::get_lowest_layer(ws_).async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
      if (ec) return self->openingFailed(ec);
      if constexpr (Secure) {
        self->startTls();
      } else {
        self->upgrade();
      }
    });
  }

  void startTls() {
    // The body uses members that a plain TCP stream lacks, so it must be left out when the plain
    // variant is compiled.
    if constexpr (Secure) {
      auto& tlsStream = ws_.next_layer();
      // Server name for SNI, and the certificate must name that host.
      if (!SSL_set_tlsext_host_name(tlsStream.native_handle(), owner_.endpoint.host.c_str()))
        return openingFailed(beast::error_code(int(ERR_get_error()), net::error::get_ssl_category()));
      // A certificate chain that does not verify fails the handshake, and the session then ends
      // through openingFailed() before the API key is sent.
      tlsStream.set_verify_mode(ssl::verify_peer);
      tlsStream.set_verify_callback(ssl::host_name_verification(owner_.endpoint.host));
      auto self = this->shared_from_this();
      tlsStream.async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
        if (ec) return self->openingFailed(ec);
        self->upgrade();
      });
    }
  }

  void upgrade() {
    // The WebSocket layer has its own timers from here on. A deadline left on the TCP stream would
    // cut the session off 30 seconds after connecting began.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = openingTimeout;
    // A conversation may be silent for a long time, so a lack of traffic does not end it.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(RealtimeClient::maxMessageBytes);
    // Copied into the decorator, which Beast calls later, while it builds the upgrade request.
    const std::string authorization = "Bearer " + owner_.apiKey;
    ws_.set_option(websocket::stream_base::decorator([authorization](websocket::request_type& request) {
      request.set(beast::http::field::authorization, authorization);
    }));
    auto self = this->shared_from_this();
    // response_ is a member because it must live until the handler runs, which reads the HTTP
    // status from it. A 401, for instance, is reported as a refusal that names the status and the
    // model, not as a bare handshake error.
    ws_.async_handshake(
        response_, owner_.endpoint.hostHeader, owner_.endpoint.target, [self](beast::error_code ec) {
          if (ec) {
            const unsigned status = self->response_.result_int();
            if (status != 0 && status != 101) {
              return self->owner_.fail("OpenAI refused the voice session (HTTP " + std::to_string(status) +
                                       "). Check the API key and that the model \u201C" +
                                       self->owner_.config.model + "\u201D is available to it.");
            }
            return self->openingFailed(ec);
          }
          self->opened();
        });
  }

  // Common end for a failure while resolving, connecting, in TLS or in the upgrade. An abort after
  // shut() is the result of our own cancelling and is not reported.
  void openingFailed(beast::error_code ec) {
    if (ec == net::error::operation_aborted && shut_) return;
    owner_.fail(ec.message());
  }

  void opened() {
    if (shut_) return;
    open_ = true;
    // Anything the handler sends during this report is posted, so it runs after this function and
    // lands behind the held messages.
    owner_.report(event(Kind::connected));
    for (auto& text : held_) outgoing_.push_back(std::move(text));
    held_.clear();
    if (!outgoing_.empty() && !writing_) writeNext();
    readNext();
  }

  // Must be called with outgoing_ not empty and no write running. The handler calls it again until
  // the queue is empty.
  void writeNext() {
    writing_ = true;
    ws_.text(true);
    auto self = this->shared_from_this();
    // The buffer refers to the front string without copying it, so the entry is popped in the
    // handler, not here. Appending to a deque does not move its elements, which lets write() queue
    // more in the meantime.
    ws_.async_write(net::buffer(outgoing_.front()), [self](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      if (self->shut_) return;
      if (ec) return self->owner_.fail("Could not send to OpenAI: " + ec.message());
      self->outgoing_.pop_front();
      if (!self->outgoing_.empty()) self->writeNext();
    });
  }

  // Reads one message and starts the next read only after handle() has returned. A slow event
  // handler therefore delays the socket, and that is why tools run on another thread.
  void readNext() {
    auto self = this->shared_from_this();
    ws_.async_read(incoming_, [self](beast::error_code ec, std::size_t) {
      if (ec == websocket::error::closed) {
        const auto& reason = self->ws_.reason();
        return self->owner_.closedByPeer(reason.code, std::string(reason.reason.c_str()));
      }
      if (ec == websocket::error::message_too_big) {
        return self->owner_.fail("Connection lost: the server sent a message larger than 16 MiB.");
      }
      if (ec) {
        if (self->shut_) return;
        return self->owner_.fail("Connection lost: " + ec.message());
      }
      std::string text = beast::buffers_to_string(self->incoming_.data());
      // async_read appends to the buffer, so without this the next message would arrive joined to
      // this one.
      self->incoming_.consume(self->incoming_.size());
      // Beast checks text messages for valid UTF-8 itself; binary ones come unchecked and would
      // otherwise fail to parse as JSON.
      if (!self->ws_.got_text()) text = text::repairUtf8(text);
      self->owner_.handle(text);
      // The event handler may have closed the session during handle(), so both flags are checked
      // again before reading on.
      if (!self->shut_ && !self->owner_.isClosed()) self->readNext();
    });
  }

  RealtimeClient::Impl& owner_;
  tcp::resolver resolver_;
  websocket::stream<Layer> ws_;
  websocket::response_type response_;
  beast::flat_buffer incoming_;
  std::deque<std::string> held_;
  std::deque<std::string> outgoing_;
  bool open_ = false;
  bool writing_ = false;
  bool shut_ = false;
};

}  // namespace

void RealtimeClient::Impl::handle(const std::string& message) {
  // With exceptions turned off a malformed message gives a discarded value, and the message is
  // skipped instead of throwing out of the io handler.
  json parsed = json::parse(message, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return;
  const auto typeField = parsed.find("type");
  if (typeField == parsed.end() || !typeField->is_string()) return;
  const std::string type = typeField->get<std::string>();
  report(event(Kind::raw, type));
  const std::string itemID = textOf(parsed, "item_id");

  if (type == "session.created") {
    // The settings go out when the server announces the session. Messages held during the
    // handshake, such as seeded history, were queued before this one.
    send(sessionUpdate());
  } else if (type == "session.updated") {
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    report(event(Kind::ready));
  } else if (type == "input_audio_buffer.speech_started") {
    report(event(Kind::speechStarted));
  } else if (type == "input_audio_buffer.speech_stopped") {
    report(event(Kind::speechStopped));
  } else if (type == "input_audio_buffer.committed") {
    if (!itemID.empty()) report(event(Kind::userCommitted, {}, itemID));
  } else if (type == "conversation.item.input_audio_transcription.delta") {
    report(event(Kind::userTranscriptDelta, textOf(parsed, "delta"), itemID));
  } else if (type == "conversation.item.input_audio_transcription.completed") {
    report(
        event(Kind::userTranscript, std::string(text::trimWhiteSpace(textOf(parsed, "transcript"))), itemID));
  } else if (type == "conversation.item.input_audio_transcription.failed") {
    // Reported as a transcript with the item's id, not as an error, so the item still gets a final
    // text.
    report(event(Kind::userTranscript, "(couldn't transcribe that)", itemID));
  } else if (type == "response.created") {
    {
      std::lock_guard lock(mutex);
      responseActive = true;
    }
    report(event(Kind::responseStarted));
  } else if (type == "response.output_audio.delta" || type == "response.audio.delta") {
    // Two spellings of the event name are accepted for audio, transcript and text. A delta that is
    // missing or is not valid base64 is skipped and the session goes on.
    const auto delta = parsed.find("delta");
    if (delta == parsed.end() || !delta->is_string()) return;
    auto bytes = text::base64Decode(delta->get<std::string>());
    if (!bytes) return;
    Event e = event(Kind::audio);
    e.audio = std::move(*bytes);
    report(e);
  } else if (type == "response.output_audio_transcript.delta" || type == "response.audio_transcript.delta" ||
             type == "response.output_text.delta" || type == "response.text.delta") {
    report(event(Kind::assistantDelta, textOf(parsed, "delta"), itemID));
  } else if (type == "response.output_audio_transcript.done" || type == "response.audio_transcript.done") {
    report(event(Kind::assistantDone, textOf(parsed, "transcript"), itemID));
  } else if (type == "response.output_text.done" || type == "response.text.done") {
    report(event(Kind::assistantDone, textOf(parsed, "text"), itemID));
  } else if (type == "response.done") {
    responseDone(parsed);
  } else if (type == "error") {
    const auto error = parsed.find("error");
    const bool isObject = error != parsed.end() && error->is_object();
    // A response can finish on the server while our cancel is on its way; the refusal that follows
    // is expected and not worth a report.
    if (isObject && textOf(*error, "code") == "response_cancel_not_active") return;
    // parsed.end() only gives the expression a value of the right type; hasText tests isObject
    // first, so it is never compared or read.
    const auto messageField = isObject ? error->find("message") : parsed.end();
    const bool hasText = isObject && messageField != error->end() && messageField->is_string();
    // An error event from the server is reported but does not end the session, unlike fail().
    // Without a message text the whole JSON is shown, with secrets removed either way.
    report(event(Kind::error, text::withoutSecrets(hasText ? messageField->get<std::string>() : message)));
  }
}

void RealtimeClient::Impl::responseDone(const json& message) {
  {
    std::lock_guard lock(mutex);
    responseActive = false;
  }
  const auto responseField = message.find("response");
  // An empty object stands in for a missing response, so the lookups below find nothing and
  // responseDone is still reported.
  const json response =
      responseField != message.end() && responseField->is_object() ? *responseField : json::object();

  std::map<std::string, std::int64_t> usage;
  // Copies a count only when it is an integer; an absent count stays absent from the map rather
  // than becoming zero.
  const auto take = [&usage](const json& object, const char* key, const std::string& as) {
    const auto value = object.find(key);
    if (value != object.end() && value->is_number_integer()) usage[as] = value->get<std::int64_t>();
  };
  const auto usageField = response.find("usage");
  if (usageField != response.end() && usageField->is_object()) {
    for (const char* key : {"input_tokens", "output_tokens", "total_tokens"}) take(*usageField, key, key);
    // The details get a prefix to keep the directions apart: audio_tokens 40 here is stored as
    // input_audio_tokens 40, and the same key under the output details as output_audio_tokens.
    const auto input = usageField->find("input_token_details");
    if (input != usageField->end() && input->is_object())
      for (const char* key : {"audio_tokens", "text_tokens", "cached_tokens"})
        take(*input, key, std::string("input_") + key);
    const auto output = usageField->find("output_token_details");
    if (output != usageField->end() && output->is_object())
      for (const char* key : {"audio_tokens", "text_tokens"})
        take(*output, key, std::string("output_") + key);
  }

  // A failed response gives an error event and then still the responseDone event below, so the
  // owner can rely on the latter to end a reply.
  if (textOf(response, "status") == "failed") {
    std::string text = "The reply failed.";
    const auto details = response.find("status_details");
    if (details != response.end() && details->is_object()) {
      const auto error = details->find("error");
      if (error != details->end() && error->is_object()) {
        const auto messageField = error->find("message");
        if (messageField != error->end() && messageField->is_string())
          text = messageField->get<std::string>();
      }
    }
    report(event(Kind::error, text::withoutSecrets(text)));
  }

  std::vector<json> calls;
  const auto output = response.find("output");
  if (output != response.end() && output->is_array())
    for (const json& item : *output)
      if (item.is_object() && textOf(item, "type") == "function_call") calls.push_back(item);

  // Set even when it is 0, so the owner can see from this event whether tool runs will follow.
  usage["tool_calls"] = std::int64_t(calls.size());
  Event done = event(Kind::responseDone);
  done.usage = std::move(usage);
  // Reported before the calls are queued, so responseDone comes ahead of the toolStep events of
  // the same response.
  report(done);
  if (!calls.empty()) queueTools(std::move(calls));
}

// Called on the io thread. The thread is started with the first batch, under the lock that
// shutdown() uses to set toolStop, so none can start once shutdown() has passed that point.
void RealtimeClient::Impl::queueTools(std::vector<json> calls) {
  std::lock_guard lock(toolMutex);
  if (toolStop) return;
  toolBatches.push_back(std::move(calls));
  if (!toolThread.joinable()) toolThread = std::thread([this] { toolLoop(); });
  toolWake.notify_one();
}

void RealtimeClient::Impl::toolLoop() {
  for (;;) {
    std::vector<json> calls;
    {
      std::unique_lock lock(toolMutex);
      // The predicate is checked before waiting, so a batch queued before this thread got here is
      // not missed, and a spurious wake does no harm. Stopping wins over batches still in the
      // queue.
      toolWake.wait(lock, [this] { return toolStop || !toolBatches.empty(); });
      if (toolStop) return;
      // Taken out of the queue so that the tools run without the lock, and the io thread can queue
      // another batch meanwhile.
      calls = std::move(toolBatches.front());
      toolBatches.pop_front();
    }
    bool stopped = false;
    for (const json& call : calls) {
      if (isClosed()) {
        stopped = true;
        break;
      }
      const std::string name = textOf(call, "name");
      std::optional<std::string> arguments;
      if (const auto found = call.find("arguments"); found != call.end() && found->is_string())
        arguments = found->get<std::string>();
      // Without tools the step names the call as far as any step names its tool.
      const std::string shown =
          tools ? std::string() : text::prefixCharacters(name, ChatTools::stepSummaryCharacters);
      VoiceTools::Run run =
          tools ? tools->run(name, arguments)
                : VoiceTools::Run{ChatStep::make(shown, shown, {}, {}), "This tool is not available."};
      // A tool can run for long. If the session ended during the run, its result is discarded
      // without a step event.
      if (isClosed()) {
        stopped = true;
        break;
      }
      Event step = event(Kind::toolStep);
      step.step = std::move(run.step);
      report(step);
      // The call_id ties the output to the model's request. A call to an unavailable tool is
      // answered too, since the model expects an output for each call.
      send({{"type", "conversation.item.create"},
            {"item",
             {{"type", "function_call_output"},
              {"call_id", textOf(call, "call_id")},
              {"output", text::prefixCharacters(run.output, toolOutputCharacters)}}}});
    }
    // Sent once per batch, after all its outputs: three calls give three outputs and then one
    // request to go on. Asking after each output would make the model answer with results still
    // outstanding.
    if (!stopped && !isClosed()) send({{"type", "response.create"}});
  }
}

// The order matters. Setting closed first stops further sends and remaining tool calls, and the
// tool thread is joined before the io thread because it posts work to it. A running tool is waited
// for, not interrupted. It must not run on either of those threads, since a thread cannot join
// itself, so the event handler must not destroy the client there.
void RealtimeClient::Impl::shutdown() {
  std::shared_ptr<Connection> taken;
  {
    std::lock_guard lock(mutex);
    closed = true;
    taken = std::move(connection);
  }
  {
    std::lock_guard lock(toolMutex);
    toolStop = true;
  }
  toolWake.notify_all();
  if (toolThread.joinable()) toolThread.join();
  if (ioThread.joinable()) {
    // Posted while the work guard still holds, so that the io thread is sure to run it. After
    // close() or a failure nothing was taken, as the shut is already posted.
    if (taken) net::post(io, [taken] { taken->shut(websocket::close_code::normal); });
    // The io thread now returns once the pending operations are done, among them the close
    // handshake with its own time limit.
    work.reset();
    ioThread.join();
  }
}

namespace {

// Adapts ChatTools to the interface the client uses and shares ownership, so the tools live as
// long as the conversation needs them.
class ChatVoiceTools final : public VoiceTools {
 public:
  explicit ChatVoiceTools(std::shared_ptr<const ChatTools> tools) : tools_(std::move(tools)) {}
  json realtimeDefinitions() const override { return ChatTools::realtimeDefinitions(); }
  std::string buildInstructions(bool voice) const override { return tools_->buildInstructions(voice); }
  Run run(const std::string& name, const std::optional<std::string>& argumentsJSON) override {
    ChatTools::Result result = tools_->run(name, argumentsJSON);
    return {std::move(result.step), std::move(result.text)};
  }

 private:
  std::shared_ptr<const ChatTools> tools_;
};

}  // namespace

std::shared_ptr<VoiceTools> voiceTools(std::shared_ptr<const ChatTools> tools) {
  return std::make_shared<ChatVoiceTools>(std::move(tools));
}

// Filled by position, and the first three are all strings, so a changed member order in Config
// would compile and silently swap them.
RealtimeClient::Config RealtimeClient::Config::fromSettings(const Settings& settings) {
  return {settings.realtimeModel, settings.realtimeVoice, settings.transcriptionModel, settings.pushToTalk,
          false};
}

RealtimeClient::RealtimeClient(std::string apiKey, Config config, std::shared_ptr<VoiceTools> tools,
                               EventHandler onEvent, std::string baseURL)
    : impl_(std::make_shared<Impl>()) {
  impl_->apiKey = std::move(apiKey);
  // Done before any message can be reported, because fail() and the error events rely on
  // withoutSecrets() to keep the key out of their text.
  text::rememberSecret(impl_->apiKey);
  impl_->config = std::move(config);
  impl_->tools = std::move(tools);
  impl_->onEvent = std::move(onEvent);
  // An address given by the caller is checked and refused with an exception, before any thread
  // exists; an empty one is replaced by the client's default.
  if (baseURL.empty()) {
    baseURL = OpenAIClient::environmentBaseURL();
  } else if (!OpenAIClient::acceptsBaseURL(baseURL)) {
    throw Error("The OpenAI address must use https, or http on this computer only.");
  }
  impl_->endpoint = endpointFor(baseURL, impl_->config.model);
  impl_->tls.set_default_verify_paths();
  impl_->tls.set_verify_mode(ssl::verify_peer);
}

RealtimeClient::~RealtimeClient() {
  impl_->shutdown();
}

void RealtimeClient::connect() {
  Impl& impl = *impl_;
  std::shared_ptr<Connection> connection;
  if (impl.endpoint.secure)
    connection = std::make_shared<SocketConnection<true>>(impl);
  else
    connection = std::make_shared<SocketConnection<false>>(impl);
  {
    std::lock_guard lock(impl.mutex);
    // A second call, or a call after close(), does nothing, and the connection made above is
    // simply dropped.
    if (impl.closed || impl.connection) return;  // a client opens one socket, once
    impl.connection = connection;
  }
  // Must exist before the thread starts, or io.run() could find no work and return at once.
  impl.work.emplace(net::make_work_guard(impl.io));
  impl.ioThread = std::thread([&impl] { impl.io.run(); });
  net::post(impl.io, [connection] { connection->start(); });
}

void RealtimeClient::sendAudio(std::string_view pcm) {
  {
    std::lock_guard lock(impl_->mutex);
    // Sound is dropped here, not held like other messages, so nothing recorded before the session
    // is configured is sent late.
    if (!impl_->ready || impl_->closed) return;
  }
  if (pcm.empty()) return;
  impl_->send({{"type", "input_audio_buffer.append"}, {"audio", text::base64Encode(pcm)}});
}

// Ends a turn by hand, as push-to-talk needs with turn detection off. The commit must go first,
// because the response answers what has been committed.
void RealtimeClient::commitAudio() {
  impl_->send({{"type", "input_audio_buffer.commit"}});
  impl_->send({{"type", "response.create"}});
}

void RealtimeClient::clearAudio() {
  impl_->send({{"type", "input_audio_buffer.clear"}});
}

namespace {
json messageItem(const std::string& role, const char* contentType, std::string_view text) {
  return {{"type", "conversation.item.create"},
          {"item",
           {{"type", "message"},
            {"role", role},
            {"content", json::array({{{"type", contentType}, {"text", std::string(text)}}})}}}};
}
}  // namespace

// The item alone only extends the conversation; the second message is what makes the model reply.
void RealtimeClient::sendText(std::string_view text) {
  impl_->send(messageItem("user", "input_text", text));
  impl_->send({{"type", "response.create"}});
}

void RealtimeClient::seed(const std::vector<std::pair<std::string, std::string>>& history) {
  // With 15 entries this gives 3, so entries 3 to 14 are sent. The comparison keeps the unsigned
  // subtraction from wrapping for a short history. Empty messages are skipped below but still
  // count towards the 12.
  const std::size_t first = history.size() > seedTurns ? history.size() - seedTurns : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    const auto& [role, message] = history[i];
    if (message.empty()) continue;
    const bool user = role == "user";
    // Any role other than "user" is sent as the assistant, with the content type that belongs to
    // that side. No response is requested, so the history does not prompt a reply.
    impl_->send(messageItem(user ? "user" : "assistant", user ? "input_text" : "output_text",
                            text::prefixCharacters(message, seedCharacters)));
  }
}

void RealtimeClient::cancelResponse() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->responseActive) return;
  }
  impl_->send({{"type", "response.cancel"}});
}

// Does not wait for the threads, so it may be called from the event handler; the destructor joins
// them. The closed event is reported on the calling thread, and a session that has already ended
// gives no second one.
void RealtimeClient::close() {
  std::shared_ptr<Connection> taken;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    impl_->closed = true;
    taken = std::move(impl_->connection);
  }
  if (taken) net::post(impl_->io, [taken] { taken->shut(websocket::close_code::normal); });
  Event e;
  e.kind = Kind::closed;
  impl_->report(e);
}

json RealtimeClient::sessionUpdate() const {
  return impl_->sessionUpdate();
}

// The API key is not part of this address; it travels in the Authorization header. A default port
// is left out, as hostHeader keeps the authority as written.
std::string RealtimeClient::socketURL() const {
  const Endpoint& endpoint = impl_->endpoint;
  return std::string(endpoint.secure ? "wss://" : "ws://") + endpoint.hostHeader + endpoint.target;
}

}  // namespace orvane
