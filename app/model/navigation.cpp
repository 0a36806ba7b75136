// Hand-offs to the documents and imaging screens.

#include "core/library/library.h"
#include "kit/preferences.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// Tells whether a list under this scope would leave out a document of this status. The scope
// "duplicates" keeps only the status "duplicate", and a scope not named here, such as "all", hides
// nothing.
bool scopeHides(const QString& scope, const QString& status) {
  if (scope == QLatin1String("active"))
    return status == QLatin1String("ignored") || status == QLatin1String("duplicate");
  if (scope == QLatin1String("ignored")) return status != QLatin1String("ignored");
  if (scope == QLatin1String("duplicates")) return status != QLatin1String("duplicate");
  if (scope == QLatin1String("attention")) return !AppModel::attentionStatuses().contains(status);
  return false;
}

}  // namespace

// Returns a copy of the row, so what the caller holds doesn't change with documentsByID_; no id
// and an unknown id both give nullopt.
std::optional<DocRow> AppModel::document(const std::optional<QString>& id) const {
  if (!id) return std::nullopt;
  const DocRow* row = documentsByID_.find(*id);
  if (!row) return std::nullopt;
  return *row;
}

std::optional<std::filesystem::path> AppModel::fileLocation(const DocRow& row) const {
  if (!library_) return std::nullopt;
  return library_->paths().checkedAbsolute(row.path.toStdString());
}

// Selects the document and page first, then loosens only those filters that would hide it, and
// shows the Documents screen last. An id without a row leaves the filters alone but still switches
// the screen.
void AppModel::open(const QString& id, std::optional<int> page) {
  checkThread();
  setSelectedDocIDs({id});
  setRequestedPage(page);
  if (const auto row = document(id)) {
    if (scopeHides(documentScope_, row->status)) setDocumentScope(QStringLiteral("all"));
    const auto envelope = emails_.find(id);
    const auto parent = attachmentOf_.constFind(id);
    // An attachment counts as mail like the message that carries it, so under the kind "documents"
    // opening one resets the kind to its fallback.
    const bool mail = envelope != emails_.end() || parent != attachmentOf_.constEnd();
    const QString kind = Preferences::read(*defaults_, Preferences::documentsKind).toString();
    if ((kind == QLatin1String("messages") && !mail) || (kind == QLatin1String("documents") && mail)) {
      Preferences::write(*defaults_, Preferences::documentsKind, Preferences::documentsKind.fallback);
      // The kind is part of what the Documents list shows: it rebuilds at once, as for a scope.
      emit documentScopeChanged();
    }
    // The thread filter stays when the document belongs to it. An attachment is judged by its
    // parent message's thread.
    if (documentThread_) {
      const std::string thread = documentThread_->toStdString();
      bool inThread = envelope != emails_.end() && envelope->second.thread() == thread;
      if (!inThread && parent != attachmentOf_.constEnd()) {
        const auto message = emails_.find(*parent);
        inThread = message != emails_.end() && message->second.thread() == thread;
      }
      if (!inThread) setDocumentThread(std::nullopt);
    }
  }
  setSelection(SidebarItem::documents);
}

void AppModel::openImaging(const std::optional<QString>& studyID, const std::optional<QString>& mode) {
  checkThread();
  std::optional<QString> study = studyID;
  // Without a given study the first in the list is taken; with an empty list the study stays
  // unset.
  if (!study && !studies_.empty()) study = QString::fromStdString(studies_.front().id);
  setImagingStudyID(study);
  setImagingMode(mode);
  setSelection(SidebarItem::imaging);
}

}  // namespace orvane::app
