// The reading and grouping logic behind the Activity screen and the Apple Health detail, over
// small databases written row by row.

#include <cmath>
#include <fstream>

#include <QTemporaryDir>
#include <QtTest>

#include "core/store/database.h"
#include "core/store/library_paths.h"
#include "model/activity_data.h"
#include "model/activity_detail.h"
#include "support/measurement_fixture.h"
#include "tests/support/health_export.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::MeasurementLibrary;

namespace {

const QString heart = QStringLiteral("HKQuantityTypeIdentifierHeartRate");
const QString steps = QStringLiteral("HKQuantityTypeIdentifierStepCount");

// Adds one type's row. An empty lastDate is passed as an empty optional rather than as empty text,
// whereas an empty unit stays an empty text.
void type(Database& db, const QString& id, const QString& name, const QString& kind,
          const QString& measurement, const QString& unit = {}, const QString& lastDate = {}) {
  db.run("INSERT INTO health_types(type, name, kind, measurement, unit, last_date) VALUES (?,?,?,?,?,?)",
         {id.toStdString(), name.toStdString(), kind.toStdString(), measurement.toStdString(),
          unit.toStdString(),
          lastDate.isEmpty() ? std::optional<std::string>() : std::optional(lastDate.toStdString())});
}

// Adds one day's row with the date as ISO text. The value is optional because readLatestValues
// stores a day without one, and low and high stay empty unless a test needs a range.
void day(Database& db, const QString& id, const QDate& date, std::optional<double> value, const QString& unit,
         std::optional<double> low = {}, std::optional<double> high = {}, int count = 1) {
  db.run("INSERT INTO health_daily(date, type, value, min, max, count, unit) VALUES (?,?,?,?,?,?,?)",
         {date.toString(Qt::ISODate).toStdString(), id.toStdString(), value, low, high, count,
          unit.toStdString()});
}

// Adds one sample. The start is written exactly as given, so a test decides whether it has an
// offset, a time or only a day; the default source is what bloodPressurePairs expects back.
void sample(Database& db, std::int64_t key, const QString& id, const QString& start,
            std::optional<double> value, const QString& unit,
            const QString& source = QStringLiteral("Watch")) {
  db.run("INSERT INTO health_samples(key, type, source, start_at, value_num, unit) VALUES (?,?,?,?,?,?)",
         {key, id.toStdString(), source.toStdString(), start.toStdString(), value, unit.toStdString()});
}

// A series of one point per day from `first`, values from `value(i)`.
ChartSeries daily(const QDate& first, int days, const std::function<double(int)>& value) {
  ChartSeries series;
  series.name = QStringLiteral("s");
  for (int i = 0; i < days; ++i) {
    ChartPoint point;
    point.date = instantOfDay(first.addDays(i));
    point.value = value(i);
    // Marks the point as standing for a whole day, the way readSeries marks a series that isn't
    // made of samples.
    point.bucket = CalendarUnit::day;
    series.points.append(point);
  }
  return series;
}

// A series as the detail reads it: `count` values `hours` apart up to `last`, from two devices
// that take turns every ten readings (a bucket then mixes them or not), with a time of day for
// samples and a context on every fifth.
HealthDetail::HealthSeries readSeries(const QDate& last, int count, int hours, bool sample) {
  HealthDetail::HealthSeries series;
  series.name = QStringLiteral("Heart rate");
  series.unit = QStringLiteral("bpm");
  series.countNoun = sample ? QStringLiteral("readings") : QStringLiteral("days");
  // The points below refer to these texts by position, so the order must stay: 1 and 2 are the
  // devices, 3 the time and 4 the context. Position 0 is the empty text, used where a point has no
  // time or context.
  series.texts = {QString(), QStringLiteral("Apple Health · Watch"), QStringLiteral("Apple Health · Phone"),
                  QStringLiteral("07:36"), QStringLiteral("Before meal")};
  series.dayRanges = sample;
  if (!sample) series.bucket = CalendarUnit::day;
  // The dates are counted back from this instant, so the last point (i = count - 1) falls exactly
  // on it and the points come out oldest first.
  const Instant end = instantOfDay(last);
  for (int i = 0; i < count; ++i) {
    // The value steps by 37 modulo 23, which gives 50.25, 64.25, 55.25 and so on: neighbours
    // differ and 23 points pass before one repeats, so a wrongly bounded bucket shows in its mean.
    // The source is text 1 for points 0 to 9, text 2 for 10 to 19, then 1 again.
    series.points.append({end - (count - 1 - i) * hours * 3600.0, 50 + i * 37 % 23 + 0.25,
                          static_cast<quint32>(1 + i / 10 % 2), sample ? 3u : 0u,
                          sample && i % 5 == 0 ? 4u : 0u});
  }
  return series;
}

// Everything a chart reads of its series, one line per point and day range.
QStringList described(const QList<ChartSeries>& list) {
  QStringList lines;
  // Prints an empty optional as "-", so it stays distinct from an optional holding an empty text.
  // Numbers get 17 significant digits, enough to tell any two different doubles apart, which makes
  // comparing the lines an exact comparison.
  const auto some = [](const auto& value) {
    if (!value) return QStringLiteral("-");
    // The choice has to be made at compile time: a QString can't be cast to double, so the other
    // branch would not compile for it.
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, QString>)
      return *value;
    else
      return QString::number(static_cast<double>(*value), 'g', 17);
  };
  for (const ChartSeries& s : list) {
    lines.append(s.name + u'|' + s.countNoun + u'|' + s.color.resolve(QPalette()).name());
    for (const ChartPoint& p : s.points)
      lines.append(QStringList{
          p.id, QString::number(p.date, 'g', 17), QString::number(p.value, 'g', 17), some(p.low),
          some(p.high), QString::number(p.count), p.unit, some(p.flag), some(p.source), some(p.docID),
          some(p.page), some(p.refRange), some(p.original),
          p.bucket ? QString::number(int(*p.bucket)) : QStringLiteral("-"), some(p.time), some(p.context)}
                       .join(u'|'));
    for (const ChartRange& r : s.ranges) lines.append(r.id());
  }
  return lines;
}

// Gives a period whose today is fixed and whose custom dates live in memory, so the results depend
// neither on the day the tests run nor on stored settings. Without custom dates none are set.
std::unique_ptr<CustomPeriod> periodOn(const QDate& today,
                                       std::optional<std::pair<QDate, QDate>> custom = {}) {
  auto period =
      std::make_unique<CustomPeriod>(std::make_unique<MemoryCustomPeriodStore>(), [today] { return today; });
  if (custom) period->set(custom->first, custom->second);
  return period;
}

}  // namespace

// Qt Test runs every private slot as a test, in the order declared. A slot whose name ends in
// _data isn't run by itself: it fills the table for the slot named before the suffix, which then
// runs once per row. Libraries are created inside the tests, so no row sees what another one
// stored.
class ActivityLogicTest : public QObject {
  Q_OBJECT

 private slots:
  void catalogue() {
    QCOMPARE(ActivityData::allTypes().size(), 25);
    QCOMPARE(ActivityData::groups().size(), 5);
    // Position 8 matters to listFilter as well: it pairs its list of names with the catalogue by
    // index, and its ninth name is "Workouts". A type added to the catalogue needs a name at the
    // same place there.
    QCOMPARE(ActivityData::allTypes().indexOf(QStringLiteral("workouts")), 8);
  }

