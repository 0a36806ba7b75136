/*
 * Shows the dialog that scans a mail folder, lets the user tick the messages found and starts
 * their import. The widgets are built once, apart from the popover of rules, and hold hardly any
 * state: what is chosen, found, left out or wrong lives in session_. User actions call the
 * session, its changed signal runs refresh(), and refresh() sets visibility, texts and lists anew
 * from the session's phase. The fill methods compare message or mailbox ids with those last shown,
 * so that the costly lists are rebuilt only when their content differs. Table rows follow the
 * order of the session's candidates, which the attachment menu relies on.
 */
#include "sheets/mail_import/mail_import_sheet.h"

#include <algorithm>

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "charts/flow_layout.h"
#include "kit/chip.h"
#include "kit/empty_state.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/spinner.h"
#include "kit/std_text.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "model/mail_folder.h"
#include "model/mail_import_texts.h"
#include "shell/document_actions.h"
#include "shell/file_actions.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

using Phase = MailImportSession::Phase;
namespace Texts = MailImportTexts;

// The order must match the header labels set in buildReview(); columnCount comes last so that it
// equals the number of real columns, here 6. Uses are written Column::tick because fillTable() has
// a local variable named tick.
enum Column { tick, dayColumn, from, subject, files, why, columnCount };

// Makes a cell that can be neither edited nor selected nor ticked, since being enabled is its sole
// flag. An empty tip leaves the item without a tooltip. The caller passes the item on to the
// table, which then owns it.
QTableWidgetItem* mailCell(const QString& text, const QString& tip = {}) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled);
  if (!tip.isEmpty()) item->setToolTip(plainToolTip(tip));
  return item;
}

using FormWidgets::secondaryColour;

