#pragma once

// One turn of the conversation: the user's question as a bubble on the right, or the assistant's
// answer with its tool steps, its charts, the text drawn from its inline Markdown (never as HTML),
// the cited documents as chips, a copy button and, under the newest answer, the follow-ups.

#include <functional>
#include <vector>

#include <QTextBrowser>
#include <QWidget>

#include "core/assistant/chat_store.h"
#include "kit/clickable_row.h"
#include "screens/ask/message_text.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class ChatChartView;

// Read-only text as tall as its content; links are reported, never followed by the widget.
class AnswerText : public QTextBrowser {
  Q_OBJECT

 public:
  explicit AnswerText(QWidget* parent = nullptr);
  // Fills the document from inline Markdown with plain-text runs and character formats. Only the
  // runs that differ from the text shown before are replaced, so an answer streaming in costs its
  // new pieces rather than the whole text on every frame.
  void setMarkdown(const QString& text, const QColor& colour);
  void setPlain(const QString& text);
  // As wide as its longest line up to `widest`, narrower when given less (a question's bubble);
  // long words break anywhere rather than widen the transcript.
  void hugText(int widest);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fitHeight();
  QTextCharFormat format(const MessageText::Span& span) const;

  // What the document shows, in the colours it was drawn with.
  QList<MessageText::Span> spans_;
  bool drawn_ = false;
  QColor colour_;
  QColor textColour_;
  QColor linkColour_;
  // The Markdown shown and its colour as taken from the palette, for a new appearance.
  QString markdown_;
  std::function<QColor()> liveColour_;
  int widest_ = 0;  // hugging its text up to this width; 0 fills the width it is given
};

// A question to send with one click (a suggested or a follow-up question): its text, optionally
// after a symbol, on a rounded fill.
class QuestionButton : public ClickableRow {
  Q_OBJECT

 public:
  QuestionButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
  const QString& question() const { return question_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString question_;
};

class MessageView : public QWidget {
  Q_OBJECT

 public:
  MessageView(AppModel& model, QWidget* parent = nullptr);

  void setMessage(const ChatTranscript::Message& message, bool busy, bool isLast);
  const ChatTranscript::Message& message() const { return message_; }
  // The source chips again, after the documents they name changed.
  void refreshSources();
  // Whether the list of tool steps is open; kept by the transcript while the view is let go of.
  bool stepsShown() const { return showSteps_; }
  void setStepsShown(bool shown);

 signals:
  void followUp(const QString& question);
  void linkActivated(const QString& link);
  // The reader opened or closed a part of the message (a chart's table): its height changed by
  // their hand, not by the answer growing.
  void partToggled();

 private:
  void rebuild(bool stepsChanged, bool headerChanged);
  void rebuildCharts();
  void arrangeParts();
  void buildUser();
  void buildSteps();
  void buildFooter(const QString& display);
  void clearLayout(QLayout* layout);

  AppModel& model_;
  ChatTranscript::Message message_;
  bool busy_ = false;
  bool isLast_ = false;
  bool built_ = false;
  bool showSteps_ = false;
  QVBoxLayout* column_;
  QWidget* steps_ = nullptr;
  QWidget* charts_ = nullptr;
  QList<ChatChartView*> cards_;
  QWidget* textRow_ = nullptr;
  AnswerText* text_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* user_ = nullptr;
  QList<QWidget*> parts_;  // the sections in the column, in order
};

}  // namespace orvane::app
