#pragma once

// The conversation with the assistant: the current transcript, typed runs through the core agent
// (streamed into the transcript, guarded by a run id so a stopped or superseded run never writes
// into the busy state or another conversation), the saved conversations and their export, and the
// voice conversation that shares the transcript (voice_conversation.cpp). GUI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "core/assistant/chat_store.h"
#include "core/assistant/realtime_client.h"
#include "core/text/uuid.h"
#include "model/task_runner.h"

namespace orvane {
class ChatAgent;
}  // namespace orvane

namespace orvane::app {

class AppModel;
namespace ChatChartData {
struct Plotted;
}  // namespace ChatChartData
class VoiceEngine;

// What both conversations, typed and spoken, say when no API key is set.
inline constexpr char kNoKey[] = "Add your OpenAI API key in Settings (Ctrl+,) first.";

class Conversations : public QObject {
  Q_OBJECT

 public:
  using Message = ChatTranscript::Message;

  // The untitled marker: a conversation that still carries it is named after its first question.
  static constexpr std::string_view untitled = "New conversation";
  static constexpr std::size_t savedTitleCharacters = 70;
  static constexpr std::size_t exportNameCharacters = 60;
  // How many of a saved conversation's newest messages are shown before the earlier ones are read.
  static constexpr std::size_t newestFirst = 40;

  // What a test or the demo replaces: the server address of the agent and of the voice client, the
  // audio output (none: a sink that only drains at real time), the microphone question and the
  // look for an input device that opens.
  struct Options {
    std::string baseURL;
    bool nullAudioOutput = false;
    std::function<bool()> microphoneAllowed;
    std::function<bool()> microphoneConnected;
    // Called on the files' worker before a conversation is written (a test holds the write there).
    std::function<void(const UUID&)> beforeWrite;
    // Called on the files' worker once an opened conversation's newest messages are handed over,
    // before the earlier ones are (a test holds them there).
    std::function<void(const UUID&)> afterNewest;
    // Called on the files' worker before a conversation is read for opening.
    std::function<void(const UUID&)> beforeRead;
  };

  explicit Conversations(AppModel& model, QObject* parent = nullptr);
  ~Conversations() override;
  void setOptions(Options options) { options_ = std::move(options); }

  const ChatTranscript& chat() const { return chat_; }
  const std::vector<Message>& messages() const { return messages_; }
  bool busy() const { return busy_; }
  // Increased after every change the transcript follows (pieces, steps, turns, switches).
  std::int64_t revision() const { return revision_; }
  // The saved conversations, newest first; one whose file could not be read is among them by its
  // file's time, titled by the file's name unless it was listed readable before (unreadable()
  // says why).
  const std::vector<ChatStore::Summary>& list() const { return list_; }
  // The saved conversations are being read for the list, and none is listed yet.
  bool listing() const { return listing_ && list_.empty(); }

