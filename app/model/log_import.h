#pragma once

// The measurement-log import: the texts its sheet shows for an inspected log (column chips, the
// preview's cells, the button and the result), and the two background runs, the inspection of a
// spreadsheet document and the import of its readings. No widgets here.

#include <cstdint>
#include <functional>
#include <optional>

#include <QColor>
#include <QObject>
#include <QString>

#include "core/imports/table_import.h"
#include "model/doc_row.h"

namespace orvane::app {

class AppModel;

namespace LogImport {

// How a column chip is coloured.
enum class Tone { secondary, accent };

struct ColumnChip {
  std::int64_t index = 0;
  QString text;
  Tone tone = Tone::accent;
  bool operator==(const ColumnChip&) const = default;
};

// One chip per column with a header, in column order.
std::vector<ColumnChip> chips(const TableImport::Log& log);
// Hours and minutes of a reading's time ("08:05"), or empty when it has none.
QString timeCell(const std::optional<std::string>& at);
// The value to two decimals and its unit ("72.46 kg").
QString valueCell(double value, const QString& unit);
// "Import 35 Readings" (every reading, not only the previewed ones).
QString importTitle(std::size_t readings);
// What a finished import shows, and the activity-log line it writes.
QString doneText(std::int64_t added, std::int64_t alreadyThere);
QString logLine(std::int64_t added, const QString& filename);

// The preview holds this many readings at most, however long the log.
inline constexpr int previewLimit = 200;

// Reads the document's spreadsheet off the GUI thread. The result reaches `receiver` only while
// it exists; a newer inspection drops an older one's. Without an open library it fails at once.
void inspect(AppModel& model, const DocRow& doc, QObject* receiver,
             std::function<void(TableImport::Log)> done, std::function<void(const QString&)> failed);

// Imports the document's readings through a writing library of its own. Once started it runs to
// its end even when the sheet goes away: the activity-log line and the reload happen on the
// model; `receiver` hears the outcome only while it exists. Returns the reason when it refuses
// to start (no library, another import running, a backup or restore running).
std::optional<QString> run(AppModel& model, const DocRow& doc, QObject* receiver,
                           std::function<void(TableImport::Outcome)> done,
                           std::function<void(const QString&)> failed);
// True while an import runs.
bool running(AppModel& model);

}  // namespace LogImport

}  // namespace orvane::app
