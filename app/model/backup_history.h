#pragma once

// The list of backups made from a records folder, kept as Data/backup-history.json inside its
// application folder, so the last backup is still known after a restart. The file is an array of
// one object per backup, oldest first, in the system's JSON convention.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <QDateTime>
#include <QString>
#include <QVector>

#include "core/store/library_paths.h"

namespace orvane::app {

struct BackupRecord {
  QDateTime date;  // when the backup finished
  QString path;    // the archive that was written
  qint64 bytes = 0;
  qint64 files = 0;
  bool encrypted = false;

  bool operator==(const BackupRecord&) const = default;
};

namespace BackupHistory {

inline constexpr std::string_view fileName = "backup-history.json";

// Where the history of a records folder lives; with no folder given, the one LibraryPaths::locate
// finds.
std::filesystem::path location(const std::optional<LibraryPaths>& paths);

// The records of a history file's text; throws orvane::Error when any element is not a complete
// record, so one bad element discards the whole file.
QVector<BackupRecord> decode(std::string_view text);
std::string encode(const QVector<BackupRecord>& records);

// The records of the file, or none when it is missing, unreadable or does not decode.
QVector<BackupRecord> read(const std::filesystem::path& file);
// Writes the whole list atomically (folders created); false when it could not be written.
bool write(const std::filesystem::path& file, const QVector<BackupRecord>& records);

// The newest record: among records with the same latest date, the first in the list.
std::optional<BackupRecord> newest(const QVector<BackupRecord>& records);

}  // namespace BackupHistory

}  // namespace orvane::app
