/*
 * Talks to the OpenAI API over libcurl: plain JSON requests with retries, streamed answers,
 * structured answers and the list of models. A public call builds a Request, and Config::perform
 * runs it on a connection handle borrowed from the process-wide session, either collecting the
 * body or feeding it to a sink as it arrives. Status codes, retries and JSON are handled above
 * perform, which itself reports only transport failures, stops and what the sink threw. The
 * session must exist before an address is parsed, so the constructor and environmentBaseURL touch
 * it first.
 */
#include "core/reading/openai_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <random>

#include "core/reading/sse.h"
#include "core/store/json_convention.h"
#include "core/text/base64.h"
#include "core/text/folding.h"
#include "core/text/secrets.h"
#include "core/text/utf8.h"

namespace orvane {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------------------
// OpenAIError

// A server's answer may echo the request's key: neither the sentence nor the payload keeps it.
OpenAIError::OpenAIError(Kind kind, int status, std::string text, const std::string& message)
    : Error(text::withoutSecrets(message)), kind_(kind), status_(status), text_(text::withoutSecrets(text)) {}

OpenAIError OpenAIError::http(int status, std::string body) {
  // The sentence is built before the body is moved away. It shows at most 500 characters, while
  // the error's text takes the whole body.
  std::string message = "OpenAI HTTP " + std::to_string(status) + ": " + text::prefixCharacters(body, 500);
  return OpenAIError(Kind::http, status, std::move(body), message);
}

OpenAIError OpenAIError::badResponse(std::string text) {
  std::string message = "Unexpected OpenAI response: " + text::prefixCharacters(text, 500);
  return OpenAIError(Kind::badResponse, 0, std::move(text), message);
}

OpenAIError OpenAIError::incomplete(std::string reason) {
  std::string message = "OpenAI response incomplete: " + reason;
  return OpenAIError(Kind::incomplete, 0, std::move(reason), message);
}

OpenAIError OpenAIError::missingKey() {
  return OpenAIError(Kind::missingKey, 0, {},
                     "No OpenAI API key. Add one in Settings (or `orvane set-key`).");
}

namespace {

using TransportError = OpenAIClient::TransportError;
using JSONError = OpenAIClient::JSONError;

// ---------------------------------------------------------------------------------------------------------
// The process-wide HTTP session: TLS sessions and host look-ups are shared through one share handle, and
// connections are kept in multi handles that one request at a time borrows, so a finished request leaves
// its open connection to the next one without two threads ever using one connection cache.

class Session {
 public:
  // The session is never deleted, so a request still running while the process exits does not find
  // it destroyed. The static initialisation also makes sure that its constructor runs once, even
  // when several threads arrive together.
  static Session& shared() {
    static Session* session = new Session();  // lives until the process ends, like its connections
    return *session;
  }

  CURLSH* share() const { return share_; }

  // Hands out the handle returned last, whose connections are the likeliest to be still open. The
  // caller has it to itself until giveBack, and must take its easy handle off before that.
  CURLM* borrow() {
    {
      std::lock_guard lock(poolMutex_);
      if (!idle_.empty()) {
        CURLM* multi = idle_.back();
        idle_.pop_back();
        return multi;
      }
    }
    // Made outside the lock, so a new handle does not hold up threads that can take an idle one.
    CURLM* multi = curl_multi_init();
    if (!multi)
      throw TransportError(TransportError::Kind::other, "The request to OpenAI could not be set up.");
    return multi;
  }

  void giveBack(CURLM* multi) {
    {
      std::lock_guard lock(poolMutex_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(multi);
        return;
      }
    }
    // With the pool full, the handle is closed together with its connections, again outside the
    // lock.
    curl_multi_cleanup(multi);
  }

 private:
  static constexpr std::size_t kMaxIdle = 32;

