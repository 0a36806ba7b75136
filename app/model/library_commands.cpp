// The commands that change the library or run long work over it, beside the scan and the reading
// run: index rebuild, merge, unlock, trash, duplicate search, the locked-PDF retry and the user's
// edits. Short library calls run here on the GUI thread; long ones go through the task runner.

#include <QSet>

#include "core/imports/health_import.h"
#include "core/library/library.h"
#include "core/reading/pipeline.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

const QString slotRebuild = QStringLiteral("rebuild");
const QString slotRetryLocked = QStringLiteral("retry-locked");

QString errorText(const std::exception& error) {
  return QString::fromUtf8(error.what());
}

}  // namespace

void AppModel::rebuildIndex(std::function<void(std::optional<QString>)> done) {
  checkThread();
  if (!done) done = [](std::optional<QString>) {};
  if (!library_ || isBusyMutating()) {
    done(QStringLiteral("Wait for the current task to finish."));
    return;
  }
  setIsRebuilding(true);
  setActivity(QStringLiteral("Rebuilding search index…"));
  auto library = library_;
  const Settings settings = settings_;
  auto finish = [this](bool ok, const QString& error) {
    setIsRebuilding(false);
    setActivity(std::nullopt);
    if (ok) {
      append(QStringLiteral("Rebuilt index."));
      reload();
    } else {
      append(QStringLiteral("Rebuild failed: ") + error);
    }
  };
  tasks_.run<bool>(
      slotRebuild, this,
      [library, settings](std::stop_token) {
        library->rebuildIndex();
        Pipeline(library, settings).refreshPageCounts();
        return true;
      },
      [finish, done](bool) {
        finish(true, {});
        done(std::nullopt);
      },
      [finish, done](const QString& error) {
        finish(false, error);
        done(error);
      });
}

bool AppModel::unlock(const QString& id, const QString& password) {
  checkThread();
  if (!library_) return false;
  Settings fresh = Settings::load();
  bool ok = false;
  try {
    library_->unlock(id.toStdString(), password.toStdString(), fresh);
    setSettings(fresh);
    ok = true;
  } catch (const std::exception& e) {
    setAlertMessage(errorText(e));
  }
  reload();
  return ok;
}

void AppModel::retryLockedPDFs() {
  checkThread();
  if (!library_ || lockedCount_ == 0) return;
  const LibraryPaths paths = library_->paths();
  tasks_.run<int>(
      slotRetryLocked, this,
      [paths](std::stop_token) {
        // A connection of its own: the retry may run beside a reading run.
        try {
          auto library = std::make_shared<Library>(paths, false);
          return Pipeline(library, Settings::load()).retryLocked();
        } catch (const std::exception&) {
          return 0;
        }
      },
      [this](int opened) {
        if (opened <= 0) return;
        append(QStringLiteral(
                   "%1 password-protected PDF%2 opened with a saved password and can now be processed.")
                   .arg(opened)
                   .arg(opened == 1 ? QString() : QStringLiteral("s")));
        reload();
      });
}

void AppModel::setGlucoseMealTime(std::optional<GlucoseMealCorrection> meal, std::int64_t sampleKey) {
  checkThread();
  if (!library_ || isBusyMutating()) return;
  try {
    orvane::setGlucoseMealTime(*library_, meal, sampleKey);
  } catch (const std::exception& e) {
    setAlertMessage(QStringLiteral("Could not save the meal time: ") + errorText(e));
    return;
  }
  reload();
}

void AppModel::updateEdits(const QString& id, const std::function<void(UserEdits&)>& change) {
  checkThread();
  if (!library_) {
    reload();
    return;
  }
  try {
    library_->updateUserEdits(id.toStdString(), change);
  } catch (const std::exception& e) {
    append(QStringLiteral("Save failed: ") + errorText(e));
    return;
  }
  reload();
}

}  // namespace orvane::app
