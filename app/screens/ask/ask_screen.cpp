/*
 * Shows the chat with the assistant: a list of saved conversations on the left, and beside it one
 * page at a time above the text field where questions are typed. The model's Conversations object
 * holds the chats; its signals lead to refresh methods that read it afresh, and typed text,
 * suggestions and follow-ups all go through send(). Streamed changes are gathered by a short timer
 * before refreshTranscript() matches the entries to the messages. Long conversations stay cheap
 * because only messages near the visible part have real views, while runs of the others are stood
 * in for by spacers of estimated height. The shared nearBottom_ flag decides whether a change in
 * height follows the end or keeps the reader's place, and building_ keeps the transcript's own
 * scrolling from being taken for the reader's.
 */
#include "screens/ask/ask_screen.h"

#include <map>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/clickable_row.h"
#include "kit/desktop_open.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/rounded_panel.h"
#include "kit/spinner.h"
#include "kit/std_text.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/ask_toolbar.h"
#include "screens/ask/conversation_list.h"
#include "screens/ask/message_text.h"
#include "screens/ask/message_view.h"
#include "screens/ask/save_note.h"
#include "screens/ask/voice_bar.h"
#include "shell/registry.h"
#include "shell/sound_settings.h"

namespace orvane::app {

ORVANE_REGISTER_SCREEN(SidebarItem::ask,
                       [](AppModel& model, QWidget* parent) { return new AskScreen(model, parent); });

namespace {

using FormWidgets::wrappedLabel;

// Caps the transcript column and the composer alike, so that their edges line up in a wide window.
// It is also the upper limit of the width that message heights are estimated for.
constexpr int kColumnWidth = 900;
// Used by the layout and by arrange() when it adds up a spacer's height. The two must agree, or
// replacing a spacer with views would shift everything below it.
constexpr int kMessageSpacing = 20;

// The pages of the content, in the order they are added.
enum ContentPage { kWelcomePage, kTranscriptPage, kOpeningPage, kUnreadablePage };

// The button shows only an icon, so the tip doubles as the name a screen reader announces.
QToolButton* symbolButton(const QString& symbol, const QString& tip, QWidget* parent, int size = 26) {
  auto* button = new QToolButton(parent);
  button->setIcon(Icons::symbol(symbol));
  button->setIconSize(QSize(size, size));
  button->setAutoRaise(true);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  return button;
}

// "5 minutes ago", "yesterday", "3 days ago" and so on.
QString relativeTime(const QDateTime& when) {
  // A time in the future gives a negative number here and so falls under the first case, "now".
  const qint64 seconds = when.secsTo(QDateTime::currentDateTimeUtc());
  const auto unit = [](qint64 n, const char* word) {
    return Fmt::counted(n, QLatin1String(word)) + QStringLiteral(" ago");
  };
  // The cases go by elapsed time, not by calendar day, and the divisions round down: 23 hours is
  // still "23 hours ago", 25 hours (90,000 s) is "yesterday", and 50 hours is "2 days ago".
  if (seconds < 60) return QStringLiteral("now");
  if (seconds < 3600) return unit(seconds / 60, "minute");
  if (seconds < 86400) return unit(seconds / 3600, "hour");
  if (seconds < 2 * 86400) return QStringLiteral("yesterday");
  if (seconds < 30 * 86400) return unit(seconds / 86400, "day");
  // A month counts as 30 days and a year as 365, so 364 days reads as 12 months and 365 days as 1
  // year.
  if (seconds < 365 * 86400) return unit(seconds / (30 * 86400), "month");
  return unit(seconds / (365 * 86400), "year");
}

}  // namespace

// The list is made once and lives as long as the program, so callers may keep the reference and
// refer to a suggestion by its index, as the welcome page's buttons do.
const QStringList& AskScreen::suggestions() {
  static const QStringList list = {
      QStringLiteral("How has my LDL cholesterol changed over the years? Show a chart."),
      QStringLiteral("List every medication I've been prescribed, with dates and doses."),
      QStringLiteral("What did my most recent imaging show, and what was recommended?"),
      QStringLiteral("Summarize my history with my main ongoing condition, from diagnosis to now."),
      QStringLiteral("Which lab results have been flagged high or low in the last 5 years?"),
      QStringLiteral("Chart my weight against my resting heart rate over the last two years."),
      QStringLiteral("What questions should I ask at my next check-up, based on my records?"),
      QStringLiteral("What changed since my last doctor's visit?"),
  };
  return list;
}

// Builds all the parts first, then connects the model's signals, then runs each refresh once,
// since the signals only tell of later changes. The refresh methods use widgets from several
// builders without checking them, so none may run before the last builder is done.
AskScreen::AskScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("askScreen"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  history_ = buildHistory();
  row->addWidget(history_);

  auto* main = new QWidget(this);
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  content_ = new QStackedWidget(main);
  content_->setObjectName(QStringLiteral("askContent"));
  content_->addWidget(buildWelcome());
  content_->addWidget(buildTranscript());
  auto* opening = busyPage(QStringLiteral("Opening the conversation\u2026"), content_, 24);
  opening->setObjectName(QStringLiteral("askOpening"));
  content_->addWidget(opening);
  // Left without texts here; refreshOpening() fills in the title and the reason when a
  // conversation fails to open.
  unreadablePage_ =
      new EmptyState(QStringLiteral("exclamationmark.triangle"), QString(), QString(), content_);
  unreadablePage_->setObjectName(QStringLiteral("askUnreadable"));
  content_->addWidget(unreadablePage_);
  column->addWidget(content_, 1);
  column->addWidget(buildOpenFailureBar());
  column->addWidget(buildErrorBar());
  column->addWidget(new SaveNote(model_, this));
  voiceBar_ = new VoiceBar(model_, main);
  column->addWidget(voiceBar_);
  auto* divider = new QFrame(main);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  column->addWidget(divider);
  column->addWidget(buildComposer());
  row->addWidget(main, 1);

  // Gathers bursts of changes: however many arrive within 16 ms, the transcript is refreshed once,
  // which allows about 60 refreshes a second while an answer streams in.
  frame_ = new QTimer(this);
  frame_->setSingleShot(true);
  frame_->setInterval(16);
  connect(frame_, &QTimer::timeout, this, &AskScreen::refreshTranscript);

  auto& chats = model_.conversations();
  connect(&chats, &Conversations::revisionChanged, this, &AskScreen::scheduleTranscript);
  // Becoming busy or idle matters twice: the buttons change at once, and the transcript follows on
  // its next frame because the last message's view is told whether its answer is still being
  // written.
  connect(&chats, &Conversations::busyChanged, this, &AskScreen::refreshState);
  connect(&chats, &Conversations::busyChanged, this, &AskScreen::scheduleTranscript);
  connect(&chats, &Conversations::listChanged, this, &AskScreen::refreshHistory);
  connect(&AskHistoryChoice::of(model_), &AskHistoryChoice::changed, this, &AskScreen::refreshHistory);
  connect(&chats, &Conversations::chatChanged, this, &AskScreen::refreshHistory);
  connect(&chats, &Conversations::voiceChanged, this, &AskScreen::refreshState);
  connect(&chats, &Conversations::heldQuestionChanged, this, &AskScreen::refreshState);
  connect(&chats, &Conversations::openingChanged, this, &AskScreen::refreshOpening);
  // A held question that was not sent is the composer's text again, before what was typed since.
  connect(&chats, &Conversations::questionReturned, this, [this](const QString& question) {
    // With "A" returned and "B" typed since, the composer holds "A", a line break and "B". If only
    // blanks were typed, they are dropped and the question stands alone.
    const QString typed = composer_->toPlainText();
    composer_->setPlainText(typed.trimmed().isEmpty() ? question : question + QStringLiteral("\n") + typed);
  });
  connect(&model_, &AppModel::voiceStateChanged, this, &AskScreen::refreshState);
  connect(&model_, &AppModel::settingsChanged, this, &AskScreen::refreshState);
  connect(&model_, &AppModel::documentsChanged, this, [this] {
    // Source chips show titles from the document list.
    for (const Entry& entry : entries_)
      if (entry.view) entry.view->refreshSources();
    scheduleTranscript();
  });
  connect(&model_, &AppModel::selectionChanged, this, [this] {
    if (model_.selection() == SidebarItem::ask) composer_->setFocus();
  });
  // refreshTranscript() comes last; it chooses the page to show, so the screen starts on the right
  // one even when a conversation is already loaded.
  refreshHistory();
  refreshOpening();
  refreshState();
  refreshTranscript();
}

// Builds the left panel: a header with the button for a new conversation, the loading line, the
// list and a footer. Rows and visibility are left to refreshHistory().
QWidget* AskScreen::buildHistory() {
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("askHistory"));
  panel->setFixedWidth(231);
  auto* outer = new QHBoxLayout(panel);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 9, 12, 9);
  auto* title = new QLabel(QStringLiteral("Conversations"), panel);
  QFont headline = title->font();
  headline.setBold(true);
  title->setFont(headline);
  header->addWidget(title, 1);
  auto* plus = symbolButton(QStringLiteral("plus"), QStringLiteral("New conversation"), panel, 16);
  plus->setObjectName(QStringLiteral("historyNew"));
  connect(plus, &QToolButton::clicked, this, [this] {
    model_.conversations().newChat();
    composer_->setFocus();
  });
  header->addWidget(plus);
  column->addLayout(header);
  // The first reading of many saved conversations takes a while: the list says it comes.
  historyLoading_ = new QWidget(panel);
  historyLoading_->setObjectName(QStringLiteral("historyLoading"));
  auto* loading = new QHBoxLayout(historyLoading_);
  loading->setContentsMargins(12, 6, 12, 6);
  loading->setSpacing(8);
  loading->addWidget(new Spinner(12, historyLoading_));
  auto* loadingText = new QLabel(QStringLiteral("Loading conversations\u2026"), historyLoading_);
  loadingText->setForegroundRole(QPalette::PlaceholderText);
  loading->addWidget(loadingText, 1);
  historyLoading_->hide();
  column->addWidget(historyLoading_);
  list_ = new ConversationList(panel);
  list_->setObjectName(QStringLiteral("historyList"));
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &ConversationList::chosen, this,
          [this](const UUID& id) { model_.conversations().openChat(id); });
  connect(list_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QListWidgetItem* item = list_->itemAt(at);
    const auto id = ConversationList::idOf(item);
    // Without an id there is no conversation to rename or delete, so no menu is made. The item is
    // read only after this check.
    if (!id) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString title = item->data(ConversationList::titleRole).toString();
    // The menu is shown without blocking, so its actions run after this handler has returned. They
    // hold copies of the id and the title, because the list may have been filled anew by then.
    menu->addAction(QStringLiteral("Rename\u2026"), this, [this, id = *id, title] { rename(id, title); });
    menu->addAction(QStringLiteral("Delete"), this,
                    [this, id = *id] { model_.conversations().deleteChat(id); });
    menu->popup(list_->viewport()->mapToGlobal(at));
  });
  column->addWidget(list_, 1);
  auto* footer = wrappedLabel(QStringLiteral("Text only \u2014 audio is never saved."), panel);
  footer->setContentsMargins(6, 6, 6, 6);
  footer->setForegroundRole(QPalette::PlaceholderText);
  QFont small = footer->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  footer->setFont(small);
  column->addWidget(footer);
  outer->addLayout(column, 1);
  auto* divider = new QFrame(panel);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  outer->addWidget(divider);
  return panel;
}

