/*
 * Draws one message of the conversation: a question as a bubble on the right, an answer as a
 * column of steps, charts, text and footer. setMessage compares the new message with the one shown
 * and rebuilds the steps and charts only when they are affected, while the text widget redraws
 * just what follows the unchanged beginning. A section that is replaced is handed to deleteLater
 * and its pointer is reset at once. The column is then laid out from those pointers, so code that
 * replaces a section has to call arrangeParts afterwards.
 */
#include "screens/ask/message_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chart_palette.h"
#include "kit/clickable_row.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/rounded_panel.h"
#include "kit/spinner.h"
#include "kit/std_text.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "screens/ask/chat_chart_view.h"
#include "screens/ask/message_text.h"

namespace orvane::app {

namespace {

using FormWidgets::wrappedLabel;

}  // namespace

AnswerText::AnswerText(QWidget* parent) : QTextBrowser(parent) {
  // The browser never follows a link itself. It only emits anchorClicked, and the owner decides
  // what the link may do.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  // No scroll bars are needed, because fitHeight keeps the widget as tall as its text.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                          Qt::LinksAccessibleByKeyboard);
  viewport()->setAutoFillBackground(false);
  // An answer grows downwards while it streams: only the rows it gains are painted, not the
  // whole text again on every new line.
  setAttribute(Qt::WA_StaticContents);
  viewport()->setAttribute(Qt::WA_StaticContents);
  setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
  // The runs carry the colours they were drawn in: a new appearance draws them again.
  connect(&LivePalette::notifier(), &LivePalette::Notifier::switched, this, [this] {
    // liveColour_ is null for text set by setPlain, which is then left as it is. Otherwise
    // setMarkdown sees that a colour differs and draws every run again.
    if (liveColour_) setMarkdown(markdown_, liveColour_());
  });
  document()->setDocumentMargin(0);
  // Read-only text changed piece by piece: an undo history would only grow.
  document()->setUndoRedoEnabled(false);
}

void AnswerText::setPlain(const QString& text) {
  setPlainText(text);
  // spans_ no longer describes the document, so the next setMarkdown must not build on it. A false
  // drawn_ makes it start from an empty document.
  drawn_ = false;
  liveColour_ = nullptr;
  fitHeight();
}

// Reads colour_, textColour_ and linkColour_, so setMarkdown has to store the new colours before
// it asks for a format.
QTextCharFormat AnswerText::format(const MessageText::Span& span) const {
  QTextCharFormat format;
  format.setForeground(colour_);
  if (span.strong) format.setFontWeight(QFont::DemiBold);
  if (span.emphasis) format.setFontItalic(true);
  if (span.code) {
    format.setFontFamilies(QFontDatabase::systemFont(QFontDatabase::FixedFont).families());
    format.setBackground(Palettes::tint(textColour_, 0.08));
  }
  if (!span.link.isEmpty()) {
    format.setAnchor(true);
    format.setAnchorHref(span.link);
    // Set after the base colour and so replaces it: a link keeps its own colour even in an answer
    // drawn as an error.
    format.setForeground(linkColour_);
    format.setFontUnderline(true);
    // The label can read differently from the target, so the tip shows where the link leads.
    format.setToolTip(plainToolTip(span.link));
  }
  return format;
}

void AnswerText::setMarkdown(const QString& text, const QColor& colour) {
  markdown_ = text;
  liveColour_ = LivePalette::taken(colour);
  const QList<MessageText::Span> spans = MessageText::inlineMarkdown(text);
  const QColor textColour = palette().color(QPalette::Text);
  const QColor linkColour = palette().color(QPalette::Link);
  const bool sameColours =
      drawn_ && colour == colour_ && textColour == textColour_ && linkColour == linkColour_;
  // The runs both texts share stay in the document; so does the common start of the first run
  // that differs when only its text changed. Each line break is one position, as in the runs.
  qsizetype first = 0;
  // `kept` is the document position up to which the old text stays, and `within` is how much of
  // run `first` lies before it. When a single run "Hel" grows to "Hello", first is 0, within and
  // kept are 3, and only "lo" is inserted.
  qsizetype kept = 0;
  qsizetype within = 0;
  if (sameColours) {
    const qsizetype common = std::min(spans.size(), spans_.size());
    while (first < common && spans[first] == spans_[first]) kept += spans[first++].text.size();
    // Same runs in the same colours: the document is already right, and so is its height.
    if (first == spans.size() && first == spans_.size()) return;
    if (first < common) {
      const MessageText::Span& now = spans[first];
      const MessageText::Span& was = spans_[first];
      // With a different style the shared characters would keep the old look, so the whole run is
      // drawn again.
      if (now.strong == was.strong && now.emphasis == was.emphasis && now.code == was.code &&
          now.link == was.link) {
        const qsizetype shorter = std::min(now.text.size(), was.text.size());
        while (within < shorter && now.text[within] == was.text[within]) ++within;
        kept += within;
      }
    }
  }
  colour_ = colour;
  textColour_ = textColour;
  linkColour_ = linkColour;
  QTextBlockFormat block;
  block.setLineHeight(3, QTextBlockFormat::LineDistanceHeight);
  QTextDocument* doc = document();
  QTextCursor cursor(doc);
  // Reached for a first drawing, a changed colour, or texts that differ from the first character.
  // insertBlock formats only the blocks it adds, so the first block gets its spacing here.
  if (kept == 0) {
    doc->clear();
    cursor = QTextCursor(doc);
    cursor.setBlockFormat(block);
  } else {
    // Everything after the kept part goes, which also covers a new text that is shorter. The
    // cursor is then at the end, where the loop below appends.
    cursor.setPosition(static_cast<int>(kept));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  }
  for (qsizetype s = first; s < spans.size(); ++s) {
    const QTextCharFormat look = format(spans[s]);
    // Line breaks become new blocks with the same spacing; text is inserted as text, never markup.
    const QStringView rest = QStringView(spans[s].text).mid(s == first ? within : 0);
    // For "a\n\nb" this inserts "a", a block, nothing, another block and "b", so empty lines
    // survive. Only the first run that differs skips its kept characters; later runs are inserted
    // whole.
    qsizetype from = 0;
    while (true) {
      const qsizetype br = rest.indexOf(u'\n', from);
      cursor.insertText(rest.mid(from, br < 0 ? rest.size() - from : br - from).toString(), look);
      if (br < 0) break;
      cursor.insertBlock(block);
      from = br + 1;
    }
  }
  // Stored once the document matches them, as the next call compares against these runs.
  spans_ = spans;
  drawn_ = true;
  fitHeight();
}

// From here on the size hint is the text's own width, with `widest` as its limit. The Maximum
// policy lets the layout make the widget narrower, and the text then wraps, but never wider.
void AnswerText::hugText(int widest) {
  widest_ = widest;
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  updateGeometry();
}

QSize AnswerText::sizeHint() const {
  const int height = static_cast<int>(std::ceil(document()->size().height())) + 2;
  // Without hugText the width is only a starting point, since the Expanding policy takes what the
  // layout offers.
  if (widest_ <= 0) return {200, height};
  int longest = 0;
  const QFontMetrics metrics(font());
  // Measures the unwrapped lines. With a limit of 620, a longest line of 120 pixels gives 126 and
  // one of 900 gives 620.
  for (const QString& line : toPlainText().split(u'\n'))
    longest = std::max(longest, metrics.horizontalAdvance(line));
  // A little room for the cursor's width and rounding, so a short line never wraps.
  return {std::min(widest_, longest + 6), height};
}

void AnswerText::resizeEvent(QResizeEvent* event) {
  QTextBrowser::resizeEvent(event);
  // A new width wraps the lines differently, so the height has to follow.
  fitHeight();
}

void AnswerText::fitHeight() {
  // Setting the width lays out the whole document again, even when it is the same.
  const qreal width = viewport()->width() > 0 ? viewport()->width() : 600;
  if (document()->textWidth() != width) document()->setTextWidth(width);
  const int height = static_cast<int>(std::ceil(document()->size().height())) + 2;
  // Setting a height causes another resize, which calls this again. The check ends that loop,
  // because the second pass finds the same height.
  if (height != this->height()) setFixedHeight(height);
}

QuestionButton::QuestionButton(const QString& text, const QString& symbol, QWidget* parent)
    : ClickableRow(parent), question_(text) {
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(10, 6, 10, 6);
  line->setSpacing(6);
  // With an empty symbol name the text starts at the left margin, with no gap for an icon.
  if (!symbol.isEmpty()) line->addWidget(FormWidgets::symbol(symbol, accentColor(palette()), 12, this));
  auto* label = new QLabel(text, this);
  // The question is shown as written; characters that look like markup are not interpreted.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // The whole button takes the click.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  line->addWidget(label, 1);
  setAccessibleName(text);
  setCursor(Qt::PointingHandCursor);
}

void QuestionButton::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(palette().color(QPalette::AlternateBase));
  // The half-pixel inset keeps the smoothed edge inside the widget, where it is not cut off.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  ClickableRow::paintEvent(event);
}

