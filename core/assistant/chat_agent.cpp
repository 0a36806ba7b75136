/*
 * Answers a question by looping over model requests. ask() copies the settings, turns and
 * generation under lock_, then works on its own input list, adding the model's output and the tool
 * results until a reply comes without tool calls. The lock is not held during requests or tool
 * runs, so other threads can change settings, add turns or reset meanwhile. generation_ goes up
 * with a reset or restore, which lets a question that outlives its conversation return its answer
 * without writing into the new one.
 */
#include "core/assistant/chat_agent.h"

#include <utility>

#include "core/library/library.h"
#include "core/store/json_convention.h"

namespace orvane {

using nlohmann::json;

namespace {

json turn(std::string role, std::string text) {
  return {{"role", std::move(role)}, {"content", std::move(text)}};
}

void checkCancelled(const std::stop_token& stop) {
  if (stop.stop_requested()) throw Cancelled();
}

}  // namespace

ChatAgent::ChatAgent(std::shared_ptr<Library> library, Settings settings, OpenAIClient::Settings client,
                     ChatTools::Options tools)
    : library_(std::move(library)),
      toolOptions_(std::move(tools)),
      clientSettings_(std::move(client)),
      settings_(std::move(settings)) {
  reset();
}

std::shared_ptr<ChatTools> ChatAgent::openTools() const {
  // Held while the connection opens, so threads that arrive together share one ChatTools. Callers
  // must not hold lock_ themselves: the mutex is not recursive.
  std::lock_guard guard(lock_);
  if (!tools_) {
    try {
      tools_ = std::make_shared<ChatTools>(*library_, toolOptions_);
    } catch (const DatabaseError&) {
      // The next question tries again.
      throw Error(std::string(unopenedText));
    }
  }
  return tools_;
}

std::string ChatAgent::instructionsFor(std::uint64_t generation) const {
  {
    std::lock_guard guard(lock_);
    if (instructions_ && generation_ == generation) return *instructions_;
  }
  // Read outside the lock: it takes a moment over a large library, and a reset meanwhile only
  // means that the next question reads them again.
  std::string built = openTools()->buildInstructions(false);
  std::lock_guard guard(lock_);
  // A reset during the build has moved generation_ on, and storing now would give the new
  // conversation instructions read before it began. The caller gets the built text either way.
  if (generation_ == generation) instructions_ = built;
  return built;
}

Settings ChatAgent::settings() const {
  std::lock_guard guard(lock_);
  return settings_;
}

void ChatAgent::setSettings(Settings settings) {
  std::lock_guard guard(lock_);
  settings_ = std::move(settings);
}

std::string ChatAgent::normalizedRole(std::string_view role) {
  return role == "user" ? "user" : "assistant";
}

void ChatAgent::reset() {
  std::lock_guard guard(lock_);
  items_.clear();
  instructions_.reset();
  ++generation_;
}

void ChatAgent::restore(const std::vector<std::pair<std::string, std::string>>& history) {
  // Built before locking, so other threads wait only for the swap.
  std::vector<json> items;
  for (const auto& [role, text] : history)
    if (!text.empty()) items.push_back(turn(normalizedRole(role), text));
  std::lock_guard guard(lock_);
  items_ = std::move(items);
  instructions_.reset();
  ++generation_;
}

// Leaves generation_ alone: a question under way does not see this turn, but still adds its own
// turns after it.
void ChatAgent::note(std::string_view role, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard guard(lock_);
  items_.push_back(turn(normalizedRole(role), std::string(text)));
}

std::vector<json> ChatAgent::items() const {
  std::lock_guard guard(lock_);
  return items_;
}

std::string ChatAgent::instructions() const {
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = generation_;
  }
  return instructionsFor(generation);
}

std::uint64_t ChatAgent::generation() const {
  std::lock_guard guard(lock_);
  return generation_;
}

