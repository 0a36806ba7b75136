#include "model/conversations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "core/assistant/chat_agent.h"
#include "core/assistant/realtime_client.h"
#include "core/library/library.h"
#include "core/text/atomic_file.h"
#include "core/text/utf8.h"
#include "kit/file_path.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/chat_chart_data.h"
#include "model/voice_engine.h"

namespace orvane::app {

namespace {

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

// The conversation files are read and written on one thread of their own, one job after another
// in the order asked: a delete is never overtaken by a save asked before it, a listing holds every
// save asked before it, and a conversation opened is read after its own saves. Results come back
// as queued calls, in the same order.
class Conversations::Files {
 public:
  Files() {
    pool_.setMaxThreadCount(1);
    pool_.setObjectName(QStringLiteral("conversation files"));
  }
  ~Files() { pool_.waitForDone(); }

  void post(std::function<void()> job) { pool_.start(std::move(job)); }
  bool wait(int msecs) { return pool_.waitForDone(msecs); }

  // A job that writes or removes a file: a quit waits for these, not for reads.
  void postWrite(std::function<void()> job) {
    {
      const std::lock_guard guard(lock_);
      ++writes_;
    }
    pool_.start([this, job = std::move(job)] {
      job();
      std::vector<std::function<void()>> waiting;
      {
        const std::lock_guard guard(lock_);
        if (--writes_ == 0) waiting.swap(afterWrites_);
      }
      written_.notify_all();
      for (auto& then : waiting) then();
    });
  }
  bool writing() {
    const std::lock_guard guard(lock_);
    return writes_ > 0;
  }
  // Calls `then` once no write is left: at once on the caller's thread when none is, else on the
  // worker after the last one.
  void whenWritten(std::function<void()> then) {
    {
      const std::lock_guard guard(lock_);
      if (writes_ > 0) {
        afterWrites_.push_back(std::move(then));
        return;
      }
    }
    then();
  }
  bool waitWritten(int msecs) {
    std::unique_lock guard(lock_);
    return written_.wait_for(guard, std::chrono::milliseconds(msecs), [&] { return writes_ == 0; });
  }

  // What a save writes: the conversation as shown and, while only its newest messages are read,
  // the read that brings the earlier ones (done by then: it was asked first).
  struct Snapshot {
    std::shared_ptr<const ChatTranscript> transcript;
    std::shared_ptr<ChatStore::Encoded> encoded;
    std::shared_ptr<const Opened> earlier;
    std::size_t shownFromFile = 0;  // how many of the messages came from the file read
  };

  // Holds the newest snapshot of a conversation; true when no job waits for it yet, so the
  // caller posts one. Only the newest snapshot waits: the job writes whichever is held when it runs.
  std::optional<std::uint64_t> hold(Snapshot snapshot) {
    const std::lock_guard guard(lock_);
    const UUID id = snapshot.transcript->id;
    auto [it, fresh] = held_.try_emplace(id);
    it->second.snapshot = std::move(snapshot);
    if (!fresh) return std::nullopt;
    it->second.job = ++jobs_;
    return it->second.job;
  }
  // The snapshot the job of this number writes; nothing when a delete took it away.
  std::optional<Snapshot> take(const UUID& id, std::uint64_t job) {
    const std::lock_guard guard(lock_);
    const auto it = held_.find(id);
    if (it == held_.end() || it->second.job != job) return std::nullopt;
    Snapshot snapshot = std::move(it->second.snapshot);
    held_.erase(it);
    return snapshot;
  }
  void drop(const UUID& id) {
    const std::lock_guard guard(lock_);
    held_.erase(id);
  }

  // Every file in the folder named as a conversation: those read, and those that could not be
  // read, listed by their file's time with why. A damaged file is read for its reason once for as
  // long as it stays as it is.
  Listed list(const ChatStore& chats);