  Session() {
    // Must run before other libcurl calls; going through shared() ensures it for the code here.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Session::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Session::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }

  // libcurl calls this around its use of shared data. There is one mutex per kind of data, so a
  // host look-up does not wait for a TLS session. The requested access, shared or single, is
  // ignored: both lock exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Session*>(user)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Session*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex poolMutex_;
  std::vector<CURLM*> idle_;
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Sorts libcurl's codes into the kinds that callers act on, with a sentence fit for the user; post
// asks the resulting error whether it may be retried. The OS error matters only for a failed
// connect, where it tells a machine without a network from a server that does not answer.
TransportError transportError(CURLcode code, long osErrno) {
  using Kind = TransportError::Kind;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return {Kind::timedOut, "The request to OpenAI timed out."};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return {Kind::connectionLost, "The connection to OpenAI was lost."};
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ENETUNREACH || osErrno == ENETDOWN)
        return {Kind::notConnected, "There is no network connection."};
      return {Kind::cannotConnect, "Could not connect to OpenAI."};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {Kind::cannotFindHost, "Could not find the OpenAI server."};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {Kind::secureConnectionFailed, "Could not make a secure connection to OpenAI."};
    default:
      return {Kind::other, std::string("The request to OpenAI failed: ") + curl_easy_strerror(code) + "."};
  }
}

struct Request {
  bool post = true;
  std::string url;
  std::vector<std::string> headers;
  std::string body;
};

struct Answer {
  long status = 0;  // 0 when the answer was not HTTP
  std::string body;
  std::optional<std::string> retryAfter;
};

// Receives body bytes as they arrive instead of the answer collecting them; returning false ends the
// transfer early without a failure.
using BodySink = std::function<bool(long status, std::string_view bytes)>;

// What perform and the write callback share during one transfer. It lives on perform's stack and
// must stay there until the easy handle has left the multi handle.
struct Transfer {
  CURL* easy = nullptr;
  const BodySink* sink = nullptr;
  std::string body;
  std::exception_ptr error;
  bool endedBySink = false;
};

// The write callback that libcurl calls with body bytes. Without a sink they are collected
// whatever the status, so that error bodies are available too. With a sink, an exception is stored
// and rethrown by perform, because it must not unwind through libcurl's C code.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!transfer->sink) {
    transfer->body.append(data, length);
    return length;
  }
  try {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if ((*transfer->sink)(status, std::string_view(data, length))) return length;
    transfer->endedBySink = true;
  } catch (...) {
    transfer->error = std::current_exception();
  }
  // For an empty chunk 0 would equal the length and mean success, so 1 is returned there.
  return length == 0 ? 1 : 0;  // any count other than length ends the transfer
}

