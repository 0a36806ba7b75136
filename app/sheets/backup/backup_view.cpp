/*
 * Shows the dialog that backs up the records library into one archive and opens, verifies and
 * restores an earlier archive. The BackupController taken from the model does the work; the dialog
 * gathers options, file and password, hands them over and shows what the controller reports.
 * Clicks, typing and signals from controller and model end in refresh(), which recomputes
 * visibility, texts and enabled states of both panes. A backup goes from chooseAndBackUp through
 * the save panel to startBackup. A restore goes from chooseBackup through the encryption check in
 * backupChosen, then openPending for an encrypted file, to runRestore. Panels and alerts open
 * without blocking, so later steps test the state again.
 */
#include "sheets/backup/backup_view.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVBoxLayout>

#include "core/library/library.h"
#include "kit/alert.h"
#include "kit/form_widgets.h"
#include "kit/format.h"
#include "kit/icons.h"
#include "kit/palette.h"
#include "kit/plural.h"
#include "kit/sheet_height.h"
#include "kit/spinner.h"
#include "kit/tool_tip.h"
#include "model/app_model.h"
#include "shell/registry.h"

namespace orvane::app {

namespace {

// Names the encryption check that backupChosen hands to the model's task runner.
const QString slotCheck = QStringLiteral("backup-encryption-check");

// Counts what a reader sees as characters, not UTF-16 units: an "e" followed by a combining accent
// is 1 here but 2 in QString::size(). The finder starts at 0 and returns -1 past the end, so empty
// text gives 0. Both the length rule and its warning use this count, so they agree.
int characters(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() >= 0) ++count;
  return count;
}

// QLineEdit::clear() is an edit that can be undone, while setText() resets the undo history, so
// the second call matters although the field is already empty. A field that held text emits
// textChanged here, which runs refresh() before this function returns.
void clearSecret(QLineEdit* field) {
  field->clear();
  // Undo would bring the text back.
  field->setText(QString());
}

}  // namespace

BackupView::BackupView(AppModel& model, const QString& tab, QWidget* parent)
    : QDialog(parent), model_(model), backup_(model.backup()), tab_(tab) {
  setObjectName("backupSheet");
  setWindowTitle(QStringLiteral("Backup & Restore"));
  setFixedWidth(600);
  // A backup opened in an earlier sheet still needs its password for verify and restore.
  needsPassword_ = backup_.restoreManifest() && backup_.restoreManifest()->encrypted;

  // The parts are built in full before setTab() at the end, because refresh() touches widgets of
  // the header, both panes, the status rows and the footer.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(22, 22, 22, 22);
  layout->setSpacing(14);
  layout->addWidget(buildHeader());
  backupPane_ = buildBackupPane();
  restorePane_ = buildRestorePane();
  layout->addWidget(backupPane_);
  layout->addWidget(restorePane_);
  layout->addWidget(buildStatusRows());

  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  closeButton_ = new QPushButton(QStringLiteral("Close"), this);
  closeButton_->setObjectName("closeButton");
  // Push buttons in a QDialog are auto-default, so Return in a text field could click one of them.
  // Switching that off keeps Return in the restore password field for openPending.
  closeButton_->setAutoDefault(false);
  // Goes through reject(), as Escape and the window's close button do, so the busy test there
  // covers these ways out.
  connect(closeButton_, &QPushButton::clicked, this, &BackupView::reject);
  footer->addWidget(closeButton_);
  layout->addLayout(footer);

  connect(&backup_, &BackupController::changed, this, &BackupView::refresh);
  // refresh() reads library() and libraryBusy() afresh, so these signals need to carry no state;
  // they only make the buttons and the reasons under them follow what the library is doing.
  for (auto signal : {&AppModel::libraryChanged, &AppModel::isScanningChanged, &AppModel::isProcessingChanged,
                      &AppModel::isImportingHealthChanged, &AppModel::isRebuildingChanged,
                      &AppModel::importsRunningChanged}) {
    connect(&model_, signal, this, &BackupView::refresh);
  }
  // Has to come last: it runs the first refresh(), which needs the widgets built above.
  setTab(tab);
}

// While the controller is busy the call returns without closing. refresh() also disables the Close
// button then, but Escape and the window frame still arrive here.
void BackupView::reject() {
  // Nothing closes the sheet while an operation runs.
  if (backup_.busy()) return;
  QDialog::reject();
}

// ---------------------------------------------------------------------------------------------
// Building

