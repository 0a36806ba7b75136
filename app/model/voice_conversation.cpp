// The voice conversation of Conversations: the realtime client and the audio engine of one spoken
// conversation, their events turned into transcript messages and into the voice state. Whatever
// arrives for an earlier or ended conversation (its session id no longer current) is dropped.

#include <QPointer>
#include <QTimer>

#include "core/assistant/chat_agent.h"
#include "core/assistant/chat_tools.h"
#include "core/assistant/realtime_client.h"
#include "core/library/library.h"
#include "model/app_model.h"
#include "model/conversations.h"
#include "model/voice_engine.h"

namespace orvane::app {

namespace {

using State = AppModel::VoiceState;
using Kind = RealtimeClient::Event::Kind;

constexpr char kNoMicrophone[] =
    "Orvane isn't allowed to use the microphone. Allow it in your system's privacy or sound settings.";
constexpr char kNoDevice[] = "No microphone is connected.";

}  // namespace

// An empty optional clears the error. Setting the same value again emits nothing.
void Conversations::setVoiceError(const std::optional<QString>& error) {
  if (voiceError_ == error) return;
  voiceError_ = error;
  emit voiceChanged();
}

void Conversations::setLevels(float in, float out) {
  if (in == inLevel_ && out == outLevel_) return;
  inLevel_ = in;
  outLevel_ = out;
  emit levelsChanged();
}

// Works in two halves: this call checks the preconditions, takes a session id and announces the
// connecting state, and a queued step then checks the microphone and builds the engine and the
// client. Audio starts later still, when handleVoice gets the ready event.
void Conversations::startVoice() {
  if (model_.voiceState() != State::off) return;
  if (!model_.library()) return;
  model_.setSettings(Settings::load());
  setVoiceError(std::nullopt);
  // A copy, so that the queued step configures the conversation with the values checked here.
  const Settings settings = model_.settings();
  if (!settings.hasAPIKey()) {
    setVoiceError(QString::fromUtf8(kNoKey));
    return;
  }
  // A typed answer gives way to the voice conversation; its final text still lands.
  supersede();
  setBusy(false);
  // The id marks everything this conversation queues. Once voiceSession_ holds another id or none,
  // late work carrying this one is dropped.
  const UUID session = UUID::random();
  voiceSession_ = session;
  model_.setVoiceState(State::connecting);
  emit voiceChanged();

  QPointer<Conversations> self(this);
  auto library = model_.library();
  QTimer::singleShot(0, this, [self, session, library, settings] {
    if (!self) return;
    Conversations& c = *self;
    const bool demo = c.voiceDemoFile_.has_value();
    if (!demo) {
      const bool allowed =
          c.options_.microphoneAllowed ? c.options_.microphoneAllowed() : VoiceEngine::requestMicrophone();
      // Refused, or nothing to record from: said before any session is opened.
      const bool connected = allowed && (c.options_.microphoneConnected ? c.options_.microphoneConnected()
                                                                        : VoiceEngine::microphoneConnected());
      if (!connected) {
        // If the conversation was stopped or replaced meanwhile, its state and error are no longer
        // ours to change.
        if (c.voiceSession_ == session) {
          c.voiceSession_.reset();
          c.model_.setVoiceState(State::off);
          c.setVoiceError(QString::fromUtf8(allowed ? kNoDevice : kNoMicrophone));
        }
        return;
      }
    }
    // A stop or a new start may have come between the call and this step, so only the session that
    // is still connecting goes on.
    if (c.model_.voiceState() != State::connecting || c.voiceSession_ != session) return;
    std::shared_ptr<ChatTools> tools;
    try {
      tools = std::make_shared<ChatTools>(*library);
    } catch (const std::exception& e) {
      c.voiceSession_.reset();
      c.model_.setVoiceState(State::off);
      c.setVoiceError(QString::fromUtf8(e.what()));
      return;
    }
    auto engine = std::make_shared<VoiceEngine>(VoiceEngine::Options{c.options_.nullAudioOutput});
    engine->setMuted(c.muted_);
    // With push-to-talk the gate starts closed and setTalking opens it. A demo file runs without
    // anybody holding the key, so push-to-talk is off for it here and in the client's config.
    engine->setGateOpen(!(settings.pushToTalk && !demo));
    RealtimeClient::Config config = RealtimeClient::Config::fromSettings(settings);
    config.pushToTalk = settings.pushToTalk && !demo;
    config.textOnly = false;
    auto client = std::make_shared<RealtimeClient>(
        settings.openaiAPIKey.value_or(std::string()), config, voiceTools(tools),
        [self, session](const RealtimeClient::Event& event) {
          // Audio and raw copies are never logged; the event only crosses to the GUI thread.
          QMetaObject::invokeMethod(
              self.data(),
              [self, session, event] {
                if (self) self->handleVoice(event, session);
              },
              Qt::QueuedConnection);
        },
        c.options_.baseURL);
    // The engine's callback does not keep the client alive; chunks captured after the client is
    // gone are dropped.
    std::weak_ptr<RealtimeClient> weakClient = client;
    engine->setOnInput([weakClient](std::string chunk) {
      if (auto live = weakClient.lock()) live->sendAudio(chunk);
    });
    // Engine callbacks come from the engine's thread. This queues their work to the object's own
    // thread and checks the session when the work runs, not when it was queued.
    const auto hop = [self, session](std::function<void(Conversations&)> work) {
      QMetaObject::invokeMethod(
          self.data(),
          [self, session, work = std::move(work)] {
            if (self && self->voiceSession_ == session) work(*self);
          },
          Qt::QueuedConnection);
    };
    engine->setOnLevels(
        [hop](float in, float out) { hop([in, out](Conversations& m) { m.setLevels(in, out); }); });
    engine->setOnPlaybackIdle([hop] {
      hop([](Conversations& m) {
        // Other states stay: if the user has begun to speak, the end of playback must not turn
        // hearing into listening.
        if (m.model_.voiceState() == State::speaking) m.model_.setVoiceState(State::listening);
      });
    });
    engine->setOnConfigurationError([hop](std::string message) {
      hop([message](Conversations& m) {
        m.setVoiceError(QString::fromStdString(message));
        m.stopVoice();
      });
    });
    // Both are stored before connecting, because handleVoice ignores events while client_ is
    // empty.
    c.engine_ = engine;
    c.client_ = client;
    client->connect();
  });
}

// Runs once per queued client event. Cases that break end in bump(); those that return either
// changed nothing or have had it called on their way out.
void Conversations::handleVoice(const RealtimeClient::Event& event, const UUID& session) {
  if (voiceSession_ != session || !client_) return;
  const auto state = [this](State s) { model_.setVoiceState(s); };
  // Taken before the switch. While the user is speaking, events of a response still under way must
  // not move the state away from hearing.
  const bool hearing = model_.voiceState() == State::hearing;
  switch (event.kind) {
    case Kind::connected:
    case Kind::raw:
      return;
    case Kind::ready: {
      // The earlier messages go to the client before the engine starts, so they precede any
      // recorded audio.
      client_->seed(history());
      if (engine_) {
        try {
          engine_->start(voiceDemoFile_, voiceDemoFile_.has_value());
        } catch (const std::exception& e) {
          setVoiceError(QStringLiteral("Could not start audio: ") + QString::fromUtf8(e.what()));
          stopVoice();
          bump();
          return;
        }
      }
      state(State::listening);
      break;
    }
    case Kind::speechStarted:
      // Speaking interrupts the answer: what is queued for playback is discarded and the rest of
      // the response cancelled.
      if (engine_) engine_->flushPlayback();
      client_->cancelResponse();
      state(State::hearing);
      break;
    case Kind::speechStopped:
      state(State::thinking);
      break;
    case Kind::userCommitted:
      // Creates the still empty message now, which fixes its place: if the transcript comes after
      // the answer has begun, the user's words still stand above it.
      voiceMessage(event.id, "user");
      break;
    case Kind::userTranscriptDelta:
      messages_[voiceMessage(event.id, "user")].text += event.text;
      break;
    case Kind::userTranscript: {
      const std::size_t index = voiceMessage(event.id, "user");
      // Nothing was understood, so the placeholder goes, together with its entry in voiceItems_.
      if (event.text.empty() && messages_[index].steps.empty()) {
        messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
        voiceItems_.erase(event.id);
        break;
      }
      // The final text replaces the pieces gathered from the deltas.
      messages_[index].text = event.text;
      if (auto agent = ensureAgent()) agent->note("user", event.text);
      break;
    }
    case Kind::responseStarted:
      if (!hearing) state(State::thinking);
      break;
    case Kind::assistantDelta:
      messages_[voiceMessage(event.id, "assistant")].text += event.text;
      break;
    case Kind::assistantDone: {
      Message& message = messages_[voiceMessage(event.id, "assistant")];
      // An empty final text keeps what the deltas have built up.
      if (!event.text.empty()) message.text = event.text;
      if (auto agent = ensureAgent()) agent->note("assistant", message.text);
      break;
    }
    case Kind::audio:
      if (!hearing) state(State::speaking);
      if (engine_) engine_->play(event.audio);
      break;
    case Kind::toolStep:
      // The step waits here until an assistant message can carry it: a new one takes it in
      // voiceMessage, an existing one in responseDone.
      if (event.step) pendingSteps_.push_back(*event.step);
      state(State::thinking);
      break;
    case Kind::responseDone: {
      // A response that called tools is not the end of the turn, so the state and the waiting
      // steps are left as they are.
      if (auto calls = event.usage.find("tool_calls"); calls != event.usage.end() && calls->second != 0)
        break;
      // Steps that came after their answer's message was made go to the latest spoken answer.
      // Without one they keep waiting.
      if (!pendingSteps_.empty()) {
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
          if (it->role != "assistant" || !it->spoken) continue;
          it->steps.insert(it->steps.end(), pendingSteps_.begin(), pendingSteps_.end());
          pendingSteps_.clear();
          break;
        }
      }
      // If audio is still playing, the engine's idle callback makes this change later; with 3
      // buffers pending the state stays speaking.
      if ((!engine_ || engine_->pendingBuffers() <= 0) && !hearing) state(State::listening);
      persist(false);
      break;
    }
    case Kind::error:
      setVoiceError(QString::fromStdString(event.text));
      break;
    case Kind::closed:
      // An error already shown is kept, since it came first. The client has closed by itself, so
      // resetVoice need not close it.
      if (event.reason && !voiceError_) setVoiceError(QString::fromStdString(*event.reason));
      resetVoice(false);
      return;
  }
  bump();
}

