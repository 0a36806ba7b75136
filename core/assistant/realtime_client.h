#pragma once

// One spoken conversation with the assistant over the OpenAI Realtime API: a WebSocket on which
// JSON client events go out and server events come in. The assistant's tools answer the model's
// function calls; every report reaches the owner through one callback, on whatever thread it
// arises (the socket's thread, the tool thread, or the owner's own thread in close()).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/chat_records.h"

namespace orvane {

struct Settings;

// What a voice conversation needs of the assistant's tools: their declarations, the spoken
// conversation's instructions, and a run that never throws.
class VoiceTools {
 public:
  virtual ~VoiceTools() = default;
  virtual nlohmann::json realtimeDefinitions() const = 0;
  virtual std::string buildInstructions(bool voice) const = 0;
  struct Run {
    ChatStep step;
    std::string output;
  };
  virtual Run run(const std::string& name, const std::optional<std::string>& argumentsJSON) = 0;
};

class ChatTools;

// The assistant's own tools, as a voice conversation declares and runs them.
std::shared_ptr<VoiceTools> voiceTools(std::shared_ptr<const ChatTools> tools);

class RealtimeClient {
 public:
  struct Config {
    std::string model;
    std::string voice;
    std::string transcriptionModel;
    bool pushToTalk = false;
    bool textOnly = false;

    static Config fromSettings(const Settings& settings);
  };

  struct Event {
    enum class Kind {
      connected,
      ready,
      speechStarted,
      speechStopped,
      userCommitted,
      userTranscriptDelta,
      userTranscript,
      responseStarted,
      assistantDelta,
      assistantDone,
      audio,
      toolStep,
      responseDone,
      error,
      closed,
      raw,
    };
    Kind kind = Kind::raw;
    std::string id;                     // item id of the user and assistant events
    std::string text;                   // fragment, transcript, message, or the raw type
    std::string audio;                  // PCM bytes of an audio event
    std::optional<std::string> reason;  // closed: none when the owner closed the session
    std::optional<ChatStep> step;
    std::map<std::string, std::int64_t> usage;
  };
  using EventHandler = std::function<void(const Event&)>;

  static constexpr double sampleRate = 24000;
  // Larger server messages end the session.
  static constexpr std::size_t maxMessageBytes = 16 * 1024 * 1024;

  // baseURL: where "/realtime" is appended, as for the HTTP client ("https://…/v1", or http on a
  // loopback address for tests); empty takes OPENAI_BASE_URL or the public endpoint.
  RealtimeClient(std::string apiKey, Config config, std::shared_ptr<VoiceTools> tools, EventHandler onEvent,
                 std::string baseURL = {});
  // Ends the session like close() (without a report) and waits for the socket and tool threads.
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  void connect();
  void sendAudio(std::string_view pcm);
  void commitAudio();
  void clearAudio();
  void sendText(std::string_view text);
  void seed(const std::vector<std::pair<std::string, std::string>>& history);
  void cancelResponse();
  void close();

  // The session.update message as it would be sent now.
  nlohmann::json sessionUpdate() const;
  // The socket address for the configured model, e.g. "wss://api.openai.com/v1/realtime?model=…".
  std::string socketURL() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane
