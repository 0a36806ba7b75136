// The chart core without widgets: values, reference bands, transforms, time ranges, domains,
// event clusters, ticks, the keyboard order, nearest points, stepping and the texts charts speak.
#include <QtTest>
#include <cmath>
#include <ctime>
#include <limits>

#include "charts/chart_types.h"
#include "charts/series_transforms.h"
#include "charts/time_range.h"
#include "charts/trend_chart_model.h"

using namespace orvane::app;

namespace {

using Bounds = ReferenceBand::Bounds;

// The date and time are read in the process's local zone, so the zone set in initTestCase decides
// which instant comes out. Instants count seconds, which is why the tests add multiples of
// kSecondsPerDay to them.
Instant at(int y, int m, int d, int hour = 0, int minute = 0) {
  return instantOf(QDateTime(QDate(y, m, d), QTime(hour, minute)));
}

// The id is worked out last, from the fields set so far. Fields that a test sets afterwards, such
// as a source or a flag, leave the id as it was.
ChartPoint point(Instant date, double value, std::optional<double> low = {},
                 std::optional<double> high = {}) {
  ChartPoint p;
  p.date = date;
  p.value = value;
  p.low = low;
  p.high = high;
  p.identify();
  return p;
}

ChartSeries series(const QString& name, QList<ChartPoint> points) {
  ChartSeries s;
  s.name = name;
  s.color = Qt::blue;
  s.points = std::move(points);
  return s;
}

// Values cycle through 5.0 to 5.6, so neighbouring points differ. The step is a multiple of 86400
// seconds, not of calendar days: a series that starts at midnight in January stands at 01:00 local
// time once summer time begins.
ChartSeries daily(const QString& name, Instant start, int count, double stepDays = 1) {
  QList<ChartPoint> points;
  for (int i = 0; i < count; ++i) points << point(start + i * stepDays * kSecondsPerDay, 5 + (i % 7) * 0.1);
  return series(name, points);
}

// Today is fixed by the callback, so ranges such as "last year" give the same dates whenever the
// tests run. The store is new and empty on every call, so no period leaks from one test into
// another.
CustomPeriod memoryPeriod(QDate today = QDate(2025, 6, 15)) {
  return CustomPeriod(std::make_unique<MemoryCustomPeriodStore>(), [today] { return today; });
}

ChartAnnotation marker(const QString& id, Instant date) {
  ChartAnnotation a;
  a.id = id;
  a.date = date;
  a.label = "Event " + id;
  a.icon = "pills";
  return a;
}

}  // namespace

Q_DECLARE_METATYPE(std::optional<Bounds>)
Q_DECLARE_METATYPE(CalendarUnit)

class ChartCoreTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this before the first test function and before the data functions, so the instants
  // in the data tables are already built in this zone.
  void initTestCase() {
    // A zone with summer time, so that day and week boundaries are local, not UTC.
    qputenv("TZ", "Europe/Prague");
    // The C library may have read the zone already; this makes it read TZ again.
    tzset();
  }

  // The id joins the fields with bars and leaves absent texts empty. Numbers are written with just
  // enough digits to read back as the same double, and whole numbers keep ".0", so equal readings
  // give equal ids.
  void pointIdentity() {
    ChartPoint p = point(kSecondsPerDay, 5.4);
    QCOMPARE(p.id, QString("86400.0|5.4||-1||"));
    QVERIFY(p.id.endsWith("|-1||"));
    // identify() keeps an id that is already there, so ids given from outside survive it.
    ChartPoint named = point(0, 1);
    named.id = "given";
    QCOMPARE(named.identify().id, QString("given"));
    // These rows fix the number format: 0.1 + 0.2 must not be shortened to 0.3, large instants
    // stay free of an exponent, and an exponent has a sign and at least two digits, as in
    // -1.5e-07.
    for (const auto& [number, text] : {std::pair{0.1 + 0.2, "0.30000000000000004"},
                                       {-3.0, "-3.0"},
                                       {0.0, "0.0"},
                                       {1717200000.0, "1717200000.0"},
                                       {1e21, "1e+21"},
                                       {-1.5e-7, "-1.5e-07"},
                                       {std::numeric_limits<double>::infinity(), "inf"}})
      QCOMPARE(identityNumber(number), QString(text));
  }

  // The match is case-sensitive: "high" flags a point and "High" does not. spokenTexts relies on
  // the same rule when it expects no flag to be spoken for "High".
  void flaggedIsExact() {
    ChartPoint p = point(0, 1);
    for (auto [flag, flagged] :
         {std::pair{"high", true}, {"low", true}, {"abnormal", true}, {"High", false}, {"normal", false}}) {
      p.flag = QString(flag);
      QCOMPARE(p.isFlagged(), flagged);
    }
  }

  void annotationsAndClusters() {
    ChartAnnotation a = marker("a", at(2024, 3, 12)), b = marker("b", at(2024, 3, 13));
    // The extra parentheses are needed because braces do not shield a comma from the preprocessor;
    // without them QCOMPARE would see three arguments. The next check has no comma inside its
    // braces and does without.
    QCOMPARE((AnnotationCluster{{a, b}}.id()), QString("a+b"));
    QCOMPARE(AnnotationCluster{{a}}.id(), QString("a"));
    QCOMPARE(AnnotationCluster::line(a), QString("Event a · 12 Mar 2024"));
    // The page is part of equality and of the hash, so the same event found on two pages stays two
    // entries in a set or hash. Having no page also differs from having page 1.
    ChartAnnotation pageOne = a, pageTwo = a;
    pageOne.page = 1;
    pageTwo.page = 2;
    QVERIFY(pageOne != pageTwo);
    QVERIFY(qHash(pageOne) != qHash(pageTwo));
    ChartAnnotation noPage = a;
    QVERIFY(noPage != pageOne);
    QCOMPARE(qHash(ChartAnnotation(a)), qHash(a));
  }

  // Bounds holds the lower bound, the upper bound, and then whether each of them is included. A
  // side without a bound still carries true, so "< 5.7" is expected as {none, 5.7, true, false};
  // the comparison covers that flag too.
  void bandParse_data() {
    QTest::addColumn<QString>("printed");
    QTest::addColumn<std::optional<Bounds>>("expected");
    const std::optional<Bounds> range = Bounds{3.5, 5.1, true, true};
    QTest::newRow("spaced hyphen") << "3.5 - 5.1" << range;
    QTest::newRow("decimal commas, en dash") << QString::fromUtf8("3,5–5,1") << range;
    QTest::newRow("to") << "3.5 to 5.1" << range;
    QTest::newRow("em dash") << QString::fromUtf8("3.5—5.1") << range;
    QTest::newRow("padded") << " \t3.5 - 5.1  " << range;
    // The lower bound must be strictly below the upper one. Reversed limits are not swapped, and
    // equal limits give no band.
    QTest::newRow("reversed") << "5.1 - 3.5" << std::optional<Bounds>();
    QTest::newRow("equal") << "4 - 4" << std::optional<Bounds>();
    // The whole text has to fit the pattern, apart from blanks around it. A trailing unit, a minus
    // sign or a capital "To" gives no band instead of a partly read one.
    QTest::newRow("unit after") << "3.5 - 5.1 mmol/L" << std::optional<Bounds>();
    QTest::newRow("negative") << "-1 - 1" << std::optional<Bounds>();
    QTest::newRow("capital To") << "3.5 To 5.1" << std::optional<Bounds>();
    QTest::newRow("word") << "negative" << std::optional<Bounds>();
    QTest::newRow("empty") << "" << std::optional<Bounds>();
    QTest::newRow("below") << "< 5.7" << std::optional<Bounds>(Bounds{{}, 5.7, true, false});
    QTest::newRow("at most sign") << QString::fromUtf8("≤5.7")
                                  << std::optional<Bounds>(Bounds{{}, 5.7, true, true});
    QTest::newRow("at most") << "<= 5.7" << std::optional<Bounds>(Bounds{{}, 5.7, true, true});
    QTest::newRow("above") << "> 60" << std::optional<Bounds>(Bounds{60, {}, false, true});
    QTest::newRow("at least sign") << QString::fromUtf8("≥ 60")
                                   << std::optional<Bounds>(Bounds{60, {}, true, true});
    QTest::newRow("at least") << ">=60" << std::optional<Bounds>(Bounds{60, {}, true, true});
    // Thousands grouping is not a decimal comma: no band rather than a band a thousand times too small.
    QTest::newRow("grouped thousands") << "150,000-400,000" << std::optional<Bounds>();
    QTest::newRow("grouped bound") << "> 1,500" << std::optional<Bounds>();
    // A leading zero settles the doubt about the comma: a grouped number does not start with 0, so
    // "0,125" is read as 0.125, while "150,000" above is refused.
    QTest::newRow("three decimals after zero")
        << "0,125-0,250" << std::optional<Bounds>(Bounds{0.125, 0.25, true, true});
  }

  void bandParse() {
    QFETCH(QString, printed);
    QFETCH(std::optional<Bounds>, expected);
    QCOMPARE(ReferenceBand::parse(printed), expected);
  }

  // text() writes a band in one fixed form whatever was printed: a sign, a space and the number
  // for one bound, or an en dash without spaces between two. A band without bounds gives an empty
  // text.
  void bandParseAbsentAndText() {
    QVERIFY(!ReferenceBand::parse(std::nullopt));
    // The parse result is dereferenced unchecked, so the helper may be given only texts that do
    // parse.
    auto text = [](const char* printed) {
      return ReferenceBand::fromBounds(*ReferenceBand::parse(QString::fromUtf8(printed))).text();
    };
    QCOMPARE(text("≥ 60"), QString::fromUtf8("≥ 60"));
    QCOMPARE(text("< 5.7"), QString("< 5.7"));
    QCOMPARE(text("3.5 - 5.1"), QString::fromUtf8("3.5–5.1"));
    QCOMPARE(text("> 60"), QString("> 60"));
    QCOMPARE(ReferenceBand{}.text(), QString());
  }

  // A NaN or infinite value removes the whole point, while a bad low or high is cleared and the
  // point stays. Of the four points here, those at 0 and 30 seconds remain, the second without its
  // spread.
  void nonFiniteValuesAreDropped() {
    ChartSeries s =
        series("s", {point(0, 1), point(10, NAN), point(20, INFINITY), point(30, 2, -INFINITY, NAN)});
    ChartSeries clean = finiteSeries(s);
    QCOMPARE(clean.points.size(), 2);
    QVERIFY(!clean.points[1].low && !clean.points[1].high);
    // Bucketing filters for itself, since it is given the raw series here. Both finite points fall
    // in January 1970, so one point remains with the mean (1 + 2) / 2 = 1.5.
    ChartSeries weekly = bucketed(s, CalendarUnit::month);
    QCOMPARE(weekly.points.size(), 1);
    QCOMPARE(weekly.points[0].value, 1.5);
    // A single NaN or infinity would spoil the minimum and maximum of the value axis. The prepared
    // series must therefore give the same domain as the two finite points alone.
    QCOMPARE(yDomain(drawnPoints(prepareSeries({s}, Smoothing::raw, false, false)), false, {}),
             yDomain({point(0, 1), point(30, 2)}, false, {}));
  }

  void bucketedByWeek() {
    // Sunday 23:00 and the next Monday 01:00 fall in different weeks.
    QList<ChartPoint> points{point(at(2024, 3, 10, 23), 4), point(at(2024, 3, 11, 1), 6)};
    ChartSeries s = bucketed(series("s", points), CalendarUnit::weekOfYear);
    QCOMPARE(s.points.size(), 2);

    // 12, 14 and 17 March 2024 are the Tuesday, Thursday and Sunday of the week that starts on
    // Monday 11 March, so these three readings share a bucket. The one on 2 April is alone in its
    // week.
    ChartPoint first = point(at(2024, 3, 12, 8), 4, 3.5, 4.5);
    first.source = "Apple Health";
    ChartPoint second = point(at(2024, 3, 14, 8), 5);
    second.source = "Apple Health";
    second.count = 2;
    ChartPoint third = point(at(2024, 3, 17, 20), 6, 5.5, 7);
    ChartPoint lone = point(at(2024, 4, 2, 9), 9);
    lone.flag = "high";
    lone.docID = "0123456789abcdef";
    // The latest reading is put first on purpose: the result has to come out in date order
    // whatever the order of the input. The day ranges set next must be gone afterwards.
    ChartSeries input = series("s", {lone, first, second, third});
    input.ranges = {ChartRange{0, 1, 2, 0}};
    ChartSeries weekly = bucketed(input, CalendarUnit::weekOfYear);
    QCOMPARE(weekly.points.size(), 2);
    QVERIFY(weekly.ranges.isEmpty());
    // The averaged point is dated to the start of its week and holds (4 + 5 + 6) / 3 = 5. It takes
    // the lowest low, 3.5, and the highest high, 7, and adds up the counts: 1 + 2 + 1 = 4.
    const ChartPoint& mean = weekly.points[0];
    QCOMPARE(mean.date, at(2024, 3, 11));
    QCOMPARE(mean.value, 5.0);
    QCOMPARE(*mean.low, 3.5);
    QCOMPARE(*mean.high, 7.0);
    QCOMPARE(mean.count, 4);
    QCOMPARE(mean.source, std::optional<QString>("Apple Health"));  // the third point names no source
    QCOMPARE(mean.bucket, std::optional(CalendarUnit::weekOfYear));
    // The id is built anew from the week's start, the mean and the common source, so it does not
    // clash with the id of a reading that went into the mean.
    QCOMPARE(mean.id, identityNumber(at(2024, 3, 11)) + "|5.0||-1|Apple Health|");
    // A flag, a document and a page belong to one reading and would be false for an average, so
    // they are cleared.
    QVERIFY(!mean.flag && !mean.docID && !mean.page);
    // A reading alone in its bucket is not turned into an average: it keeps its id, its own date
    // and its flag, and only the bucket is filled in.
    const ChartPoint& kept = weekly.points[1];
    QCOMPARE(kept.id, lone.id);
    QCOMPARE(kept.date, lone.date);
    QCOMPARE(kept.flag, lone.flag);
    QCOMPARE(kept.bucket, std::optional(CalendarUnit::weekOfYear));

    // Two different named sources in one bucket leave the mean without a source. A missing source,
    // as on the third point above, does not count as different.
    ChartPoint document = point(at(2024, 3, 13), 1);
    document.source = "Report";
    QVERIFY(!bucketed(series("s", {first, document}), CalendarUnit::month).points[0].source);
    QVERIFY(bucketed(series("s", {}), CalendarUnit::month).points.isEmpty());
  }

  // Keys are local midnights. On 31 March 2024 the clocks go forward, so 05:00 is just four hours
  // after midnight, and subtracting five hours would miss the key. 3 March is a Sunday, so its
  // week began on 26 February.
  void bucketKeys_data() {
    QTest::addColumn<CalendarUnit>("unit");
    QTest::addColumn<Instant>("date");
    QTest::addColumn<Instant>("key");
    QTest::newRow("day") << CalendarUnit::day << at(2024, 3, 31, 5) << at(2024, 3, 31);
    QTest::newRow("week across months") << CalendarUnit::weekOfYear << at(2024, 3, 3, 12) << at(2024, 2, 26);
    QTest::newRow("week on Monday") << CalendarUnit::weekOfYear << at(2024, 3, 4) << at(2024, 3, 4);
    QTest::newRow("month") << CalendarUnit::month << at(2024, 3, 31, 23) << at(2024, 3, 1);
    QTest::newRow("quarter") << CalendarUnit::quarter << at(2024, 8, 20) << at(2024, 7, 1);
  }

  void bucketKeys() {
    QFETCH(CalendarUnit, unit);
    QFETCH(Instant, date);
    QFETCH(Instant, key);
    QCOMPARE(intervalStart(date, unit), key);
  }

  void rollingWindow() {
    const Instant day0 = at(2024, 1, 1);
    ChartPoint a = point(day0, 1), b = point(day0 + 10 * kSecondsPerDay, 2),
               c = point(day0 + 40 * kSecondsPerDay, 6);
    a.source = "Lab";
    b.flag = "high";
    // The points are passed out of order and come back by date. Each reading yields one point, the
    // mean of the readings in the 30 days up to it: 1, then (1 + 2) / 2 = 1.5, then (2 + 6) / 2 =
    // 4, as day 0 is 40 days before the last.
    ChartSeries r = rolling(series("s", {c, a, b}), 30);
    QCOMPARE(r.points.size(), 3);
    QCOMPARE(r.points[0].value, 1.0);
    QCOMPARE(r.points[1].value, 1.5);
    QCOMPARE(r.points[2].value, 4.0);  // day 10 is exactly 30 days before day 40 and stays
    QCOMPARE(r.points[2].count, 2);
    // The source text names the averaging, with the reading's own source in front where it has
    // one. The flag is dropped, because it describes one reading and not the mean.
    QCOMPARE(r.points[0].source, std::optional<QString>("Lab · 30-day average"));
    QCOMPARE(r.points[1].source, std::optional<QString>("30-day average"));
    QVERIFY(!r.points[1].flag);
    QCOMPARE(r.points[2].id, c.id + "|rolling|2");
  }

  void thinnedAndSampled() {
    // The limit itself is allowed: 300 points pass untouched and 301 are averaged.
    ChartSeries exact = daily("s", at(2020, 1, 1), 300, 2);
    QCOMPARE(thinned(exact, 300).points.size(), 300);
    QVERIFY(!thinned(exact, 300).points.front().bucket);
    // Over two years, weeks bring 301 points down to about 105. Over ten years the readings are
    // some 12 days apart, so weeks would hardly thin them, while months leave about 120.
    ChartSeries twoYears = daily("s", at(2020, 1, 1), 301, 730.0 / 300);
    QCOMPARE(thinned(twoYears, 300).points.front().bucket, std::optional(CalendarUnit::weekOfYear));
    ChartSeries tenYears = daily("s", at(2010, 1, 1), 301, 3650.0 / 300);
    QCOMPARE(thinned(tenYears, 300).points.front().bucket, std::optional(CalendarUnit::month));
    // 700 months of readings give more than 600 monthly points: quarters instead.
    ChartSeries long_ = daily("s", at(1950, 1, 1), 700, 30.5);
    // 700 readings a month apart cover a little over 58 years, which makes about 234 quarters and
    // so fits the limit of 300.
    QCOMPARE(thinned(long_, 300).points.front().bucket, std::optional(CalendarUnit::quarter));

    ChartSeries thousand = daily("s", at(2020, 1, 1), 1000);
    // Sampling picks from the existing points instead of averaging. The first and last are always
    // among them, so the line still spans the whole period.
    ChartSeries picked = sampled(thousand, 400);
    QCOMPARE(picked.points.size(), 400);
    QCOMPARE(picked.points.front().id, thousand.points.front().id);
    QCOMPARE(picked.points.back().id, thousand.points.back().id);
    QCOMPARE(sampled(daily("s", 0, 400), 400).points.size(), 400);
    // A limit of 1 cannot hold both ends, so the series is returned as it is.
    QCOMPARE(sampled(thousand, 1).points.size(), 1000);
  }

  // A day gets a range mark when its readings differ. Two equal readings give none, since lowest
  // and highest would coincide.
  void dayRanges() {
    const Instant day = at(2024, 5, 2);
    ChartSeries same = withDayRanges(series("s", {point(day + 3600, 5), point(day + 7200, 5)}));
    QVERIFY(same.ranges.isEmpty());
    ChartSeries spread =
        withDayRanges(series("s", {point(day + 3600, 4), point(day + 7200, 6), point(day + 3 * 3600, 5),
                                   point(day + 2 * kSecondsPerDay, 1)}));
    // The readings at 01:00, 02:00 and 03:00 give one mark from 4 to 6, placed at 02:00, while its
    // day field holds local midnight. The single reading two days later gives no mark, and the
    // points themselves are left alone.
    QCOMPARE(spread.ranges.size(), 1);
    QCOMPARE(spread.ranges[0].low, 4.0);
    QCOMPARE(spread.ranges[0].high, 6.0);
    QCOMPARE(spread.ranges[0].date, day + 7200);
    QCOMPARE(spread.ranges[0].day, day);
    QCOMPARE(spread.points.size(), 4);
  }

  // Points in date order are read day by day in one pass; any other order is grouped. Both give
  // the same marks, days across a change of clock included.
  void dayRangesInAnyOrder() {
    QList<ChartPoint> points;
    const Instant start = at(2024, 3, 29);  // Prague moves its clocks on 31 March
    // A reading every five hours over 144 hours touches six local days, 29 March to 3 April. The
    // formula for the values makes the readings within a day differ, so every day gets a mark.
    for (int hour = 0; hour < 6 * 24; hour += 5) points << point(start + hour * 3600.0, 60 + (hour * 7) % 13);
    // 31 March has 23 hours in this zone, so 23.5 hours after its midnight the local clock shows
    // 00:30 on 1 April. Code that took every day as 86400 seconds would group this reading with
    // the wrong day.
    points << point(start + 2 * kSecondsPerDay + 23.5 * 3600, 99);  // the last hour of the short day
    std::stable_sort(points.begin(), points.end(),
                     [](const ChartPoint& a, const ChartPoint& b) { return a.date < b.date; });
    QList<ChartPoint> reversed(points.crbegin(), points.crend());
    // Marks are compared as sorted texts, because only their content has to agree between the two
    // orders, not their sequence. The loop at the end checks the sequence for points in date
    // order.
    auto marks = [](const ChartSeries& s) {
      QStringList texts;
      for (const ChartRange& r : s.ranges) texts << r.id() + QLatin1Char('|') + identityNumber(r.date);
      texts.sort();
      return texts;
    };
    const ChartSeries inOrder = withDayRanges(series("s", points));
    QCOMPARE(inOrder.ranges.size(), 6);
    QCOMPARE(marks(inOrder), marks(withDayRanges(series("s", reversed))));
    for (int i = 1; i < inOrder.ranges.size(); ++i)
      QVERIFY(inOrder.ranges[i - 1].day < inOrder.ranges[i].day);
  }

  // With two points there is no usual spacing to compare a break with, so even a year between them
  // stays one solid run. A series in one run keeps the plain id "s"; the ids get numbers once it
  // is split.
  void runsAndGaps() {
    const Instant start = at(2023, 1, 1);
    ChartSeries twoApart = series("s", {point(start, 1), point(start + 365 * kSecondsPerDay, 2)});
    ChartSeries::Runs two = runs(twoApart);
    QCOMPARE(two.solid.size(), 1);
    QCOMPARE(two.solid[0].id, QString("s"));
    QVERIFY(two.gaps.isEmpty());

    ChartSeries month = daily("s", start, 30);
    // The last daily reading is on day 29 and this one 70 days later. That breaks the line: the
    // late reading forms a run of its own, and the gap holds the two points on either side of the
    // break.
    month.points << point(start + (29 + 70) * kSecondsPerDay, 9);
    ChartSeries::Runs split = runs(month);
    QCOMPARE(split.solid.size(), 2);
    QCOMPARE(split.solid[0].id, QString("s-0"));
    QCOMPARE(split.solid[1].id, QString("s-1"));
    QCOMPARE(split.solid[1].points.size(), 1);
    QCOMPARE(split.gaps.size(), 1);
    QCOMPARE(split.gaps[0].id, QString("s-gap-0"));
    QCOMPARE(split.gaps[0].points.size(), 2);

    // The same late point moved to 50 days after the last daily reading is not yet a gap.
    month.points.back().date = start + (29 + 50) * kSecondsPerDay;
    QVERIFY(runs(month).gaps.isEmpty());
    // Readings regularly 30 days apart are no gaps. A pause of 151 days, just over five times that
    // spacing, is one.
    ChartSeries monthly = daily("s", start, 10, 30);
    QVERIFY(runs(monthly).gaps.isEmpty());
    monthly.points << point(monthly.points.back().date + 151 * kSecondsPerDay, 1);
    QCOMPARE(runs(monthly).gaps.size(), 1);
  }

  // The raw texts are matched exactly, case included: "Auto" is known and "auto" is not.
  void smoothingRawValues() {
    QCOMPARE(smoothingFromRaw("30-day rolling average"), std::optional(Smoothing::rolling));
    QCOMPARE(smoothingFromRaw("Auto"), std::optional(Smoothing::automatic));
    QVERIFY(!smoothingFromRaw("auto"));
    QCOMPARE(allSmoothings().size(), 5);
  }

  void timeRanges() {
    // Raw values are case-sensitive here too. An unknown or empty text gives no range rather than
    // a default one, so the caller has to choose a fallback.
    for (const char* raw : {"1m", "all", ""}) QVERIFY(!TimeRange::fromRaw(raw));
    CustomPeriod period = memoryPeriod();
    QCOMPARE(TimeRange::fromRaw("10Y")->value(), TimeRange::y10);
    QCOMPARE(TimeRange(TimeRange::y5).phrase(period), QString("last 5 years"));
    QCOMPARE(TimeRange(TimeRange::all).phrase(period), QString("all time"));
    // All time has no start, and a preset such as three months has no end date; further down, the
    // custom period supplies both.
    QVERIFY(!TimeRange(TimeRange::all).start(period));
    QVERIFY(!TimeRange(TimeRange::m3).endISO(period));
    // Presets step back by calendar months, not by 30 days: 15 March to 15 June 2025 is 16 + 30 +
    // 31 + 15 = 92 days.
    QCOMPARE(*TimeRange(TimeRange::m3).days(period), 92);
    QCOMPARE(TimeRange(TimeRange::y1).bucket(period), CalendarUnit::weekOfYear);
    QCOMPARE(*TimeRange(TimeRange::m1).start(period), at(2025, 5, 15));

    // With nothing stored: the year up to today, both ends counted.
    CustomPeriod leap = memoryPeriod(QDate(2024, 6, 1));
    QCOMPARE(leap.days().from, QDate(2023, 6, 1));
    QCOMPARE(leap.days().to, QDate(2024, 6, 1));
    // 1 June 2023 and 1 June 2024 are 366 days apart because of 29 February, and counting both
    // ends makes 367.
    QCOMPARE(*TimeRange(TimeRange::custom).days(leap), 367);
    QCOMPARE(TimeRange(TimeRange::custom).phrase(leap), QString::fromUtf8("1 Jun 2023 – 1 Jun 2024"));
  }

  void customPeriodStore() {
    CustomPeriod period = memoryPeriod();
    QSignalSpy changed(&period, &CustomPeriod::changed);
    // The days are given in reverse and must be stored in order. Both keys are written, yet
    // listeners hear a single change.
    period.set(QDate(2024, 5, 5), QDate(2024, 5, 1));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(period.store().value(CustomPeriod::fromKey), std::optional<QString>("2024-05-01"));
    QCOMPARE(period.store().value(CustomPeriod::toKey), std::optional<QString>("2024-05-05"));
    // The stamp has the length of a UUID written without braces. It changes with every set(), even
    // when the same two days are stored again as here, so it marks the write and not the dates.
    const QString stamp = period.stamp();
    QCOMPARE(stamp.size(), 36);
    period.set(QDate(2024, 5, 1), QDate(2024, 5, 5));
    QVERIFY(period.stamp() != stamp);
    const TimeRange custom(TimeRange::custom);
    QCOMPARE(custom.endISO(period), std::optional<QString>("2024-05-05"));
    QCOMPARE(*custom.start(period), at(2024, 5, 1));
    // The year is printed once when both days share it. The phrase further down spells out both
    // years because that period crosses New Year.
    QCOMPARE(custom.label(period), QString::fromUtf8("1 May – 5 May 2024"));

    // These writes go straight to the store and bypass set(), so nothing has put the days in
    // order. days() therefore has to order them again when it reads them.
    period.store().setValue(CustomPeriod::fromKey, "2024-01-05");
    period.store().setValue(CustomPeriod::toKey, "2023-12-20");
    QCOMPARE(period.days().from, QDate(2023, 12, 20));
    QCOMPARE(custom.phrase(period), QString::fromUtf8("20 Dec 2023 – 5 Jan 2024"));
    period.store().setValue(CustomPeriod::fromKey, "garbage");
    QCOMPARE(period.days().from, QDate(2022, 12, 20));  // a year before the stored last day
  }

  void customBucket_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<CalendarUnit>("unit");
    QTest::newRow("100 days") << 100 << CalendarUnit::day;
    QTest::newRow("101 days") << 101 << CalendarUnit::weekOfYear;
    QTest::newRow("400 days") << 400 << CalendarUnit::weekOfYear;
    QTest::newRow("401 days") << 401 << CalendarUnit::month;
  }

  void customBucket() {
    QFETCH(int, length);
    QFETCH(CalendarUnit, unit);
    CustomPeriod period = memoryPeriod();
    // Both ends count, so the last day is length - 1 days after the first: 100 days from 1 January
    // 2024 end on 9 April. That is the longest period still shown by day.
    period.set(QDate(2024, 1, 1), QDate(2024, 1, 1).addDays(length - 1));
    QCOMPARE(*TimeRange(TimeRange::custom).days(period), length);
    QCOMPARE(TimeRange(TimeRange::custom).bucket(period), unit);
  }

  void preparation() {
    ChartSeries eight = daily("s", at(2024, 1, 1), 8, 3);
    ChartSeries nine = daily("t", at(2024, 1, 1), 9, 3);
    // Eight points are too few to average and come back unchanged without a bucket; from nine on,
    // the chosen smoothing applies. Each series is judged by its own number of points.
    QList<ChartSeries> weekly = prepareSeries({eight, nine}, Smoothing::weekly, false, false);
    QCOMPARE(weekly[0].points.size(), 8);
    QVERIFY(!weekly[0].points[0].bucket);
    QCOMPARE(weekly[1].points.front().bucket, std::optional(CalendarUnit::weekOfYear));
    // The nine readings all lie in January and would shrink to one monthly point. With the third
    // argument set they all stay, so that argument overrides the chosen smoothing.
    QCOMPARE(prepareSeries({nine}, Smoothing::monthly, true, false)[0].points.size(), 9);
    ChartSeries many = daily("s", at(2020, 1, 1), 200);
    // Automatic smoothing leaves 200 readings alone, but with the fourth argument set the same
    // series is cut to fewer than 120 points.
    QCOMPARE(prepareSeries({many}, Smoothing::automatic, false, false)[0].points.size(), 200);
    QVERIFY(prepareSeries({many}, Smoothing::automatic, false, true)[0].points.size() < 120);
    // A rolling average has as many points as there are readings, so it does not thin the series
    // by itself; the 1000 points are sampled down to 400 afterwards.
    QCOMPARE(prepareSeries({daily("s", 0, 1000)}, Smoothing::rolling, false, false)[0].points.size(), 400);
    // An empty series is kept, so positions in the result still match positions in the input.
    QCOMPARE(prepareSeries({series("e", {})}, Smoothing::weekly, false, false).size(), 1);
  }

  void xDomains() {
    CustomPeriod period = memoryPeriod();
    const Instant now = at(2025, 6, 15, 12);
    // One reading has no extent of its own, so two days are added on either side, or 20 days when
    // the third argument is set.
    QList<ChartPoint> one{point(at(2024, 3, 10, 12), 1)};
    QCOMPARE(xDomain(one, TimeRange::all, false, period, now),
             (DateDomain{at(2024, 3, 8, 12), at(2024, 3, 12, 12)}));
    QCOMPARE(
        xDomain(one, TimeRange::all, true, period, now),
        (DateDomain{at(2024, 3, 10, 12) - 20 * kSecondsPerDay, at(2024, 3, 10, 12) + 20 * kSecondsPerDay}));
    // The reading lies 400 days back, before the start of a one-year range. The axis is widened to
    // reach it and still ends at now.
    QList<ChartPoint> old{point(now - 400 * kSecondsPerDay, 1)};
    QCOMPARE(xDomain(old, TimeRange::y1, false, period, now), (DateDomain{now - 400 * kSecondsPerDay, now}));
    // A custom period fills the axis from its first local midnight to the midnight after its last
    // day, so the whole of 31 March is visible although the only reading is from 5 March.
    period.set(QDate(2025, 3, 1), QDate(2025, 3, 31));
    QList<ChartPoint> early{point(at(2025, 3, 5), 1)};
    QCOMPARE(xDomain(early, TimeRange::custom, false, period, now),
             (DateDomain{at(2025, 3, 1), at(2025, 4, 1)}));
    // Without points the same two-day margin is laid around now, so the axis never has zero width.
    QCOMPARE(xDomain({}, TimeRange::all, false, period, now).lower, now - 2 * kSecondsPerDay);
  }

  void yDomains_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<bool>("bars");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("band");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    // A lone value gets a tenth of itself on either side: 50 gives 45 to 55.
    QTest::newRow("single value") << QList<double>{50} << false << ""
                                  << "" << 45.0 << 55.0;
    QTest::newRow("three values") << QList<double>{4.8, 5.5, 6.1} << false << ""
                                  << "" << 4.5 << 6.25;
    // A reference band close to the values widens the axis: the lower limit 3.9 pulls the bottom
    // from 4.5 down to 3.5. In the next row the limit 1.0 is too far away and would flatten the
    // curve, so the domain stays as without a band.
    QTest::newRow("band pulled in") << QList<double>{4.8, 5.5, 6.1} << false << ""
                                    << "3.9-5.6" << 3.5 << 6.5;
    QTest::newRow("far band left out") << QList<double>{4.8, 5.5, 6.1} << false << ""
                                       << "1.0-5.6" << 4.5 << 6.25;
    // Bars start at zero, because their length stands for the value.
    QTest::newRow("bars") << QList<double>{3000, 9000} << true << ""
                          << "" << 0.0 << 10000.0;
    // Equal zeros have no spread and a tenth of zero is zero, so a small fixed height keeps the
    // axis from collapsing.
    QTest::newRow("two zeros") << QList<double>{0, 0} << false << ""
                               << "" << 0.0 << 0.1;
    // For percentages the top stays just above 100, here at 102.5, although the axis reaches far
    // below the two values.
    QTest::newRow("percent capped") << QList<double>{99, 100} << false << "%"
                                    << "" << 82.5 << 102.5;
    QTest::newRow("negative") << QList<double>{-3, -1} << false << ""
                              << "" << -3.25 << -0.75;
    QTest::newRow("no points") << QList<double>{} << false << ""
                               << "" << 0.0 << 1.25;
  }

  void yDomains() {
    QFETCH(QList<double>, values);
    QFETCH(bool, bars);
    QFETCH(QString, unit);
    QFETCH(QString, band);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QList<ChartPoint> points;
    for (double v : values) {
      // The current size of the list serves as the day number, which spaces the points one day
      // apart.
      points << point(points.size() * kSecondsPerDay, v);
      points.back().unit = unit;
    }
    std::optional<ReferenceBand> reference;
    if (!band.isEmpty()) reference = ReferenceBand::fromBounds(*ReferenceBand::parse(band));
    const ValueDomain domain = yDomain(points, bars, reference);
    // The bounds come out of floating-point arithmetic, so they are compared with a small
    // tolerance. The message prints the domain actually found, which a plain QVERIFY would not
    // show.
    QVERIFY2(std::fabs(domain.lower - lower) < 1e-9 && std::fabs(domain.upper - upper) < 1e-9,
             qPrintable(QString("%1 to %2").arg(domain.lower).arg(domain.upper)));
  }

  void yDomainSpreadsWidenIt() {
    // Lows and highs of averaged points count; with bars only the values do.
    QList<ChartPoint> points{point(0, 5, 2, 9)};
    QVERIFY(yDomain(points, false, {}).upper >= 9);
    // For bars the high of 9 is ignored, and the value 5 plus a tenth gives 5.5.
    QCOMPARE(yDomain(points, true, {}).upper, 5.5);
  }

  void eventClusters() {
    const Instant start = at(2024, 1, 1);
    const DateDomain year{start, start + 365 * kSecondsPerDay};
    auto day = [&](double d) { return start + d * kSecondsPerDay; };
    // The markers are passed out of order and sorted by date first. "c" is five days from "b" but
    // ten from "a", the first of the cluster, and so starts a cluster of its own.
    QList<AnnotationCluster> clusters =
        visibleAnnotations({marker("c", day(10)), marker("a", day(0)), marker("b", day(5))}, year);
    QCOMPARE(clusters.size(), 2);
    QCOMPARE(clusters[0].id(), QString("a+b"));
    QCOMPARE(clusters[1].id(), QString("c"));
    // A chain of close events is measured from each cluster's first item.
    clusters = visibleAnnotations({marker("a", day(0)), marker("b", day(6)), marker("c", day(12))}, year);
    QCOMPARE(clusters.size(), 2);
    // Twelve events 20 days apart stay separate, and the one on day 400 lies outside the domain.
    // At most eight clusters are kept, the latest ones, so 0 to 3 drop out and "4" comes first.
    QList<ChartAnnotation> twelve;
    for (int i = 0; i < 12; ++i) twelve << marker(QString::number(i), day(20 + 20 * i));
    twelve << marker("outside", day(400));
    clusters = visibleAnnotations(twelve, year);
    QCOMPARE(clusters.size(), 8);
    QCOMPARE(clusters.front().id(), QString("4"));
    // Equal dates are ordered by id.
    QCOMPARE(visibleAnnotations({marker("z", day(1)), marker("m", day(1))}, year)[0].id(), QString("m+z"));
  }

  // Discs that would overlap alternate in height. At 365 days the limit is 3.5 % of the span,
  // about 12.8 days, so the second disc is raised above the first; the third stays down because
  // its neighbour is already up.
  void raisedDiscs() {
    const Instant start = at(2024, 1, 1);
    QList<AnnotationCluster> clusters;
    for (int i = 0; i < 3; ++i)
      clusters << AnnotationCluster{{marker(QString::number(i), start + i * 10 * kSecondsPerDay)}};
    QVERIFY(!raised(clusters, 0, 365));
    QVERIFY(raised(clusters, 1, 365));
    QVERIFY(!raised(clusters, 2, 365));
    QVERIFY(!raised(clusters, 1, 100));  // 10 days is more than 3.5 % of 100 days
  }

  void summaryAndEmptyState() {
    CustomPeriod period = memoryPeriod();
    QCOMPARE(accessibilitySummary({}, TimeRange::all, period), QString("Chart, no data"));
    ChartPoint a = point(at(2024, 3, 5), 5.25), b = point(at(2024, 3, 6), 1234.5);
    b.unit = "mg";
    // The later point is passed first: "latest" goes by date, not by position, and the unit comes
    // from that point. Thousands are set apart with a narrow no-break space, written as an escape
    // because it looks like an ordinary space.
    QCOMPARE(accessibilitySummary({b, a}, TimeRange::y1, period),
             QString::fromUtf8("Chart of 2 values, last year. Latest 1\u202F234.5 mg on 6 Mar 2024."));
    QCOMPARE(emptyMessage(TimeRange::m1, period), QString("No results in the past month."));
    QCOMPARE(emptyMessage(TimeRange::all, period), QString("No numeric results to chart."));
    period.set(QDate(2024, 3, 3), QDate(2024, 4, 12));
    QCOMPARE(emptyMessage(TimeRange::custom, period),
             QString::fromUtf8("No results in the 3 Mar – 12 Apr 2024."));
  }

  void keyboardOrderAndNearest() {
    const Instant d = at(2024, 1, 10);
    ChartSeries first = series("first", {point(d + 2 * kSecondsPerDay, 1), point(d, 2)});
    ChartSeries second = series("second", {point(d, 3), point(d + 5 * kSecondsPerDay, 4)});
    QList<ChartSeries> both{first, second};
    QList<HoverRef> order = ordered(both);
    // A reference holds the series and then the point's position in the unsorted list. The order
    // goes by date, with ties in series order: day 0 gives {0, 1} before {1, 0}, then day 2 and
    // day 5.
    QCOMPARE(order, (QList<HoverRef>{{0, 1}, {1, 0}, {0, 0}, {1, 1}}));
    QCOMPARE(nearest(d, both), std::optional(HoverRef{0, 1}));
    // Day 4 is one day from the point on day 5 and two from the one on day 2, so the nearer point
    // wins although it belongs to the second series.
    QCOMPARE(nearest(d + 4 * kSecondsPerDay, both), std::optional(HoverRef{1, 1}));
    QVERIFY(!nearest(std::nullopt, both));
    QVERIFY(!nearest(d, {series("e", {})}));

    // The indexed search answers like the linear rule, ties included.
    SeriesTimeIndex index;
    // The points lie on days 4, 0, 0, 2 and 1, partly unsorted and with one date twice. Offsets
    // 0.5, 1.5 and 3 are equally far from two dates, and -3 and 9 lie beyond the ends, where an
    // indexed search goes wrong most easily.
    QList<ChartSeries> tied{series("a", {point(d + 4 * kSecondsPerDay, 1), point(d, 1), point(d, 2)}),
                            series("b", {point(d + 2 * kSecondsPerDay, 1), point(d + kSecondsPerDay, 2)})};
    index.build(tied);
    for (double offset : {-3.0, 0.0, 0.5, 1.0, 1.5, 2.0, 3.0, 3.5, 4.0, 9.0}) {
      const Instant t = d + offset * kSecondsPerDay;
      QCOMPARE(index.nearest(t, tied), nearest(t, tied));
    }
  }

  // A target is a position in the keyboard order, where five points give 0 to 4. The columns hold
  // the current position, the day under the pointer, a relative step and an absolute position.
  void stepping_data() {
    QTest::addColumn<std::optional<int>>("keyIndex");
    QTest::addColumn<std::optional<double>>("anchorDay");
    QTest::addColumn<std::optional<int>>("by");
    QTest::addColumn<std::optional<int>>("to");
    QTest::addColumn<int>("target");
    using O = std::optional<int>;
    using D = std::optional<double>;
    QTest::newRow("first left selects newest") << O() << D() << O(-1) << O() << 4;
    QTest::newRow("first right selects newest") << O() << D() << O(1) << O() << 4;
    QTest::newRow("home") << O(3) << D() << O() << O(0) << 0;
    // The largest int is clamped to the last point, so End needs no knowledge of the number of
    // points.
    QTest::newRow("end") << O(0) << D() << O() << O(std::numeric_limits<int>::max()) << 4;
    QTest::newRow("left on oldest stays") << O(0) << D() << O(-1) << O() << 0;
    QTest::newRow("right on newest stays") << O(4) << D() << O(1) << O() << 4;
    // Days 0, 2, 2, 5, 9: from a hover on day 2 Right goes to the point after the first of day 2.
    QTest::newRow("from hover") << O() << D(2) << O(1) << O() << 2;
    // Day 6 is nearest to day 5 at position 3, and one step left gives 2. In the next row day 7 is
    // equally far from days 5 and 9, and the earlier one is taken.
    QTest::newRow("anchor between points") << O() << D(6) << O(-1) << O() << 2;
    QTest::newRow("anchor tie takes earlier") << O() << D(7) << O(0) << O() << 3;
    // A position left over from a longer list is discarded, not clamped and then stepped: the
    // result is the newest point, 4, and not 3.
    QTest::newRow("stale index replaced") << O(40) << D() << O(-1) << O() << 4;
  }

  void stepping() {
    QFETCH(std::optional<int>, keyIndex);
    QFETCH(std::optional<double>, anchorDay);
    QFETCH(std::optional<int>, by);
    QFETCH(std::optional<int>, to);
    QFETCH(int, target);
    const Instant d = at(2024, 1, 1);
    QList<ChartSeries> s{series("s", {point(d, 1), point(d + 2 * kSecondsPerDay, 2),
                                      point(d + 5 * kSecondsPerDay, 3), point(d + 9 * kSecondsPerDay, 4)}),
                         series("t", {point(d + 2 * kSecondsPerDay, 5)})};
    std::optional<Instant> anchor;
    if (anchorDay) anchor = d + *anchorDay * kSecondsPerDay;
    QCOMPARE(stepTarget(ordered(s), s, keyIndex, anchor, by, to), std::optional(target));
  }

  void steppingWithoutPoints() { QVERIFY(!stepTarget({}, {}, std::nullopt, std::nullopt, -1, std::nullopt)); }

  // Values are rounded to two decimals, and the parts follow a fixed order with commas between
  // them. The position, "3 of 12", is spoken only when it is passed.
  void spokenTexts() {
    ChartSeries s = series("Glucose", {});
    ChartPoint p = point(at(2024, 3, 5), 5.456);
    p.unit = "mmol/L";
    p.flag = "low";
    p.time = "07:30";
    p.context = "Before meal";
    QCOMPARE(
        spoken(p, s, 3, 12),
        QString(
            "5.46 mmol/L, flagged low in the document, 5 Mar 2024, 07:30, Before meal, Glucose, 3 of 12"));
    QCOMPARE(spoken(p, s),
             QString("5.46 mmol/L, flagged low in the document, 5 Mar 2024, 07:30, Before meal, Glucose"));
    // "High" is not an exact flag, and an empty unit or context is skipped without leaving a stray
    // comma. A point with its own source speaks that instead of the series name.
    p.flag = "High";
    p.unit.clear();
    p.time.reset();
    p.context = "";
    p.source = "Lab report";
    QCOMPARE(spoken(p, s), QString("5.46, 5 Mar 2024, Lab report"));
    ChartPoint week = point(at(2024, 3, 4), 6);
    week.bucket = CalendarUnit::weekOfYear;
    week.count = 7;
    QCOMPARE(spoken(week, s), QString("6, Week of 4 Mar 2024, average of 7 readings, Glucose"));
  }

  void dateTexts_data() {
    QTest::addColumn<std::optional<CalendarUnit>>("bucket");
    QTest::addColumn<QString>("text");
    QTest::newRow("reading") << std::optional<CalendarUnit>() << "4 Mar 2024";
    QTest::newRow("day") << std::optional(CalendarUnit::day) << "4 Mar 2024";
    QTest::newRow("week") << std::optional(CalendarUnit::weekOfYear) << "Week of 4 Mar 2024";
    QTest::newRow("month") << std::optional(CalendarUnit::month) << "March 2024";
    QTest::newRow("quarter") << std::optional(CalendarUnit::quarter) << "Quarter from Mar 2024";
  }

  void dateTexts() {
    QFETCH(std::optional<CalendarUnit>, bucket);
    QFETCH(QString, text);
    ChartPoint p = point(at(2024, 3, 4, 9), 1);
    p.bucket = bucket;
    QCOMPARE(dateText(p), text);
  }

  void ticks() {
    // The last argument is the largest number of ticks, and the ticks are round values inside the
    // domain. From 4.5 to 6.25 a step of 0.25 would give eight, so 0.5 is taken and gives four.
    QCOMPARE(valueTicks({4.5, 6.25}, 5), (QList<double>{4.5, 5, 5.5, 6}));
    QCOMPARE(valueTicks({0, 10000}, 5), (QList<double>{0, 2500, 5000, 7500, 10000}));
    QCOMPARE(valueTicks({-3.25, -0.75}, 3), (QList<double>{-3, -2, -1}));
    QCOMPARE(valueTicks({0, 0.1}, 3), (QList<double>{0, 0.05, 0.1}));

    // Long spans put their ticks on the first of a month. As the domain starts on 10 January, 1
    // January is outside it and must not appear.
    const DateDomain year{at(2024, 1, 10), at(2024, 12, 20)};
    QList<Instant> monthly = dateTicks(year, 6);
    QVERIFY(monthly.size() <= 6 && monthly.size() >= 3);
    for (Instant t : monthly) {
      QCOMPARE(localDay(t).day(), 1);
      QVERIFY(year.contains(t));
    }
    QList<Instant> days = dateTicks({at(2024, 3, 1), at(2024, 3, 5)}, 6);
    QCOMPARE(days.size(), 5);
    QCOMPARE(days.front(), at(2024, 3, 1));
    QList<Instant> years = dateTicks({at(2000, 6, 1), at(2024, 6, 1)}, 6);
    QVERIFY(years.size() <= 6);
    for (Instant t : years) QCOMPARE(localDay(t).dayOfYear(), 1);
    // Weekly ticks fall on Mondays, also when the domain starts mid-week.
    QCOMPARE(
        dateTicks({at(2024, 3, 6), at(2024, 4, 10)}, 6),
        (QList<Instant>{at(2024, 3, 11), at(2024, 3, 18), at(2024, 3, 25), at(2024, 4, 1), at(2024, 4, 8)}));
    // These ten weeks contain ten Mondays, more than the six ticks allowed, so some weeks are
    // skipped; the remaining ticks must still fall on Mondays.
    const QList<Instant> fortnights = dateTicks({at(2024, 3, 6), at(2024, 5, 15)}, 6);
    QVERIFY(fortnights.size() >= 3 && fortnights.size() <= 6);
    for (Instant t : fortnights) QCOMPARE(localDay(t).dayOfWeek(), 1);
  }

  // Both limits belong to the finer label: the year alone appears above 1500 days, and the month
  // with its year above 100 days.
  void tickLabels_data() {
    QTest::addColumn<double>("spanDays");
    QTest::addColumn<QString>("label");
    QTest::newRow("1501 days") << 1501.0 << "2024";
    QTest::newRow("1500 days") << 1500.0 << "Mar 24";
    QTest::newRow("101 days") << 101.0 << "Mar 24";
    QTest::newRow("100 days") << 100.0 << "5 Mar";
  }

  void tickLabels() {
    QFETCH(double, spanDays);
    QFETCH(QString, label);
    QCOMPARE(dateTickLabel(at(2024, 3, 5), spanDays), label);
  }

  void tooltipTexts() {
    ChartSeries s = series("HbA1c", {});
    // The main value keeps two decimals, while the spread has one and drops a trailing zero: 4.26
    // becomes 4.3 and 5.04 becomes 5. Without a source of its own the point shows the series name.
    ChartPoint avg = point(at(2024, 3, 4), 4.6512, 4.26, 5.04);
    avg.count = 3;
    avg.bucket = CalendarUnit::weekOfYear;
    avg.unit = "%";
    TooltipContent content = tooltipContent(avg, s, {});
    QCOMPARE(content.value, QString("4.65"));
    QCOMPARE(content.details, QStringList{QString::fromUtf8("Average of 3 readings · 4.3–5")});
    QCOMPARE(content.source, QString("HbA1c"));
    QVERIFY(content.hint.isEmpty());

    ChartPoint reading = point(at(2024, 3, 5), 7.2);
    reading.time = "08:15";
    reading.context = "";
    reading.flag = "high";
    reading.docID = "00000000000000aa";
    reading.refRange = "4.0-6.0";
    reading.original = "7,2";
    reading.source = "Lab report";
    content = tooltipContent(reading, s, {false, false, true, true});
    QCOMPARE(content.date, QString("5 Mar 2024, 08:15"));
    QCOMPARE(content.flag, std::optional<QString>("high"));
    QCOMPARE(content.details, (QStringList{"In the document: 7,2", "Reference: 4.0-6.0"}));
    // The hint depends on what a click can do. With both of the last two options set, one click
    // selects and a double click opens the page; with only the third set, a single click opens it.
    QCOMPARE(content.hint, QString("Click to select · double-click to open the page"));
    QCOMPARE(tooltipContent(reading, s, {false, false, true, false}).hint, QString("Click to open the page"));
    QCOMPARE(tooltipContent(reading, s, {false, true, true, true}).hint,
             QString("← → to step · Return opens the page · Esc to end"));
    // Without a document there is no page to open, so the hints drop that part, and a click leads
    // to the table instead.
    reading.docID.reset();
    QCOMPARE(tooltipContent(reading, s, {false, true, true, true}).hint, QString("← → to step · Esc to end"));
    QCOMPARE(tooltipContent(reading, s, {false, false, true, true}).hint,
             QString("Click to find it in the table"));
    // The compact form leaves out the hint and the reference range but keeps the original text
    // from the document.
    TooltipContent compact = tooltipContent(reading, s, {true, false, true, true});
    QVERIFY(compact.hint.isEmpty());
    QCOMPARE(compact.details, QStringList{"In the document: 7,2"});

    // A low without a high is half a spread, and then even the line about the average is left out.
    // With neither of them, as in the next point, the number of readings is still shown.
    ChartPoint noHigh = point(0, 1, 0.5);
    noHigh.count = 2;
    QVERIFY(tooltipContent(noHigh, s, {}).details.isEmpty());
    ChartPoint counted = point(0, 1);
    counted.count = 2;
    QCOMPARE(tooltipContent(counted, s, {}).details, QStringList{"Average of 2 readings"});
  }

  // The tooltip sits 10 pixels from the point and is placed from the nearer edge: x = 100 gives
  // 110 from the left, and x = 500 of 600 gives 600 - 500 + 10 = 110 from the right.
  void tooltipPlacements() {
    QCOMPARE(tooltipPlacement(100, 600), (TooltipPlacement{false, 110}));
    QCOMPARE(tooltipPlacement(500, 600), (TooltipPlacement{true, 110}));
    QCOMPARE(tooltipPlacement(190, 200), (TooltipPlacement{true, 20}));
    QCOMPARE(tooltipPlacement(20, 200), (TooltipPlacement{false, 30}));
    QCOMPARE(tooltipPlacement(100, 200).inset, 80.0);  // never beyond width − 120
  }

  void legend() {
    ChartSeries plain = series("a", {point(0, 1), point(kSecondsPerDay, 2)});
    // One plain series needs no legend. With two series their names are listed, even if one of
    // them has no points.
    QVERIFY(legendItems({plain}, false, {}).isEmpty());
    QList<LegendItem> two = legendItems({plain, series("b", {})}, false, {});
    QCOMPARE(two.size(), 2);
    QCOMPARE(two[1].text, QString("b"));

    ChartSeries spread = series("a", {point(0, 1, 0.5, 2)});
    spread.points[0].flag = "high";
    ReferenceBand band = ReferenceBand::fromBounds(Bounds{1, 2, true, true}, "Normal range 1–2");
    auto texts = [](const QList<LegendItem>& items) {
      QStringList t;
      for (const LegendItem& i : items) t << i.text;
      return t;
    };
    QCOMPARE(texts(legendItems({spread}, true, band)),
             (QStringList{"Flagged in the document", "Normal range 1–2"}));
    // Ten daily points followed by one on day 200 produce a gap in the line. Day 200 gets its
    // second, different reading only after the first withDayRanges call, so the range mark comes
    // from the second call.
    ChartSeries gapped = daily("g", 0, 10);
    gapped.points << point(200 * kSecondsPerDay, 1);
    gapped = withDayRanges(gapped);
    gapped.points << point(200 * kSecondsPerDay + 60, 3);
    gapped = withDayRanges(gapped);
    // Both series together bring out the full list in its fixed order: the names, the spread of
    // averages from "a", the day ranges and the gap from "g", and the flag from "a". In the call
    // above, the second argument suppresses the spread entry.
    QCOMPARE(texts(legendItems({spread, gapped}, false, std::nullopt)),
             (QStringList{"a", "g", QString::fromUtf8("Lowest–highest in each week or month"),
                          QString::fromUtf8("Lowest–highest on days with several readings"),
                          "Faint line: no results in between", "Flagged in the document"}));
  }

  // Every event has its own row, but the number is that of its cluster, counted from 1. "a" and
  // "b" share one disc on the chart and therefore both show 1.
  void eventKey() {
    QList<AnnotationCluster> clusters{AnnotationCluster{{marker("a", 0), marker("b", 1)}},
                                      AnnotationCluster{{marker("c", 100)}}};
    QList<EventKeyEntry> entries = eventKeyEntries(clusters);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].number, 1);
    QCOMPARE(entries[1].number, 1);
    QCOMPARE(entries[2].number, 2);
  }
};

// The main function creates a core application without a GUI, so the tests need no display. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(ChartCoreTest)
#include "chart_core_test.moc"