 private:
  struct Held {
    Snapshot snapshot;
    std::uint64_t job = 0;
  };
  QThreadPool pool_;
  std::mutex lock_;
  std::map<UUID, Held> held_;
  std::uint64_t jobs_ = 0;
  int writes_ = 0;
  std::vector<std::function<void()>> afterWrites_;
  std::condition_variable written_;
  struct Reason {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time;
    QString why;
  };
  std::mutex reasonsLock_;
  std::map<std::filesystem::path, Reason> reasons_;
};

// A saved conversation being read: filled on the files' worker, read there by the saves asked
// after it and handed to this thread.
struct Conversations::Opened {
  std::optional<ChatTranscript> whole;
  // Why it could not be read, when it could not.
  std::optional<QString> failure;
  // The charts shown first, read and converted on the files' worker.
  std::vector<std::shared_ptr<const ChatChartData::Plotted>> warm;
};

namespace {

// The newest charts, which the screen shows as soon as the conversation opens, read and converted
// for drawing: doing it on the GUI thread would hold the window for each one.
std::vector<std::shared_ptr<const ChatChartData::Plotted>> newestCharts(const ChatTranscript& chat) {
  constexpr std::size_t charts = 6;
  constexpr std::size_t messages = 12;
  std::vector<std::shared_ptr<const ChatChartData::Plotted>> read;
  const std::size_t from = chat.messages.size() - std::min(chat.messages.size(), messages);
  for (std::size_t i = chat.messages.size(); i-- > from && read.size() < charts;)
    for (const ChatStep& step : chat.messages[i].steps)
      if (step.chart && read.size() < charts) read.push_back(ChatChartData::plotted(step.chart));
  return read;
}

// Reads a conversation file's JSON for where it goes wrong, keeping none of it; stops when asked.
class FileCheck : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit FileCheck(std::stop_token stop) : stop_(std::move(stop)) {}
  // Where the parser gave up; none when it did not. Kept as a plain number: g++ takes an
  // optional member of this class for one read before it is set.
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t failedAt = none;

  bool null() override { return go(); }
  bool boolean(bool) override { return go(); }
  bool number_integer(number_integer_t) override { return go(); }
  bool number_unsigned(number_unsigned_t) override { return go(); }
  bool number_float(number_float_t, const string_t&) override { return go(); }
  bool string(string_t&) override { return go(); }
  bool binary(binary_t&) override { return go(); }
  bool start_object(std::size_t) override { return go(); }
  bool key(string_t&) override { return go(); }
  bool end_object() override { return go(); }
  bool start_array(std::size_t) override { return go(); }
  bool end_array() override { return go(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    failedAt = position;
    return false;
  }

 private:
  bool go() const { return !stop_.stop_requested(); }
  std::stop_token stop_;
};

// Why a saved conversation's file could not be read, as a sentence that follows "could not be
// read: "; nothing when the reading was stopped. Only asked after the store gave up on the file.
std::optional<QString> whyUnreadable(const std::filesystem::path& file, std::stop_token stop) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status))
    return QStringLiteral("its file is no longer in the conversations folder.");
  if (!std::filesystem::is_regular_file(status)) return QStringLiteral("its file is not an ordinary file.");
  const auto size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (!in || ec)
    return QStringLiteral("its file could not be opened (%1).")
        .arg(QString::fromLocal8Bit(std::strerror(errno)));
  FileCheck check(stop);
  const bool whole = nlohmann::json::sax_parse(in, &check);
  if (stop.stop_requested()) return std::nullopt;
  if (!whole && check.failedAt != FileCheck::none && check.failedAt >= size)
    return QStringLiteral("its file ends before the conversation does, as if it was cut short.");
  if (!whole && check.failedAt != FileCheck::none) {
    // The parser counts from one; a NUL byte reads to it as the end of the text.
    const auto at = static_cast<double>(std::max<std::size_t>(check.failedAt, 1) - 1) /
                    static_cast<double>(std::max<std::uintmax_t>(size, 1));
    return QStringLiteral("its file is damaged %1% of the way in.").arg(static_cast<int>(at * 100));
  }
  return QStringLiteral("its file does not hold a conversation as this program saves them.");
}

}  // namespace

