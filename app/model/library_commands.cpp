// The commands that change the library or run long work over it, beside the scan and the reading
// run: index rebuild, merge, unlock, trash, duplicate search, the locked-PDF retry and the user's
// edits. Every library write runs on a worker; the model reloads after it.

#include <QSet>

#include "core/imports/health_import.h"
#include "core/library/library.h"
#include "core/reading/pipeline.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "model/library_write.h"

namespace orvane::app {

namespace {

const QString slotRebuild = QStringLiteral("rebuild");
const QString slotRetryLocked = QStringLiteral("retry-locked");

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
  // The worker gets copies of the library pointer and the settings, so it does not read the
  // model's fields from another thread.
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
        // The rebuilding flag is cleared before the caller is told, so done does not find the
        // rebuild still marked as running.
        finish(true, {});
        done(std::nullopt);
      },
      [finish, done](const QString& error) {
        finish(false, error);
        done(error);
      });
}

// The return value says only whether the write started; whether the document opened comes through
// done. When the write is refused, runLibraryWrite calls the failure handler at once, so the alert
// is set and done has received false before this method returns.
bool AppModel::unlock(const QString& id, const QString& password, std::function<void(bool)> done) {
  checkThread();
  auto report = [done](bool opened) {
    if (done) done(opened);
  };
  if (!library_) {
    report(false);
    return false;
  }
  QPointer<AppModel> self(this);
  return runLibraryWrite<Settings>(
      *this, {id},
      [id = id.toStdString(), password = password.toStdString()](Library& library) {
        // The library adds a password that worked to the saved ones.
        Settings fresh = Settings::load();
        library.unlock(id, password, fresh);
        // The library worked on this copy, so it goes back to the model to replace the older
        // settings there.
        return fresh;
      },
      [self, report](Settings fresh) {
        self->setSettings(fresh);
        report(true);
      },
      [self, report](const QString& error) {
        if (self) self->setAlertMessage(error);
        report(false);
      });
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
          // A failure counts as nothing opened, so the result handler returns without a log line
          // or a reload.
          return 0;
        }
      },
      [this](int opened) {
        if (opened <= 0) return;
        append(Fmt::counted(opened, QStringLiteral("password-protected PDF")) +
               QStringLiteral(" opened with a saved password and can now be processed."));
        reload();
      });
}

void AppModel::setGlucoseMealTime(std::optional<GlucoseMealCorrection> meal, std::int64_t sampleKey) {
  checkThread();
  if (!library_ || isBusyMutating()) return;
  QPointer<AppModel> self(this);
  runLibraryWrite<bool>(
      *this, {},
      [meal, sampleKey](Library& library) {
        // Qualified because the bare name would find this member function instead of the free one.
        orvane::setGlucoseMealTime(library, meal, sampleKey);
        return true;
      },
      {},
      [self](const QString& error) {
        if (self) self->setAlertMessage(QStringLiteral("Could not save the meal time: ") + error);
      });
}

// change is copied and run on the worker, so it must not touch the model or widgets. A refused
// write is logged as a failed save too, since a given failure handler takes the place of the
// alert. Without a library the edit is dropped and only the reload happens.
void AppModel::updateEdits(const QString& id, const std::function<void(UserEdits&)>& change) {
  checkThread();
  if (!library_) {
    reload();
    return;
  }
  QPointer<AppModel> self(this);
  runLibraryWrite<bool>(
      *this, {id},
      [id = id.toStdString(), change](Library& library) {
        library.updateUserEdits(id, change);
        return true;
      },
      {},
      [self](const QString& error) {
        if (self) self->append(QStringLiteral("Save failed: ") + error);
      });
}

}  // namespace orvane::app
