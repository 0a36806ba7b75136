#pragma once

// The Apple Health side of the application without widgets: the fixed catalogue of types the
// Activity list shows, their display names, and the one read that gathers what that list shows
// (every type's latest value with a short sparkline, the last import, the number of workouts).

#include <cstdint>
#include <functional>
#include <optional>

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/store/database.h"

namespace orvane::app {

class AppModel;

// Type identifiers that stand for something other than one daily series.
namespace HealthPseudoType {
inline const QString workouts = QStringLiteral("workouts");
inline const QString bloodPressure = QStringLiteral("BloodPressure");
inline const QString ecg = QStringLiteral("ecg");
inline const QString events = QStringLiteral("events");
inline const QString systolic = QStringLiteral("HKQuantityTypeIdentifierBloodPressureSystolic");
inline const QString diastolic = QStringLiteral("HKQuantityTypeIdentifierBloodPressureDiastolic");
inline const QString steps = QStringLiteral("HKQuantityTypeIdentifierStepCount");
}  // namespace HealthPseudoType

// One row of health_types; an empty text stands for NULL.
struct HealthType {
  QString type;
  QString name;
  QString kind;
  QString measurement;
  QString unit;
  std::int64_t sampleCount = 0;
  QString firstDate;
  QString lastDate;

  bool cumulative() const { return kind == QLatin1String("cumulative"); }
  bool sample() const { return measurement == QLatin1String("sample"); }
  bool operator==(const HealthType&) const = default;
};
// What every Apple Health read shares: a column as text (NULL reads as empty) and a query whose
// failure reads as one without rows, so that the other parts of a read still show.
QString columnText(const Row& row, std::string_view column);
std::vector<Row> rowsOrNone(Database& db, std::string_view sql, const SQLParams& params = {});

// A health_types row of a query.
HealthType healthTypeOf(const Row& row);
// The catalogue rows by type identifier (the first row read wins on a repeated key).
using HealthTypeMap = QHash<QString, HealthType>;
HealthTypeMap typeMap(const QList<HealthType>& types);

// The newest health_imports row that was not skipped.
struct HealthImportRow {
  QString file;
  QString exportDate;
  QString mode;
  std::optional<std::int64_t> recordsSeen;
  std::optional<double> fileMtime;
};

namespace ActivityData {

struct Group {
  QString title;
  QStringList types;
};
const QList<Group>& groups();
const QStringList& activityGroup();
const QStringList& heartGroup();
// Every identifier of groups() in section order, "workouts" included.
const QStringList& allTypes();
// The tooltip of the "Heart & breathing" header.
QString groupHelp(const QString& title);

// The display name: fixed names for the pseudo-types, else the catalogue's name, else the
// identifier itself.
QString name(const QString& type, const HealthTypeMap& info);

struct Recent {
  QString latest;       // "72 bpm"
  QString date;         // "YYYY-MM-DD"
  QList<double> spark;  // at most 28 values, oldest first
  bool operator==(const Recent&) const = default;
};

struct Loaded {
  QList<HealthType> types;
  std::optional<HealthImportRow> lastImport;
  // "workouts", and the number of ECG recordings ("ecg") and heart notifications ("events").
  QHash<QString, std::int64_t> counts;
  QHash<QString, Recent> recent;
};

// Value and unit as the list shows them: a whole number from 100 up, else one decimal; "1 step"
// and "1 flight" only when `singular` is asked for.
QString latestText(double value, const QString& unit, const QString& type, bool singular);

// Everything the Activity list shows, in one pass over the connection. The recent window starts
// 90 calendar days before `today`. Never throws: a failing query empties what it feeds.
Loaded read(Database& db, const QDate& today);
// Reads the list for `receiver` off the GUI thread (a newer load replaces an older one); `done`
// gets it on the GUI thread. Nothing happens while no library is open.
void load(AppModel& model, QObject* receiver, std::function<void(Loaded)> done);

// Whether a type has a row in the list under the search text (matched on the display name).
bool visible(const QString& type, const HealthTypeMap& info, const QString& filter);
// The rows a section shows: its visible types, and under "Heart & breathing" the ECG recordings
// and heart notifications when there are any, so that they can be reached from the list.
QStringList sectionRows(const Group& group, const HealthTypeMap& info,
                        const QHash<QString, std::int64_t>& counts, const QString& filter);

// "latest 5 Mar 2026" or "until …" under a row's name.
QString rowCaption(const QString& type, const HealthTypeMap& info, const QHash<QString, Recent>& recent);
// The spoken label of a row.
QString rowAccessibleText(const QString& type, const HealthTypeMap& info,
                          const QHash<QString, Recent>& recent);

// The selection after a read: the step count when the stored type cannot be shown.
QString repairedSelection(const QString& selected, const HealthTypeMap& info, bool anyTypes,
                          const QHash<QString, std::int64_t>& counts = {});

}  // namespace ActivityData

}  // namespace orvane::app