Conversations::Listed Conversations::Files::list(const ChatStore& chats) {
  namespace fs = std::filesystem;
  ChatStore::Listing found = chats.scan();
  std::vector<fs::path> unread = std::move(found.unreadable);
  // The store passes over anything but ordinary files unopened (a folder, a pipe, a link to
  // nowhere); named as a conversation, it is listed all the same.
  std::error_code ec;
  for (fs::directory_iterator it(chats.directory(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->path().extension() == ".json" && !it->is_regular_file(kind)) unread.push_back(it->path());
  }
  Listed listed;
  listed.summaries = std::move(found.summaries);
  for (const fs::path& file : unread) {
    const auto id = UUID::parse(file.stem().string());
    // Only a file the program would open under that id; a readable file holding the id is listed.
    if (!id || chats.fileURL(*id) != file || listed.unreadable.contains(*id) ||
        std::any_of(listed.summaries.begin(), listed.summaries.end(),
                    [&](const ChatStore::Summary& s) { return s.id == *id; }))
      continue;
    std::error_code stat;
    const bool ordinary = fs::is_regular_file(file, stat);
    const std::uintmax_t size = ordinary ? fs::file_size(file, stat) : 0;
    const fs::file_time_type time = fs::last_write_time(file, stat);
    QString why;
    {
      const std::lock_guard guard(reasonsLock_);
      const auto known = reasons_.find(file);
      if (known != reasons_.end() && known->second.size == size && known->second.time == time) {
        why = known->second.why;
      } else {
        why = whyUnreadable(file, {}).value_or(QStringLiteral("its file could not be read."));
        reasons_.insert_or_assign(file, Reason{size, time, why});
      }
    }
    listed.unreadable.emplace(*id, why);
    const auto when =
        stat ? Timestamp{} : std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(time));
    listed.summaries.push_back({*id, file.filename().string(), when, 0});
  }
  std::stable_sort(
      listed.summaries.begin(), listed.summaries.end(),
      [](const ChatStore::Summary& a, const ChatStore::Summary& b) { return a.updatedAt > b.updatedAt; });
  return listed;
}

Conversations::Conversations(AppModel& model, QObject* parent)
    : QObject(parent),
      model_(model),
      chat_(ChatTranscript::make(std::string(untitled))),
      encoded_(std::make_shared<ChatStore::Encoded>()),
      files_(std::make_unique<Files>()) {}

Conversations::~Conversations() {
  // The model is going away: only the audio and the connection are ended, nothing is announced.
  if (engine_) engine_->stop();
  if (client_) client_->close();
  engine_.reset();
  client_.reset();
  runs_.cancelAll();
  runs_.waitForDone(-1);
  files_->wait(-1);
}

bool Conversations::waitForFiles(int msecs) {
  return files_->wait(msecs);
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
  const auto& paths = model_.library()->paths();
  if (!store_ || store_->directory() != paths.chatsDir()) store_.emplace(paths);
  return store_;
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
  if (!model_.library() || busy_ || heldQuestion_) return;
  // The window still shows the conversation before the one being opened: the question belongs to
  // the one the user chose, which shows in a moment.
  if (opening_ && !opening_->shown) {
    heldQuestion_ = question;
    emit heldQuestionChanged();
    return;
  }
  // The window showed why the chosen conversation could not be read: the question goes into the
  // current one, which shows again, and the reason stays said beside it.
  if (openFailure_ && !openFailure_->asked) {
    openFailure_->asked = true;
    emit openingChanged();
  }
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
        if (restoreAfterRun_) {
          restoreAfterRun_ = false;
          if (auto agent = ensureAgent()) agent->restore(history());
        }
        bump();
        if (chat_.id != conversation) return;
        // The answer's charts stay converted until the next answer ends: the save below lets go
        // of their points, perhaps before the screen's next frame has made their cards.
        warm_.clear();
        for (const Message& message : messages_)
          if (message.id == placeholderID)
            for (const ChatStep& step : message.steps)
              if (step.chart) warm_.push_back(ChatChartData::plotted(step.chart));
        persist(false);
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
  // Copies of the messages share their charts' points: only texts are copied here.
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
  savedTitle_ = chat_.title;
  emit chatChanged();

  // Writing takes time that grows with the conversation: it happens on the files' worker, from a
  // snapshot that shares the messages' charts; messages written before are not encoded again.
  Files::Snapshot snapshot{std::make_shared<const ChatTranscript>(chat_), encoded_,
                           partial_ ? opened_ : nullptr, partial_ ? shownFromFile_ : 0};
  const UUID id = chat_.id;
  const std::size_t written = chat_.messages.size();
  const auto job = files_->hold(std::move(snapshot));
  if (!job) return;  // a job waits already and will write this newer snapshot
  files_->postWrite(
      [this, files = files_.get(), chats = *chats, id, job = *job, written, before = options_.beforeWrite] {
        if (before) before(id);
        auto held = files->take(id, job);
        if (!held) return;  // deleted meanwhile
        std::optional<ChatStore::Summary> summary;
        QString error;
        try {
          if (held->earlier) {
            // Only the newest messages were read when this was asked: the earlier ones come first.
            if (!held->earlier->whole)
              throw Error("The earlier messages of this conversation could not be read.");
            ChatTranscript whole = *held->transcript;
            const auto& all = held->earlier->whole->messages;
            const std::size_t earlier = all.size() - std::min(all.size(), held->shownFromFile);
            whole.messages.insert(whole.messages.begin(), all.begin(),
                                  all.begin() + static_cast<std::ptrdiff_t>(earlier));
            summary = chats.save(whole, held->encoded.get());
          } else {
            summary = chats.save(*held->transcript, held->encoded.get());
          }
        } catch (const std::exception& e) {
          error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, id, written, summary = std::move(summary), error] {
              if (summary) {
                if (chat_.id == id) {
                  // Messages are only ever added, the earlier ones of an opened conversation too.
                  savedMessages_ = std::max(savedMessages_, written);
                  setSaveError(std::nullopt);
                }
                return putInList(*summary);
              }
              // Nothing was written: the next save of this conversation tries again.
              if (chat_.id == id) {
                chat_.messages.clear();
                savedTitle_.clear();
                setSaveError(error);
              }
              model_.append(QStringLiteral("Could not save the conversation: ") + error);
            },
            Qt::QueuedConnection);
      });
}