// Opens the dialog without blocking; it deletes itself when closed. The signal used is sent only
// when the user accepts, so cancelling leaves the title alone, and the id is copied because the
// caller's reference may be gone by then.
void AskScreen::rename(const UUID& id, const QString& title) {
  auto* dialog = new QInputDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("Rename Conversation"));
  dialog->setLabelText(QStringLiteral("Title"));
  dialog->setTextValue(title);
  dialog->setOkButtonText(QStringLiteral("Rename"));
  connect(dialog, &QInputDialog::textValueSelected, this,
          [this, id](const QString& text) { model_.conversations().renameChat(id, text); });
  dialog->open();
}

QWidget* AskScreen::buildWelcome() {
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("askWelcome"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  column->addSpacing(20);
  auto* symbol = FormWidgets::symbol(QStringLiteral("bubble.left.and.text.bubble.right"),
                                     accentColor(palette()), 40, page);
  column->addWidget(symbol, 0, Qt::AlignHCenter);
  auto* title = wrappedLabel(QStringLiteral("Ask about your records"), page);
  title->setFont(FormWidgets::scaled(title->font(), 1.6, QFont::DemiBold));
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  auto* description = wrappedLabel(
      QStringLiteral(
          "Type or talk. The assistant searches your documents, lab values and Apple Health data, checks "
          "the original pages, can draw charts, and links every answer to its sources. It explains what "
          "your records say; it isn't a doctor."),
      page);
  description->setAlignment(Qt::AlignHCenter);
  description->setForegroundRole(QPalette::PlaceholderText);
  welcomeDescription_ = description;
  column->addWidget(description, 0, Qt::AlignHCenter);
  auto* grid = new QWidget(page);
  welcomeGrid_ = grid;
  auto* cells = new QGridLayout(grid);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(10);
  for (int i = 0; i < suggestions().size(); ++i) {
    auto* cell = new QuestionButton(suggestions()[i], QString(), grid);
    // fitWelcome() finds the cells by this object name, so a change here has to be made there too.
    cell->setObjectName(QStringLiteral("suggestion"));
    cell->layout()->setContentsMargins(10, 10, 10, 10);
    connect(cell, &ClickableRow::clicked, this, [this, i] { send(suggestions()[i]); });
    // Fills two columns row by row: suggestion 5 lands in row 2, column 1.
    cells->addWidget(cell, i / 2, i % 2);
  }
  column->addWidget(grid, 0, Qt::AlignHCenter);
  welcomeVoice_ = new QPushButton(Icons::symbol(QStringLiteral("waveform")),
                                  QStringLiteral("Start a voice conversation"), page);
  welcomeVoice_->setObjectName(QStringLiteral("welcomeVoice"));
  welcomeVoice_->setMinimumHeight(36);
  connect(welcomeVoice_, &QPushButton::clicked, this, [this] { model_.startVoice(); });
  column->addWidget(welcomeVoice_, 0, Qt::AlignHCenter);
  modelLine_ = wrappedLabel(QString(), page);
  modelLine_->setObjectName(QStringLiteral("modelLine"));
  modelLine_->setAlignment(Qt::AlignHCenter);
  modelLine_->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(modelLine_);
  column->addStretch(1);
  scroll->setWidget(page);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Has to be set before fitWelcome() runs below, which reads the viewport's width through it.
  // From then on the event filter calls fitWelcome() whenever the viewport is resized.
  welcomeScroll_ = scroll;
  scroll->viewport()->installEventFilter(this);
  fitWelcome();
  return scroll;
}

void AskScreen::fitWelcome() {
  // Fixed widths give the wrapped texts their true heights inside the scroll area; they follow the
  // room the page has, so a narrow window wraps the suggestions instead of cutting them.
  const int room = std::max(320, welcomeScroll_->viewport()->width() - 48);
  const int gridWidth = std::min(720, room);
  const int textWidth = std::min(600, gridWidth);
  welcomeDescription_->setFixedWidth(textWidth);
  // The height depends on the width just set, so it has to be worked out again after every change
  // of width.
  welcomeDescription_->setFixedHeight(welcomeDescription_->heightForWidth(textWidth));
  welcomeGrid_->setFixedWidth(gridWidth);
  const int lines = gridWidth >= 560 ? 2 : 3;
  for (auto* cell : welcomeGrid_->findChildren<QWidget*>(QStringLiteral("suggestion")))
    cell->setMinimumHeight(std::max(44, lines * cell->fontMetrics().lineSpacing() + 24));
}

// Builds the scrolling column that arrange() fills with message views and spacers, and connects
// the scroll bar to the logic that follows the end and builds views on demand.
QWidget* AskScreen::buildTranscript() {
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("askTranscript"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  auto* page = new QWidget(scroll_);
  auto* centre = new QHBoxLayout(page);
  centre->setContentsMargins(20, 20, 20, 20);
  column_ = new QWidget(page);
  column_->setMaximumWidth(kColumnWidth);
  messages_ = new QVBoxLayout(column_);
  messages_->setContentsMargins(0, 0, 0, 0);
  messages_->setSpacing(kMessageSpacing);
  // This stretch stays the last item, because arrange() inserts its widgets by index in front of
  // it. It takes up the spare height, so a short conversation sits at the top.
  messages_->addStretch(1);
  centre->addWidget(column_, 1);
  scroll_->setWidget(page);
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Any move of the reader's away from the end (a wheel notch, a touchpad's few pixels, a key, the
  // bar) stops following it, however near the end it stays; reaching the end follows again.
  // The transcript's own moves happen while it builds, or go to the end.
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!building_) nearBottom_ = value >= bar->maximum();
    scheduleBuild();
  });
  // While the end is followed, growing content pulls the bar along. The move reports a value equal
  // to the maximum, so nearBottom_ stays true; for a reader farther up the value is left alone.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (nearBottom_) bar->setValue(maximum);
  });
  scroll_->viewport()->installEventFilter(this);
  return scroll_;
}

