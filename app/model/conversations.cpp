#include "model/conversations.h"

#include <atomic>

#include <QPointer>
#include <QTimer>

#include "core/assistant/chat_agent.h"
#include "core/assistant/realtime_client.h"
#include "core/library/library.h"
#include "core/text/atomic_file.h"
#include "core/text/utf8.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/voice_engine.h"

namespace orvane::app {

namespace {

const QString slotFirstList = QStringLiteral("chat-first-list");

bool hasUserText(const std::vector<ChatTranscript::Message>& messages) {
  for (const auto& message : messages)
    if (message.role == "user" && !message.text.empty()) return true;
  return false;
}

// The first question of a conversation, cut for a title.
std::optional<std::string> firstQuestion(const std::vector<ChatTranscript::Message>& messages,
                                         bool ellipsis) {
  for (const auto& message : messages) {
    if (message.role != "user") continue;
    std::string title = text::prefixCharacters(message.text, Conversations::savedTitleCharacters);
    if (ellipsis && title.size() < message.text.size()) title += "\u2026";
    return title;
  }
  return std::nullopt;
}

// The outcome of one run, delivered even when the run was stopped.
struct Outcome {
  enum class Kind { answered, stopped, failed } kind = Kind::answered;
  std::string text;
};

}  // namespace

Conversations::Conversations(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), chat_(ChatTranscript::make(std::string(untitled))) {}

Conversations::~Conversations() {
  // The model is going away: only the audio and the connection are ended, nothing is announced.
  if (engine_) engine_->stop();
  if (client_) client_->close();
  engine_.reset();
  client_.reset();
  runs_.cancelAll();
  runs_.waitForDone(-1);
}

void Conversations::bump() {
  ++revision_;
  emit revisionChanged();
}

void Conversations::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged();
}

std::optional<ChatStore> Conversations::store() const {
  if (!model_.library()) return std::nullopt;
  return ChatStore(model_.library()->paths());
}

std::shared_ptr<ChatAgent> Conversations::ensureAgent() {
  if (!model_.library()) return nullptr;
  if (!agent_) {
    try {
      OpenAIClient::Settings client;
      client.baseURL = options_.baseURL;
      agent_ = std::make_shared<ChatAgent>(model_.library(), model_.settings(), client);
    } catch (const std::exception&) {
      agent_.reset();
    }
  }
  if (agent_) agent_->setSettings(model_.settings());
  return agent_;
}

std::vector<std::pair<std::string, std::string>> Conversations::history() const {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(messages_.size());
  for (const auto& message : messages_) pairs.emplace_back(message.role, message.text);
  return pairs;
}