QWidget* BackupView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* icon = FormWidgets::symbol(QStringLiteral("externaldrive.badge.timemachine"),
                                   palette().color(QPalette::Highlight), 26, header);
  auto* title = new QLabel(QStringLiteral("Backup & Restore"), header);
  title->setObjectName("sheetTitle");
  QFont font = title->font();
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  row->addWidget(icon);
  row->addWidget(title);
  row->addStretch(1);

  auto* segments = new SegmentedControl({QStringLiteral("Back Up"), QStringLiteral("Restore")}, header);
  segments->setObjectName("tabPicker");
  segments->setAccessibleName(QStringLiteral("Backup or restore"));
  segments->setFixedWidth(220);
  // The two segments are kept as members because setTab() sets their checked state itself, also
  // when the tab was chosen by the caller and not by a click.
  backupTabButton_ = segments->button(0);
  backupTabButton_->setObjectName("tabBackup");
  restoreTabButton_ = segments->button(1);
  restoreTabButton_->setObjectName("tabRestore");
  connect(backupTabButton_, &QPushButton::clicked, this, [this] { setTab(QStringLiteral("backup")); });
  connect(restoreTabButton_, &QPushButton::clicked, this, [this] { setTab(QStringLiteral("restore")); });
  row->addWidget(segments);
  return header;
}

QWidget* BackupView::buildBackupPane() {
  auto* pane = new QWidget(this);
  pane->setObjectName("backupPane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  column->addWidget(FormWidgets::text(
      QStringLiteral(
          "Makes one archive file with your whole records folder — documents, translations and "
          "extracted data, the database, and saved chats — plus a checksum for every file. Restore "
          "it here, or by hand: it is an ordinary .zip file (an encrypted one first needs "
          "“age -d”)."),
      pane, FormWidgets::Style::secondary));

  // The doubled ampersand shows as a single "&"; one alone would be taken as the mark of a
  // keyboard shortcut.
  includeImaging_ =
      new QCheckBox(QStringLiteral("Include imaging (MRI && X-ray CDs, 3D models — about 500 MB)"), pane);
  includeImaging_->setObjectName("includeImaging");
  // The boxes get their starting state before the toggled connections at the end of this method,
  // so no refresh() runs while the other widgets do not exist yet.
  includeImaging_->setChecked(true);
  includeHealth_ = new QCheckBox(
      QStringLiteral("Include the Apple Health export.zip (its data is in the database either way)"), pane);
  includeHealth_->setObjectName("includeHealthExport");
  includeHealth_->setChecked(true);
  encrypt_ = new QCheckBox(QStringLiteral("Encrypt with a password (age encryption)"), pane);
  encrypt_->setObjectName("encrypt");
  encrypt_->setChecked(true);
  column->addWidget(includeImaging_);
  column->addWidget(includeHealth_);
  column->addWidget(encrypt_);

  // Wrapped in a widget of its own so that refreshBackupPane can hide fields, advice and warning
  // together when encryption is off.
  passwordRows_ = new QWidget(pane);
  auto* passwordColumn = new QVBoxLayout(passwordRows_);
  passwordColumn->setContentsMargins(0, 0, 0, 0);
  passwordColumn->setSpacing(8);
  auto* fields = new QHBoxLayout;
  fields->setSpacing(10);
  password_ = FormWidgets::secureField(QStringLiteral("Password (8+ characters)"), passwordRows_);
  password_->setObjectName("password");
  confirm_ = FormWidgets::secureField(QStringLiteral("Confirm"), passwordRows_);
  confirm_->setObjectName("confirm");
  fields->addWidget(password_);
  fields->addWidget(confirm_);
  passwordColumn->addLayout(fields);
  passwordColumn->addWidget(FormWidgets::text(
      QStringLiteral("Keep this password somewhere safe — without it the backup can't be opened. Your "
                     "OpenAI key and PDF passwords are never included."),
      passwordRows_, FormWidgets::Style::caption));
  // Starts empty; refreshBackupPane fills it while the typed password is too short or differs from
  // the confirmation.
  passwordWarning_ = FormWidgets::text({}, passwordRows_, FormWidgets::Style::caption);
  passwordWarning_->setObjectName("passwordWarning");
  passwordColumn->addWidget(passwordWarning_);
  column->addWidget(passwordRows_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  backUpButton_ = FormWidgets::primaryButton(QStringLiteral("Choose Location && Back Up…"),
                                             QStringLiteral("externaldrive"), pane);
  backUpButton_->setObjectName("backUpButton");
  connect(backUpButton_, &QPushButton::clicked, this, &BackupView::chooseAndBackUp);
  buttons->addWidget(backUpButton_);
  buttons->addStretch(1);
  lastBackup_ = FormWidgets::text({}, pane, FormWidgets::Style::caption);
  lastBackup_->setObjectName("lastBackup");
  lastBackup_->setWordWrap(false);
  buttons->addWidget(lastBackup_);
  column->addLayout(buttons);

  backupReason_ = FormWidgets::text({}, pane, FormWidgets::Style::caption);
  backupReason_->setObjectName("backupReason");
  column->addWidget(backupReason_);

  // Shown once the controller has both a result text and a last backup: the text fills the label
  // and the backup's path serves the button.
  resultRow_ = new QWidget(pane);
  resultRow_->setObjectName("resultRow");
  auto* result = new QHBoxLayout(resultRow_);
  result->setContentsMargins(0, 0, 0, 0);
  result->setSpacing(8);
  resultText_ = FormWidgets::text({}, resultRow_, FormWidgets::Style::plain);
  resultText_->setObjectName("resultText");
  result->addLayout(FormWidgets::labelled(QStringLiteral("checkmark.circle.fill"), Palettes::green(),
                                          resultText_, resultRow_),
                    1);
  auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), resultRow_);
  reveal->setObjectName("showInFileManager");
  reveal->setAutoDefault(false);
  // Asks the controller for the last backup at the time of the click, so the button follows a
  // newer backup made in the same sheet.
  connect(reveal, &QPushButton::clicked, this, [this] {
    if (const auto last = backup_.last()) backup_.reveal(last->path, this);
  });
  result->addWidget(reveal, 0, Qt::AlignTop);
  column->addWidget(resultRow_);

  // Connected after the widgets of this pane exist. Each keystroke runs a full refresh(), which
  // keeps the warning and the Back Up button in step with the text.
  for (QLineEdit* field : {password_, confirm_})
    connect(field, &QLineEdit::textChanged, this, &BackupView::refresh);
  for (QCheckBox* box : {includeImaging_, includeHealth_, encrypt_})
    connect(box, &QCheckBox::toggled, this, &BackupView::refresh);
  return pane;
}

