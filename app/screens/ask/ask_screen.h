#pragma once

// The Ask screen: the saved conversations beside the current one, a welcome page with suggested
// questions before the first question, then the transcript; under it the voice error bar, the
// voice bar while a voice conversation runs, and the composer. View state only; every action is a
// call on the model.

#include <optional>
#include <vector>

#include <QWidget>

#include "core/assistant/chat_store.h"
#include "core/text/uuid.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class ConversationList;
class EmptyState;
class MessageView;
class VoiceBar;

class AskScreen : public QWidget {
  Q_OBJECT

 public:
  static const QStringList& suggestions();

  explicit AskScreen(AppModel& model, QWidget* parent = nullptr);

  // The screen's one way of sending: trimmed, refused while an answer runs or while another
  // screen is shown; the composer empties on sending.
  void send(const QString& text);
  // A link in an answer: the app's own document links open the document; a web address opens
  // only after the user saw it and agreed.
  void openLink(const QString& link);
  // Coalesces transcript updates into one relayout per frame.
  void scheduleTranscript();
  // Applies pending transcript changes now (tests, benchmarks).
  void flushTranscript();
  int transcriptRelayouts() const { return relayouts_; }
  // A message's view by position once built, else none (tests).
  MessageView* transcriptView(qsizetype index) const;
  // Where a message lies in the transcript's column: its view's geometry once built, else its
  // share of the spacer that stands in for its run of unbuilt messages (tests).
  QRect transcriptArea(qsizetype index) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHistory();
  QWidget* buildWelcome();
  void fitWelcome();
  QWidget* buildTranscript();
  QWidget* buildErrorBar();
  QWidget* buildComposer();
  QWidget* buildOpenFailureBar();
  // An orange bar with a warning symbol and a wrapping text, for what went wrong beside the page.
  QWidget* noteBar(const QString& name, QLabel*& text);
  void refreshHistory();
  // What the content shows: the welcome page, the transcript, that a conversation opens, or why
  // the chosen one could not be read.
  int contentPage() const;
  void refreshOpening();
  void refreshState();
  void refreshTranscript();
  // Builds the views of the messages in or near the visible part of the transcript, keeping what
  // the user reads where it is (or the end in view, near the end).
  // `held`: the message the reader's view starts in and how far above the view's top its own top
  // lies, kept from before the messages changed.
  void buildVisible(std::optional<std::pair<qsizetype, int>> held = std::nullopt);
  void scheduleBuild();
  // Puts the views and one spacer per run of unbuilt messages into the column, in order.
  void arrange();
  int estimatedHeight(const ChatTranscript::Message& message, int width) const;
  // Estimates the unbuilt messages that are new, grew or must fit another width; true when an
  // estimate changed.
  bool updateEstimates();
  MessageView* makeView(std::size_t index);
  // Lets go of the views far from the visible part, keeping their heights as they were measured;
  // true when any went.
  bool releaseDistant();
  void scrollToEnd();
  void rename(const UUID& id, const QString& title);

  AppModel& model_;
  QWidget* history_;
  ConversationList* list_;
  QWidget* historyLoading_ = nullptr;
  EmptyState* unreadablePage_ = nullptr;
  QWidget* openFailureBar_ = nullptr;
  QLabel* openFailureText_ = nullptr;
  QStackedWidget* content_;
  QScrollArea* scroll_ = nullptr;
  QWidget* column_;
  QVBoxLayout* messages_;
  // One entry per message, in order: its view once it came near the visible area; until then
  // the height it is expected to take, counted into the spacer of its run.
  struct Entry {
    UUID id;
    MessageView* view = nullptr;
    int estimate = 0;
    // What the estimate was made from: a streamed or reopened message is estimated again.
    std::size_t textSize = 0;
    std::size_t stepCount = 0;
    QWidget* spacer = nullptr;  // of its run, while unbuilt
    int offset = 0;             // its top within that spacer
    // The width the estimate was measured at, by a view since let go of; 0 for a guess.
    int measuredWidth = 0;
    bool stepsShown = false;  // the reader's opened step list, for the view made again
  };
  std::vector<Entry> entries_;
  // The column's widgets in order: the views and the spacers between them.
  QList<QWidget*> items_;
  QList<QWidget*> spacers_;  // made once, reused as runs come and go
  int estimateWidth_ = 0;    // the viewport width the estimates were made for
  bool building_ = false;
  bool buildScheduled_ = false;
  QWidget* errorBar_;
  QLabel* errorText_;
  QPushButton* privacyButton_;
  VoiceBar* voiceBar_;
  QPlainTextEdit* composer_ = nullptr;
  QToolButton* voiceButton_;
  QToolButton* sendButton_;
  QToolButton* stopButton_;
  QPushButton* welcomeVoice_;
  QLabel* modelLine_;
  QScrollArea* welcomeScroll_ = nullptr;
  QLabel* welcomeDescription_ = nullptr;
  QWidget* welcomeGrid_ = nullptr;
  QTimer* frame_;
  // What the transcript last showed: another conversation, or a new question in it, takes the
  // view to the end.
  std::optional<UUID> shownChat_;
  std::optional<UUID> lastQuestion_;
  // The view follows the end: true while the reader is at it, false from any move away from it.
  bool nearBottom_ = true;
  int relayouts_ = 0;
};

}  // namespace orvane::app
