// Document management from the documents screen: tags, ignoring, versions, renames and the Trash,
// each on a worker while the screens keep their controls disabled.

#include <mutex>

#include "core/library/library.h"
#include "kit/std_text.h"
#include "model/app_model.h"
#include "model/library_write.h"
#include "model/reload_inputs.h"

namespace orvane::app {

namespace {

// One slot for all suggestions: a newer request replaces the one before it, whose answer then
// never arrives.
const QString slotSuggestion = QStringLiteral("suggested-name");

}  // namespace

// Gives the sentence that explains why a change to these documents cannot start now, or nothing
// when it can. Work on the whole library is checked first, then another running change, and last
// the documents themselves, where the first one still being processed decides the message.
std::optional<QString> AppModel::managementRefusal(const QStringList& ids) const {
  if (backupBusy_ || isRebuilding_) {
    return QStringLiteral("A backup, restore or index rebuild is running. Try again when it has finished.");
  }
  if (isManagingDocuments_) return QStringLiteral("Another change to your documents is still being made.");
  for (const QString& id : ids) {
    if (!processingIDs_.contains(id)) continue;
    // A document that is no longer in the list has no row, so the message names it by its id.
    const auto row = document(id);
    return QStringLiteral("\u201C") + (row ? row->filename : id) +
           QStringLiteral("\u201D is being read. Wait until processing has finished, or stop it first.");
  }
  return std::nullopt;
}

void AppModel::editDocuments(DocumentEdit edit, const QStringList& ids, const QStringList& tags) {
  checkThread();
  if (!library_) return;
  // Converted here so that the task owns plain copies and shares no text with the screen while it
  // runs.
  const auto idList = toStd(ids);
  const auto tagList = toStd(tags);
  runLibraryWrite<bool>(*this, ids,
                        [edit, idList, tagList](Library& library) {
                          // The tags matter to the first two edits only; the others work from the
                          // ids alone.
                          switch (edit) {
                            case DocumentEdit::addTags:
                              library.addTags(tagList, idList);
                              break;
                            case DocumentEdit::removeTags:
                              library.removeTags(tagList, idList);
                              break;
                            case DocumentEdit::ignore:
                              library.setIgnored(idList, true);
                              break;
                            case DocumentEdit::stopIgnoring:
                              library.setIgnored(idList, false);
                              break;
                            case DocumentEdit::unmerge:
                              library.unmerge(idList);
                              break;
                          }
                          // The value carries no information: a failure reaches the caller as an
                          // error text, not as false.
                          return true;
                        },
                        {});
}

void AppModel::renameDocument(const QString& id, const QString& name, QObject* receiver,
                              std::function<void(bool)> done) {
  checkThread();
  if (!library_) return;
  // Becomes null when the receiver is destroyed, so a view closed during the rename is not called
  // back.
  QPointer<QObject> guard(receiver);
  auto report = [guard, done](bool renamed) {
    if (guard && done) done(renamed);
  };
  runLibraryWrite<bool>(
      *this, {id},
      [id = id.toStdString(), to = name.toStdString()](Library& library) {
        library.rename(id, to);
        return true;
      },
      report,
      [this, report](const QString& error) {
        // The alert belongs to the model and is set whether or not the view still exists; only the
        // report depends on the receiver.
        setAlertMessage(error);
        report(false);
      });
}

void AppModel::suggestedFilename(const QString& id, QObject* receiver,
                                 std::function<void(std::optional<QString>)> done) {
  checkThread();
  // The separate reader library is preferred for reads when there is one; otherwise the main
  // library answers.
  auto library = readerLibrary_ ? readerLibrary_ : library_;
  if (!library) return;
  tasks_.run<std::optional<QString>>(
      slotSuggestion, receiver,
      [library, id = id.toStdString()](std::stop_token) -> std::optional<QString> {
        if (auto name = library->suggestedFilename(id)) return QString::fromStdString(*name);
        return std::nullopt;
      },
      std::move(done));
}

void AppModel::merge(const QStringList& ids, const QString& into, bool trash) {
  checkThread();
  // The selection moves to the surviving document at once, before the worker has merged anything.
  setSelectedDocIDs({into});
  if (!library_) return;
  QStringList others = ids;
  // The survivor must never reach the Trash. With a, b and c merged into b, the merge gets all
  // three ids and the Trash only a and c.
  others.removeAll(into);
  runLibraryWrite<bool>(
      *this, ids,
      [ids = toStd(ids), into = into.toStdString(), others = toStd(others), trash](Library& library) {
        library.merge(ids, into);
        // Comes after the merge in the same task: if the merge throws, this line is not reached
        // and no document is trashed.
        if (trash && !others.empty()) library.trash(others);
        return true;
      },
      {});
}

void AppModel::confirmTrash() {
  checkThread();
  // Copied and then cleared before any work starts, so a second confirmation finds no targets and
  // does nothing.
  const QStringList targets = trashTargets_;
  setTrashTargets({});
  if (!library_ || targets.isEmpty()) return;
  QPointer<AppModel> self(this);
  runLibraryWrite<bool>(
      *this, targets,
      [ids = toStd(targets)](Library& library) {
        library.trash(ids);
        return true;
      },
      [self, targets](bool) {
        // Read when the task has finished, not when it began: what the user selected in the
        // meantime stays selected, and only the trashed ids are taken out.
        QSet<QString> selected = self->selectedDocIDs();
        for (const QString& id : targets) selected.remove(id);
        self->setSelectedDocIDs(selected);
      },
      [self](const QString& error) {
        if (!self) return;
        self->setAlertMessage(error);
        // Without full disk access the prompt is shown as well as the alert.
        if (!self->hasFullDiskAccess()) self->setShowFullDiskAccessPrompt(true);
      });
}

void AppModel::duplicateCandidates(QObject* receiver, std::function<void(QList<QStringList>)> done) {
  checkThread();
  auto library = readerLibrary_ ? readerLibrary_ : library_;
  if (!library) {
    // With no library the answer is an empty list, given at once within this call.
    done({});
    return;
  }
  // The receiver's address is part of the slot, so two views asking at the same time do not
  // displace each other's request, while a repeated request from one view replaces its earlier
  // one.
  const QString slot = QStringLiteral("duplicates-%1").arg(reinterpret_cast<quintptr>(receiver));
  tasks_.run<QList<QStringList>>(
      slot, receiver,
      [library, keep = reloadKeep_](std::stop_token) {
        QList<QStringList> groups;
        // Worked out from the last count: after one write only the rows it changed are compared.
        const std::lock_guard lock(keep->duplicates.mutex);
        // The call is made once, before the first pass, and the lock is held until the task
        // returns, so tasks from different slots take turns with the kept groups.
        for (const auto& group : library->duplicateCandidates(keep->duplicates.groups)) {
          QStringList ids;
          for (const std::string& id : group) ids.append(QString::fromStdString(id));
          groups.append(ids);
        }
        return groups;
      },
      std::move(done));
}

}  // namespace orvane::app