QWidget* AskScreen::buildOpenFailureBar() {
  // noteBar() also sets openFailureText_ through its reference parameter, so the label can be used
  // only after this call.
  openFailureBar_ = noteBar(QStringLiteral("openFailureBar"), openFailureText_);
  openFailureText_->setObjectName(QStringLiteral("openFailureText"));
  auto* dismiss = symbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), openFailureBar_, 14);
  dismiss->setObjectName(QStringLiteral("dismissOpenFailure"));
  connect(dismiss, &QToolButton::clicked, this, [this] { model_.conversations().dismissOpenFailure(); });
  openFailureBar_->layout()->addWidget(dismiss);
  openFailureBar_->hide();
  return openFailureBar_;
}

// Makes an orange bar with a warning symbol and a wrapped label, and hands the label back through
// text. The label takes the spare width, so buttons that callers append to the bar's layout end up
// at the right edge.
QWidget* AskScreen::noteBar(const QString& name, QLabel*& text) {
  auto* bar =
      new RoundedPanel([](const QPalette&) { return withOpacity(Palettes::orange(), 0.18); }, 0, this);
  bar->setObjectName(name);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 8, 14, 8);
  row->addWidget(FormWidgets::symbol(QStringLiteral("exclamationmark.triangle.fill"),
                                     palette().color(QPalette::WindowText), 16, bar));
  text = wrappedLabel(QString(), bar);
  row->addWidget(text, 1);
  return bar;
}

