// Changing the records folder from the settings window: refused while work runs in the open
// library (before anything is saved, so a refused change leaves no folder waiting for the next
// start), then recorded, and brought into use by a restart when another library is open.

#include <system_error>

#include "core/library/library.h"
#include "core/store/library_paths.h"
#include "core/text/atomic_file.h"
#include "kit/file_path.h"
#include "model/app_model.h"

namespace orvane::app {

std::optional<QString> AppModel::changeRecordsFolder(const std::filesystem::path& root) {
  checkThread();
  if (isBusyMutating() || isManagingDocuments_) return QStringLiteral("Wait for the current task to finish.");
  if (auto failed = saveRecordsFolder(root)) return failed;
  useSavedRecordsFolder(root);
  return std::nullopt;
}

std::optional<QString> AppModel::saveRecordsFolder(const std::filesystem::path& root) {
  try {
    if (auto refused = LibraryPaths::refusedRoot(root)) throw PathError(*refused);
    std::error_code ec;
    text::createPrivateFolders(root, ec);
    if (ec) throw Error(ec.message());
    LibraryPaths::saveRoot(root);
  } catch (const std::exception& e) {
    return QStringLiteral("Could not use ") + shownPath(root) + QStringLiteral(": ") +
           QString::fromUtf8(e.what());
  }
  return std::nullopt;
}

void AppModel::useSavedRecordsFolder(const std::filesystem::path& root) {
  setSettings(Settings::load());
  if (!library_) {
    setLoadError(std::nullopt);
    setIsOpening(true);
    openLibrary();
  } else if (LibraryPaths(root).root() != library_->paths().root()) {
    restartApp();
  }
}

}  // namespace orvane::app