MessageView::MessageView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("messageView"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(10);
}

void MessageView::setMessage(const ChatTranscript::Message& message, bool busy, bool isLast) {
  // Repeated calls with an unchanged message cost only this comparison.
  if (built_ && message == message_ && busy == busy_ && isLast == isLast_) return;
  // These comparisons need the old message, so they come before message_ is overwritten. While
  // text streams in with the same steps, neither is true after the first piece, and the step
  // section and its spinner stay untouched.
  const bool stepsChanged = !built_ || message.steps != message_.steps || message.role != message_.role;
  // The step header follows the steps, the busy state and whether text has begun.
  const bool headerChanged = stepsChanged || busy != busy_ || message.text.empty() != message_.text.empty();
  message_ = message;
  busy_ = busy;
  isLast_ = isLast;
  rebuild(stepsChanged, headerChanged);
  built_ = true;
}

void MessageView::clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) clearLayout(l);
    delete item;
  }
}

void MessageView::buildUser() {
  if (!user_) {
    user_ = new QWidget(this);
    user_->setObjectName(QStringLiteral("userRow"));
    column_->addWidget(user_);
  }
  // A widget takes no second layout while it still has one, so the old one goes first. Deleting a
  // layout leaves its widgets alive, which is why the children are removed separately; deeper
  // widgets go with their parents.
  delete user_->layout();
  for (QWidget* child : user_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    child->deleteLater();
  auto* row = new QHBoxLayout(user_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  row->addStretch(1);
  // The stretch pushes the bubble to the right, and this fixed space keeps a gap on the left
  // however long the question is.
  row->addSpacing(80);
  if (message_.spoken) {
    auto* spoken = FormWidgets::symbol(QStringLiteral("waveform"), secondaryColor(palette()), 14, user_);
    spoken->setToolTip(QStringLiteral("Spoken"));
    spoken->setAccessibleName(QStringLiteral("Spoken"));
    row->addWidget(spoken, 0, Qt::AlignBottom);
  }
  auto* bubble =
      new RoundedPanel([](const QPalette& p) { return withOpacity(accentColor(p), 0.18); }, 14, user_);
  auto* inside = new QVBoxLayout(bubble);
  inside->setContentsMargins(14, 10, 14, 10);
  // Short questions stay on one line; long ones wrap at the bubble's widest, or within whatever
  // narrower width the transcript has, never widening it.
  auto* text = new AnswerText(bubble);
  text->setObjectName(QStringLiteral("userText"));
  // Replaces the flags set by the constructor: a question is plain text and has no links to reach.
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->hugText(620);
  // A question without text yet shows an ellipsis instead of an empty bubble.
  text->setPlain(message_.text.empty() ? QStringLiteral("\u2026") : fromStd(message_.text));
  inside->addWidget(text);
  row->addWidget(bubble, 0, Qt::AlignRight | Qt::AlignBottom);
}

void MessageView::buildSteps() {
  if (steps_) steps_->deleteLater();
  // The old section lives until the event loop deletes it. Resetting the pointer keeps
  // arrangeParts from placing it again when the function returns early.
  steps_ = nullptr;
  const bool textEmpty = message_.text.empty();
  // Without steps there is something to show only while the answer is awaited. Once text arrives
  // the "Thinking…" line disappears.
  if (message_.steps.empty() && !(busy_ && textEmpty)) return;
  steps_ = new QWidget(this);
  steps_->setObjectName(QStringLiteral("stepSection"));
  auto* section = new QVBoxLayout(steps_);
  section->setContentsMargins(0, 0, 0, 0);
  section->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  if (busy_) header->addWidget(new Spinner(12, steps_));
  const QString line = MessageText::stepHeader(message_.steps, busy_, textEmpty);
  // Nothing to unfold yet, so the header is a plain label without an arrow.
  if (message_.steps.empty()) {
    auto* thinking = wrappedLabel(line, steps_);
    thinking->setObjectName(QStringLiteral("stepHeader"));
    thinking->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(thinking, 1);
    section->addLayout(header);
    return;
  }
  auto* toggle = new QToolButton(steps_);
  toggle->setObjectName(QStringLiteral("stepHeader"));
  toggle->setText(line);
  toggle->setAutoRaise(true);
  toggle->setCheckable(true);
  // Taken from the member, so an opened list stays open when a new step rebuilds the section. It
  // is set before the signal is connected, so it does not run the handler below.
  toggle->setChecked(showSteps_);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(showSteps_ ? Qt::DownArrow : Qt::RightArrow);
  header->addWidget(toggle);
  header->addStretch(1);
  section->addLayout(header);
  auto* list = new QWidget(steps_);
  list->setObjectName(QStringLiteral("stepList"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(18, 0, 0, 0);
  rows->setSpacing(8);
  for (const ChatStep& step : message_.steps) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(
        FormWidgets::symbol(MessageText::icon(fromStd(step.tool)), palette().color(QPalette::Text), 14, list),
        0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(wrappedLabel(fromStd(step.summary), list));
    // The detail is shown for database queries alone, in a fixed-width font and selectable so that
    // it can be copied.
    if (step.tool == "sql_query" && !step.detail.empty()) {
      auto* sql = wrappedLabel(fromStd(step.detail), list);
      sql->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
      sql->setForegroundRole(QPalette::PlaceholderText);
      sql->setTextInteractionFlags(Qt::TextSelectableByMouse);
      texts->addWidget(sql);
    }
    row->addLayout(texts, 1);
    rows->addLayout(row);
  }
  list->setVisible(showSteps_);
  section->addWidget(list);
  // Opens and closes the list in place, without a rebuild. Both captured widgets belong to the
  // same section as the button, so they are deleted together with it.
  connect(toggle, &QToolButton::toggled, this, [this, toggle, list](bool open) {
    showSteps_ = open;
    list->setVisible(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
  });
}

void MessageView::buildFooter(const QString& display) {
  if (footer_) footer_->deleteLater();
  footer_ = nullptr;
  // An answer that is still streaming, empty or failed has no sources, copy button or follow-up
  // questions. The pointer is already null here, so an earlier footer leaves the column too.
  if (busy_ || message_.text.empty() || message_.isError) return;
  footer_ = new QWidget(this);
  footer_->setObjectName(QStringLiteral("messageFooter"));
  auto* column = new QVBoxLayout(footer_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* chips = new QWidget(footer_);
  auto* flow = new FlowLayout(chips, 6, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  // Read from the full text and not from `display`, so a document cited inside the follow-up block
  // gets a chip as well.
  for (const MessageText::SourceRef& ref : MessageText::sources(fromStd(message_.text))) {
    const auto doc = model_.document(ref.id);
    auto* chip = new QToolButton(chips);
    chip->setObjectName(QStringLiteral("sourceChip"));
    // A document the model does not know, or one without a title, still gets a chip under a
    // general name.
    QString label = doc && !doc->title.isEmpty() ? doc->title : QStringLiteral("Document");
    // Shortened before the date is added, so a long title never pushes the date out.
    label = fontMetrics().elidedText(label, Qt::ElideRight, 260);
    if (doc && doc->docDate) label += QStringLiteral("  ") + Fmt::date(*doc->docDate);
    // A tool button shows "&" as a mnemonic: doubled so a title shows as written.
    chip->setText(QString(label).replace(u'&', QStringLiteral("&&")));
    chip->setIcon(Icons::symbol(QStringLiteral("doc.text")));
    chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    chip->setAutoRaise(true);
    chip->setToolTip(QStringLiteral("Open the cited document") +
                     (ref.page ? QStringLiteral(" at page %1").arg(*ref.page) : QString()));
    // Only the app's own document ids act.
    const MessageText::LinkTarget target = MessageText::linkTarget(QStringLiteral("orvane://doc/") + ref.id);
    // sources() accepts any letters and digits as an id, while linkTarget wants 16 lower-case hex
    // digits. A citation such as "ab12" is therefore listed but cannot be clicked.
    chip->setEnabled(target.kind == MessageText::LinkTarget::Kind::document);
    // The id and page are captured by value, because `ref` belongs to a list that is gone when the
    // loop ends.
    connect(chip, &QToolButton::clicked, this,
            [this, id = ref.id, page = ref.page] { model_.open(id, page); });
    flow->addWidget(chip);
  }
  auto* copy = new QToolButton(chips);
  copy->setObjectName(QStringLiteral("copyButton"));
  copy->setText(QStringLiteral("Copy"));
  copy->setIcon(Icons::symbol(QStringLiteral("doc.on.doc")));
  copy->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  copy->setAutoRaise(true);
  copy->setToolTip(QStringLiteral("Copy this answer"));
  connect(copy, &QToolButton::clicked, this, [copy, display] {
    // Copies the shown text, without the follow-up block but with its Markdown markers still in
    // place.
    QApplication::clipboard()->setText(display);
    copy->setText(QStringLiteral("Copied"));
    copy->setIcon(Icons::symbol(QStringLiteral("checkmark")));
    // The button is the timer's context: if the footer is rebuilt within the 1.5 seconds, the
    // callback is dropped along with the button.
    QTimer::singleShot(1500, copy, [copy] {
      copy->setText(QStringLiteral("Copy"));
      copy->setIcon(Icons::symbol(QStringLiteral("doc.on.doc")));
    });
  });
  flow->addWidget(copy);
  column->addWidget(chips);

  // Follow-up questions appear under the last message alone. setMessage compares isLast, so they
  // go when another message comes after this one.
  if (isLast_ && !message_.followUps.empty()) {
    auto* followUps = new QVBoxLayout;
    followUps->setSpacing(6);
    for (const std::string& question : message_.followUps) {
      auto* row = new ClickableRow(footer_);
      row->setObjectName(QStringLiteral("followUp"));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(10, 6, 10, 6);
      line->setSpacing(6);
      line->addWidget(
          FormWidgets::symbol(QStringLiteral("arrow.turn.down.right"), accentColor(palette()), 12, row));
      line->addWidget(wrappedLabel(fromStd(question), row), 1);
      connect(row, &ClickableRow::clicked, this, [this, q = fromStd(question)] { emit followUp(q); });
      followUps->addWidget(row);
    }
    column->addLayout(followUps);
  }
}

void MessageView::rebuildCharts() {
  // A new step seldom brings a new chart: the cards of the charts already shown stay as they are.
  std::vector<SharedChart> charts;
  for (const ChatStep& step : message_.steps)
    if (step.chart) charts.push_back(step.chart);
  // The same charts in the same order keep their cards. If one differs or is added, all cards are
  // made again.
  bool same = charts.size() == static_cast<std::size_t>(cards_.size());
  for (std::size_t i = 0; same && i < charts.size(); ++i)
    same = cards_[static_cast<qsizetype>(i)]->chart() == charts[i];
  if (same) return;
  if (charts_) charts_->deleteLater();
  charts_ = nullptr;
  // The cards are children of charts_ and are deleted with it, so the list must not keep them.
  cards_.clear();
  if (charts.empty()) return;
  charts_ = new QWidget(this);
  auto* column = new QVBoxLayout(charts_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  for (const SharedChart& chart : charts) {
    auto* card = new ChatChartView(model_, chart, charts_);
    connect(card, &ChatChartView::tableToggled, this, &MessageView::partToggled);
    column->addWidget(card);
    cards_.append(card);
  }
}

// Draws the footer again for the same message, so that the chips pick up titles and dates the
// model has gained since. A question has no footer.
void MessageView::refreshSources() {
  if (!built_ || message_.role == "user") return;
  buildFooter(MessageText::displayText(fromStd(message_.text)));
  arrangeParts();
}

// Before the first message only the choice is stored, and buildSteps reads it later. A question
// has no steps to redraw.
void MessageView::setStepsShown(bool shown) {
  if (shown == showSteps_) return;
  showSteps_ = shown;
  if (built_ && message_.role != "user") {
    buildSteps();
    arrangeParts();
  }
}

void MessageView::rebuild(bool stepsChanged, bool headerChanged) {
  if (message_.role == "user") {
    buildUser();
    return;
  }
  // The order of these calls does not decide the order on screen; arrangeParts does that at the
  // end.
  if (headerChanged) buildSteps();
  if (stepsChanged) rebuildCharts();
  const QString display = MessageText::displayText(fromStd(message_.text));
  // The text row is made once and kept, unlike the other sections. setMarkdown relies on this,
  // since it compares with the runs its own document already holds.
  if (!textRow_) {
    textRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(textRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    text_ = new AnswerText(textRow_);
    text_->setObjectName(QStringLiteral("answerText"));
    connect(text_, &QTextBrowser::anchorClicked, this,
            [this](const QUrl& url) { emit linkActivated(url.toString(QUrl::FullyEncoded)); });
    if (message_.spoken) {
      auto* spoken = FormWidgets::symbol(QStringLiteral("waveform"), secondaryColor(palette()), 14, textRow_);
      spoken->setToolTip(QStringLiteral("Spoken reply"));
      row->addWidget(spoken, 0, Qt::AlignTop);
    }
    row->addWidget(text_, 1);
  }
  const QColor colour = message_.isError ? Palettes::red() : palette().color(QPalette::Text);
  text_->setMarkdown(display, colour);
  // Hidden while there is nothing to read, for example before the first text arrives or when the
  // answer holds only a follow-up block.
  textRow_->setVisible(!display.isEmpty());
  buildFooter(display);
  arrangeParts();
}

void MessageView::arrangeParts() {
  // The sections in their order: steps, charts, text, footer.
  QList<QWidget*> parts;
  for (QWidget* part : {steps_, charts_, textRow_, footer_})
    if (part) parts.append(part);
  // Compares addresses. A replaced section is still allocated when its successor is created, so
  // the two differ and the change is noticed. During plain streaming the list stays equal and the
  // layout is left alone.
  if (parts == parts_) return;
  parts_ = parts;
  while (column_->count()) delete column_->takeAt(0);
  // Emptying the column deleted only its layout items, not the widgets, so the sections can be
  // added again in their order.
  for (QWidget* part : std::as_const(parts_)) column_->addWidget(part);
}

}  // namespace orvane::app
