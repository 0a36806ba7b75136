/*
 * Builds the split of list pane and detail stack, then keeps both in step with the model, whose
 * change signals drive the refresh methods. Selection, sheet request and trash flag live in the
 * model. Each refresh compares them with what is on screen and creates, keeps or closes widgets to
 * match, so a repeated call with nothing new changes little. Dialogs report back by clearing their
 * request in the model, and the slots that open or close them run queued, after the change that
 * caused them has returned.
 */
#include "screens/documents/documents_screen.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "kit/alert.h"
#include "kit/empty_state.h"
#include "kit/file_path.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "screens/documents/bulk_actions.h"
#include "screens/documents/chips.h"
#include "screens/documents/detail/detail_view.h"
#include "screens/documents/doc_sheets.h"
#include "screens/documents/documents_list.h"
#include "screens/documents/documents_tour.h"
#include "screens/documents/list_pane.h"
#include "shell/document_actions.h"
#include "shell/registry.h"
#include "shell/screen_host.h"

namespace orvane::app {

namespace {

// The tour is attached by this factory, not by the constructor, so a screen constructed directly
// does not answer tour requests.
ORVANE_REGISTER_SCREEN(SidebarItem::documents, [](AppModel& model, QWidget* parent) {
  auto* screen = new DocumentsScreen(model, parent);
  DocumentsTour::attach(*screen, model);
  return screen;
});

constexpr int duplicateDelayMs = 600;

}  // namespace

DocumentsScreen::DocumentsScreen(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), list_(new DocumentsListModel(model, this)) {
  setObjectName("documentsScreen");
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName("documentsSplit");
  split_->setChildrenCollapsible(false);
  split_->setHandleWidth(1);
  pane_ = new DocumentsListPane(model_, *list_, split_);
  pane_->setMinimumWidth(300);
  split_->addWidget(pane_);
  split_->addWidget(buildDetail());
  // With factors 0 and 1 the extra width of a growing window goes to the detail, while the list
  // keeps its width.
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setSizes({400, 760});
  layout->addWidget(split_);

  connect(pane_->table(), &DocumentsTable::primaryAction, this, &DocumentsScreen::openPrimary);
  // The signal's model index is dropped: the slot acts on the model's selection, not on the row
  // under the pointer.
  connect(pane_->table(), &QAbstractItemView::doubleClicked, this, &DocumentsScreen::openPrimary);
  connect(pane_->table(), &DocumentsTable::spacePressed, this, &DocumentsScreen::quickLook);

  duplicateTimer_.setSingleShot(true);
  duplicateTimer_.setInterval(duplicateDelayMs);
  connect(&duplicateTimer_, &QTimer::timeout, this, &DocumentsScreen::countDuplicates);
  // The likely duplicates are found from the documents' own rows alone: counted once the list
  // lands, beside the rest of a reload rather than after it.
  connect(&model_, &AppModel::documentsChanged, this, &DocumentsScreen::scheduleDuplicateCount);
  connect(&model_, &AppModel::selectedDocIDsChanged, this, &DocumentsScreen::refreshDetail);
  // A reload announces both collections; the detail reads only the documents by id, the
  // placeholder only the active count, so each is refreshed once per reload.
  connect(&model_, &AppModel::documentsByIDChanged, this, &DocumentsScreen::refreshDetail);
  connect(&model_, &AppModel::activeDocumentsChanged, this, &DocumentsScreen::refreshPlaceholder);
  connect(&model_, &AppModel::docSheetChanged, this, &DocumentsScreen::refreshSheet, Qt::QueuedConnection);
  connect(&model_, &AppModel::showTrashConfirmChanged, this, &DocumentsScreen::refreshTrashConfirmation,
          Qt::QueuedConnection);
  refreshPlaceholder();
  refreshDetail();
  // A request made before this screen existed will send no further signal, so it is picked up
  // here. Queuing it lets the constructor and its caller finish first, so that window() is asked
  // for only once the screen has been placed.
  if (model_.docSheet())
    QMetaObject::invokeMethod(this, &DocumentsScreen::refreshSheet, Qt::QueuedConnection);
  if (model_.showTrashConfirm())
    QMetaObject::invokeMethod(this, &DocumentsScreen::refreshTrashConfirmation, Qt::QueuedConnection);
}

// Needs split_ to exist already. The placeholder is the first widget added, which makes it the
// stack's current one, and it stays in the stack for good while details come and go beside it.
QWidget* DocumentsScreen::buildDetail() {
  detail_ = new QStackedWidget(split_);
  detail_->setObjectName("documentsDetail");
  detail_->setMinimumWidth(480);
  placeholder_ = new EmptyState(QStringLiteral("doc.text.magnifyingglass"),
                                QStringLiteral("Select a document"), {}, detail_);
  placeholder_->setObjectName("selectPlaceholder");
  detail_->addWidget(placeholder_);
  return detail_;
}

void DocumentsScreen::refreshPlaceholder() {
  placeholder_->setDescription(
      Fmt::counted(model_.activeDocuments().size(), QStringLiteral("active document")) +
      QStringLiteral(". Select several (Ctrl-click) to tag, merge, ignore or "
                     "trash them together."));
}

// Ids without a document in the model are skipped, so a selection of two with one gone shows the
// single detail. No rows show the placeholder, one row the document's detail, several the bulk
// actions.
void DocumentsScreen::refreshDetail() {
  QVector<DocRow> rows;
  for (const QString& id : model_.selectedDocIDs()) {
    if (auto row = model_.document(id)) rows.append(*row);
  }
  std::stable_sort(rows.begin(), rows.end(), DocumentsList::newestFirst);
  // The key holds what forces a rebuild of the bulk view: a row "a1", "active", without tags,
  // titled "Invoice" gives "a1|active||Invoice". A change in any other field leaves the present
  // view standing.
  QStringList key;
  for (const DocRow& row : rows)
    key.append(row.id + QLatin1Char('|') + row.status + QLatin1Char('|') + row.tags.value_or(QString()) +
               QLatin1Char('|') + row.title);
  // The same one document keeps its detail, with its page, tab and typed texts; another document
  // gets a fresh one.
  if (rows.size() == 1) {
    if (auto* detail = qobject_cast<DocumentDetailView*>(shownDetail_);
        detail && detail->doc().id == rows.front().id) {
      shownDetailKey_ = key;
      detail->setDoc(rows.front());
      return;
    }
  }
  // The second condition covers the first call: both keys are empty and no detail exists, so the
  // placeholder simply stays.
  if (key == shownDetailKey_ && (shownDetail_ || rows.isEmpty())) return;
  shownDetailKey_ = key;
  if (shownDetail_) {
    detail_->removeWidget(shownDetail_);
    shownDetail_->hide();
    // Until it is deleted the old detail must not take what belongs to the new one (a requested
    // page, a reload).
    QObject::disconnect(&model_, nullptr, shownDetail_, nullptr);
    // Deferred deletion keeps the widget alive until control is back in the event loop, in case
    // this call began in one of its own handlers.
    shownDetail_->deleteLater();
    shownDetail_ = nullptr;
  }
  if (rows.isEmpty()) {
    detail_->setCurrentWidget(placeholder_);
    return;
  }
  if (rows.size() == 1) {
    shownDetail_ = new DocumentDetailView(model_, rows.front(), detail_);
  } else {
    shownDetail_ = new BulkActionsView(model_, rows, detail_);
  }
  detail_->addWidget(shownDetail_);
  detail_->setCurrentWidget(shownDetail_);
}

// duplicatesDirty_ starts out true, so the first show schedules a count, as does a later show
// after changes that came while hidden.
void DocumentsScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (duplicatesDirty_) scheduleDuplicateCount();
}