  // A typed question: a run, a typed turn of the voice conversation, or an error reply.
  void send(const QString& question);
  // The stop button: the running answer ends as stopped.
  void stop();
  // Waits at most `msecs`, without handling events, for the workers of the runs to end; what they
  // hand back still arrives on this thread afterwards. True when none is left running.
  bool waitForWorkers(int msecs) { return runs_.waitForDone(msecs); }
  // Waits at most `msecs`, without handling events, for the saves, renames, deletes and listings
  // asked for so far to reach the disk; the list follows once their results arrive on this thread.
  bool waitForFiles(int msecs);
  // Calls `then` on this thread once the saves, renames and deletes asked so far are done (the
  // newest snapshot of each conversation written), without holding this thread meanwhile; reads
  // are not waited for.
  void whenSavesDone(std::function<void()> then);
  // Whether a save, rename or delete is still on its way to the disk.
  bool saving() const;
  // Waits at most `msecs`, without handling events, for the saves, renames and deletes; true when
  // none is left.
  bool waitForWrites(int msecs);
  void newChat();
  // Reads the saved conversation on the files' worker and makes it current once its newest
  // messages are read (chatChanged, revisionChanged); the earlier ones are put before them when
  // read (revisionChanged again). Choosing another conversation before it shows drops the read.
  void openChat(const UUID& id);
  // The saved conversation being read for openChat, until it is shown whole.
  std::optional<UUID> opening() const { return opening_ ? std::optional(opening_->id) : std::nullopt; }
  // The conversation chosen whose newest messages are not read yet: the window says it is opening.
  std::optional<UUID> openingUnseen() const {
    return opening_ && !opening_->shown ? std::optional(opening_->id) : std::nullopt;
  }
  // A chosen conversation that could not be read: which, and why as a sentence. `asked` once a
  // question went into the conversation shown instead.
  struct OpenFailure {
    UUID id;
    QString reason;
    bool asked = false;
  };
  // The last opening that failed, until another conversation shows or is chosen, or it is dismissed.
  const std::optional<OpenFailure>& openFailure() const { return openFailure_; }
  void dismissOpenFailure() { setOpenFailure(std::nullopt); }
  // Why a listed conversation could not be read when it was last listed or chosen; nothing once it
  // was read.
  std::optional<QString> unreadable(const UUID& id) const;
  // A question sent while a conversation opened and showed nothing yet: it is held and sent into
  // the conversation shown next (the opened one, or the current one when the opening fails).
  const std::optional<QString>& heldQuestion() const { return heldQuestion_; }
  // How many messages of the current conversation its saves have encoded; the others were written
  // from the text kept from an earlier save or from the file they were read from.
  std::size_t messagesEncoded() const { return encoded_->encodings(); }
  // Why the last save of the current conversation failed; nothing once a save of it succeeds.
  const std::optional<QString>& saveError() const { return saveError_; }
  // Saves the current conversation again after a failure.
  void retrySave();
  // How many messages shown of the current conversation its last good save did not write.
  std::size_t unsavedMessages() const;
  void deleteChat(const UUID& id);
  void renameChat(const UUID& id, const QString& title);
  // Saves the current conversation when it holds a question (always when forced, else only while
  // saving conversations is on), from a snapshot written on the files' worker; its entry in the
  // list follows once it is written.
  void persist(bool force);
  // The conversation as shown, for copying and export; an unsaved one is titled by its question.
  ChatTranscript currentTranscript() const;
  QString markdown() const;
  // The file name offered for the export: no path separators or line breaks, at most 60
  // characters, ".md".
  QString suggestedExportName() const;
  // Writes the Markdown of the conversation; the error's sentence on failure.
  std::optional<QString> exportTo(const std::filesystem::path& file) const;
  // Reads the saved conversations again now, once the file work asked so far is done; files the
  // store wrote or read before and that have not changed since are not read again.
  void reloadList();
  // The launch hooks after a library opened: "chat", "voiceDemo", the stored "ask" question.
  void afterOpen();
  // Before quitting: an opening stops, a question held for it goes back (questionReturned), the
  // voice conversation ends and the conversation is saved.
  void prepareToQuit();

  // ---- The voice conversation (voice_conversation.cpp) ----
  void startVoice();
  void stopVoice();
  void setTalking(bool talking);
  bool talking() const { return talking_; }
  void setMuted(bool muted);
  bool muted() const { return muted_; }
  float inLevel() const { return inLevel_; }
  float outLevel() const { return outLevel_; }
  const std::optional<QString>& voiceError() const { return voiceError_; }
  void setVoiceError(const std::optional<QString>& error);
  std::optional<std::filesystem::path> voiceDemoFile() const { return voiceDemoFile_; }
  void setVoiceDemoFile(std::optional<std::filesystem::path> file) { voiceDemoFile_ = std::move(file); }
  // The running engine (tests read its counters).
  VoiceEngine* engine() const { return engine_.get(); }

 signals:
  void revisionChanged();
  void busyChanged();
  void listChanged();
  void chatChanged();
  void voiceChanged();
  void levelsChanged();
  // The last save of the current conversation failed, or a save of it succeeded after that.
  void saveErrorChanged();
  void heldQuestionChanged();
  // An opening began, showed its newest messages or ended; or its failure changed.
  void openingChanged();
  // A held question that can no longer be sent, for the composer to show again.
  void questionReturned(const QString& question);