// The layout of a widget that only groups others.
QVBoxLayout* column(QWidget* widget, int spacing) {
  auto* layout = new QVBoxLayout(widget);
  // A new layout gets the margins of the style; in nested groups these would add up and push the
  // content out of line with its neighbours.
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace

// Creates the parts for all phases side by side and leaves it to refresh() to show those that fit.
// refresh() uses nearly every member widget without a null test, so it must not run before the
// footer, the last part, exists.
MailImportSheet::MailImportSheet(AppModel& model, QWidget* parent)
    : QDialog(parent), model_(model), session_(model) {
  setObjectName("mailImportSheet");
  setWindowTitle(QStringLiteral("Import from Mail"));
  setFixedSize(900, 640);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  layout->addWidget(buildHeader());
  auto* explanation = FormWidgets::text(
      QStringLiteral(
          "Medical e-mail from your mail folder is saved as dated text files (with its real attachments) in "
          "\u201CMail\u201D inside your records folder, then read like any other document. Messages are "
          "sorted "
          "on this computer with keyword and sender rules \u2014 no AI \u2014 and nothing in the mail folder "
          "is "
          "changed. Legal or financial mail, and mail that seems to be about someone else, is never "
          "imported."),
      this, FormWidgets::Style::secondary);
  explanation->setObjectName("explanation");
  layout->addWidget(explanation);

  noLibrary_ =
      new EmptyState(QStringLiteral("folder"), QStringLiteral("No records folder open"),
                     QStringLiteral("Choose a records folder before importing messages from Mail."), this);
  noLibrary_->setObjectName("noLibrary");
  layout->addWidget(noLibrary_, 1);

  // Linux has no protected mail folder to be granted: the folder is chosen instead.
  noAccess_ = new QWidget(this);
  noAccess_->setObjectName("noAccess");
  auto* access = column(noAccess_, 8);
  noAccessState_ = new EmptyState(QStringLiteral("lock"), QStringLiteral("Orvane can't read the mail folder"),
                                  QString(), noAccess_);
  noAccessState_->setObjectName("noAccessState");
  access->addStretch(1);
  access->addWidget(noAccessState_);
  auto* choose = FormWidgets::primaryButton(QStringLiteral("Choose Mail Folder…"), QString(), noAccess_);
  choose->setObjectName("chooseMailFolder");
  connect(choose, &QPushButton::clicked, this, &MailImportSheet::chooseFolder);
  access->addWidget(choose, 0, Qt::AlignHCenter);
  access->addStretch(1);
  layout->addWidget(noAccess_, 1);

  mailboxRow_ = buildMailboxRow();
  layout->addWidget(mailboxRow_);
  review_ = buildReview();
  layout->addWidget(review_, 1);
  // A stretch of zero still expands, but only while no shown item has a stretch factor. During
  // loading or scanning, when the empty states and the review are hidden, it takes the free height
  // and keeps the footer at the bottom.
  layout->addStretch(0);

  errorRow_ = new QWidget(this);
  errorRow_->setObjectName("errorRow");
  error_ = FormWidgets::text(QString(), errorRow_, FormWidgets::Style::plain);
  error_->setObjectName("errorText");
  FormWidgets::setColour(error_, Palettes::red());
  auto* errorLayout =
      FormWidgets::labelled(QStringLiteral("exclamationmark.triangle"), Palettes::red(), error_, errorRow_);
  errorLayout->setContentsMargins(0, 0, 0, 0);
  errorRow_->setLayout(errorLayout);
  layout->addWidget(errorRow_);
  layout->addWidget(FormWidgets::divider(this));
  layout->addWidget(buildFooter());

  // The order matters: the connection is made first so that no change reported by load() is
  // missed, and refresh() puts the widgets into a proper first state before the loading begins.
  connect(&session_, &MailImportSession::changed, this, &MailImportSheet::refresh);
  refresh();
  session_.load();
}

QWidget* MailImportSheet::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* title = new QLabel(QStringLiteral("Import from Mail"), header);
  title->setObjectName("sheetTitle");
  const QFont titleFont = FormWidgets::scaled(title->font(), 1.4, QFont::DemiBold);
  title->setFont(titleFont);
  // The envelope is sized by the line height of the enlarged title font, so it grows with the
  // user's font settings.
  const int iconSize = QFontMetrics(titleFont).height();
  row->addWidget(FormWidgets::symbol(QStringLiteral("envelope"), palette().color(QPalette::WindowText),
                                     iconSize, header));
  row->addWidget(title);
  row->addStretch(1);
  progressBox_ = new QWidget(header);
  progressBox_->setObjectName("progressRow");
  auto* progress = new QHBoxLayout(progressBox_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(6);
  progress->addWidget(new Spinner(14, progressBox_));
  progress_ = FormWidgets::text(QString(), progressBox_, FormWidgets::Style::secondary);
  progress_->setObjectName("progressText");
  // Without wrapping, the size hint is the width of the whole text; refresh() uses it as the
  // minimum width.
  progress_->setWordWrap(false);
  progress->addWidget(progress_);
  row->addWidget(progressBox_);
  return header;
}

QWidget* MailImportSheet::buildMailboxRow() {
  auto* box = new QWidget(this);
  box->setObjectName("mailboxRow");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* label = new QLabel(QStringLiteral("Mailbox"), box);
  row->addWidget(label);
  picker_ = new QComboBox(box);
  picker_->setObjectName("mailboxPicker");
  picker_->setMaximumWidth(420);
  picker_->setMinimumWidth(260);
  // Keeps a long mailbox name from widening the row: the width no longer follows the longest item
  // but stays between the 260 and 420 pixels set above.
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  label->setBuddy(picker_);
  // The activated signal comes from a choice by the user, not from setCurrentIndex().
  // fillMailboxes() can therefore clear, refill and reselect without writing a passing selection
  // back to the session.
  connect(picker_, &QComboBox::activated, this,
          [this](int index) { session_.setMailboxID(picker_->itemData(index).toString()); });
  row->addWidget(picker_);
  scanButton_ = new QPushButton(box);
  scanButton_->setObjectName("scanButton");
  // Push buttons in a dialog are auto-default unless told otherwise, and would then take the
  // Return key when focused. refresh() alone decides which footer button is the default.
  scanButton_->setAutoDefault(false);
  connect(scanButton_, &QPushButton::clicked, this, [this] { session_.scan(); });
  row->addWidget(scanButton_);
  row->addStretch(1);
  rulesButton_ = new QPushButton(Icons::symbol(QStringLiteral("line.3.horizontal.decrease.circle")),
                                 QStringLiteral("Your rules"), box);
  rulesButton_->setObjectName("rulesButton");
  rulesButton_->setAutoDefault(false);
  rulesButton_->setToolTip(QStringLiteral("Subjects, senders and names that are never imported"));
  // The null test has to come first, because rules_ stays null until buildRules() runs on the
  // first opening.
  connect(rulesButton_, &QPushButton::clicked, this,
          [this] { setShowRules(!(rules_ && rules_->isVisible())); });
  row->addWidget(rulesButton_);
  return box;
}

// Lays out the chips, the result of the last import, the candidates and the left-out messages.
// Nothing is filled in here; the four fill methods called by refresh() do that while the review is
// shown.
QWidget* MailImportSheet::buildReview() {
  auto* box = new QWidget(this);
  box->setObjectName("review");
  auto* layout = column(box, 8);

  chipBox_ = new QWidget(box);
  chipBox_->setObjectName("counts");
  chips_ = new FlowLayout(chipBox_, 8, 6);
  chips_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(chipBox_);

  resultBox_ = new QWidget(box);
  resultBox_->setObjectName("result");
  auto* result = column(resultBox_, 4);
  resultSummary_ = FormWidgets::text(QString(), resultBox_, FormWidgets::Style::plain);
  resultSummary_->setObjectName("resultSummary");
  result->addWidget(resultSummary_);
  noteRow_ = new QWidget(resultBox_);
  note_ = FormWidgets::text(QString(), noteRow_, FormWidgets::Style::plain);
  note_->setObjectName("resultNote");
  FormWidgets::setColour(note_, Palettes::orange());
  auto* noteLayout = FormWidgets::labelled(QStringLiteral("paperclip"), Palettes::orange(), note_, noteRow_);
  noteLayout->setContentsMargins(0, 0, 0, 0);
  noteRow_->setLayout(noteLayout);
  result->addWidget(noteRow_);
  missing_ = FormWidgets::text(QString(), resultBox_, FormWidgets::Style::caption);
  missing_->setObjectName("missingAttachments");
  result->addWidget(missing_);
  layout->addWidget(resultBox_);

  noCandidates_ = new EmptyState(
      QStringLiteral("checkmark.circle"), QStringLiteral("No new medical messages"),
      QStringLiteral("Everything the rules recognise in this mailbox is already in your records folder."),
      box);
  noCandidates_->setObjectName("noCandidates");
  noCandidates_->setMaximumHeight(180);
  layout->addWidget(noCandidates_);

  hintRow_ = new QWidget(box);
  hintRow_->setObjectName("hintRow");
  auto* hint = new QHBoxLayout(hintRow_);
  hint->setContentsMargins(0, 0, 0, 0);
  hint->addWidget(
      FormWidgets::text(
          QStringLiteral("Tick the messages to import. Messages with only one medical term start unticked."),
          hintRow_, FormWidgets::Style::caption),
      1);
  // Each pair deduces to two const char pointers whatever the lengths of the literals, so both
  // have the same type and fit in one braced list. The first text is the object name by which the
  // buttons are looked up below.
  for (const auto& [name, text] : {std::pair{"allButton", "All"}, std::pair{"noneButton", "None"}}) {
    auto* button = new QPushButton(QString::fromLatin1(text), hintRow_);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setFont(FormWidgets::scaled(button->font(), 0.9));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hint->addWidget(button);
  }
  connect(hintRow_->findChild<QPushButton*>("allButton"), &QPushButton::clicked, this,
          [this] { session_.chooseAll(); });
  connect(hintRow_->findChild<QPushButton*>("noneButton"), &QPushButton::clicked, this,
          [this] { session_.chooseNone(); });
  layout->addWidget(hintRow_);

  table_ = new QTableWidget(0, columnCount, box);
  table_->setObjectName("candidates");
  table_->setHorizontalHeaderLabels({QString(), QStringLiteral("Date"), QStringLiteral("From"),
                                     QStringLiteral("Subject"), QStringLiteral("Files"),
                                     QStringLiteral("Why")});
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Sorting must stay off. attachmentMenu() uses the row number as an index into the session's
  // candidates, so a table sorted by the user would open the attachments of another message.
  table_->setSortingEnabled(false);
  table_->setWordWrap(false);
  table_->setTextElideMode(Qt::ElideRight);
  table_->setAlternatingRowColors(true);
  table_->setShowGrid(false);
  table_->verticalHeader()->hide();
  // The row height follows the font of the sheet: with a font 17 pixels high, rows are 27 pixels.
  table_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 10);
  auto* heading = table_->horizontalHeader();
  heading->setHighlightSections(false);
  // The call without an index sets the mode of all columns, so it has to precede the one for the
  // subject. The sheet leaves 860 pixels between its margins and the other five columns start at
  // 536, so the subject gets at most 324 until the user drags a column.
  heading->setSectionResizeMode(QHeaderView::Interactive);
  heading->setSectionResizeMode(Column::subject, QHeaderView::Stretch);
  // Set before the widths, because a header raises narrower sections to its minimum, and the
  // minimum of a style may exceed the 28 pixels wanted for the tick column.
  heading->setMinimumSectionSize(22);
  table_->setColumnWidth(Column::tick, 28);
  table_->setColumnWidth(Column::dayColumn, 96);
  table_->setColumnWidth(Column::from, 190);
  table_->setColumnWidth(Column::files, 52);
  table_->setColumnWidth(Column::why, 170);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  // This signal also fires when code changes an item, which is why fillTable() blocks the table's
  // signals while it writes.
  connect(table_, &QTableWidget::itemChanged, this, &MailImportSheet::tickChanged);
  // The position arrives in viewport coordinates, so it is mapped from the viewport and not from
  // the table, whose origin lies above the header. Below the last row rowAt() gives -1 and no menu
  // opens.
  connect(table_, &QTableWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const int row = table_->rowAt(at.y());
    if (row >= 0) attachmentMenu(row, table_->viewport()->mapToGlobal(at));
  });
  // A plain click in the files column opens the same menu as a right click, placed at the lower
  // left corner of the cell instead of at the pointer.
  connect(table_, &QTableWidget::cellClicked, this, [this](int row, int column) {
    if (column != Column::files) return;
    const QRect rect = table_->visualRect(table_->model()->index(row, column));
    attachmentMenu(row, table_->viewport()->mapToGlobal(rect.bottomLeft()));
  });
  layout->addWidget(table_, 1);

  leftOutToggle_ = new QToolButton(box);
  leftOutToggle_->setObjectName("leftOutToggle");
  leftOutToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  leftOutToggle_->setAutoRaise(true);
  // showLeftOut is a plain member of the session, so assigning it sends no signal and refresh()
  // has to be called by hand.
  connect(leftOutToggle_, &QToolButton::clicked, this, [this] {
    session_.showLeftOut = !session_.showLeftOut;
    refresh();
  });
  layout->addWidget(leftOutToggle_);
  leftOutArea_ = new QScrollArea(box);
  leftOutArea_->setObjectName("leftOutList");
  leftOutArea_->setFrameShape(QFrame::NoFrame);
  leftOutArea_->setWidgetResizable(true);
  leftOutArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Rows have to fit the width, as there is no sideways scrolling; fillLeftOut() lets the subject
  // give way for that.
  leftOutArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  layout->addWidget(leftOutArea_);
  return box;
}