QWidget* BackupView::buildRestorePane() {
  auto* pane = new QWidget(this);
  pane->setObjectName("restorePane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  // The tab opens with nothing but its button: say what choosing a backup leads to.
  auto* intro = FormWidgets::text(
      QStringLiteral("Open a backup to see what it holds, check every file against its checksum, or bring "
                     "its files back — into this library or a new folder. Nothing changes until you "
                     "restore."),
      pane, FormWidgets::Style::secondary);
  intro->setObjectName("restoreIntro");
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* choose = new QHBoxLayout;
  choose->setSpacing(10);
  chooseButton_ = new QPushButton(Icons::symbol(QStringLiteral("doc.badge.arrow.up")),
                                  QStringLiteral("Choose Backup…"), pane);
  chooseButton_->setObjectName("chooseBackup");
  chooseButton_->setAutoDefault(false);
  connect(chooseButton_, &QPushButton::clicked, this, &BackupView::chooseBackup);
  fileName_ = FormWidgets::text({}, pane, FormWidgets::Style::secondary);
  fileName_->setObjectName("backupFileName");
  fileName_->setWordWrap(false);
  // With an ignored width hint a long file name can't push the row wider than the fixed-width
  // sheet; the label takes whatever the button leaves.
  fileName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  choose->addWidget(chooseButton_);
  choose->addWidget(fileName_, 1);
  column->addLayout(choose);

  restorePasswordRow_ = new QWidget(pane);
  auto* passwordRow = new QHBoxLayout(restorePasswordRow_);
  passwordRow->setContentsMargins(0, 0, 0, 0);
  passwordRow->setSpacing(10);
  restorePassword_ = FormWidgets::secureField(QStringLiteral("Backup password"), restorePasswordRow_);
  restorePassword_->setObjectName("restorePassword");
  openButton_ = new QPushButton(QStringLiteral("Open"), restorePasswordRow_);
  openButton_->setObjectName("openButton");
  openButton_->setAutoDefault(false);
  passwordRow->addWidget(restorePassword_, 1);
  passwordRow->addWidget(openButton_);
  // Return and the button share one slot, which tells them apart by sender(): Return may open with
  // an empty password, the button may not.
  connect(restorePassword_, &QLineEdit::returnPressed, this, &BackupView::openPending);
  connect(openButton_, &QPushButton::clicked, this, &BackupView::openPending);
  connect(restorePassword_, &QLineEdit::textChanged, this, &BackupView::refresh);
  column->addWidget(restorePasswordRow_);

  // Holds what makes sense only for an opened backup: summary, restore mode and actions. It is
  // shown and hidden as one, depending on the manifest.
  openedRows_ = new QWidget(pane);
  auto* opened = new QVBoxLayout(openedRows_);
  opened->setContentsMargins(0, 0, 0, 0);
  opened->setSpacing(12);
  auto* box = FormWidgets::box(openedRows_);
  box->setObjectName("summaryBox");
  auto* boxColumn = new QVBoxLayout(box);
  boxColumn->setContentsMargins(10, 10, 10, 10);
  boxColumn->setSpacing(4);
  summaryTitle_ = FormWidgets::text({}, box, FormWidgets::Style::headline);
  summaryTitle_->setObjectName("summaryTitle");
  summaryCounts_ = FormWidgets::text({}, box, FormWidgets::Style::secondary);
  summaryCounts_->setObjectName("summaryCounts");
  summaryWords_ = FormWidgets::text({}, box, FormWidgets::Style::caption);
  summaryWords_->setObjectName("summaryWords");
  boxColumn->addWidget(summaryTitle_);
  boxColumn->addWidget(summaryCounts_);
  boxColumn->addWidget(summaryWords_);
  opened->addWidget(box);

  auto* mergeRow = new WrappedRadio(
      QStringLiteral(
          "Add what's missing to this library — never overwrites; keeps a copy of the current database"),
      openedRows_);
  mergeChoice_ = mergeRow->button();
  mergeChoice_->setObjectName("mergeMode");
  auto* folderRow = new WrappedRadio(
      QStringLiteral("Restore everything into a new folder (new computer, lost disk)…"), openedRows_);
  folderChoice_ = folderRow->button();
  folderChoice_->setObjectName("folderMode");
  // Qt makes radio buttons exclusive by themselves only among children of one parent. The group
  // ties the two together whichever row widget owns them.
  auto* modes = new QButtonGroup(openedRows_);
  modes->addButton(mergeChoice_);
  modes->addButton(folderChoice_);
  mergeChoice_->setAccessibleDescription(QStringLiteral("Restore mode"));
  // One connection is enough: in an exclusive pair, choosing the folder option unchecks this
  // button, so the handler gets false. mergeMode_ is the state that counts, and refreshRestorePane
  // writes it back to both buttons.
  connect(mergeChoice_, &QRadioButton::toggled, this, [this](bool on) {
    mergeMode_ = on;
    refresh();
  });
  auto* modeColumn = new QVBoxLayout;
  modeColumn->setSpacing(6);
  modeColumn->addWidget(mergeRow);
  modeColumn->addWidget(folderRow);
  opened->addLayout(modeColumn);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  verifyButton_ = new QPushButton(QStringLiteral("Verify Checksums"), openedRows_);
  verifyButton_->setObjectName("verifyButton");
  verifyButton_->setAutoDefault(false);
  // The password is read at the click, not when the backup was opened, so the field must keep its
  // text as long as the backup is in use.
  connect(verifyButton_, &QPushButton::clicked, this, [this] { backup_.verify(restorePassword()); });
  // The text is a starting value; refreshRestorePane changes it with the chosen mode.
  restoreButton_ = FormWidgets::primaryButton(QStringLiteral("Restore Missing Files"), {}, openedRows_);
  restoreButton_->setObjectName("restoreButton");
  connect(restoreButton_, &QPushButton::clicked, this, &BackupView::runRestore);
  actions->addWidget(verifyButton_);
  actions->addStretch(1);
  actions->addWidget(restoreButton_);
  opened->addLayout(actions);
  restoreReason_ = FormWidgets::text({}, openedRows_, FormWidgets::Style::caption);
  restoreReason_->setObjectName("restoreReason");
  opened->addWidget(restoreReason_);
  column->addWidget(openedRows_);

  reportRow_ = new QWidget(pane);
  reportRow_->setObjectName("reportRow");
  auto* report = new QHBoxLayout(reportRow_);
  report->setContentsMargins(0, 0, 0, 0);
  reportText_ = FormWidgets::text({}, reportRow_, FormWidgets::Style::plain);
  reportText_->setObjectName("reportText");
  report->addLayout(FormWidgets::labelled(QStringLiteral("checkmark.circle"),
                                          palette().color(QPalette::WindowText), reportText_, reportRow_),
                    1);
  column->addWidget(reportRow_);
  return pane;
}

// Progress and error rows stand below both panes and not inside one, so a running operation stays
// visible and can be cancelled after a change of tab.
QWidget* BackupView::buildStatusRows() {
  auto* rows = new QWidget(this);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  progressRow_ = new QWidget(rows);
  progressRow_->setObjectName("progressRow");
  auto* progress = new QHBoxLayout(progressRow_);
  progress->setContentsMargins(0, 0, 0, 0);
  progress->setSpacing(8);
  spinner_ = new Spinner(14, progressRow_);
  statusText_ = FormWidgets::text({}, progressRow_, FormWidgets::Style::secondary);
  statusText_->setObjectName("statusText");
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), progressRow_);
  cancelButton_->setObjectName("cancelOperation");
  cancelButton_->setAutoDefault(false);
  // Goes straight to the controller; the rows change when its changed signal brings refresh()
  // round.
  connect(cancelButton_, &QPushButton::clicked, &backup_, &BackupController::cancel);
  progress->addWidget(spinner_);
  progress->addWidget(statusText_, 1);
  progress->addWidget(cancelButton_);
  column->addWidget(progressRow_);

  errorRow_ = new QWidget(rows);
  errorRow_->setObjectName("errorRow");
  auto* error = new QHBoxLayout(errorRow_);
  error->setContentsMargins(0, 0, 0, 0);
  errorText_ = FormWidgets::text({}, errorRow_, FormWidgets::Style::plain);
  errorText_->setObjectName("errorText");
  FormWidgets::setColour(errorText_, Palettes::red());
  error->addLayout(FormWidgets::labelled(QStringLiteral("exclamationmark.triangle"), Palettes::red(),
                                         errorText_, errorRow_),
                   1);
  column->addWidget(errorRow_);
  return rows;
}