// Finds the message of a realtime item or appends an empty one. The index holds only until
// messages_ changes. If the item is known but its message is gone, a new message takes over the
// entry.
std::size_t Conversations::voiceMessage(const std::string& item, const std::string& role) {
  if (auto known = voiceItems_.find(item); known != voiceItems_.end()) {
    for (std::size_t i = 0; i < messages_.size(); ++i)
      if (messages_[i].id == known->second) return i;
  }
  Message message = Message::make(role, "", true);
  if (role == "assistant") {
    message.steps = std::move(pendingSteps_);
    // A moved-from vector has no specified content, so it is cleared before new steps are
    // collected.
    pendingSteps_.clear();
  }
  voiceItems_[item] = message.id;
  messages_.push_back(std::move(message));
  return messages_.size() - 1;
}

void Conversations::stopVoice() {
  // All three are checked because a conversation that is still connecting has a session but no
  // client yet.
  if (model_.voiceState() == State::off && !client_ && !voiceSession_) return;
  resetVoice(true);
}

// The common end of a conversation, whether stopped here or closed by the client. Clearing the
// session id makes queued events and engine callbacks of this conversation fall away.
void Conversations::resetVoice(bool closeClient) {
  if (engine_) engine_->stop();
  if (closeClient && client_) client_->close();
  engine_.reset();
  client_.reset();
  const bool wasRunning = voiceSession_.has_value();
  voiceSession_.reset();
  voiceItems_.clear();
  pendingSteps_.clear();
  if (!wasRunning && model_.voiceState() == State::off) return;
  model_.setVoiceState(State::off);
  talking_ = false;
  // The engine's own closing levels arrive through the queue after the session is gone and are
  // dropped, so the meters are zeroed here.
  setLevels(0, 0);
  // Removes placeholders that never got words or steps, such as a committed turn without a
  // transcript, before the transcript is persisted.
  std::erase_if(messages_, [](const Message& m) { return m.spoken && m.text.empty() && m.steps.empty(); });
  persist(false);
  emit voiceChanged();
  bump();
}

// Acts on changes only, so a repeated key press while talking does not cut the turn short.
void Conversations::setTalking(bool talking) {
  const State current = model_.voiceState();
  if (!model_.settings().pushToTalk || current == State::off || current == State::connecting ||
      talking == talking_)
    return;
  talking_ = talking;
  if (talking) {
    if (engine_) engine_->flushPlayback();
    // The answer is cancelled and unsent input cleared before the gate opens, so the new turn
    // holds just what is said from now on.
    if (client_) {
      client_->cancelResponse();
      client_->clearAudio();
    }
    if (engine_) engine_->setGateOpen(true);
    model_.setVoiceState(State::hearing);
  } else {
    // The gate closes before the commit, so that captures starting later add nothing to the turn.
    if (engine_) engine_->setGateOpen(false);
    if (client_) client_->commitAudio();
    model_.setVoiceState(State::thinking);
  }
  emit voiceChanged();
}

// The choice is kept in muted_ between conversations, and startVoice hands it to each new engine.
void Conversations::setMuted(bool muted) {
  if (muted_ == muted) return;
  muted_ = muted;
  if (engine_) engine_->setMuted(muted);
  emit voiceChanged();
}

}  // namespace orvane::app