void Conversations::setSaveError(const std::optional<QString>& error) {
  if (saveError_ == error) return;
  saveError_ = error;
  emit saveErrorChanged();
}

void Conversations::retrySave() {
  persist(true);
}

std::size_t Conversations::unsavedMessages() const {
  const auto shown = static_cast<std::size_t>(std::count_if(
      messages_.begin(), messages_.end(), [](const Message& message) { return !message.text.empty(); }));
  return shown - std::min(shown, savedMessages_);
}

void Conversations::whenSavesDone(std::function<void()> then) {
  // After the results of the writes, which are queued before it.
  files_->whenWritten([this, then = std::move(then)]() mutable {
    QMetaObject::invokeMethod(this, std::move(then), Qt::QueuedConnection);
  });
}

bool Conversations::saving() const {
  return files_->writing();
}

bool Conversations::waitForWrites(int msecs) {
  return files_->waitWritten(msecs);
}

void Conversations::releaseHeld() {
  if (!heldQuestion_) return;
  const QString question = *heldQuestion_;
  heldQuestion_.reset();
  emit heldQuestionChanged();
  send(question);
}

void Conversations::resetTo(ChatTranscript transcript, std::vector<Message> messages) {
  cancelOpening();
  chat_ = std::move(transcript);
  savedTitle_.clear();
  messages_ = std::move(messages);
  savedMessages_ = 0;
  encoded_ = std::make_shared<ChatStore::Encoded>();
  partial_ = false;
  opened_.reset();
  warm_.clear();
  setOpenFailure(std::nullopt);
  setSaveError(std::nullopt);
  setBusy(false);
  emit chatChanged();
  bump();
  releaseHeld();
}

void Conversations::newChat() {
  supersede();
  stopVoice();
  persist(false);
  if (agent_) agent_->reset();
  resetTo(ChatTranscript::make(std::string(untitled)), {});
}

void Conversations::cancelOpening() {
  if (!opening_) return;
  opening_->stop.request_stop();
  opening_.reset();
  emit openingChanged();
}

void Conversations::setOpenFailure(std::optional<OpenFailure> failure) {
  if (!failure && !openFailure_) return;
  openFailure_ = std::move(failure);
  emit openingChanged();
}

std::optional<QString> Conversations::unreadable(const UUID& id) const {
  const auto it = unreadable_.find(id);
  if (it == unreadable_.end()) return std::nullopt;
  return it->second;
}

void Conversations::openChat(const UUID& id) {
  if (id == chat_.id) {
    // The current one chosen again while another was read, or said to be unreadable: that one is
    // dropped and this one shows, with a question held for the other.
    if (opening_ && !opening_->shown) {
      cancelOpening();
      releaseHeld();
    }
    setOpenFailure(std::nullopt);
    return;
  }
  if (opening_ && opening_->id == id) return;
  auto chats = store();
  if (!chats) return;
  cancelOpening();
  // Read on the files' worker, after the saves asked so far (its own among them): the newest
  // messages are shown as soon as they are read, the earlier ones follow. Another conversation
  // chosen before the newest are shown stops the read.
  const std::uint64_t generation = ++opens_;
  opening_ = Opening{id, generation, {}};
  setOpenFailure(std::nullopt);
  emit openingChanged();
  auto opened = std::make_shared<Opened>();
  auto encoded = std::make_shared<ChatStore::Encoded>();
  files_->post([this, chats = *chats, id, generation, opened, encoded, stop = opening_->stop.get_token(),
                after = options_.afterNewest, before = options_.beforeRead] {
    if (before) before(id);
    // Dropped before it began (another row chosen meanwhile, as the arrow keys do, or a quit): nothing is
    // read.
    if (stop.stop_requested()) return;
    bool shownNewest = false;
    opened->whole = chats.load(
        id, encoded.get(), newestFirst,
        [&](const ChatTranscript& newest) {
          shownNewest = true;
          opened->warm = newestCharts(newest);
          QMetaObject::invokeMethod(
              this,
              [this, generation, newest, opened, encoded] {
                showOpened(generation, newest, opened, encoded);
              },
              Qt::QueuedConnection);
          if (after) after(id);
        },
        stop);
    // Handed over with the newest messages, or else now with the whole.
    if (opened->whole && !shownNewest && !stop.stop_requested()) opened->warm = newestCharts(*opened->whole);
    if (!opened->whole && !stop.stop_requested()) opened->failure = whyUnreadable(chats.fileURL(id), stop);
    QMetaObject::invokeMethod(
        this, [this, generation, opened, encoded] { finishOpening(generation, opened, encoded); },
        Qt::QueuedConnection);
  });
}

