#pragma once

// The one object through which the windows make a backup, open one, verify it and restore from
// it, and which keeps the history of backups made. One operation runs at a time on a worker; its
// outcome lands in a few observable fields. Passwords are handed to the core for one operation
// and never kept.

#include <functional>
#include <optional>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVector>

#include "core/backup/backup.h"
#include "core/store/library_paths.h"
#include "model/backup_history.h"

class QWidget;

namespace orvane::app {

class TaskRunner;

class BackupController : public QObject {
  Q_OBJECT

 public:
  using Password = std::optional<QString>;

  // Loads the history of the records folder LibraryPaths::locate finds.
  explicit BackupController(TaskRunner& tasks, QObject* parent = nullptr);

  bool busy() const { return busy_; }
  // The progress line of the running operation.
  const std::optional<QString>& status() const { return status_; }
  // The sentence of the last failed operation.
  const std::optional<QString>& error() const { return error_; }
  // The summary of the last backup made since the application started.
  const std::optional<QString>& lastResult() const { return lastResult_; }
  const QVector<BackupRecord>& history() const { return history_; }
  std::optional<BackupRecord> last() const { return BackupHistory::newest(history_); }
  // The backup last opened successfully and its manifest.
  const std::optional<QString>& restoreFile() const { return restoreFile_; }
  const std::optional<Backup::Manifest>& restoreManifest() const { return restoreManifest_; }
  // The outcome line of the last verification or restore.
  const std::optional<QString>& restoreReport() const { return restoreReport_; }
  const std::optional<LibraryPaths>& configuredPaths() const { return configuredPaths_; }
  void setConfiguredPaths(const std::optional<LibraryPaths>& paths) { configuredPaths_ = paths; }

  // True while the library is being changed by other work (scan, processing, an import, a
  // rebuild): backups and restores wait for it.
  void setLibraryBusyCheck(std::function<bool()> check) { libraryBusy_ = std::move(check); }
  bool libraryBusy() const { return libraryBusy_ && libraryBusy_(); }
  // What the busy library refuses, for the windows.
  static QString libraryBusyReason();

  // Reads the history file on a worker; a result is dropped when a newer load started meanwhile.
  void loadHistory();
  // Removes, on a worker, what killed backups, restores and file writes left behind (only what no
  // running one holds); at start.
  void startLeftoverRemoval();
  void backUp(const LibraryPaths& paths, const QString& to, Backup::Options options);
  void open(const QString& file, const Password& password);
  void verify(const Password& password);
  // Merges into the library when paths are given, else restores into the new folder, which must
  // be empty and outside the records folder.
  void restore(const Password& password, const std::optional<LibraryPaths>& mergeInto,
               const std::optional<QString>& folder, std::function<void()> onDone = {});
  // Forgets the opened backup, its result and the last error (a new backup is being chosen).
  void clearRestore();
  // How much work a backup's password takes to turn into a key; tests lower it.
  void setWorkFactor(std::optional<int> factor) { workFactor_ = factor; }
  // Stops a running backup or verification; a restore always runs to its end.
  void cancel();
  bool canCancel() const { return busy_ && cancellable_; }

  // Shows an existing local file or folder selected in the file manager (else its folder opened,
  // else an alert over `parent`'s window says where it lies); false when the path is not an
  // absolute local path of something that exists.
  bool reveal(const QString& path, QWidget* parent) const;

  // Texts shown by the backup windows.
  static QString sizeText(qint64 bytes);
  static QString shortDate(const QDateTime& date);
  static QString longDate(const QDateTime& date);
  static QString summary(const Backup::Manifest& manifest, qint64 bytes);
  static QString verifyLine(const Backup::Manifest& manifest, const Backup::Report& report);
  // What a backup holds beyond the records and the database, then whether it is encrypted, as the
  // restore summary lists them ("imaging · Apple Health export · encrypted"). A kind is named only
  // where the backup holds files of it: a library without a disc or an export leaves it out,
  // whatever the options were.
  static QString contentWords(const Backup::Manifest& manifest);
  // "14 Mar 2026, 09:26 · 1.2 GB · encrypted".
  static QString recordLine(const BackupRecord& record, bool withEncryption);

 signals:
  // Any field above changed.
  void changed();
  void busyChanged();

 private:
  template <class R>
  void start(const QString& opening, bool cancellable,
             std::function<R(std::stop_token, const Backup::Progress&)> work, std::function<void(R)> success);
  void finish();
  void applyHistory(QVector<BackupRecord> loaded);
  void saveHistory();

  TaskRunner& tasks_;
  bool busy_ = false;
  bool cancellable_ = false;
  quint64 operation_ = 0;
  std::optional<QString> status_;
  std::optional<QString> error_;
  std::optional<QString> lastResult_;
  QVector<BackupRecord> history_;
  // Records made while a history load was on its way: they join the loaded list.
  QVector<BackupRecord> unsaved_;
  std::optional<QString> restoreFile_;
  std::optional<Backup::Manifest> restoreManifest_;
  std::optional<QString> restoreReport_;
  std::optional<LibraryPaths> configuredPaths_;
  std::function<bool()> libraryBusy_;
  std::optional<int> workFactor_;
};

}  // namespace orvane::app