void DocumentsScreen::scheduleDuplicateCount() {
  // The search reads the whole library: only for a screen on view, and once after a burst of
  // reloads.
  duplicatesDirty_ = true;
  if (!isVisible()) return;
  // Starting a running timer restarts it: changes at 0 and 400 ms lead to one count at 1000 ms.
  duplicateTimer_.start();
}

// If the screen was hidden during the delay, the flag stays set and the next show schedules the
// count again.
void DocumentsScreen::countDuplicates() {
  if (!isVisible()) return;
  duplicatesDirty_ = false;
  model_.duplicateCandidates(this, [this](QList<QStringList> groups) {
    pane_->setDuplicateGroups(static_cast<int>(groups.size()));
  });
}

void DocumentsScreen::openPrimary() {
  const auto& ids = model_.selectedDocIDs();
  if (ids.size() != 1) return;
  if (const auto row = model_.document(*ids.begin())) DocumentActions::openFile(model_, *row, this);
}

void DocumentsScreen::quickLook(bool* handled) {
  const auto& ids = model_.selectedDocIDs();
  if (ids.size() != 1) return;
  const auto row = model_.document(*ids.begin());
  if (!row) return;
  const auto location = model_.fileLocation(*row);
  if (!location) return;
  // Only here has a file been handed over; the early returns above leave *handled as the caller
  // set it.
  model_.setQuickLookURL(fromPath(*location));
  *handled = true;
}