void Conversations::showOpened(std::uint64_t generation, const ChatTranscript& newest,
                               const std::shared_ptr<const Opened>& opened,
                               const std::shared_ptr<ChatStore::Encoded>& encoded) {
  if (!opening_ || opening_->generation != generation) return;
  opening_->shown = true;
  switchTo(newest, encoded, opened, opened->warm);
  emit openingChanged();
}

void Conversations::switchTo(const ChatTranscript& transcript,
                             const std::shared_ptr<ChatStore::Encoded>& encoded,
                             const std::shared_ptr<const Opened>& rest,
                             std::vector<std::shared_ptr<const ChatChartData::Plotted>> warm) {
  supersede();
  stopVoice();
  persist(false);
  warm_ = std::move(warm);
  chat_ = transcript;
  savedTitle_ = chat_.title;
  messages_ = transcript.messages;
  savedMessages_ = messages_.size();
  encoded_ = encoded;
  partial_ = rest != nullptr;
  opened_ = rest;
  shownFromFile_ = messages_.size();
  setOpenFailure(std::nullopt);
  setSaveError(std::nullopt);
  setBusy(false);
  if (auto agent = ensureAgent()) agent->restore(history());
  emit chatChanged();
  bump();
  releaseHeld();
}

void Conversations::finishOpening(std::uint64_t generation, const std::shared_ptr<const Opened>& opened,
                                  const std::shared_ptr<ChatStore::Encoded>& encoded) {
  if (!opening_ || opening_->generation != generation) return;
  const UUID id = opening_->id;
  opening_.reset();
  // Missing or unreadable: the current conversation stays (a shown part of it stays unsaved over),
  // the window says why the chosen one could not be read, the list marks it, and a question held
  // for it goes into the current one.
  if (!opened->whole) {
    const QString reason = opened->failure.value_or(QStringLiteral("its file could not be read."));
    unreadable_[id] = reason;
    openFailure_ = OpenFailure{id, reason, heldQuestion_.has_value()};
    emit listChanged();
    emit openingChanged();
    return releaseHeld();
  }
  if (unreadable_.erase(id) > 0) emit listChanged();
  emit openingChanged();
  const ChatTranscript& whole = *opened->whole;
  if (partial_ && chat_.id == id) {
    const std::size_t earlier = whole.messages.size() - std::min(whole.messages.size(), shownFromFile_);
    const auto first = whole.messages.begin();
    const auto last = first + static_cast<std::ptrdiff_t>(earlier);
    messages_.insert(messages_.begin(), first, last);
    chat_.messages.insert(chat_.messages.begin(), first, last);
    savedMessages_ += earlier;
    partial_ = false;
    opened_.reset();
    // A question asked meanwhile is answered with the history it was asked with; the whole
    // history follows once it ends.
    if (busy_)
      restoreAfterRun_ = true;
    else if (auto agent = ensureAgent())
      agent->restore(history());
    emit chatChanged();
    bump();
    return;
  }
  switchTo(whole, encoded, nullptr, opened->warm);
}