QWidget* AskScreen::buildErrorBar() {
  errorBar_ = noteBar(QStringLiteral("voiceErrorBar"), errorText_);
  errorText_->setObjectName(QStringLiteral("voiceErrorText"));
  // The cast holds because noteBar() gives its bar a QHBoxLayout; changing the layout there would
  // break this line.
  auto* row = static_cast<QHBoxLayout*>(errorBar_->layout());
  // The desktop's sound settings are where Linux connects, chooses and unmutes the microphone.
  privacyButton_ = new QPushButton(QStringLiteral("Open Sound Settings"), errorBar_);
  privacyButton_->setObjectName(QStringLiteral("privacyButton"));
  connect(privacyButton_, &QPushButton::clicked, this, [this] {
    // If the settings can't be opened, the button gives way to a written hint after the error. The
    // error is read without a check because refreshState() shows this bar only while there is one.
    if (SoundSettings::open()) return;
    privacyButton_->hide();
    errorText_->setText(*model_.conversations().voiceError() + QLatin1Char(' ') +
                        SoundSettings::manualHint());
  });
  row->addWidget(privacyButton_);
  auto* dismiss = symbolButton(QStringLiteral("xmark"), QStringLiteral("Dismiss"), errorBar_, 14);
  dismiss->setObjectName(QStringLiteral("dismissVoiceError"));
  connect(dismiss, &QToolButton::clicked, this,
          [this] { model_.conversations().setVoiceError(std::nullopt); });
  row->addWidget(dismiss);
  return errorBar_;
}

// Builds the text field and its buttons. The field grows with its text, and the buttons are
// aligned to the bottom so that they stay beside the last line. Which of them show is decided in
// refreshState().
QWidget* AskScreen::buildComposer() {
  auto* bar = new QWidget(this);
  auto* centre = new QHBoxLayout(bar);
  centre->setContentsMargins(12, 12, 12, 12);
  auto* inner = new QWidget(bar);
  inner->setMaximumWidth(kColumnWidth);
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  composer_ = new QPlainTextEdit(inner);
  composer_->setObjectName(QStringLiteral("composer"));
  // Tab moves on to the buttons instead of typing a tab, which keeps them within reach of the
  // keyboard.
  composer_->setTabChangesFocus(true);
  composer_->installEventFilter(this);
  const int line = composer_->fontMetrics().lineSpacing();
  composer_->setFixedHeight(line + 22);
  connect(composer_, &QPlainTextEdit::textChanged, this, [this, line] {
    // A plain text edit's document gives its height in lines, wrapped ones included, not in
    // pixels. With a line spacing of 17, three lines make the field 73 high; from eight lines on
    // it stays at 158 and scrolls.
    const int lines = std::clamp(static_cast<int>(composer_->document()->size().height()), 1, 8);
    composer_->setFixedHeight(lines * line + 22);
    // The send button depends on whether there is anything but blanks in the field, so each edit
    // has to check again.
    refreshState();
  });
  row->addWidget(composer_, 1, Qt::AlignBottom);
  voiceButton_ =
      symbolButton(QStringLiteral("waveform.circle.fill"), QStringLiteral("Start voice conversation"), inner);
  voiceButton_->setObjectName(QStringLiteral("composerVoice"));
  voiceButton_->setIcon(Icons::symbol(QStringLiteral("waveform.circle.fill"), accentColor(palette())));
  connect(voiceButton_, &QToolButton::clicked, this, [this] { model_.startVoice(); });
  row->addWidget(voiceButton_, 0, Qt::AlignBottom);
  stopButton_ = symbolButton(QStringLiteral("stop.circle.fill"), QStringLiteral("Stop"), inner);
  stopButton_->setObjectName(QStringLiteral("stopButton"));
  connect(stopButton_, &QToolButton::clicked, this, [this] { model_.conversations().stop(); });
  row->addWidget(stopButton_, 0, Qt::AlignBottom);
  sendButton_ = symbolButton(QStringLiteral("arrow.up.circle.fill"), QStringLiteral("Send"), inner);
  sendButton_->setObjectName(QStringLiteral("sendButton"));
  sendButton_->setToolTip(QStringLiteral("Send (Return)"));
  sendButton_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  connect(sendButton_, &QToolButton::clicked, this, [this] { send(composer_->toPlainText()); });
  row->addWidget(sendButton_, 0, Qt::AlignBottom);
  centre->addWidget(inner, 1);
  return bar;
}

// Watches three objects: the viewports of the transcript and the welcome page for their size, and
// the composer for the Return key. Everything but a Return that sends is passed on to the base
// class.
bool AskScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // The transcript only schedules its work, so a drag of the window's edge that causes many
    // resizes is answered once per turn of the event loop.
    if (scroll_ && watched == scroll_->viewport()) scheduleBuild();
    if (welcomeScroll_ && watched == welcomeScroll_->viewport()) fitWelcome();
  }
  if (watched == composer_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Return sends; Shift+Return breaks the line, as in the desktop's chat programs.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !(key->modifiers() & Qt::ShiftModifier)) {
      send(composer_->toPlainText());
      // The key is used up even when send() refuses the text, for instance while an answer is
      // being written. Otherwise the editor would add a line break to a text that is still
      // waiting.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Each time the screen appears it is ready for typing and shows the end of the conversation,
// wherever the reader had left it.
void AskScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  composer_->setFocus();
  nearBottom_ = true;
  scrollToEnd();
}

// The one way for a question to leave this screen. It is refused when blank, while an answer is
// being written, while an earlier question is held for a conversation that is opening, and when
// another screen is selected. A refusal leaves the composer's text as it was.
void AskScreen::send(const QString& text) {
  const QString trimmed = text.trimmed();
  const auto& chats = model_.conversations();
  if (trimmed.isEmpty() || chats.busy() || chats.heldQuestion()) return;
  if (model_.selection() != SidebarItem::ask) return;
  // Cleared before the question is handed over: should it come back through questionReturned
  // during that call, clearing afterwards would wipe it out.
  composer_->clear();
  nearBottom_ = true;
  model_.conversations().send(trimmed);
}

// Handles a link clicked in a message: a document opens in the app at its page, a web address only
// after the user agrees, and anything else does nothing.
void AskScreen::openLink(const QString& link) {
  const MessageText::LinkTarget target = MessageText::linkTarget(link);
  switch (target.kind) {
    case MessageText::LinkTarget::Kind::document:
      model_.open(target.id, target.page);
      return;
    case MessageText::LinkTarget::Kind::web: {
      auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Open Link"),
                                  QStringLiteral("Open this address in your web browser?"),
                                  QMessageBox::Open | QMessageBox::Cancel, this);
      box->setAttribute(Qt::WA_DeleteOnClose);
      // The address is shown as plain characters, so nothing in it can be taken for markup.
      box->setTextFormat(Qt::PlainText);
      box->setInformativeText(target.url.toDisplayString());
      // The box doesn't block, so target is gone by the time it closes; the address is copied into
      // the handler.
      connect(box, &QMessageBox::finished, this, [this, box, url = target.url](int) {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Open)
          DesktopOpen::openAddress(url, this);
      });
      box->open();
      return;
    }
    case MessageText::LinkTarget::Kind::none:
      return;
  }
}

// Makes all rows anew from the model's list and chooses the one to highlight. The panel shows only
// if the user's choice allows it and there are conversations or they are still being listed.
void AskScreen::refreshHistory() {
  const auto& chats = model_.conversations();
  history_->setVisible(AskHistoryChoice::of(model_).shown() && (!chats.list().empty() || chats.listing()));
  historyLoading_->setVisible(chats.listing());
  std::vector<ConversationList::Row> rows;
  rows.reserve(chats.list().size());
  for (const ChatStore::Summary& summary : chats.list()) {
    ConversationList::Row row{
        summary.id, fromStd(summary.title), {}, chats.unreadable(summary.id).has_value()};
    // The count since the epoch is taken as seconds and as UTC, to match the UTC clock in
    // relativeTime().
    const QDateTime updated =
        QDateTime::fromSecsSinceEpoch(summary.updatedAt.time_since_epoch().count(), Qt::UTC);
    row.detail = row.unreadable ? QStringLiteral("Could not be read")
                                : MessageText::summaryLine(relativeTime(updated), summary.messageCount);
    rows.push_back(std::move(row));
  }
  // The row highlighted is the conversation the page shows: the one chosen while it opens or while
  // the page says it could not be read, else the current one.
  std::optional<UUID> shown = chats.chat().id;
  // Follows the same order as contentPage(): a conversation still opening comes before a failed
  // one. A failure with asked set changes nothing here, since the page then stays on the current
  // conversation.
  if (auto opening = chats.openingUnseen())
    shown = opening;
  else if (chats.openFailure() && !chats.openFailure()->asked)
    shown = chats.openFailure()->id;
  list_->setRows(rows, shown);
}

// Decides from the model alone which page belongs on show; the value returned is used directly as
// the index in content_. Opening comes first, then a failure, and only then does it matter whether
// the current conversation has messages.
int AskScreen::contentPage() const {
  const auto& chats = model_.conversations();
  if (chats.openingUnseen()) return kOpeningPage;
  if (chats.openFailure() && !chats.openFailure()->asked) return kUnreadablePage;
  return chats.messages().empty() ? kWelcomePage : kTranscriptPage;
}

void AskScreen::refreshOpening() {
  const auto& chats = model_.conversations();
  const auto& failure = chats.openFailure();
  // Prepares both places where a failure can appear, the full page and the bar. The title stays
  // empty if the conversation isn't in the list, and the bar then speaks of "The conversation
  // chosen".
  if (failure) {
    QString title;
    for (const ChatStore::Summary& summary : chats.list())
      if (summary.id == failure->id) title = fromStd(summary.title);
    const QString why = QStringLiteral("could not be read: ") + Fmt::sentence(failure->reason);
    unreadablePage_->setTitle(title);
    unreadablePage_->setDescription(QStringLiteral("This conversation ") + why);
    openFailureText_->setText((title.isEmpty() ? QStringLiteral("The conversation chosen ")
                                               : QStringLiteral("\u201C%1\u201D ").arg(title)) +
                              why + QStringLiteral(" Your question went into this conversation instead."));
  }
  // With asked set, the question went into the current conversation, so that one stays visible and
  // only the bar tells of the failure. Without it, the failure takes the whole page.
  openFailureBar_->setVisible(failure && failure->asked);
  refreshHistory();
  // Opening and failing show at once, without waiting for the transcript's next frame; the
  // transcript shows on its frame, with the messages it shows made by then.
  const int page = contentPage();
  if (page == kOpeningPage || page == kUnreadablePage) content_->setCurrentIndex(page);
  scheduleTranscript();
}

// Sets buttons, placeholder, model line and bars from the model's present state. It keeps nothing
// between calls, so it may be run at any time and in any order with the other refreshes, and it
// runs on every edit in the composer.
void AskScreen::refreshState() {
  const auto& chats = model_.conversations();
  const bool voiceOff = model_.voiceState() == AppModel::VoiceState::off;
  const bool hasKey = model_.settings().hasAPIKey();
  const QString voiceModel = fromStd(model_.settings().realtimeModel);
  stopButton_->setVisible(chats.busy());
  sendButton_->setVisible(!chats.busy());
  // Matches what send() accepts. The busy case needs no test here because the stop button has then
  // taken this one's place.
  sendButton_->setEnabled(!composer_->toPlainText().trimmed().isEmpty() && !chats.heldQuestion());
  voiceButton_->setVisible(voiceOff);
  voiceButton_->setEnabled(!chats.busy() && hasKey);
  voiceButton_->setToolTip(
      QStringLiteral("Talk to your records (voice conversation with %1)").arg(voiceModel));
  welcomeVoice_->setEnabled(voiceOff && hasKey);
  const QString placeholder =
      chats.heldQuestion()
          ? QStringLiteral("Opening the conversation\u2026 your question is sent into it once it shows.")
      : voiceOff
          ? QStringLiteral("Ask about your records \u2014 e.g. \u201Chow has my cholesterol changed?\u201D")
          : QStringLiteral("Type instead of speaking\u2026");
  // A placeholder on show is not drawn again when only its text changes.
  if (composer_->placeholderText() != placeholder) {
    composer_->setPlaceholderText(placeholder);
    composer_->viewport()->update();
  }
  modelLine_->setText(
      hasKey ? QStringLiteral("Typed: %1 \u00B7 Voice: %2 \u00B7 sent with your own OpenAI key, not "
                              "stored at OpenAI (store: false)")
                   .arg(fromStd(model_.settings().chatModel), voiceModel)
             : QStringLiteral("Add your OpenAI API key in Settings (Ctrl+,) to start."));
  errorBar_->setVisible(chats.voiceError().has_value());
  if (chats.voiceError()) {
    // The error's own wording decides: only a message containing "microphone" in lower case gets
    // the settings button, or the written hint where no sound settings are found. Rewording such a
    // message elsewhere would lose that help.
    const bool microphone = chats.voiceError()->contains(QStringLiteral("microphone"));
    const bool settings = microphone && SoundSettings::find();
    privacyButton_->setVisible(settings);
    errorText_->setText(microphone && !settings
                            ? *chats.voiceError() + QLatin1Char(' ') + SoundSettings::manualHint()
                            : *chats.voiceError());
  }
  voiceBar_->setVisible(!voiceOff);
}

