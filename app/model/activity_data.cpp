/*
 * Gathers what the list of Apple Health types shows, from a fixed catalogue of identifiers in
 * sections and one read of the database. load passes read to a background task, and read turns
 * rows into plain values that no longer depend on the connection. Its later queries skip or
 * replace entries that earlier ones put in the shared recent hash, so their order matters. The
 * functions after it only look things up in that result, deciding which rows show, how they are
 * labelled and which selection survives a reload.
 */
#include "model/activity_data.h"

#include <cmath>
#include <map>

#include "charts/series_transforms.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "model/app_model.h"
#include "model/labs/metric_data.h"

namespace orvane::app {

QString columnText(const Row& row, std::string_view column) {
  return QString::fromStdString(row.string(column).value_or(std::string()));
}

// A caller cannot tell a failed query from one that matched nothing, so this suits only reads
// where both may look the same on screen.
std::vector<Row> rowsOrNone(Database& db, std::string_view sql, const SQLParams& params) {
  try {
    return db.query(sql, params);
  } catch (const std::exception&) {
    return {};
  }
}

HealthType healthTypeOf(const Row& row) {
  HealthType type;
  type.type = columnText(row, "type");
  type.name = columnText(row, "name");
  type.kind = columnText(row, "kind");
  type.measurement = columnText(row, "measurement");
  type.unit = columnText(row, "unit");
  type.sampleCount = row.int64("sample_count").value_or(0);
  type.firstDate = columnText(row, "first_date");
  type.lastDate = columnText(row, "last_date");
  return type;
}

namespace {

// A whole number from 100 up, else one decimal, halves away from zero.
double displayRounded(double value) {
  // The limit is tested on the unrounded value: 99.96 is below 100 and is rounded to one decimal,
  // giving 100.0, while 100.4 becomes 100. Taking the absolute value applies the same rule to
  // negative numbers.
  return std::fabs(value) >= 100 ? roundedTo(value, 0) : roundedTo(value, 1);
}

}  // namespace

HealthTypeMap typeMap(const QList<HealthType>& types) {
  HealthTypeMap map;
  for (const HealthType& type : types) {
    // insert would replace an existing entry, so this test is what lets the first row win.
    if (!map.contains(type.type)) map.insert(type.type, type);
  }
  return map;
}

namespace ActivityData {

// The order here is the order of the rows in the section. HealthDetail::compareCandidates offers
// the same list, so a change shows in both places.
const QStringList& activityGroup() {
  static const QStringList types{
      QStringLiteral("HKQuantityTypeIdentifierStepCount"),
      QStringLiteral("HKQuantityTypeIdentifierActiveEnergyBurned"),
      QStringLiteral("HKQuantityTypeIdentifierAppleExerciseTime"),
      QStringLiteral("StandHours"),
      QStringLiteral("HKQuantityTypeIdentifierDistanceWalkingRunning"),
      QStringLiteral("HKQuantityTypeIdentifierFlightsClimbed"),
      QStringLiteral("HKQuantityTypeIdentifierTimeInDaylight"),
      QStringLiteral("HKQuantityTypeIdentifierDistanceCycling"),
  };
  return types;
}

const QStringList& heartGroup() {
  static const QStringList types{
      QStringLiteral("HKQuantityTypeIdentifierHeartRate"),
      QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate"),
      QStringLiteral("HKQuantityTypeIdentifierWalkingHeartRateAverage"),
      QStringLiteral("HKQuantityTypeIdentifierHeartRateVariabilitySDNN"),
      QStringLiteral("HKQuantityTypeIdentifierHeartRateRecoveryOneMinute"),
      QStringLiteral("HKQuantityTypeIdentifierVO2Max"),
      QStringLiteral("HKQuantityTypeIdentifierRespiratoryRate"),
      QStringLiteral("HKQuantityTypeIdentifierOxygenSaturation"),
  };
  return types;
}

// groupHelp and sectionRows compare the title "Heart & breathing" as literal text, so renaming it
// here means renaming it there too.
const QList<Group>& groups() {
  static const QList<Group> list{
      {QStringLiteral("Activity"), activityGroup()},
      {QStringLiteral("Workouts"), {HealthPseudoType::workouts}},
      {QStringLiteral("Heart & breathing"), heartGroup()},
      {QStringLiteral("Sleep & mind"),
       {QStringLiteral("SleepAsleep"), QStringLiteral("SleepInBed"), QStringLiteral("MindfulMinutes")}},
      {QStringLiteral("Mobility"),
       {QStringLiteral("HKQuantityTypeIdentifierWalkingSpeed"),
        QStringLiteral("HKQuantityTypeIdentifierWalkingStepLength"),
        QStringLiteral("HKQuantityTypeIdentifierWalkingAsymmetryPercentage"),
        QStringLiteral("HKQuantityTypeIdentifierAppleWalkingSteadiness"),
        QStringLiteral("HKQuantityTypeIdentifierSixMinuteWalkTestDistance")}},
  };
  return list;
}

// Flattened once from groups(). The ECG and event identifiers are not part of any section's list,
// which is why repairedSelection tests them separately.
const QStringList& allTypes() {
  static const QStringList all = [] {
    QStringList list;
    for (const Group& group : groups()) list += group.types;
    return list;
  }();
  return all;
}

QString groupHelp(const QString& title) {
  if (title == QLatin1String("Heart & breathing"))
    return QStringLiteral(
        "The same Apple Health values as in Labs & Vitals, shown here next to your activity");
  return {};
}

// The pseudo-types are answered before the map is consulted, so a catalogue row under the same
// identifier cannot rename them. A row with an empty name falls through to the identifier.
QString name(const QString& type, const HealthTypeMap& info) {
  if (type == HealthPseudoType::bloodPressure) return QStringLiteral("Blood pressure");
  if (type == HealthPseudoType::workouts) return QStringLiteral("Workouts");
  if (type == HealthPseudoType::ecg) return QStringLiteral("ECG recordings");
  if (type == HealthPseudoType::events) return QStringLiteral("Heart notifications");
  const auto row = info.constFind(type);
  if (row != info.constEnd() && !row->name.isEmpty()) return row->name;
  return type;
}

QString latestText(double value, const QString& unit, const QString& type, bool singular) {
  const double rounded = displayRounded(value);
  QString unitText = Fmt::unit(unit, type);
  // The test uses the rounded value: 1.04 flights rounds to 1 and loses its "s", while 1.06
  // becomes 1.1 and keeps it.
  if (singular && rounded == 1 &&
      (unitText == QLatin1String("steps") || unitText == QLatin1String("flights")))
    unitText.chop(1);
  return (Fmt::number(rounded) + QLatin1Char(' ') + unitText).trimmed();
}

// The recent entries are filled in three passes: daily values of the window with a sparkline, then
// the last daily value of types the window missed, then the newest single reading of sample types.
Loaded read(Database& db, const QDate& today) {
  Loaded loaded;
  for (const Row& row : rowsOrNone(db, "SELECT * FROM health_types")) loaded.types.append(healthTypeOf(row));

  // The latest run that imported: an older export imported in full after a newer one is what the
  // tables hold.
  const auto imports =
      rowsOrNone(db, "SELECT * FROM health_imports WHERE mode <> 'skipped' ORDER BY id DESC LIMIT 1");
  if (!imports.empty()) {
    const Row& row = imports.front();
    HealthImportRow last;
    last.file = columnText(row, "file");
    last.exportDate = columnText(row, "export_date");
    last.mode = columnText(row, "mode");
    // A count stored as anything but an integer is shown as unknown.
    if (row["records_seen"].isInt()) last.recordsSeen = *row["records_seen"].intValue();
    last.fileMtime = row.real("file_mtime");
    loaded.lastImport = last;
  }

  std::int64_t workouts = 0;
  try {
    workouts = db.scalar("SELECT COUNT(*) FROM health_workouts");
  } catch (const std::exception&) {
    workouts = 0;
  }
  loaded.counts.insert(HealthPseudoType::workouts, workouts);
  // HealthDetail::load lists the same four event identifiers. Keep both lists equal, or the row in
  // the list and the table behind it will disagree.
  const QList<std::pair<QString, const char*>> others{
      {HealthPseudoType::ecg, "SELECT COUNT(*) FROM health_ecg"},
      {HealthPseudoType::events,
       "SELECT COUNT(*) FROM health_samples WHERE type IN "
       "('HKCategoryTypeIdentifierIrregularHeartRhythmEvent',"
       "'HKCategoryTypeIdentifierHighHeartRateEvent','HKCategoryTypeIdentifierLowHeartRateEvent',"
       "'HKCategoryTypeIdentifierLowCardioFitnessEvent')"}};
  // Each count is guarded on its own, so one failing table stores 0 for its key and leaves the
  // others intact.
  for (const auto& [key, sql] : others) {
    try {
      loaded.counts.insert(key, db.scalar(sql));
    } catch (const std::exception&) {
      loaded.counts.insert(key, 0);
    }
  }

  // Calendar days, not 90 × 24 hours: a daylight-saving change never moves the first day.
  const QString cutoff = today.addDays(-90).toString(Qt::ISODate);
  struct Point {
    QString date;
    double value;
    QString unit;
  };
  std::map<QString, QList<Point>> window;
  for (const Row& row :
       rowsOrNone(db, "SELECT type, date, value, unit FROM health_daily WHERE date >= ? ORDER BY type, date",
                  {cutoff.toStdString()})) {
    const auto type = row.string("type");
    const auto date = row.string("date");
    const auto value = row.real("value");
    if (!type || !date || !value) continue;
    window[QString::fromStdString(*type)].append(
        Point{QString::fromStdString(*date), *value, columnText(row, "unit")});
  }
  for (const auto& [type, points] : window) {
    // The query orders by type and date, so the last point is the newest. A type enters the map
    // only together with a point, so the list is not empty here.
    const Point& last = points.back();
    QList<double> values;
    values.reserve(points.size());
    for (const Point& point : points) values.append(point.value);
    loaded.recent.insert(
        type, Recent{latestText(last.value, last.unit, type, true), last.date, condensed(values, 28)});
  }

  for (const Row& row : rowsOrNone(db,
                                   "SELECT type, date, value, unit FROM health_daily WHERE (type, date) IN "
                                   "(SELECT type, MAX(date) FROM health_daily GROUP BY type)")) {
    const auto type = row.string("type");
    const auto date = row.string("date");
    const auto value = row.real("value");
    if (!type || !date || !value) continue;
    const QString key = QString::fromStdString(*type);
    // An entry from the window stays, because it carries a sparkline; this pass only adds types
    // for which the window had no usable row.
    if (loaded.recent.contains(key)) continue;
    loaded.recent.insert(
        key,
        Recent{latestText(*value, columnText(row, "unit"), key, false), QString::fromStdString(*date), {}});
  }

  // Each sample type's newest valued reading, walked back from the end of its index (the highest
  // id among equal times); a grouped maximum over the whole table took seconds at a million rows.
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT s.type, s.start_at, s.value_num, s.unit FROM health_types t JOIN "
                  "health_samples s ON s.id = (SELECT id FROM health_samples WHERE type = "
                  "t.type AND value_num IS NOT NULL ORDER BY start_at DESC, id DESC LIMIT 1)\n"
                  " WHERE t.measurement = 'sample'")) {
    const auto type = row.string("type");
    const auto start = row.string("start_at");
    const auto value = row.real("value_num");
    if (!type || !start || !value) continue;
    const QString key = QString::fromStdString(*type);
    // The sparkline is fetched before insert replaces the whole entry. A type without one gets an
    // empty list.
    const QList<double> spark = loaded.recent.value(key).spark;
    loaded.recent.insert(key, Recent{latestText(*value, columnText(row, "unit"), key, false),
                                     QString::fromStdString(*start).left(10), spark});
  }
  return loaded;
}