// ---------------------------------------------------------------------------------------------
// State to widgets

void BackupView::setTab(const QString& tab) {
  tab_ = tab;
  // Any value other than "backup" selects the restore pane, here and in refresh(), so an unknown
  // tab name still shows exactly one pane.
  const bool backingUp = tab_ == QLatin1String("backup");
  // Both states are set explicitly because the tab may come from the caller, without a click on a
  // segment.
  backupTabButton_->setChecked(backingUp);
  restoreTabButton_->setChecked(!backingUp);
  // Without an open library only a restore into a new folder can be made.
  if (!backingUp && !model_.library()) mergeMode_ = false;
  refresh();
}

bool BackupView::passwordsOK() const {
  // With encryption off the fields are hidden and whatever was typed in them must not block the
  // backup.
  if (!encrypt_->isChecked()) return true;
  // Seven characters fail even when both fields match; eight matching ones pass. startBackup
  // repeats this test, since the panel stays open for a while.
  return characters(password_->text()) >= 8 && password_->text() == confirm_->text();
}

// Brings every widget in line with the controller, the model and the input fields. It can run at
// any time and more than once in a row, so it must not start an operation. The one thing it
// changes besides the widgets' look is the typed backup password, once a backup has been made.
void BackupView::refresh() {
  // startBackup sets the flag while a backup runs; the first refresh() after the controller is
  // idle again settles it, whatever the outcome.
  if (clearPasswordsWhenMade_ && !backup_.busy()) {
    // Reset before the fields are cleared: clearing emits textChanged, which calls refresh()
    // again, and the nested call must not enter this block.
    clearPasswordsWhenMade_ = false;
    // An error, or no result at all, leaves the passwords in place.
    if (!backup_.error() && backup_.lastResult()) {
      clearSecret(password_);
      clearSecret(confirm_);
    }
  }
  const bool backingUp = tab_ == QLatin1String("backup");
  backupPane_->setVisible(backingUp);
  restorePane_->setVisible(!backingUp);
  refreshBackupPane();
  refreshRestorePane();

  // A status text is what marks an operation as worth showing; without one the row with spinner
  // and Cancel disappears.
  progressRow_->setVisible(backup_.status().has_value());
  statusText_->setText(backup_.status().value_or(QString()));
  cancelButton_->setVisible(backup_.canCancel());
  errorRow_->setVisible(backup_.error().has_value());
  errorText_->setText(backup_.error().value_or(QString()));
  closeButton_->setEnabled(!backup_.busy());
  // Comes last, because the height depends on which rows the lines above have shown or hidden and
  // on how their texts wrap.
  fitHeight();
}