void Conversations::send(const QString& question) {
  if (!model_.library() || busy_) return;
  model_.setSettings(Settings::load());
  const std::string text = question.toStdString();

  if (model_.voiceState() != AppModel::VoiceState::off && client_) {
    messages_.push_back(Message::make("user", text));
    if (auto agent = ensureAgent()) agent->note("user", text);
    client_->sendText(text);
    bump();
    return;
  }

  messages_.push_back(Message::make("user", text));
  Message placeholder = Message::make("assistant", "");
  const auto reply = [&](const char* error) {
    placeholder.text = error;
    placeholder.isError = true;
    messages_.push_back(std::move(placeholder));
    emit revisionChanged();
  };
  if (!model_.settings().hasAPIKey()) return reply(kNoKey);
  auto agent = ensureAgent();
  if (!agent) return reply("Could not open the database.");

  const UUID conversation = chat_.id;
  const UUID placeholderID = placeholder.id;
  const UUID run = UUID::random();
  messages_.push_back(std::move(placeholder));
  activeRun_ = run;
  setBusy(true);
  bump();

  // The answered flag: text pieces still queued when the answer is known are dropped, since the
  // answer replaces the text. Steps are kept: the answer does not carry them.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  QPointer<Conversations> self(this);
  const auto hop = [self, answered, run, conversation, placeholderID](std::function<void(Message&)> change,
                                                                      bool isText = true) {
    QMetaObject::invokeMethod(
        self.data(),
        [self, answered, run, conversation, placeholderID, isText, change = std::move(change)] {
          if (!self || (isText && *answered) || self->activeRun_ != run) return;
          self->updatePlaceholder(conversation, placeholderID, change);
        },
        Qt::QueuedConnection);
  };
  runSlot_ = QStringLiteral("chat.") + QString::fromStdString(run.text());
  runs_.run<Outcome>(
      *runSlot_, this,
      [agent, text, answered, hop](std::stop_token stop) {
        Outcome outcome;
        try {
          outcome.text = agent->ask(
              text,
              [&hop](const ChatStep& step) { hop([step](Message& m) { m.steps.push_back(step); }, false); },
              [&hop](std::string_view piece) {
                if (piece == ChatAgent::discardText) {
                  hop([](Message& m) { m.text.clear(); });
                } else {
                  hop([piece = std::string(piece)](Message& m) { m.text += piece; });
                }
              },
              stop);
        } catch (const Cancelled&) {
          outcome.kind = Outcome::Kind::stopped;
        } catch (const std::exception& e) {
          outcome.kind = Outcome::Kind::failed;
          outcome.text = e.what();
        }
        *answered = true;
        return outcome;
      },
      [this, run, conversation, placeholderID](Outcome outcome) {
        updatePlaceholder(conversation, placeholderID, [&outcome](Message& m) {
          switch (outcome.kind) {
            case Outcome::Kind::answered: {
              auto split = ChatAgent::splitFollowUps(outcome.text);
              m.text = std::move(split.text);
              m.followUps = std::move(split.followUps);
              break;
            }
            case Outcome::Kind::stopped:
              if (m.text.empty()) m.text = "Stopped.";
              break;
            case Outcome::Kind::failed:
              m.text = outcome.text;
              m.isError = true;
              break;
          }
        });
        if (activeRun_ != run) return;
        activeRun_.reset();
        setBusy(false);
        bump();
        if (chat_.id == conversation) persist(false);
      });
}

void Conversations::updatePlaceholder(const UUID& conversation, const UUID& placeholder,
                                      const std::function<void(Message&)>& change) {
  if (chat_.id != conversation) return;
  for (Message& message : messages_) {
    if (message.id != placeholder) continue;
    change(message);
    bump();
    return;
  }
}

void Conversations::stop() {
  if (runSlot_) runs_.stop(*runSlot_);
}

void Conversations::supersede() {
  stop();
  activeRun_.reset();
}

void Conversations::persist(bool force) {
  if (!force && !model_.settings().saveChats) return;
  auto chats = store();
  if (!chats) return;
  std::vector<Message> kept;
  for (const Message& message : messages_)
    if (!message.text.empty()) kept.push_back(message);
  if (!hasUserText(kept)) return;
  // The last save holds the same messages and title: writing again would only re-date the
  // conversation (an opened one that a failed voice start or a switch leaves as it was).
  if (kept == chat_.messages && chat_.title == savedTitle_) return;
  if (chat_.title == untitled) chat_.title = firstQuestion(kept, true).value_or(chat_.title);
  // Only a change of the messages makes the conversation newer; a new title alone does not.
  if (kept != chat_.messages) chat_.updatedAt = ISO::currentTimestamp();
  chat_.messages = std::move(kept);
  try {
    chats->save(chat_);
    savedTitle_ = chat_.title;
  } catch (const std::exception& e) {
    // Nothing was written: the next save tries again.
    chat_.messages.clear();
    model_.append(QStringLiteral("Could not save the conversation: ") + QString::fromUtf8(e.what()));
  }
  setList(chats->list());
  emit chatChanged();
}

void Conversations::resetTo(ChatTranscript transcript, std::vector<Message> messages) {
  chat_ = std::move(transcript);
  savedTitle_.clear();
  messages_ = std::move(messages);
  setBusy(false);
  emit chatChanged();
  bump();
}

void Conversations::newChat() {
  supersede();
  stopVoice();
  persist(false);
  if (agent_) agent_->reset();
  resetTo(ChatTranscript::make(std::string(untitled)), {});
}

void Conversations::openChat(const UUID& id) {
  if (id == chat_.id) return;
  auto chats = store();
  if (!chats) return;
  auto loaded = chats->load(id);
  if (!loaded) return;
  supersede();
  stopVoice();
  persist(false);
  auto messages = loaded->messages;
  chat_ = std::move(*loaded);
  savedTitle_ = chat_.title;
  messages_ = std::move(messages);
  setBusy(false);
  if (auto agent = ensureAgent()) agent->restore(history());
  emit chatChanged();
  bump();
}