// Reads a URL the way the request will use it; absent when it does not parse.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  // A part that the address does not have also comes back as an error, which acceptedURL uses to
  // test for presence.
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool isLoopbackHost(std::string host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    host = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// The normalised form of an address that may carry the API key, or absent.
std::optional<std::string> acceptedURL(std::string_view text) {
  std::unique_ptr<CURLU, URLDeleter> url(curl_url());
  if (!url || text.empty()) return std::nullopt;
  const std::string copy(text);
  // No flags are given, so libcurl does not guess a scheme: an address without one is refused.
  if (curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Config::request appends "/" and a path to this text, so a query or fragment would swallow the
  // path. User names, passwords and login options are refused as well.
  for (CURLUPart part :
       {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    if (urlPart(url.get(), part)) return std::nullopt;
  }
  const auto scheme = urlPart(url.get(), CURLUPART_SCHEME);
  const auto host = urlPart(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  const std::string lower = text::asciiLowercase(*scheme);
  if (lower != "https" && !(lower == "http" && isLoopbackHost(*host))) return std::nullopt;
  auto normalised = urlPart(url.get(), CURLUPART_URL);
  if (!normalised) return std::nullopt;
  while (!normalised->empty() && normalised->back() == '/') normalised->pop_back();
  return normalised;
}

// nlohmann's messages begin with a bracketed error id that says nothing to a user.
std::string describe(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

std::string serialise(const json& body) {
  try {
    // Checked first because dump would write NaN and infinity as null without complaint, and the
    // server would get a different request.
    JSONConvention::requireFinite(body);
  } catch (const JSONEncodeError&) {
    throw JSONError("The request to OpenAI holds a number that cannot be written as JSON.");
  }
  try {
    // The strict handler throws on text that is not valid UTF-8 instead of replacing or dropping
    // bytes.
    return body.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& error) {
    throw JSONError("The request to OpenAI could not be written as JSON: " + describe(error));
  }
}

json parseAnswer(const std::string& body) {
  try {
    return json::parse(body);
  } catch (const json::exception& error) {
    throw JSONError("The answer from OpenAI is not valid JSON: " + describe(error));
  }
}

// Absent when the value is not an object, lacks the key or holds something other than a string
// there. The pointer leads into `object`, so it must not outlive that value or a change to it.
const std::string* textMember(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Counts are only informative, so whatever is missing, not an integer or above INT64_MAX gives 0
// instead of an error; a value written as 12.0 gives 0 too.
std::int64_t integerMember(const json* object, std::string_view key) {
  if (!object) return 0;
  const json* value = member(*object, key);
  if (!value || !value->is_number_integer()) return 0;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
  }
  return value->get<std::int64_t>();
}

// Statuses after which the same request may succeed later. post waits and repeats on them, and
// streamResponse hands over to post.
bool retriedStatus(long status) {
  switch (status) {
    case 408:
    case 409:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

// An exhausted quota can arrive with a status that is otherwise retried, but waiting a minute does
// not refill it. The raw body is searched, so this works even when it is not valid JSON.
bool outOfQuota(std::string_view body) {
  return body.find("insufficient_quota") != std::string_view::npos;
}

// Retry-After in seconds when the whole value is a decimal number; an HTTP date or anything else is absent.
std::optional<double> retryAfterSeconds(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view text = *header;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars does not accept a leading "+", nor leading blanks, hence the trimming above.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "1.5" gives 1.5, while "1.5s" and a date give nothing.
  // Negative and infinite values pass here and are brought into range by the clamp in post.
  if (error != std::errc() || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
  return value;
}

double systemRandom() {
  // One generator per thread, so concurrent requests need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// OpenAIClient

void OpenAIClient::realSleep(std::chrono::duration<double> wait, std::stop_token stop) {
  // Nothing ever notifies this condition and its predicate stays false, so the wait ends only when
  // the time is up or a stop is requested. It returns normally in both cases; Config::wait tells
  // them apart.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait),
                [] { return false; });
}

// The settled address and settings, filled in by the constructor. The methods are const and keep
// the state of a request in local variables.
struct OpenAIClient::Config {
  std::string baseURL;
  Settings settings;

  // One request through the shared session. Throws TransportError, Cancelled, or what the sink threw.
  Answer perform(const Request& request, const BodySink* sink, std::stop_token stop) const;

  // The path comes without a leading slash. The result is a POST unless the caller changes it, as
  // listModels does.
  Request request(std::string_view path, const std::string& apiKey) const {
    Request out;
    out.url = baseURL + "/" + std::string(path);
    out.headers.push_back("Authorization: Bearer " + apiKey);
    return out;
  }

  // The stop is checked on both sides because the sleeper returns nothing: after an early wake-up
  // this is what keeps a stopped call from sending another request.
  void wait(double seconds, std::stop_token stop) const {
    if (stop.stop_requested()) throw Cancelled();
    settings.sleeper(std::chrono::duration<double>(seconds), stop);
    if (stop.stop_requested()) throw Cancelled();
  }

  // Adds up to a quarter of the wait, so that clients refused together do not all come back
  // together: 8 s with a random value of 0.5 gives 1 s more. The clamp keeps a replaced random
  // function within that range.
  double jitter(double wait) const { return std::clamp(settings.random(), 0.0, 1.0) * 0.25 * wait; }
};

// Drives one transfer on the calling thread: libcurl works, finished messages are collected, the
// stop and the idle limit are checked, then the thread sleeps until something happens. An HTTP
// error status is no failure here; it comes back in the Answer.
Answer OpenAIClient::Config::perform(const Request& request, const BodySink* sink,
                                     std::stop_token stop) const {
  if (stop.stop_requested()) throw Cancelled();
  Session& session = Session::shared();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw TransportError(TransportError::Kind::other, "The request to OpenAI could not be set up.");
  CURL* e = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const std::string& header : request.headers) {
    curl_slist* list = curl_slist_append(headers.get(), header.c_str());
    if (!list) throw std::bad_alloc();
    // Appending normally returns the same head, and resetting to a pointer already held would free
    // the list. Ownership is therefore let go first, and only after the append succeeded; on
    // failure the old list is still freed.
    headers.release();
    headers.reset(list);
  }

  Transfer transfer;
  transfer.easy = e;
  transfer.sink = sink;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // the key must go to the configured host only
  // Keeps libcurl from using signals for its timeouts, which would not work with requests on
  // several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SHARE, session.share());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()));
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &receive);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  if (request.post) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The size is given explicitly, so the body is not measured as a C string. libcurl does not
    // copy the bytes: request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  CURLM* multi = session.borrow();
  curl_multi_add_handle(multi, e);
  // The loop notes how it ended instead of throwing, so the borrowed handle is back in the pool
  // before those failures are raised below.
  bool cancelled = false;
  bool idleTimedOut = false;
  std::optional<CURLcode> result;
  {
    // Wakes the poll below at once when the caller cancels, also on an idle stream.
    std::stop_callback wakeOnStop(stop, [multi] { curl_multi_wakeup(multi); });
    using Clock = std::chrono::steady_clock;
    auto lastActivity = Clock::now();
    // No real count is -1, so the first pass always registers as activity.
    std::array<curl_off_t, 3> seen{-1, -1, -1};
    for (;;) {
      int running = 0;
      const CURLMcode code = curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
      }
      // An exception from the sink ends the loop even if libcurl has not reported the transfer as
      // done yet.
      if (result || transfer.error) break;
      if (code != CURLM_OK) {
        // A failure of the multi handle itself has no CURLcode; this one is mapped to the kind
        // "other".
        result = CURLE_FAILED_INIT;
        break;
      }
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      std::array<curl_off_t, 3> now{};
      long headerBytes = 0;
      curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &now[0]);
      curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &now[1]);
      curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &headerBytes);
      // Header bytes count as activity beside the body bytes sent and received, so a slow upload
      // or a late answer that is still moving does not run into the idle limit.
      now[2] = headerBytes;
      const auto current = Clock::now();
      if (now != seen) {
        seen = now;
        lastActivity = current;
      }
      const auto idleLeft = settings.idleTimeout - (current - lastActivity);
      if (idleLeft <= Clock::duration::zero()) {
        idleTimedOut = true;
        break;
      }
      // Rounding down could give 0 and make the loop spin, so 1 is added: 0.4 ms left polls for 1
      // ms, and 250.7 ms for 251. The upper bound means that the checks run at least about once a
      // second while nothing arrives.
      const auto pollMs = std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(idleLeft).count() + 1, 1, 1000);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(pollMs), nullptr);
    }
  }
  long osErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osErrno);
  Answer answer;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_header* header = nullptr;
  // Takes the first Retry-After of the last response. The header belongs to the easy handle, so
  // its value is copied before that handle is cleaned up.
  if (curl_easy_header(e, "Retry-After", 0, CURLH_HEADER, -1, &header) == CURLHE_OK && header &&
      header->value) {
    answer.retryAfter = header->value;
  }
  // The stop callback went with the block above, and its destructor waits for a call in progress.
  // No late wake-up can therefore reach this handle once another request has borrowed it.
  curl_multi_remove_handle(multi, e);
  session.giveBack(multi);

  // The sink's own exception comes first, because it also shows up as a write error that would
  // hide the real cause. Past the next two checks, result is known to be set.
  if (transfer.error) std::rethrow_exception(transfer.error);
  if (cancelled) throw Cancelled();
  if (idleTimedOut) throw transportError(CURLE_OPERATION_TIMEDOUT, 0);
  // A write error is the expected ending when the sink asked to stop; the answer then counts as
  // received.
  if (*result != CURLE_OK && !(*result == CURLE_WRITE_ERROR && transfer.endedBySink)) {
    throw transportError(*result, osErrno);
  }
  answer.body = std::move(transfer.body);
  return answer;
}