void BackupView::refreshBackupPane() {
  const bool busy = backup_.busy();
  passwordRows_->setVisible(encrypt_->isChecked());
  const QString typed = password_->text();
  // The length is judged before the match, so one warning shows at a time: "secret" with 6
  // characters gives the length warning even if the confirmation differs too. An empty password
  // gives none, though passwordsOK() still keeps the button off.
  if (!typed.isEmpty() && characters(typed) < 8) {
    passwordWarning_->setText(QStringLiteral("Use at least 8 characters."));
    FormWidgets::setColour(passwordWarning_, Palettes::orange());
  } else if (!typed.isEmpty() && !confirm_->text().isEmpty() && typed != confirm_->text()) {
    passwordWarning_->setText(QStringLiteral("The passwords don't match."));
    FormWidgets::setColour(passwordWarning_, Palettes::red());
  } else {
    passwordWarning_->clear();
  }
  // An empty label would still take up a line and the spacing around it.
  passwordWarning_->setVisible(!passwordWarning_->text().isEmpty());

  const bool libraryBusy = backup_.libraryBusy();
  // Needs an open library that is not busy, an idle controller and an accepted password.
  // chooseAndBackUp relies on this state and does not repeat the conditions.
  backUpButton_->setEnabled(!busy && passwordsOK() && model_.library() && !libraryBusy);
  std::optional<QString> reason;
  if (!model_.library()) {
    reason = QStringLiteral("Open a records folder to back it up.");
  } else if (libraryBusy && !busy) {
    reason = BackupController::libraryBusyReason();
  }
  backupReason_->setText(reason.value_or(QString()));
  backupReason_->setVisible(reason.has_value());

  const auto last = backup_.last();
  lastBackup_->setVisible(last.has_value());
  if (last) lastBackup_->setText(QStringLiteral("Last backup ") + BackupController::recordLine(*last, false));
  // A last backup alone is not enough: the "Last backup" line shows it, while this row needs a
  // result text as well.
  resultRow_->setVisible(backup_.lastResult() && last);
  resultText_->setText(backup_.lastResult().value_or(QString()));
}