void Conversations::deleteChat(const UUID& id) {
  auto chats = store();
  files_->drop(id);
  unreadable_.erase(id);
  if (openFailure_ && openFailure_->id == id) setOpenFailure(std::nullopt);
  if (opening_ && opening_->id == id) {
    cancelOpening();
    releaseHeld();
  }
  if (chats) {
    files_->postWrite([this, chats = *chats, id] {
      chats.remove(id);
      // A save that was being written when the delete was asked has put its entry back meanwhile.
      QMetaObject::invokeMethod(
          this, [this, id] { dropFromList(id); }, Qt::QueuedConnection);
    });
  }
  if (id == chat_.id) {
    supersede();
    stopVoice();
    if (agent_) agent_->reset();
    resetTo(ChatTranscript::make(std::string(untitled)), {});
  }
  if (chats)
    dropFromList(id);
  else
    setList({});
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
  // Read and written on the files' worker, after every save asked before.
  files_->postWrite([this, chats = *chats, id, title = trimmed.toStdString()] {
    // Its messages are written again from the text they were read from.
    ChatStore::Encoded kept;
    auto loaded = chats.load(id, &kept);
    if (!loaded) return;
    loaded->title = title;
    try {
      const ChatStore::Summary summary = chats.save(*loaded, &kept);
      QMetaObject::invokeMethod(
          this, [this, summary] { putInList(summary); }, Qt::QueuedConnection);
    } catch (const std::exception&) {
      // Nothing changed on disk; the list stays as it is.
    }
  });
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
  // After the file work asked so far; the store reads only the files it does not know as they are.
  files_->wait(-1);
  ++listsAsked_;  // a list still on its way from the worker is older than this one
  auto chats = store();
  setList(chats ? files_->list(*chats) : Listed{});
}

void Conversations::listInBackground(std::function<void()> then) {
  auto chats = store();
  if (!chats) {
    setList({});
    if (then) then();
    return;
  }
  // Reading every saved conversation takes time that grows with them: the window says it reads.
  const std::uint64_t asked = ++listsAsked_;
  if (!listing_) {
    listing_ = true;
    if (list_.empty()) emit listChanged();
  }
  files_->post([this, files = files_.get(), chats = *chats, asked, then = std::move(then)]() mutable {
    auto listed = files->list(chats);
    QMetaObject::invokeMethod(
        this,
        [this, asked, listed = std::move(listed), then = std::move(then)]() mutable {
          if (asked == listsAsked_) setList(std::move(listed));
          if (then) then();
        },
        Qt::QueuedConnection);
  });
}

void Conversations::setList(Listed listed) {
  listing_ = false;
  // Those read are no longer unreadable; one that could not be read keeps the title it was listed
  // under before (while it could be read).
  for (ChatStore::Summary& summary : listed.summaries) {
    const auto why = listed.unreadable.find(summary.id);
    if (why == listed.unreadable.end()) {
      unreadable_.erase(summary.id);
      continue;
    }
    unreadable_.insert_or_assign(summary.id, why->second);
    for (const ChatStore::Summary& before : list_)
      if (before.id == summary.id) summary.title = before.title;
  }
  list_ = std::move(listed.summaries);
  emit listChanged();
}

void Conversations::putInList(const ChatStore::Summary& summary) {
  std::erase_if(list_, [&](const ChatStore::Summary& s) { return s.id == summary.id; });
  // Newest first: the entry goes before the first one that is not newer.
  const auto at = std::find_if(list_.begin(), list_.end(), [&](const ChatStore::Summary& s) {
    return !(s.updatedAt > summary.updatedAt);
  });
  list_.insert(at, summary);
  emit listChanged();
}

void Conversations::dropFromList(const UUID& id) {
  if (std::erase_if(list_, [&](const ChatStore::Summary& s) { return s.id == id; }) > 0) emit listChanged();
}

void Conversations::afterOpen() {
  const LaunchOptions& options = model_.launchOptions();
  listInBackground([this, openNewest = options.has(QStringLiteral("chat"))] {
    if (openNewest && !list_.empty()) openChat(list_.front().id);
  });
  if (auto demo = options.text(QStringLiteral("voiceDemo")); demo && !demo->isEmpty()) {
    voiceDemoFile_ = toPath(*demo);
    QTimer::singleShot(model_.pause(1500), this, &Conversations::startVoice);
  }
  if (auto ask = options.text(QStringLiteral("ask")); ask && !ask->isEmpty()) send(*ask);
}

void Conversations::prepareToQuit() {
  // The conversation it was held for never showed and is not read any further: the question
  // goes back to the composer rather than into another conversation or nowhere.
  if (heldQuestion_) {
    const QString question = *heldQuestion_;
    heldQuestion_.reset();
    emit heldQuestionChanged();
    emit questionReturned(question);
  }
  cancelOpening();
  supersede();
  stopVoice();
  persist(false);
}

}  // namespace orvane::app
