#pragma once

// One assistant conversation: answers a question at a time by running the Responses API in a
// loop with the read-only tools, streaming the answer and reporting every tool run.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/assistant/chat_records.h"
#include "core/assistant/chat_tools.h"
#include "core/reading/openai_client.h"
#include "core/store/settings.h"

namespace orvane {

class Library;

class ChatAgent {
 public:
  // The most model requests one question makes; the last one forbids tools.
  static constexpr int maxToolRounds = 14;
  // The answer when the model still wants tools after the last request.
  static constexpr std::string_view unfinishedAnswer =
      "I couldn't finish looking this up. Try a narrower question.";
  // The text handed to onDelta when everything streamed so far for the question is to be dropped.
  static constexpr std::string_view discardText{"\0", 1};

  using StepCallback = std::function<void(const ChatStep&)>;
  using DeltaCallback = std::function<void(std::string_view)>;

  // The text of the failed question when the tools' connection cannot be opened.
  static constexpr std::string_view unopenedText = "Could not open the database.";

  // `client` configures the requests (base address, time limits); the defaults suit the app.
  // Starts an empty conversation. Nothing touches the database yet: the tools' connection is
  // opened and the instructions are read by the first question, on the thread that asks it, so
  // that making, resetting or restoring an agent costs its caller (the GUI thread) nothing that
  // grows with the library.
  ChatAgent(std::shared_ptr<Library> library, Settings settings, OpenAIClient::Settings client = {},
            ChatTools::Options tools = {});

  Settings settings() const;
  // A question already running keeps the settings it started with.
  void setSettings(Settings settings);

  // A new conversation: no turns; its instructions are read afresh by its first question.
  void reset();
  // The conversation of a saved transcript: (role, text) pairs; empty texts are left out and every
  // role but "user" counts as "assistant".
  void restore(const std::vector<std::pair<std::string, std::string>>& history);
  // Adds one turn (of a voice conversation) that later questions see; an empty text adds nothing.
  void note(std::string_view role, std::string_view text);

  // Answers one question. onDelta gets the streamed text, or discardText when the text so far is
  // to be dropped because the model went on to call tools; onStep one step per finished tool
  // run. Both may be called from any thread. Throws OpenAIError (missingKey, incomplete, HTTP and
  // stream failures), the client's transport errors, Error(unopenedText) when the tools'
  // connection cannot be opened and Cancelled when `stop` is triggered; a tool run under way is
  // interrupted at once.
  std::string ask(std::string_view question, const StepCallback& onStep, const DeltaCallback& onDelta,
                  std::stop_token stop = {});

  // An answer split into its text and the follow-up questions of its final "Follow-ups:" block.
  struct FollowUpSplit {
    std::string text;
    std::vector<std::string> followUps;
    bool operator==(const FollowUpSplit&) const = default;
  };
  static FollowUpSplit splitFollowUps(std::string_view answer);

  // The conversation as sent at the start of the next question.
  std::vector<nlohmann::json> items() const;
  // The instructions of the current conversation, read now when no question has read them yet.
  std::string instructions() const;
  std::uint64_t generation() const;
  // The tools, their connection opened on first need. Throws Error(unopenedText).
  const ChatTools& tools() const { return *openTools(); }

 private:
  static std::string normalizedRole(std::string_view role);
  std::shared_ptr<ChatTools> openTools() const;
  // The conversation's instructions, read once per reset or restore (of `generation`).
  std::string instructionsFor(std::uint64_t generation) const;

  std::shared_ptr<Library> library_;
  ChatTools::Options toolOptions_;
  OpenAIClient::Settings clientSettings_;

  mutable std::mutex lock_;
  mutable std::shared_ptr<ChatTools> tools_;
  Settings settings_;
  std::vector<nlohmann::json> items_;
  mutable std::optional<std::string> instructions_;
  std::uint64_t generation_ = 0;
};

}  // namespace orvane