void Conversations::deleteChat(const UUID& id) {
  auto chats = store();
  if (chats) chats->remove(id);
  if (id == chat_.id) {
    supersede();
    stopVoice();
    if (agent_) agent_->reset();
    resetTo(ChatTranscript::make(std::string(untitled)), {});
  }
  setList(chats ? chats->list() : std::vector<ChatStore::Summary>{});
}

void Conversations::renameChat(const UUID& id, const QString& title) {
  auto chats = store();
  if (!chats) return;
  const QString trimmed = title.trimmed();
  if (trimmed.isEmpty()) return;
  if (id == chat_.id) {
    chat_.title = trimmed.toStdString();
    emit chatChanged();
    persist(true);
    return;
  }
  auto loaded = chats->load(id);
  if (!loaded) return;
  loaded->title = trimmed.toStdString();
  try {
    chats->save(*loaded);
  } catch (const std::exception&) {
    return;
  }
  setList(chats->list());
}

ChatTranscript Conversations::currentTranscript() const {
  ChatTranscript copy = chat_;
  copy.messages = messages_;
  if (copy.title == untitled)
    if (auto title = firstQuestion(messages_, false)) copy.title = *title;
  return copy;
}

QString Conversations::markdown() const {
  return fromStd(ChatStore::markdown(currentTranscript()));
}

QString Conversations::suggestedExportName() const {
  QString name = fromStd(currentTranscript().title);
  // A title is typed or taken from a question: nothing in it may leave the chosen folder or break
  // the file name over lines.
  for (QChar& c : name) {
    if (c == '/' || c == '\\') c = '-';
    if (c == '\n' || c == '\r' || c == '\t' || c == QChar(0x2028) || c == QChar(0x2029)) c = ' ';
  }
  name = name.trimmed();
  while (name.startsWith('.')) name.remove(0, 1);
  name = fromStd(text::prefixCharacters(name.toStdString(), exportNameCharacters)).trimmed();
  if (name.isEmpty()) name = QString::fromLatin1(untitled.data(), static_cast<int>(untitled.size()));
  return name + QStringLiteral(".md");
}

std::optional<QString> Conversations::exportTo(const std::filesystem::path& file) const {
  try {
    text::writeFileAtomically(file, ChatStore::markdown(currentTranscript()));
  } catch (const std::exception& e) {
    return QStringLiteral("Could not export the conversation: ") + QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

void Conversations::reloadList() {
  auto chats = store();
  setList(chats ? chats->list() : std::vector<ChatStore::Summary>{});
}

void Conversations::setList(std::vector<ChatStore::Summary> list) {
  // A list read now is newer than the one still being read after opening: that one is dropped.
  model_.tasks().cancel(slotFirstList);
  list_ = std::move(list);
  emit listChanged();
}

void Conversations::afterOpen() {
  const LaunchOptions& options = model_.launchOptions();
  // Every saved conversation is read to list it: on a worker, so the window never waits for it.
  if (auto chats = store()) {
    model_.tasks().run<std::vector<ChatStore::Summary>>(
        slotFirstList, this, [chats = *chats](std::stop_token) { return chats.list(); },
        [this, openNewest = options.has(QStringLiteral("chat"))](std::vector<ChatStore::Summary> list) {
          list_ = std::move(list);
          emit listChanged();
          if (openNewest && !list_.empty()) openChat(list_.front().id);
        });
  } else {
    list_.clear();
    emit listChanged();
  }
  if (auto demo = options.text(QStringLiteral("voiceDemo")); demo && !demo->isEmpty()) {
    voiceDemoFile_ = std::filesystem::path(demo->toStdString());
    QTimer::singleShot(model_.pause(1500), this, &Conversations::startVoice);
  }
  if (auto ask = options.text(QStringLiteral("ask")); ask && !ask->isEmpty()) send(*ask);
}

void Conversations::prepareToQuit() {
  supersede();
  stopVoice();
  persist(false);
}

void AppModel::sendChat(const QString& question) {
  checkThread();
  setSelection(SidebarItem::ask);
  conversations_.send(question);
}

}  // namespace orvane::app
