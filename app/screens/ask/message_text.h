#pragma once

// What the Ask screen makes of an answer's text, with no widgets: the shown text (without its
// follow-up block), the bullet lines, our own inline Markdown (emphasis, strong, code, links; no
// HTML, block syntax stays literal), the cited documents, the links that may act, the step
// header, the step icons and the voice bar's state line.

#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QUrl>

#include "core/assistant/chat_records.h"
#include "model/app_model.h"

namespace orvane::app::MessageText {

// The text before the last "Follow-ups:" (any case) trimmed of white space and asterisks, or the
// whole text unchanged when it has none.
QString displayText(const QString& text);

// "- " and "* " items as "•  " lines, indented by four spaces per two leading spaces.
QString bulletLines(const QString& text);

// One run of inline Markdown.
struct Span {
  QString text;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  QString link;  // the target as written; empty when the run is no link
  bool operator==(const Span&) const = default;
};
// The bullet lines parsed as inline Markdown; everything else, markup without a partner included,
// stays literal text. Line breaks and runs of spaces are kept. Linear in the text: `steps`, when
// given, receives the parser's count of character visits.
QList<Span> inlineMarkdown(const QString& text, qint64* steps = nullptr);

// A document cited by an app link.
struct SourceRef {
  QString id;
  std::optional<int> page;
  bool operator==(const SourceRef&) const = default;
};
// The documents the text cites through orvane://, tessary:// and pellory:// links, in order of
// first citation, each once (the page of its first citation).
QList<SourceRef> sources(const QString& text);

// What activating a link does.
struct LinkTarget {
  enum class Kind { document, web, none } kind = Kind::none;
  QString id;               // a document id of 16 lower-case hex digits
  std::optional<int> page;  // clamped to 1…int max
  QUrl url;                 // an http(s) address, opened only after asking
};
LinkTarget linkTarget(const QString& link);

// The collapsed header of an answer's tool steps.
QString stepHeader(const std::vector<ChatStep>& steps, bool busy, bool textEmpty);
// The symbol shown before a tool step.
QString icon(const QString& tool);

// The voice bar's state line.
QString voiceLabel(AppModel::VoiceState state, bool pushToTalk, bool muted);

// "3 min ago · 4 messages"-style second line of a saved conversation.
QString summaryLine(const QString& relativeTime, qint64 messageCount);

}  // namespace orvane::app::MessageText