std::string OpenAIClient::environmentBaseURL() {
  Session::shared();  // libcurl reads the address
  // An unacceptable address in the environment gives way to the default without an error, unlike
  // one in the settings, which makes the constructor throw.
  if (const char* fromEnvironment = std::getenv("OPENAI_BASE_URL"))
    return acceptedURL(fromEnvironment).value_or(std::string(defaultBaseURL));
  return std::string(defaultBaseURL);
}

bool OpenAIClient::acceptsBaseURL(std::string_view url) {
  return acceptedURL(url).has_value();
}

OpenAIClient::OpenAIClient(std::string apiKey) : OpenAIClient(std::move(apiKey), Settings{}) {}

OpenAIClient::OpenAIClient(std::string apiKey, Settings settings) : apiKey_(std::move(apiKey)) {
  // Registered before anything else can fail, so that error texts made later can have the key
  // removed.
  text::rememberSecret(apiKey_);
  Session::shared();  // makes sure libcurl is set up before any address is read
  auto config = std::make_shared<Config>();
  if (!settings.baseURL.empty()) {
    const auto accepted = acceptedURL(settings.baseURL);
    if (!accepted) {
      throw Error("The OpenAI address must use https, or http on this computer only.");
    }
    config->baseURL = *accepted;
  } else {
    config->baseURL = environmentBaseURL();
  }
  // An empty sleeper or random function is replaced here, so wait and jitter can call them without
  // checking.
  if (!settings.sleeper) settings.sleeper = &OpenAIClient::realSleep;
  if (!settings.random) settings.random = &systemRandom;
  config->settings = std::move(settings);
  config_ = std::move(config);
}