void AskScreen::scheduleTranscript() {
  // A running timer is left to finish. Starting it again at each change would put the refresh off
  // for as long as changes came faster than every 16 ms.
  if (!frame_->isActive()) frame_->start();
}

// Brings the transcript up to date at once, for callers that can't wait for the frame. The pending
// frame is stopped first, so the same work isn't done twice.
void AskScreen::flushTranscript() {
  frame_->stop();
  refreshTranscript();
}

// Brings the entries in line with the messages in a fixed order: note the reader's place, match
// entries by id, update the views, estimate the heights, arrange the column, then build what is
// near the view. Each step relies on the one before, because arranging needs estimates and
// building needs positions.
void AskScreen::refreshTranscript() {
  ++relayouts_;
  const auto& chats = model_.conversations();
  const auto& messages = chats.messages();
  // Set first, because buildVisible() does nothing unless the transcript is the page on show.
  content_->setCurrentIndex(contentPage());
  // A streamed frame changes messages in place; only a question sent, an answer begun or another
  // conversation changes which messages there are.
  bool same = entries_.size() == messages.size();
  for (std::size_t i = 0; same && i < messages.size(); ++i) same = entries_[i].id == messages[i].id;
  bool rearrange = !same;
  // Where the reader is, by message: messages put above it (the earlier part of a conversation
  // arriving) leave it there. Taken while the geometry is still the one they look at.
  std::optional<std::pair<UUID, int>> reading;
  if (!same && !nearBottom_ && content_->currentIndex() == kTranscriptPage && shownChat_ == chats.chat().id) {
    // Converts the bar's value into the column's coordinates. With the bar at 500 and the column
    // starting at 20, top is 480; a message spanning 400 to 700 is then noted with -80. If 1000
    // pixels are added above it, its top moves to 1400 and the bar goes to 1400 + 80 + 20 = 1500.
    const int top = scroll_->verticalScrollBar()->value() - column_->y();
    for (std::size_t i = 0; i < entries_.size() && !reading; ++i) {
      const QRect area = transcriptArea(static_cast<qsizetype>(i));
      if (area.isValid() && area.bottom() >= top) reading = std::pair(entries_[i].id, area.top() - top);
    }
  }
  if (!same) {
    // Keyed by message id, several entries under one id kept: a damaged file can repeat an id,
    // and a view left out of the map would neither be reused nor deleted. What an entry knows
    // (its view, its measured height) moves with its message.
    std::multimap<UUID, std::size_t> known;
    for (std::size_t i = 0; i < entries_.size(); ++i) known.emplace(entries_[i].id, i);
    std::vector<Entry> next(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      next[i].id = messages[i].id;
      // The first entry made under the id goes to the first message with it.
      if (auto found = known.lower_bound(messages[i].id);
          found != known.end() && found->first == messages[i].id) {
        next[i] = entries_[found->second];
        // The old spacer may come to stand for other messages, so its position no longer applies.
        // arrange() assigns a new one if the entry has no view.
        next[i].spacer = nullptr;
        known.erase(found);
      }
    }
    // Views of messages that are gone leave the column when it is arranged again.
    for (const auto& gone : known)
      if (MessageView* view = entries_[gone.second].view) {
        view->hide();
        // Must not be deleted on the spot: items_ still lists the view, and arrange() has to take
        // it out of the layout first.
        view->deleteLater();
      }
    entries_ = std::move(next);
  }
  // Only the messages that changed are touched: a view compares its message, an unbuilt
  // message is estimated again only when its text or steps grew.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Views that already exist are told this too, so one that was last stops being treated as such
    // when a new message follows it.
    const bool last = i + 1 == messages.size();
    if (MessageView* view = entries_[i].view) view->setMessage(messages[i], last && chats.busy(), last);
  }
  if (updateEstimates()) rearrange = true;
  if (rearrange) arrange();
  // A new question or another conversation shows its end; an answer or a voice turn arriving
  // while the reader is above leaves the view where it is.
  std::optional<UUID> lastQuestion;
  // Looks from the end for the newest question. Its id changes when the user asks something, but
  // not while an answer grows, and that is how a new question is told from more text.
  for (auto it = messages.rbegin(); it != messages.rend() && !lastQuestion; ++it)
    if (it->role == "user") lastQuestion = it->id;
  if (shownChat_ != chats.chat().id || lastQuestion_ != lastQuestion) nearBottom_ = true;
  shownChat_ = chats.chat().id;
  lastQuestion_ = lastQuestion;
  // Other messages come near the view only when the messages or their expected heights changed;
  // scrolling and resizing build on their own.
  std::optional<std::pair<qsizetype, int>> held;
  // The message is looked up again by its id because its index may have changed: with twelve
  // earlier messages put in front, the first becomes number 12. When the end is followed, the
  // noted place is dropped.
  if (reading && !nearBottom_)
    for (std::size_t i = 0; i < entries_.size() && !held; ++i)
      if (entries_[i].id == reading->first) held = std::pair(static_cast<qsizetype>(i), reading->second);
  if (rearrange) buildVisible(held);
  if (nearBottom_) scrollToEnd();
  refreshState();
}