// Workouts show even without a catalogue row; other types need one.
bool visible(const QString& type, const HealthTypeMap& info, const QString& filter) {
  if (type != HealthPseudoType::workouts && !info.contains(type)) return false;
  return filter.isEmpty() || name(type, info).contains(filter, Qt::CaseInsensitive);
}

QStringList sectionRows(const Group& group, const HealthTypeMap& info,
                        const QHash<QString, std::int64_t>& counts, const QString& filter) {
  QStringList rows;
  for (const QString& type : group.types) {
    if (visible(type, info, filter)) rows.append(type);
  }
  // These two rows depend on the counts and not on the catalogue. A missing key counts as 0 and
  // hides its row.
  if (group.title == QLatin1String("Heart & breathing")) {
    for (const QString& extra : {HealthPseudoType::ecg, HealthPseudoType::events}) {
      if (counts.value(extra) > 0 &&
          (filter.isEmpty() || name(extra, info).contains(filter, Qt::CaseInsensitive)))
        rows.append(extra);
    }
  }
  return rows;
}

QString rowCaption(const QString& type, const HealthTypeMap& info, const QHash<QString, Recent>& recent) {
  const auto entry = recent.constFind(type);
  if (entry != recent.constEnd()) return QStringLiteral("latest ") + Fmt::date(entry->date);
  return QStringLiteral("until ") + Fmt::date(info.value(type).lastDate);
}

