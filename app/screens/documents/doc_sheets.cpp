/*
 * Builds the dialogs for renaming a file, merging documents as versions and going through likely
 * duplicates, on shared helpers for heading, muted text and button row. Each constructor creates
 * its widgets, connects the model's change signals and then runs one function, refresh() or
 * rebuild(), that derives what is enabled or visible from the members. That function uses the
 * widgets directly, so it may run only once they exist. The rename sheet stays open until the
 * model reports success, while the merge sheet hands over its request and closes. The duplicates
 * sheet passes a chosen group back to the model as a request for a merge sheet.
 */
#include "screens/documents/doc_sheets.h"
#include "screens/documents/chips.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/rounded_panel.h"
#include "model/app_model.h"
#include "screens/documents/documents_list.h"
#include "shell/document_actions.h"

namespace orvane::app {

namespace {

// The shared sheet layout: a leading-aligned column 12 apart inside 20 points of margin.
QVBoxLayout* sheetLayout(QDialog* sheet, const QString& heading) {
  // Constructing the layout on the sheet installs it as the dialog's layout, so this runs once per
  // sheet, before anything else is added.
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  auto* title = new QLabel(heading, sheet);
  title->setObjectName("sheetTitle");
  title->setFont(scaledFont(sheet->font(), 1.35, QFont::DemiBold));
  layout->addWidget(title);
  sheet->setWindowTitle(heading);
  return layout;
}

QLabel* secondaryLabel(const QString& text, double size, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // File names and titles are shown literally; QLabel's default format would render text that
  // looks like HTML as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(scaledFont(parent->font(), size));
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// The last row: trailing Cancel (Escape) and the completing button.
QHBoxLayout* buttonRow(QVBoxLayout* layout) {
  auto* row = new QHBoxLayout;
  // The stretch comes first and pushes the buttons to the right edge. The row joins the sheet at
  // the moment of the call, so callers add everything that belongs above it beforehand.
  row->addStretch(1);
  layout->addLayout(row);
  return row;
}

QString pagesText(const DocRow& row) {
  // A missing page count is shown as a count of 0.
  return Fmt::counted(row.pageCount.value_or(0), QStringLiteral("page"));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rename

RenameSheet::RenameSheet(AppModel& model, const QString& id, QWidget* parent)
    : QDialog(parent), model_(model), id_(id) {
  setObjectName("renameSheet");
  auto* layout = sheetLayout(this, QStringLiteral("Rename File"));
  const auto row = model_.document(id_);
  // Baseline for telling whether the user has typed anything. It stays empty when the model has no
  // such document, and the label below then shows the id instead.
  original_ = row ? row->filename : QString();
  auto* current =
      secondaryLabel(QStringLiteral("Current: ") + (row ? shownPath(row->filename) : id_), 1.0, this);
  current->setObjectName("currentName");
  current->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(current);
  name_ = new QLineEdit(original_, this);
  name_->setObjectName("newName");
  name_->setAccessibleName(QStringLiteral("New file name"));
  name_->setPlaceholderText(QStringLiteral("New file name"));
  name_->setFixedWidth(460);
  layout->addWidget(name_);
  useSuggestion_ = new QPushButton(this);
  useSuggestion_->setObjectName("useSuggestion");
  useSuggestion_->setFlat(true);
  useSuggestion_->setCursor(Qt::PointingHandCursor);
  useSuggestion_->setForegroundRole(QPalette::Link);
  useSuggestion_->setStyleSheet(
      QStringLiteral("QPushButton { text-align: left; padding: 0; border: none; }"));
  // Setting the text fires textChanged, so refresh() runs and hides this button, as the field now
  // equals the suggestion.
  connect(useSuggestion_, &QPushButton::clicked, this, [this] {
    if (suggestion_) name_->setText(*suggestion_);
  });
  layout->addWidget(useSuggestion_, 0, Qt::AlignLeft);
  layout->addWidget(secondaryLabel(
      QStringLiteral(
          "The file is renamed in place. Its transcription, translation, tags and notes stay attached."),
      0.85, this));
  auto* buttons = buttonRow(layout);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName("cancel");
  // Push buttons in a dialog are auto-default, so a focused Cancel would take over the Return key;
  // switching that off leaves Rename as the default.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  rename_ = new QPushButton(QStringLiteral("Rename"), this);
  rename_->setObjectName("rename");
  rename_->setDefault(true);
  connect(rename_, &QPushButton::clicked, this, &RenameSheet::apply);
  buttons->addWidget(cancel);
  buttons->addWidget(rename_);
  // Return in the field applies even while the button is disabled: the library says why not.
  connect(name_, &QLineEdit::returnPressed, this, [this] {
    // With the button enabled, Return already clicks it as the dialog's default, so only the
    // disabled case is handled here.
    if (!rename_->isEnabled()) apply();
  });
  connect(name_, &QLineEdit::textChanged, this, &RenameSheet::refresh);
  connect(&model_, &AppModel::isManagingDocumentsChanged, this, &RenameSheet::refresh);
  // Runs before the suggestion is requested, so the link-like button starts hidden while
  // suggestion_ is empty.
  refresh();
  model_.suggestedFilename(id_, this, [this](std::optional<QString> s) { suggestionArrived(s); });
}

void RenameSheet::suggestionArrived(const std::optional<QString>& suggestion) {
  suggestion_ = suggestion;
  // Fills the field only while it still holds the original name. If "scan.pdf" is untouched, the
  // suggestion replaces it; if the user has already typed "scan-2.pdf", that stays and refresh()
  // offers the suggestion on the button instead.
  if (suggestion_ && name_->text() == original_) name_->setText(*suggestion_);
  refresh();
}

void RenameSheet::refresh() {
  const bool offer = suggestion_ && *suggestion_ != name_->text();
  useSuggestion_->setVisible(offer);
  if (offer)
    useSuggestion_->setText(QStringLiteral("Use suggested: ") + DocumentActions::menuText(*suggestion_));
  // Needs a name that is not blank, no document operation running in the model and no rename of
  // this sheet's own under way.
  rename_->setEnabled(nilIfBlank(name_->text()).has_value() && !model_.isManagingDocuments() && !applying_);
  name_->setEnabled(!applying_);
}

void RenameSheet::apply() {
  if (!model_.library() || applying_) return;
  // Set before the request, so that a refresh() triggered by the model's signal meanwhile keeps
  // field and button locked, and a second apply() returns at once.
  applying_ = true;
  refresh();
  model_.renameDocument(id_, name_->text(), this, [this](bool renamed) {
    applying_ = false;
    refresh();
    // Only success closes the sheet; after a failure it stays open with the typed name, ready for
    // another try.
    if (renamed) accept();
  });
  // A refusal has answered already; otherwise the worker answers later.
  if (!model_.isManagingDocuments()) {
    applying_ = false;
    refresh();
  }
}

// ---------------------------------------------------------------------------------------------
// Merge

QString MergeSheet::defaultPrimary(const QVector<DocRow>& docs, const QStringList& ids) {
  // With no document found, the first requested id stands in, or an empty string if there were
  // none.
  if (docs.isEmpty()) return ids.isEmpty() ? QString() : ids.front();
  // Being processed weighs 2 and being a PDF 1, so a processed file of another type (2) beats an
  // unprocessed PDF (1), and a processed PDF scores 3.
  auto rank = [](const DocRow& row) {
    return (row.status == QLatin1String("processed") ? 2 : 0) +
           (row.fileType == QLatin1String("pdf") ? 1 : 0);
  };
  const DocRow* best = &docs.front();
  for (const DocRow& row : docs) {
    const auto key = std::pair(rank(row), row.pageCount.value_or(0));
    // Pairs compare rank first and pages second: (2, 3) beats (1, 40) despite far fewer pages. The
    // strict comparison keeps the earlier document when both are equal.
    if (key > std::pair(rank(*best), best->pageCount.value_or(0))) best = &row;
  }
  return best->id;
}

MergeSheet::MergeSheet(AppModel& model, const QStringList& ids, QWidget* parent)
    : QDialog(parent), model_(model), ids_(ids) {
  setObjectName("mergeSheet");
  setFixedWidth(560);
  auto* layout = sheetLayout(this, QStringLiteral("Merge as Versions of One Document"));
  layout->addWidget(secondaryLabel(
      QStringLiteral(
          "Choose the main version. The others are kept as “other versions”: they stay viewable from the "
          "main document but are left out of lists, labs, the timeline and Ask, so nothing is counted "
          "twice. Tags and notes are combined."),
      0.95, this));
  // docs and shown_ are filled together in the order of ids_; an id the model cannot find is left
  // out of both, and so out of the merge.
  QVector<DocRow> docs;
  for (const QString& id : ids_) {
    if (auto row = model_.document(id)) {
      docs.append(*row);
      shown_.append(id);
    }
  }
  primary_ = defaultPrimary(docs, ids_);
  auto* picker = new QWidget(this);
  picker->setObjectName("mainVersion");
  picker->setAccessibleName(QStringLiteral("Main version"));
  auto* column = new QVBoxLayout(picker);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  options_ = new QButtonGroup(this);
  for (const DocRow& row : docs) {
    auto* option = new QRadioButton(DocumentActions::menuText(shownPath(row.filename)), picker);
    option->setObjectName(QStringLiteral("option-") + row.id);
    option->setProperty("docID", row.id);
    option->setChecked(row.id == primary_);
    options_->addButton(option);
    column->addWidget(option);
    auto* detail =
        secondaryLabel(Fmt::date(row.docDate.value_or(QString())) + QStringLiteral(" · ") + pagesText(row) +
                           QStringLiteral(" · ") + row.status + QStringLiteral(" · ") + row.title,
                       0.85, picker);
    detail->setContentsMargins(24, 0, 0, 0);
    column->addWidget(detail);
  }
  // Connected after the initial choice is checked, because refresh() uses merge_, which is created
  // further down. A change of choice toggles two buttons, and only the one switched on sets
  // primary_.
  connect(options_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton* button, bool on) {
    if (on) primary_ = button->property("docID").toString();
    refresh();
  });
  layout->addWidget(picker);
  trash_ = new QCheckBox(QStringLiteral("Move the other versions' files to the Trash"), this);
  trash_->setObjectName("trashOthers");
  layout->addWidget(trash_);
  auto* buttons = buttonRow(layout);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName("cancel");
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  merge_ = new QPushButton(QStringLiteral("Merge"), this);
  merge_->setObjectName("merge");
  merge_->setDefault(true);
  connect(merge_, &QPushButton::clicked, this, &MergeSheet::mergeNow);
  buttons->addWidget(cancel);
  buttons->addWidget(merge_);
  connect(&model_, &AppModel::isManagingDocumentsChanged, this, &MergeSheet::refresh);
  refresh();
}

// The contains test covers the fallback of defaultPrimary(): if no document was found, primary_
// can be a requested id that is not on view, and Merge stays disabled.
void MergeSheet::refresh() {
  // Only the documents on view are merged, and a merge needs two of them.
  merge_->setEnabled(!primary_.isEmpty() && shown_.contains(primary_) && shown_.size() >= 2 &&
                     !model_.isManagingDocuments());
}

void MergeSheet::mergeNow() {
  if (!merge_->isEnabled()) return;
  // Passes shown_, not ids_, so the model gets exactly the documents the user saw. The sheet then
  // closes without waiting for a result.
  model_.merge(shown_, primary_, trash_->isChecked());
  accept();
}

// ---------------------------------------------------------------------------------------------
// Duplicates

DuplicatesSheet::DuplicatesSheet(AppModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("duplicatesSheet");
  setFixedWidth(640);
  auto* layout = sheetLayout(this, QStringLiteral("Likely Duplicates"));
  layout->addWidget(secondaryLabel(
      QStringLiteral(
          "Same file name with a different extension, or the same date and type with a very similar title."),
      0.95, this));
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("duplicateGroups");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setMaximumHeight(480);
  auto* content = new QWidget(scroll);
  cards_ = new QVBoxLayout(content);
  cards_->setContentsMargins(0, 0, 0, 0);
  cards_->setSpacing(10);
  // The content widget is handed over after its layout is set, as QScrollArea requires for the
  // content to be sized properly.
  scroll->setWidget(content);
  scroll_ = scroll;
  layout->addWidget(scroll_);
  empty_ =
      new EmptyState(QStringLiteral("checkmark.circle"), QStringLiteral("No likely duplicates"), {}, this);
  empty_->setObjectName("noDuplicates");
  empty_->setFixedHeight(160);
  layout->addWidget(empty_);
  auto* buttons = buttonRow(layout);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName("done");
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(done);
  // Cards copy their texts from the model, so they are built anew whenever its documents change.
  connect(&model_, &AppModel::documentsByIDChanged, this, &DuplicatesSheet::rebuild);
  // Shows the empty state until the candidates arrive, since groups_ is still empty.
  rebuild();
  model_.duplicateCandidates(this, [this](QList<QStringList> groups) { load(groups); });
}

void DuplicatesSheet::load(const QList<QStringList>& groups) {
  groups_ = groups;
  rebuild();
}

QStringList DuplicatesSheet::visibleGroups() const {
  QStringList keys;
  for (const QStringList& group : groups_) {
    // A group's key is its ids joined in order, so "a1" and "b2" give "a1b2". rebuild() must form
    // it the same way, because skipped_ holds these keys.
    const QString key = group.join(QString());
    if (!skipped_.contains(key)) keys.append(key);
  }
  return keys;
}

void DuplicatesSheet::rebuild() {
  // takeAt() gives up ownership of the item, so it is deleted here. The widget goes through
  // deleteLater() because "Not Duplicates" calls rebuild() from a button inside one of these
  // cards, which must outlive its own click. The trailing stretch has no widget.
  while (QLayoutItem* item = cards_->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  int visible = 0;
  for (const QStringList& group : groups_) {
    const QString key = group.join(QString());
    if (skipped_.contains(key)) continue;
    ++visible;
    auto* card =
        new RoundedPanel([](const QPalette& palette) { return palette.color(QPalette::AlternateBase); }, 8,
                         cards_->parentWidget());
    card->setObjectName(QStringLiteral("group-") + key);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    for (const QString& id : group) {
      const auto row = model_.document(id);
      if (!row) continue;
      auto* line = new QHBoxLayout;
      auto* date = new QLabel(Fmt::date(row->docDate.value_or(QString())), card);
      date->setFixedWidth(100);
      date->setForegroundRole(QPalette::PlaceholderText);
      line->addWidget(date);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(0);
      auto* title = new QLabel(card);
      // Cuts long titles at 380 pixels to fit the fixed width: 640 less sheet margins (40), card
      // margins (20) and date (100) leaves 480 for title, spacing and the Open button.
      title->setText(title->fontMetrics().elidedText(row->title, Qt::ElideRight, 380));
      auto* file =
          secondaryLabel(shownPath(row->filename) + QStringLiteral(" · ") + pagesText(*row), 0.85, card);
      // secondaryLabel() turns wrapping on; here the file name keeps to one line.
      file->setWordWrap(false);
      for (QLabel* label : {date, title}) label->setTextFormat(Qt::PlainText);
      texts->addWidget(title);
      texts->addWidget(file);
      line->addLayout(texts, 1);
      auto* open = new QPushButton(QStringLiteral("Open"), card);
      open->setObjectName(QStringLiteral("open-") + id);
      open->setFlat(true);
      open->setAutoDefault(false);
      open->setForegroundRole(QPalette::Link);
      open->setCursor(Qt::PointingHandCursor);
      connect(open, &QPushButton::clicked, this, [this, id] {
        model_.open(id);
        accept();
      });
      line->addWidget(open);
      column->addLayout(line);
    }
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* skip = new QPushButton(QStringLiteral("Not Duplicates"), card);
    skip->setObjectName("notDuplicates");
    skip->setAutoDefault(false);
    // Captures the key by value, as the loop's variables are gone by the time of the click. The
    // choice lives only in skipped_, so it lasts as long as this sheet.
    connect(skip, &QPushButton::clicked, this, [this, key] {
      skipped_.insert(key);
      rebuild();
    });
    auto* merge = new QPushButton(QStringLiteral("Merge…"), card);
    merge->setObjectName("mergeGroup");
    merge->setAutoDefault(false);
    connect(merge, &QPushButton::clicked, this,
            [this, group] { model_.setDocSheet(DocSheet{DocSheet::Merge{group}}); });
    footer->addWidget(skip);
    footer->addWidget(merge);
    column->addLayout(footer);
    cards_->addWidget(card);
  }
  // Keeps the cards at the top. The loop above removed the previous stretch, so there is one at a
  // time.
  cards_->addStretch(1);
  scroll_->setVisible(visible > 0);
  empty_->setVisible(visible == 0);
  // Follows the cards' height up to the area's maximum of 480: a hint of 300 gives 300, one of 900
  // gives 480 and the rest scrolls.
  if (visible > 0) scroll_->setMinimumHeight(std::min(480, cards_->parentWidget()->sizeHint().height()));
}

}  // namespace orvane::app
