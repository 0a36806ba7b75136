/*
 * A form for the user's own title, date and notes of a document, with a list of facts about the
 * file below it. Each time the form is shown, load() fetches the stored record and apply() puts it
 * into the fields, unless the user has typed something that is not saved yet. Whether that is so
 * is held in the modified marks of the three Qt editors, which save(), discard() and apply()
 * clear. save() checks the date, hands the texts to the model and gets the outcome in a callback;
 * saving_ blocks a second save until then.
 */
#include "screens/documents/detail/edit_view.h"

#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/library/library.h"
#include "kit/live_palette.h"
#include "kit/palette.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/document_detail.h"
#include "screens/documents/chips.h"
#include "shell/file_actions.h"

namespace orvane::app {

namespace {

// An absent value and an empty one look the same to the user.
QString orDash(const std::optional<QString>& value) {
  return value && !value->isEmpty() ? *value : QStringLiteral("—");
}

QLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("formSection");
  label->setWordWrap(true);
  label->setFont(scaledFont(parent->font(), 0.92, QFont::DemiBold));
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// Plain text keeps a path or ID that contains something like "<b>" from being read as markup, and
// the text can be selected for copying.
QLabel* value(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// Builds the widgets but leaves the fields empty: the stored edits arrive through load() when the
// form is first shown. setDoc() comes last because it writes to the placeholders, the file rows
// and the sidecar button, which must all exist by then.
DocumentEditView::DocumentEditView(AppModel& model, const DocRow& doc, QWidget* parent)
    : QWidget(parent), model_(model), doc_(doc) {
  setObjectName("editView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(10);

  layout->addWidget(heading(
      QStringLiteral("Your edits (saved with the document, override the AI; tags are edited above)"), this));
  auto* edits = new QFormLayout;
  edits->setLabelAlignment(Qt::AlignRight);
  edits->setHorizontalSpacing(12);
  edits->setVerticalSpacing(8);
  title_ = new QLineEdit(this);
  title_->setObjectName("editTitle");
  edits->addRow(QStringLiteral("Title"), title_);
  auto* dateColumn = new QVBoxLayout;
  dateColumn->setSpacing(3);
  date_ = new QLineEdit(this);
  date_->setObjectName("editDate");
  dateColumn->addWidget(date_);
  dateError_ = new QLabel(QStringLiteral("Enter the date as YYYY, YYYY-MM or YYYY-MM-DD."), this);
  dateError_->setObjectName("dateError");
  dateError_->setFont(scaledFont(font(), 0.85));
  LivePalette::setRole(dateError_, QPalette::WindowText, [](const QPalette&) { return Palettes::red(); });
  dateError_->hide();
  dateColumn->addWidget(dateError_);
  edits->addRow(QStringLiteral("Date (YYYY-MM-DD)"), dateColumn);
  notes_ = new QPlainTextEdit(this);
  notes_->setObjectName("editNotes");
  notes_->setTabChangesFocus(true);
  const int line = notes_->fontMetrics().lineSpacing();
  notes_->setFixedHeight(3 * line + 12);
  // Grows with its text from three lines to eight.
  connect(notes_, &QPlainTextEdit::textChanged, this, [this, line] {
    // The layout of a QPlainTextEdit gives its document height in lines, not pixels, so it can be
    // clamped directly. With a line spacing of 16, five lines give 5 * 16 + 12 = 92 pixels, and
    // twenty lines stop at 8 * 16 + 12 = 140 and scroll.
    const int lines = std::clamp(static_cast<int>(notes_->document()->size().height()), 3, 8);
    notes_->setFixedHeight(lines * line + 12);
  });
  edits->addRow(QStringLiteral("Notes"), notes_);
  layout->addLayout(edits);
  // The message belongs to the date that save() refused, so it goes as soon as the user types in
  // the field.
  connect(date_, &QLineEdit::textEdited, this, [this] { dateError_->hide(); });
  // Only the user's typing counts as an unsaved edit (setText and setPlainText clear the marks).
  connect(title_, &QLineEdit::textEdited, this, &DocumentEditView::refreshDiscard);
  connect(date_, &QLineEdit::textEdited, this, &DocumentEditView::refreshDiscard);
  // This signal comes only when the mark flips, in either direction, so the button also follows an
  // undo back to the unmodified text.
  connect(notes_->document(), &QTextDocument::modificationChanged, this, &DocumentEditView::refreshDiscard);

  auto* saveRow = new QHBoxLayout;
  status_ = new QLabel(this);
  status_->setObjectName("saveStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  saveRow->addWidget(status_, 1);
  discardButton_ = new QPushButton(QStringLiteral("Discard Changes"), this);
  discardButton_->setObjectName("discardEdits");
  discardButton_->setEnabled(false);
  connect(discardButton_, &QPushButton::clicked, this, &DocumentEditView::discard);
  saveRow->addWidget(discardButton_);
  saveButton_ = new QPushButton(QStringLiteral("Save"), this);
  saveButton_->setObjectName("saveEdits");
  saveButton_->setToolTip(QStringLiteral("Save (Ctrl+S)"));
  connect(saveButton_, &QPushButton::clicked, this, &DocumentEditView::save);
  saveRow->addWidget(saveButton_);
  layout->addLayout(saveRow);
  auto* shortcut = new QShortcut(QKeySequence::Save, this);
  // Ctrl+S acts only while the focus is in this form or one of its children, so it does not take
  // the key from the rest of the window.
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, &DocumentEditView::save);

  layout->addSpacing(8);
  layout->addWidget(heading(QStringLiteral("File"), this));
  fileRows_ = new QFormLayout;
  fileRows_->setLabelAlignment(Qt::AlignRight);
  fileRows_->setHorizontalSpacing(12);
  fileRows_->setVerticalSpacing(6);
  layout->addLayout(fileRows_);
  sidecar_ = new QPushButton(QStringLiteral("Show sidecar files (OCR text, translation, JSON)"), this);
  sidecar_->setObjectName("showSidecar");
  connect(sidecar_, &QPushButton::clicked, this, [this] {
    // Looked up at the click, since the library may have gone since the button was last shown or
    // hidden.
    if (!model_.library()) return;
    FileActions::reveal({model_.library()->paths().recordsDir() / doc_.id.toStdString() / "record.json"});
  });
  layout->addWidget(sidecar_, 0, Qt::AlignLeft);
  layout->addStretch(1);
  setDoc(doc);
}

// The row's title and date appear only as placeholders, so an empty field still tells the user the
// current value without turning it into an edit. The record is not read again here.
void DocumentEditView::setDoc(const DocRow& doc) {
  doc_ = doc;
  title_->setPlaceholderText(doc_.title);
  date_->setPlaceholderText(doc_.docDate.value_or(QStringLiteral("unknown")));
  refreshFileRows();
}

// Rebuilds the whole list, as the number of rows varies: four come from the row, and three more
// only when the loaded record has processing details. removeRow() deletes the widgets of a row
// along with it.
void DocumentEditView::refreshFileRows() {
  while (fileRows_->rowCount() > 0) fileRows_->removeRow(0);
  auto add = [this](const QString& label, const QString& text, const char* name) {
    QLabel* shown = value(text, this);
    shown->setObjectName(name);
    fileRows_->addRow(label, shown);
  };
  add(QStringLiteral("Path"), doc_.path, "filePath");
  add(QStringLiteral("Document ID"), doc_.id, "fileID");
  add(QStringLiteral("Pages"), doc_.pageCount ? QString::number(*doc_.pageCount) : QStringLiteral("—"),
      "filePages");
  add(QStringLiteral("Date source"), orDash(doc_.docDateSource), "fileDateSource");
  if (info_ && info_->processing) {
    const ProcessingInfo& processing = *info_->processing;
    add(QStringLiteral("Model"),
        processing.ocrModel ? QString::fromStdString(*processing.ocrModel) : QStringLiteral("—"),
        "fileModel");
    QString processed = QStringLiteral("—");
    if (processing.processedAt) {
      // The count is taken as seconds, so processedAt has to stay a time point with a resolution
      // of one second.
      const QDateTime at =
          QDateTime::fromSecsSinceEpoch(processing.processedAt->time_since_epoch().count()).toLocalTime();
      processed = QLocale().toString(at, QLocale::ShortFormat);
    }
    add(QStringLiteral("Processed"), processed, "fileProcessed");
    add(QStringLiteral("Tokens"),
        QString::number(processing.inputTokens) + QStringLiteral(" in / ") +
            QString::number(processing.outputTokens) + QStringLiteral(" out"),
        "fileTokens");
  }
  // Without a library there is no record folder to show, and the click would do nothing.
  sidecar_->setVisible(model_.library() != nullptr);
}

// Runs whenever the form becomes visible, for example on returning to its tab, so changes made to
// the record in the meantime are picked up.
void DocumentEditView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  load();
}

void DocumentEditView::load() {
  if (!model_.library()) {
    apply(std::nullopt);
    return;
  }
  const QString id = doc_.id;
  model_.loadDocumentRecord(id, this, [this, id](std::optional<RecordFile> record) {
    // The answer comes later, so it is applied only if the form still holds the document it was
    // asked for.
    if (id != doc_.id) return;
    apply(record);
  });
}

// The marks are the only record of unsaved work; the texts are not compared with the stored ones.
// Retyping the stored title by hand therefore still counts as an edit.
bool DocumentEditView::hasUnsavedEdits() const {
  return title_->isModified() || date_->isModified() || notes_->document()->isModified();
}

void DocumentEditView::refreshDiscard() {
  // Discarding is blocked during a save, because the reload it starts could otherwise mix with the
  // outcome of that save.
  discardButton_->setEnabled(!saving_ && hasUnsavedEdits());
}

void DocumentEditView::discard() {
  // The marks have to be cleared before load(), since apply() leaves the fields alone while any of
  // them is set. The typed texts stay visible until the record arrives.
  title_->setModified(false);
  date_->setModified(false);
  notes_->document()->setModified(false);
  setStatus(QString(), false);
  load();
  refreshDiscard();
}

void DocumentEditView::apply(const std::optional<RecordFile>& record) {
  info_ = record;
  // Typed edits outlive a reload of the stored ones until they are saved or discarded.
  if (hasUnsavedEdits()) {
    // The fields are kept, but info_ is new, so the model, time and token rows still have to
    // follow it.
    refreshFileRows();
    return;
  }
  title_->setText(record ? fromStd(record->user.title) : QString());
  date_->setText(record ? fromStd(record->user.date) : QString());
  notes_->setPlainText(record ? fromStd(record->user.notes) : QString());
  // What was just read is the stored state, not an edit.
  title_->setModified(false);
  // All three marks must be off before refreshDiscard() reads them, or the button would offer to
  // discard freshly loaded text.
  date_->setModified(false);
  notes_->document()->setModified(false);
  refreshDiscard();
  dateError_->hide();
  refreshFileRows();
}

void DocumentEditView::setStatus(const QString& text, bool failed) {
  status_->setText(text);
  LivePalette::setRole(status_, QPalette::WindowText, [failed](const QPalette& palette) {
    return failed ? Palettes::red() : palette.color(QPalette::PlaceholderText);
  });
  // The outcome is also kept as a property, so it can be read from the label without going by its
  // colour.
  status_->setProperty("failed", failed);
}

void DocumentEditView::save() {
  // Does nothing away from the documents screen, while the palette is open or during a running
  // save. The check stands here because the shortcut also calls save(), and disabling the button
  // does not stop it.
  if (model_.selection() != SidebarItem::documents || model_.showPalette() || saving_) return;
  const QString date = date_->text().trimmed();
  // A refused date stops the whole save, so title and notes are not written either; the marks stay
  // set and the user can correct the date and try again.
  if (!DocumentDetail::isValidDate(date)) {
    dateError_->show();
    setStatus(QStringLiteral("Not saved"), true);
    return;
  }
  dateError_->hide();
  // The texts are read from the widgets here and captured by value, so the function that changes
  // the record touches no widget, wherever it runs.
  const auto title = toStdUnlessBlank(title_->text());
  const auto day = toStdUnlessBlank(date);
  const auto notes = toStdUnlessBlank(notes_->toPlainText());
  saving_ = true;
  saveButton_->setEnabled(false);
  refreshDiscard();
  setStatus(QStringLiteral("Saving…"), false);
  // The raw texts are kept for comparison when the save ends. The date is kept untrimmed, so "
  // 2021 " still equals the field although "2021" was saved.
  const QString savedTitle = title_->text();
  const QString savedDate = date_->text();
  const QString savedNotes = notes_->toPlainText();
  model_.saveDocumentEdits(
      doc_.id,
      [title, day, notes](UserEdits& edits) {
        edits.title = title;
        edits.date = day;
        edits.notes = notes;
      },
      this,
      [this, savedTitle, savedDate, savedNotes](std::optional<QString> error) {
        // Released on failure as well as on success, or the form could never be saved again.
        saving_ = false;
        saveButton_->setEnabled(true);
        if (error) {
          // The marks are left set, so the texts still count as unsaved and can be saved again or
          // discarded.
          setStatus(QStringLiteral("Not saved: ") + *error, true);
        } else {
          // What was typed during the save stays an unsaved edit.
          if (title_->text() == savedTitle) title_->setModified(false);
          // Each field is judged on its own: if only the notes were changed during the save, title
          // and date count as saved and the notes do not.
          if (date_->text() == savedDate) date_->setModified(false);
          if (notes_->toPlainText() == savedNotes) notes_->document()->setModified(false);
          setStatus(QStringLiteral("Saved"), false);
        }
        // Comes last because it depends on both saving_ and the marks settled above.
        refreshDiscard();
      });
}

}  // namespace orvane::app