QWidget* MailImportSheet::buildFooter() {
  auto* footer = new QWidget(this);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // The mail program cannot be asked for attachments it has not downloaded on this system.
  fetchNote_ = FormWidgets::text(
      QStringLiteral(
          "Only attachments already in the mail folder are saved: on Linux the mail program cannot be "
          "asked to download the others. Open those messages in your mail program first."),
      footer, FormWidgets::Style::caption);
  fetchNote_->setObjectName("fetchNote");
  row->addWidget(fetchNote_, 1);
  // Takes over the free width when the note is hidden, which keeps the buttons at the right edge.
  row->addStretch(0);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), footer);
  cancelButton_->setObjectName("cancelButton");
  cancelButton_->setAutoDefault(false);
  // The button keeps this connection when refresh() renames it to "Done", so closing after a
  // finished import also goes through reject().
  connect(cancelButton_, &QPushButton::clicked, this, &MailImportSheet::reject);
  row->addWidget(cancelButton_);
  showInboxButton_ = FormWidgets::primaryButton(QStringLiteral("Show Inbox"), QString(), footer);
  showInboxButton_->setObjectName("showInboxButton");
  // Switches the main view to the inbox before the sheet closes, so the new messages are in view
  // when it is gone. Only this button ends the sheet with accept().
  connect(showInboxButton_, &QPushButton::clicked, this, [this] {
    model_.setSelection(SidebarItem::processing);
    accept();
  });
  row->addWidget(showInboxButton_);
  importButton_ = FormWidgets::primaryButton(QString(), QString(), footer);
  importButton_->setObjectName("importButton");
  connect(importButton_, &QPushButton::clicked, this, [this] { session_.runImport(); });
  row->addWidget(importButton_);
  return footer;
}

