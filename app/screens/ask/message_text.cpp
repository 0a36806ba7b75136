#include "screens/ask/message_text.h"
#include "kit/plural.h"

#include <limits>

#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

namespace orvane::app::MessageText {

QString displayText(const QString& text) {
  const qsizetype at = text.lastIndexOf(QStringLiteral("Follow-ups:"), -1, Qt::CaseInsensitive);
  if (at < 0) return text;
  QString head = text.left(at);
  const auto strip = [](QChar c) { return c.isSpace() || c == u'*'; };
  qsizetype start = 0, end = head.size();
  while (start < end && strip(head[start])) ++start;
  while (end > start && strip(head[end - 1])) --end;
  return head.mid(start, end - start);
}

QString bulletLines(const QString& text) {
  QStringList lines = text.split(u'\n');
  for (QString& line : lines) {
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == u' ') ++spaces;
    const QString rest = line.mid(spaces);
    if (rest.startsWith(QStringLiteral("- ")) || rest.startsWith(QStringLiteral("* ")))
      line = QStringLiteral("    ").repeated(spaces / 2) + QStringLiteral("\u2022  ") + rest.mid(2);
  }
  return lines.join(u'\n');
}

namespace {

// Inline Markdown over one text: a small recursive parser of the constructs the assistant writes.
class InlineParser {
 public:
  explicit InlineParser(const QString& text) : text_(text) {}

  QList<Span> parse() {
    run(0, text_.size(), Span{});
    return spans_;
  }

 private:
  void add(const QString& piece, const Span& style) {
    if (piece.isEmpty()) return;
    if (!spans_.isEmpty()) {
      Span& last = spans_.last();
      if (last.strong == style.strong && last.emphasis == style.emphasis && last.code == style.code &&
          last.link == style.link) {
        last.text += piece;
        return;
      }
    }
    Span span = style;
    span.text = piece;
    spans_.append(span);
  }

  // The closing marker of a run that starts at `from`, within the same line for emphasis.
  qsizetype closing(const QString& marker, qsizetype from, qsizetype end) const {
    for (qsizetype i = from; i + marker.size() <= end; ++i) {
      if (text_[i] == u'\\') {
        ++i;
        continue;
      }
      if (text_[i] == u'`') {
        const qsizetype close = text_.indexOf(u'`', i + 1);
        if (close >= 0 && close < end) i = close;
        continue;
      }
      if (QStringView(text_).mid(i, marker.size()) == marker && i > from && !text_[i - 1].isSpace()) return i;
    }
    return -1;
  }

  void run(qsizetype from, qsizetype end, const Span& style) {
    QString plain;
    qsizetype i = from;
    while (i < end) {
      const QChar c = text_[i];
      if (c == u'\\' && i + 1 < end && QStringLiteral("\\`*_[]()#+-.!<>").contains(text_[i + 1])) {
        plain += text_[i + 1];
        i += 2;
        continue;
      }
      if (c == u'`') {
        const qsizetype close = text_.indexOf(u'`', i + 1);
        if (close > i + 1 && close < end) {
          add(plain, style);
          plain.clear();
          Span code = style;
          code.code = true;
          add(text_.mid(i + 1, close - i - 1), code);
          i = close + 1;
          continue;
        }
      }
      if ((c == u'*' || c == u'_') && i + 1 < end) {
        const bool doubled = text_[i + 1] == c;
        const QString marker = doubled ? QString(2, c) : QString(c);
        const qsizetype inner = i + marker.size();
        // An opening marker is followed by a non-space; "_" inside a word stays literal.
        const bool opens = inner < end && !text_[inner].isSpace() &&
                           !(c == u'_' && i > from && text_[i - 1].isLetterOrNumber());
        const qsizetype close = opens ? closing(marker, inner, end) : -1;
        if (close > inner) {
          add(plain, style);
          plain.clear();
          Span inside = style;
          (doubled ? inside.strong : inside.emphasis) = true;
          run(inner, close, inside);
          i = close + marker.size();
          continue;
        }
      }
      if (c == u'[' && style.link.isEmpty()) {
        const qsizetype labelEnd = text_.indexOf(QStringLiteral("]("), i + 1);
        const qsizetype newline = text_.indexOf(u'\n', i + 1);
        if (labelEnd > i && labelEnd < end && (newline < 0 || newline > labelEnd)) {
          const qsizetype targetEnd = text_.indexOf(u')', labelEnd + 2);
          const QString target =
              targetEnd > 0 ? text_.mid(labelEnd + 2, targetEnd - labelEnd - 2).trimmed() : QString();
          if (targetEnd > 0 && targetEnd < end && !target.isEmpty() && !target.contains(u' ') &&
              !target.contains(u'\n')) {
            add(plain, style);
            plain.clear();
            Span link = style;
            link.link = target;
            if (labelEnd > i + 1) {
              run(i + 1, labelEnd, link);
            } else {
              add(target, link);
            }
            i = targetEnd + 1;
            continue;
          }
        }
      }
      plain += c;
      ++i;
    }
    add(plain, style);
  }