void BackupView::refreshRestorePane() {
  const bool busy = backup_.busy();
  const bool hasLibrary = model_.library() != nullptr;
  const auto& manifest = backup_.restoreManifest();
  chooseButton_->setEnabled(!busy);
  // The file the controller has open takes precedence over one that was chosen but not opened yet;
  // with neither, name and password row are hidden.
  const std::optional<QString> named = backup_.restoreFile() ? backup_.restoreFile() : pendingFile_;
  fileName_->setVisible(named.has_value());
  if (named) {
    const QString name = QFileInfo(*named).fileName();
    // Cut in the middle, so that both the start of the name and its ending, such as ".zip.age",
    // stay readable. The tool tip has the full path.
    fileName_->setText(fontMetrics().elidedText(name, Qt::ElideMiddle, 380));
    fileName_->setToolTip(plainToolTip(*named));
  }

  // Stays visible after the backup has been opened, because verify and restore read the password
  // from this field again.
  restorePasswordRow_->setVisible(needsPassword_ && named.has_value());
  // Once a manifest is there the backup is open and there is nothing left to unlock; until then
  // the button stays for another try.
  openButton_->setVisible(pendingFile_.has_value() && !manifest);
  openButton_->setEnabled(!restorePassword_->text().isEmpty() && !busy);

  openedRows_->setVisible(manifest.has_value());
  if (manifest) {
    // The manifest's time is passed on as seconds since the epoch and read as UTC.
    const QDateTime created =
        QDateTime::fromSecsSinceEpoch(manifest->createdAt.time_since_epoch().count(), Qt::UTC);
    summaryTitle_->setText(QStringLiteral("Backup of ") + BackupController::longDate(created));
    summaryCounts_->setText(Fmt::counted(manifest->documents, QStringLiteral("document")) +
                            QStringLiteral(" · ") + Fmt::counted(manifest->pages, QStringLiteral("page")) +
                            QStringLiteral(" · ") + Fmt::count(manifest->healthSamples) +
                            QStringLiteral(" Apple Health samples · ") +
                            Fmt::count(static_cast<qint64>(manifest->files.size())) +
                            QStringLiteral(" files · ") + BackupController::sizeText(manifest->totalBytes));
    summaryWords_->setText(BackupController::contentWords(*manifest));
  }
  {
    // Without the blockers setChecked() would emit toggled, whose handler sets mergeMode_ and
    // calls refresh() from within refresh(). Both buttons are blocked because checking one
    // unchecks the other. An exclusive group refuses to uncheck its checked button directly, so
    // when switching to folder mode it is the second setChecked() that clears the merge button.
    const QSignalBlocker blockMerge(mergeChoice_);
    const QSignalBlocker blockFolder(folderChoice_);
    mergeChoice_->setChecked(mergeMode_);
    folderChoice_->setChecked(!mergeMode_);
  }
  verifyButton_->setEnabled(!busy);
  const bool libraryBusy = backup_.libraryBusy();
  // The wording follows the branch runRestore will take: merging asks for confirmation, the other
  // mode first asks for a folder.
  restoreButton_->setText(mergeMode_ && hasLibrary ? QStringLiteral("Restore Missing Files")
                                                   : QStringLiteral("Choose Folder && Restore…"));
  // Restoring into a new folder works without a library; merging does not. A busy library holds
  // back both modes.
  restoreButton_->setEnabled(!busy && !(mergeMode_ && !hasLibrary) && !libraryBusy);
  std::optional<QString> reason;
  // A missing library is named before a busy one, since the user can get on at once by switching
  // the mode.
  if (mergeMode_ && !hasLibrary) {
    reason = QStringLiteral("No records folder is open: restore into a new folder instead.");
  } else if (libraryBusy && !busy) {
    reason = BackupController::libraryBusyReason();
  }
  restoreReason_->setText(reason.value_or(QString()));
  restoreReason_->setVisible(reason.has_value());

  reportRow_->setVisible(backup_.restoreReport().has_value());
  reportText_->setText(backup_.restoreReport().value_or(QString()));
}