std::string ChatAgent::ask(std::string_view question, const StepCallback& onStep,
                           const DeltaCallback& onDelta, std::stop_token stop) {
  Settings settings;
  std::uint64_t generation = 0;
  json input = json::array();
  {
    // One lock for the three copies, so that the turns and the generation belong to the same
    // conversation.
    std::lock_guard guard(lock_);
    settings = settings_;
    generation = generation_;
    for (const json& item : items_) input.push_back(item);
  }
  // Checked before the tools are opened, so a missing key costs no database work.
  if (!settings.openaiAPIKey || settings.openaiAPIKey->empty()) throw OpenAIError::missingKey();
  checkCancelled(stop);
  const std::shared_ptr<ChatTools> tools = openTools();
  const std::string instructions = instructionsFor(generation);

  const OpenAIClient client(*settings.openaiAPIKey, clientSettings_);
  // The question goes into the local list, not items_: if anything below throws, the conversation
  // stays as it was.
  input.push_back(turn("user", std::string(question)));
  const auto delta = [&](std::string_view text) {
    if (onDelta) onDelta(text);
  };

  for (int request = 0;; ++request) {
    checkCancelled(stop);
    // With "store" false the service keeps no response to refer back to, so each request carries
    // the whole input, and the reasoning is asked for in encrypted form so that it can be sent
    // back.
    json body = {{"model", settings.chatModel},
                 {"instructions", instructions},
                 {"input", input},
                 {"tools", ChatTools::definitions()},
                 {"store", false},
                 {"include", json::array({"reasoning.encrypted_content"})},
                 {"max_output_tokens", 16000}};
    if (OpenAIClient::supportsReasoning(settings.chatModel))
      body["reasoning"] = {{"effort", settings.chatEffort}};
    // With maxToolRounds at 14, requests run from 0 to 13 and number 13 is the last.
    const bool last = request == maxToolRounds - 1;
    if (last) body["tool_choice"] = "none";

    const json response = client.streamResponse(body, delta, stop);

    std::string text;
    std::vector<json> calls;
    // Checked as a whole before use: a single entry that is not an object leaves both text and
    // calls empty.
    if (const auto output = response.find("output");
        output != response.end() && output->is_array() &&
        std::all_of(output->begin(), output->end(), [](const json& o) { return o.is_object(); })) {
      for (const json& object : *output) {
        const std::string type = textOf(object, "type");
        if (type == "message") {
          if (const auto content = object.find("content"); content != object.end() && content->is_array())
            for (const json& part : *content)
              if (part.is_object() && textOf(part, "type") == "output_text") text += textOf(part, "text");
        } else if (type == "function_call") {
          calls.push_back(object);
        }
        // The model's reasoning, calls and messages go back unchanged in the question's next request.
        input.push_back(object);
      }
    }

    if (!calls.empty()) {
      // Text beside tool calls is not the answer. The listener drops it, while the model still
      // sees it through input.
      if (!text.empty()) delta(discardText);
      for (const json& call : calls) {
        checkCancelled(stop);
        const std::string name = textOf(call, "name");
        // Stays empty when the arguments are absent or not a string; the tool run is then told so
        // instead of getting an empty text.
        std::optional<std::string> arguments;
        if (const auto it = call.find("arguments"); it != call.end() && it->is_string())
          arguments = it->get<std::string>();
        // The lambda limits the callback's life to this run: its destructor waits for an interrupt
        // already running on another thread, so none can hit a later statement.
        ChatTools::Result result = [&] {
          // A stop while the tool runs interrupts its statement at once; the shared pointer keeps
          // the connection open for as long as the interrupt may still come.
          std::stop_callback interrupt(stop, [db = tools->database()] { db->interrupt(); });
          return tools->run(name, arguments, stop);
        }();
        // A stop during the run ends the question here, before a possibly interrupted result is
        // reported as a step.
        checkCancelled(stop);
        if (onStep) onStep(result.step);
        input.push_back({{"type", "function_call_output"},
                         {"call_id", textOf(call, "call_id")},
                         {"output", result.text}});
      }
      // Reached when the model calls tools despite "none". Those calls were run and reported, but
      // the fixed text is returned without adding turns to the conversation.
      if (last) return std::string(unfinishedAnswer);
      continue;
    }

    const bool incomplete = textOf(response, "status") == "incomplete";
    if (incomplete) {
      if (text.empty()) {
        std::string reason = "unknown";
        if (const auto details = response.find("incomplete_details");
            details != response.end() && details->is_object()) {
          if (const auto r = details->find("reason"); r != details->end() && r->is_string())
            reason = r->get<std::string>();
        }
        throw OpenAIError::incomplete(reason);
      }
      // This note reaches the caller in the returned text and is stored with it, but does not go
      // through delta.
      text += "\n\n_(Answer reached the response length limit.)_";
    }
    {
      std::lock_guard guard(lock_);
      // Only the question and the final answer are kept: a question with three rounds of tools
      // still adds two items, and later questions do not see its calls or reasoning.
      if (generation_ == generation) {
        items_.push_back(turn("user", std::string(question)));
        items_.push_back(turn("assistant", text));
      }
    }
    return text;
  }
}

}  // namespace orvane