  const QString& text_;
  QList<Span> spans_;
};

}  // namespace

QList<Span> inlineMarkdown(const QString& text) {
  const QString prepared = bulletLines(text);
  return InlineParser(prepared).parse();
}

QList<SourceRef> sources(const QString& text) {
  static const QStringList prefixes = {QStringLiteral("orvane://doc/"), QStringLiteral("tessary://doc/"),
                                       QStringLiteral("pellory://doc/")};
  QList<SourceRef> list;
  qsizetype from = 0;
  while (true) {
    qsizetype best = -1, bestLength = 0;
    for (const QString& prefix : prefixes) {
      const qsizetype at = text.indexOf(prefix, from);
      if (at >= 0 && (best < 0 || at < best)) {
        best = at;
        bestLength = prefix.size();
      }
    }
    if (best < 0) return list;
    qsizetype i = best + bestLength;
    const qsizetype idStart = i;
    while (i < text.size() && text[i].isLetterOrNumber()) ++i;
    const QString id = text.mid(idStart, i - idStart);
    std::optional<int> page;
    if (QStringView(text).mid(i).startsWith(u"?page=")) {
      qsizetype j = i + 6;
      while (j < text.size() && text[j].isDigit()) ++j;
      bool ok = false;
      const int value = text.mid(i + 6, j - i - 6).toInt(&ok);
      if (ok) page = value;
    }
    const bool known = std::any_of(list.begin(), list.end(), [&](const SourceRef& s) { return s.id == id; });
    if (!id.isEmpty() && !known) list.append({id, page});
    from = best + bestLength;
  }
}

LinkTarget linkTarget(const QString& link) {
  LinkTarget target;
  const QUrl url(link, QUrl::StrictMode);
  if (!url.isValid()) return target;
  const QString scheme = QUrl(link).scheme();
  // QUrl lower-cases schemes; the app's own links must be written exactly.
  const QString written = link.left(link.indexOf(u':'));
  if (written == QStringLiteral("orvane") || written == QStringLiteral("tessary") ||
      written == QStringLiteral("pellory")) {
    if (url.host() != QStringLiteral("doc")) return target;
    const QString id = url.path().section(u'/', -1);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
    if (!hex.match(id).hasMatch()) return target;
    target.kind = LinkTarget::Kind::document;
    target.id = id;
    const QUrlQuery query(url);
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
      if (key != QStringLiteral("page")) continue;
      static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
      if (integer.match(value).hasMatch()) {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        const bool negative = value.startsWith(u'-');
        // A page beyond any document still opens it, at its last or first page.
        const qlonglong clamped = ok ? std::clamp<qlonglong>(number, 1, std::numeric_limits<int>::max())
                                     : (negative ? 1 : std::numeric_limits<int>::max());
        target.page = static_cast<int>(clamped);
      }
      break;
    }
    return target;
  }
  if ((scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty()) {
    target.kind = LinkTarget::Kind::web;
    target.url = url;
  }
  return target;
}

QString stepHeader(const std::vector<ChatStep>& steps, bool busy, bool textEmpty) {
  if (steps.empty()) return busy && textEmpty ? QStringLiteral("Thinking\u2026") : QString();
  if (busy && textEmpty) return QString::fromStdString(steps.back().summary);
  const auto n = static_cast<qsizetype>(steps.size());
  return QStringLiteral("Looked up ") + Fmt::counted(n, QStringLiteral("thing"));
}

QString icon(const QString& tool) {
  if (tool == QStringLiteral("sql_query")) return QStringLiteral("tablecells");
  if (tool == QStringLiteral("search_records")) return QStringLiteral("magnifyingglass");
  if (tool == QStringLiteral("read_pages")) return QStringLiteral("doc.text.magnifyingglass");
  if (tool == QStringLiteral("make_chart")) return QStringLiteral("chart.xyaxis.line");
  return QStringLiteral("wrench");
}

QString voiceLabel(AppModel::VoiceState state, bool pushToTalk, bool muted) {
  using State = AppModel::VoiceState;
  switch (state) {
    case State::off:
      return {};
    case State::connecting:
      return QStringLiteral("Connecting\u2026");
    case State::listening:
      if (pushToTalk) return QStringLiteral("Ready \u2014 hold the button to talk");
      return muted ? QStringLiteral("Microphone muted") : QStringLiteral("Listening");
    case State::hearing:
      return QStringLiteral("Hearing you\u2026");
    case State::thinking:
      return QStringLiteral("Looking it up\u2026");
    case State::speaking:
      return QStringLiteral("Speaking \u2014 just start talking to interrupt");
  }
  return {};
}

QString summaryLine(const QString& relativeTime, qint64 messageCount) {
  return relativeTime + QStringLiteral(" \u00B7 ") + Fmt::counted(messageCount, QStringLiteral("message"));
}

}  // namespace orvane::app::MessageText