// A quick guess from character counts, without laying out any text. With characters 7 wide, a line
// spacing of 17 and a width of 900, a 200-character question counts as 1 + 1400 / 592 = 3 lines
// and 73 pixels. As an answer it counts as 2 lines and 80 pixels, or 444 with steps that include
// one chart.
int AskScreen::estimatedHeight(const ChatTranscript::Message& message, int width) const {
  const QFontMetrics metrics(font());
  const bool user = message.role == "user";
  const int textWidth = user ? std::min(620, width - 80) - 28 : width - 20;
  const QString text = fromStd(message.text);
  int lines = 0;
  for (const QStringView line : QStringView(text).split(u'\n'))
    lines += 1 + static_cast<int>(line.size()) * metrics.averageCharWidth() / std::max(1, textWidth);
  if (user) return lines * metrics.lineSpacing() + 22;
  int height = lines * (metrics.lineSpacing() + 3) + 40;
  if (!message.steps.empty()) height += 34;
  for (const ChatStep& step : message.steps)
    if (step.chart) height += 330;
  return height;
}

// Renews the estimates of messages without a view and tells whether any height changed, in which
// case the caller must run arrange(). If the entries don't match the messages yet, it leaves them
// to the next refreshTranscript().
bool AskScreen::updateEstimates() {
  const auto& messages = model_.conversations().messages();
  if (entries_.size() != messages.size()) return false;
  // The 40 is the page's margin of 20 on either side. A viewport 700 wide gives 660; one 1000 wide
  // would give 960 and is capped at 900, like the column.
  const int width = std::clamp(scroll_->viewport()->width() - 40, 200, kColumnWidth);
  const bool all = width != estimateWidth_;
  estimateWidth_ = width;
  bool changed = false;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    Entry& entry = entries_[i];
    const ChatTranscript::Message& message = messages[i];
    // A height measured at this width stays right until the message grows.
    if (entry.view || ((!all || entry.measuredWidth == width) && entry.estimate > 0 &&
                       entry.textSize == message.text.size() && entry.stepCount == message.steps.size()))
      continue;
    const int estimate = estimatedHeight(message, width);
    changed = changed || estimate != entry.estimate;
    entry.estimate = estimate;
    // Marks the height as a guess; the width is at least 200, so 0 never matches a real one.
    entry.measuredWidth = 0;
    entry.textSize = message.text.size();
    entry.stepCount = message.steps.size();
  }
  return changed;
}

// Puts the column's widgets in message order, with one spacer for each unbroken run of messages
// without views. For heights of 100 and 60, then a view, then 80, the first spacer is 180 high
// with offsets 0 and 120, the view follows, and a second spacer is 80 high.
void AskScreen::arrange() {
  QList<QWidget*> items;
  qsizetype used = 0;
  for (std::size_t i = 0; i < entries_.size();) {
    if (entries_[i].view) {
      items.append(entries_[i].view);
      ++i;
      continue;
    }
    // Spacers are kept and used again from the front of the list; a new one is made only when a
    // layout needs more runs than any before it.
    if (used == spacers_.size()) {
      auto* spacer = new QWidget(column_);
      spacer->setObjectName(QStringLiteral("transcriptSpacer"));
      spacer->hide();
      spacers_.append(spacer);
    }
    QWidget* spacer = spacers_[used++];
    // The run's messages as they would stand, the column's spacing between them included.
    int height = 0;
    for (; i < entries_.size() && !entries_[i].view; ++i) {
      if (height > 0) height += kMessageSpacing;
      entries_[i].spacer = spacer;
      entries_[i].offset = height;
      height += entries_[i].estimate;
    }
    spacer->setFixedHeight(height);
    items.append(spacer);
  }
  if (items != items_) {
    // Widgets at the front that haven't changed stay where they are, and only the rest is taken
    // out and put back. Going from S, A, B to S, C, A, B keeps S and inserts C, A and B at 1 to 3,
    // which also leaves the stretch last.
    qsizetype common = 0;
    while (common < items.size() && common < items_.size() && items[common] == items_[common]) ++common;
    for (qsizetype k = common; k < items_.size(); ++k) messages_->removeWidget(items_[k]);
    for (qsizetype k = common; k < items.size(); ++k) {
      messages_->insertWidget(static_cast<int>(k), items[k]);
      // Shown now, not on the next turn of the event loop: a hidden entry takes no room.
      items[k]->show();
    }
    items_ = items;
  }
  // Spacers left over from an earlier arrangement are out of the layout but still children of the
  // column, so they would be painted over it if not hidden.
  for (qsizetype k = used; k < spacers_.size(); ++k) spacers_[k]->hide();
}

// Makes the view for a message that comes near the visible part. The index must be valid in both
// the entries and the messages, which buildVisible() checks beforehand; placing the view in the
// column is left to arrange().
MessageView* AskScreen::makeView(std::size_t index) {
  const auto& chats = model_.conversations();
  const auto& messages = chats.messages();
  auto* view = new MessageView(model_, column_);
  connect(view, &MessageView::followUp, this, &AskScreen::send);
  connect(view, &MessageView::linkActivated, this, &AskScreen::openLink);
  // A table opened in a card grows the transcript under the reader's eyes: it stays where it is
  // rather than following the end.
  connect(view, &MessageView::partToggled, this, [this] { nearBottom_ = false; });
  const bool last = index + 1 == messages.size();
  view->setMessage(messages[index], last && chats.busy(), last);
  // Restores what releaseDistant() noted, so steps the reader had opened are open again when they
  // scroll back.
  view->setStepsShown(entries_[index].stepsShown);
  return view;
}