const std::string& OpenAIClient::baseURL() const {
  return config_->baseURL;
}

bool OpenAIClient::supportsReasoning(std::string_view model) {
  const std::string lower = text::asciiLowercase(model);
  // Compares the beginning without regard to case: "GPT-5-mini" matches, "gpt-4o" does not.
  for (std::string_view prefix : {"gpt-5", "gpt-6", "o1", "o3", "o4"}) {
    if (std::string_view(lower).starts_with(prefix)) return true;
  }
  return false;
}

json OpenAIClient::post(std::string_view path, json body, std::stop_token stop) const {
  // Unless the caller decided otherwise, the server is told not to keep the response.
  if (path == "responses" && body.is_object() && !body.contains("store")) body["store"] = false;
  Request request = config_->request(path, apiKey_);
  request.headers.push_back("Content-Type: application/json");
  request.headers.push_back("Expect:");  // large page pictures must not wait for a 100 Continue
  request.body = serialise(body);

  int attempt = 1;
  double delay = 2.0;
  // At most six requests are made: the waits between them are 2, 4, 8, 16 and 32 s plus jitter,
  // unless the server names its own. Transport failures and refused statuses share the one
  // counter. A stop during a request or a wait leaves as Cancelled, which is not retried.
  for (;;) {
    Answer answer;
    try {
      answer = config_->perform(request, nullptr, stop);
    } catch (const TransportError& error) {
      if (!error.retried() || attempt > 5) throw;
      config_->wait(delay + config_->jitter(delay), stop);
      ++attempt;
      delay = std::min(delay * 2, 60.0);
      continue;
    }
    if (answer.status == 200) {
      json object = parseAnswer(answer.body);
      // Valid JSON that is not an object, such as a bare list, is refused here, so callers can
      // rely on getting an object.
      if (!object.is_object()) throw OpenAIError::badResponse(text::repairUtf8(answer.body));
      return object;
    }
    std::string text = text::repairUtf8(answer.body);
    if (retriedStatus(answer.status) && attempt <= 5 && !outOfQuota(text)) {
      double wait = delay;
      // The server's wish replaces the computed delay within bounds: "0" waits 0.5 s and "600"
      // waits 60 s, before up to a quarter is added as jitter. The computed delay keeps doubling
      // for later attempts.
      if (const auto seconds = retryAfterSeconds(answer.retryAfter)) wait = std::clamp(*seconds, 0.5, 60.0);
      config_->wait(wait + config_->jitter(wait), stop);
      ++attempt;
      delay = std::min(delay * 2, 60.0);
      continue;
    }
    throw OpenAIError::http(static_cast<int>(answer.status), std::move(text));
  }
}

