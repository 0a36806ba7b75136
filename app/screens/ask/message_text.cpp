/*
 * Turns an answer's raw text into what the Ask screen draws. The text is cut before its follow-up
 * block, list items become bullet lines, and a parser splits the result into styled runs. That
 * parser first builds lookup tables over the whole text, then walks it recursively, each nested
 * call covering a smaller range with the same tables. The tables are kept per thread and shared by
 * every parser on it, so one parser must be finished with before the next is made. Cited documents
 * and link targets are read by separate functions, and the short labels depend on their arguments
 * alone.
 */
#include "screens/ask/message_text.h"
#include "kit/plural.h"

#include <limits>
#include <vector>

#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

namespace orvane::app::MessageText {

QString displayText(const QString& text) {
  // The last occurrence counts, so an earlier mention of the words stays in the text. With "See
  // page 2.\n\n**Follow-ups:** …" the head ends in "\n\n**", and the trimming below leaves "See
  // page 2.".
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
    // Integer division drops an odd space: three leading spaces give one level, so "   - x"
    // becomes four spaces, the bullet and "x". The marker needs a space after it, which keeps a
    // line that starts with "**bold**" for the inline parser. Lines without a marker keep their
    // leading spaces.
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == u' ') ++spaces;
    const QString rest = line.mid(spaces);
    if (rest.startsWith(QStringLiteral("- ")) || rest.startsWith(QStringLiteral("* ")))
      line = QStringLiteral("    ").repeated(spaces / 2) + QStringLiteral("\u2022  ") + rest.mid(2);
  }
  return lines.join(u'\n');
}

namespace {

// Inline Markdown over one text in one pass. An opening marker takes the first closing marker
// after it, as a hand-written answer means it; where the next closing marker, back-tick, line
// break, "](" or ")" is comes from tables made once, so a marker that never closes costs one
// lookup instead of a scan to the end (an answer is parsed again on every streamed frame).
class InlineParser {
 public:
  explicit InlineParser(const QString& text) : text_(text), n_(text.size()) {
    // Filled from the end backwards, each entry is its own index when that character matches and
    // otherwise the entry to its right. n_ stands for "none", and the two spare entries let a
    // lookup just past the end find it. For "a`b`" the back-tick table reads 1, 1, 3, 3, 4, 4.
    const auto next = [this](std::vector<qsizetype>& at, auto matches) {
      at.assign(static_cast<std::size_t>(n_) + 2, n_);
      for (qsizetype i = n_ - 1; i >= 0; --i) {
        ++steps_;
        at[static_cast<std::size_t>(i)] = matches(i) ? i : at[static_cast<std::size_t>(i) + 1];
      }
    };
    next(nextTick_, [this](qsizetype i) { return text_[i] == u'`'; });
    next(nextBreak_, [this](qsizetype i) { return text_[i] == u'\n'; });
    next(nextParen_, [this](qsizetype i) { return text_[i] == u')'; });
    next(nextLabelEnd_,
         [this](qsizetype i) { return text_[i] == u']' && i + 1 < n_ && text_[i + 1] == u'('; });
    next(nextFilled_, [this](qsizetype i) { return !text_[i].isSpace(); });
    next(nextGap_, [this](qsizetype i) { return text_[i] == u' ' || text_[i] == u'\n'; });
    // Shifted by one: entry i + 1 covers the characters up to and including i, so looking up a
    // position gives the last non-space strictly before it.
    lastFilled_.assign(static_cast<std::size_t>(n_) + 1, -1);
    for (qsizetype i = 0; i < n_; ++i)
      lastFilled_[static_cast<std::size_t>(i) + 1] =
          text_[i].isSpace() ? lastFilled_[static_cast<std::size_t>(i)] : i;
    // Escaped characters and the insides of code spans never close emphasis.
    std::vector<bool>& hidden = tables_.hidden;
    hidden.assign(static_cast<std::size_t>(n_), false);
    // Needs nextTick_ filled, and must run before the closer tables, which read `hidden`. A
    // backslash and the character after it are skipped as a pair, so an escaped back-tick opens no
    // code span here.
    for (qsizetype i = 0; i < n_;) {
      ++steps_;
      if (text_[i] == u'\\' && i + 1 < n_) {
        hidden[static_cast<std::size_t>(i) + 1] = true;
        i += 2;
      } else if (text_[i] == u'`' && nextTick_[static_cast<std::size_t>(i) + 1] < n_) {
        const qsizetype close = nextTick_[static_cast<std::size_t>(i) + 1];
        for (qsizetype k = i + 1; k < close; ++k) hidden[static_cast<std::size_t>(k)] = true;
        i = close + 1;
      } else {
        ++i;
      }
    }
    // The kinds are "*", "**", "_" and "__" in that order; run() computes the same index. A closer
    // needs a non-space right before it, so the star in "2 * 3" closes nothing.
    for (int kind = 0; kind < 4; ++kind) {
      const QChar c = kind < 2 ? u'*' : u'_';
      const bool doubled = kind % 2 == 1;
      next(closer_[kind], [&](qsizetype i) {
        return text_[i] == c && (!doubled || (i + 1 < n_ && text_[i + 1] == c)) && i > 0 &&
               !text_[i - 1].isSpace() && !hidden[static_cast<std::size_t>(i)];
      });
    }
  }