// Lets go of views far from the visible part and keeps their measured heights, so the spacers that
// replace them are as tall as they were. A true result means the caller must run arrange(), since
// items_ still lists the released views.
bool AskScreen::releaseDistant() {
  const int top = scroll_->verticalScrollBar()->value() - column_->y();
  const int height = scroll_->viewport()->height();
  // Farther than the views are built, so that a view is not let go of and made again while the
  // reader moves back and forth a little.
  const int from = top - 2 * height;
  const int to = top + 3 * height;
  QWidget* focus = QApplication::focusWidget();
  bool released = false;
  for (Entry& entry : entries_) {
    MessageView* view = entry.view;
    if (!view) continue;
    const QRect area = view->geometry();
    if (area.bottom() >= from && area.top() <= to) continue;
    // What the reader works in (a selection, a focused field) stays.
    if (focus && view->isAncestorOf(focus)) continue;
    // Never 0: updateEstimates() takes 0 for a missing estimate, and arrange() tells the first
    // message of a run by the height still being 0.
    entry.estimate = std::max(1, area.height());
    entry.measuredWidth = estimateWidth_;
    // Taken from the message the view was showing, which is the one measured. If the model's text
    // has grown since, the sizes differ and updateEstimates() makes a new estimate.
    entry.textSize = view->message().text.size();
    entry.stepCount = view->message().steps.size();
    entry.stepsShown = view->stepsShown();
    entry.view = nullptr;
    view->hide();
    view->deleteLater();
    released = true;
  }
  return released;
}

// Gives null both for an index out of range and for a message that has no view at the moment.
MessageView* AskScreen::transcriptView(qsizetype index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return nullptr;
  return entries_[static_cast<std::size_t>(index)].view;
}

// Gives a message's place in the column's coordinates, whether it has a view or not. Inside a
// spacer it is worked out: a spacer at 300 with an offset of 120 puts the message at 420. The
// result is an empty rectangle for a wrong index or an entry not arranged yet.
QRect AskScreen::transcriptArea(qsizetype index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return {};
  const Entry& entry = entries_[static_cast<std::size_t>(index)];
  if (entry.view) return entry.view->geometry();
  if (!entry.spacer) return {};
  const QRect run = entry.spacer->geometry();
  return {run.left(), run.top() + entry.offset, run.width(), entry.estimate};
}

void AskScreen::scheduleBuild() {
  // Many scroll and resize events lead to one build on the next turn of the event loop. Those that
  // a build causes itself are ignored, or each build would ask for another.
  if (buildScheduled_ || building_) return;
  buildScheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    buildScheduled_ = false;
    buildVisible();
  });
}

// Builds views around the visible part while the text being read stays put. The caller passes
// held, an index and its top's distance from the view's, when it has already rearranged the column
// and the reader's place can no longer be read from the geometry.
void AskScreen::buildVisible(std::optional<std::pair<qsizetype, int>> held) {
  if (building_ || content_->currentIndex() != kTranscriptPage) return;
  // Messages may have changed since the last refresh; until refreshTranscript() has matched the
  // entries, the indexes can't be relied on.
  if (entries_.size() != model_.conversations().messages().size()) return;
  // Set back on every way out, so an early return can't leave the scroll bar's handler ignoring
  // the reader.
  const QScopedValueRollback<bool> busy(building_, true);
  QScrollBar* bar = scroll_->verticalScrollBar();
  // Carries out pending layout work now, so the positions read afterwards are the current ones.
  // Only layout requests are delivered, so no input or deferred deletion comes in between.
  const auto settle = [] {
    // Views fit their text to the width they get and ask for their height again: a few rounds.
    for (int round = 0; round < 4; ++round)
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  };
  // What the user reads keeps its place: the first message that reaches into the view, and how
  // far its top is from the view's.
  const auto anchorAt = [this](int top) -> std::pair<qsizetype, int> {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const QRect area = transcriptArea(static_cast<qsizetype>(i));
      if (area.bottom() >= top) return {static_cast<qsizetype>(i), area.top() - top};
    }
    return {-1, 0};
  };
  // Puts the anchor message back at its old distance from the view's top. If it now starts at
  // 1250, was 30 above the top, and the column begins at 20, the bar goes to 1250 + 30 + 20 =
  // 1300. When the end is followed, the anchor doesn't matter.
  const auto keep = [&](std::pair<qsizetype, int> anchor) {
    if (nearBottom_) {
      bar->setValue(bar->maximum());
    } else if (anchor.first >= 0) {
      bar->setValue(transcriptArea(anchor.first).top() - anchor.second + column_->y());
    }
  };
  settle();
  // Another width wraps every text anew: the estimates follow, around what the user reads.
  const auto before = held ? *held : anchorAt(bar->value() - column_->y());
  if (updateEstimates()) {
    arrange();
    settle();
  }
  keep(before);
  // Built views seldom match their estimate, so each round can bring more messages into view.
  for (int round = 0; round < 8; ++round) {
    const int top = bar->value() - column_->y();
    // Half a viewport is built beyond each edge, so a short scroll meets finished messages instead
    // of blank space.
    const int margin = scroll_->viewport()->height() / 2;
    const int from = top - margin;
    const int to = top + scroll_->viewport()->height() + margin;
    const auto anchor = anchorAt(top);
    std::vector<std::size_t> wanted;
    // Walks upwards from just above the anchor. Testing before counting down lets the unsigned
    // index stop at 0 without wrapping, and since messages lie in order, the first one out of
    // reach ends the walk.
    for (auto i = static_cast<std::size_t>(std::max<qsizetype>(anchor.first, 0)); i-- > 0;) {
      const QRect area = transcriptArea(static_cast<qsizetype>(i));
      if (area.bottom() < from) break;
      if (!entries_[i].view) wanted.push_back(i);
    }
    for (auto i = static_cast<std::size_t>(std::max<qsizetype>(anchor.first, 0)); i < entries_.size(); ++i) {
      const QRect area = transcriptArea(static_cast<qsizetype>(i));
      if (area.top() > to) break;
      if (!entries_[i].view) wanted.push_back(i);
    }
    if (wanted.empty()) break;
    // Painting is held back while views replace spacers, so the half-arranged column isn't seen.
    column_->setUpdatesEnabled(false);
    for (std::size_t i : wanted) entries_[i].view = makeView(i);
    arrange();
    column_->setUpdatesEnabled(true);
    settle();
    keep(anchor);
  }
  // Read again, since the rounds above may have moved the messages. Distant views are released
  // only now, after everything near the view has been built and placed.
  const auto anchor = anchorAt(bar->value() - column_->y());
  if (releaseDistant()) {
    arrange();
    settle();
    keep(anchor);
  }
}

void AskScreen::scrollToEnd() {
  // On the next turn, once the column has its height; not when the reader has moved away meanwhile.
  QTimer::singleShot(0, this, [this] {
    if (nearBottom_) scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
  });
}

}  // namespace orvane::app