OpenAIClient::StructuredAnswer OpenAIClient::structuredAnswer(std::string_view model,
                                                              std::string_view instructions,
                                                              const std::vector<Part>& parts,
                                                              std::string_view schemaName, const json& schema,
                                                              const std::optional<std::string>& effort,
                                                              std::stop_token stop) const {
  json content = json::array();
  for (const Part& part : parts) {
    if (part.kind == Part::Kind::text) {
      content.push_back({{"type", "input_text"}, {"text", part.data}});
    } else {
      // The data is labelled as JPEG without being looked at, so image parts must hold JPEG bytes.
      content.push_back({{"type", "input_image"},
                         {"image_url", "data:image/jpeg;base64," + text::base64Encode(part.data)},
                         {"detail", "high"}});
    }
  }
  json body = {
      {"model", model},
      {"instructions", instructions},
      {"input", json::array({{{"role", "user"}, {"content", std::move(content)}}})},
      {"text",
       {{"format", {{"type", "json_schema"}, {"name", schemaName}, {"schema", schema}, {"strict", true}}}}},
      {"max_output_tokens", 64000},
      {"store", false},
  };
  // For other models the effort is left out without an error.
  if (effort && supportsReasoning(model)) body["reasoning"] = {{"effort", *effort}};
  return readStructuredAnswer(post("responses", std::move(body), stop));
}

// Takes an answer apart that post has returned. An answer without a status is read like a finished
// one; only "incomplete" and "failed" end it early.
OpenAIClient::StructuredAnswer OpenAIClient::readStructuredAnswer(const json& answer) {
  const std::string* status = textMember(answer, "status");
  if (status && *status == "incomplete") {
    const json* details = member(answer, "incomplete_details");
    const std::string* reason = details ? textMember(*details, "reason") : nullptr;
    throw OpenAIError::incomplete(reason ? *reason : "unknown");
  }
  if (status && *status == "failed") {
    const json* error = member(answer, "error");
    const std::string* message = error ? textMember(*error, "message") : nullptr;
    throw OpenAIError::badResponse(message ? *message : "the response failed");
  }
  StructuredAnswer out;
  const json* output = member(answer, "output");
  if (output && output->is_array()) {
    for (const json& item : *output) {
      const std::string* type = textMember(item, "type");
      // The output list may hold items other than messages; they are passed over, and the text of
      // several messages is joined in order.
      if (!type || *type != "message") continue;
      const json* content = member(item, "content");
      if (!content || !content->is_array()) continue;
      for (const json& element : *content) {
        const std::string* kind = textMember(element, "type");
        if (!kind) continue;
        if (*kind == "output_text") {
          if (const std::string* piece = textMember(element, "text")) out.text += *piece;
        } else if (*kind == "refusal") {
          if (const std::string* refusal = textMember(element, "refusal")) {
            // A refusal discards the text gathered so far, so a partial answer is never returned
            // as a whole one.
            throw OpenAIError::badResponse("refusal: " + *refusal);
          }
        }
      }
    }
  }
  if (out.text.empty()) throw OpenAIError::badResponse("empty output");
  const json* usage = member(answer, "usage");
  out.usage.input = integerMember(usage, "input_tokens");
  out.usage.output = integerMember(usage, "output_tokens");
  return out;
}

// Parses the text and hands it to the caller's decoder, turning failures of either into one
// bad-response error that quotes at most 300 characters. Cancelled is caught first and passed on,
// so a stop is not reported as a bad answer.
void OpenAIClient::decodeAnswerWith(std::string_view text, const std::function<void(const json&)>& decode) {
  try {
    decode(json::parse(text));
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& error) {
    throw OpenAIError::badResponse("decode failed: " + describe(error) + " \u2014 " +
                                   text::prefixCharacters(text::repairUtf8(text), 300));
  }
}

