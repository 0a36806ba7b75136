// Measurements at a meter's scale: tens of thousands of readings read from a library, grouped, and
// drawn as chart series, table rows, statistics, a reference range and trend cards. Everything they
// show is written out as text and compared, as a digest, with what the measurement layer gave when
// these outputs were first recorded: a faster road must not change a single point, row or tile.
// On a mismatch the part's text is written beside the test's temporary files to compare. The library
// is written, and each measurement loaded, once for the program; the rows are small enough that a
// share of them (see test_shard.cmake) stays well inside the time limits.
#include <QtTest>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <random>

#include "charts/series_transforms.h"
#include "charts/time_range.h"
#include "charts/trend_chart_model.h"
#include "core/clinical/clinical.h"
#include "core/store/database.h"
#include "model/dashboard.h"
#include "model/labs/measurement_catalogue.h"
#include "model/labs/measurement_reading.h"
#include "model/labs/metric_data.h"
#include "model/labs/metric_detail.h"
#include "model/labs/metric_statistics.h"
#include "model/readings.h"
#include "support/measurement_fixture.h"

using namespace orvane::app;
using orvane::app::testing::MeasurementLibrary;

namespace {

const QDate today(2024, 6, 30);

// Numbers exactly, optional values with a mark for absent ones.
QString n(double v) {
  return QString::number(v, 'g', 17);
}
template <class T>
QString opt(const std::optional<T>& v) {
  if (!v) return QStringLiteral("∅");
  if constexpr (std::is_same_v<T, QString>)
    return *v;
  else if constexpr (std::is_same_v<T, double>)
    return n(*v);
  else
    return QString::number(static_cast<qint64>(*v));
}

QString text(const MeasurementRow& r) {
  return QStringList{r.name,
                     r.date,
                     opt(r.value),
                     r.valueText,
                     r.unit,
                     r.source,
                     r.detail,
                     r.docID,
                     opt(r.page),
                     r.flag,
                     r.refRange,
                     r.at,
                     r.metadata,
                     r.unitOriginal,
                     opt(r.valueOriginal),
                     r.docDate,
                     opt(r.healthSampleKey),
                     r.glucoseMealTime}
      .join(QLatin1Char('|'));
}

QString text(const ChartPoint& p) {
  return QStringList{p.id,
                     n(p.date),
                     n(p.value),
                     opt(p.low),
                     opt(p.high),
                     QString::number(p.count),
                     p.unit,
                     opt(p.flag),
                     opt(p.source),
                     opt(p.docID),
                     opt(p.page),
                     opt(p.refRange),
                     opt(p.original),
                     p.bucket ? QString::number(static_cast<int>(*p.bucket)) : QStringLiteral("∅"),
                     opt(p.time),
                     opt(p.context)}
      .join(QLatin1Char('|'));
}

void write(QStringList& out, const QList<ChartSeries>& series) {
  for (const ChartSeries& s : series) {
    out << QStringLiteral("series %1 (%2), %3 points, %4 ranges")
               .arg(s.name, s.countNoun)
               .arg(s.points.size())
               .arg(s.ranges.size());
    for (const ChartPoint& p : s.points) out << text(p);
    for (const ChartRange& r : s.ranges)
      out << QStringList{r.id(), n(r.date), n(r.low), n(r.high), n(r.day)}.join(QLatin1Char('|'));
  }
}

QString text(const Reading& r) {
  QStringList links;
  for (const ReadingLink& l : r.links)
    links << l.title + QLatin1Char('@') + l.docID + QLatin1Char('@') + opt(l.page);
  return QStringList{QString::number(r.id),
                     n(r.date),
                     r.dateText,
                     r.iso,
                     r.timeText,
                     opt(r.value),
                     opt(r.secondary),
                     r.valueText,
                     r.unit,
                     r.series,
                     r.source,
                     links.join(QLatin1Char(';')),
                     r.context,
                     opt(r.flag),
                     r.refRange,
                     opt(r.low),
                     opt(r.high),
                     opt(r.count),
                     opt(r.glucoseSampleKey),
                     r.hasGlucoseCorrection ? QStringLiteral("corrected") : QString()}
      .join(QLatin1Char('|'));
}

void write(QStringList& out, const ReadingList& readings) {
  out << QStringLiteral("readings %1: %2").arg(readings.size()).arg(Readings::coverage(readings, false));
  const QStringList& contexts = readings.texts(Readings::Key::context);
  const QStringList& sources = readings.texts(Readings::Key::source);
  for (qsizetype i = 0; i < readings.size(); ++i) {
    const Reading r = readings.at(i);
    out << text(r);
    // What the table orders and finds rows by, without making them, must be what the rows say.
    if (readings.id(i) != r.id || readings.date(i) != r.date || readings.iso(i) != r.iso ||
        readings.value(i) != r.value || contexts[i] != r.context || sources[i] != r.source)
      out << QStringLiteral("row %1 is not what its list says of it").arg(i);
  }
}

QString text(const MetricData::Reference& ref) {
  QStringList out{
      ref.band ? QStringList{opt(ref.band->low), opt(ref.band->high), ref.band->lowInclusive ? "[" : "(",
                             ref.band->highInclusive ? "]" : ")", ref.band->caption,
                             ref.band->converted ? "converted" : "", ref.band->text()}
                     .join(QLatin1Char(' '))
               : QStringLiteral("no band"),
      ref.reason ? QString::number(static_cast<int>(*ref.reason)) : QStringLiteral("no reason"),
      opt(ref.text),
      ref.printedUnit,
      opt(ref.date),
      ref.isInterval ? QStringLiteral("interval") : QString(),
      ref.explanation()};
  return out.join(QLatin1Char('|'));
}

void write(QStringList& out, const QList<StatTileText>& tiles) {
  for (const StatTileText& t : tiles)
    out << QStringList{t.title,      t.figure, t.caption, opt(t.flag), t.figureIsProse ? "prose" : "",
                       t.explanation}
               .join(QLatin1Char('|'));
}

CustomPeriod& period() {
  static CustomPeriod* shared = [] {
    auto* made = new CustomPeriod(std::make_unique<MemoryCustomPeriodStore>(), [] { return today; });
    made->set(QDate(2023, 1, 1), QDate(2024, 3, 31));
    return made;
  }();
  return *shared;
}

// The periods everything shown is written out for.
const QList<TimeRange>& shownRanges() {
  static const QList<TimeRange> ranges{TimeRange::all, TimeRange::y1, TimeRange::m3, TimeRange::custom};
  return ranges;
}

// The parts of what is shown of a measurement: "loaded" (its groups, latest readings and
// reference), each period of shownRanges() by its raw value, and "details" (the detail the Labs
// screen builds).
QStringList shownParts() {
  QStringList parts{QStringLiteral("loaded")};
  for (TimeRange range : shownRanges()) parts << range.rawValue();
  return parts << QStringLiteral("details");
}

// Everything shown of one measurement in one of shownParts(), as lines of text. The parts in their
// order are the whole text.
QStringList shown(const MetricData& data, const QString& part) {
  QStringList out;
  if (part == QLatin1String("loaded")) {
    out << QStringLiteral("%1: %2 groups in %3 (%4)%5")
               .arg(data.name)
               .arg(data.groups.size())
               .arg(data.unit, data.unitKey, data.isFamily ? QStringLiteral(", a family") : QString());
    for (const auto& [unit, count] : data.otherUnits)
      out << QStringLiteral("other unit %1: %2").arg(unit).arg(count);
    for (const MetricGroup group : data.groups) {
      QStringList rows;
      for (const MeasurementRow& r : group) rows << text(r);
      out << rows.join(QStringLiteral(" + "));
    }
    const QMap<MealTime, int> meals = data.mealCounts();
    for (auto it = meals.begin(); it != meals.end(); ++it)
      out << QStringLiteral("meal %1: %2").arg(textOf(it.key())).arg(it.value());
    out << QStringLiteral("one meal group: %1").arg(data.oneMealGroup());
    out << QStringLiteral("latest: ") + (data.latest() ? text(*data.latest()) : QString()) + " " +
               MetricData::when(data.latest());
    out << QStringLiteral("previous: ") + (data.previous() ? text(*data.previous()) : QString()) + " " +
               MetricData::when(data.previous());
    out << QStringLiteral("reference: ") + text(data.reference());
  }

  CustomPeriod& custom = period();
  for (TimeRange range : shownRanges()) {
    if (part != range.rawValue()) continue;
    out << QStringLiteral("period %1").arg(range.rawValue());
    const QList<MetricData::ColorBy> colourings =
        data.isFamily ? QList{MetricData::ColorBy::source, MetricData::ColorBy::meal}
                      : QList{MetricData::ColorBy::source};
    for (MetricData::ColorBy colorBy : colourings) {
      const QList<ChartSeries> series = data.series(range, colorBy, custom);
      write(out, series);
      const MetricData scoped = data.scoped(range, custom);
      const auto reference = scoped.reference();
      out << QStringLiteral("scoped: %1 groups, ").arg(scoped.groups.size()) + text(reference);
      std::vector<SeriesValues> values;
      for (const ChartSeries& s : series) values.push_back(SeriesValues::of(s));
      write(out, MetricStatistics::tiles(scoped, values, reference, range.phrase(custom)));
    }
    write(out, data.readingList(range, custom));
    const Dashboard::TrendCard card = Dashboard::trendCard(data, range, custom);
    out << QStringList{card.name,        card.unit,
                       opt(card.latest), opt(card.latestFlag),
                       card.latestWhen,  card.latestDate,
                       card.change,      card.band ? card.band->caption : QStringLiteral("no band")}
               .join(QLatin1Char('|'));
    write(out, card.series);
  }

  // The detail as the Labs screen builds it, with each smoothing over the whole measurement and a
  // meal filter for the family.
  if (part != QLatin1String("details")) return out;
  for (Smoothing smoothing : allSmoothings()) {
    MetricDetail::Choice choice;
    choice.range = TimeRange::all;
    choice.colorBy = MetricData::ColorBy::meal;
    choice.smoothing = smoothing;
    choice.today = today;
    if (data.isFamily && smoothing == Smoothing::automatic)
      choice.meals = {MealTime::fasting, MealTime::beforeMeal};
    const MetricDetail detail = MetricDetail::build(data, nullptr, choice);
    out << QStringLiteral("detail %1: %2 groups, %3 %4, latest %5, health %6, dense %7, %8")
               .arg(rawValue(smoothing))
               .arg(detail.groupCount)
               .arg(detail.unit, detail.phrase, opt(detail.latestDate))
               .arg(detail.hasAppleHealth)
               .arg(detail.dense)
               .arg(detail.coverage);
    write(out, detail.series);
    write(out, detail.tiles);
    out << text(detail.reference);
    out << QStringLiteral("detail rows %1").arg(detail.readings.size());
  }
  return out;
}

// A library of three measurements that between them hold every kind of reading a measurement
// meets: a glucose family of 50,000 readings from meters (two devices, meal times, readings entered
// by hand, corrected meal times, other units, shared times), documents (partial dates, printed
// values, ranges, flags, texts, other units, another person's results) and logs (with and without
// times); a heart rate with daily averages; a weight whose readings all come oldest first.
void writeLibrary(MeasurementLibrary& lib) {
  std::mt19937 random(20240630);
  auto pick = [&random](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  const QDateTime end(QDate(2024, 6, 29), QTime(21, 0), Qt::UTC);
  lib.db().transaction([&] {
    // Documents and their glucose results.
    for (int d = 0; d < 120; ++d) {
      char id[17];
      std::snprintf(id, sizeof id, "%016x", d + 1);
      lib.document(id, "Laboratory report " + std::to_string(d % 40), d % 37 == 5 ? "mother" : "");
    }
    const char* names[] = {"Fasting glucose", "Glucose", "Glucose 2h postprandial", "Glucose (preprandial)"};
    const char* ranges[] = {"3.9 - 5.5", "< 7.8", "n/a", "", "depends on the meal", "70-99", "—"};
    for (int r = 0; r < 2'400; ++r) {
      char id[17];
      std::snprintf(id, sizeof id, "%016x", pick(120) + 1);
      const QDate day = end.date().addDays(-pick(1'400));
      std::string date = day.toString(Qt::ISODate).toStdString();
      if (r % 41 == 0) date = date.substr(0, 7);
      if (r % 97 == 0) date = date.substr(0, 4);
      if (r % 211 == 0) date.clear();
      MeasurementLibrary::Result result;
      result.name = names[pick(4)];
      result.date = date;
      const bool mg = r % 9 == 0;
      const double mmol = 3.5 + pick(600) / 100.0;
      result.value = mg ? std::round(mmol * 18) : mmol;
      result.unit = mg ? "mg/dL" : (r % 53 == 0 ? "" : "mmol/L");
      if (mg && r % 2 == 0) {
        // Converted on reading: the stored value is in the charted unit.
        result.normalized = mmol;
        result.normalizedUnit = "mmol/L";
      }
      if (r % 23 == 0) result.valueText = "<" + std::to_string(static_cast<int>(mmol));
      if (r % 29 == 0) result.valueText = QString::number(mmol).replace('.', ',').toStdString();
      if (r % 61 == 0) result.value.reset(), result.valueText = "see note";
      result.refRange = ranges[pick(7)];
      result.flag = mmol > 7 ? "high" : (mmol < 3.9 ? "low" : (r % 5 ? "" : "normal"));
      if (r % 7 == 0) result.page = 1 + pick(4);
      lib.result(id, result);
      // The same result printed again in another document, now and then.
      if (r % 17 == 0) {
        std::snprintf(id, sizeof id, "%016x", pick(120) + 1);
        lib.result(id, result);
      }
    }
    // Log readings, some typed into Apple Health by hand as well.
    std::int64_t key = 0;
    std::vector<MeasurementLibrary::Sample> healthRows;
    for (int i = 0; i < 2'000; ++i) {
      const QDateTime at = end.addSecs(-static_cast<qint64>(pick(1'300 * 24)) * 3600);
      const double value = 4 + pick(500) / 100.0;
      const std::string day = at.date().toString(Qt::ISODate).toStdString();
      const bool timed = i % 3 != 0;
      lib.logReading(i % 5 ? "Glucose" : "Fasting glucose", day,
                     timed ? std::optional(at.toString("yyyy-MM-ddTHH:mm").toStdString()) : std::nullopt,
                     value, "mmol/L", i % 2 ? "glucose-log.csv" : "/home/me/logs/sugar.csv");
      if (i % 11 == 0)
        healthRows.push_back(
            {++key, "HKQuantityTypeIdentifierBloodGlucose", "Glucose",
             at.addSecs(60).toString(Qt::ISODate).toStdString(), value, "mmol/L",
             i % 22 ? R"({"HKWasUserEntered":1})" : R"({"HKBloodGlucoseMealTime":2,"HKWasUserEntered":1})",
             "Phone"});
    }
    // A meter's readings, newest last, about every forty minutes.
    const int samples = 50'000 - 2'400 - 2'400 / 17 - 2'000 - 2'000 / 11;
    for (int i = samples - 1; i >= 0; --i) {
      const QDateTime at = end.addSecs(-2'400LL * i - pick(600));
      const int offset = i % 3 == 0 ? 0 : (i % 3 == 1 ? 1 : 2);
      const std::string stamp = offset == 0
                                    ? at.toString(Qt::ISODate).toStdString()
                                    : at.toOffsetFromUtc(offset * 3600).toString(Qt::ISODate).toStdString();
      const double value = (i % 97 == 0) ? 60 + pick(100) : 4 + pick(700) / 100.0;
      std::string metadata;
      switch (pick(8)) {
        case 0:
          metadata = R"({"HKBloodGlucoseMealTime":1})";
          break;
        case 1:
          metadata = R"({"HKBloodGlucoseMealTime":"2"})";
          break;
        case 2:
          metadata = R"({"HKBloodGlucoseMealTime":2,"HKWasUserEntered":1})";
          break;
        case 3:
          metadata = R"({"HKMetadataKeySyncVersion":3})";
          break;
        default:
          break;
      }
      healthRows.push_back({++key, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", stamp, value,
                            i % 97 == 0 ? "mg/dL" : "mmol/L", metadata, i % 9 == 0 ? "Phone" : "Meter"});
      if (i % 31 == 0) lib.mealCorrection(key, i % 2 ? "fasting" : "after_meal");
      if (i % 401 == 0)  // another device at the same moment
        healthRows.push_back(
            {++key, "HKQuantityTypeIdentifierBloodGlucose", "Glucose", stamp, value, "mmol/L", "", "Watch"});
    }

    // A heart rate: samples, daily averages and a few documents.
    for (int i = 12'000 - 1; i >= 0; --i) {
      const QDateTime at = end.addSecs(-1'800LL * i);
      healthRows.push_back({++key, "HKQuantityTypeIdentifierHeartRate", "Heart rate",
                            at.toOffsetFromUtc(3600).toString(Qt::ISODate).toStdString(), 55.0 + pick(60),
                            "count/min", i % 10 ? "" : R"({"HKMetadataKeyHeartRateMotionContext":1})",
                            "Watch"});
    }
    for (int d = 0; d < 400; ++d)
      lib.healthDaily("HKQuantityTypeIdentifierHeartRate",
                      end.date().addDays(-d).toString(Qt::ISODate).toStdString(), 60 + pick(300) / 10.0,
                      "count/min");
    for (int r = 0; r < 60; ++r)
      lib.result("0000000000000001",
                 {"Heart rate", end.date().addDays(-pick(2'000)).toString(Qt::ISODate).toStdString(),
                  50.0 + pick(40), r % 13 ? "bpm" : "/min", "", r % 3 ? "60 - 100" : ""});

    // A weight: a scale's readings strictly oldest first, and two documents in pounds.
    for (int i = 0; i < 6'000; ++i)
      healthRows.push_back({++key, "HKQuantityTypeIdentifierBodyMass", "Weight",
                            QDateTime(QDate(2019, 1, 1), QTime(7, 0), Qt::UTC)
                                .addSecs(i * 23'000LL)
                                .toString(Qt::ISODate)
                                .toStdString(),
                            70 + pick(1'500) / 100.0, "kg", "", "Scale"});
    lib.healthSamples(healthRows);
    lib.result("0000000000000002", {"Weight", "2023-03-01", 80.2, "kg", "", "", "", std::nullopt, "", 1});
    lib.result("0000000000000003",
               {"Weight", "2023-04-01", 36.4, "kg", "", "60 - 80", "", 36.4, "kg", std::nullopt});
  });
}

// What loading decides: the groups with their rows in order, the charted unit, the latest readings.
QStringList loadedText(const MetricData& data) {
  QStringList out{data.name, data.unit, data.unitKey};
  for (const auto& [unit, count] : data.otherUnits) out << unit + QLatin1Char(':') + QString::number(count);
  for (const MetricGroup group : data.groups) {
    QStringList rows;
    for (const MeasurementRow& r : group) rows << text(r);
    out << rows.join(QStringLiteral(" + "));
  }
  out << (data.latest() ? text(*data.latest()) : QString())
      << (data.previous() ? text(*data.previous()) : QString());
  return out;
}

MeasurementLibrary& library() {
  static MeasurementLibrary* lib = [] {
    auto* made = new MeasurementLibrary;
    writeLibrary(*made);
    return made;
  }();
  return *lib;
}

// A measurement of the library as loaded, once for the program: the rows that show what loading
// gives load it again each.
const MetricData& loaded(const QString& name) {
  static std::map<QString, MetricData> made;
  auto it = made.find(name);
  if (it == made.end()) it = made.emplace(name, MetricData::load(library().db(), name)).first;
  return it->second;
}

QStringList seriesText(const QList<ChartSeries>& series) {
  QStringList out;
  write(out, series);
  return out;
}

}  // namespace

class MetricScaleTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    qputenv("TZ", "Europe/Prague");
    tzset();
  }

  // Each measurement's text in its parts (see shown()), each part a row of its own: together they
  // are the text first recorded whole.
  void derivedOutputsStayAsRecorded_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("part");
    QTest::addColumn<int>("groups");
    QTest::addColumn<QString>("digest");
    const struct {
      const char* name;
      int groups;
      std::array<const char*, 6> digests;  // of the parts, in the order of shownParts()
    } recorded[] = {
        {"Glucose",
         49'800,
         {
             "494065adbc0d57347ac9d22456be28801c6dd51a44d708c619f938725ee058fb",  // loaded
             "32bfba83e27dc7ff419e4844148160c32e31017689aa2f8d6a632ed3d6d7f068",  // All
             "92dd4aa680ae16c70aedd0a75bcc2bb135d38e1a457f8f6942698b1e415385f5",  // 1Y
             "cfa20a283df9bdc8e6beaaccb10292431b889d868153c13d4bd576aaedf5e0e7",  // 3M
             "60d7128fc011fe2760b7027355559046cd96b3a1721aba2e237a311ec3440f08",  // Custom
             "17887a1ff1174f83416a29c38391132309266cea9640a209efa5a7dc85a82ca2",  // details
         }},
        {"Heart rate",
         12'460,
         {
             "dbc2090921e73144f44e659acf2384d8a8fac789dabf52bbe642bda70e41f509",  // loaded
             "a0e0cde86b635c3fcc3872747e619e34a347084db5f2a79d271de1e92388682f",  // All
             "a108e8bff478d13559b636a4783a9ccfe787ce73649a559cb76566284d033eec",  // 1Y
             "deb9e06428b15e6779cca0a3be4ddc0cad017e15c8cf66847a5c725f4edd2ff6",  // 3M
             "1f81b4c1ed53195a981a6e4204ac9223891c998d0074accd67cf9e17dc3e2b5d",  // Custom
             "4ce1bf88b673a9362ffa77f1ca53f82af68527892eca402a3bd8768eb623fe55",  // details
         }},
        {"Weight",
         6'002,
         {
             "cc001b7be3421aa64392d68856a8018d1fb80fd82398f96e36e78c101b8c14ad",  // loaded
             "b82ef4750d0ec76f661a3ae5cfa2f46a5419d5600c16bd9120811050798fb707",  // All
             "6390f61af77a0ecace128ce29c762a4c22c2225b35bfd58ff283fac4a743fc11",  // 1Y
             "f9848928817ecc6eb5364fb31b08bd3f0a2d6c7662bf6370054082e630146022",  // 3M
             "9325c00b0f714cda995937425e0080ee6fb20a8da00c8e3001ff0781c17b0cf9",  // Custom
             "67ce1e4cf0573252b6f1e7d95cd66a0a9aef9ab298511d635910efd49572d90e",  // details
         }},
    };
    for (const auto& measurement : recorded) {
      const QStringList parts = shownParts();
      for (qsizetype i = 0; i < parts.size(); ++i)
        QTest::addRow("%s, %s", measurement.name, qPrintable(parts[i]))
            << QString(measurement.name) << parts[i] << measurement.groups
            << QString(measurement.digests[static_cast<std::size_t>(i)]);
    }
  }
  void derivedOutputsStayAsRecorded() {
    QFETCH(QString, name);
    QFETCH(QString, part);
    QFETCH(int, groups);
    QFETCH(QString, digest);
    const MetricData& data = loaded(name);
    const QString lines = shown(data, part).join(QLatin1Char('\n'));
    const QString made =
        QString::fromLatin1(QCryptographicHash::hash(lines.toUtf8(), QCryptographicHash::Sha256).toHex());
    if (made != digest) {
      const QString path = QDir::temp().filePath(
          QStringLiteral("metric_scale_%1_%2.txt").arg(QString(name).replace(' ', '_'), part));
      QFile file(path);
      if (file.open(QIODevice::WriteOnly)) file.write(lines.toUtf8());
      qWarning().noquote() << name << part << "gave" << made << "with" << data.groups.size()
                           << "groups; written to" << path;
    }
    QCOMPARE(static_cast<int>(data.groups.size()), groups);
    QCOMPARE(made, digest);
  }

  // The same measurements the plain way: the view's rows sorted by SQL, the daily averages added
  // and the whole list sorted oldest first and turned round, then grouped.
  void loadShowsWhatTheViewsRowsShow_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"Glucose", "Heart rate", "Weight"}) QTest::newRow(name) << name;
  }
  void loadShowsWhatTheViewsRowsShow() {
    QFETCH(QString, name);
    MeasurementLibrary& lib = library();
    std::string where = " WHERE name IN (";
    orvane::SQLParams params;
    for (const QString& member : MetricFamily::members(name, lib.db())) {
      where += params.empty() ? "?" : ",?";
      params.emplace_back(member.toStdString());
    }
    where +=
        ") AND (doc_id IS NULL OR doc_id NOT IN (SELECT id FROM documents WHERE COALESCE(about_other, '') "
        "<> ''))";
    std::vector<MeasurementRow> rows;
    for (const orvane::Row& r : lib.db().query(orvane::Clinical::measurementsNewestFirst("*", where), params))
      rows.push_back(MeasurementRow::from(r));
    if (const auto type = dailyExtra(name)) {
      // Oldest first in the order written, the daily averages read after them.
      std::reverse(rows.begin(), rows.end());
      for (const orvane::Row& r : lib.db().query(
               "SELECT date, ? AS name, value, unit, 'apple_health_daily' AS source, 'daily average' "
               "AS detail FROM health_daily WHERE type = ? AND value IS NOT NULL",
               {name.toStdString(), type->toStdString()}))
        rows.push_back(MeasurementRow::from(r));
      std::stable_sort(rows.begin(), rows.end(), &Analyte::oldestFirst);
      std::reverse(rows.begin(), rows.end());
    }
    const QStringList expected = loadedText(MetricData::fromRows(name, rows, false));
    const QStringList made = loadedText(loaded(name));
    QCOMPARE(made.size(), expected.size());
    for (qsizetype i = 0; i < made.size(); ++i)
      if (made[i] != expected[i])
        QFAIL(qPrintable(QStringLiteral("line %1: %2\nnot %3").arg(i).arg(made[i], expected[i])));
  }

  // Series drawn smoothed are the smoothed series, whatever the smoothing, period, colouring and
  // size; the readings they were smoothed from have the series' dates and values. A row for each
  // period and colouring.
  void drawnSeriesAreTheSmoothedSeries_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("rawRange");
    QTest::addColumn<bool>("byMeal");
    for (const char* name : {"Glucose", "Heart rate", "Weight"}) {
      for (TimeRange range : {TimeRange::all, TimeRange::y1, TimeRange::m1, TimeRange::custom}) {
        // Only the glucose family is coloured by meal; the others by source.
        for (const bool byMeal : {false, true}) {
          if (byMeal && name != MetricFamily::glucose) continue;
          QTest::addRow("%s, %s, by %s", name, qPrintable(range.rawValue()), byMeal ? "meal" : "source")
              << QString(name) << range.rawValue() << byMeal;
        }
      }
    }
  }
  void drawnSeriesAreTheSmoothedSeries() {
    QFETCH(QString, name);
    QFETCH(QString, rawRange);
    QFETCH(bool, byMeal);
    const TimeRange range = *TimeRange::fromRaw(rawRange);
    CustomPeriod& custom = period();
    const MetricData& data = loaded(name);
    QCOMPARE(data.isFamily, name == MetricFamily::glucose);
    const MetricData::ColorBy colorBy = byMeal ? MetricData::ColorBy::meal : MetricData::ColorBy::source;
    const QList<ChartSeries> series = data.series(range, colorBy, custom);
    for (Smoothing smoothing : allSmoothings()) {
      // A compact chart differs only in how many points the automatic smoothing keeps.
      for (bool compact : {false, true}) {
        if (compact && smoothing != Smoothing::automatic) continue;
        std::vector<SeriesValues> raw;
        const QStringList drawn =
            seriesText(data.drawnSeries(range, colorBy, custom, smoothing, compact, &raw));
        const QStringList expected = seriesText(prepareSeries(series, smoothing, false, compact));
        const QString where = QStringLiteral("%1, %2, %3, %4%5")
                                  .arg(name, range.rawValue(), textOf(colorBy), rawValue(smoothing),
                                       compact ? QStringLiteral(", compact") : QString());
        QVERIFY2(drawn == expected, qPrintable(where));
        QCOMPARE(static_cast<qsizetype>(raw.size()), series.size());
        for (qsizetype s = 0; s < series.size(); ++s) {
          const SeriesValues& values = raw[static_cast<std::size_t>(s)];
          QCOMPARE(static_cast<qsizetype>(values.dates.size()), series[s].points.size());
          QCOMPARE(values.values.size(), values.dates.size());
          for (qsizetype i = 0; i < series[s].points.size(); ++i)
            if (values.dates[static_cast<std::size_t>(i)] != series[s].points[i].date ||
                values.values[static_cast<std::size_t>(i)] != series[s].points[i].value)
              QFAIL(qPrintable(where + QStringLiteral(": reading %1 moved").arg(i)));
        }
      }
    }
  }
};

QTEST_GUILESS_MAIN(MetricScaleTest)
#include "metric_scale_test.moc"