 private:
  // The work on the conversation files: one job after another on a thread of its own.
  class Files;
  struct Opened;
  struct Opening {
    UUID id;
    std::uint64_t generation = 0;
    std::stop_source stop;
    bool shown = false;  // its newest messages are the current conversation
  };
  void cancelOpening();
  void setOpenFailure(std::optional<OpenFailure> failure);
  // Sends the held question into the conversation now current.
  void releaseHeld();
  void showOpened(std::uint64_t generation, const ChatTranscript& newest,
                  const std::shared_ptr<const Opened>& opened,
                  const std::shared_ptr<ChatStore::Encoded>& encoded);
  void finishOpening(std::uint64_t generation, const std::shared_ptr<const Opened>& opened,
                     const std::shared_ptr<ChatStore::Encoded>& encoded);
  // Makes a read conversation current; `rest` brings its earlier messages when only its newest are here.
  void switchTo(const ChatTranscript& transcript, const std::shared_ptr<ChatStore::Encoded>& encoded,
                const std::shared_ptr<const Opened>& rest,
                std::vector<std::shared_ptr<const ChatChartData::Plotted>> warm);
  void setSaveError(const std::optional<QString>& error);
  // What a listing found: the conversations read and those that could not be, with why.
  struct Listed {
    std::vector<ChatStore::Summary> summaries;
    std::map<UUID, QString> unreadable;
  };
  // The whole list, as the files' worker read it.
  void setList(Listed listed);
  // One conversation's entry after it was written, or its removal.
  void putInList(const ChatStore::Summary& summary);
  void dropFromList(const UUID& id);
  // Lists the saved conversations on the files' worker; `then` runs after the list arrived.
  void listInBackground(std::function<void()> then = {});
  struct RunState;
  void bump();
  void setBusy(bool busy);
  void supersede();
  void resetTo(ChatTranscript transcript, std::vector<Message> messages);
  void updatePlaceholder(const UUID& conversation, const UUID& placeholder,
                         const std::function<void(Message&)>& change);
  std::shared_ptr<ChatAgent> ensureAgent();
  // The store of the open library, one for as long as the library stays open: what it knows of
  // the files it wrote and read spares reading them again.
  std::optional<ChatStore> store() const;
  std::vector<std::pair<std::string, std::string>> history() const;

  // Voice.
  void handleVoice(const RealtimeClient::Event& event, const UUID& session);
  void resetVoice(bool closeClient);
  std::size_t voiceMessage(const std::string& item, const std::string& role);
  void setLevels(float in, float out);
  void afterVoiceEvent();

  AppModel& model_;
  Options options_;
  TaskRunner runs_{4};
  ChatTranscript chat_;
  // The title of the last save of `chat_` (its messages are `chat_.messages`); empty before one.
  std::string savedTitle_;
  std::vector<Message> messages_;
  bool busy_ = false;
  std::int64_t revision_ = 0;
  std::vector<ChatStore::Summary> list_;
  mutable std::optional<ChatStore> store_;
  // The file text of the current conversation's messages, kept from its saves and its reading.
  std::shared_ptr<ChatStore::Encoded> encoded_;
  std::optional<QString> saveError_;
  std::optional<Opening> opening_;
  std::optional<QString> heldQuestion_;
  std::optional<OpenFailure> openFailure_;
  // The conversations that could not be read when chosen, with the reason.
  std::map<UUID, QString> unreadable_;
  // How many of the current conversation's messages are in its file.
  std::size_t savedMessages_ = 0;
  std::uint64_t opens_ = 0;
  // Only the newest messages of the current conversation are read yet: `opened_` brings the rest,
  // and a save asked meanwhile writes them before the `shownFromFile_` newest.
  bool partial_ = false;
  std::shared_ptr<const Opened> opened_;
  std::size_t shownFromFile_ = 0;
  // The newest charts of the current conversation, converted for drawing: those read with it when
  // it was opened, then those of its last answer.
  std::vector<std::shared_ptr<const ChatChartData::Plotted>> warm_;
  // The agent gets the whole history once the run asked while only the newest messages showed ends.
  bool restoreAfterRun_ = false;
  std::unique_ptr<Files> files_;
  // Whole lists asked for so far: only the newest one is shown.
  std::uint64_t listsAsked_ = 0;
  // A whole list is on its way from the files' worker.
  bool listing_ = false;
  std::shared_ptr<ChatAgent> agent_;
  std::optional<QString> runSlot_;
  std::optional<UUID> activeRun_;

  std::optional<UUID> voiceSession_;
  std::shared_ptr<RealtimeClient> client_;
  std::shared_ptr<VoiceEngine> engine_;
  std::map<std::string, UUID> voiceItems_;
  std::vector<ChatStep> pendingSteps_;
  std::optional<QString> voiceError_;
  std::optional<std::filesystem::path> voiceDemoFile_;
  bool muted_ = false;
  bool talking_ = false;
  float inLevel_ = 0;
  float outLevel_ = 0;
};

}  // namespace orvane::app