json OpenAIClient::streamResponse(const json& body, const std::function<void(std::string_view)>& onTextDelta,
                                  std::stop_token stop) const {
  if (!body.is_object()) throw JSONError("The request to OpenAI is not a JSON object.");
  // A copy is changed, because the fallback below sends the caller's body without the streaming
  // flag.
  json streamed = body;
  streamed["stream"] = true;
  streamed["store"] = false;
  Request request = config_->request("responses", apiKey_);
  request.headers.push_back("Content-Type: application/json");
  request.headers.push_back("Accept: text/event-stream");
  request.headers.push_back("Expect:");
  request.body = serialise(streamed);

  // A failed stream's body is read only so far, to keep a misbehaving server from filling memory.
  constexpr std::size_t kErrorBodyLimit = 20'001;
  std::string errorBody;
  std::optional<json> final;
  EventStreamLines lines;

  // Runs for lines of the event stream, mostly inside libcurl's write callback. What it throws is
  // stored by receive and rethrown by perform, so an error event ends the transfer at once.
  const EventStreamLines::LineHandler handleLine = [&](std::string_view line) {
    if (stop.stop_requested()) throw Cancelled();
    const auto payload = eventDataPayload(line);
    if (!payload || *payload == "[DONE]") return;
    // Parsed without exceptions: an event that is not valid JSON is skipped and the stream goes
    // on.
    const json event = json::parse(*payload, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return;
    const std::string* type = textMember(event, "type");
    if (!type) return;
    if (*type == "response.output_text.delta") {
      if (const std::string* delta = textMember(event, "delta")) onTextDelta(*delta);
    } else if (*type == "response.completed" || *type == "response.incomplete") {
      const json* response = member(event, "response");
      if (response && response->is_object()) {
        // The closing event carries the full response, so the deltas need not be put together
        // again. An incomplete response is returned as well, which leaves checking its status to
        // the caller.
        final = *response;
      } else {
        // A closing event without a response object counts as none, and the call ends in the error
        // for a broken-off stream.
        final.reset();
      }
    } else if (*type == "response.failed") {
      const json* response = member(event, "response");
      const json* error = response ? member(*response, "error") : nullptr;
      const std::string* message = error ? textMember(*error, "message") : nullptr;
      throw OpenAIError::badResponse(message ? *message : "the response failed");
    } else if (*type == "error") {
      // The message may stand in the event itself or inside an "error" object; if neither has one,
      // the raw event becomes the error text.
      if (const std::string* message = textMember(event, "message")) throw OpenAIError::badResponse(*message);
      const json* error = member(event, "error");
      if (const std::string* message = error ? textMember(*error, "message") : nullptr) {
        throw OpenAIError::badResponse(*message);
      }
      throw OpenAIError::badResponse(std::string(*payload));
    }
  };

  const BodySink sink = [&](long status, std::string_view bytes) {
    if (status != 200) {
      // Never takes more than the room left: with 20,000 bytes held, one more is added. The sink
      // then returns false, and perform still returns normally with the status.
      errorBody.append(bytes.substr(0, kErrorBodyLimit - errorBody.size()));
      return errorBody.size() < kErrorBodyLimit;
    }
    lines.feed(bytes, handleLine);
    return true;
  };

  // A connection lost midway is passed on and not retried here, since a second run would deliver
  // text that onTextDelta has already heard.
  const Answer answer = config_->perform(request, &sink, stop);
  if (answer.status != 200) {
    std::string text = text::repairUtf8(errorBody);
    // The request was refused before any event was handled, so it can be repeated as a plain one.
    // post brings its own waits and retries and returns the whole response; onTextDelta hears
    // nothing in that case.
    if (retriedStatus(answer.status) && !outOfQuota(text)) return post("responses", body, stop);
    throw OpenAIError::http(static_cast<int>(answer.status), std::move(text));
  }
  // This call is outside perform, so what the handler throws goes straight to the caller.
  lines.finish(handleLine);
  if (!final) throw OpenAIError::badResponse("the stream ended before the response completed");
  return std::move(*final);
}

std::vector<std::string> OpenAIClient::listModels(std::stop_token stop) const {
  Request request = config_->request("models", apiKey_);
  request.post = false;
  request.headers.push_back("Accept:");  // the key is the only header this request carries
  // A single attempt: neither transport failures nor busy statuses are retried.
  const Answer answer = config_->perform(request, nullptr, stop);
  if (answer.status != 200)
    throw OpenAIError::http(static_cast<int>(answer.status), text::repairUtf8(answer.body));
  const json object = parseAnswer(answer.body);
  std::vector<std::string> ids;
  const json* data = member(object, "data");
  // A missing or malformed list gives no models instead of an error.
  if (!data || !data->is_array()) return ids;
  // One element that is not an object empties the whole result, while an object without a text id
  // is only skipped below.
  if (!std::all_of(data->begin(), data->end(), [](const json& element) { return element.is_object(); }))
    return ids;
  for (const json& element : *data) {
    if (const std::string* id = textMember(element, "id")) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace orvane