void DocumentsScreen::refreshSheet() {
  const auto& request = model_.docSheet();
  const QString id = request ? request->id() : QString();
  // An unchanged request id keeps the open dialog, with whatever was typed into it.
  if (sheet_ && id == sheetID_) return;
  if (sheet_) {
    // Replaced or withdrawn: the old sheet closes without touching the request.
    QPointer<QDialog> old = sheet_;
    // Cleared before reject(), because the finished handler below compares sheet_ with its dialog.
    // Were it still set, closing the old sheet could go on to clear a request in the model.
    sheet_ = nullptr;
    sheetID_.clear();
    old->reject();
  }
  if (!request) return;
  QWidget* host = window();
  QDialog* dialog = nullptr;
  if (const auto* rename = std::get_if<DocSheet::Rename>(&request->kind)) {
    dialog = new RenameSheet(model_, rename->id, host);
  } else if (const auto* merge = std::get_if<DocSheet::Merge>(&request->kind)) {
    dialog = new MergeSheet(model_, merge->ids, host);
  } else {
    dialog = new DuplicatesSheet(model_, host);
  }
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  sheet_ = dialog;
  sheetID_ = id;
  connect(dialog, &QDialog::finished, this, [this, dialog, id] {
    if (sheet_ != dialog) return;
    sheet_ = nullptr;
    sheetID_.clear();
    // The request is withdrawn only if it is still the one this dialog served; a newer one stays
    // for the queued refresh to open.
    if (model_.docSheet() && model_.docSheet()->id() == id) model_.setDocSheet(std::nullopt);
  });
  dialog->open();
}

QString DocumentsScreen::trashTitle() const {
  const QStringList& targets = model_.trashTargets();
  if (targets.size() == 1) {
    if (const auto row = model_.document(targets.front()))
      return QStringLiteral("Move “") + shownPath(row->filename) + QStringLiteral("” to the Trash?");
  }
  // Also reached for a single target whose document is not found, which is then counted instead of
  // named.
  return QStringLiteral("Move ") + Fmt::counted(targets.size(), QStringLiteral("document")) +
         QStringLiteral(" to the Trash?");
}

void DocumentsScreen::refreshTrashConfirmation() {
  if (!model_.showTrashConfirm()) {
    if (confirm_) {
      QPointer<QMessageBox> box = confirm_;
      confirm_ = nullptr;
      box->reject();
    }
    return;
  }
  if (confirm_) return;
  QMessageBox* box =
      makeAlert(QMessageBox::Warning, trashTitle(),
                QStringLiteral("The source file and its transcription, translation and extracted "
                               "data go to the Trash. You can restore the file from there."),
                window());
  box->setObjectName("trashConfirmation");
  QPushButton* move = box->addButton(QStringLiteral("Move to Trash"), QMessageBox::DestructiveRole);
  move->setObjectName("moveToTrash");
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName("cancel");
  // Cancel is both the default and the escape button, so neither Enter nor Esc on the fresh box
  // moves anything to the Trash.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // Any ending other than a click on the move button, including the reject() above, counts as a
  // cancel and empties the targets. confirm_ is cleared before the flag is lowered, so the refresh
  // that follows finds no box to close.
  connect(box, &QDialog::finished, this, [this, box, move] {
    const bool confirmed = box->clickedButton() == move;
    if (confirm_ == box) confirm_ = nullptr;
    if (confirmed) {
      model_.confirmTrash();
    } else {
      model_.setTrashTargets({});
    }
    model_.setShowTrashConfirm(false);
  });
  confirm_ = box;
  box->open();
}

}  // namespace orvane::app
