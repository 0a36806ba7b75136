// The Apple Health import as the windows run it: the import on a writing connection of its own,
// its progress in the activity footer, and the look for exports after every scan and import.

#include "model/health_import.h"

#include <cmath>
#include <filesystem>
#include <string>

#include <QFileInfo>

#include "core/imports/health_import.h"
#include "core/library/library.h"
#include "core/store/database.h"
#include "kit/file_path.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

const QString slotImport = QStringLiteral("health.import");
const QString slotExports = QStringLiteral("health.exports");

std::optional<double> modifiedSeconds(const std::filesystem::path& file) {
  const QDateTime modified = QFileInfo(fromPath(file)).lastModified();
  if (!modified.isValid()) return std::nullopt;
  return modified.toMSecsSinceEpoch() / 1000.0;
}

}  // namespace

void AppModel::importHealth(const QString& file, bool full) {
  checkThread();
  if (!library_ || isBusyMutating()) return;
  const LibraryPaths paths = library_->paths();
  const std::uint64_t generation = ++healthImportGeneration_;
  setIsImportingHealth(true);
  setHealthImportNotice(std::nullopt);
  setHealthImportStatus(QStringLiteral("Starting Apple Health import\u2026"));
  // Progress texts come from the importer's thread and are posted through the task runner, which
  // outlives every worker it runs.
  TaskRunner* runner = &tasks_;
  auto progress = [this, runner, generation](std::string_view text) {
    const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QMetaObject::invokeMethod(
        runner,
        [this, generation, line] {
          if (generation == healthImportGeneration_ && isImportingHealth_) setHealthImportStatus(line);
        },
        Qt::QueuedConnection);
  };
  struct Outcome {
    QString line;
    bool older = false;  // nothing added: the export is older than the data already imported
    QString exportDate;
  };
  auto finish = [this, generation, file](const std::optional<Outcome>& outcome,
                                         const std::optional<QString>& failure) {
    if (generation != healthImportGeneration_) return;
    if (outcome) append(outcome->line);
    if (outcome && outcome->older) {
      HealthExportFile older{file, QDateTime(), outcome->exportDate, true};
      if (const auto seconds = modifiedSeconds(file.toStdString()))
        older.modified = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*seconds * 1000));
      setHealthImportNotice(HealthImportNotice{outcome->line, older});
    }
    if (failure) setAlertMessage(QStringLiteral("Apple Health import failed: ") + *failure);
    setIsImportingHealth(false);
    setHealthImportStatus(std::nullopt);
    checkHealthExports();
    reload();
  };
  const std::filesystem::path zip = toPath(file);
  tasks_.run<Outcome>(
      slotImport, this,
      [paths, zip, full, progress](std::stop_token) {
        // A connection of its own: the model's writer and reader stay free for the windows.
        Library library(paths, false);
        AppleHealthImporter importer(library);
        const auto result = importer.run(zip, full, progress);
        return Outcome{QString::fromStdString(result.description()), result.newerImported.has_value(),
                       QString::fromStdString(result.exportDate)};
      },
      [finish](Outcome outcome) { finish(outcome, std::nullopt); },
      [finish](const QString& error) { finish(std::nullopt, error); });
}

void AppModel::checkHealthExports() {
  checkThread();
  std::shared_ptr<Library> library = readerLibrary_ ? readerLibrary_ : library_;
  if (!library) return;
  struct Found {
    QStringList pending;
    std::optional<HealthExportFile> reimport;
  };
  // One check at a time: a newer check drops the answer of an older one.
  tasks_.run<Found>(
      slotExports, this,
      [library](std::stop_token) {
        Found found;
        AppleHealthImporter importer(*library);
        const auto pending = importer.pendingExports();
        for (const auto& zip : pending) found.pending.append(fromPath(zip));
        std::optional<std::filesystem::path> candidate;
        if (!pending.empty()) candidate = pending.front();
        std::optional<double> lastMtime;
        std::optional<std::filesystem::path> lastFile;
        std::optional<std::string> lastExportDate;
        try {
          const auto rows = library->db().query(
              "SELECT file, file_mtime, export_date FROM health_imports ORDER BY id DESC LIMIT 1");
          if (!rows.empty()) {
            lastMtime = rows.front().real("file_mtime");
            lastExportDate = rows.front().string("export_date");
            if (const auto recorded = rows.front().string("file")) {
              lastFile = library->paths().root() / *recorded;
              std::error_code ec;
              if (!candidate && std::filesystem::is_regular_file(*lastFile, ec)) candidate = lastFile;
            }
          }
        } catch (const Error&) {
          // No row known: the search below decides.
        }
        if (!candidate) {
          const auto all = importer.findExports();
          if (!all.empty()) candidate = all.front();
        }
        if (candidate) {
          HealthExportFile file;
          file.path = fromPath(*candidate);
          if (const auto seconds = modifiedSeconds(*candidate)) {
            file.modified = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*seconds * 1000));
            file.olderThanLastImport = lastMtime && *seconds < *lastMtime - 1;
            // The file the last import read, unchanged since: its export's date is known.
            if (lastFile && *lastFile == *candidate && lastMtime && std::abs(*seconds - *lastMtime) < 1 &&
                lastExportDate)
              file.exportDate = QString::fromStdString(*lastExportDate);
          }
          found.reimport = file;
        }
        return found;
      },
      [this](Found found) {
        setPendingHealthExports(found.pending);
        setHealthExportToImport(found.reimport);
      },
      [](const QString&) {
        // The check reports nothing; the last known exports stay.
      });
}

}  // namespace orvane::app
