#pragma once

// What the windows know of the Apple Health exports in the records folder: the export a full
// re-import would use, with the facts its confirmation names.

#include <optional>

#include <QDateTime>
#include <QString>

namespace orvane::app {

struct HealthExportFile {
  QString path;        // absolute
  QDateTime modified;  // invalid when unknown
  // The date the export itself gives (yyyy-MM-dd…), empty when unknown: a file copied or unpacked
  // later is saved long after its data ends.
  QString exportDate;
  // The file is older than the one the last import read: re-importing it goes back in time.
  bool olderThanLastImport = false;
  bool operator==(const HealthExportFile&) const = default;
};

// What the last import says to the Activity screen when it added nothing because its export is
// older than the data already imported; the export is offered for a full re-import.
struct HealthImportNotice {
  QString text;
  HealthExportFile file;
  bool operator==(const HealthImportNotice&) const = default;
};

}  // namespace orvane::app
