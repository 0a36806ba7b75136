// The measurement layer without widgets: meal timing, families, categories, result grouping, the
// data of one metric with its series, readings and reference, the catalogue, and the readings'
// sort, coverage line and comma-separated text.
#include <QtTest>

#include <algorithm>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "charts/trend_chart_model.h"
#include "core/clinical/clinical.h"
#include "core/clinical/medications.h"
#include "core/clinical/visit_summary.h"
#include "core/imports/health_series.h"
#include "core/store/imaging_study.h"
#include "kit/format.h"
#include "model/dashboard.h"
#include "model/labs/measurement_catalogue.h"
#include "model/labs/measurement_reading.h"
#include "model/labs/metric_data.h"
#include "model/labs/metric_statistics.h"
#include "model/labs/result_grouping.h"
#include "model/readings.h"
#include "model/since_visit.h"
#include "support/measurement_fixture.h"

using namespace orvane::app;
using orvane::app::testing::MeasurementLibrary;

// Qt tests that build measurement rows by hand or write them to a temporary library, run them
// through grouping, metric data, the catalogue and the readings table, and compare the outcome
// with what is written in the test. A slot whose name ends in _data supplies the named rows that
// the slot of the same name fetches, and the metatype declarations here let row lists, readings
// and medications be columns of such rows. Groups, series and markers are mostly flattened to
// short strings, so one comparison covers membership and order together. The database tests load
// the same library by two routes, the program's own reading and a plain read of whole rows, and
// require equal results. All tests share the process time zone set before the first of them and
// one custom period whose today is fixed.
Q_DECLARE_METATYPE(std::vector<orvane::app::MeasurementRow>)
Q_DECLARE_METATYPE(QList<orvane::app::Reading>)
Q_DECLARE_METATYPE(orvane::Clinical::Medication)

namespace {

// A meter's months of readings: enough for a large read to be checked for its order.
constexpr int kManySamples = 20000;

// A row tagged through docID so the groups can be written down.
MeasurementRow row(const QString& tag, const QString& source, const QString& date,
                   std::optional<double> value, const QString& unit = QStringLiteral("mmol/L"),
                   const QString& detail = {}, const QString& at = {}, const QString& metadata = {}) {
  // The name is Glucose, so a row belongs to the glucose family and gets its meal timing from
  // metadata unless the test renames it. Fields without a parameter, such as the printed value,
  // the reference range and a meal correction, keep their defaults and are set on the returned row
  // where a case needs them.
  MeasurementRow r;
  r.name = QStringLiteral("Glucose");
  r.docID = tag;
  r.source = source;
  r.date = date;
  r.value = value;
  r.unit = unit;
  r.detail = detail;
  r.at = at;
  r.metadata = metadata;
  return r;
}

// Groups as grouping makes them, or as a metric holds them.
template <class Groups>
QString describe(const Groups& groups) {
  // Members of a group are joined by a plus and groups by a space, both in the order they come.
  // Two groups with members a, b and c read "a+b c", so comparing the string also checks which row
  // stands first in its group. Rows are known only by their tag in docID, which therefore has to
  // be unique within a case.
  QStringList out;
  for (const auto& group : groups) {
    QStringList tags;
    for (const auto& r : group) tags.append(r.docID);
    out.append(tags.join(QLatin1Char('+')));
  }
  return out.join(QLatin1Char(' '));
}

// An active medication taken from 2023-05-01, first mentioned on page 2 of doc "first".
orvane::Clinical::Medication medication(const std::string& name) {
  // The id is derived from the name, so Metformin gives "Metformin-id" and a chart marker
  // "med-Metformin-id". No separate source for the taking is set, which leaves the first mention
  // as the place a marker refers to until a test adds one.
  orvane::Clinical::Medication med;
  med.id = name + "-id";
  med.name = name;
  med.isActive = true;
  med.takenFrom = "2023-05-01";
  med.firstSource.docID = "first";
  med.firstSource.page = 2;
  return med;
}

// One marker as "id | label | date | doc | page", for comparing whole.
QString describe(const ChartAnnotation& a) {
  // The instant is turned back into a local day, so the text does not depend on the time of day
  // the marker was placed at. A missing document or page shows as a dash and cannot be mistaken
  // for an empty one.
  return QStringList{a.id, a.label, localDay(a.date).toString(Qt::ISODate),
                     a.docID.value_or(QStringLiteral("-")),
                     a.page ? QString::number(*a.page) : QStringLiteral("-")}
      .join(QStringLiteral(" | "));
}

// Metadata of a sample that was typed in and not measured. Grouping lets such a sample join a log
// reading or a document's result of the same day and value, while the same sample without this
// mark stays a result of its own.
const QString handEntered = QStringLiteral(R"({"HKWasUserEntered":1})");

// One period object serves the tests that need a period argument without setting its ends. Its
// clock answers 30 June 2024, so ranges counted back from today do not move with the real date. A
// test that sets the ends makes its own object and leaves this one as it is.
CustomPeriod& period() {
  static CustomPeriod shared(std::make_unique<MemoryCustomPeriodStore>(), [] { return QDate(2024, 6, 30); });
  return shared;
}

// The instant is worked out from a full day only. For a month, a year or an empty date the parse
// gives an invalid day, so tests that depend on the instant of such a reading set its date
// afterwards. A reading without a value gets the text "positive", which stands for a result given
// in words.
Reading reading(int id, const QString& iso, std::optional<double> value, const QString& source = {}) {
  Reading r;
  r.id = id;
  r.iso = iso;
  r.date = instantOfDay(QDate::fromString(iso, Qt::ISODate));
  r.value = value;
  r.valueText = value ? QString::number(*value) : QStringLiteral("positive");
  r.source = source;
  r.series = QStringLiteral("Documents");
  return r;
}

// Measurements that each need their rows read whole to be grouped right, among many that do not.
void writeCatalogueCases(MeasurementLibrary& lib) {
  // The expected counts of the catalogue tests are worked out from these rows, and the cache test
  // adds its own keys and dates around them, so a change here has to be carried into both. The
  // weight of 10 March belongs to another person's document and must not count: the latest weight
  // stays the one of 5 March. Keys are given explicitly because later steps correct, delete or
  // update samples by them.
  const std::string weight = "HKQuantityTypeIdentifierBodyMass";
  const std::string glucose = "HKQuantityTypeIdentifierBloodGlucose";
  const std::string resting = "HKQuantityTypeIdentifierRestingHeartRate";
  lib.document("aaaaaaaaaaaaaaaa", "Clinic");
  lib.document("bbbbbbbbbbbbbbbb", "Lab, February");
  lib.document("cccccccccccccccc", "Lab, last year");
  lib.document("dddddddddddddddd", "Mother's visit", "mother");
  lib.result("aaaaaaaaaaaaaaaa", {"Weight", "2024-01-10", 80.0, "kg"});
  lib.result("dddddddddddddddd", {"Weight", "2024-03-10", 99.0, "kg"});
  lib.healthSample(1, weight, "Weight", "2024-01-05T08:00:00Z", 79.5, "kg");
  lib.healthSample(2, weight, "Weight", "2024-01-10T09:00:00Z", 80.0, "kg", handEntered.toStdString());
  lib.healthSample(3, weight, "Weight", "2024-02-01T08:00:00Z", 81.0, "kg", "", "Meter");
  lib.healthSample(4, weight, "Weight", "2024-02-01T08:00:00Z", 81.0, "kg", "", "Watch");
  lib.healthSample(5, weight, "Weight", "2024-02-02T08:00:00Z", 81.004, "kg");
  lib.healthSample(6, weight, "Weight", "2024-02-02T08:00:00Z", 81.0, "kg");
  lib.logReading("Weight", "2024-02-10", std::string("2024-02-10T07:30"), 81.2, "kg", "weight-log.csv");
  lib.healthSample(7, weight, "Weight", "2024-02-10T07:30", 81.2, "kg", "", "weight-log.csv");
  lib.healthSample(8, weight, "Weight", "2024-02-20T08:00:00Z", 178, "lb");
  lib.healthSample(9, weight, "Weight", "2024-03-05T07:00:00Z", 80.5, "kg");
  lib.result("aaaaaaaaaaaaaaaa", {"Glucose (fasting)", "2024-01-10", 5.9, "mmol/L", "high"});
  lib.healthSample(10, glucose, "Glucose", "2024-01-11T07:00:00Z", 6.1, "mmol/L");
  lib.healthSample(11, glucose, "Glucose", "2024-01-12T19:00:00Z", 7.8, "mmol/L");
  lib.mealCorrection(11, "after_meal");
  lib.healthSample(12, glucose, "Glucose", "2024-01-13T07:00:00Z", 5.5, "mmol/L");
  lib.logReading("Glucose", "2024-01-14", std::string("2024-01-14T07:10"), 5.8, "mmol/L");
  // Forty mornings from 1 January to 9 February 2023, more than the 28 points a sparkline holds.
  // The last one, with i at 39, has the value 60 + 39 % 7 = 64. The watch's sample written after
  // the loop repeats that time and value, and the expected count of 41 shows that both are
  // counted.
  for (int i = 0; i < 40; ++i) {
    const std::string at = QDate(2023, 1, 1).addDays(i).toString(Qt::ISODate).toStdString() + "T07:00:00Z";
    lib.healthSample(100 + i, resting, "Resting heart rate", at, 60 + i % 7, "count/min");
  }
  lib.healthSample(200, resting, "Resting heart rate", "2023-02-09T07:00:00Z", 64, "count/min", "", "Watch");
  // The result dated only 2024-02 has the value and unit of the one from 15 February and folds
  // into it. With the one of June 2023 that leaves two HbA1c results.
  lib.result("bbbbbbbbbbbbbbbb", {"HbA1c", "2024-02-15", 5.6, "%"});
  lib.result("bbbbbbbbbbbbbbbb", {"HbA1c", "2024-02", 5.6, "%"});
  lib.result("cccccccccccccccc", {"HbA1c", "2023-06-01", 5.8, "%"});
}

}  // namespace

