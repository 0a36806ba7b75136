/*
 * Opens and closes dialogs so that they match the model's state, and writes the state back when
 * the user closes one. Each sheet is a binding of a test for whether it is wanted, an action for
 * when it has closed, and its open dialog; refresh() compares the test with the dialog and acts on
 * the difference. The alert and the quit question exist as long as the model has a text for them,
 * which follow() handles for both. closeAll() rejects whatever is open, so the usual closing
 * handlers still run.
 */
#include "shell/sheet_presenter.h"

#include <functional>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/alert.h"
#include "model/app_model.h"
#include "shell/disk_access_views.h"
#include "shell/registry.h"

namespace orvane::app {

SheetPresenter::SheetPresenter(AppModel& model, QWidget* window)
    : QObject(window), model_(model), window_(window) {
  // Each binding pairs a reader of the model's state with an action that resets it. refresh() goes
  // through them in this order, so it is also the order of opening when several are wanted at
  // once.
  addBinding(
      Registry::visitSummary, QStringLiteral("Doctor Visit Summary"),
      [this] { return model_.showVisitSummary(); }, [this] { model_.setShowVisitSummary(false); });
  addBinding(
      Registry::mailImport, QStringLiteral("Import from Mail"), [this] { return model_.showMailImport(); },
      [this] { model_.setShowMailImport(false); });
  addBinding(
      Registry::dataQuality, QStringLiteral("Data Quality"), [this] { return model_.showDataQuality(); },
      [this] { model_.setShowDataQuality(false); });
  addBinding(
      Registry::tableImport, QStringLiteral("Import Measurements"),
      [this] { return model_.tableImportDoc().has_value(); },
      [this] { model_.setTableImportDoc(std::nullopt); });
  // An alert always comes before the prompt.
  addBinding(
      QStringLiteral("fullDiskAccess"), QStringLiteral("Folder Access"),
      [this] { return model_.showFullDiskAccessPrompt() && !model_.alertMessage(); },
      [this] { model_.setShowFullDiskAccessPrompt(false); });
  addBinding(
      Registry::backup, QStringLiteral("Backup & Restore"), [this] { return model_.showBackupSheet(); },
      [this] { model_.setShowBackupSheet(false); });

  // The alert message is in this list because the folder access test reads it too: a prompt held
  // back by an alert opens once the message is cleared.
  for (auto signal : {&AppModel::showVisitSummaryChanged, &AppModel::showMailImportChanged,
                      &AppModel::showDataQualityChanged, &AppModel::tableImportDocChanged,
                      &AppModel::showFullDiskAccessPromptChanged, &AppModel::showBackupSheetChanged,
                      &AppModel::alertMessageChanged}) {
    // Queued, so a sheet is built or closed only after the code that changed the model has
    // returned. A flag set and cleared again before the event loop runs opens nothing.
    connect(&model_, signal, this, &SheetPresenter::refresh, Qt::QueuedConnection);
  }
  connect(&model_, &AppModel::alertMessageChanged, this, &SheetPresenter::refreshAlert);
  connect(&model_, &AppModel::quitQuestionChanged, this, &SheetPresenter::refreshQuitQuestion);
  connect(&model_, &AppModel::closeSheetsRequested, this, &SheetPresenter::closeAll);
  // State set before the presenter existed sends no signal, so a first pass is queued for the
  // sheets and for the alert.
  QMetaObject::invokeMethod(this, &SheetPresenter::refresh, Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, &SheetPresenter::refreshAlert, Qt::QueuedConnection);
}

void SheetPresenter::addBinding(const QString& name, const QString& title, std::function<bool()> wanted,
                                std::function<void()> closed) {
  bindings_.push_back({name, title, std::move(wanted), std::move(closed), nullptr});
}

QDialog* SheetPresenter::build(const Binding& binding) {
  // This sheet is built directly and has no entry in the registry. The other names are looked up
  // there and get a titled placeholder if no factory is found.
  if (binding.name == QLatin1String("fullDiskAccess")) return new FullDiskAccessSheet(model_, window_);
  if (QDialog* dialog = Registry::buildSheet(binding.name, model_, window_)) return dialog;
  return makePlaceholderSheet(binding.title, window_);
}

void SheetPresenter::refresh() {
  for (Binding& binding : bindings_) {
    const bool wanted = binding.wanted();
    if (wanted && !binding.dialog) {
      QDialog* dialog = build(binding);
      // A name given by the factory is kept; otherwise the backup sheet, for example, becomes
      // "sheet-backup".
      dialog->setObjectName(dialog->objectName().isEmpty() ? QStringLiteral("sheet-") + binding.name
                                                           : dialog->objectName());
      dialog->setAttribute(Qt::WA_DeleteOnClose);
      dialog->setWindowModality(Qt::WindowModal);
      binding.dialog = dialog;
      auto closed = binding.closed;
      // finished comes for accepting and rejecting alike, so either way the model's state is reset
      // and the next refresh() does not open the sheet again. The action is captured as a copy and
      // does not depend on the binding's place in bindings_.
      connect(dialog, &QDialog::finished, this, [closed] { closed(); });
      dialog->open();
    } else if (!wanted && binding.dialog) {
      QPointer<QDialog> dialog = binding.dialog;
      // Emptied before reject(), which runs the finished handler at once; the binding already
      // counts as closed by then.
      binding.dialog = nullptr;
      dialog->reject();
    }
  }
}

namespace {

// Opens, updates or closes one message box as the model's text for it comes and goes; `make`
// builds the box when the text first comes.
void follow(QPointer<QMessageBox>& shown, const std::optional<QString>& text,
            const std::function<QMessageBox*()>& make) {
  if (text && !shown) {
    // Called only when there is a text, which the builders rely on when they dereference the
    // model's optional.
    shown = make();
    shown->open();
  } else if (text && shown) {
    // A new text goes into the box already open, so messages that follow each other do not pile
    // up.
    shown->setInformativeText(*text);
  } else if (!text && shown) {
    QPointer<QMessageBox> box = shown;
    // reject() runs the finished handler, which changes the model and may lead back here. With the
    // pointer already empty, that inner call finds neither text nor box and does nothing.
    shown = nullptr;
    box->reject();
  }
}

}  // namespace

void SheetPresenter::refreshAlert() {
  follow(alert_, model_.alertMessage(), [this] {
    QMessageBox* box = makeAlert(QMessageBox::Warning, QStringLiteral("Couldn't complete that"),
                                 *model_.alertMessage(), window_);
    box->setObjectName("alert");
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    // However the box is closed, the message is cleared, so that the same text can be raised again
    // later.
    connect(box, &QDialog::finished, this, [this] { model_.setAlertMessage(std::nullopt); });
    return box;
  });
}

void SheetPresenter::refreshQuitQuestion() {
  follow(quitQuestion_, model_.quitQuestion(), [this] {
    QMessageBox* box =
        makeAlert(QMessageBox::Warning, QStringLiteral("Quit without saving the conversation?"),
                  *model_.quitQuestion(), window_);
    box->setObjectName(QStringLiteral("quitQuestion"));
    QPushButton* retry = box->addButton(QStringLiteral("Try Again"), QMessageBox::AcceptRole);
    retry->setObjectName(QStringLiteral("quitTryAgain"));
    QPushButton* quit = box->addButton(QStringLiteral("Quit Anyway"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("quitAnyway"));
    // The way back to the window: Escape and the window's close button choose it too.
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("quitCancel"));
    box->setEscapeButton(cancel);
    box->setDefaultButton(retry);
    connect(box, &QDialog::finished, this, [this, box, quit, retry] {
      // Let go of the box before answering. If the answer clears the question, follow() then has
      // no box to reject and no second answer is sent; if it brings a new question, a new box
      // opens.
      quitQuestion_ = nullptr;
      // clickedButton() is null when the box was closed by a call to reject(), and that counts as
      // cancel, so quitting takes an actual click on its button.
      if (box->clickedButton() == quit)
        model_.answerQuitQuestion(AppModel::QuitAnswer::quitAnyway);
      else if (box->clickedButton() == retry)
        model_.answerQuitQuestion(AppModel::QuitAnswer::tryAgain);
      else
        model_.answerQuitQuestion(AppModel::QuitAnswer::cancel);
    });
    return box;
  });
}

QDialog* SheetPresenter::activeSheet() const {
  // Message boxes come first because they can stand in front of an open sheet.
  if (alert_) return alert_;
  if (quitQuestion_) return quitQuestion_;
  for (const Binding& binding : bindings_) {
    if (binding.dialog && binding.dialog->isVisible()) return binding.dialog;
  }
  return nullptr;
}

void SheetPresenter::closeAll() {
  for (Binding& binding : bindings_) {
    // The finished handler resets the model's state, so the sheet does not come back with the next
    // refresh().
    if (binding.dialog) binding.dialog->reject();
  }
  if (alert_) alert_->reject();
  // Dialogs of the screens and file panels too.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    // The quit question is caught here as well and so answered with cancel. Dialogs rejected above
    // are no longer visible and are passed over.
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) dialog->reject();
  }
}

QDialog* makePlaceholderSheet(const QString& title, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(title);
  dialog->setMinimumSize(520, 260);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(22, 22, 22, 22);
  auto* heading = new QLabel(title, dialog);
  heading->setTextFormat(Qt::PlainText);
  heading->setObjectName("sheetTitle");
  QFont font = heading->font();
  // Scaled from the current font instead of fixed: 10 points become 14.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setWeight(QFont::DemiBold);
  heading->setFont(font);
  layout->addWidget(heading);
  layout->addStretch(1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  // The Close button has the reject role, so the placeholder ends through finished like a real
  // sheet and its flag is reset in the same way.
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

}  // namespace orvane::app