  void names_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("expected");
    QTest::newRow("pseudo wins over a row") << "ecg"
                                            << "ECG recordings";
    // The map in names() has no entry for this type or for events, so their names have to come
    // from somewhere other than a row.
    QTest::newRow("blood pressure") << "BloodPressure"
                                    << "Blood pressure";
    QTest::newRow("events") << "events"
                            << "Heart notifications";
    QTest::newRow("catalogued") << heart << "Heart rate";
    // An entry with an empty name and a type without an entry, as in the next row, both fall back
    // to the identifier itself.
    QTest::newRow("row without a name") << "Unnamed"
                                        << "Unnamed";
    QTest::newRow("no row") << "HKQuantityTypeIdentifierVO2Max"
                            << "HKQuantityTypeIdentifierVO2Max";
  }
  void names() {
    QFETCH(QString, type);
    QFETCH(QString, expected);
    HealthTypeMap info;
    // Carries a name that must not appear: the row for ecg expects "ECG recordings" although the
    // map offers this one.
    info.insert(QStringLiteral("ecg"), HealthType{QStringLiteral("ecg"), QStringLiteral("Not this")});
    info.insert(heart, HealthType{heart, QStringLiteral("Heart rate")});
    info.insert(QStringLiteral("Unnamed"), HealthType{QStringLiteral("Unnamed")});
    QCOMPARE(ActivityData::name(type, info), expected);
  }

  void latestText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("singular");
    QTest::addColumn<QString>("expected");
    // From 100 upwards the value is shown whole and below that with one decimal, so 123.45 gives
    // 123 and 98.76 gives 98.8.
    QTest::newRow("whole from 100") << 123.45 << "count/min" << heart << false << "123 bpm";
    QTest::newRow("one decimal") << 98.76 << "count/min" << heart << false << "98.8 bpm";
    // At one decimal 0.04 becomes 0.0, and the expected text shows that a zero decimal is dropped.
    QTest::newRow("tiny rounds to 0") << 0.04 << "%" << heart << false << "0 %";
    // The value is below 100 but reaches it by rounding, and must then read "100" rather than
    // "100.0".
    QTest::newRow("rounds up to 100") << 99.96 << "count/min" << heart << false << "100 bpm";
    QTest::newRow("grouped") << 12345.6 << "count" << steps << false << "12\u202F346 steps";
    // The singular noun depends on the flag as well as the value: with the flag off, 1.0 still
    // reads "1 steps" in the next row.
    QTest::newRow("one step in the window") << 1.0 << "count" << steps << true << "1 step";
    QTest::newRow("one step outside it") << 1.0 << "count" << steps << false << "1 steps";
    QTest::newRow("no unit, no trailing space") << 5.0 << "" << heart << false << "5";
  }
  // Separators are taken out of both texts before they are compared, so the rows check the
  // rounding, the digits and the unit wording.
  void latestText() {
    QFETCH(double, value);
    QFETCH(QString, unit);
    QFETCH(QString, type);
    QFETCH(bool, singular);
    QFETCH(QString, expected);
    // Digit groups are separated by a narrow no-break space.
    QCOMPARE(ActivityData::latestText(value, unit, type, singular).remove(QChar(0x202F)),
             QString(expected).remove(QChar(0x202F)));
  }

  void readOfEmptyLibrary() {
    MeasurementLibrary library;
    const auto loaded = ActivityData::read(library.db(), QDate(2026, 5, 20));
    QVERIFY(loaded.types.isEmpty());
    QVERIFY(!loaded.lastImport);
    // The default of -1 separates a count that is absent from one that is zero: an empty library
    // must still have an entry of 0 for workouts and for recordings.
    QCOMPARE(loaded.counts.value(QStringLiteral("workouts"), -1), 0);
    QCOMPARE(loaded.counts.value(QStringLiteral("ecg"), -1), 0);
    QVERIFY(loaded.recent.isEmpty());
  }

  void readLatestValues() {
    MeasurementLibrary library;
    Database& db = library.db();
    const QDate today(2026, 5, 20);
    type(db, steps, QStringLiteral("Steps"), QStringLiteral("cumulative"), QStringLiteral("daily"), "count");
    type(db, heart, QStringLiteral("Heart rate"), QStringLiteral("discrete"), QStringLiteral("sample"),
         "count/min");
    const QString vo2 = QStringLiteral("HKQuantityTypeIdentifierVO2Max");
    // The type row has no unit here. The unit in the expected "41.3 ml/kg/min" therefore comes
    // from the day row added further down.
    type(db, vo2, QStringLiteral("VO2 max"), QStringLiteral("discrete"), QStringLiteral("daily"));
    // Steps on every day of the window: the cut-off day and today included.
    for (int i = 0; i <= 90; ++i) day(db, steps, today.addDays(-90 + i), 1000 + i, "count");
    day(db, steps, today.addDays(-91), 99999, "count");  // before the window
    // Heart rate: daily values in the window, and a single sample older than the newest day.
    day(db, heart, today.addDays(-3), 60, "count/min");
    day(db, heart, today.addDays(-1), 64, "count/min");
    day(db, heart, today, std::nullopt, "count/min");  // a null value is skipped
    // Heart rate is declared as measured by sample, so its latest value and date come from this
    // row although there are day rows up to ten days newer.
    sample(db, 1, heart, QStringLiteral("2026-05-10T07:36:00+02:00"), 71.26, "count/min");
    // VO2 max only long ago.
    day(db, vo2, QDate(2025, 1, 2), 41.26, "ml/kg/min");
    db.run(
        "INSERT INTO health_workouts(key, activity, start_at) VALUES "
        "(1,'Running','2026-05-01T07:00:00+02:00')");
    // The import with the newest export date was skipped, so the one from 10 May has to be chosen
    // over it and over the one from 1 May. Its record count is a text, which the check on
    // recordsSeen relies on.
    db.run(
        "INSERT INTO health_imports(file, export_date, mode, records_seen) VALUES "
        "('a.zip','2026-05-01','full',10),"
        "('b.zip','2026-05-19','skipped',20),('c.zip','2026-05-10','delta','x')");

    const auto loaded = ActivityData::read(db, today);
    QCOMPARE(loaded.types.size(), 3);
    QCOMPARE(loaded.counts.value(QStringLiteral("workouts")), 1);
    QVERIFY(loaded.lastImport);
    QCOMPARE(loaded.lastImport->file, QStringLiteral("c.zip"));
    QVERIFY(!loaded.lastImport->recordsSeen);  // not an integer: shown as unknown

    const auto stepEntry = loaded.recent.value(steps);
    QCOMPARE(stepEntry.date, today.toString(Qt::ISODate));
    // The window holds 91 days of steps, from 1000 up to 1090, but the spark line is thinned to 28
    // values.
    QCOMPARE(stepEntry.spark.size(), 28);
    // The 28 values have to span the window rather than be its newest days: the last 28 days would
    // start at 1063. The 99999 of the day before the cut-off would fail here too.
    QVERIFY(stepEntry.spark.first() < 1010);  // the day before the window is not in it

    const auto heartEntry = loaded.recent.value(heart);
    QCOMPARE(heartEntry.latest, QStringLiteral("71.3 bpm"));
    QCOMPARE(heartEntry.date, QStringLiteral("2026-05-10"));
    // The spark line is built from day rows alone: 71.26 from the sample isn't in it, and today's
    // row without a value leaves no gap or zero.
    QCOMPARE(heartEntry.spark, (QList<double>{60, 64}));

    // A type whose only value lies before the window still has a latest value and date; it just
    // has no spark line.
    const auto vo2Entry = loaded.recent.value(vo2);
    QCOMPARE(vo2Entry.latest, QStringLiteral("41.3 ml/kg/min"));
    QCOMPARE(vo2Entry.date, QStringLiteral("2025-01-02"));
    QVERIFY(vo2Entry.spark.isEmpty());
  }

  void listFilter_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("workouts");
    QTest::newRow("everything") << "" << 25 << true;
    // The six are heart rate, resting and walking heart rate, heart rate variability, heart rate
    // recovery and respiratory rate. The filter therefore matches anywhere in the displayed name,
    // not only at its start.
    QTest::newRow("rate leaves six heart rows") << "rate" << 6 << false;
    QTest::newRow("case-insensitive") << "WORK" << 1 << true;
  }
  void listFilter() {
    QFETCH(QString, filter);
    QFETCH(int, rows);
    QFETCH(bool, workouts);
    // The names the importer's catalogue gives; every type has data.
    const QStringList names{"Steps",
                            "Active energy",
                            "Exercise minutes",
                            "Stand hours",
                            "Walking + running distance",
                            "Flights climbed",
                            "Time in daylight",
                            "Cycling distance",
                            "Workouts",
                            "Heart rate",
                            "Resting heart rate",
                            "Walking heart rate",
                            "Heart rate variability (SDNN)",
                            "Heart rate recovery (1 min)",
                            "VO2 max",
                            "Respiratory rate",
                            "SpO2",
                            "Sleep (asleep)",
                            "Sleep (in bed)",
                            "Mindful minutes",
                            "Walking speed",
                            "Step length",
                            "Walking asymmetry",
                            "Walking steadiness",
                            "Six-minute walk distance"};
    // Workouts get no entry in the map, yet the empty filter expects all 25 rows, so they have to
    // be visible without one.
    HealthTypeMap info;
    for (int i = 0; i < ActivityData::allTypes().size(); ++i) {
      const QString id = ActivityData::allTypes()[i];
      // Names are matched to types by position, so the list above must follow the catalogue's
      // order and length.
      if (id != QLatin1String("workouts")) info.insert(id, HealthType{id, names[i]});
    }
    int shown = 0;
    for (const QString& id : ActivityData::allTypes())
      shown += ActivityData::visible(id, info, filter) ? 1 : 0;
    QCOMPARE(shown, rows);
    QCOMPARE(ActivityData::visible(QStringLiteral("workouts"), info, filter), workouts);
    // A catalogued type without data has no row.
    QVERIFY(!ActivityData::visible(heart, HealthTypeMap(), QString()));
  }

  void selectionRepair_data() {
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("anyTypes");
    QTest::addColumn<QString>("expected");
    // A selection is kept while it is in the catalogue and has data, and the map in
    // selectionRepair holds a row for heart rate alone.
    QTest::newRow("kept") << heart << true << heart;
    QTest::newRow("workouts need no row") << "workouts" << true << "workouts";
    // Blood pressure has a name but no place in the catalogue, so the selection falls back to
    // steps.
    QTest::newRow("not in the catalogue") << "BloodPressure" << true << steps;
    QTest::newRow("no data") << "HKQuantityTypeIdentifierVO2Max" << true << steps;
    // With no types read yet the selection must stay as it is, even one that would be replaced
    // later; otherwise a stored choice would be lost before the data arrives.
    QTest::newRow("nothing read yet") << "BloodPressure" << false << "BloodPressure";
    // Recordings and notifications are judged by their counts instead of by a type row: 2
    // recordings keep the selection, while 0 notifications send it to steps.
    QTest::newRow("recordings there") << "ecg" << true << "ecg";
    QTest::newRow("no notifications") << "events" << true << steps;
  }
  void selectionRepair() {
    QFETCH(QString, selected);
    QFETCH(bool, anyTypes);
    QFETCH(QString, expected);
    HealthTypeMap info;
    // Steps have no entry here and are still the expected fallback, so the fallback itself isn't
    // required to have data.
    info.insert(heart, HealthType{heart});
    const QHash<QString, std::int64_t> counts{{QStringLiteral("ecg"), 2}, {QStringLiteral("events"), 0}};
    QCOMPARE(ActivityData::repairedSelection(selected, info, anyTypes, counts), expected);
  }

  void bloodPressurePairs() {
    MeasurementLibrary library;
    Database& db = library.db();
    // Two samples with the same start make one reading, while the systolic value of the next day
    // has no partner and must survive alone.
    sample(db, 1, HealthPseudoType::systolic, QStringLiteral("2026-05-19T07:36:00+02:00"), 120, "mmHg");
    sample(db, 2, HealthPseudoType::diastolic, QStringLiteral("2026-05-19T07:36:00+02:00"), 80, "mmHg");
    sample(db, 3, HealthPseudoType::systolic, QStringLiteral("2026-05-20T08:00:00+02:00"), 131, "mmHg");
    // The first flag selects samples, where dayRows passes false to read day rows, and the second
    // says whether the values are totals. The bounds "0000" and "9999" lie before and after the
    // stored starts in text order, so nothing is cut off.
    const auto read = HealthDetail::read(db, HealthDetail::seriesTypes(HealthPseudoType::bloodPressure),
                                         QStringLiteral("Blood pressure"), true, false, {"0000", "9999"});
    const QList<Reading> readings = read.readings.all();
    // The chart keeps systolic and diastolic as two series, whereas the table joins them into one
    // reading named after the pair.
    QCOMPARE(read.series.size(), 2);
    QCOMPARE(read.series[0].name, QStringLiteral("Systolic"));
    QCOMPARE(read.series[1].name, QStringLiteral("Diastolic"));
    QCOMPARE(read.readings.size(), 2);
    QCOMPARE(readings[0].valueText, QStringLiteral("120/80"));
    QCOMPARE(readings[0].secondary, std::optional<double>(80));
    QCOMPARE(readings[0].series, QStringLiteral("Blood pressure"));
    QCOMPARE(readings[0].source, QStringLiteral("Watch"));
    QCOMPARE(readings[0].timeText, QStringLiteral("07:36"));
    QCOMPARE(readings[1].valueText, QStringLiteral("131"));
    // A reading without its partner shows the single number and says so in its context, so that
    // 131 can't be taken for a complete measurement.
    QCOMPARE(readings[1].context, QStringLiteral("no diastolic value"));
    // Ids are positions in the list of readings and not the stored keys: the second reading has id
    // 1 although its sample has key 3.
    QCOMPARE(readings[1].id, 1);
  }

  void samplesAsInstants() {
    MeasurementLibrary library;
    Database& db = library.db();
    // As texts the first sorts first; as instants it is two hours later than the second.
    sample(db, 1, heart, QStringLiteral("2026-05-19T07:00:00+00:00"), 70, "count/min");
    // 08:00 at +05:00 is 03:00 UTC, which is before the 07:00 UTC of the first sample. The value
    // 80 must therefore come ahead of 70 in the points below.
    sample(db, 2, heart, QStringLiteral("2026-05-19T08:00:00+05:00"), 80, "count/min");
    // A start with only a day equals the lower bound of the read as text, so this row also shows
    // that the bound is inclusive. Its point has no time of day.
    sample(db, 3, heart, QStringLiteral("2026-05-18"), 5.678, "count/min");
    sample(db, 4, heart, QStringLiteral("2026-05-19T09:00:00+00:00"), 1.5, "%");  // another unit
    const auto read =
        HealthDetail::read(db, {heart}, QStringLiteral("Heart rate"), true, false, {"2026-05-18", "9999"});
    const QList<Reading> readings = read.readings.all();
    QCOMPARE(read.series.size(), 2);  // one unit per series, never averaged together
    QCOMPARE(read.series[1].name, QStringLiteral("Heart rate (%)"));
    const auto points = read.series[0].chart().points;
    QCOMPARE(points.size(), 3);
    QCOMPARE(points[0].value, 5.678);
    QVERIFY(!points[0].time);
    QCOMPARE(points[1].value, 80.0);
    QCOMPARE(points[2].value, 70.0);
    // The table rounds to two decimals, 5.678 to 5.68, while the chart point above keeps the full
    // value.
    QCOMPARE(readings[0].valueText, QStringLiteral("5.68"));
    QCOMPARE(readings[0].timeText, QString());
  }

  // Long periods are read a slice of rows at a time: rows with equal start texts at a slice's end,
  // and rows whose offsets put their texts out of instant order across it, all come back once, in
  // instant order, numbered in that order. Values count the rows in their expected order.
  void samplesInSlices_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("tiedFrom");  // rows of one instant and text from here up to `tiedTo`
    QTest::addColumn<int>("tiedTo");
    QTest::addColumn<int>("shiftedFrom");  // even rows from here up to `shiftedTo` written at +01:00
    QTest::addColumn<int>("shiftedTo");
    // Rows 10 to 13 share the minute of row 10, and the even rows from 20 to 28 are written an
    // hour ahead. With 40 rows the same rules are checked without a slice end in play.
    QTest::newRow("one slice") << 40 << 10 << 14 << 20 << 30;
    // Rows 8186 to 8197 have the same start text. If a slice ends among them, the start alone
    // can't say where the next one has to go on: skipping all equal starts would lose rows, and
    // taking them again would repeat some.
    QTest::newRow("equal starts across a slice end") << 8200 << 8186 << 8198 << 0 << 0;
    // Row 8150 is 15:50 UTC on 6 March but is written as 16:50+01:00, so its text sorts behind
    // that of row 8151 at 15:51 UTC. Sorting each slice by itself isn't enough when such a pair
    // lies on both sides of a slice end.
    QTest::newRow("clock change across a slice end") << 8200 << 0 << 0 << 8150 << 8200;
  }
  void samplesInSlices() {
    QFETCH(int, count);
    QFETCH(int, tiedFrom);
    QFETCH(int, tiedTo);
    QFETCH(int, shiftedFrom);
    QFETCH(int, shiftedTo);
    MeasurementLibrary library;
    Database& db = library.db();
    const QDateTime base(QDate(2026, 3, 1), QTime(0, 0), Qt::UTC);
    QStringList starts;
    // One transaction around the loop spares a separate commit for each of up to 8200 rows.
    db.transaction([&] {
      for (int k = 0; k < count; ++k) {
        const bool tied = k >= tiedFrom && k < tiedTo;
        const bool shifted = k >= shiftedFrom && k < shiftedTo && k % 2 == 0;
        // Tied rows all take the minute of the first tied row. Changing the offset alters the text
        // but not the instant, so the expected order is still that of k.
        const QDateTime at = base.addSecs(60LL * (tied ? tiedFrom : k)).toOffsetFromUtc(shifted ? 3600 : 0);
        starts.append(at.toString(Qt::ISODate));
        // The value is the row's expected position, which lets the checks below find a lost,
        // repeated or misplaced row. Tied rows are expected back in the order of their keys.
        sample(db, k + 1, heart, starts.back(), k, "count/min");
      }
    });
    const auto read =
        HealthDetail::read(db, {heart}, QStringLiteral("Heart rate"), true, false, {"0000", "9999"});
    const QList<Reading> readings = read.readings.all();
    QCOMPARE(read.readings.size(), count);
    QCOMPARE(read.series.size(), 1);
    const auto points = read.series.first().chart().points;
    QCOMPARE(points.size(), count);
    for (int i = 0; i < count; ++i) {
      QCOMPARE(readings[i].value, std::optional<double>(i));
      QCOMPARE(readings[i].id, i);
      // Characters 11 to 15 of the ISO text are hours and minutes, so the time shown is the one
      // written with its own offset, not one converted to UTC or to the local zone.
      QCOMPARE(readings[i].timeText, starts[i].mid(11, 5));
      QCOMPARE(points[i].value, double(i));
    }
  }

  void storedInstants_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QDateTime>("expected");  // invalid: no instant
    const QDate day(2026, 5, 19);
    QTest::newRow("utc") << "2026-05-19T07:00:00Z" << QDateTime(day, QTime(7, 0), Qt::UTC);
    QTest::newRow("offset with colon")
        << "2026-05-19T08:00:00+05:00" << QDateTime(day, QTime(8, 0), Qt::OffsetFromUTC, 5 * 3600);
    // An offset of -0330 is three and a half hours behind UTC, 12600 seconds, so the minutes must
    // take the sign of the hours: -3 h + 30 min would be wrong by an hour.
    QTest::newRow("offset without colon")
        << "2026-05-19T08:00:00-0330" << QDateTime(day, QTime(8, 0), Qt::OffsetFromUTC, -(3 * 3600 + 1800));
    QTest::newRow("leap day") << "2024-02-29T23:59:59+01:00"
                              << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::OffsetFromUTC, 3600);
    // A day that doesn't exist leaves nothing to fall back on, unlike an unreadable time, so no
    // instant is given at all.
    QTest::newRow("no such day") << "2026-02-30T08:00:00+01:00" << QDateTime();
    // A time that cannot be read leaves the day, at local midnight.
    QTest::newRow("hour 24") << "2026-05-19T24:00:00Z" << QDateTime(day, QTime(0, 0), Qt::LocalTime);
    // An offset that is out of range makes the whole time unreadable; the 08:00 in front of it
    // isn't kept.
    QTest::newRow("offset hour 24") << "2026-05-19T08:00:00+24:00"
                                    << QDateTime(day, QTime(0, 0), Qt::LocalTime);
    QTest::newRow("bare day") << "2026-05-19" << QDateTime(day, QTime(0, 0), Qt::LocalTime);
    // Fractions of a second aren't read, so this too becomes the bare day instead of 08:00:00. The
    // expected midnight is built in the local zone like the result, which keeps the rows valid in
    // any zone the tests run in.
    QTest::newRow("fraction") << "2026-05-19T08:00:00.5Z" << QDateTime(day, QTime(0, 0), Qt::LocalTime);
  }
  void storedInstants() {
    QFETCH(QString, stored);
    QFETCH(QDateTime, expected);
    const auto instant = HealthDetail::instantOf(stored);
    // An invalid QDateTime in the table stands for "no instant", so presence is compared first and
    // the value only when there is one.
    QCOMPARE(instant.has_value(), expected.isValid());
    if (instant) QCOMPARE(*instant, app::instantOf(expected));
  }

  void sampleContextsAndSources() {
    MeasurementLibrary library;
    Database& db = library.db();
    const QString glucose = QStringLiteral("HKQuantityTypeIdentifierBloodGlucose");
    // Value, unit and type are the same for every row, so any difference between the readings
    // comes from the source or the metadata. Both are optional because a row without them has to
    // be readable too.
    const auto add = [&](int key, const char* start, std::optional<std::string> source,
                         std::optional<std::string> metadata) {
      db.run(
          "INSERT INTO health_samples(key, type, source, start_at, value_num, unit, metadata) "
          "VALUES (?,?,?,?,5.5,'mmol/L',?)",
          {key, glucose.toStdString(), source, start, metadata});
    };
    add(1, "2026-05-19T07:00:00+02:00", "Meter", R"({"HKBloodGlucoseMealTime":"1"})");
    add(2, "2026-05-19T08:00:00+02:00", "Meter", R"({"HKBloodGlucoseMealTime":"1"})");
    // Metadata without a known key gives no context; the row is still read like the others.
    add(3, "2026-05-19T09:00:00+02:00", "Meter", R"({"HKMetadataKeySyncIdentifier":"7"})");
    add(4, "2026-05-19T10:00:00+02:00", std::nullopt, R"({"HKWasUserEntered":"1"})");  // escaped key
    // An empty source is not the same as none: the reading of row 4 falls back to "Apple Health",
    // while this one keeps the empty text.
    add(5, "2026-05-19T11:00:00+02:00", "", std::nullopt);
    add(6, "2026-05-19T12:00:00+02:00", "Meter", R"({"HKBloodGlucoseMealTime":"2"})");
    const auto read =
        HealthDetail::read(db, {glucose}, QStringLiteral("Glucose"), true, false, {"2026-05-18", "9999"});
    const QList<Reading> readings = read.readings.all();
    const QStringList contexts{"Before meal", "Before meal", "", "Entered manually", "", "After meal"};
    const QStringList sources{"Meter", "Meter", "Meter", "Apple Health", "", "Meter"};
    QCOMPARE(read.readings.size(), 6);
    const auto points = read.series.first().chart().points;
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(readings[i].context, contexts[i]);
      QCOMPARE(readings[i].source, sources[i]);
      // A point may hold no context or an empty one; both count as empty here, to match the text
      // in the readings.
      QCOMPARE(points[i].context.value_or(QString()), contexts[i]);
      // The point's source has the prefix in front of the device, and for a sample without a
      // source nothing follows it, although the reading shows "Apple Health" there.
      QCOMPARE(*points[i].source, QStringLiteral("Apple Health · ") + (i == 3 ? QString() : sources[i]));
      QCOMPARE(readings[i].dateText, QStringLiteral("19 May 2026"));
    }
    // The identity is spelled out in full because it contains the date, value, source and context:
    // a change in any of them gives the point another id.
    QCOMPARE(
        points[0].id,
        QStringLiteral("%1|5.5||-1|Apple Health · Meter|Before meal").arg(identityNumber(points[0].date)));
  }

  void dayRows_data() {
    QTest::addColumn<bool>("cumulative");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("source");
    // Daily totals are shown as whole numbers and averages with one decimal, so 12345.6 becomes
    // 12346 and 61.26 becomes 61.3. The source text names which of the two it is.
    QTest::newRow("total rounds to whole") << true << 12345.6 << "12346"
                                           << "Apple Health · daily total";
    QTest::newRow("average to one decimal") << false << 61.26 << "61.3"
                                            << "Apple Health · daily average";
  }
  void dayRows() {
    QFETCH(bool, cumulative);
    QFETCH(double, value);
    QFETCH(QString, text);
    QFETCH(QString, source);
    MeasurementLibrary library;
    day(library.db(), steps, QDate(2026, 5, 19), value, "count", 50, 70, 4);
    // This day lies after the upper bound, so the single reading expected below proves that the
    // period is applied to day rows.
    day(library.db(), steps, QDate(2026, 5, 25), value, "count");
    // The upper bound ends in "T99", which sorts after any hour of 20 May. A start during that day
    // stays inside the period, while 21 May is outside.
    const auto read = HealthDetail::read(library.db(), {steps}, QStringLiteral("Steps"), false, cumulative,
                                         {"2026-05-01", "2026-05-20T99"});
    const QList<Reading> readings = read.readings.all();
    QCOMPARE(read.readings.size(), 1);
    QCOMPARE(QString(readings[0].valueText).remove(QChar(0x202F)), text);
    QCOMPARE(*read.series[0].chart().points[0].source, source);
    // The stored lowest and highest values, 50 and 70, are kept for averages only; a day's total
    // has no range to show. The count of 4 is kept in both cases.
    QCOMPARE(readings[0].low.has_value(), !cumulative);
    QCOMPARE(readings[0].count, std::optional<int>(4));
    QCOMPARE(read.series[0].countNoun, QStringLiteral("days"));
  }

  void grouping_data() {
    QTest::addColumn<int>("smoothing");
    QTest::addColumn<bool>("cumulative");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("minPoints");
    QTest::addColumn<int>("maxPoints");
    const int autoS = int(Smoothing::automatic), rollingS = int(Smoothing::rolling);
    // For totals the chosen range decides the grouping and not the number of points: the same 366
    // days give weeks with 1Y and months with 3Y. The bounds leave room for partly filled weeks at
    // both ends.
    QTest::newRow("cumulative year: weekly") << autoS << true << "1Y" << 366 << 52 << 54;
    QTest::newRow("cumulative 3M: unchanged") << autoS << true << "3M" << 92 << 92 << 92;
    // The 366 days run from 3 June 2024 to 3 June 2025 and touch 13 calendar months.
    QTest::newRow("cumulative 3Y: monthly") << autoS << true << "3Y" << 366 << 12 << 14;
    QTest::newRow("250 samples: unchanged") << autoS << false << "1Y" << 250 << 250 << 250;
    // Values that aren't totals are grouped by their number: 250 stay as they are in the row
    // above, while 730 are thinned to about 730 / 7 = 104 weeks.
    QTest::newRow("two years thinned weekly") << autoS << false << "All" << 730 << 104 << 106;
    // A rolling average is not applied to totals, so all 40 daily points come back.
    QTest::newRow("rolling leaves totals") << rollingS << true << "1Y" << 40 << 40 << 40;
    QTest::newRow("rolling needs 9 points") << rollingS << false << "1Y" << 8 << 8 << 8;
    // Fourteen days fill two weeks when the first day starts a week and touch three when it
    // doesn't, hence the range.
    QTest::newRow("weekly average") << int(Smoothing::weekly) << false << "1Y" << 14 << 2 << 3;
    QTest::newRow("one point stays") << int(Smoothing::monthly) << false << "1Y" << 1 << 1 << 1;
  }
  void grouping() {
    QFETCH(int, smoothing);
    QFETCH(bool, cumulative);
    QFETCH(QString, range);
    QFETCH(int, days);
    QFETCH(int, minPoints);
    QFETCH(int, maxPoints);
    const auto period = periodOn(QDate(2026, 6, 1));
    // The series begins in 2024 while today is 1 June 2026, so most ranges don't reach it. The
    // rows still expect their points back, which means that smoothing only groups what it is given
    // and leaves cutting to the period to its caller.
    const ChartSeries series = daily(QDate(2024, 6, 3), days, [](int i) { return 100.0 + i % 7; });
    const auto result =
        HealthDetail::smooth({series}, Smoothing(smoothing), cumulative, *TimeRange::fromRaw(range), *period);
    QCOMPARE(result.size(), 1);
    // The number of points is passed as the message so that a failure shows how far outside the
    // bounds it was.
    QVERIFY2(result[0].points.size() >= minPoints && result[0].points.size() <= maxPoints,
             qPrintable(QString::number(result[0].points.size())));
  }

  // The chart is given the series as read, grouped without making every point whole: it must get
  // what grouping the whole series gives, and the tiles must read the same.
  void groupingAsRead_data() {
    QTest::addColumn<int>("smoothing");
    QTest::addColumn<bool>("cumulative");
    QTest::addColumn<bool>("sample");
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("hours");
    const int autoS = int(Smoothing::automatic);
    // 2000 readings 7 hours apart cover about 583 days, some 83 weeks, so weekly buckets are few
    // enough. A week holds about 24 readings and the device changes every 10, so buckets with
    // mixed sources occur.
    QTest::newRow("auto: weekly means") << autoS << false << true << "All" << 2000 << 7;
    // 400 readings 6 days apart span about 342 weeks, which is past 300, so the buckets become
    // months. With some five readings to a month, many buckets hold one device and others both.
    QTest::newRow("auto: monthly past 300 weeks") << autoS << false << true << "All" << 400 << 6 * 24;
    // 700 values 30 days apart span about 689 months, past the 600 that months may fill, so
    // quarters are used.
    QTest::newRow("auto: quarterly past 600 months") << autoS << false << false << "All" << 700 << 30 * 24;
    // 300 is the largest number kept as it is, which makes this row the edge of the rule.
    QTest::newRow("auto: 300 kept") << autoS << false << true << "1Y" << 300 << 20;
    QTest::newRow("auto: totals by the period") << autoS << true << false << "3Y" << 400 << 24;
    QTest::newRow("auto: 100 totals kept") << autoS << true << false << "3M" << 90 << 24;
    QTest::newRow("every reading") << int(Smoothing::raw) << false << true << "All" << 500 << 5;
    QTest::newRow("weekly") << int(Smoothing::weekly) << false << true << "1Y" << 600 << 9;
    QTest::newRow("monthly totals") << int(Smoothing::monthly) << true << false << "1Y" << 200 << 24;
    QTest::newRow("rolling") << int(Smoothing::rolling) << false << true << "All" << 200 << 13;
    QTest::newRow("one point") << int(Smoothing::weekly) << false << true << "1Y" << 1 << 1;
  }
  void groupingAsRead() {
    QFETCH(int, smoothing);
    QFETCH(bool, cumulative);
    QFETCH(bool, sample);
    QFETCH(QString, range);
    QFETCH(int, count);
    QFETCH(int, hours);
    const auto period = periodOn(QDate(2026, 6, 1));
    const TimeRange shown = *TimeRange::fromRaw(range);
    // Both sides start from the same series: one is grouped as read, the other after chart() has
    // made each of its points whole. Any difference therefore comes from the grouping and not from
    // the data.
    const QList<HealthDetail::HealthSeries> asRead{readSeries(QDate(2026, 5, 30), count, hours, sample)};
    const QList<ChartSeries> whole{asRead.first().chart()};
    const auto grouped = HealthDetail::smooth(asRead, Smoothing(smoothing), cumulative, shown, *period);
    QCOMPARE(described(grouped),
             described(HealthDetail::smooth(whole, Smoothing(smoothing), cumulative, shown, *period)));
    // The tiles are computed from the ungrouped series, so they must agree whatever smoothing the
    // row asks for.
    QCOMPARE(HealthDetail::summary(asRead, QStringLiteral("bpm"), sample, cumulative, QStringLiteral("all")),
             HealthDetail::summary(whole, QStringLiteral("bpm"), sample, cumulative, QStringLiteral("all")));
  }

  // The line over the readings table and the row a chart date selects, made from the rows as read
  // without making each whole.
  void readingsAsRead_data() {
    QTest::addColumn<QList<int>>("days");  // day of May 2026 per row; 0: partial day, -1: undated
    QTest::addColumn<bool>("daily");
    QTest::newRow("readings over days") << QList<int>{19, 19, 20, 22, 22, 22} << false;
    QTest::newRow("one reading") << QList<int>{19} << false;
    QTest::newRow("day rows") << QList<int>{3, 4, 9} << true;
    QTest::newRow("partial and undated") << QList<int>{19, 0, -1, 20} << false;
    QTest::newRow("only undated") << QList<int>{-1} << true;
  }
  void readingsAsRead() {
    QFETCH(QList<int>, days);
    QFETCH(bool, daily);
    HealthDetail::HealthReadings rows;
    // Text 0 is empty and serves undated rows, text 1 is the partial date; each full date is
    // appended behind them.
    rows.texts = {QString(), QStringLiteral("2026-05")};
    for (int i = 0; i < days.size(); ++i) {
      HealthDetail::HealthReadings::Row row;
      row.id = i;
      row.value = i;
      if (days[i] > 0) {
        // Each row is moved on by its index in hours, so rows of the same day get different
        // instants and the nearest one is unambiguous among them.
        row.date = instantOfDay(QDate(2026, 5, days[i])) + 3600 * i;
        // The index is read before the text is appended, so it is the position the text is about
        // to take. Swapping the two lines would point one past it.
        row.iso = static_cast<quint32>(rows.texts.size());
        rows.texts.append(QDate(2026, 5, days[i]).toString(Qt::ISODate));
      } else {
        // A partial date is placed on the first of its month, and an undated row at distantPast
        // with the empty text, so that it can be recognised without a separate flag.
        row.date = days[i] == 0 ? instantOfDay(QDate(2026, 5, 1)) : distantPast;
        row.iso = days[i] == 0 ? 1 : 0;
      }
      rows.rows.append(row);
    }
    const QList<Reading> whole = rows.all();
    QCOMPARE(rows.coverage(daily), Readings::coverage(whole, daily));
    // The three dates fall before the dated rows, among them and far behind them (1e12 seconds is
    // tens of thousands of years away), so both ends of the search are covered.
    for (const Instant date : {distantPast, instantOfDay(QDate(2026, 5, 20)), 1e12})
      QCOMPARE(rows.nearest(date), Readings::nearest(whole, date));
  }

  void rollingMeans() {
    const auto period = periodOn(QDate(2026, 6, 1));
    // The step from 10 to 20 lies inside the last window, so a window of the wrong length changes
    // the expected mean.
    const ChartSeries series = daily(QDate(2026, 1, 1), 40, [](int i) { return i < 20 ? 10.0 : 20.0; });
    const auto result = HealthDetail::smooth({series}, Smoothing::rolling, false, TimeRange::y1, *period);
    QCOMPARE(result[0].points.size(), 40);
    // The first day has no days before it and averages only itself; the window is shortened at the
    // start, and no point is dropped or left empty.
    QCOMPARE(result[0].points[0].value, 10.0);
    // Day 39 averages days 9 to 39: 11 tens and 20 twenties.
    QCOMPARE(result[0].points[39].value, (11 * 10.0 + 20 * 20.0) / 31);
  }

  void notes_data() {
    QTest::addColumn<QString>("smoothing");
    QTest::addColumn<bool>("cumulative");
    QTest::addColumn<bool>("sample");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bucket");
    QTest::addColumn<QString>("expected");
    const QString tail = " Hover for exact values; click a point to find it in the table.";
    // This sentence is expected with totals only, since they are what several devices could count
    // twice.
    const QString devices =
        " Steps and energy use the largest single-device total per day, so iPhone and Watch aren't "
        "double-counted.";
    QTest::newRow("every reading")
        << "Auto" << false << true << 1 << 0
        << "Every reading is shown; a bar marks the lowest\u2013highest on days with "
           "several readings." +
               tail;
    QTest::newRow("weekly totals")
        << "Auto" << true << false << 7 << int(CalendarUnit::weekOfYear)
        << "Weekly averages of daily totals because there are many points \u2014 choose "
           "\u201CEvery day\u201D to see each one." +
               devices + tail;
    QTest::newRow("monthly readings")
        << "Monthly average" << false << true << 30 << int(CalendarUnit::month)
        << "Monthly averages of the readings because there are many points \u2014 "
           "choose \u201CEvery reading\u201D to see each one." +
               tail;
    // The smoothing asks for a rolling average, but totals aren't averaged that way, as the
    // grouping rows show, so the note has to describe plain daily totals.
    QTest::newRow("rolling on totals is daily")
        << "30-day rolling average" << true << false << 1 << 0 << "Daily totals." + devices + tail;
    QTest::newRow("rolling values") << "30-day rolling average" << false << false << 30 << 0
                                    << "30-day rolling average of daily values." + tail;
    // A smoothing text that isn't one of the choices must not fail or appear in the note; it reads
    // like ungrouped values.
    QTest::newRow("unknown text") << "Hourly" << false << false << 1 << 0 << "Daily values." + tail;
  }
  void notes() {
    QFETCH(QString, smoothing);
    QFETCH(bool, cumulative);
    QFETCH(bool, sample);
    QFETCH(int, count);
    QFETCH(int, bucket);
    QFETCH(QString, expected);
    // The ungrouped point comes first on purpose: a note made from the first point alone would
    // miss the grouping in the second.
    ChartPoint plain;
    ChartPoint grouped;
    grouped.count = count;
    // The bucket is set in every row, 0 being cast like any other number, so a set bucket alone
    // must not turn the note into one about weeks or months when the point stands for a single
    // value.
    grouped.bucket = CalendarUnit(bucket);
    QCOMPARE(HealthDetail::bucketNote({plain, grouped}, smoothing, cumulative, sample), expected);
  }

  void tiles_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QList<double>>("diastolic");
    QTest::addColumn<QStringList>("expected");  // title|value|caption per tile
    // With a single point the lowest and highest would repeat the latest value, so only two tiles
    // are expected.
    QTest::newRow("one point: no range tile")
        << QList<double>{100.4} << QList<double>{} << QStringList{"Latest|100 bpm", "Average|100 bpm"};
    // The average is (12.34 + 0.25 + 99.96) / 3 = 37.52, shown as 37.5. 99.96 rounds up to a plain
    // 100, and the exact half 0.25 goes up to 0.3.
    QTest::newRow("rounding") << QList<double>{12.34, 0.25, 99.96} << QList<double>{}
                              << QStringList{"Latest|100 bpm", "Average|37.5 bpm",
                                             "Lowest \u2013 highest|0.3 \u2013 100 bpm"};
    // A second series turns every tile into a pair. The averages are taken per series, 125 and
    // 82.5, and the range gives both spans with a slash between them.
    QTest::newRow("blood pressure") << QList<double>{120, 130} << QList<double>{80, 85}
                                    << QStringList{"Latest (systolic/diastolic)|130/85 bpm",
                                                   "Average|125/82.5 bpm",
                                                   "Lowest \u2013 highest|120\u2013130 / 80\u201385 bpm"};
  }
  void tiles() {
    QFETCH(QList<double>, values);
    QFETCH(QList<double>, diastolic);
    QFETCH(QStringList, expected);
    // The systolic series has to be first and the diastolic appended after it, because the pair is
    // told apart by position: both are named "s" here.
    QList<ChartSeries> series{
        daily(QDate(2026, 5, 1), static_cast<int>(values.size()), [&](int i) { return values[i]; })};
    if (!diastolic.isEmpty())
      series.append(
          daily(QDate(2026, 5, 1), static_cast<int>(diastolic.size()), [&](int i) { return diastolic[i]; }));
    const auto tiles =
        HealthDetail::summary(series, QStringLiteral("bpm"), false, false, QStringLiteral("last year"));
    QStringList got;
    for (const auto& tile : tiles) got.append(tile.title + u'|' + tile.value);
    QCOMPARE(got, expected);
    QCOMPARE(tiles[1].caption, QStringLiteral("last year"));
    // The list type is written out because summary takes series as read as well as chart series,
    // and empty braces wouldn't say which is meant.
    QVERIFY(HealthDetail::summary(QList<ChartSeries>(), QStringLiteral("bpm"), false, false, {}).isEmpty());
  }

  void compareMenu() {
    HealthTypeMap info;
    for (const QString& id : {heart, steps, QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate")})
      info.insert(id, HealthType{id});
    const auto sections = HealthDetail::compareCandidates(heart, info);
    // There are always two sections, first the types related to the chosen one and then the
    // others. The chosen type is in neither, since comparing it with itself would show nothing.
    QCOMPARE(sections.size(), 2);
    QCOMPARE(sections[0].second, QStringList{QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate")});
    QCOMPARE(sections[1].second, QStringList{steps});
    // Without any data the first section is still present but empty, so indexing it is valid.
    QVERIFY(HealthDetail::compareCandidates(heart, {})[0].second.isEmpty());
    QCOMPARE(HealthDetail::groupingOptions(true, false)[1].first, QStringLiteral("Every reading"));
    QCOMPARE(HealthDetail::groupingOptions(false, true).size(), 4);
  }

  void workoutCells_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("cells");
    // Below the compact width the energy column is left out and the heart rate loses its unit. At
    // 650 both are back, and at 820 the source is added.
    QTest::newRow("narrow") << 600 << QStringList{"Running", "42 min", "10.3 km", "142 · 171"};
    QTest::newRow("compact") << 650
                             << QStringList{"Running", "42 min", "10.3 km", "1\u202F234 kcal",
                                            "142 · 171 bpm"};
    QTest::newRow("wide") << 820 << QStringList{"Running",         "42 min",        "10.3 km",
                                                "1\u202F234 kcal", "142 · 171 bpm", "Watch"};
  }
  void workoutCells() {
    QFETCH(int, width);
    QFETCH(QStringList, cells);
    // The fields are filled by position: id, start, activity, minutes, distance, energy, average
    // and highest heart rate, source. The fractions show the rounding: 42.7 minutes, 1234.9 kcal
    // and 142.6 bpm are cut to whole numbers, while 10.26 km is rounded to 10.3.
    HealthDetail::Workout w{0,
                            QStringLiteral("2026-04-20T06:10:00+02:00"),
                            QStringLiteral("Running"),
                            42.7,
                            10.26,
                            1234.9,
                            142.6,
                            171.2,
                            QStringLiteral("Watch")};
    const auto widthClass = HealthDetail::widthClass(width);
    const auto columns = HealthDetail::workoutColumns(widthClass);
    QStringList got;
    // The first column is the start, which is checked separately below because its text is the
    // same at every width.
    for (auto key : columns.mid(1))
      got.append(HealthDetail::workoutCell(w, key, widthClass).remove(QChar(0x202F)));
    for (QString& cell : cells) cell.remove(QChar(0x202F));
    QCOMPARE(got, cells);
    QCOMPARE(HealthDetail::workoutCell(w, HealthDetail::WorkoutKey::start, widthClass),
             QStringLiteral("20 Apr 2026  06:10"));
    QCOMPARE(HealthDetail::workoutHeader(HealthDetail::WorkoutKey::avgHR, widthClass),
             width < 700 ? QStringLiteral("Heart rate") : QStringLiteral("Heart rate (avg · max)"));
    HealthDetail::Workout none = w;
    // An average of 0 means that none was recorded. The highest rate of 171.2 is still set, yet
    // the cell shows a dash instead of half a pair, and the accessible text says there is no heart
    // rate.
    none.avgHR = 0;
    QCOMPARE(HealthDetail::workoutCell(none, HealthDetail::WorkoutKey::avgHR, widthClass),
             QStringLiteral("\u2014"));
    QCOMPARE(HealthDetail::heartRateAccessibleText(none), QStringLiteral("no heart rate"));
  }

  void workoutPeriod_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QStringList>("expected");  // starts in order
    const QStringList all{"2026-05-11T00:05:00+02:00", "2026-05-10T23:30:00+02:00",
                          "2026-04-20T06:10:00+02:00"};
    // 1M is 31 days: today 2026-05-21 starts on 2026-04-20.
    QTest::newRow("first day kept") << "1M" << QDate(2026, 5, 21) << all;
    // One day later the period begins on 21 April, so the workout of the 20th is the first to drop
    // out.
    QTest::newRow("a day later dropped") << "1M" << QDate(2026, 5, 22) << all.mid(0, 2);
    // The last day counts up to its end, so 23:30 on the 10th is in. 00:05 on the 11th at +02:00
    // is still the 10th in UTC, but the day as written decides and it is out.
    QTest::newRow("custom ends on the 10th") << "Custom" << QDate(2026, 6, 1) << all.mid(1);
    QTest::newRow("all") << "All" << QDate(2026, 6, 1) << all;
  }
  void workoutPeriod() {
    QFETCH(QString, range);
    QFETCH(QDate, today);
    QFETCH(QStringList, expected);
    const auto period = periodOn(today, std::pair{QDate(2026, 4, 1), QDate(2026, 5, 10)});
    QList<HealthDetail::Workout> workouts;
    for (const char* start :
         {"2026-05-11T00:05:00+02:00", "2026-05-10T23:30:00+02:00", "2026-04-20T06:10:00+02:00"})
      workouts.append(HealthDetail::Workout{static_cast<int>(workouts.size()), QString::fromLatin1(start)});
    QStringList got;
    for (const auto& w : HealthDetail::visibleWorkouts(workouts, *TimeRange::fromRaw(range), *period, {}))
      got.append(w.start);
    QCOMPARE(got, expected);
  }

  void workoutSortAndChart() {
    const auto period = periodOn(QDate(2026, 6, 1));
    // The list is newest first and 0 means "not recorded": the walk has no average rate or
    // distance, and the yoga has no rate at all.
    QList<HealthDetail::Workout> workouts{
        {0, QStringLiteral("2026-05-03T07:00:00+02:00"), QStringLiteral("Cycling"), 61.4, 24.04, 0, 130, 160},
        {1, QStringLiteral("2026-05-02T07:00:00+02:00"), QStringLiteral("Walking"), 30, 0, 0, 0, 150},
        {2, QStringLiteral("2026-05-01T07:00:00+02:00"), QStringLiteral("Yoga"), 45, 0, 0, 0, 0},
    };
    auto order = [&](HealthDetail::WorkoutSort sort) {
      QList<int> ids;
      for (const auto& w : HealthDetail::visibleWorkouts(workouts, TimeRange::all, *period, sort))
        ids.append(w.id);
      return ids;
    };
    // A default sort leaves the newest workout first, which is also the order of the list.
    QCOMPARE(order({}), (QList<int>{0, 1, 2}));
    // The flag means ascending: 30, 45 and 61.4 minutes give ids 1, 2, 0, and false gives the
    // reverse.
    QCOMPARE(order({HealthDetail::WorkoutKey::minutes, true}), (QList<int>{1, 2, 0}));
    QCOMPARE(order({HealthDetail::WorkoutKey::minutes, false}), (QList<int>{0, 2, 1}));

    const auto series = HealthDetail::workoutHeartSeries(workouts);
    QCOMPARE(series.size(), 2);
    QCOMPARE(series[0].points.size(), 1);
    // Minutes are cut to 61 and the distance keeps its decimal even when it is zero; the walk
    // further down, without a distance, has that part left out.
    QCOMPARE(*series[0].points[0].source, QStringLiteral("Cycling · 61 min · 24.0 km"));
    QCOMPARE(*series[0].points[0].context, QStringLiteral("Average during the workout"));
    QCOMPARE(series[1].points.size(), 2);  // the walk has only a highest rate
    // Chart points run from old to new although the workouts came newest first, so the walk of 2
    // May is ahead of the ride of 3 May.
    QVERIFY(series[1].points[0].date < series[1].points[1].date);
    QCOMPARE(*series[1].points[0].source, QStringLiteral("Walking · 30 min"));
    // Workouts without any heart rate give no series at all rather than two empty ones.
    QVERIFY(HealthDetail::workoutHeartSeries(workouts.mid(2)).isEmpty());
  }

  void eventsInPeriod_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("in");
    // The custom end includes its whole day: 23:59 on the 10th is in, while two minutes later is
    // out.
    QTest::newRow("last minute of the custom end") << "Custom"
                                                   << "2026-05-10T23:59:00+02:00" << true;
    QTest::newRow("the day after") << "Custom"
                                   << "2026-05-11T00:01:00+02:00" << false;
    // An event without a start can't be placed in any period, so it is shown only where no dates
    // are asked for and isn't lost altogether.
    QTest::newRow("missing start in All") << "All"
                                          << "" << true;
    QTest::newRow("missing start elsewhere") << "1Y"
                                             << "" << false;
  }
  void eventsInPeriod() {
    QFETCH(QString, range);
    QFETCH(QString, start);
    QFETCH(bool, in);
    const auto period = periodOn(QDate(2026, 6, 1), std::pair{QDate(2026, 4, 1), QDate(2026, 5, 10)});
    QCOMPARE(HealthDetail::inPeriod(start, *TimeRange::fromRaw(range), *period), in);
  }

  void eventRates_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("truncated") << 121.9 << "121 bpm";
    // NAN is a float, and the column was declared as double; Qt Test requires the types to match,
    // hence the conversion.
    QTest::newRow("not finite") << double(NAN) << "";
  }
  void eventRates() {
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(HealthDetail::eventRate({{}, {}, value, {}}).value_or(QString()), expected);
    // An event without a value gives no text at all, which value_or above would not tell apart
    // from an empty one.
    QVERIFY(!HealthDetail::eventRate({}));
  }

  void ecgWindows_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QStringList>("labels");
    // 15360 samples at 512 per second are 30 seconds, which divide evenly into three windows
    // without an empty fourth.
    QTest::newRow("30 s") << 15360 << 512.0 << QStringList{"0\u201310 s", "10\u201320 s", "20\u201330 s"};
    QTest::newRow("35 s ends short") << 35 * 512 << 512.0
                                     << QStringList{"0\u201310 s", "10\u201320 s", "20\u201330 s",
                                                    "30\u201335 s"};
    // 100 samples last about 0.2 seconds and still get one window, whose end is cut to 0 in the
    // label.
    QTest::newRow("under a second") << 100 << 512.0 << QStringList{"0\u20130 s"};
    // An infinite rate would make the length zero, so 512 is assumed: 5120 samples then are
    // exactly one window of 10 seconds.
    QTest::newRow("non-finite rate reads 512") << 5120 << double(INFINITY) << QStringList{"0\u201310 s"};
  }
  void ecgWindows() {
    QFETCH(int, count);
    QFETCH(double, rate);
    QFETCH(QStringList, labels);
    QStringList got;
    for (const auto& window : HealthDetail::windows(count, rate)) got.append(window.label);
    QCOMPARE(got, labels);
  }

  void ecgPoints() {
    QList<double> samples;
    for (int i = 0; i < 15360; ++i) samples.append(i);
    // The window from 10 to 20 seconds covers samples 5120 to 10239. Every second one is drawn,
    // which gives 2560 points and makes 10238 the last. The y value is the sample divided by 1000,
    // from microvolts to millivolts.
    const auto second = HealthDetail::visiblePoints(samples, 512, 10);
    QCOMPARE(second.size(), 2560);
    QCOMPARE(second.first(), QPointF(10.0, 5.12));
    QCOMPARE(second.last().x(), 10238 / 512.0);
    QCOMPARE(HealthDetail::visiblePoints(samples.mid(0, 100), 512, 0).size(), 50);
    // The recording ends at 30 seconds, so a window starting there is empty instead of reading
    // past the samples.
    QVERIFY(HealthDetail::visiblePoints(samples, 512, 30).isEmpty());

    // In millivolts the samples run from -0.4 to 1.2. A tenth of that span, 0.16, is added on each
    // side, giving -0.56 and 1.36.
    const auto bounds = HealthDetail::yBounds({-400, 1200});
    QVERIFY(std::fabs(bounds.first - -0.56) < 1e-9 && std::fabs(bounds.second - 1.36) < 1e-9);
    // A flat line has no span to take a tenth of, so a fixed 0.1 is added around 0.05; otherwise
    // both bounds would be equal and the axis would have no height.
    const auto flat = HealthDetail::yBounds({50, 50});
    QVERIFY(std::fabs(flat.first - -0.05) < 1e-9 && std::fabs(flat.second - 0.15) < 1e-9);
  }

  void ecgFiles_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("content");
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("error");
    const std::vector<double> values{-400, 0, 1200, 50};
    const QString folder = "Orvane/Data/apple-health/ecg/";
    QTest::newRow("microvolts at 256 Hz")
        << folder + "a.csv"
        << QString::fromStdString(
               fixtures::ecgCsv("2026-03-05 07:41:12 +0100", "Sinus Rhythm", "256 Hz", values))
        << 4 << 256.0 << "";
    // The unit is swapped in the finished text, so "Unit,µV" must match what the fixture writes;
    // otherwise the file would keep its microvolts and load normally.
    QTest::newRow("millivolts refused")
        << folder + "b.csv"
        << QString::fromStdString(fixtures::ecgCsv("2026-03-05", "Sinus Rhythm", "512 Hz", values))
               .replace("Unit,µV", "Unit,mV")
        << 0 << 512.0
        << "This ECG file gives its values in \u201CmV\u201D rather than microvolts (\u00B5V), so it cannot "
           "be drawn.";
    QTest::newRow("header only") << folder + "c.csv"
                                 << "Name,Test\nSample Rate,512 Hz\nUnit,µV\n"
                                 << 0 << 512.0 << "No waveform samples were found in this file.";
    // The file does exist, but it lies outside the recordings folder, and the answer must be the
    // same as for one that isn't there.
    QTest::newRow("outside the ECG folder") << "notes.csv"
                                            << "1\n2\n"
                                            << 0 << 512.0 << "The ECG waveform file is missing.";
    // The path starts in the right folder, but its four steps up lead back to the root. A check of
    // the beginning alone would accept it, so it has to be resolved first.
    QTest::newRow("climbing out") << folder + "../../../../notes.csv"
                                  << "1\n2\n"
                                  << 0 << 512.0 << "The ECG waveform file is missing.";
    QTest::newRow("no path") << ""
                             << "" << 0 << 512.0 << "The ECG waveform file is missing.";
  }
  void ecgFiles() {
    QFETCH(QString, relative);
    QFETCH(QString, content);
    QFETCH(int, samples);
    QFETCH(double, rate);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    std::filesystem::create_directories(root / "Orvane" / "Data" / "apple-health" / "ecg");
    if (!relative.isEmpty()) {
      // The file is written at the resolved place, while loadWaveform gets the path unresolved, so
      // a refusal comes from the path and not from an absent file.
      const auto file = (root / relative.toStdString()).lexically_normal();
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << content.toStdString();
    }
    const LibraryPaths paths(root);
    const auto waveform = HealthDetail::loadWaveform(&paths, relative);
    QCOMPARE(waveform.samples.size(), samples);
    QCOMPARE(waveform.error.value_or(QString()), error);
    // The rate is compared only when there are samples; the 512 in the other rows is a filler.
    if (samples) QCOMPARE(waveform.rate, rate);
    // Without library paths even a valid relative path gives the "missing" message, so callers may
    // ask before a library is open.
    QCOMPARE(HealthDetail::loadWaveform(nullptr, relative).error.value_or(QString()),
             QStringLiteral("The ECG waveform file is missing."));
  }

  void recordedLabels_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    // The time is shown as stored, without converting its offset, so the label reads the same in
    // every zone.
    QTest::newRow("with time") << "2026-03-05T07:41:12+01:00"
                               << "5 Mar 2026, 07:41";
    QTest::newRow("day only") << "2026-03-05"
                              << "5 Mar 2026";
    QTest::newRow("missing") << ""
                             << "Undated";
  }
  void recordedLabels() {
    QFETCH(QString, stored);
    QFETCH(QString, label);
    QCOMPARE(HealthDetail::recordedLabel(stored), label);
  }

  void pendingEcg() {
    const QList<HealthDetail::EcgRecording> ecgs{{"b", "2026-03-05T07:41:12+01:00"},
                                                 {"a", "2026-03-01T09:00:00+01:00"}};
    // The request names only a day and matches the recording by the date part of its start. The
    // result is the position in the list, 1, and not the recording's id.
    QCOMPARE(HealthDetail::pendingRecording(ecgs, QStringLiteral("2026-03-01")), std::optional<int>(1));
    // A day without a recording gives nothing; the nearest one is not chosen instead.
    QVERIFY(!HealthDetail::pendingRecording(ecgs, QStringLiteral("2025-01-01")));
  }
};

// Runs the tests under a QCoreApplication, so no display is needed and no widgets can be created
// in them. The moc file is included below because the Q_OBJECT class is declared in a source file
// rather than a header.
QTEST_GUILESS_MAIN(ActivityLogicTest)
#include "activity_logic_test.moc"