  // Meant for one call per parser: the runs collect in spans_, which is not emptied first.
  QList<Span> parse() {
    run(0, n_, Span{}, 0);
    return spans_;
  }
  qint64 steps() const { return steps_; }

 private:
  // Deeper nesting than any answer uses stays literal, so no text can exhaust the stack.
  static constexpr int kMaxDepth = 32;

  qsizetype at(const std::vector<qsizetype>& table, qsizetype i) const {
    return table[static_cast<std::size_t>(std::min(i, n_))];
  }

  // Joins a piece to the previous run when the styles match, so neighbouring runs always differ in
  // style: "*a*_b_" gives one emphasised run "ab", not two.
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

  // The target of a link whose label ends at `labelEnd` ("](" there) and whose ")" is at `close`:
  // trimmed, and none when it is empty or holds a space or a line break.
  QString target(qsizetype labelEnd, qsizetype close) const {
    // For "[x]( a.b )" the label ends at 2 and the ")" is at 9: the first non-space is 5, the last
    // one before 9 is 7, and the target is the three characters "a.b". An empty "()" makes both
    // ends equal and gives none.
    const qsizetype from = at(nextFilled_, labelEnd + 2);
    const qsizetype to = lastFilled_[static_cast<std::size_t>(close)] + 1;
    if (from >= to || at(nextGap_, from) < to) return {};
    return text_.mid(from, to - from);
  }