QString rowAccessibleText(const QString& type, const HealthTypeMap& info,
                          const QHash<QString, Recent>& recent) {
  const QString title = name(type, info) + QStringLiteral(", ");
  const auto entry = recent.constFind(type);
  if (entry == recent.constEnd()) return title + QStringLiteral("no recent data");
  return title + QStringLiteral("latest ") + entry->latest + QStringLiteral(" on ") + Fmt::date(entry->date);
}

QString repairedSelection(const QString& selected, const HealthTypeMap& info, bool anyTypes,
                          const QHash<QString, std::int64_t>& counts) {
  // As long as no types were read, the stored selection is left alone, so an empty or failed read
  // does not replace it with the step count.
  if (!anyTypes) return selected;
  if ((selected == HealthPseudoType::ecg || selected == HealthPseudoType::events) &&
      counts.value(selected) > 0)
    return selected;
  // A type must be both in a section and in the catalogue. BloodPressure is in no section, so it
  // falls back to the step count.
  const bool known = allTypes().contains(selected);
  const bool hasRow = selected == HealthPseudoType::workouts || info.contains(selected);
  return known && hasRow ? selected : HealthPseudoType::steps;
}

// The current date is taken when the task runs, not when the load is requested.
void load(AppModel& model, QObject* receiver, std::function<void(Loaded)> done) {
  model.readInBackground<Loaded>(
      QStringLiteral("activity.load"), receiver,
      [](Database& db, std::stop_token) { return read(db, QDate::currentDate()); }, std::move(done));
}

}  // namespace ActivityData

}  // namespace orvane::app
