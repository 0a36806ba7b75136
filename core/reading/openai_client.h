#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace orvane {

// Token counts the API reports for one answer.
struct TokenUsage {
  std::int64_t input = 0;
  std::int64_t output = 0;

  TokenUsage& operator+=(const TokenUsage& other) {
    input += other.input;
    output += other.output;
    return *this;
  }
  friend TokenUsage operator+(TokenUsage a, const TokenUsage& b) { return a += b; }
  friend bool operator==(const TokenUsage&, const TokenUsage&) = default;
};

// Every API failure the client itself detects; what() is the sentence users see.
class OpenAIError : public Error {
 public:
  enum class Kind { http, badResponse, incomplete, missingKey };

  static OpenAIError http(int status, std::string body);
  static OpenAIError badResponse(std::string text);
  static OpenAIError incomplete(std::string reason);
  static OpenAIError missingKey();

  Kind kind() const noexcept { return kind_; }
  // The HTTP status of an http error, 0 for the other kinds.
  int status() const noexcept { return status_; }
  // The whole payload: the body of an http error, the text of badResponse, the reason of incomplete.
  const std::string& text() const noexcept { return text_; }

 private:
  OpenAIError(Kind kind, int status, std::string text, const std::string& message);

  Kind kind_;
  int status_;
  std::string text_;
};

// The Responses API client. An immutable value: copies share one configuration and the process-wide
// connection and TLS session cache, and any number of calls may run at once on one value.
// Every call blocks its thread and ends promptly with Cancelled when its stop token is triggered.
class OpenAIClient {
 public:
  // A failure to reach the server or to receive its whole answer. Not an OpenAIError.
  class TransportError : public Error {
   public:
    enum class Kind {
      timedOut,
      connectionLost,
      notConnected,
      cannotConnect,
      cannotFindHost,
      secureConnectionFailed,
      other
    };
    TransportError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    // True for the kinds a plain request is sent again after.
    bool retried() const noexcept {
      return kind_ == Kind::timedOut || kind_ == Kind::connectionLost || kind_ == Kind::notConnected;
    }

   private:
    Kind kind_;
  };

  // A body that is not valid JSON, or a request that cannot be written as JSON.
  class JSONError : public Error {
   public:
    using Error::Error;
  };

  // One element of the user message of a structured request, sent in the order given.
  struct Part {
    enum class Kind { text, jpeg };
    Kind kind = Kind::text;
    std::string data;  // the text, or the bytes of one JPEG picture

    static Part text(std::string text) { return {Kind::text, std::move(text)}; }
    static Part jpeg(std::string bytes) { return {Kind::jpeg, std::move(bytes)}; }
  };

  // Waits for the given time or until the stop token is triggered, whichever comes first.
  using Sleeper = std::function<void(std::chrono::duration<double> wait, std::stop_token stop)>;
  // The real wait on the monotonic clock, the default Sleeper.
  static void realSleep(std::chrono::duration<double> wait, std::stop_token stop);
  // Draws a number uniformly from 0 to 1.
  using RandomSource = std::function<double()>;

  struct Settings {
    // Where "/responses" and "/models" are appended. Empty means OPENAI_BASE_URL when that is an
    // acceptable address (see acceptsBaseURL), else defaultBaseURL.
    std::string baseURL;
    std::chrono::milliseconds connectTimeout{30'000};
    // Ends a request that has sent and received no byte for this long. Long extractions send nothing
    // until they are done, so this is far above a usual answer time.
    std::chrono::milliseconds idleTimeout{600'000};
    std::chrono::milliseconds totalTimeout{1'200'000};
    Sleeper sleeper;      // empty: a real wait on the monotonic clock
    RandomSource random;  // empty: the system random source
  };

  static constexpr std::string_view defaultBaseURL = "https://api.openai.com/v1";

  // An address that may carry the API key: https anywhere, or http on a literal loopback address
  // (127.0.0.0/8 or [::1]); no user name, password, query or fragment.
  static bool acceptsBaseURL(std::string_view url);
  // OPENAI_BASE_URL when that is an acceptable address, else defaultBaseURL.
  static std::string environmentBaseURL();

  explicit OpenAIClient(std::string apiKey);
  OpenAIClient(std::string apiKey, Settings settings);

  const std::string& baseURL() const;

  // True when the model takes a reasoning effort.
  static bool supportsReasoning(std::string_view model);

  // The answer of a structured request before it is decoded into the caller's type.
  struct StructuredAnswer {
    std::string text;  // the output texts of the answer, joined
    TokenUsage usage;
  };

  // Sends one structured-output request and returns its answer text. Throws OpenAIError,
  // TransportError, JSONError and Cancelled.
  StructuredAnswer structuredAnswer(std::string_view model, std::string_view instructions,
                                    const std::vector<Part>& parts, std::string_view schemaName,
                                    const nlohmann::json& schema, const std::optional<std::string>& effort,
                                    std::stop_token stop = {}) const;

  // A structured request decoded into T through nlohmann's from_json for T.
  template <class T>
  std::pair<T, TokenUsage> structured(std::string_view model, std::string_view instructions,
                                      const std::vector<Part>& parts, std::string_view schemaName,
                                      const nlohmann::json& schema, const std::optional<std::string>& effort,
                                      std::stop_token stop = {}) const {
    StructuredAnswer answer = structuredAnswer(model, instructions, parts, schemaName, schema, effort, stop);
    return {decodeAnswer<T>(answer.text), answer.usage};
  }

  // Reads the answer object of a structured request: its text and usage, or the failure it reports.
  static StructuredAnswer readStructuredAnswer(const nlohmann::json& answer);

  // Parses the answer text and hands it to decode; a text that is not JSON or that decode rejects
  // (by throwing) fails with OpenAIError badResponse "decode failed: ...".
  static void decodeAnswerWith(std::string_view text,
                               const std::function<void(const nlohmann::json&)>& decode);

  template <class T>
  static T decodeAnswer(std::string_view text) {
    std::optional<T> value;
    decodeAnswerWith(text, [&](const nlohmann::json& json) { value.emplace(json.template get<T>()); });
    return std::move(*value);
  }

  // POSTs body to <base>/<path> and returns the answer object, sending the request again after
  // passing failures (at most six requests in all).
  nlohmann::json post(std::string_view path, nlohmann::json body, std::stop_token stop = {}) const;

  // Sends a Responses request as an event stream, hands every piece of answer text to onTextDelta as it
  // arrives and returns the final response object. A busy or failing server makes it fall back to one
  // plain request (with its retries), whose answer object is returned without any text delta.
  nlohmann::json streamResponse(const nlohmann::json& body,
                                const std::function<void(std::string_view)>& onTextDelta,
                                std::stop_token stop = {}) const;

  // The ids of the models the key may use, in ascending order.
  std::vector<std::string> listModels(std::stop_token stop = {}) const;

 private:
  struct Config;
  std::string apiKey_;
  std::shared_ptr<const Config> config_;
};

}  // namespace orvane