  // Handles [from, end) in the given style. Literal characters gather in `plain`, which has to be
  // flushed before a styled piece is added, or the runs would come out of order. The tables span
  // the whole text, so every position found in them is checked against `end`; a marker beyond the
  // range does not count as a partner.
  void run(qsizetype from, qsizetype end, const Span& style, int depth) {
    QString plain;
    qsizetype i = from;
    while (i < end) {
      ++steps_;
      const QChar c = text_[i];
      // Only this punctuation can be escaped. Before any other character the backslash is ordinary
      // text, so "C:\docs" keeps it.
      if (c == u'\\' && i + 1 < end && QStringLiteral("\\`*_[]()#+-.!<>").contains(text_[i + 1])) {
        plain += text_[i + 1];
        i += 2;
        continue;
      }
      if (c == u'`') {
        const qsizetype close = at(nextTick_, i + 1);
        // The contents are taken as they stand, without escapes or nested markup, but keep the
        // emphasis or link around them. An empty pair or a lone back-tick falls through and is
        // added as text.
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
      if ((c == u'*' || c == u'_') && i + 1 < end && depth < kMaxDepth) {
        const bool doubled = text_[i + 1] == c;
        const qsizetype size = doubled ? 2 : 1;
        const qsizetype inner = i + size;
        // An opening marker is followed by a non-space; "_" inside a word stays literal.
        const bool opens = inner < end && !text_[inner].isSpace() &&
                           !(c == u'_' && i > from && text_[i - 1].isLetterOrNumber());
        // The search starts one past the first inner character, so an emphasised run is never
        // empty. In "snake_case_name" neither underscore opens, because a letter stands before
        // each.
        const qsizetype close = opens ? at(closer_[(c == u'*' ? 0 : 2) + (doubled ? 1 : 0)], inner + 1) : n_;
        // Without a closer `close` is n_, and n_ plus the marker's size is always beyond `end`, so
        // the marker falls through to the literal case.
        if (close + size <= end) {
          add(plain, style);
          plain.clear();
          Span inside = style;
          (doubled ? inside.strong : inside.emphasis) = true;
          run(inner, close, inside, depth + 1);
          i = close + size;
          continue;
        }
      }
      // A link cannot hold another link, and its label cannot cross a line break. When any part is
      // missing only the "[" is added as text, and the characters after it are parsed as usual.
      if (c == u'[' && style.link.isEmpty() && depth < kMaxDepth) {
        const qsizetype labelEnd = at(nextLabelEnd_, i + 1);
        if (labelEnd < end && at(nextBreak_, i + 1) > labelEnd) {
          const qsizetype close = at(nextParen_, labelEnd + 2);
          const QString link = close < end ? target(labelEnd, close) : QString();
          if (!link.isEmpty()) {
            add(plain, style);
            plain.clear();
            Span linked = style;
            linked.link = link;
            // An empty label would leave nothing to click, so the target itself is shown.
            if (labelEnd > i + 1) {
              run(i + 1, labelEnd, linked, depth + 1);
            } else {
              add(link, linked);
            }
            i = close + 1;
            continue;
          }
        }
      }
      // Just one character is taken, even from a double marker, so the second gets its own try:
      // "**a*" becomes a literal "*" followed by an emphasised "a".
      plain += c;
      ++i;
    }
    add(plain, style);
  }

  // Held by reference: the text has to outlive the parser.
  const QString& text_;
  const qsizetype n_;
  qint64 steps_ = 0;
  // The tables keep their storage from one parse to the next: freshly allocated for every
  // streamed frame, their first writes cost more than the parse itself.
  struct Tables {
    std::vector<qsizetype> tick, lineBreak, paren, labelEnd, filled, gap, closer[4], lastFilled;
    std::vector<bool> hidden;
  };
  static Tables& tables() {
    thread_local Tables kept;
    return kept;
  }
  // Declared before the references below, which are bound to its members in declaration order.
  Tables& tables_ = tables();
  // The first position at or after an index holding: a back-tick, a line break, ")", "](", a
  // non-space, a space or line break, and a closing "*", "**", "_" or "__".
  std::vector<qsizetype>& nextTick_ = tables_.tick;
  std::vector<qsizetype>& nextBreak_ = tables_.lineBreak;
  std::vector<qsizetype>& nextParen_ = tables_.paren;
  std::vector<qsizetype>& nextLabelEnd_ = tables_.labelEnd;
  std::vector<qsizetype>& nextFilled_ = tables_.filled;
  std::vector<qsizetype>& nextGap_ = tables_.gap;
  std::vector<qsizetype> (&closer_)[4] = tables_.closer;
  // The last non-space before an index (-1 when none).
  std::vector<qsizetype>& lastFilled_ = tables_.lastFilled;
  QList<Span> spans_;
};

}  // namespace

QList<Span> inlineMarkdown(const QString& text, qint64* steps) {
  // Kept in a named variable because the parser only refers to it.
  const QString prepared = bulletLines(text);
  InlineParser parser(prepared);
  QList<Span> spans = parser.parse();
  if (steps) *steps = parser.steps();
  return spans;
}

QList<SourceRef> sources(const QString& text) {
  static const QStringList prefixes = {QStringLiteral("orvane://doc/"), QStringLiteral("tessary://doc/"),
                                       QStringLiteral("pellory://doc/")};
  QList<SourceRef> list;
  qsizetype from = 0;
  while (true) {
    // Finds whichever prefix comes first from here on, so the list follows the text and not the
    // order of the prefixes.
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
      // No digits, or a number too large for an int, leaves the page unset; the document is listed
      // all the same.
      bool ok = false;
      const int value = text.mid(i + 6, j - i - 6).toInt(&ok);
      if (ok) page = value;
    }
    // A later citation of the same id is dropped together with its page: page 2 and then page 5
    // keeps 2.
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
    // The first "page" item decides. If it is no integer the document opens without a page. "0"
    // and "-5" give 1, and a twenty-digit number overflows the conversion and gives the largest
    // int.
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
  // Until the text begins the header follows the latest step; after that it counts them all.
  if (busy && textEmpty) return QString::fromStdString(steps.back().summary);
  const auto n = static_cast<qsizetype>(steps.size());
  return QStringLiteral("Looked up ") + Fmt::counted(n, QStringLiteral("thing"));
}

QString icon(const QString& tool) {
  if (tool == QStringLiteral("sql_query")) return QStringLiteral("tablecells");
  if (tool == QStringLiteral("search_records")) return QStringLiteral("magnifyingglass");
  if (tool == QStringLiteral("read_pages")) return QStringLiteral("doc.text.magnifyingglass");
  if (tool == QStringLiteral("make_chart")) return QStringLiteral("chart.xyaxis.line");
  // A tool not listed above still gets a symbol.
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
      // Push-to-talk is tested first, so its hint shows even while muted.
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
