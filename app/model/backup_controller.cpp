/*
 * Runs backup, opening, verification and restore one at a time on a worker, and turns their
 * outcomes into the fields and sentences the windows show. The public operations check their
 * preconditions, copy what the worker needs and hand the work to start(), which sets the busy
 * state, passes on progress lines and calls finish() before an outcome is stored. A finished
 * backup also joins the history, which is read on a worker of its own, so records made during that
 * read wait in unsaved_ until applyHistory merges them. The static functions at the end build
 * display text from manifests, reports and records and touch no state.
 */
#include "model/backup_controller.h"

#include <cmath>
#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include "core/library/library.h"
#include "core/library/link_words.h"
#include "kit/desktop_open.h"
#include "kit/file_path.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/shown_text.h"
#include "model/task_runner.h"

namespace orvane::app {

namespace fs = std::filesystem;

namespace {

// Separate slots let a history read or the leftover removal run beside an operation. The names
// also serve as handles: cancel() stops the first, and backUp asks whether the second is running.
const QString slotOperation = QStringLiteral("backup-operation");
const QString slotHistory = QStringLiteral("backup-history");
const QString slotLeftovers = QStringLiteral("backup-leftovers");

// Keeps "no password" distinct from a password that was entered, and converts to the UTF-8 text
// the core takes.
std::optional<std::string> corePassword(const BackupController::Password& password) {
  if (!password) return std::nullopt;
  return password->toStdString();
}

// A folder a backup may be restored into: empty (or not there yet), and neither the records
// folder nor inside it, so a restore never mixes into files that are already there.
void checkNewFolder(const fs::path& folder, const fs::path& recordsRoot) {
  std::error_code error;
  // Links and ".." are resolved before comparing, so a folder that reaches the records by another
  // route is recognised. The weak form also accepts a path whose last parts do not exist yet.
  const fs::path target = fs::weakly_canonical(folder, error);
  const fs::path root = fs::weakly_canonical(recordsRoot, error);
  std::string rootText = root.string();
  // The closing slash limits the prefix test to real descendants: with root /data/records,
  // /data/records/new is refused but the sibling /data/records-new is not.
  if (!rootText.ends_with('/')) rootText += '/';
  if (target == root || target.string().starts_with(rootText))
    throw Error(
        "Choose a folder outside the open records folder: restoring into it would mix the backup "
        "with the files already there.");
  if (!fs::exists(target, error)) return;
  if (!fs::is_directory(target, error)) throw Error("Choose a folder to restore into, not a file.");
  // An iterator that fails to open equals the end iterator, so an unreadable folder passes this
  // test as if empty. The check of error that follows is what refuses it, and must stay after this
  // line.
  if (fs::directory_iterator(target, error) != fs::directory_iterator())
    throw Error("Choose an empty folder to restore into: the one you chose already holds files.");
  if (error) throw Error("Cannot read the folder " + target.string() + " (" + error.message() + ").");
}

}  // namespace

BackupController::BackupController(TaskRunner& tasks, QObject* parent) : QObject(parent), tasks_(tasks) {
  loadHistory();
}

QString BackupController::libraryBusyReason() {
  return QStringLiteral(
      "Backing up and restoring wait until the current scan, processing or import has finished.");
}

// ---------------------------------------------------------------------------------------------
// History

void BackupController::loadHistory() {
  // The location is worked out before the task starts, so the worker reads no member.
  // setConfiguredPaths does not reload by itself; the history of newly set paths appears only
  // after another call of this method.
  const fs::path file = BackupHistory::location(configuredPaths_);
  tasks_.run<QVector<BackupRecord>>(
      slotHistory, this, [file](std::stop_token) { return BackupHistory::read(file); },
      [this](QVector<BackupRecord> loaded) { applyHistory(std::move(loaded)); },
      [this](const QString&) { applyHistory({}); });
}

void BackupController::startLeftoverRemoval() {
  // Both callbacks are empty: the outcome, good or bad, changes no field and emits no signal.
  tasks_.run<bool>(
      slotLeftovers, this,
      [](std::stop_token) {
        Backup::removeKilledRunLeftovers(LibraryPaths::locate().dataDir());
        return true;
      },
      [](bool) {}, [](const QString&) {});
}

void BackupController::applyHistory(QVector<BackupRecord> loaded) {
  // A backup finished while the file was being read: its record is newer than what was read.
  const bool pending = !unsaved_.isEmpty();
  // The read may have caught a record already, so each is appended only if the loaded list lacks
  // it.
  for (const BackupRecord& record : std::as_const(unsaved_)) {
    if (!loaded.contains(record)) loaded.append(record);
  }
  unsaved_.clear();
  history_ = std::move(loaded);
  // Written back only when records were waiting; a plain load leaves the file untouched.
  if (pending) saveHistory();
  emit changed();
}

void BackupController::saveHistory() {
  BackupHistory::write(BackupHistory::location(configuredPaths_), history_);
}

// ---------------------------------------------------------------------------------------------
// Operations

template <class R>
void BackupController::start(const QString& opening, bool cancellable,
                             std::function<R(std::stop_token, const Backup::Progress&)> work,
                             std::function<void(R)> success) {
  // Callers must have checked busy_ already, as nothing here refuses a second operation. The
  // fields are set before either signal goes out, so listeners see the new operation complete with
  // its opening line and without the old error.
  busy_ = true;
  cancellable_ = cancellable;
  error_.reset();
  status_ = opening;
  // The number ties each progress line to its operation. A line queued by operation 4 and handled
  // once 5 is running finds a different operation_ and is dropped, though busy_ is true again.
  const quint64 operation = ++operation_;
  emit busyChanged();
  emit changed();

  // Progress arrives from the worker; a line that comes after the outcome is dropped.
  QPointer<BackupController> self(this);
  // The line is queued to the runner rather than to this controller, which may be gone by then;
  // self is tested only when the line is handled.
  TaskRunner* runner = &tasks_;
  Backup::Progress progress = [self, runner, operation](std::string_view text) {
    const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMetaObject::invokeMethod(
        runner,
        [self, operation, line] {
          if (!self || !self->busy_ || self->operation_ != operation) return;
          self->status_ = shownText(line);
          emit self->changed();
        },
        Qt::QueuedConnection);
  };
  tasks_.run<std::optional<R>>(
      slotOperation, this,
      [work = std::move(work), progress](std::stop_token stop) -> std::optional<R> {
        // A cancelled run becomes an empty outcome, so it ends with neither a result nor an error
        // sentence.
        try {
          return work(stop, progress);
        } catch (const Cancelled&) {
          return std::nullopt;
        }
      },
      [this, success = std::move(success)](std::optional<R> outcome) {
        // busy_ is cleared before success runs, so code called from there, such as restore's
        // onDone, may start the next operation. Listeners of busyChanged run before the result is
        // stored; those that read results should use changed().
        finish();
        if (outcome) success(std::move(*outcome));
        emit changed();
      },
      [this](const QString& text) {
        finish();
        error_ = shownText(text);
        emit changed();
      });
}

void BackupController::finish() {
  busy_ = false;
  cancellable_ = false;
  status_.reset();
  emit busyChanged();
}

void BackupController::cancel() {
  if (!canCancel()) return;
  // busy_ stays set here. It is cleared by finish() when the outcome arrives, so no other
  // operation can start while the worker is still winding down.
  tasks_.stop(slotOperation);
  status_ = QStringLiteral("Cancelling…");
  emit changed();
}

void BackupController::clearRestore() {
  // A running verification or restore will still store its report, so nothing is forgotten while
  // busy.
  if (busy_) return;
  restoreManifest_.reset();
  restoreReport_.reset();
  restoreFile_.reset();
  error_.reset();
  emit changed();
}

void BackupController::backUp(const LibraryPaths& paths, const QString& to, Backup::Options options) {
  if (busy_ || libraryBusy()) return;
  if (workFactor_) options.workFactor = *workFactor_;
  // These paths also decide where saveHistory writes and which records folder a later restore must
  // stay out of.
  configuredPaths_ = paths;
  // Cleared at the start so that a failed or cancelled backup does not leave the previous summary
  // standing.
  lastResult_.reset();
  struct Made {
    Backup::Manifest manifest;
    qint64 bytes = 0;
  };
  const fs::path destination = toPath(to);
  start<Made>(
      QStringLiteral("Starting…"), true,
      [paths, destination, options](std::stop_token stop, const Backup::Progress& progress) {
        const std::shared_ptr<Library> library = Library::open(paths, false);
        Made made;
        made.manifest = Backup::create(*library, destination, options, progress, stop);
        // The backup is already made at this point, so a size that cannot be read is recorded as 0
        // instead of failing the operation.
        std::error_code error;
        const auto size = fs::file_size(destination, error);
        made.bytes = error ? 0 : static_cast<qint64>(size);
        return made;
      },
      [this, to](Made made) {
        const BackupRecord record{QDateTime::currentDateTime(), to, made.bytes,
                                  static_cast<qint64>(made.manifest.files.size()), made.manifest.encrypted};
        history_.append(record);
        // A history read in progress will replace history_ when it lands, which would lose this
        // record. It is therefore kept in unsaved_ as well, and applyHistory does the saving.
        if (tasks_.isRunning(slotHistory)) {
          unsaved_.append(record);
        } else {
          saveHistory();
        }
        lastResult_ = summary(made.manifest, made.bytes);
      });
}

void BackupController::open(const QString& file, const Password& password) {
  // Unlike backUp and restore, this does not wait for a busy library, since only the backup file
  // is read.
  if (busy_) return;
  restoreReport_.reset();
  restoreManifest_.reset();
  const fs::path path = toPath(file);
  start<Backup::Manifest>(
      QStringLiteral("Opening backup…"), false,
      [path, password = corePassword(password)](std::stop_token, const Backup::Progress&) {
        return Backup::readManifest(path, password);
      },
      [this, file](Backup::Manifest manifest) {
        // File and manifest are set together, and only after the manifest was read.
        restoreFile_ = file;
        restoreManifest_ = std::move(manifest);
      });
}

void BackupController::verify(const Password& password) {
  if (busy_ || !restoreFile_) return;
  start<QString>(
      QStringLiteral("Verifying…"), true,
      [path = toPath(*restoreFile_), password = corePassword(password)](std::stop_token stop,
                                                                        const Backup::Progress& progress) {
        const auto [manifest, report] = Backup::verify(path, password, progress, stop);
        return verifyLine(manifest, report);
      },
      [this](QString line) { restoreReport_ = line; });
}

void BackupController::restore(const Password& password, const std::optional<LibraryPaths>& mergeInto,
                               const std::optional<QString>& folder, std::function<void()> onDone) {
  // One target is required; if both are given, merging wins and the folder is ignored.
  if (busy_ || !restoreFile_ || (!mergeInto && !folder) || libraryBusy()) return;
  // Worked out here so that the worker gets a plain copy. Without configured paths, the located
  // library's root is the one protected.
  const fs::path recordsRoot = (configuredPaths_ ? *configuredPaths_ : LibraryPaths::locate()).root();
  const std::optional<fs::path> target =
      folder ? std::optional<fs::path>(folder->toStdString()) : std::nullopt;
  // The line of an earlier verify or restore would stand under this one's refusal.
  restoreReport_.reset();
  start<QString>(
      QStringLiteral("Restoring…"), false,
      [path = toPath(*restoreFile_), password = corePassword(password), mergeInto, target, recordsRoot](
          std::stop_token stop, const Backup::Progress& progress) {
        if (mergeInto) {
          const std::shared_ptr<Library> library = Library::open(*mergeInto, false);
          return QString::fromStdString(
              Backup::restore(path, password, Backup::MergeInto{library.get()}, progress, stop)
                  .description());
        }
        // Checked on the worker directly before restoring, since the folder may have changed after
        // it was chosen.
        checkNewFolder(*target, recordsRoot);
        return QString::fromStdString(
            Backup::restore(path, password, Backup::NewFolder{*target}, progress, stop).description());
      },
      [this, onDone = std::move(onDone)](QString report) {
        restoreReport_ = shownText(report);
        if (onDone) onDone();
      });
}

bool BackupController::reveal(const QString& path, QWidget* parent) const {
  // A relative path would be looked up against the process's working directory, so it is refused.
  if (path.isEmpty() || !QDir::isAbsolutePath(path)) return false;
  const QFileInfo info(path);
  if (!info.exists()) return false;
  DesktopOpen::reveal({info.absoluteFilePath()}, parent);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Texts

QString BackupController::sizeText(qint64 bytes) {
  if (bytes < 1000) return Fmt::counted(bytes, QStringLiteral("byte"));
  static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // The limit is 999.5 rather than 1000 so that rounding never shows "1000 KB": 999,499 bytes give
  // "999 KB", while 999,500 become 0.9995 MB and show as "1 MB". Values below 1000 have returned
  // already, so the loop runs at least once and unit is 0 or more.
  while (value >= 999.5 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  // Kilobytes whole, megabytes to one decimal, larger units to two, trailing zeros cut.
  const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
  QString number = QString::number(value, 'f', decimals);
  // Zeros are cut only after a decimal point, otherwise "100" KB would shrink to "1". For
  // 1,200,000,000 bytes, "1.20" becomes "1.2 GB"; "1.0" loses its zero and then its point.
  if (number.contains(QLatin1Char('.'))) {
    while (number.endsWith(QLatin1Char('0'))) number.chop(1);
    if (number.endsWith(QLatin1Char('.'))) number.chop(1);
  }
  return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString BackupController::shortDate(const QDateTime& date) {
  // The C locale keeps month names English whatever the system language.
  return QLocale::c().toString(date.toLocalTime(), QStringLiteral("d MMM yyyy, HH:mm"));
}

QString BackupController::longDate(const QDateTime& date) {
  // The quotes make "at" literal; a bare "a" would be read as the am/pm marker.
  return QLocale::c().toString(date.toLocalTime(), QStringLiteral("d MMMM yyyy 'at' HH:mm"));
}

namespace {

// Links that a restore will not recreate, named where a backup's outcome is shown: those that
// lead outside the folder, then those that lead into a loop.
QString linksNote(const std::vector<std::string>& links, const std::vector<std::string>& loops) {
  QString text;
  const auto say = [&text](const std::vector<std::string>& some, LinkWords::End end) {
    // An empty group adds nothing, and other groups begin with a space, so the note can be
    // appended directly to a finished sentence.
    if (some.empty()) return;
    QStringList first;
    for (std::size_t i = 0; i < some.size() && i < 5; ++i)
      first.append(shownPath(std::filesystem::path(some[i])));
    const auto n = static_cast<qint64>(some.size());
    text += QLatin1Char(' ') + Fmt::counted(n, QStringLiteral("link")) + QLatin1Char(' ') +
            QString::fromStdString(LinkWords::leads(end, n != 1)) +
            QStringLiteral(" and won't be recreated by a restore: ") + first.join(QStringLiteral(", ")) +
            (some.size() > 5 ? QStringLiteral("…") : QString()) + QLatin1Char('.');
  };
  say(Backup::linksOutside(links, loops), LinkWords::End::outside);
  say(loops, LinkWords::End::loop);
  return text;
}

}  // namespace

QString BackupController::summary(const Backup::Manifest& manifest, qint64 bytes) {
  return QStringLiteral("Backed up ") + Fmt::count(static_cast<std::int64_t>(manifest.files.size())) +
         QStringLiteral(" files — ") + Fmt::counted(manifest.documents, QStringLiteral("document")) +
         QStringLiteral(", ") + Fmt::counted(manifest.pages, QStringLiteral("page")) + QStringLiteral(", ") +
         Fmt::count(manifest.healthSamples) + QStringLiteral(" Apple Health samples — ") + sizeText(bytes) +
         (manifest.encrypted ? QStringLiteral(", encrypted") : QString()) + QLatin1Char('.') +
         linksNote(Backup::linksLeavingFolder(manifest), Backup::linksInLoops(manifest));
}

QString BackupController::verifyLine(const Backup::Manifest& manifest, const Backup::Report& report) {
  if (report.failedFiles.empty()) {
    return QStringLiteral("All ") + Fmt::count(report.verifiedFiles) +
           QStringLiteral(" files match their checksums.") +
           linksNote(report.linksNotRecreated, report.linksInLoops);
  }
  QStringList first;
  for (std::size_t i = 0; i < report.failedFiles.size() && i < 5; ++i)
    first.append(shownPath(std::filesystem::path(report.failedFiles[i])));
  // The noun follows the total and the verb the failures: 1 failure among 12 files reads "1 of 12
  // files doesn't match: " and the path. At most five paths are listed, while the count covers
  // them all.
  return Fmt::count(static_cast<std::int64_t>(report.failedFiles.size())) + QStringLiteral(" of ") +
         Fmt::count(static_cast<std::int64_t>(manifest.files.size())) + QLatin1Char(' ') +
         Fmt::noun(static_cast<qint64>(manifest.files.size()), QStringLiteral("file")) +
         Fmt::noun(static_cast<qint64>(report.failedFiles.size()), QStringLiteral(" doesn't match: "),
                   QStringLiteral(" don't match: ")) +
         first.join(QStringLiteral(", "));
}

QString BackupController::contentWords(const Backup::Manifest& manifest) {
  bool imaging = false, healthExport = false;
  for (const Backup::FileEntry& file : manifest.files) {
    const QString path = QString::fromUtf8(file.path.data(), static_cast<qsizetype>(file.path.size()));
    // Takes the last path component, so "discs/ct/DICOMDIR" counts as imaging at any depth.
    const QString name = path.section(QLatin1Char('/'), -1);
    // An imaging disc is a folder with a DICOMDIR; the export is kept as export.zip or unpacked.
    imaging = imaging || name == QLatin1String("DICOMDIR");
    healthExport = healthExport || name.compare(QLatin1String("export.zip"), Qt::CaseInsensitive) == 0 ||
                   path.contains(QLatin1String("apple_health_export"));
  }
  QStringList words;
  // The manifest's flag alone is not enough: a matching file must have been found too. The
  // encryption word is added in either case, so the line is never empty.
  if (manifest.includesImaging && imaging) words << QStringLiteral("imaging");
  if (manifest.includesHealthExport && healthExport) words << QStringLiteral("Apple Health export");
  words << (manifest.encrypted ? QStringLiteral("encrypted") : QStringLiteral("not encrypted"));
  return words.join(QStringLiteral(" · "));
}

QString BackupController::recordLine(const BackupRecord& record, bool withEncryption) {
  return shortDate(record.date) + QStringLiteral(" · ") + sizeText(record.bytes) +
         (withEncryption && record.encrypted ? QStringLiteral(" · encrypted") : QString());
}

}  // namespace orvane::app