// Builds the popover on first use. As a popup it is a window of its own that closes on a click
// outside, yet it is still a child of the sheet and is deleted with it. Edits go to the session at
// once, so text typed before such a click is not lost, while saveRules() is called from the button
// alone.
void MailImportSheet::buildRules() {
  rules_ = new QFrame(this, Qt::Popup);
  rules_->setObjectName("rulesPopover");
  rules_->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(rules_);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(8);
  layout->addWidget(FormWidgets::text(QStringLiteral("Never import"), rules_, FormWidgets::Style::headline));
  layout->addWidget(
      FormWidgets::text(QStringLiteral("Comma-separated. Kept in Orvane/Data/mail-import.json."), rules_,
                        FormWidgets::Style::caption));
  auto* form = new QGridLayout;
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  auto addRow = [&](int row, const QString& label, QWidget* field) {
    auto* text = new QLabel(label, rules_);
    text->setBuddy(field);
    form->addWidget(text, row, 0, Qt::AlignRight | Qt::AlignTop);
    field->setFixedWidth(380);
    form->addWidget(field, row, 1);
  };
  ruleWords_ = new QLineEdit(session_.ruleWords, rules_);
  ruleWords_->setObjectName("ruleWords");
  ruleWords_->setPlaceholderText(QStringLiteral("names of other people, e.g. family members"));
  // textEdited reports typing but not setText(), so the refill in setShowRules() is not echoed
  // back to the session.
  connect(ruleWords_, &QLineEdit::textEdited, this,
          [this](const QString& text) { session_.ruleWords = text; });
  addRow(0, QStringLiteral("Mentions of"), ruleWords_);
  ruleSubjects_ = new QPlainTextEdit(session_.ruleSubjects, rules_);
  ruleSubjects_->setObjectName("ruleSubjects");
  ruleSubjects_->setPlaceholderText(QStringLiteral("words or phrases"));
  // Tab moves on to the senders instead of putting a tab character into the rules.
  ruleSubjects_->setTabChangesFocus(true);
  const int line = QFontMetrics(ruleSubjects_->font()).lineSpacing();
  const int frame = 2 * ruleSubjects_->frameWidth() + 8;
  ruleSubjects_->setFixedHeight(2 * line + frame);
  // The field grows with its text from two lines to five.
  connect(ruleSubjects_, &QPlainTextEdit::textChanged, this, [this, line, frame] {
    // This editor has no signal for typing alone: setPlainText() in setShowRules() lands here too,
    // which merely writes the same text back.
    session_.ruleSubjects = ruleSubjects_->toPlainText();
    // One line is raised to 2 and nine are cut to 5. With a line spacing of 17 and a frame of 10
    // the field is 44 pixels high at least and 95 at most; beyond that it scrolls. The popover is
    // resized afterwards to follow the field.
    const int lines = std::clamp(ruleSubjects_->document()->lineCount(), 2, 5);
    ruleSubjects_->setFixedHeight(lines * line + frame);
    rules_->adjustSize();
  });
  addRow(1, QStringLiteral("Subjects containing"), ruleSubjects_);
  ruleSenders_ = new QLineEdit(session_.ruleSenders, rules_);
  ruleSenders_->setObjectName("ruleSenders");
  ruleSenders_->setPlaceholderText(QStringLiteral("addresses or domains"));
  connect(ruleSenders_, &QLineEdit::textEdited, this,
          [this](const QString& text) { session_.ruleSenders = text; });
  addRow(2, QStringLiteral("Senders"), ruleSenders_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* save = FormWidgets::primaryButton(QStringLiteral("Save and Scan Again"), QString(), rules_);
  save->setObjectName("saveRulesButton");
  connect(save, &QPushButton::clicked, this, [this] {
    // Hidden first, so that the popover does not cover the sheet while the rules are saved.
    rules_->hide();
    session_.saveRules();
  });
  buttons->addWidget(save);
  layout->addLayout(buttons);
}

// Opens or closes the popover of rules. Hiding it before it was ever opened does nothing and does
// not build it.
void MailImportSheet::setShowRules(bool show) {
  if (!show) {
    if (rules_) rules_->hide();
    return;
  }
  if (!rules_) buildRules();
  // The fields show what was typed since the sheet opened (or the stored rules).
  ruleWords_->setText(session_.ruleWords);
  // Setting the text again would drop the undo history and move the cursor to the start, so it is
  // replaced only if it differs.
  if (ruleSubjects_->toPlainText() != session_.ruleSubjects)
    ruleSubjects_->setPlainText(session_.ruleSubjects);
  ruleSenders_->setText(session_.ruleSenders);
  // The size has to be settled before the move, which uses the width to line up the right edges of
  // popover and button. With the button ending at x = 880 and a popover 520 wide, the left edge
  // lands at 360, 4 pixels below the button.
  rules_->adjustSize();
  const QPoint below = rulesButton_->mapToGlobal(QPoint(rulesButton_->width(), rulesButton_->height() + 4));
  rules_->move(below.x() - rules_->width(), below.y());
  rules_->show();
  ruleWords_->setFocus();
}

void MailImportSheet::chooseFolder() {
  FormWidgets::chooseFolder(this, QStringLiteral("Choose the mail folder"), QStringLiteral("mailFolderPanel"),
                            [this](const QString& path) {
                              // The choice has to be recorded before load(), which the session
                              // needs to run again, as at the start, to get past the refused
                              // folder.
                              MailFolder::choose(model_, path);
                              session_.load();
                            });
}

// Brings all widgets in line with the session. It may run at any time and as often as needed,
// since it derives everything from the current phase and keeps no memory of the previous one. A
// new phase has to be considered in each of the conditions below.
void MailImportSheet::refresh() {
  const Phase phase = session_.phase();
  const bool working = phase == Phase::scanning || phase == Phase::importing;
  progressBox_->setVisible(phase == Phase::loading || working);
  progress_->setText(session_.progress());
  // The line keeps its full width while the header is laid out again.
  progress_->setMinimumWidth(progress_->sizeHint().width());
  noLibrary_->setVisible(phase == Phase::noLibrary);
  noAccess_->setVisible(phase == Phase::noAccess);
  if (phase == Phase::noAccess) noAccessState_->setDescription(MailFolder::describe(session_.folder()));
  // Relies on the order in which the phases are declared: pick and all that follow it show the
  // mailbox row. A phase added after pick is included without being named here.
  const bool picking = phase >= Phase::pick;
  mailboxRow_->setVisible(picking);
  // Scanning is left out on purpose of this list, so the previous findings vanish during a new
  // scan. Importing is in it: the messages stay in view while they are saved, though fillTable()
  // disables the table.
  const bool reviewing = phase == Phase::review || phase == Phase::importing || phase == Phase::done;
  review_->setVisible(reviewing);

  fillMailboxes();
  picker_->setEnabled(!working);
  scanButton_->setText(Texts::scanButton(!session_.messages().empty()));
  scanButton_->setEnabled(session_.mailbox() && !working);
  rulesButton_->setEnabled(!working);
  // Disabling the button does not close a popover that is already open, and its save button could
  // otherwise be pressed in the middle of a scan or an import.
  if (working && rules_) rules_->hide();

  // Hidden lists are not filled. They catch up here as soon as a phase shows them again.
  if (reviewing) {
    fillChips();
    fillResult();
    fillTable();
    fillLeftOut();
  }

  errorRow_->setVisible(session_.error().has_value());
  error_->setText(session_.error().value_or(QString()));

  fetchNote_->setVisible(phase == Phase::review);
  const bool done = phase == Phase::done;
  cancelButton_->setText(done ? QStringLiteral("Done") : QStringLiteral("Cancel"));
  // An import that saved no message leaves nothing to look at in the inbox; then "Done" is the
  // only button shown in the footer.
  const bool showInbox = done && session_.result() && session_.result()->messages > 0;
  showInboxButton_->setVisible(showInbox);
  showInboxButton_->setDefault(showInbox);
  // During the import the button stays visible but disabled, so the footer does not jump. It is
  // also disabled while nothing is ticked.
  const bool offerImport = !showInbox && (phase == Phase::review || phase == Phase::importing);
  importButton_->setVisible(offerImport);
  importButton_->setText(Texts::importTitle(static_cast<std::size_t>(session_.chosen().size())));
  importButton_->setEnabled(offerImport && !session_.chosen().isEmpty() && phase != Phase::importing);
  importButton_->setDefault(offerImport);
}

// Refills the picker only when the list of ids has changed, so that a refresh for another reason
// does not disturb it, for example while its list is open.
void MailImportSheet::fillMailboxes() {
  QStringList ids;
  for (const MailImport::Mailbox& mailbox : session_.mailboxes()) ids.append(fromStd(mailbox.id()));
  if (ids != shownMailboxes_) {
    shownMailboxes_ = ids;
    picker_->clear();
    for (const MailImport::Mailbox& mailbox : session_.mailboxes())
      picker_->addItem(Texts::mailboxItem(mailbox), fromStd(mailbox.id()));
  }
  // Must follow the refill, because the first item added to an empty box becomes current by
  // itself. If the session's mailbox is not in the list, findData() gives -1 and the picker shows
  // no choice.
  const int index = picker_->findData(session_.mailboxID());
  if (index != picker_->currentIndex()) picker_->setCurrentIndex(index);
}

void MailImportSheet::fillChips() {
  // takeAt() hands over the layout item but does not delete its widget, so both are deleted here.
  // It returns null once the layout is empty, which ends the loop.
  while (QLayoutItem* item = chips_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const Texts::ChipText& chip : Texts::chips(session_.candidates().size(), session_.importedCount(),
                                                  session_.leftOut().size(), session_.result())) {
    auto* label = new ChipLabel(chipBox_);
    const QColor colour = chip.tone == Texts::Tone::accent  ? palette().color(QPalette::Highlight)
                          : chip.tone == Texts::Tone::green ? Palettes::green()
                                                            : secondaryColour(this);
    label->setChip(chip.text, colour);
    chips_->addWidget(label);
  }
}

void MailImportSheet::fillResult() {
  const auto& result = session_.result();
  resultBox_->setVisible(result.has_value());
  // Before the first import there is no result; the texts keep their old content, unseen in the
  // hidden box.
  if (!result) return;
  const Texts::ResultBlock block = Texts::resultBlock(*result);
  resultSummary_->setText(block.summary);
  noteRow_->setVisible(block.note.has_value());
  note_->setText(block.note.value_or(QString()));
  missing_->setVisible(!block.missing.isEmpty());
  missing_->setText(block.missing.join(u'\n'));
}

// Works in two passes: rows are rebuilt only if the candidates or their order changed, while the
// ticks are set every time. This keeps the scroll position when the user merely ticks a message.
void MailImportSheet::fillTable() {
  const auto candidates = session_.candidates();
  // After an import that leaves no candidates, the summary of the result is shown and the empty
  // state would only repeat or contradict it.
  noCandidates_->setVisible(candidates.empty() && !session_.result());
  hintRow_->setVisible(!candidates.empty());
  table_->setVisible(!candidates.empty());
  table_->setEnabled(session_.phase() == Phase::review);

  QStringList ids;
  for (const MailImport::Message* message : candidates) ids.append(fromStd(message->id));
  // Without this, each check state set below would reach tickChanged() and be written back to the
  // session during the refresh. Only the table widget is silenced; its model still tells the view
  // what to repaint.
  const QSignalBlocker blocker(table_);
  if (ids != tableIDs_) {
    tableIDs_ = ids;
    table_->setRowCount(static_cast<int>(candidates.size()));
    const QColor muted = secondaryColour(this);
    for (int row = 0; row < table_->rowCount(); ++row) {
      const MailImport::Message& message = *candidates[static_cast<std::size_t>(row)];
      auto* tick = new QTableWidgetItem;
      tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      // The id travels with the item, so tickChanged() and the second pass find the message
      // without using the row number.
      tick->setData(Qt::UserRole, fromStd(message.id));
      // The tick cell has no text of its own, so screen readers need this name.
      tick->setData(Qt::AccessibleTextRole, Texts::tickName(message));
      table_->setItem(row, Column::tick, tick);
      table_->setItem(row, Column::dayColumn, mailCell(Fmt::date(fromStd(message.day))));
      table_->setItem(row, Column::from, mailCell(fromStd(message.fromAddress), fromStd(message.from)));
      table_->setItem(row, Column::subject, mailCell(fromStd(message.subject), fromStd(message.subject)));
      auto* attached = mailCell(Texts::filesCell(message), Texts::filesTip(message));
      if (!attached->text().isEmpty()) attached->setIcon(Icons::symbol(QStringLiteral("paperclip"), muted));
      table_->setItem(row, Column::files, attached);
      auto* reason = mailCell(Texts::whyCell(message), Texts::whyTip(message));
      reason->setForeground(muted);
      table_->setItem(row, Column::why, reason);
    }
  }
  // Runs even when the rows were kept, because "All" and "None" change the chosen ids but not the
  // list of candidates.
  for (int row = 0; row < table_->rowCount(); ++row) {
    QTableWidgetItem* tick = table_->item(row, Column::tick);
    tick->setCheckState(session_.chosen().contains(tick->data(Qt::UserRole).toString()) ? Qt::Checked
                                                                                        : Qt::Unchecked);
  }
}

void MailImportSheet::fillLeftOut() {
  const auto leftOut = session_.leftOut();
  leftOutToggle_->setText(Texts::leftOutLabel(leftOut.size()));
  leftOutToggle_->setArrowType(session_.showLeftOut ? Qt::DownArrow : Qt::RightArrow);
  leftOutArea_->setVisible(session_.showLeftOut);
  // With no candidates the table is hidden, so the list may take twice the height.
  leftOutArea_->setMaximumHeight(session_.candidates().empty() ? 260 : 130);
  QStringList ids;
  // The key holds the reason as well as the id, since a message can stay left out for another
  // reason. The separator keeps the two apart: "a" with "bc" must not look like "ab" with "c".
  for (const MailImport::Message* message : leftOut)
    ids.append(fromStd(message->id) + u'\x1f' + fromStd(message->status.text));
  // An empty list equals the initial empty ids, so the test for a widget makes sure that the first
  // call still creates the content.
  if (ids == leftOutIDs_ && leftOutArea_->widget()) return;
  leftOutIDs_ = ids;

  // Has no parent until setWidget() at the end, when the scroll area takes ownership and deletes
  // the content shown before. The layout must be in place by then, or the content might not appear
  // at its proper size.
  auto* content = new QWidget;
  content->setObjectName("leftOutContent");
  auto* groups = column(content, 6);
  const QColor muted = secondaryColour(this);
  const QColor faint = palette().color(QPalette::Disabled, QPalette::WindowText);
  for (const Texts::LeftOutGroup& group : Texts::leftOutGroups(leftOut)) {
    auto* block = new QWidget(content);
    auto* lines = column(block, 2);
    auto* header = FormWidgets::text(group.header, block, FormWidgets::Style::plain);
    header->setObjectName(QStringLiteral("leftOutGroup"));
    header->setFont(FormWidgets::scaled(header->font(), 1.0, QFont::Medium));
    lines->addWidget(header);
    // A group stores positions in leftOut, not messages, so the groups must be made from this very
    // list.
    for (std::size_t index : group.rows) {
      const MailImport::Message& message = *leftOut[index];
      auto* row = new QWidget(block);
      row->setObjectName(QStringLiteral("leftOutRow"));
      auto* rowLayout = new QHBoxLayout(row);
      rowLayout->setContentsMargins(0, 0, 0, 0);
      rowLayout->setSpacing(6);
      auto* day = FormWidgets::text(Fmt::date(fromStd(message.day)), row, FormWidgets::Style::caption);
      day->setWordWrap(false);
      day->setFixedWidth(86);
      auto* subject = FormWidgets::text(fromStd(message.subject), row, FormWidgets::Style::caption);
      subject->setWordWrap(false);
      subject->setMinimumWidth(0);
      // The subject's own width is ignored: it takes what the date and reason leave and is
      // clipped, so a long subject cannot push the reason out of view.
      subject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      auto* reason = FormWidgets::text(fromStd(message.status.text), row, FormWidgets::Style::caption);
      reason->setWordWrap(false);
      FormWidgets::setColour(reason, faint);
      FormWidgets::setColour(day, muted);
      FormWidgets::setColour(subject, muted);
      rowLayout->addWidget(day);
      rowLayout->addWidget(subject, 1);
      rowLayout->addWidget(reason);
      lines->addWidget(row);
    }
    // A count of unlisted rows wins over the group's own closing text: with more at 12 the line
    // reads "and 12 more". With neither, the group ends without such a line.
    const std::optional<QString> tail =
        group.more > 0 ? std::optional<QString>(QStringLiteral("and %1 more").arg(group.more))
                       : group.unlisted;
    if (tail) {
      auto* line = FormWidgets::text(*tail, block, FormWidgets::Style::caption);
      line->setObjectName(QStringLiteral("leftOutTail"));
      FormWidgets::setColour(line, faint);
      lines->addWidget(line);
    }
    groups->addWidget(block);
  }
  // Keeps the groups together at the top when they are shorter than the visible area.
  groups->addStretch(1);
  leftOutArea_->setWidget(content);
}

void MailImportSheet::tickChanged(QTableWidgetItem* item) {
  // The signal covers all columns, but only items of the tick column carry a message id and a
  // check state.
  if (item->column() != Column::tick) return;
  session_.setChosen(item->data(Qt::UserRole).toString(), item->checkState() == Qt::Checked);
}

// Offers the attachments of the message in this row at a global position. The candidates are
// fetched afresh, so the row is checked against their present number before it is used as an
// index. A message without real attachments gets no menu.
void MailImportSheet::attachmentMenu(int row, const QPoint& at) {
  const auto candidates = session_.candidates();
  if (row < 0 || static_cast<std::size_t>(row) >= candidates.size()) return;
  // A copy, not a reference: popup() returns at once, and the session may have replaced its
  // messages by the time an entry is chosen. The actions capture copies for the same reason.
  const MailImport::Message message = *candidates[static_cast<std::size_t>(row)];
  const auto attachments = message.realAttachments();
  if (attachments.empty()) return;
  auto* menu = new QMenu(this);
  menu->setObjectName("attachmentMenu");
  // Frees the menu after use; otherwise each opened menu would stay with the sheet until that is
  // destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const MailImport::Attachment& attachment : attachments) {
    menu->addAction(DocumentActions::menuText(QStringLiteral("Open \u201C") + fromStd(attachment.name) +
                                              QStringLiteral("\u201D")),
                    this, [this, message, attachment] { openAttachment(message, attachment); });
  }
  menu->popup(at);
}

// Has the model extract the attachment to a file and then opens that file. Both a failed
// extraction and a refusal to open end in showError(), so they appear in the sheet's error row
// like the errors of a scan.
void MailImportSheet::openAttachment(const MailImport::Message& message,
                                     const MailImport::Attachment& attachment) {
  model_.mailImports().extractAttachment(
      message, attachment, this,
      [this](const std::filesystem::path& file) {
        // Executables and scripts are never handed to the desktop, as in Documents.
        if (auto refused = FileActions::open(file, this)) session_.showError(*refused);
      },
      [this](const QString& text) { session_.showError(text); });
}

// Lets the sheet be created by its registry key, without the caller knowing this class. The
// parent, if given, owns the new dialog.
ORVANE_REGISTER_SHEET(Registry::mailImport, [](AppModel& model, QWidget* parent) -> QDialog* {
  return new MailImportSheet(model, parent);
});

}  // namespace orvane::app