void BackupView::fitHeight() {
  fitHeightToContent(this);
}

// ---------------------------------------------------------------------------------------------
// Back Up

QString BackupView::proposedName(bool encrypted) {
  // The ISO date gives names such as "Orvane Backup 2025-01-31" plus the ending, which sort by day
  // in a file list. Two backups on one day get the same proposal.
  return QStringLiteral("Orvane Backup ") + QDate::currentDate().toString(Qt::ISODate) +
         QString::fromUtf8(encrypted ? Backup::encryptedExtension.data() : Backup::plainExtension.data());
}

// Makes the file's ending agree with the encryption choice, whatever was typed in the panel. With
// encryption, "a" and "a.zip" both become "a.zip.age"; without it, "a" and "a.zip.age" both become
// "a.zip". The comparison is case-sensitive, so "a.ZIP" counts as having no ending and gets one
// added.
QString BackupView::withEnding(const QString& path, bool encrypted) {
  const QString plain = QString::fromUtf8(Backup::plainExtension.data());
  const QString sealed = QString::fromUtf8(Backup::encryptedExtension.data());
  if (encrypted) {
    if (path.endsWith(sealed)) return path;
    if (path.endsWith(plain)) return path + QStringLiteral(".age");
    return path + sealed;
  }
  // The 4 is the length of ".age": this relies on the encrypted ending being the plain one with
  // ".age" behind it, as does the branch above that appends it.
  if (path.endsWith(sealed)) return path.left(path.size() - 4);
  if (path.endsWith(plain)) return path;
  return path + plain;
}

void BackupView::chooseAndBackUp() {
  // refreshBackupPane has put the conditions for a backup into the button's state, so testing that
  // state covers them here.
  if (!backUpButton_->isEnabled()) return;
  // Serves the panel's filter and proposed name; startBackup reads the check box anew for the
  // backup itself.
  const bool encrypted = encrypt_->isChecked();
  auto* panel = new QFileDialog(this);
  panel->setObjectName("backupSavePanel");
  // The panel outlives this method, since open() returns at once; it deletes itself when closed,
  // with or without a choice.
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  panel->setWindowTitle(
      QStringLiteral("Save the backup on an external drive or somewhere outside your records folder."));
  panel->setNameFilter(encrypted ? QStringLiteral("Encrypted Orvane backup (*.zip.age)")
                                 : QStringLiteral("Orvane backup (*.zip)"));
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // The desktop location may be empty or name a folder that does not exist; the home folder takes
  // its place then.
  panel->setDirectory(QFileInfo(desktop).isDir() ? desktop : QDir::homePath());
  panel->selectFile(proposedName(encrypted));
  connect(panel, &QFileDialog::fileSelected, this, &BackupView::startBackup);
  panel->open();
}

void BackupView::startBackup(const QString& file) {
  // The library may have gone while the panel was open; the choice is then dropped.
  if (file.isEmpty() || !model_.library() || !passwordsOK()) return;
  // The options are read now and not when the panel was opened, so they match what the sheet shows
  // at the start of the backup.
  Backup::Options options;
  options.includeImaging = includeImaging_->isChecked();
  options.includeHealthExport = includeHealth_->isChecked();
  // Without encryption the password stays unset, even if text is left in the hidden fields.
  // toStdString() gives the password as UTF-8.
  if (encrypt_->isChecked()) options.password = password_->text().toStdString();
  // The path gets its ending here, because the panel may return a name without one. The flag below
  // is set from busy() after this call, so a backup that did not start leaves it off and the typed
  // passwords alone.
  backup_.backUp(model_.library()->paths(), withEnding(file, encrypt_->isChecked()), options);
  // Once the backup is made the password is not kept on screen; after a failure it stays, for the
  // next try.
  clearPasswordsWhenMade_ = backup_.busy();
}

// ---------------------------------------------------------------------------------------------
// Restore

std::optional<QString> BackupView::restorePassword() const {
  // No value means the backup is not encrypted, which differs from an empty string: that is an
  // encrypted backup whose field is empty.
  if (!needsPassword_) return std::nullopt;
  return restorePassword_->text();
}

void BackupView::chooseBackup() {
  if (backup_.busy()) return;
  auto* panel = new QFileDialog(this);
  panel->setObjectName("backupOpenPanel");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFile);
  panel->setWindowTitle(QStringLiteral("Choose an Orvane backup (.zip or .zip.age)"));
  panel->setNameFilters({QStringLiteral("Orvane backups (*.zip *.age)"), QStringLiteral("All files (*)")});
  connect(panel, &QFileDialog::fileSelected, this, &BackupView::backupChosen);
  panel->open();
}

