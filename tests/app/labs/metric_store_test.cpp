// A sensor's years of readings as a metric holds them: every reading kept, in a few bytes each, its
// repeated texts once, and narrowing to a period or meal times sharing the rows instead of copying
// them; the chart of a period takes that period's readings and no more points than it can show.
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <vector>

#include "charts/time_range.h"
#include "core/store/database.h"
#include "kit/plural.h"
#include "model/labs/measurement_store.h"
#include "model/labs/metric_data.h"
#include "model/labs/metric_detail.h"
#include "model/readings.h"
#include "support/measurement_fixture.h"

using namespace orvane::app;
using orvane::app::testing::MeasurementLibrary;

namespace {

// Two years of a sensor every five minutes, ending yesterday (the periods count back from today).
constexpr int kSamples = 210'000;
constexpr int kEvery = 300;
constexpr int kDocuments = 40;

struct Fixture {
  MeasurementLibrary lib;
  QDateTime first;
  QDateTime last;
  int days = 0;
  std::vector<QString> sampleDays;  // each sample's day as stored
  // The i-th sample's time as stored: two zones, as a phone that travels writes them.
  QString stamp(int i) const {
    const QDateTime at = first.addSecs(static_cast<qint64>(i) * kEvery);
    return i % 5 ? at.toOffsetFromUtc(7200).toString(Qt::ISODate) : at.toString(Qt::ISODate);
  }
  QString documentDay(int d) const { return first.date().addDays(d * 17).toString(Qt::ISODate); }
  // The readings whose day (as stored) lies from `from` to `to`, both included.
  int readingsFrom(const QString& from, const QString& to = QStringLiteral("9999")) const {
    int count = 0;
    for (const QString& day : sampleDays)
      if (day >= from && day <= to) ++count;
    for (int d = 0; d < kDocuments; ++d)
      if (documentDay(d) >= from && documentDay(d) <= to) ++count;
    return count;
  }
};

Fixture& fixture() {
  static Fixture* made = [] {
    auto* f = new Fixture;
    f->last = QDateTime(QDate::currentDate().addDays(-1), QTime(23, 55), Qt::UTC);
    f->first = f->last.addSecs(-static_cast<qint64>(kSamples - 1) * kEvery);
    f->days = static_cast<int>(f->first.date().daysTo(f->last.date())) + 2;  // and a zone's day after
    MeasurementLibrary& lib = f->lib;
    lib.db().transaction([&] {
      for (int d = 0; d < kDocuments; ++d) {
        char id[17];
        std::snprintf(id, sizeof id, "%016x", d + 1);
        lib.document(id, "Laboratory report " + std::to_string(d));
        lib.result(id, {d % 2 ? "Fasting glucose" : "Glucose", f->documentDay(d).toStdString(),
                        5.0 + d / 10.0, "mmol/L", "", "3.9 - 5.5"});
      }
      std::vector<MeasurementLibrary::Sample> samples;
      samples.reserve(kSamples);
      for (int i = 0; i < kSamples; ++i) {
        const char* metadata = i % 7 == 0   ? R"({"HKBloodGlucoseMealTime":1})"
                               : i % 7 == 1 ? R"({"HKBloodGlucoseMealTime":2})"
                                            : "";
        const QString stamp = f->stamp(i);
        f->sampleDays.push_back(stamp.left(10));
        samples.push_back({i + 1, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", stamp.toStdString(),
                           4 + (i % 500) / 100.0, "mmol/L", metadata, i % 11 ? "Sensor" : "Phone"});
        if (i % 997 == 0) lib.mealCorrection(i + 1, "fasting");
      }
      lib.healthSamples(samples);
    });
    return f;
  }();
  return *made;
}

const MetricData& glucose() {
  static const MetricData* data =
      new MetricData(MetricData::load(fixture().lib.db(), QStringLiteral("Glucose")));
  return *data;
}

}  // namespace

class MetricStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { fixture(); }

  // Every reading is kept, each as a few numbers: its texts (days, names, units, devices, metadata,
  // documents) are kept once, and the columns that come together once per combination.
  void readingsAreHeldInFewBytes() {
    const MetricData& data = glucose();
    const MeasurementStore& store = data.groups.store();
    const int rows = kSamples + kDocuments;
    QCOMPARE(static_cast<int>(store.size()), rows);
    QCOMPARE(static_cast<int>(data.groups.size()), rows);
    // The days, the documents' ids, titles and days, and a handful of other texts.
    QVERIFY2(static_cast<int>(store.distinctTexts()) <= fixture().days + 3 * kDocuments + 20,
             qPrintable(QString::number(store.distinctTexts())));
    // Sensor and phone, three metadata texts, corrected or not; and the documents' results.
    QVERIFY2(store.distinctShapes() <= 12 + kDocuments, qPrintable(QString::number(store.distinctShapes())));
    // The rows and their grouping: under 64 bytes a reading, the tables included.
    const std::size_t bytes = data.groups.bytes();
    QVERIFY2(bytes < std::size_t(64) * rows, qPrintable(QStringLiteral("%1 bytes").arg(bytes)));
    // Kept compactly, read as stored: the newest reading and its moment.
    const StoredRow newest = data.groups.front().front();
    QCOMPARE(newest.source, QStringLiteral("apple_health"));
    QCOMPARE(newest.detail, (kSamples - 1) % 11 ? QStringLiteral("Sensor") : QStringLiteral("Phone"));
    QCOMPARE(newest.at(), fixture().stamp(kSamples - 1));
    QCOMPARE(*newest.value, 4 + ((kSamples - 1) % 500) / 100.0);
  }

  // A meal filter or a custom period keeps the numbers of its groups, not copies of their rows.
  void narrowingSharesTheRows() {
    const MetricData& data = glucose();
    const std::size_t whole = data.groups.bytes();
    const MetricData fasting = data.filtered({MealTime::fasting, MealTime::beforeMeal});
    QVERIFY(fasting.groups.size() > 0);
    QVERIFY(fasting.groups.size() < data.groups.size());
    QVERIFY(fasting.groups.bytes() - whole <= sizeof(std::uint32_t) * fasting.groups.size() + 64);
    auto period = std::make_unique<CustomPeriod>(std::make_unique<MemoryCustomPeriodStore>(),
                                                 [] { return QDate::currentDate(); });
    const QDate from = fixture().first.date().addDays(100), to = fixture().first.date().addDays(199);
    period->set(from, to);
    const MetricData hundredDays = data.scoped(TimeRange::custom, *period);
    QCOMPARE(static_cast<int>(hundredDays.groups.size()),
             fixture().readingsFrom(from.toString(Qt::ISODate), to.toString(Qt::ISODate)));
    QVERIFY(hundredDays.groups.bytes() - whole <= sizeof(std::uint32_t) * hundredDays.groups.size() + 64);
  }

  // The chart of a period takes its readings, drawn as few points as its pixels can show; the table
  // lists every reading of the period.
  void chartTakesItsPeriod_data() {
    QTest::addColumn<QString>("range");
    QTest::newRow("one year") << "1Y";
    QTest::newRow("all") << "All";
  }
  void chartTakesItsPeriod() {
    QFETCH(QString, range);
    const MetricData& data = glucose();
    MetricDetail::Choice choice;
    choice.range = *TimeRange::fromRaw(range);
    choice.colorBy = MetricData::ColorBy::source;
    choice.smoothing = Smoothing::automatic;
    choice.today = QDate::currentDate();
    const MetricDetail detail = MetricDetail::build(data, nullptr, choice);
    const auto start = choice.range.start(*choice.period());
    const QString from = start ? isoDay(*start) : QString();
    const int inPeriod = fixture().readingsFrom(from);
    QCOMPARE(static_cast<int>(detail.readings.size()), inPeriod);
    qsizetype drawn = 0;
    for (const ChartSeries& s : detail.series) {
      drawn += s.points.size();
      for (const ChartPoint& p : s.points)
        if (start) QVERIFY(p.date >= *start - 7 * 86400.0);  // a week's average starts at its week
    }
    QVERIFY2(drawn > 0 && drawn <= 2 * SmoothingLimits::fullAutomatic, qPrintable(QString::number(drawn)));
    // The statistics count the period's readings, not the whole series.
    const auto span = std::find_if(detail.tiles.begin(), detail.tiles.end(), [](const StatTileText& t) {
      return t.title == QStringLiteral("Lowest – highest");
    });
    QVERIFY(span != detail.tiles.end());
    QVERIFY2(span->caption.startsWith(Fmt::count(inPeriod) + QStringLiteral(" results")),
             qPrintable(span->caption));
  }

  // A sensor's samples are read in two halves side by side; what is read equals one whole read
  // (a connection inside a transaction has no second connection beside it: it reads them whole).
  void readSideBySideIsTheWholeRead() {
    const MetricData& data = glucose();
    std::optional<MetricData> whole;
    fixture().lib.db().transaction(
        [&] { whole.emplace(MetricData::load(fixture().lib.db(), QStringLiteral("Glucose"))); });
    QCOMPARE(data.groups.size(), whole->groups.size());
    QCOMPARE(data.unit, whole->unit);
    for (std::size_t g = 0; g < data.groups.size(); ++g) {
      const MetricGroup a = data.groups[g], b = whole->groups[g];
      QCOMPARE(a.size(), b.size());
      for (std::size_t k = 0; k < a.size(); ++k) {
        const StoredRow x = a[k], y = b[k];
        if (x.at() != y.at() || x.value != y.value || x.detail != y.detail || x.date != y.date ||
            x.metadata != y.metadata || x.healthSampleKey != y.healthSampleKey ||
            x.glucoseMealTime != y.glucoseMealTime)
          QFAIL(qPrintable(QStringLiteral("group %1, row %2: %3 %4 not %5 %6")
                               .arg(g)
                               .arg(k)
                               .arg(x.at(), x.detail, y.at(), y.detail)));
      }
    }
  }

  // The readings of two zones do not stand newest first as read: their first order in the table is
  // worked out with them, on the worker, so that the table shows them without sorting a year of
  // readings on the GUI thread; it is the order a sort by date gives.
  void tableOrderComesWithTheReadings() {
    MetricDetail::Choice choice;
    choice.range = TimeRange::all;
    choice.today = QDate::currentDate();
    const MetricDetail detail = MetricDetail::build(glucose(), nullptr, choice);
    const ReadingList& readings = detail.readings;
    QVERIFY(readings.newestFirst() || readings.newestFirstOrder());
    std::vector<int> expected(static_cast<std::size_t>(readings.size()));
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(),
                     [&readings](int a, int b) { return readings.date(a) > readings.date(b); });
    QVERIFY(Readings::sortedOrder(readings, {{Readings::Key::date, false}}) == expected);
  }
};

QTEST_GUILESS_MAIN(MetricStoreTest)
#include "metric_store_test.moc"
