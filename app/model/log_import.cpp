/*
 * Brings a tabular log into the library in two steps, both on workers: inspect reads the file for
 * a preview, and run writes its readings. The helpers between them turn columns, times, values and
 * counts into display text. The preview task is tied to its receiver, the import task to the
 * model, which must log and reload whatever becomes of the sheet. The model's count of running
 * imports goes up before the import task starts and comes down in either of its handlers.
 */
#include "model/log_import.h"

#include <cmath>
#include <memory>

#include <QPointer>

#include "core/library/library.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "model/app_model.h"

namespace orvane::app::LogImport {

namespace {

const QString inspectSlot = QStringLiteral("log-import-inspect");
const QString runSlot = QStringLiteral("log-import-run");

QString plural(std::int64_t count, const QString& word) {
  return Fmt::counted(count, word);
}

std::filesystem::path fileOf(const Library& library, const DocRow& doc) {
  return library.paths().absolute(doc.path.toStdString());
}

}  // namespace

// A header equal to its role apart from case, such as "Time" and "time", is shown alone; a
// different role follows an arrow, with the unit if there is one. Columns without a header are
// left out.
std::vector<ColumnChip> chips(const TableImport::Log& log) {
  std::vector<ColumnChip> out;
  for (const TableImport::Column& column : log.columns) {
    if (column.header.empty()) continue;
    const QString header = QString::fromStdString(column.header);
    const QString role = QString::fromStdString(column.role);
    ColumnChip chip{column.index, header, Tone::accent};
    if (role.isEmpty()) {
      chip.text = header + QStringLiteral(": not used");
      chip.tone = Tone::secondary;
    } else if (role.compare(header, Qt::CaseInsensitive) != 0) {
      chip.text = header + QStringLiteral(" → ") + role;
      if (!column.unit.empty())
        chip.text += QStringLiteral(" (") + QString::fromStdString(column.unit) + u')';
    }
    out.push_back(std::move(chip));
  }
  return out;
}

QString timeCell(const std::optional<std::string>& at) {
  if (!at) return {};
  const QString text = QString::fromStdString(*at);
  // Index 10 must hold the T between date and time, and 16 characters are needed to reach the
  // minutes: "2024-03-05T07:45" gives "07:45".
  if (text.size() <= 15 || text.at(10) != u'T') return {};
  return text.mid(11, 5);
}

// Rounds to two decimals before formatting: 5.678 becomes 567.8, then 568, then 5.68.
QString valueCell(double value, const QString& unit) {
  // std::round takes halves away from zero.
  return Fmt::number(std::round(value * 100) / 100) + u' ' + unit;
}

QString importTitle(std::size_t readings) {
  return QStringLiteral("Import ") + plural(static_cast<std::int64_t>(readings), QStringLiteral("Reading"));
}

QString doneText(std::int64_t added, std::int64_t alreadyThere) {
  QString text = QStringLiteral("Imported ") + plural(added, QStringLiteral("reading"));
  if (alreadyThere >= 1) {
    text += QStringLiteral(" (%1 were already there from another log)").arg(alreadyThere);
  }
  return text + u'.';
}

QString logLine(std::int64_t added, const QString& filename) {
  // The filename goes in last, so a "%1" or "%2" inside it is not taken for a placeholder.
  return QStringLiteral("Imported %1 reading(s) from %2.").arg(added).arg(filename);
}

void inspect(AppModel& model, const DocRow& doc, QObject* receiver,
             std::function<void(TableImport::Log)> done, std::function<void(const QString&)> failed) {
  const std::shared_ptr<Library> library = model.library();
  if (!library) {
    failed(QStringLiteral("The file could not be found."));
    return;
  }
  const std::filesystem::path file = fileOf(*library, doc);
  const std::string relative = doc.path.toStdString();
  model.tasks().run<TableImport::Log>(
      inspectSlot, receiver,
      [file, relative](std::stop_token) { return TableImport::inspect(file, relative); }, std::move(done),
      std::move(failed));
}

bool running(AppModel& model) {
  return model.tasks().isRunning(runSlot);
}

// A returned text is a refusal, and neither callback is called then. Nothing returned means the
// import was started, and one of the callbacks reports its end if the receiver still exists.
std::optional<QString> run(AppModel& model, const DocRow& doc, QObject* receiver,
                           std::function<void(TableImport::Outcome)> done,
                           std::function<void(const QString&)> failed) {
  const std::shared_ptr<Library> library = model.library();
  if (!library) return QStringLiteral("No library is open.");
  // Two imports of one file would each replace what the other wrote.
  if (running(model)) return QStringLiteral("Another import is running. Wait for it to finish.");
  if (model.backupBusy()) {
    return QStringLiteral("A backup or restore is running. Import the log when it has finished.");
  }
  const LibraryPaths paths = library->paths();
  const std::filesystem::path file = fileOf(*library, doc);
  const QString filename = doc.filename;
  QPointer<QObject> guard(receiver);
  AppModel* owner = &model;
  // Backups and restores wait while the import writes.
  model.setImportsRunning(model.importsRunning() + 1);
  // The model receives the result, so the log line and the reload happen even when the sheet
  // has gone away meanwhile.
  model.tasks().run<TableImport::Outcome>(
      runSlot, &model,
      [paths, file](std::stop_token) {
        Library writer(paths, false);
        return TableImport::run(writer, file);
      },
      [owner, guard, filename, done = std::move(done)](TableImport::Outcome outcome) {
        owner->setImportsRunning(owner->importsRunning() - 1);
        // Read before the outcome is moved into done, as the log line still needs it.
        const std::int64_t added = outcome.added;
        if (guard && done) done(std::move(outcome));
        owner->append(logLine(added, filename));
        owner->reload();
      },
      [owner, guard, failed = std::move(failed)](const QString& text) {
        // Both handlers must lower the count, or the model would go on showing an import as
        // running.
        owner->setImportsRunning(owner->importsRunning() - 1);
        if (guard && failed) failed(text);
      });
  return std::nullopt;
}

}  // namespace orvane::app::LogImport