void BackupView::backupChosen(const QString& file) {
  // The controller may have become busy while the panel was open; the choice is then ignored and
  // the earlier backup stays as it was.
  if (file.isEmpty() || backup_.busy()) return;
  // The old password belongs to the previous backup and must not be offered for the new file.
  clearSecret(restorePassword_);
  // refreshRestorePane prefers the controller's file and manifest over pendingFile_, so the
  // earlier backup has to go before the new choice can show.
  backup_.clearRestore();
  pendingFile_ = file;
  refresh();
  // The check works on its own copy of the path and touches no member; the sheet's state changes
  // only in the second function, which gets the answer.
  model_.tasks().run<bool>(
      slotCheck, this, [path = file.toStdString()](std::stop_token) { return Backup::isEncrypted(path); },
      [this, file](bool encrypted) {
        // An answer about a file that has been replaced by a later choice is dropped.
        if (pendingFile_ != file) return;
        // Set before open(), so that a refresh() caused by opening already sees whether a password
        // is needed.
        needsPassword_ = encrypted;
        // A plain archive opens without a further click. For an encrypted one nothing is opened
        // until openPending has a password to pass on.
        if (!encrypted) backup_.open(file, std::nullopt);
        refresh();
        // Comes after refresh(), which makes the password row visible for this file.
        if (encrypted) restorePassword_->setFocus();
      });
}

void BackupView::openPending() {
  // pendingFile_ is kept after opening, so a failed attempt can be repeated with another password
  // without choosing the file again.
  if (!pendingFile_ || backup_.busy()) return;
  // Return in the field opens even with an empty password; the button waits for one.
  if (sender() == openButton_ && restorePassword_->text().isEmpty()) return;
  backup_.open(*pendingFile_, restorePassword_->text());
}

void BackupView::runRestore() {
  // The button's state carries the conditions worked out in refreshRestorePane for the current
  // mode.
  if (!restoreButton_->isEnabled()) return;
  // Two ways lead on from here: merging passes the library's paths and no folder to the
  // controller, a new folder passes the folder and no library paths.
  if (mergeMode_) {
    if (!model_.library()) return;
    QMessageBox* confirm = makeAlert(
        QMessageBox::Question, QStringLiteral("Add what's missing from this backup to your library?"),
        QStringLiteral("Files missing from your records folder are copied back and their data is merged into "
                       "the database. Nothing is overwritten, and a copy of the current database is kept."),
        this);
    confirm->setObjectName("mergeConfirm");
    auto* go = confirm->addButton(QStringLiteral("Restore Missing Files"), QMessageBox::AcceptRole);
    go->setObjectName("confirmMerge");
    confirm->addButton(QMessageBox::Cancel);
    confirm->setDefaultButton(go);
    // The alert does not block, so the library may have been closed before the answer; it is
    // looked up again instead of being captured.
    connect(go, &QPushButton::clicked, this, [this] {
      if (!model_.library()) return;
      // The completion captures the model and not the sheet, so the library is reloaded with the
      // merged data even if the sheet has been closed by then.
      AppModel* model = &model_;
      // The password stays in its field: verify and another restore of this backup use it.
      backup_.restore(restorePassword(), model_.library()->paths(), std::nullopt,
                      [model] { model->reload(); });
    });
    confirm->open();
    return;
  }
  // No extra confirmation in this mode: picking the folder is the user's go-ahead, and cancelling
  // the panel starts nothing.
  auto* panel = new QFileDialog(this);
  panel->setObjectName("restoreFolderPanel");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::Directory);
  panel->setOption(QFileDialog::ShowDirsOnly);
  panel->setWindowTitle(QStringLiteral("Choose an empty folder to restore the records folder into"));
  connect(panel, &QFileDialog::fileSelected, this, &BackupView::restoreInto);
  panel->open();
}

void BackupView::restoreInto(const QString& folder) {
  if (folder.isEmpty()) return;
  // Becomes null when the sheet is destroyed, so the completion can tell whether there is still a
  // parent for the alert.
  QPointer<BackupView> self(this);
  // Captured on its own because the completion must reach the controller without going through the
  // sheet, which may be gone.
  BackupController* backup = &backup_;
  backup_.restore(restorePassword(), std::nullopt, folder, [self, backup, folder] {
    // The sheet may have closed meanwhile: the alert then stands over the main window.
    backup->reveal(folder, self ? self.data() : nullptr);
  });
}

// The model supplies the tab to start on, so whoever opens the sheet can choose between backup and
// restore beforehand.
ORVANE_REGISTER_SHEET(Registry::backup, [](AppModel& model, QWidget* parent) -> QDialog* {
  return new BackupView(model, model.backupTab(), parent);
});

}  // namespace orvane::app
