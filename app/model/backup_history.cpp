/*
 * Turns the list of past backups into JSON text and back, and keeps it as one file in the data
 * folder. Loading goes from read to decode, saving from encode to write, and the list is replaced
 * as a whole, so a caller adds a record by passing the full list again. decode reports bad text by
 * throwing, while read and write turn failures into an empty list or false.
 */
#include "model/backup_history.h"

#include <chrono>

#include "core/error.h"
#include "core/store/json_convention.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"

namespace orvane::app::BackupHistory {

namespace fs = std::filesystem;

std::filesystem::path location(const std::optional<LibraryPaths>& paths) {
  const LibraryPaths where = paths ? *paths : LibraryPaths::locate();
  return where.dataDir() / fileName;
}

QVector<BackupRecord> decode(std::string_view text) {
  const nlohmann::json document = JSONConvention::parse(text);
  if (!document.is_array()) throw JSONDecodeError("The backup history is not a list.");
  QVector<BackupRecord> records;
  records.reserve(static_cast<qsizetype>(document.size()));
  for (std::size_t i = 0; i < document.size(); ++i) {
    const nlohmann::json& element = document[i];
    // The index goes into the error text, so a bad third element is reported as "history[2]".
    const std::string where = "history[" + std::to_string(i) + "]";
    if (!element.is_object()) throw JSONDecodeError(where + " is not an object.");
    const JSONConvention::Reader reader(element, where);
    BackupRecord record;
    const auto seconds = reader.date("date").time_since_epoch();
    record.date = QDateTime::fromSecsSinceEpoch(seconds.count(), Qt::UTC);
    record.path = QString::fromStdString(reader.text("path"));
    record.bytes = reader.integer("bytes");
    record.files = reader.integer("files");
    record.encrypted = reader.boolean("encrypted");
    records.append(record);
  }
  return records;
}

std::string encode(const QVector<BackupRecord>& records) {
  nlohmann::json list = nlohmann::json::array();
  for (const BackupRecord& record : records) {
    JSONConvention::Writer writer;
    // Dates are stored in whole seconds: a record finished at 12:00:00.750 reads back as 12:00:00
    // and no longer equals the one in memory.
    writer.set("bytes", record.bytes)
        .set("date", Timestamp(std::chrono::seconds(record.date.toSecsSinceEpoch())))
        .set("encrypted", record.encrypted)
        .set("files", record.files)
        .set("path", record.path.toStdString());
    list.push_back(writer.done());
  }
  return JSONConvention::encodePretty(list);
}

QVector<BackupRecord> read(const std::filesystem::path& file) {
  // Both a missing file and a damaged one end as an empty list, so callers cannot tell them apart.
  try {
    const std::optional<std::string> text = text::readFile(file);
    if (!text) return {};
    return decode(*text);
  } catch (const std::exception&) {
    return {};
  }
}

bool write(const std::filesystem::path& file, const QVector<BackupRecord>& records) {
  std::error_code error;
  // The folder error is not checked; whether the write below throws decides the result.
  text::createPrivateFolders(file.parent_path(), error);
  try {
    text::writeFileAtomically(file, encode(records));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<BackupRecord> newest(const QVector<BackupRecord>& records) {
  std::optional<BackupRecord> kept;
  for (const BackupRecord& record : records) {
    // The strict comparison lets the first of two equal dates stand; >= would return the last one.
    if (!kept || record.date > kept->date) kept = record;
  }
  return kept;
}

}  // namespace orvane::app::BackupHistory
