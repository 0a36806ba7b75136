#pragma once

// The Ask screen: the saved conversations beside the current one, a welcome page with suggested
// questions before the first question, then the transcript; under it the voice error bar, the
// voice bar while a voice conversation runs, and the composer. View state only; every action is a
// call on the model.

#include <QHash>
#include <QWidget>

#include "core/assistant/chat_store.h"
#include "core/text/uuid.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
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
  // The transcript's entry for a message by position: its view once built, else a placeholder
  // as tall as the view is expected to be (tests).
  QWidget* transcriptSlot(qsizetype index) const { return slots_.value(index); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHistory();
  QWidget* buildWelcome();
  QWidget* buildTranscript();
  QWidget* buildErrorBar();
  QWidget* buildComposer();
  void refreshHistory();
  void refreshState();
  void refreshTranscript();
  // Builds the views of the messages in or near the visible part of the transcript, keeping what
  // the user reads where it is (or the end in view, near the end).
  void buildVisible();
  void scheduleBuild();
  int estimatedHeight(const ChatTranscript::Message& message) const;
  void scrollToEnd();
  void rename(const UUID& id, const QString& title);

  AppModel& model_;
  QWidget* history_;
  QListWidget* list_;
  QStackedWidget* content_;
  QScrollArea* scroll_;
  QWidget* column_;
  QVBoxLayout* messages_;
  // One entry per message, in order: its view, or a placeholder until it comes near the view.
  QList<QWidget*> slots_;
  QHash<QString, QWidget*> slotsById_;
  QHash<QString, MessageView*> views_;
  bool building_ = false;
  bool buildScheduled_ = false;
  QWidget* errorBar_;
  QLabel* errorText_;
  QPushButton* privacyButton_;
  VoiceBar* voiceBar_;
  QPlainTextEdit* composer_;
  QToolButton* voiceButton_;
  QToolButton* sendButton_;
  QToolButton* stopButton_;
  QPushButton* welcomeVoice_;
  QLabel* modelLine_;
  QTimer* frame_;
  std::size_t shownCount_ = 0;
  bool nearBottom_ = true;
  int relayouts_ = 0;
};

}  // namespace orvane::app