// Qt Test finds the private slots by name through the meta-object and calls each as a test, apart
// from initTestCase and the slots ending in _data. A new data-driven test therefore needs both
// slots with matching names, and column names that agree with the QFETCH variables in name and
// type.
class MeasurementsTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this slot once ahead of every other one, so all local dates in the tests are
  // Prague dates whatever the machine's own zone is.
  void initTestCase() {
    // Day windows are checked across a daylight-saving change.
    qputenv("TZ", "Europe/Prague");
    // The C library keeps the zone it has read. Without this call a changed TZ variable may go
    // unnoticed by local time conversions.
    tzset();
  }

  void mealTimeOfName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<QString>("meal");
    QTest::newRow("breakfast before before-meal") << "Glucose before breakfast"
                                                  << "document"
                                                  << ""
                                                  << "After breakfast";
    QTest::newRow("fasting") << "Fasting glucose"
                             << "document"
                             << ""
                             << "Fasting";
    QTest::newRow("slovak fasting") << "Glukóza nalačno"
                                    << "document"
                                    << ""
                                    << "Fasting";
    QTest::newRow("postprandial") << "Glucose 2h postprandial"
                                  << "document"
                                  << ""
                                  << "After a meal";
    QTest::newRow("preprandial") << "Glucose (preprandial)"
                                 << "document"
                                 << ""
                                 << "Before a meal";
    QTest::newRow("supper") << "Glucose after supper"
                            << "manual_log"
                            << ""
                            << "After dinner";
    QTest::newRow("plain") << "Glucose"
                           << "document"
                           << ""
                           << "Time not stated";
    // For Apple Health rows the meal time can come from the metadata: 1 means before and 2 after a
    // meal, written as a number or as text. A value outside these two, such as 3, leaves the time
    // not stated and is no error.
    QTest::newRow("health 1") << "Glucose"
                              << "apple_health"
                              << R"({"HKBloodGlucoseMealTime":1})"
                              << "Before a meal";
    QTest::newRow("health text 2") << "Glucose"
                                   << "apple_health"
                                   << R"({"HKBloodGlucoseMealTime":"2"})"
                                   << "After a meal";
    QTest::newRow("health 3") << "Glucose"
                              << "apple_health"
                              << R"({"HKBloodGlucoseMealTime":3})"
                              << "Time not stated";
    // The source is compared with its case. With a capital letter the row does not count as Apple
    // Health, so metadata that would mean before a meal is not looked at.
    QTest::newRow("capital source") << "Glucose"
                                    << "Apple_health"
                                    << R"({"HKBloodGlucoseMealTime":1})"
                                    << "Time not stated";
    // Metadata that does not parse as JSON is treated like metadata without a meal time, so one
    // damaged row cannot stop the rest from loading.
    QTest::newRow("broken metadata") << "Glucose"
                                     << "apple_health"
                                     << "{not json"
                                     << "Time not stated";
  }
  void mealTimeOfName() {
    QFETCH(QString, name);
    QFETCH(QString, source);
    QFETCH(QString, metadata);
    QFETCH(QString, meal);
    QCOMPARE(textOf(Meals::of(name, source, metadata)), meal);
  }

  // Checks the order of precedence: a stored correction first, then what the name says. Here the
  // name says fasting and the correction after_meal wins over it. An unknown correction text is
  // passed over and does not turn into an unstated time.
  void mealCorrectionWinsOverName() {
    MeasurementRow r = row("a", "apple_health", "2024-01-01", 5.0, "mmol/L", "Meter", {}, {});
    r.name = QStringLiteral("Fasting glucose");
    r.glucoseMealTime = QStringLiteral("after_meal");
    QCOMPARE(Meals::of(r), MealTime::afterMeal);
    r.glucoseMealTime = QStringLiteral("lunch");  // not a stored correction: the name decides
    QCOMPARE(Meals::of(r), MealTime::fasting);
    // The single meals collapse into coarser groups, so a reading after lunch is compared with
    // other readings after a meal. The text conversion accepts only the exact wording and gives no
    // value for another case, which the last check shows with a small first letter.
    QCOMPARE(Meals::group(MealTime::afterLunch), MealGroup::after);
    QCOMPARE(fromText<MealTime>(QStringLiteral("Before a meal")), MealTime::beforeMeal);
    QVERIFY(!fromText<MealTime>(QStringLiteral("before a meal")));
  }

  // Pairs of names that a simple search for a part of the name would get wrong. Salt and Cobalt
  // contain the letters of ALT but are no liver tests, and Glucose-6-phosphate dehydrogenase
  // starts with glucose but is not in the family. Glucose in urine stays out of the family however
  // the name is put, though its category depends on the wording. Resting heart rate and heart rate
  // recovery must be told from plain Heart rate, which is a vital sign.
  void familiesAndCategories_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("glucose");
    QTest::addColumn<QString>("category");
    QTest::newRow("fasting plasma") << "Fasting plasma glucose" << true << "Diabetes";
    QTest::newRow("upper case") << "GLUCOSE" << true << "Diabetes";
    QTest::newRow("urine") << "Glucose (urine)" << false << "Diabetes";
    QTest::newRow("urine first") << "Urine glucose" << false << "Urine";
    QTest::newRow("urinary") << "Urinary glucose" << false << "Diabetes";
    QTest::newRow("g6pd") << "Glucose-6-phosphate dehydrogenase" << false << "Diabetes";
    QTest::newRow("salt") << "Salt intake" << false << "Other";
    QTest::newRow("cobalt") << "Cobalt" << false << "Other";
    QTest::newRow("alt") << "ALT (SGPT)" << false << "Liver & proteins";
    QTest::newRow("protein") << "Total protein" << false << "Liver & proteins";
    QTest::newRow("heart rate") << "Heart rate" << false << "Vitals";
    QTest::newRow("resting") << "Resting heart rate" << false << "Heart & fitness";
    QTest::newRow("recovery") << "Heart rate recovery (1 min)" << false << "Heart & fitness";
    QTest::newRow("uacr") << "Urine albumin/creatinine ratio" << false << "Kidney & electrolytes";
    QTest::newRow("ldl") << "LDL cholesterol" << false << "Lipids";
    QTest::newRow("platelets") << "Platelet count" << false << "Blood count";
    QTest::newRow("weight") << "Weight" << false << "Body";
  }
  void familiesAndCategories() {
    QFETCH(QString, name);
    QFETCH(bool, glucose);
    QFETCH(QString, category);
    QCOMPARE(MetricFamily::of(name).has_value(), glucose);
    QCOMPARE(textOf(LabCategories::of(name)), category);
  }

  // The last column is written in the form that describe gives, with the docID tags as members.
  // The meals column is passed to the grouping as its second argument and is on only where fasting
  // and meal times have to be compared.
  void grouping_data() {
    QTest::addColumn<std::vector<MeasurementRow>>("rows");
    QTest::addColumn<bool>("meals");
    QTest::addColumn<QString>("groups");
    const QString doc = QStringLiteral("document");
    const QString health = QStringLiteral("apple_health");
    const QString log = QStringLiteral("manual_log");
    // The same result sent by two laboratories is one result: the value is equal as a number and
    // the unit differs only in the case of its last letter. The differing detail does not keep the
    // two apart.
    QTest::newRow("one result in two documents")
        << std::vector{row("a", doc, "2024-03-01", 5.4, "mmol/L", "Lab A"),
                       row("b", doc, "2024-03-01", 5.40, "mmol/l", "Lab B")}
        << false << "a+b";
    // Two small values that would both round to 0.01 with two decimals are still two results, so
    // the precision used for comparing has to follow the size of the value.
    QTest::newRow("told apart at the shown precision")
        << std::vector{row("a", doc, "2024-03-01", 0.011), row("b", doc, "2024-03-01", 0.014)} << false
        << "a b";
    QTest::newRow("other unit") << std::vector{row("a", doc, "2024-03-01", 5.4),
                                               row("b", doc, "2024-03-01", 5.4, "mg/dL")}
                                << false << "a b";
    // A device that reports the same value at 08:00 and at 12:00 measured twice. Equal day, value
    // and unit are therefore not enough to join samples of one device.
    QTest::newRow("two samples of one device")
        << std::vector{row("a", health, "2024-03-01", 5.4, "mmol/L", "Meter", "2024-03-01T08:00:00Z"),
                       row("b", health, "2024-03-01", 5.4, "mmol/L", "Meter", "2024-03-01T12:00:00Z")}
        << false << "a b";
    // A date known to the month or only to the year is compatible with a full day inside it. All
    // three rows have the same value and unit, so they count as one result, and the row with the
    // full day comes first.
    QTest::newRow("month folds into day")
        << std::vector{row("day", doc, "2023-05-14", 5.4), row("month", doc, "2023-05", 5.4),
                       row("year", doc, "2023", 5.4)}
        << false << "day+month+year";
    // A log reading takes in one typed copy. The first sample joins it, while the second one,
    // typed on the same phone two hours later, is kept as a separate result and not swallowed by
    // the same group.
    QTest::newRow("log repeated by hand in Apple Health")
        << std::vector{row("log", log, "2024-03-01", 6.1, "mmol/L", "log.csv"),
                       row("h1", health, "2024-03-01", 6.1, "mmol/L", "Phone", "2024-03-01T07:00:00Z",
                           handEntered),
                       row("h2", health, "2024-03-01", 6.1, "mmol/L", "Phone", "2024-03-01T09:00:00Z",
                           handEntered)}
        << false << "log+h1 h2";
    QTest::newRow("measured, not typed, stays apart")
        << std::vector{row("log", log, "2024-03-01", 6.1, "mmol/L", "log.csv"),
                       row("h1", health, "2024-03-01", 6.1, "mmol/L", "Meter", "2024-03-01T07:00:00Z")}
        << false << "log h1";
    MeasurementRow fasting = row("fast", doc, "2024-03-01", 6.1);
    fasting.name = QStringLiteral("Fasting glucose");
    // With meal times compared, a sample marked as before a meal counts as agreeing with a
    // document's fasting result and joins it. The mark for a typed sample is given as the text "1"
    // here, which must work like the number. The next case differs only in the meal time, 2 for
    // after a meal, and must keep the two rows apart.
    QTest::newRow("before a meal joins fasting")
        << std::vector{fasting, row("h", health, "2024-03-01", 6.1, "mmol/L", "Phone", "2024-03-01T07:00:00Z",
                                    R"({"HKWasUserEntered":"1","HKBloodGlucoseMealTime":1})")}
        << true << "fast+h";
    QTest::newRow("after a meal does not join fasting")
        << std::vector{fasting, row("h", health, "2024-03-01", 6.1, "mmol/L", "Phone", "2024-03-01T07:00:00Z",
                                    R"({"HKWasUserEntered":"1","HKBloodGlucoseMealTime":2})")}
        << true << "fast h";
    QTest::newRow("empty") << std::vector<MeasurementRow>{} << false << "";
  }
  void grouping() {
    QFETCH(std::vector<MeasurementRow>, rows);
    QFETCH(bool, meals);
    QFETCH(QString, groups);
    QCOMPARE(describe(ResultGrouping::group(rows, meals)), groups);
  }

  // A partial date can fit several days, so the outcome could hang on which row is met first. The
  // year 2023 fits both the May and the July results, and the expected sets put it with the later
  // one, d2 and m7. The row with the value 6.0 shows that a fitting month alone does not join
  // results.
  void partialDatesGroupAlikeInAnyOrder() {
    const QString doc = QStringLiteral("document");
    std::vector<MeasurementRow> rows{row("d1", doc, "2023-05-14", 5.4), row("m", doc, "2023-05", 5.4),
                                     row("y", doc, "2023", 5.4),        row("d2", doc, "2023-07-02", 5.4),
                                     row("m7", doc, "2023-07", 5.4),    row("other", doc, "2023-05", 6.0)};
    // Tags are sorted within each group and the groups among themselves, because shuffled input
    // may well change their order. Only the question of which rows belong together is compared.
    auto membership = [](const MeasurementGroups& groups) {
      QStringList sets;
      for (const auto& group : groups) {
        QStringList tags;
        for (const auto& r : group) tags.append(r.docID);
        tags.sort();
        sets.append(tags.join(QLatin1Char('+')));
      }
      sets.sort();
      return sets;
    };
    const QStringList expected = membership(ResultGrouping::group(rows, false));
    QCOMPARE(expected, (QStringList{"d1+m", "d2+m7+y", "other"}));
    // A fixed seed gives the same shuffles on each run of the same build, so a failing order can
    // be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
      std::shuffle(rows.begin(), rows.end(), random);
      QCOMPARE(membership(ResultGrouping::group(rows, false)), expected);
    }
  }

  // Rows of one result need not come together: two letters of the same day, value and unit join
  // across a reading of another day between them, whatever the order of the rows.
  void oneResultAcrossAnotherDate() {
    const QString doc = QStringLiteral("document");
    const std::vector<MeasurementRow> rows{row("a", doc, "2024-03-01", 5.4, "mmol/L", "Lab A"),
                                           row("c", doc, "2024-03-05", 6.0, "mmol/L", "Lab A"),
                                           row("b", doc, "2024-03-01", 5.40, "mmol/L", "Lab B")};
    // The indices start in ascending order because next_permutation stops once it has passed the
    // last arrangement. From here it visits all six orders of the three rows, including those
    // where the other day's reading lies between the two that belong together.
    std::vector<std::size_t> order{0, 1, 2};
    do {
      std::vector<MeasurementRow> shuffled;
      for (std::size_t i : order) shuffled.push_back(rows[i]);
      QStringList sets;
      for (const MeasurementGroup& group : ResultGrouping::group(shuffled, false)) {
        QStringList tags;
        for (const MeasurementRow& r : group) tags.append(r.docID);
        tags.sort();
        sets.append(tags.join(QLatin1Char('+')));
      }
      sets.sort();
      QCOMPARE(sets, (QStringList{"a+b", "c"}));
    } while (std::next_permutation(order.begin(), order.end()));
  }

  // One unit is chosen for a metric, and its latest, previous and charted results come from rows
  // in that unit only. The table still lists the others and says that they are not charted.
  void unitsAndLatest() {
    // Newest first: a result without a unit, then mmol/L, then two in mg/dL.
    std::vector<MeasurementRow> rows{
        row("n", "document", "2024-05-01", 5.9, ""), row("a", "document", "2024-04-01", 5.6),
        row("b", "document", "2024-04-01", 5.2, "mmol/L", "", "", ""),
        row("c", "document", "2024-03-01", 99, "mg/dL"), row("d", "document", "2024-02-01", 101, "mg/dL")};
    rows[2].value = 5.2;
    const MetricData data = MetricData::fromRows(QStringLiteral("Cholesterol"), rows, false);
    QCOMPARE(data.unit, QStringLiteral("mmol/L"));
    QCOMPARE(data.otherUnits, (QList<QPair<QString, int>>{{"mg/dL", 2}, {"no unit", 1}}));
    QCOMPARE(data.latest()->docID, QStringLiteral("a"));
    // The second reading of the same day without times does not count as the previous one.
    QVERIFY(!data.previous());
    QVERIFY(data.oneMealGroup());
    const auto series = data.series(TimeRange::all, MetricData::ColorBy::source, period());
    QCOMPARE(series.size(), 1);
    QCOMPARE(series.front().points.size(), 2);
    const auto readings = data.readings(TimeRange::all, period());
    QCOMPARE(readings.size(), 5);
    QCOMPARE(readings[0].context, QStringLiteral("other unit, not charted"));
    QCOMPARE(readings[3].context, QStringLiteral("other unit, not charted"));
    QVERIFY(readings[1].context.isEmpty());

    // With times the order within a day is known, so the 07:00 reading does count as the one
    // before 18:00. The older row c has no time, which must not disturb the two above it.
    std::vector<MeasurementRow> timed{
        row("a", "manual_log", "2024-04-01", 5.6, "mmol/L", "log.csv", "2024-04-01T18:00"),
        row("b", "manual_log", "2024-04-01", 5.2, "mmol/L", "log.csv", "2024-04-01T07:00"),
        row("c", "manual_log", "2024-03-01", 5.0, "mmol/L", "log.csv")};
    const MetricData withTimes = MetricData::fromRows(QStringLiteral("Cholesterol"), timed, false);
    QCOMPARE(withTimes.previous()->docID, QStringLiteral("b"));
    QCOMPARE(MetricData::when(withTimes.latest()), QStringLiteral("1 Apr 2024, 18:00"));
    // An empty metric has no latest reading, and the callers get an empty result and not a
    // failure. For the glucose family without any rows there is also no single meal group, whereas
    // the cholesterol data above, being outside the family, counts as one group.
    QVERIFY(!MetricData::fromRows(QStringLiteral("X"), {}, false).latest());
    QVERIFY(!MetricData::fromRows(QStringLiteral("Glucose"), {}, false).oneMealGroup());
  }

  // Each series' points in date order; results of one moment keep the order of their groups.
  void seriesPointsInDateOrder_data() {
    QTest::addColumn<int>("colorBy");
    QTest::addColumn<QString>("expected");
    QTest::newRow("by source") << int(MetricData::ColorBy::source)
                               << QStringLiteral("Documents: e a b | Apple Health: d c");
    QTest::newRow("by meal") << int(MetricData::ColorBy::meal)
                             << QStringLiteral("Time not stated: e d c a b");
  }
  void seriesPointsInDateOrder() {
    QFETCH(int, colorBy);
    QFETCH(QString, expected);
    // Newest first, as read: two results of one day without times, two meter readings of a day.
    const std::vector<MeasurementRow> rows{
        row("a", "document", "2024-05-01", 5.0, "mmol/L", "Lab"),
        row("b", "document", "2024-05-01", 6.0, "mmol/L", "Lab"),
        row("c", "apple_health", "2024-04-01", 5.5, "mmol/L", "Meter", "2024-04-01T08:00:00Z"),
        row("d", "apple_health", "2024-04-01", 5.4, "mmol/L", "Meter", "2024-04-01T07:00:00Z"),
        row("e", "document", "2024-03-01", 4.0, "mmol/L", "Lab")};
    const MetricData data = MetricData::fromRows(QStringLiteral("Glucose"), rows, false);
    QStringList shown;
    for (const ChartSeries& s :
         data.series(TimeRange::all, static_cast<MetricData::ColorBy>(colorBy), period())) {
      QStringList tags;
      for (const ChartPoint& p : s.points) tags.append(p.docID.value_or(QStringLiteral("?")));
      shown.append(s.name + QStringLiteral(": ") + tags.join(QLatin1Char(' ')));
    }
    QCOMPARE(shown.join(QStringLiteral(" | ")), expected);
    // The table keeps the data's order and numbers its rows by it.
    const auto readings = data.readings(TimeRange::all, period());
    QCOMPARE(readings.size(), 5);
    // A reading's id is its place in the newest-first data, not its place on the chart. Code that
    // goes from a table line back to a group can rely on that number.
    for (int i = 0; i < readings.size(); ++i) QCOMPARE(readings[i].id, i);
  }

  // A large measurement's points and table rows are made in slices side by side: every one must
  // still be the one of its place, across the slices' edges.
  void manyReadingsKeepTheirPlaces() {
    std::vector<MeasurementRow> rows;
    const int count = 9'001;  // more than two slices
    // Counting down gives rows newest first, as the data is read. The readings are ten minutes
    // apart, and each value differs from the next by 0.01, so no two of them join and there are as
    // many groups as rows.
    for (int i = count - 1; i >= 0; --i) {
      const QDateTime at = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i * 600);
      const QString stamp = at.toString(Qt::ISODate);
      rows.push_back(row(QString(), "apple_health", stamp.left(10), 50 + i * 0.01, "kg", "Scale", stamp));
    }
    const MetricData data = MetricData::fromRows(QStringLiteral("Weight"), rows, false);
    QCOMPARE(data.groups.size(), std::size_t(count));

    const QList<ChartSeries> series = data.series(TimeRange::all, MetricData::ColorBy::source, period());
    QCOMPARE(series.size(), 1);
    const QList<ChartPoint>& points = series.front().points;
    QCOMPARE(points.size(), count);
    // Points run from old to new and groups from new to old, so point i belongs to group count - 1
    // - i: point 0 is made from group 9000. The loop reports only the first mismatch, with its
    // index, which says more than a comparison of two whole lists.
    for (int i = 0; i < count; ++i) {
      const ChartPoint expected = *data.point(data.groups[static_cast<std::size_t>(count - 1 - i)]);
      if (points[i].id != expected.id || points[i].value != expected.value || points[i].time != expected.time)
        QFAIL(qPrintable(QStringLiteral("point %1 is %2, not %3").arg(i).arg(points[i].id, expected.id)));
    }

    const QList<Reading> readings = data.readings(TimeRange::all, period());
    QCOMPARE(readings.size(), count);
    // The table keeps the order of the groups, so here both sides use the same index. The time
    // text is cut from the stored timestamp at position 11, after the date and the T, and is thus
    // the time as written and not converted to the local zone.
    for (int i = 0; i < count; ++i) {
      const MeasurementRow& first = data.groups[static_cast<std::size_t>(i)].front();
      const Reading& r = readings[i];
      if (r.id != i || r.value != first.value || r.iso != first.date || r.timeText != first.at.mid(11, 5) ||
          r.dateText != Fmt::date(first.date) || r.source != QStringLiteral("Apple Health · Scale"))
        QFAIL(
            qPrintable(QStringLiteral("reading %1 is %2 %3 %4").arg(i).arg(r.iso, r.timeText, r.valueText)));
    }
  }

  // The table's rows of a long measurement are made when shown: what it orders, finds and counts
  // them by is known without making them and must be what the made rows say, in slices too.
  void readingsMadeWhenShown() {
    std::vector<MeasurementRow> rows;
    const int count = 9'001;
    // The remainders mix the rows so that each key has ties and gaps: seven rows a day, every
    // fifth from one of 13 documents, two devices, two units, some meal times, and every
    // seventeenth without a number. Hours rise with i % 7, so the timed rows within a day are in
    // ascending order before the list is turned round.
    for (int i = 0; i < count; ++i) {
      const QString day = QDate(2020, 1, 1).addDays(i / 7).toString(Qt::ISODate);
      MeasurementRow r = i % 5 == 0
                             ? row(QStringLiteral("doc%1").arg(i % 13), "document", day, 4 + i % 9)
                             : row({}, "apple_health", day, 4 + i % 11, i % 7 == 0 ? "mg/dL" : "mmol/L",
                                   i % 3 ? "Meter" : "Phone", day + QStringLiteral("T0%1:00:00Z").arg(i % 7),
                                   i % 4 ? QString() : QStringLiteral(R"({"HKBloodGlucoseMealTime":1})"));
      if (i % 5 == 0) r.detail = QStringLiteral("Report %1").arg(i % 3);
      // The comma operator puts both changes under the one condition: the number goes and a text
      // takes its place, as in a result given only in words.
      if (i % 17 == 0) r.value.reset(), r.valueText = QStringLiteral("see note");
      rows.push_back(r);
    }
    // The rows were made from old to new, and the metric data expects the newest first.
    std::reverse(rows.begin(), rows.end());
    // The data is held through a pointer so that it can be destroyed while the list lives on. The
    // readings are made only after that, so the list has to own or share all rows it reads from.
    auto data = std::make_unique<MetricData>(MetricData::fromRows(QStringLiteral("Glucose"), rows, false));
    const ReadingList lazy = data->readingList(TimeRange::all, period());
    data.reset();  // the list keeps what it needs
    const QList<Reading> made = lazy.all();
    QCOMPARE(made.size(), lazy.size());
    for (qsizetype i = 0; i < lazy.size(); ++i) {
      const Reading& r = made[i];
      if (lazy.id(i) != r.id || lazy.date(i) != r.date || lazy.iso(i) != r.iso || lazy.value(i) != r.value ||
          lazy.texts(Readings::Key::context)[i] != r.context ||
          lazy.texts(Readings::Key::source)[i] != r.source)
        QFAIL(qPrintable(QStringLiteral("row %1 (%2 %3) differs").arg(i).arg(r.iso, r.source)));
    }
    // This list is built from finished readings and serves as the measure. The orders chosen below
    // use one, two and three keys with mixed directions, because a tie on the first key must be
    // settled by the next one in the same way in both lists.
    const ReadingList whole(made);
    using K = Readings::Key;
    for (const QList<Readings::SortKey>& order :
         QList<QList<Readings::SortKey>>{{{K::date, false}},
                                         {{K::value, true}, {K::date, false}},
                                         {{K::source, true}, {K::value, false}},
                                         {{K::context, false}, {K::source, true}, {K::date, true}}})
      QCOMPARE(Readings::sortedOrder(lazy, order), Readings::sortedOrder(whole, order));
    QCOMPARE(Readings::coverage(lazy, false), Readings::coverage(whole, false));
    // A moment slightly off a reading's own instant, so the search has to compare distances and
    // cannot rely on finding an equal date.
    const Instant middle = made[made.size() / 2].date + 1;
    QCOMPARE(Readings::nearest(lazy, middle), Readings::nearest(whole, middle));
    QCOMPARE(lazy.find(made[42].id), std::optional<qsizetype>(42));
  }

  // A long series is averaged by week while it spans no more weeks than the automatic smoothing's
  // limit, by month beyond; a weekly or monthly average leaves a few readings as they are. The
  // chart's own smoothing of the same series draws the same.
  void smoothingLimits_data() {
    QTest::addColumn<int>("smoothing");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("daysApart");
    QTest::addColumn<QString>("expected");
    const int automatic = int(Smoothing::automatic), weekly = int(Smoothing::weekly);
    QTest::newRow("300 weeks by week") << automatic << false << 301 << 7 << "301 week";
    // The 302nd reading falls 301 weeks after 7 January 2015, on 14 October 2020. From January
    // 2015 to October 2020 there are 5 * 12 + 10 = 70 calendar months, hence 70 points. In the
    // compact case the last reading is on 3 May 2017, which gives 24 + 5 = 29 months.
    QTest::newRow("301 weeks by month") << automatic << false << 302 << 7 << "70 month";
    QTest::newRow("compact, 120 weeks by week") << automatic << true << 121 << 7 << "121 week";
    QTest::newRow("compact, 121 weeks by month") << automatic << true << 122 << 7 << "29 month";
    QTest::newRow("300 readings as they are") << automatic << false << 300 << 1 << "300 none";
    // Weekly smoothing is asked for here, yet eight readings are left alone. With a ninth the
    // averaging starts: the days from Wednesday 7 January to Thursday 15 January touch two
    // calendar weeks, so two points remain.
    QTest::newRow("eight readings as they are") << weekly << false << 8 << 1 << "8 none";
    QTest::newRow("nine readings by week") << weekly << false << 9 << 1 << "2 week";
  }
  void smoothingLimits() {
    QFETCH(int, smoothing);
    QFETCH(bool, compact);
    QFETCH(int, readings);
    QFETCH(int, daysApart);
    QFETCH(QString, expected);
    // Newest first, at noon UTC on a Wednesday: a span of whole weeks in any time zone.
    std::vector<MeasurementRow> rows;
    const QDateTime first(QDate(2015, 1, 7), QTime(12, 0), Qt::UTC);
    for (int i = readings - 1; i >= 0; --i) {
      const QString at = first.addDays(qint64(i) * daysApart).toString(Qt::ISODate);
      rows.push_back(row({}, "apple_health", at.left(10), 80 + i % 5, "kg", "Scale", at));
    }
    const MetricData data = MetricData::fromRows(QStringLiteral("Weight"), rows, false);
    const auto how = static_cast<Smoothing>(smoothing);
    const QList<ChartSeries> drawn =
        data.drawnSeries(TimeRange::all, MetricData::ColorBy::source, period(), how, compact);
    QCOMPARE(drawn.size(), 1);
    // The kinds of bucket go into a set that must end up with one member. A series averaged partly
    // by week and partly by month would fail here even if its number of points happened to be
    // right.
    QSet<QString> buckets;
    for (const ChartPoint& p : drawn.front().points) {
      if (!p.bucket)
        buckets.insert(QStringLiteral("none"));
      else
        buckets.insert(*p.bucket == CalendarUnit::weekOfYear ? QStringLiteral("week")
                       : *p.bucket == CalendarUnit::month    ? QStringLiteral("month")
                                                             : QStringLiteral("other"));
    }
    QCOMPARE(buckets.size(), 1);
    QCOMPARE(QString::number(drawn.front().points.size()) + QLatin1Char(' ') + *buckets.begin(), expected);
    // The same smoothing is reached by two ways, from the metric data directly and from its plain
    // series through the chart's own preparation. Date, value and bucket of each point must agree,
    // or a chart would change its line depending on who smoothed it.
    const QList<ChartSeries> charted = prepareSeries(
        data.series(TimeRange::all, MetricData::ColorBy::source, period()), how, false, compact);
    QCOMPARE(charted.front().points.size(), drawn.front().points.size());
    for (qsizetype i = 0; i < charted.front().points.size(); ++i) {
      QCOMPARE(charted.front().points[i].date, drawn.front().points[i].date);
      QCOMPARE(charted.front().points[i].value, drawn.front().points[i].value);
      QCOMPARE(charted.front().points[i].bucket, drawn.front().points[i].bucket);
    }
  }

  // Log times carry no offset and are read as local time, with or without seconds. The two
  // readings lie on the two sides of the night's change, so an offset taken from one day and used
  // for the other would move a reading by an hour, and the late one of 30 March over midnight into
  // the next day.
  void logTimesAreLocal() {
    // 31 March 2024 is the spring change in Prague: the readings fall on their own local days.
    std::vector<MeasurementRow> rows{
        row("late", "manual_log", "2024-03-31", 6.0, "mmol/L", "log.csv", "2024-03-31T08:15"),
        row("early", "manual_log", "2024-03-30", 5.0, "mmol/L", "log.csv", "2024-03-30T23:30:00")};
    const MetricData data = MetricData::fromRows(QStringLiteral("Glucose"), rows, false);
    const auto readings = data.readings(TimeRange::all, period());
    QCOMPARE(dateTimeOf(readings[0].date), QDateTime(QDate(2024, 3, 31), QTime(8, 15)));
    QCOMPARE(dateTimeOf(readings[1].date), QDateTime(QDate(2024, 3, 30), QTime(23, 30)));
    QCOMPARE(readings[0].timeText, QStringLiteral("08:15"));
    QCOMPARE(Readings::coverage(readings, false),
             QStringLiteral("2 readings on 2 days (30 Mar 2024 – 31 Mar 2024)"));
    // The same two readings described per day: the line then counts days that have data against
    // all days from the first to the last, here two of two.
    QCOMPARE(Readings::coverage(readings, true),
             QStringLiteral("2 days with data out of 2 (30 Mar 2024 – 31 Mar 2024)"));
  }

  // Fasting and after-meal values have different normal ranges, so the whole metric shows neither
  // a band nor a reason for its absence. Only after it is narrowed to one meal group does the
  // range printed on the fasting result apply.
  void mealFilteringAndReference() {
    MeasurementRow fasting = row("f", "document", "2024-05-01", 6.4, "mmol/L", "Lab");
    fasting.name = QStringLiteral("Fasting glucose");
    fasting.refRange = QStringLiteral("3.9 - 5.5");
    fasting.unitOriginal = QStringLiteral("mmol/L");
    fasting.valueOriginal = 6.4;
    MeasurementRow after = row("a", "apple_health", "2024-05-02", 8.1, "mmol/L", "Meter",
                               "2024-05-02T13:00:00Z", R"({"HKBloodGlucoseMealTime":2})");
    // The rows are passed newest first, the sample of 2 May before the document of 1 May. The
    // document's row is named Fasting glucose and still belongs to the metric Glucose, because the
    // metric covers the whole family.
    const MetricData data = MetricData::fromRows(QStringLiteral("Glucose"), {after, fasting}, false);
    QVERIFY(data.isFamily);
    QCOMPARE(data.mealCounts().value(MealTime::fasting), 1);
    QVERIFY(!data.oneMealGroup());
    QVERIFY(!data.reference().band && !data.reference().reason);
    const MetricData onlyFasting = data.filtered({MealTime::fasting});
    QCOMPARE(onlyFasting.groups.size(), std::size_t(1));
    QVERIFY(onlyFasting.oneMealGroup());
    {
      // Narrowed copies keep the rows their groups point to after the measurement they came from
      // is gone.
      auto loaded = std::make_unique<MetricData>(data);
      const MetricData narrowed = loaded->filtered({MealTime::afterMeal});
      const MetricData inPeriod = loaded->scoped(TimeRange::all, period());
      loaded.reset();
      QCOMPARE(narrowed.groups.size(), std::size_t(1));
      QCOMPARE(narrowed.groups.front().front().source, QStringLiteral("apple_health"));
      QCOMPARE(narrowed.latest()->value, std::optional(8.1));
      QCOMPARE(inPeriod.groups.size(), std::size_t(2));
      QCOMPARE(inPeriod.groups.back().front().refRange, QStringLiteral("3.9 - 5.5"));
    }
    const auto ref = onlyFasting.reference();
    QVERIFY(ref.band);
    QCOMPARE(ref.band->caption,
             QStringLiteral("Reference 3.9–5.5 mmol/L (as printed on the 1 May 2024 result)"));
    // The series come in the order of the meal groups, fasting first, although the after-meal
    // reading is the newer one.
    const auto bySeries = data.series(TimeRange::all, MetricData::ColorBy::meal, period());
    QCOMPARE(bySeries.size(), 2);
    QCOMPARE(bySeries[0].name, QStringLiteral("Fasting / before a meal"));
    QCOMPARE(bySeries[1].points.front().context, std::optional<QString>(QStringLiteral("After a meal")));
    // The meal time stands first once: the sample's own meal phrase is taken out of its context.
    MeasurementRow typed =
        row("t", "apple_health", "2024-05-03", 5.1, "mmol/L", "Phone", "2024-05-03T07:00:00Z",
            R"({"HKBloodGlucoseMealTime":1,"HKWasUserEntered":1})");
    const MetricData withTyped = MetricData::fromRows(QStringLiteral("Glucose"), {typed}, false);
    QCOMPARE(withTyped.contextText(withTyped.groups.front(), true),
             QStringLiteral("Before a meal · Entered manually"));
  }

  // The range column belongs to the middle row. The last row always carries "< 5.2" from June
  // 2022, which serves as a fallback where the middle one has no range at all. An empty
  // explanation goes with a band that is drawn.
  void referenceReasons_data() {
    QTest::addColumn<QString>("latestDate");
    QTest::addColumn<QString>("rangeDate");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("explanation");
    QTest::addColumn<bool>("band");
    QTest::newRow("drawn") << "2024-01-10"
                           << "2023-01-10"
                           << "< 5.0"
                           << "" << true;
    // The range was printed four years before the latest result and is too old to be drawn. Its
    // row stands ahead of the one of June 2022, and it is its date that the explanation names.
    QTest::newRow("stale")
        << "2024-01-10"
        << "2020-01-10"
        << "< 5.0"
        << "printed 10 Jan 2020, more than three years before the latest result — not drawn on "
           "the chart"
        << false;
    QTest::newRow("sentence") << "2024-01-10"
                              << "2023-01-10"
                              << "depends on age"
                              << "written as text on 10 Jan 2023, values in mmol/L — not drawn on the chart"
                              << false;
    // The entry n/a counts as no range, so the search goes on to the next row. That range dates
    // from 1 June 2022, about 19 months before the latest result, and is recent enough to be
    // drawn. A sentence, as in the case above, does stop the search and is reported as text.
    QTest::newRow("n/a skipped for the older range") << "2024-01-10"
                                                     << "2023-01-10"
                                                     << "n/a"
                                                     << "" << true;
  }
  void referenceReasons() {
    QFETCH(QString, latestDate);
    QFETCH(QString, rangeDate);
    QFETCH(QString, range);
    QFETCH(QString, explanation);
    QFETCH(bool, band);
    MeasurementRow latest = row("l", "document", latestDate, 4.2, "mmol/L", "Lab");
    MeasurementRow printed = row("p", "document", rangeDate, 4.4, "mmol/L", "Lab");
    printed.refRange = range;
    printed.unitOriginal = QStringLiteral("mmol/L");
    MeasurementRow oldest = row("o", "document", "2022-06-01", 4.0, "mmol/L", "Lab");
    oldest.refRange = QStringLiteral("< 5.2");
    oldest.unitOriginal = QStringLiteral("mmol/L");
    const MetricData data =
        MetricData::fromRows(QStringLiteral("LDL cholesterol"), {latest, printed, oldest}, false);
    const auto ref = data.reference();
    QCOMPARE(ref.explanation(), explanation);
    QCOMPARE(ref.band.has_value(), band);
  }

  // The printed form is kept only where it says more than the number. "<5" is stored as 5 and
  // loses its sign, so the point and the table mention it. "5,4" is the same number with a decimal
  // comma and needs no note.
  void printedValuesAndSources() {
    MeasurementRow less = row("l", "document", "2024-01-10", 5, "mmol/L", "Lab report");
    less.valueText = QStringLiteral("<5");
    MeasurementRow comma = row("c", "document", "2024-01-09", 5.4, "mmol/L", "Lab report");
    comma.valueText = QStringLiteral("5,4");
    const MetricData data = MetricData::fromRows(QStringLiteral("CRP"), {less, comma}, false);
    QCOMPARE(data.point(data.groups[0])->original, std::optional<QString>(QStringLiteral("<5")));
    QVERIFY(!data.point(data.groups[1])->original);
    QCOMPARE(data.readings(TimeRange::all, period())[0].context, QStringLiteral("printed as <5"));
    // A log's detail may be a whole path, and the label keeps only the file name. Daily averages
    // have a source name of their own but appear under Apple Health like the samples.
    QCOMPARE(MetricData::sourceLabel(QStringLiteral("manual_log"), QStringLiteral("/home/a/logs/sugar.csv")),
             QStringLiteral("Manual log · sugar.csv"));
    QCOMPARE(MetricData::sourceLabel(QStringLiteral("apple_health_daily"), QStringLiteral("daily average")),
             QStringLiteral("Apple Health · daily average"));
  }

  void customPeriodScopes() {
    // Setting the ends changes the period object, so this test uses one of its own and leaves the
    // shared one untouched for the others.
    CustomPeriod custom(std::make_unique<MemoryCustomPeriodStore>(), [] { return QDate(2024, 6, 30); });
    custom.set(QDate(2024, 1, 1), QDate(2024, 5, 31));
    // Both ends of the period belong to it.
    std::vector<MeasurementRow> rows{
        row("jun", "document", "2024-06-10", 5.0), row("may", "document", "2024-05-31", 5.1),
        row("jan", "document", "2024-01-01", 5.3), row("dec", "document", "2023-12-31", 5.2)};
    const MetricData data = MetricData::fromRows(QStringLiteral("X"), rows, false);
    QCOMPARE(describe(data.scoped(TimeRange::custom, custom).groups), QStringLiteral("may jan"));
    // The year reaches back over all four rows, the one of December 2023 included, which the
    // custom period leaves out. The month reaches only the two newest, of 10 June and 31 May.
    QCOMPARE(data.scoped(TimeRange::y1, custom).groups.size(), std::size_t(4));
    QCOMPARE(data.visibleGroups(TimeRange::m1, custom).size(), std::size_t(2));
  }

  // A run from stored rows to what the metric and the catalogue show. The father's document holds
  // a glucose and a ferritin result, both of which must vanish: Ferritin has no other row, so its
  // name may not appear in the catalogue at all.
  void databaseLoad() {
    MeasurementLibrary lib;
    lib.document("aaaaaaaaaaaaaaaa", "Lab 2024");
    lib.document("bbbbbbbbbbbbbbbb", "Father's lab", "father");
    lib.result("aaaaaaaaaaaaaaaa", {"Fasting glucose", "2024-02-01", 6.2, "mmol/L", "high", "3.9-5.5"});
    lib.result("bbbbbbbbbbbbbbbb", {"Fasting glucose", "2024-02-02", 9.9, "mmol/L", "high", "3.9-5.5"});
    lib.result("bbbbbbbbbbbbbbbb", {"Ferritin", "2024-02-02", 30, "ug/L"});
    lib.result("aaaaaaaaaaaaaaaa", {"Urine glucose", "2024-02-01", std::nullopt, "", "", "", "negative"});
    lib.logReading("Glucose", "2024-02-03", std::string("2024-02-03T07:10"), 5.8, "mmol/L");
    lib.healthSample(1, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", "2024-02-04T08:00:00+01:00", 5.5,
                     "mmol/L");
    lib.mealCorrection(1, "fasting");
    lib.healthDaily("HKQuantityTypeIdentifierHeartRate", "2024-02-04", 64, "count/min");

    // The three groups are the fasting result, the log reading and the meter sample. Urine glucose
    // is a metric of its own and is not counted among them.
    const MetricData glucose = MetricData::load(lib.db(), QStringLiteral("Glucose"));
    QCOMPARE(glucose.groups.size(), std::size_t(3));
    for (const auto& group : glucose.groups)
      for (const auto& r : group)
        QVERIFY2(r.docID != QLatin1String("bbbbbbbbbbbbbbbb"), "another person's result");
    // The sample of 4 February is the newest, so it comes first in the table. It carries its key
    // so that its meal time can be changed again, a flag saying that a correction is stored, and a
    // context that names the corrected time and where it was set.
    const auto corrected = glucose.readings(TimeRange::all, period()).front();
    QCOMPARE(corrected.glucoseSampleKey, std::optional<std::int64_t>(1));
    QVERIFY(corrected.hasGlucoseCorrection);
    QCOMPARE(corrected.context, QStringLiteral("Fasting · set in Orvane"));

    // Only a daily average was written for the heart rate, so the metric must load from that table
    // alone, without any single sample.
    const MetricData heart = MetricData::load(lib.db(), QStringLiteral("Heart rate"));
    QCOMPARE(heart.readings(TimeRange::all, period()).front().source,
             QStringLiteral("Apple Health · daily average"));

    const auto catalogue = Analyte::loadAll(lib.db());
    QStringList names;
    for (const Analyte& a : catalogue) names.append(a.name);
    // The names come in alphabetical order, and the fasting result, the log and the sample appear
    // as one entry under the family's name. The checks on the front and the back of the list rely
    // on this order.
    QCOMPARE(names, (QStringList{"Glucose", "Heart rate", "Urine glucose"}));
    const Analyte& g = catalogue.front();
    QCOMPARE(g.count, 3);
    QCOMPARE(g.numericCount, 3);
    QVERIFY(g.hasDocs && g.hasHealth);
    QCOMPARE(g.latestText, QStringLiteral("5.5 mmol/L"));
    QCOMPARE(g.category, LabCategory::diabetes);
    // The urine result has no number, so the catalogue shows its text in place of a value with a
    // unit.
    QCOMPARE(catalogue.back().latestText, QStringLiteral("negative"));
    QCOMPARE(catalogue.back().category, LabCategory::urine);
  }

  // A metric's rows are read as they come and put newest first in the program; they must group
  // exactly as the rows the view sorts itself (Clinical::measurementsNewestFirst), rows of equal
  // keys included, since the first row of a group is what the chart and the table show. A day stored as
  // a number and bytes that are not UTF-8 order their own way in SQL.
  void loadOrdersRowsAsTheViewDoes() {
    using Fill = std::function<void(MeasurementLibrary&)>;
    const std::string a = "aaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbb", c = "cccccccccccccccc";
    // The documents are stored in the order b, a, c, which differs from the order of their ids. A
    // load that mixes up order of storing and order of ids then gives other groups than the view.
    auto documents = [=](MeasurementLibrary& lib) {
      lib.document(b, "Lab B");
      lib.document(a, "Lab A");
      lib.document(c, "Lab C");
    };
    const struct {
      const char* name;
      QString metric;
      Fill fill;
    } cases[] = {
        {"equal days in several documents", QStringLiteral("Ferritin"),
         [=](MeasurementLibrary& lib) {
           documents(lib);
           // Documents a and c occur twice, and each turn writes a number and a pending result for
           // the same day. The rows are therefore equal in day, value and unit many times over,
           // and only the further sort keys can tell them apart.
           for (const std::string& doc : {c, a, b, a, c}) {
             lib.result(doc, {"Ferritin", "2024-03-01", 30, "ug/L"});
             lib.result(doc, {"Ferritin", "2024-03-01", std::nullopt, "ug/L", "", "", "pending"});
           }
           lib.result(b, {"Ferritin", "2024-03", 30, "ug/L"});
           lib.result(a, {"Ferritin", "", 31, "ug/L"});  // no date at all
           lib.result(c, {"Ferritin", "2024-03-01", 31, "ug/L"});
         }},
        {"equal times across logs, meters and documents", QStringLiteral("Glucose"),
         [=](MeasurementLibrary& lib) {
           documents(lib);
           lib.result(a, {"Fasting glucose", "2024-03-01", 6.1, "mmol/L"});
           lib.result(b, {"Glucose", "2024-03-01", 6.1, "mmol/L"});
           // Each round adds a timed log reading, an untimed one from another file and a typed
           // sample at the log's time, all with one value. The corrections afterwards give samples
           // 11 and 20 meal times of their own, which affects both sorting and grouping.
           for (int i = 0; i < 3; ++i) {
             lib.logReading("Glucose", "2024-03-01", std::string("2024-03-01T08:00"), 6.1, "mmol/L");
             lib.logReading("Glucose", "2024-03-01", std::nullopt, 6.1, "mmol/L", "other.csv");
             lib.healthSample(10 + i, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", "2024-03-01T08:00",
                              6.1, "mmol/L", handEntered.toStdString(), i % 2 ? "Phone" : "Meter");
           }
           lib.healthSample(20, "HKQuantityTypeIdentifierBloodGlucose", "Glucose",
                            "2024-03-01T07:59:00+01:00", 6.1, "mmol/L");
           lib.mealCorrection(11, "after_meal");
           lib.mealCorrection(20, "fasting");
           // A moment past what a zone holds, and one that is not written the usual way.
           lib.healthSample(21, "HKQuantityTypeIdentifierBloodGlucose", "Glucose",
                            "2024-03-01T09:00:00 Europe/Prague", 6.3, "mmol/L");
           lib.healthSample(22, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", "2024-03-01 à 10h", 6.4,
                            "mmol/L", {}, "Téléphone");
         }},
        {"times beyond the basic plane", QStringLiteral("Weight"),
         [=](MeasurementLibrary& lib) {
           // U+FF10 comes before U+1D7D8 in UTF-8 bytes, after its surrogates in UTF-16.
           lib.logReading("Weight", "2024-03-01", std::string("2024-03-01T08:00 \uFF10"), 80, "kg");
           lib.logReading("Weight", "2024-03-01", std::string("2024-03-01T08:00 \U0001D7D8"), 81, "kg");
           lib.logReading("Weight", "2024-03-01", std::string("2024-03-01T08:00"), 82, "kg");
         }},
        {"a meter's readings oldest first", QStringLiteral("Weight"),
         [=](MeasurementLibrary& lib) {
           for (int i = 0; i < 6; ++i)
             lib.healthSample(30 + i, "HKQuantityTypeIdentifierBodyMass", "Weight",
                              "2024-03-0" + std::to_string(1 + i / 2) + (i % 2 ? "T19:00:00Z" : "T07:00:00Z"),
                              80 + i, "kg");
         }},
        {"oldest first but for two readings of one time", QStringLiteral("Weight"),
         [=](MeasurementLibrary& lib) {
           lib.healthSample(40, "HKQuantityTypeIdentifierBodyMass", "Weight", "2024-03-01T07:00:00Z", 80,
                            "kg");
           lib.healthSample(41, "HKQuantityTypeIdentifierBodyMass", "Weight", "2024-03-02T07:00:00Z", 81,
                            "kg");
           lib.healthSample(42, "HKQuantityTypeIdentifierBodyMass", "Weight", "2024-03-02T07:00:00Z", 82,
                            "kg");
           lib.healthSample(43, "HKQuantityTypeIdentifierBodyMass", "Weight", "2024-03-03T07:00:00Z", 83,
                            "kg");
         }},
        {"a watch's many samples with logs at their times", QStringLiteral("Glucose"),
         [=](MeasurementLibrary& lib) {
           documents(lib);
           lib.result(a, {"Fasting glucose", "2021-06-01", 6.1, "mmol/L"});
           lib.logReading("Glucose", "2021-06-01", std::string("2021-06-01T00:00"), 6.1, "mmol/L");
           const QDateTime from(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
           // Samples are 25 minutes apart and start one minute past midnight. The minute of a
           // sample, 25 * i + 1, is never a multiple of 5 and so never falls on a midnight, which
           // keeps these samples apart from the midnight ones written below.
           auto sampleTime = [&from](int i) { return from.addSecs(i * 25 * 60 + 60).toString(Qt::ISODate); };
           // Log readings at the times of samples of the first span and of a middle one: the logs'
           // rows are read last, after every span.
           for (int i : {0, kManySamples / 2}) {
             // The log gets exactly the text of the sample's time, so the two rows tie on time as
             // it is written. The first sample has the value 5 like the log. The middle one has 5
             // + 10 / 10 = 6, so there the times agree and the values do not.
             const QString at = sampleTime(i);
             lib.logReading("Glucose", at.left(10).toStdString(), at.toStdString(), 5, "mmol/L");
           }
           // One transaction holds more than twenty thousand inserts, which would be far slower if
           // each were committed alone.
           lib.db().transaction([&] {
             std::int64_t key = 100;
             for (int i = 0; i < kManySamples; ++i)
               lib.healthSample(key++, "HKQuantityTypeIdentifierBloodGlucose", "Glucose",
                                sampleTime(i).toStdString(), 5 + (i % 30) / 10.0, "mmol/L", {},
                                i % 7 ? "Meter" : "Phone");
             // The spans part at the start of a day: each midnight holds samples of one time, some
             // of them copies of one another, which must stay in the order they were stored.
             for (int day = 0; day < 1100; ++day) {
               const std::string midnight = from.addDays(day).toString(Qt::ISODate).toStdString();
               // At each midnight the first two copies share the value 6.1 and come from two
               // devices, and the third has 7.0 from the first device. So equal times occur with
               // equal and with different values.
               for (int copy = 0; copy < 3; ++copy)
                 lib.healthSample(key++, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", midnight,
                                  copy == 2 ? 7.0 : 6.1, "mmol/L", {}, copy == 1 ? "Phone" : "Meter");
             }
           });
         }},
        {"a watch's many samples alone", QStringLiteral("Weight"),
         [=](MeasurementLibrary& lib) {
           const QDateTime from(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
           lib.db().transaction([&] {
             for (int i = 0; i < kManySamples + 500; ++i)
               lib.healthSample(100 + i, "HKQuantityTypeIdentifierBodyMass", "Weight",
                                from.addSecs(i * 23 * 60).toString(Qt::ISODate).toStdString(),
                                70 + (i % 40) / 10.0, "kg", {}, i % 5 ? "Scale" : "Phone");
           });
         }},
        {"a day stored as a number", QStringLiteral("Ferritin"),
         [=](MeasurementLibrary& lib) {
           documents(lib);
           lib.result(a, {"Ferritin", "2024-03-01", 30, "ug/L"});
           // The statement is written out here so that the day can be bound as an integer. A
           // number and a text compare differently in SQL than two texts do, and a reader that
           // turns both to text first would order them otherwise.
           lib.db().run(
               "INSERT INTO observations(doc_id, date, name, value_num, unit) VALUES (?, ?, ?, ?, ?)",
               {b, std::int64_t(20240301), std::string("Ferritin"), 31.0, std::string("ug/L")});
         }},
        {"a day that is not UTF-8", QStringLiteral("Ferritin"),
         [=](MeasurementLibrary& lib) {
           documents(lib);
           lib.result(a, {"Ferritin", "2024-03-01", 30, "ug/L"});
           // A lone 0xFF byte is no valid UTF-8 and becomes U+FFFD when decoded to a QString. The
           // third result has that very character in its date, so the two dates look the same to
           // the program while their bytes differ in the database.
           lib.result(b, {"Ferritin", "2024-03-\xff", 31, "ug/L"});
           lib.result(c, {"Ferritin", "2024-03-\xef\xbf\xbd", 32, "ug/L"});
         }},
    };
    // The text takes in source, detail, metadata, correction and sample key, because many rows in
    // these cases agree in day and value. With fewer fields two swapped rows could look the same
    // and a wrong order would pass.
    auto text = [](const MetricGroups& groups) {
      QStringList out;
      for (const MetricGroup group : groups) {
        QStringList rows;
        for (const MeasurementRow& r : group)
          rows.append(QStringList{r.docID, r.date, r.at, r.value ? QString::number(*r.value) : r.valueText,
                                  r.source, r.detail, r.name, r.unit, r.metadata, r.glucoseMealTime,
                                  r.healthSampleKey ? QString::number(*r.healthSampleKey) : QString()}
                          .join(QLatin1Char('|')));
        out.append(rows.join(QLatin1Char('+')));
      }
      return out;
    };
    for (const auto& test : cases) {
      MeasurementLibrary lib;
      test.fill(lib);
      std::string where = " WHERE name IN (";
      orvane::SQLParams params;
      // The metric stands for all names of its family that the library holds, so each gets a
      // placeholder: two members give "?,?". The names are bound as parameters and not put into
      // the statement, which keeps quotes in a name harmless to the syntax.
      for (const QString& member : MetricFamily::members(test.metric, lib.db())) {
        where += params.empty() ? "?" : ",?";
        params.emplace_back(member.toStdString());
      }
      const std::string sql = orvane::Clinical::measurementsNewestFirst("*", where + ")");
      std::vector<MeasurementRow> sorted;
      for (const orvane::Row& r : lib.db().query(sql, params)) sorted.push_back(MeasurementRow::from(r));
      // Guards against an empty comparison: with no rows, or with just one, any order would be
      // right and the case would prove nothing.
      QVERIFY2(sorted.size() >= 2, test.name);
      const QStringList expected = text(MetricData::fromRows(test.metric, sorted, false).groups);
      const QStringList loaded = text(MetricData::load(lib.db(), test.metric).groups);
      if (loaded != expected) {
        // The first group that differs: a watch's cases hold tens of thousands.
        qsizetype at = 0;
        while (at < std::min(loaded.size(), expected.size()) && loaded[at] == expected[at]) ++at;
        qWarning() << test.name << "group" << at << "of" << expected.size() << loaded.mid(at, 3)
                   << expected.mid(at, 3);
      }
      QVERIFY2(loaded == expected, test.name);
      // The same from the samples' kept series, read without a statement over the samples.
      orvane::HealthSeries::refresh(lib.db());
      bool readSamples = false;
      orvane::Database::observeStatements([&readSamples](std::string_view sql) {
        readSamples = readSamples || sql.find("FROM health_samples") != std::string_view::npos;
      });
      const QStringList kept = text(MetricData::load(lib.db(), test.metric).groups);
      // The observer refers to a local variable of this loop, so it has to be removed before the
      // variable goes out of scope. It would otherwise be called by the statements of the next
      // case.
      orvane::Database::observeStatements({});
      QVERIFY2(kept == expected, test.name);
      QVERIFY2(!readSamples, test.name);
    }
  }

  // Readings of one day without times rank equal in date and time: the later written is the later
  // reading. Every place that names a measurement's latest reading must name the same one, and the
  // detail's change is worked out from it. The results are written in one document, or in
  // documents whose ids run against the order of writing.
  void sameDayReadingsGiveOneLatest_data() {
    QTest::addColumn<bool>("severalDocuments");
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("shown");
    for (const bool several : {false, true}) {
      const QByteArray layout = several ? "several documents, " : "one document, ";
      QTest::newRow(layout + "list row") << several << "list"
                                         << "6.3 %";
      QTest::newRow(layout + "dashboard flagged result") << several << "dashboard"
                                                         << "6.3 %";
      QTest::newRow(layout + "detail latest") << several << "latest"
                                              << "6.3 %";
      QTest::newRow(layout + "detail change") << several << "change"
                                              << "\u22120.3 % since 6.6";
      QTest::newRow(layout + "visit summary key result") << several << "summary"
                                                         << "6.3 %";
      QTest::newRow(layout + "since last visit") << several << "sinceVisit"
                                                 << "6.3 % since 6.6";
    }
  }
  void sameDayReadingsGiveOneLatest() {
    QFETCH(bool, severalDocuments);
    QFETCH(QString, place);
    QFETCH(QString, shown);
    MeasurementLibrary lib;
    const std::string a = "aaaaaaaaaaaaaaaa", b = "bbbbbbbbbbbbbbbb", c = "cccccccccccccccc";
    lib.document(c, "Lab C");
    lib.document(b, "Lab B");
    lib.document(a, "Lab A");
    lib.result(a, {"HbA1c", "2024-01-10", 6.6, "%", "high"});
    // With several documents the last value goes into document a, which was stored last and has
    // the lowest id. A place that picks the latest by the document's id, or by the first row it
    // meets, would show one of the other three values.
    const std::string written[] = {c, b, c, a};
    const double values[] = {9.9, 8.8, 7.1, 6.3};
    for (int i = 0; i < 4; ++i)
      lib.result(severalDocuments ? written[i] : a, {"HbA1c", "2024-03-01", values[i], "%", "high"});

    const QDate today(2024, 6, 1);
    // A missing entry gives the word "missing", and a missing tile an empty one. The final
    // comparison then fails with a readable text, and nothing is read from an entry that is not
    // there.
    const auto entry = [&](const std::vector<Analyte>& entries) {
      for (const Analyte& e : entries)
        if (e.name == QLatin1String("HbA1c")) return e.latestText;
      return QStringLiteral("missing");
    };
    const auto tile = [&](const QString& title) {
      const auto tiles = MetricStatistics::tiles(MetricData::load(lib.db(), QStringLiteral("HbA1c")), {}, {},
                                                 QStringLiteral("all time"));
      for (const StatTileText& t : tiles)
        if (t.title == title) return t;
      return StatTileText{};
    };
    QString got;
    if (place == "list") {
      got = entry(Analyte::loadAll(lib.db()));
    } else if (place == "dashboard") {
      got = entry(Dashboard::flagged(Analyte::loadAll(lib.db()), today));
    } else if (place == "latest") {
      got = tile(QStringLiteral("Latest")).figure;
    } else if (place == "change") {
      const StatTileText change = tile(QStringLiteral("Change"));
      // The caption reads like "since 6.6 on 10 Jan 2024". Cutting it at " on " leaves the earlier
      // value and drops the date, which is not what this test is about.
      got = change.figure + QStringLiteral(" ") + change.caption.section(QStringLiteral(" on "), 0, 0);
    } else if (place == "summary") {
      const auto results = orvane::VisitSummary::latestResults(lib.db(), {"HbA1c"});
      if (!results.empty()) got = QString::fromStdString(results.front().value + " " + results.front().unit);
    } else if (place == "sinceVisit") {
      // The visit of 1 February lies between the January result and those of March, so January is
      // the state before and the latest March result the state after.
      for (const SinceVisit::Change& change :
           SinceVisit::compute(lib.db(), QStringLiteral("2024-02-01"), today).results)
        if (change.name == QLatin1String("HbA1c"))
          got = change.after + QStringLiteral(" since ") + change.before;
    }
    QCOMPARE(got, shown);
  }

  // Most Apple Health samples are counted from a lean read; the catalogue must come out as if every
  // row had been read whole and grouped. The library holds each case that needs the whole rows: a
  // hand-entered sample that repeats a document's result, samples sharing a time (with another
  // device, or the same value twice), a sample at a log reading's time, a reading in another unit,
  // partial dates, the glucose family over documents, logs and meters, and another person's result.
  void catalogueOfLeanSamplesMatchesWholeRows_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("numericCount");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("latestText");
    QTest::addColumn<bool>("hasDocs");
    QTest::addColumn<bool>("hasHealth");
    QTest::addColumn<int>("sparkSize");
    // Weight: the document and its hand-entered copy, two devices at one time, one value twice at
    // one time, the log and the sample at its time, each one result; the pounds are not charted
    // with the kilograms.
    QTest::newRow("weight") << "Weight" << 8 << 7 << "2024-03-05"
                            << "80.5 kg" << true << true << 7;
    // The five results are the document's fasting value, the three meter samples and the log
    // reading. Their days differ, so none of them join, and a corrected meal time changes the
    // context but not the count.
    QTest::newRow("glucose family") << "Glucose" << 5 << 5 << "2024-01-14"
                                    << "5.8 mmol/L" << true << true << 5;
    // The sparkline is cut to 28 points while the counts go on to 41, so its size cannot be used
    // as the number of results.
    QTest::newRow("meter only, two at one time") << "Resting heart rate" << 41 << 41 << "2023-02-09"
                                                 << "64 count/min" << false << true << 28;
    QTest::newRow("partial date folded") << "HbA1c" << 2 << 2 << "2024-02-15"
                                         << "5.6 %" << true << false << 2;
  }
  void catalogueOfLeanSamplesMatchesWholeRows() {
    QFETCH(QString, name);
    MeasurementLibrary lib;
    writeCatalogueCases(lib);
    // The comparison covers each entry of the library in all fields, whereas the checks after it
    // look at one entry. Those fixed numbers matter because two routes that share a mistake would
    // still agree with each other.
    const auto catalogue = Analyte::loadAll(lib.db());
    // Every row of the view read whole, as the catalogue was once built.
    QCOMPARE(catalogue, Analyte::fromRows(orvane::app::testing::wholeMeasurementRows(lib.db())));

    const auto entry =
        std::find_if(catalogue.begin(), catalogue.end(), [&](const Analyte& a) { return a.name == name; });
    QVERIFY(entry != catalogue.end());
    QTEST(entry->count, "count");
    QTEST(entry->numericCount, "numericCount");
    QTEST(entry->last.value_or(QString()), "last");
    QTEST(entry->latestText, "latestText");
    QTEST(entry->hasDocs, "hasDocs");
    QTEST(entry->hasHealth, "hasHealth");
    // QTEST fetches the expected value by column name and needs the same type on both sides, hence
    // the cast to int. The optional date above is turned into a plain string for the same reason.
    QTEST(static_cast<int>(entry->spark.size()), "sparkSize");
  }

  // A load through the cache reads Apple Health samples again only where what it kept no longer
  // stands for them: a change of records reads none, unless a sparkline charts samples beside a
  // changed result in their unit; a change of Apple Health data reads them again. Each load gives
  // the catalogue the whole rows give.
  void catalogueKeepsWhatSamplesGave() {
    using Change = std::function<void(MeasurementLibrary&)>;
    const std::string heartRate = "HKQuantityTypeIdentifierHeartRate";
    const std::string newDoc = "eeeeeeeeeeeeeeee";
    const struct {
      const char* name;
      Change change;
      bool readsSamples;
    } cases[] = {
        {"nothing", [](MeasurementLibrary&) {}, false},
        {"a result of a measurement without samples",
         [=](MeasurementLibrary& lib) {
           lib.result(newDoc, {"Ferritin", "2024-03-01", 30, "ug/L"});
         },
         false},
        {"an older result in another unit than the samples'",
         [=](MeasurementLibrary& lib) {
           lib.result(newDoc, {"Heart rate", "2023-05-15", 66, "bpm"});
         },
         false},
        {"the newest result, in another unit than the samples'",
         [=](MeasurementLibrary& lib) {
           lib.result(newDoc, {"Heart rate", "2025-01-01", 66, "bpm"});
         },
         false},
        {"a document found to be about someone else",
         [](MeasurementLibrary& lib) {
           // The document holds the clinic's weight and fasting glucose, both of which stand among
           // samples of the same metric. Once it is about someone else, its points leave those
           // sparklines, so the samples are needed again to draw them.
           lib.db().run("UPDATE documents SET about_other = 'sister' WHERE id = 'aaaaaaaaaaaaaaaa'");
         },
         true},
        {"a result charted among the samples",
         [=](MeasurementLibrary& lib) {
           lib.result(newDoc, {"Heart rate", "2023-05-15", 70, "count/min"});
         },
         true},
        {"a result charted among the samples corrected on its date",
         [](MeasurementLibrary& lib) {
           // Before the correction the document's 80.0 and the typed sample of the same day are
           // one result. At 84.5 they part, so the number of results changes as well as the line.
           lib.db().run(
               "UPDATE observations SET value_num = 84.5 WHERE doc_id = 'aaaaaaaaaaaaaaaa' AND name = "
               "'Weight'");
         },
         true},
        // Unlike the weight above, which a sample entered by hand repeats until the correction
        // parts them, this result is one point of the sparkline before and after.
        {"a result of its own among the samples corrected on its date",
         [](MeasurementLibrary& lib) {
           lib.db().run(
               "UPDATE observations SET value_num = 120 WHERE doc_id = 'bbbbbbbbbbbbbbbb' AND name = "
               "'Heart rate'");
         },
         true},
        {"a log reading at a lone sample's time",
         [](MeasurementLibrary& lib) {
           // The reading has the time, value and unit of sample 9, which until then was alone at
           // its moment. A sample that was counted without its whole row now has to be read in
           // full to be grouped with the log.
           lib.logReading("Weight", "2024-03-05", std::string("2024-03-05T07:00:00Z"), 80.5, "kg", "w.csv");
         },
         true},
        {"a sample added",
         [=](MeasurementLibrary& lib) {
           lib.healthSample(900, heartRate, "Heart rate", "2023-06-20T08:00:00Z", 58, "count/min");
         },
         true},
        {"the sample stored last deleted",
         [](MeasurementLibrary& lib) {
           // The highest key belongs to the second body temperature sample, so the end of the
           // table moves back. Noticing only added rows would miss this.
           lib.db().run("DELETE FROM health_samples WHERE key = (SELECT max(key) FROM health_samples)");
         },
         true},
        {"a meal time corrected", [](MeasurementLibrary& lib) { lib.mealCorrection(13, "after_meal"); },
         true},
        {"a day's average replaced",
         [=](MeasurementLibrary& lib) {
           lib.db().run("INSERT OR REPLACE INTO health_daily(date, type, value, unit) VALUES (?, ?, 90, ?)",
                        {std::string("2023-05-03"), heartRate, std::string("count/min")});
         },
         true},
        // Another program's changes inside the tables, which move no end of them.
        {"samples in the middle deleted and the newest changed by another program",
         [](MeasurementLibrary& lib) {
           // A second connection to the same file does the writing, so nothing the library's own
           // connection keeps track of records the change. The rows from 320 to 337 are in the
           // middle of the heart rate samples, and key 389 stays in place with a new value, so the
           // first and last keys are what they were.
           orvane::Database::open(*lib.db().sharedFile(), false)
               ->execute(
                   "DELETE FROM health_samples WHERE key BETWEEN 320 AND 337;"
                   "UPDATE health_samples SET value_num = 113.3 WHERE key = 389;");
         },
         true},
        {"a day's average in the middle changed by another program",
         [=](MeasurementLibrary& lib) {
           orvane::Database::open(*lib.db().sharedFile(), false)
               ->run("UPDATE health_daily SET value = 75 WHERE type = ? AND date = '2023-05-10'",
                     {heartRate});
         },
         true},
    };
    for (const auto& test : cases) {
      MeasurementLibrary lib;
      // Every case starts from a library and a cache of its own, so one change cannot hide or
      // cause reads in the next.
      writeCatalogueCases(lib);
      lib.document(newDoc, "Visit");
      lib.db().transaction([&] {
        // The fasting result entered by hand too: one result until its meal time says otherwise.
        lib.healthSample(13, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", "2024-01-10T07:30:00Z", 5.9,
                         "mmol/L", handEntered.toStdString());
        // A watch's heart rate with its daily averages, one reading beyond any number among them, and
        // a document's result in their unit on a day of them.
        lib.result("bbbbbbbbbbbbbbbb", {"Heart rate", "2023-05-20", 71, "count/min"});
        // Two samples a day, at 08:00 and 20:00 UTC, over the 45 days from 1 May to 14 June 2023.
        // The values run between 55 and 84, apart from an infinite one on the evening of 23 May
        // with i at 45. A daily average is written with each evening sample, so there is just one
        // for each day.
        for (int i = 0; i < 90; ++i) {
          const QDateTime at(QDate(2023, 5, 1).addDays(i / 2), QTime(i % 2 ? 20 : 8, 0), Qt::UTC);
          const double value = i == 45 ? std::numeric_limits<double>::infinity() : 55 + (i * 7) % 30;
          lib.healthSample(300 + i, heartRate, "Heart rate", at.toString(Qt::ISODate).toStdString(), value,
                           "count/min");
          if (i % 2)
            lib.healthDaily(heartRate, at.date().toString(Qt::ISODate).toStdString(), 60, "count/min");
        }
        // Times the database orders otherwise than the program: U+FF10 comes before U+1D7D8 in
        // UTF-8, after its surrogates in UTF-16.
        const std::string temperature = "HKQuantityTypeIdentifierBodyTemperature";
        lib.healthSample(500, temperature, "Body temperature", "2024-03-01T08:00 \uFF10", 36.6, "degC");
        lib.healthSample(501, temperature, "Body temperature", "2024-03-01T08:00 \U0001D7D8", 36.8, "degC");
      });
      HealthCatalogueCache cache;
      // The first load fills the cache and must already equal the catalogue made from whole rows.
      // The counter is checked to have moved, or the later comparison of counts would hold even if
      // it never counted at all.
      QCOMPARE(Analyte::loadAll(lib.db(), {}, &cache), orvane::app::testing::wholeCatalogue(lib.db()));
      const std::uint64_t read = cache.samplesRead();
      QVERIFY(read > 0);
      test.change(lib);
      const auto catalogue = Analyte::loadAll(lib.db(), {}, &cache);
      QVERIFY2(catalogue == orvane::app::testing::wholeCatalogue(lib.db()), test.name);
      // The counter only adds up over the loads, so a higher number after the second load means
      // that samples were read again. Comparing it with the expected flag fails both for a read
      // too many and for one left out.
      QVERIFY2((cache.samplesRead() > read) == test.readsSamples, test.name);
    }
  }

  // A library without one of the health tables must still show its document results. The forty
  // HbA1c values are a month apart, so none of them join: all 40 count, and the sparkline keeps 28
  // of them.
  void catalogueSurvivesMissingHealthTables() {
    MeasurementLibrary lib;
    lib.document("aaaaaaaaaaaaaaaa", "Lab");
    for (int i = 0; i < 40; ++i) {
      lib.result("aaaaaaaaaaaaaaaa",
                 {"HbA1c", QDate(2020, 1, 1).addDays(i * 30).toString(Qt::ISODate).toStdString(),
                  5.0 + i * 0.01, "%"});
    }
    lib.db().execute("DROP TABLE health_ecg;");
    const auto catalogue = Analyte::loadAll(lib.db());
    QCOMPARE(catalogue.size(), std::size_t(1));
    QCOMPARE(catalogue.front().spark.size(), 28);
    QCOMPARE(catalogue.front().numericCount, 40);
  }

  void sortAndNearest() {
    // Readings 0 and 2 share the value 5, reading 1 has no value, and readings 0 and 3 have no
    // source. Each sort below thus has a tie or a gap to deal with, and the ids in the input are
    // out of date order.
    QList<Reading> rows{reading(0, "2024-01-02", 5), reading(1, "2024-01-01", std::nullopt, "b"),
                        reading(2, "2024-01-03", 5, "a"), reading(3, "2024-01-04", 7)};
    auto ids = [](const QList<Reading>& list) {
      QList<int> out;
      for (const auto& r : list) out.append(r.id);
      return out;
    };
    // The flag in a sort key means ascending, so false puts the newest day first.
    QCOMPARE(ids(Readings::sorted(rows, {{Readings::Key::date, false}})), (QList<int>{3, 2, 0, 1}));
    // Ties keep their input order; a reading without a value sorts below every value.
    QCOMPARE(ids(Readings::sorted(rows, {{Readings::Key::value, true}})), (QList<int>{1, 0, 2, 3}));
    // Empty sources sort ahead of the named ones, and among themselves they keep the input order
    // 0, 3. Then follow a and b.
    QCOMPARE(ids(Readings::sorted(rows, {{Readings::Key::source, true}})), (QList<int>{0, 3, 2, 1}));
    // A later key orders what the first leaves tied.
    QCOMPARE(ids(Readings::sorted(rows, {{Readings::Key::value, true}, {Readings::Key::date, false}})),
             (QList<int>{1, 2, 0, 3}));
    // A click on a new column puts it in front and the older key behind it. The value column
    // starts ascending and a second click on it turns the direction, while the date column starts
    // with the newest first.
    const auto order = Readings::clicked({{Readings::Key::date, false}}, Readings::Key::value);
    QCOMPARE(order.front(), (Readings::SortKey{Readings::Key::value, true}));
    QCOMPARE(Readings::clicked(order, Readings::Key::value).front().ascending, false);
    // Back to the date column from another one: newest first again.
    QCOMPARE(Readings::clicked(order, Readings::Key::date).front(),
             (Readings::SortKey{Readings::Key::date, false}));
    // The moment lies halfway between 2 and 3 January, so both readings are equally far away. The
    // expected answer is place 0, the reading of 2 January. An empty list gives no place.
    const Instant between = (rows[0].date + rows[2].date) / 2;
    QCOMPARE(Readings::nearest(rows, between), std::optional<int>(0));
    QVERIFY(!Readings::nearest({}, between));
    QCOMPARE(Readings::coverage({}, false), QStringLiteral("No readings in this period"));
    // A month-dated result is a reading but no day; an undated one stays out of the line.
    Reading month = reading(4, "2023-11", 6);
    month.date = instantOf(*Fmt::chartDate(QStringLiteral("2023-11")));
    Reading undated = reading(5, "", std::nullopt);
    undated.date = distantPast;
    // Five of the six readings have a date. Four of these are full days and one only a month, so
    // the line says 5 readings on 4 days. As the first end is a month, both ends are written
    // without their day.
    QCOMPARE(Readings::coverage(rows + QList<Reading>{month, undated}, false),
             QStringLiteral("5 readings on 4 days (Nov 2023 – Jan 2024)"));
  }

  void coverageEnds_data() {
    QTest::addColumn<QStringList>("isos");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one day") << QStringList{"2025-03-14"} << false
                             << QStringLiteral("1 reading on 1 day (14 Mar 2025 – 14 Mar 2025)");
    QTest::newRow("days") << QStringList{"2025-03-01", "2025-03-10", "2025-03-10"} << false
                          << QStringLiteral("3 readings on 2 days (1 Mar 2025 – 10 Mar 2025)");
    // The days from 1 to 10 March are counted with both ends, which makes 10, and three of them
    // have data.
    QTest::newRow("per day") << QStringList{"2025-03-01", "2025-03-05", "2025-03-10"} << true
                             << QStringLiteral("3 days with data out of 10 (1 Mar 2025 – 10 Mar 2025)");
    // A month is placed mid-month on the chart, after a day early in it: both ends read as months.
    QTest::newRow("day then month") << QStringList{"2025-03-14", "2025-03"} << false
                                    << QStringLiteral("2 readings on 1 day (Mar 2025 – Mar 2025)");
    QTest::newRow("month then day") << QStringList{"2023-11", "2024-01-04"} << false
                                    << QStringLiteral("2 readings on 1 day (Nov 2023 – Jan 2024)");
    QTest::newRow("year and day") << QStringList{"2019", "2025-03-14"} << false
                                  << QStringLiteral("2 readings on 1 day (2019 – 2025)");
    // Neither date is a full day, so the number of days is 0 although there are two readings. The
    // coarser of the two dates sets the form of both ends, here the year.
    QTest::newRow("year and month") << QStringList{"2024-02", "2024"} << false
                                    << QStringLiteral("2 readings on 0 days (2024 – 2024)");
  }

  void coverageEnds() {
    QFETCH(QStringList, isos);
    QFETCH(bool, daily);
    QList<Reading> rows;
    for (const QString& iso : isos) {
      Reading r = reading(static_cast<int>(rows.size()), iso, 5);
      // The helper can only place full days, so the instant is replaced by the one the chart uses
      // for months and years. Coverage looks for the first and last reading by this instant, and
      // the text date decides how exactly they are written.
      r.date = instantOf(*Fmt::chartDate(iso));
      rows.append(r);
    }
    QFETCH(QString, expected);
    QCOMPARE(Readings::coverage(rows, daily), expected);
  }

  // Meter times carry their own offset: the reading lands on the instant they name.
  void meterTimesWithOffsets_data() {
    QTest::addColumn<QString>("at");
    QTest::addColumn<QDateTime>("utc");
    QTest::newRow("Z") << "2024-04-01T08:00:00Z" << QDateTime(QDate(2024, 4, 1), QTime(8, 0), Qt::UTC);
    // The offset is taken off to reach UTC: 08:00 at +02:00 is 06:00. The next form has no colon,
    // and 08:00 at +0530 is 02:30. With a negative offset, 22:15 at -03:00 becomes 01:15 on the
    // following day.
    QTest::newRow("+hh:mm") << "2024-04-01T08:00:00+02:00"
                            << QDateTime(QDate(2024, 4, 1), QTime(6, 0), Qt::UTC);
    QTest::newRow("+hhmm") << "2024-04-01T08:00:00+0530"
                           << QDateTime(QDate(2024, 4, 1), QTime(2, 30), Qt::UTC);
    QTest::newRow("-hh:mm, across midnight")
        << "2024-04-01T22:15:00-03:00" << QDateTime(QDate(2024, 4, 2), QTime(1, 15), Qt::UTC);
  }
  void meterTimesWithOffsets() {
    QFETCH(QString, at);
    QFETCH(QDateTime, utc);
    const std::vector<MeasurementRow> rows{row("m", "apple_health", at.left(10), 5.5, "mmol/L", "Meter", at)};
    const MetricData data = MetricData::fromRows(QStringLiteral("Glucose"), rows, false);
    const auto readings = data.readings(TimeRange::all, period());
    QCOMPARE(readings.size(), 1);
    // The table and the chart work out the instant of the same row, and both must reach the same
    // one. Otherwise a point picked on the chart would lead to no reading or to a wrong one.
    QCOMPARE(readings[0].date, instantOf(utc));
    QCOMPARE(data.series(TimeRange::all, MetricData::ColorBy::source, period()).front().points.front().date,
             instantOf(utc));
  }

  // The change is the latest minus the one before; a value exactly on an end of the target band
  // counts as within it only where the band includes that end.
  void statisticsTiles_data() {
    QTest::addColumn<QString>("band");  // "low|high|lowInclusive|highInclusive", "-" for no end
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<QString>("within");
    const QList<double> aroundLow{4.0, 3.9, 5.0};
    const QList<double> aroundHigh{7.0, 7.1, 5.0};
    QTest::newRow("at least") << "4|-|1|1" << aroundLow << "2 of 3 · 67%";
    QTest::newRow("more than") << "4|-|0|1" << aroundLow << "1 of 3 · 33%";
    QTest::newRow("at most") << "-|7|1|1" << aroundHigh << "2 of 3 · 67%";
    QTest::newRow("less than") << "-|7|1|0" << aroundHigh << "1 of 3 · 33%";
    QTest::newRow("both ends included") << "4|7|1|1" << QList<double>{4.0, 7.0, 7.1} << "2 of 3 · 67%";
  }
  void statisticsTiles() {
    QFETCH(QString, band);
    QFETCH(QList<double>, values);
    QFETCH(QString, within);
    const QStringList p = band.split(QLatin1Char('|'));
    // A dash stands for an open end and becomes an empty bound. The inclusive flag of an open end
    // is given as 1 in the rows but has no value it could apply to.
    const auto end = [](const QString& t) { return t == "-" ? std::nullopt : std::optional(t.toDouble()); };
    MetricData::Reference reference;
    reference.band = ReferenceBand::fromBounds({end(p[0]), end(p[1]), p[2] == "1", p[3] == "1"});
    // Newest first: the latest is 6.2, the one before 6.5.
    const std::vector<MeasurementRow> rows{row("new", "document", "2024-05-02", 6.2),
                                           row("old", "document", "2024-05-01", 6.5)};
    const MetricData data = MetricData::fromRows(QStringLiteral("Glucose"), rows, false);
    QVERIFY(data.isFamily);
    ChartSeries series;
    for (double v : values) {
      ChartPoint point;
      point.value = v;
      series.points.append(point);
    }
    // The change is taken from the metric's rows and the share within the target from the series
    // passed in, so the two parts of the test can use unrelated numbers. The rows have to be
    // glucose because this test expects the target tile of that family.
    const auto tiles =
        MetricStatistics::tiles(data, {SeriesValues::of(series)}, reference, QStringLiteral("all time"));
    const auto tile = [&tiles](const QString& title) {
      for (const StatTileText& t : tiles)
        if (t.title == title) return t;
      return StatTileText{};
    };
    // The figure has the minus sign U+2212 and not a hyphen, so code that searches or parses these
    // texts must expect that character.
    QCOMPARE(tile("Change").figure, QStringLiteral("\u22120.3 mmol/L"));
    QCOMPARE(tile("Change").caption, QStringLiteral("since 6.5 on 1 May 2024"));
    QCOMPARE(tile("Within target").figure, within);
  }

  void csvLayouts_data() {
    QTest::addColumn<QList<Reading>>("rows");
    QTest::addColumn<bool>("daily");
    QTest::addColumn<QString>("expected");

    // A date known to the month is written as it stands and not filled up to a day. The two links
    // go into one field joined by a bar, and the page is that of the link that has one. Quotes in
    // the context are doubled and the field is quoted.
    Reading linked = reading(0, "2024-03", 5.25);
    linked.unit = QStringLiteral("mmol/L");
    linked.flag = QStringLiteral("high");
    linked.context = QStringLiteral("said \"fasting\"");
    linked.refRange = QStringLiteral("3.9 - 5.5");
    linked.links = {{"Lab, March", "aaaaaaaaaaaaaaaa", 2}, {"Letter", "bbbbbbbbbbbbbbbb", std::nullopt}};
    // Texts that begin with an equals, minus or plus sign get an apostrophe in front, so that a
    // spreadsheet takes them as text and not as a formula. This holds for the result text, the
    // source here and the device name further down.
    Reading text = reading(1, "2024-02-01", std::nullopt, QStringLiteral("=HYPERLINK(\"x\")"));
    text.valueText = QStringLiteral("-positive");
    text.context = QStringLiteral("line\nbreak");
    Reading whole = reading(2, "2024-01-01", 120, QStringLiteral("Apple Health · Meter"));
    // The number differs from the text made by the helper, which shows that the number is what
    // gets written. As a true number, -120 keeps its minus sign without an apostrophe.
    whole.value = -120;
    whole.timeText = QStringLiteral("07:30");
    // Without a date text the day is taken from the instant, but the time column stays empty
    // because no time text is set. The value 0.123456 is rounded to 0.1235.
    Reading small = reading(3, "", 0.123456, QStringLiteral("+1 device"));
    small.date = instantOf(QDateTime(QDate(2024, 3, 31), QTime(1, 30)));
    QTest::newRow("per reading")
        << QList<Reading>{linked, text, whole, small} << false
        << QStringLiteral(
               "date,time,value,unit,flag,context,reference,series,source,page\n"
               "2024-03,,5.25,mmol/L,high,\"said \"\"fasting\"\"\",3.9 - 5.5,Documents,"
               "\"Lab, March | Letter\",2\n"
               "2024-02-01,,'-positive,,,\"line\nbreak\",,Documents,\"'=HYPERLINK(\"\"x\"\")\",\n"
               "2024-01-01,07:30,-120,,,,,Documents,Apple Health · Meter,\n"
               "2024-03-31,,0.1235,,,,,Documents,'+1 device,\n");

    // One reading with a second value is enough to switch the whole table to the layout with two
    // value columns. The reading without one leaves its field empty, so the columns stay in line.
    Reading systolic = reading(0, "2024-01-01", 128);
    systolic.secondary = 82.5;
    systolic.unit = QStringLiteral("mmHg");
    Reading alone = reading(1, "2024-01-02", 131);
    QTest::newRow("paired when one row has two values")
        << QList<Reading>{systolic, alone} << false
        << QStringLiteral(
               "date,time,systolic,diastolic,unit,context,series,source\n"
               "2024-01-01,,128,82.5,mmHg,,Documents,\n"
               "2024-01-02,,131,,,,Documents,\n");

    // A third is written as 0.3333 and the 1500 samples without a thousands separator, which could
    // be taken for a column break. The day without lowest, highest and samples gets three empty
    // fields.
    Reading day = reading(0, "2024-01-01", 2.5);
    day.low = 1.0 / 3;
    day.high = 7;
    day.count = 1500;
    Reading total = reading(1, "2024-01-02", 8000);
    QTest::newRow("per day") << QList<Reading>{day, total} << true
                             << QStringLiteral(
                                    "date,value,unit,lowest,highest,samples,series,source\n"
                                    "2024-01-01,2.5,,0.3333,7,1500,Documents,\n"
                                    "2024-01-02,8000,,,,,Documents,\n");
    // Some programs take a lone carriage return for the end of a line, so it needs quotes just as
    // a line feed does.
    Reading carriage = reading(0, "2024-01-01", 5);
    carriage.context = QStringLiteral("first\rsecond");
    QTest::newRow("a carriage return inside a field is quoted")
        << QList<Reading>{carriage} << false
        << QStringLiteral(
               "date,time,value,unit,flag,context,reference,series,source,page\n"
               "2024-01-01,,5,,,\"first\rsecond\",,Documents,,\n");
    // Without rows the header is still written, so the file has the same columns as a filled one.
    QTest::newRow("no rows") << QList<Reading>{} << true
                             << QStringLiteral("date,value,unit,lowest,highest,samples,series,source\n");
  }
  void csvLayouts() {
    QFETCH(QList<Reading>, rows);
    QFETCH(bool, daily);
    QFETCH(QString, expected);
    QCOMPARE(Readings::csv(rows, daily, false), expected);
  }

  void chartEventsOfMedications_data() {
    using orvane::Clinical::MedicationKind;
    QTest::addColumn<orvane::Clinical::Medication>("med");
    QTest::addColumn<QString>("expected");
    // The same object is changed from case to case. Each row stores a copy, so later changes do
    // not reach earlier rows, and it is made anew wherever the previous changes must not carry on.
    auto med = medication("Metformin");
    QTest::newRow("first recorded")
        << med << "med-Metformin-id | Metformin first recorded as taken | 2023-05-01 | first | 2";
    // The wording depends on whether a document states the start. If not, the date is only the
    // first day the medication is recorded as taken, and the marker says so.
    med.startStated = true;
    med.takenSource = orvane::Clinical::Source{"Letter", std::string("taken"), 5, std::nullopt};
    QTest::newRow("start stated, its own page")
        << med << "med-Metformin-id | Metformin started | 2023-05-01 | taken | 5";
    // The document of the taking is still preferred, but the page falls back to that of the first
    // mention. The marker thus shows document "taken" with page 2.
    med.takenSource->page.reset();
    QTest::newRow("taken source without page")
        << med << "med-Metformin-id | Metformin started | 2023-05-01 | taken | 2";
    med = medication("Metformin");
    med.isActive = false;
    // An expected empty text means no marker. Stopped medications, supplements and those without a
    // date of being taken are each left out, and each case changes just one of these conditions.
    QTest::newRow("stopped") << med << "";
    med = medication("Vitamin D");
    med.kind = MedicationKind::supplement;
    QTest::newRow("supplement") << med << "";
    med = medication("Metformin");
    med.takenFrom.reset();
    QTest::newRow("never said to be taken") << med << "";
  }

  void chartEventsOfMedications() {
    QFETCH(orvane::Clinical::Medication, med);
    QFETCH(QString, expected);
    const auto events = chartEvents({med}, {});
    QCOMPARE(events.isEmpty() ? QString() : describe(events.front()), expected);
    QVERIFY(events.size() <= 1);
  }

  void chartEventsInDateOrder() {
    auto later = medication("Ramipril");
    later.takenFrom = "2024-03-10";
    orvane::ImagingStudy study;
    study.id = "study";
    study.modality = "MR";
    study.studyDate = "2023-09-15";
    orvane::ImagingStudy undated;
    undated.id = "undated";
    // Both lists are passed out of date order and the markers come back as one list sorted by
    // date, with the study of September 2023 between the two medications. The study without a date
    // has no place on the time axis and is dropped.
    const auto events = chartEvents({later, medication("Metformin")}, {undated, study});
    QStringList order;
    for (const ChartAnnotation& a : events) order.append(a.id);
    QCOMPARE(order, (QStringList{"med-Metformin-id", "img-study", "med-Ramipril-id"}));
    QCOMPARE(events[1].studyID, std::optional<QString>(QStringLiteral("study")));
    QCOMPARE(events[1].icon, QStringLiteral("rotate.3d"));
  }

  void csvNumbersIgnoreTheLocale() {
    // The default locale belongs to the whole process, so it is remembered here and put back at
    // the end for the tests that follow.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Slovak));
    // Both the Qt and the C locale are given a decimal comma, since a number could be formatted
    // through either. If the machine lacks this locale the call changes nothing, and only the Qt
    // side is put to the test.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    QCOMPARE(Readings::numberText(5.4), QStringLiteral("5.4"));
    QCOMPARE(Readings::numberText(100), QStringLiteral("100"));
    // The value is smaller than the decimals that are written, and it must come out as a plain 0,
    // without an exponent or a row of zeros.
    QCOMPARE(Readings::numberText(0.00001), QStringLiteral("0"));
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(before);
    // A slash and a colon cannot stand in file names on every system, so each becomes a hyphen:
    // "Na/K" turns into "Na-K" and "10:00" into "10-00". Spaces and the longer dash of the period
    // are kept.
    QCOMPARE(Readings::suggestedFileName(QStringLiteral("Na/K"), QStringLiteral("1 Jan – 2 Feb 10:00")),
             QStringLiteral("Na-K 1 Jan – 2 Feb 10-00.csv"));
  }
};

// The main function is made without a graphical application, so the tests run where there is no
// display. The moc file is included below because the class with Q_OBJECT is defined in a source
// file and not in a header.
QTEST_GUILESS_MAIN(MeasurementsTest)
#include "measurements_test.moc"
