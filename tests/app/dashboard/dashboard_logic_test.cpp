// The dashboard without widgets: its background load over a small library, the activity averages,
// the flagged results, the pending banner, the stat row's figures, the imaging texts, and the
// "Since your visit" choice and comparison.

#include <QTest>

#include "charts/time_range.h"
#include "core/store/imaging_study.h"
#include "model/dashboard.h"
#include "model/since_visit.h"
#include "support/measurement_fixture.h"

using namespace orvane;
using namespace orvane::app;
using orvane::app::testing::MeasurementLibrary;

// Makes std::optional<double> known to Qt's meta-type system, so activityRows_data can use it as a
// column type and QFETCH can read it back as the same type.
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// A fixed day handed to each call that takes a "today", so offsets and expected texts do not
// depend on the clock. For example, 30 days before it is 2025-05-16.
const QDate today(2025, 6, 15);
// Thousands are grouped with a narrow no-break space and drops are written with U+2212, not a
// hyphen. Expected texts are built from these two constants because the characters are easily
// mistaken for a plain space and a hyphen.
const QString nnbsp = QStringLiteral("\u202F");
const QString minus = QStringLiteral("\u2212");

// ISO text sorts in date order, which the queries and expectations here lean on. day(-1) is
// "2025-06-14" and day(3) is "2025-06-18".
QString day(int offset) {
  return today.addDays(offset).toString(Qt::ISODate);
}

Analyte analyte(const QString& name, const std::optional<QString>& flag, const std::optional<QString>& last) {
  Analyte a;
  a.name = name;
  a.latestFlag = flag;
  a.last = last;
  return a;
}

QStringList names(const std::vector<Analyte>& list) {
  QStringList out;
  for (const auto& a : list) out << a.name;
  return out;
}

// Each file is stored with its folder in front, so stack("a", {"0001.png"}) holds "a/0001.png".
ImageStack stack(const std::string& folder, std::initializer_list<const char*> files) {
  ImageStack s;
  s.name = folder;
  s.folder = folder;
  for (const char* f : files) s.files.push_back(folder + "/" + f);
  return s;
}

// Makes one DICOM series per number in the list, holding just that image count: {10, 10, 10}
// becomes three series of ten. Every study gets the same id and path, so tests must tell them
// apart by other fields.
ImagingStudy study(std::vector<ImageStack> stacks, std::vector<std::int64_t> series = {},
                   bool viewer = false) {
  ImagingStudy s;
  s.id = "study";
  s.path = "Imaging/study";
  s.imageStacks = std::move(stacks);
  for (auto count : series) {
    DicomSeries d;
    d.imageCount = count;
    s.dicomSeries.push_back(d);
  }
  if (viewer) s.viewers.push_back(WebViewer{"3D", "Imaging/study/view.html", std::nullopt});
  return s;
}

DocRow doc(const QString& id, const QString& status, const std::optional<QString>& date) {
  DocRow d;
  d.id = id;
  d.status = status;
  d.docDate = date;
  return d;
}

// A document with one dated event, for the visits query.
void visitDocument(MeasurementLibrary& lib, const std::string& id, const std::string& date,
                   const std::string& title, const std::string& path = {},
                   const std::string& type = "visit_note") {
  // The id doubles as the sha256 value, so two documents in one test need different ids. Without a
  // path, "v1" is stored as "v1.pdf". The file type stays pdf even when the path given ends
  // otherwise.
  lib.db().run(
      "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, document_type, doc_date, "
      "added_at) "
      "VALUES (?, ?, ?, ?, 'pdf', 'processed', ?, ?, ?, '2024-01-01T00:00:00Z')",
      {id, id, path.empty() ? id + ".pdf" : path, id + ".pdf", title, type, date});
  // The event carries the same date and title as its document.
  lib.db().run("INSERT INTO events(doc_id, date, title) VALUES (?, ?, ?)", {id, date, title});
}

// Flattens each change into one line, so a whole list can be compared at once and a failure prints
// readable text. The metric is added only when there is one, as in "Steps per day: 8000 -> 8000
// (+0)" against a weight line that ends in " @Weight".
QStringList describe(const std::vector<SinceVisit::Change>& changes) {
  QStringList out;
  for (const auto& c : changes)
    out << c.name + ": " + c.before + " -> " + c.after + " (" + c.delta + ")" +
               (c.metric ? " @" + *c.metric : "");
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for its
// namesake, which then runs once per row, so column names and types must match the QFETCH lines
// exactly.
class DashboardLogicTest : public QObject {
  Q_OBJECT

 private slots:
  void activityRows_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<std::optional<double>>("recent");
    QTest::addColumn<std::optional<double>>("previous");
    QTest::addColumn<QString>("value");  // empty: no row
    QTest::addColumn<QString>("change");
    const QString steps = "HKQuantityTypeIdentifierStepCount";
    // One average is enough for a row; without an earlier one to compare with, the change text
    // stays empty.
    QTest::newRow("recent only: no change")
        << steps << std::optional(8000.0) << std::optional<double>() << "8" + nnbsp + "000"
        << "";
    QTest::newRow("previous only: no row") << steps << std::optional<double>() << std::optional(8000.0) << ""
                                           << "";
    QTest::newRow("equal: plus") << steps << std::optional(500.0) << std::optional(500.0) << "500"
                                 << "+0 vs previous 30 days";
    // 12345 - 14000 = -1655, so both the value and the size of the drop need a group separator,
    // and the sign comes before the grouped digits.
    QTest::newRow("drop: minus sign, grouped")
        << steps << std::optional(12345.0) << std::optional(14000.0) << "12" + nnbsp + "345"
        << minus + "1" + nnbsp + "655 vs previous 30 days";
    // 7.25 is held exactly in binary, so this row fixes that a half rounds up to 7.3. The
    // difference, 7.25 - 6.5 = 0.75, shows as +0.8.
    QTest::newRow("sleep keeps one decimal")
        << "SleepAsleep" << std::optional(7.25) << std::optional(6.5) << "7.3"
        << "+0.8 vs previous 30 days";
    // A drop too small to show rounds to no change, never to a negative zero.
    QTest::newRow("drop under a tenth: plus zero")
        << "SleepAsleep" << std::optional(7.0) << std::optional(7.04) << "7.0"
        << "+0.0 vs previous 30 days";
    // 500 - 500.4 = -0.4 rounds to zero at whole steps, so the sign has to be chosen after
    // rounding, not from the raw difference.
    QTest::newRow("drop under one step: plus zero")
        << steps << std::optional(500.0) << std::optional(500.4) << "500"
        << "+0 vs previous 30 days";
  }
  void activityRows() {
    QFETCH(QString, type);
    QFETCH(std::optional<double>, recent);
    QFETCH(std::optional<double>, previous);
    QFETCH(QString, value);
    QFETCH(QString, change);
    QHash<QString, Dashboard::Averages> averages;
    averages[type] = {recent, previous};
    const auto rows = Dashboard::activityRows(averages);
    // An empty expected value means the measure must give no row at all; returning here also keeps
    // rows[0] from being read on an empty list.
    if (value.isEmpty()) {
      QVERIFY(rows.empty());
      return;
    }
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].value, value);
    QCOMPARE(rows[0].change, change);
    QCOMPARE(rows[0].type, type);
  }

  // QHash iterates in no defined order, so the labels can only come out in this order if
  // activityRows imposes it. A recent average of 1.0 without a previous one is enough to give each
  // measure its row.
  void activityRowsFollowTheTableOrder() {
    QHash<QString, Dashboard::Averages> averages;
    for (const auto& m : Dashboard::activityMeasures()) averages[m.type] = {1.0, {}};
    QStringList labels;
    for (const auto& row : Dashboard::activityRows(averages)) labels << row.label;
    QCOMPARE(labels, (QStringList{"Steps / day", "Exercise min / day", "Sleep / night (h)",
                                  "Resting heart rate (bpm)", "HRV (ms)"}));
  }

  void flagged() {
    // Counted back from 2025-06-15, the cutoff is 2022-06-13 and the day before it 2022-06-12, so
    // the pair tests both sides of the limit.
    const QString cutoff = today.addDays(-1098).toString(Qt::ISODate);
    const QString before = today.addDays(-1099).toString(Qt::ISODate);
    // Each entry that must drop out has its own cause: Bilirubin is normal, Calcium's flag is
    // capitalised and the match is by exact case, Glucose is a day too old, and HbA1c has no date.
    const std::vector<Analyte> catalogue = {
        analyte("ALT", "high", "2025-01-10"),     analyte("Bilirubin", "normal", "2025-05-01"),
        analyte("Calcium", "High", "2025-05-01"), analyte("Ferritin", "low", cutoff),
        analyte("Glucose", "abnormal", before),   analyte("HbA1c", "high", std::nullopt),
        analyte("Iron", "low", "2025-05-01"),     analyte("LDL", "high", "2025-01-10"),
    };
    // Latest first; ALT and LDL share a day and keep catalogue order; the cutoff day itself counts.
    QCOMPARE(names(Dashboard::flagged(catalogue, today)), (QStringList{"Iron", "ALT", "LDL", "Ferritin"}));
  }

  void pendingBanner_data() {
    QTest::addColumn<int>("processable");
    QTest::addColumn<int>("locked");
    QTest::addColumn<int>("exports");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("text");
    // Empty text stands for no banner, which pendingBanner checks through has_value.
    QTest::newRow("nothing") << 0 << 0 << 0 << 0 << ""
                             << "";
    QTest::newRow("one of one page") << 1 << 0 << 0 << 1 << "tray.full"
                                     << "1 document (1 page) waiting to be read.";
    // Waiting documents take the lead: the locked ones are added as "2 more", and the export is
    // left out although one is there.
    QTest::newRow("several, locked, export unmentioned")
        << 3 << 2 << 1 << 7 << "tray.full"
        << "3 documents (7 pages) waiting to be read; 2 more need a password.";
    QTest::newRow("one locked") << 0 << 1 << 0 << 0 << "lock.doc"
                                << "1 password-protected PDF can't be read until you enter its password.";
    // With nothing to process, the locked files lead and set the icon. The export follows after a
    // semicolon, so its sentence starts in lower case here and with a capital when it stands
    // alone.
    QTest::newRow("locked and export") << 0 << 2 << 1 << 0 << "lock.doc"
                                       << "2 password-protected PDFs can't be read until you enter their "
                                          "password; a new Apple Health export is "
                                          "ready to import.";
    QTest::newRow("export only") << 0 << 0 << 1 << 0 << "heart.text.square"
                                 << "A new Apple Health export is ready to import.";
  }
  void pendingBanner() {
    QFETCH(int, processable);
    QFETCH(int, locked);
    QFETCH(int, exports);
    QFETCH(int, pages);
    QFETCH(QString, icon);
    QFETCH(QString, text);
    const auto banner = Dashboard::pendingBanner(processable, locked, exports, pages);
    // A banner must exist exactly when text is expected. The return below then skips the field
    // checks for the row that has none.
    QCOMPARE(banner.has_value(), !text.isEmpty());
    if (!banner) return;
    QCOMPARE(banner->icon, icon);
    QCOMPARE(banner->text, text);
  }

  void statRowFigures() {
    // The dates come at each precision, a day, a month and a year, and one is missing, so the year
    // count has to cope with all of them.
    const QVector<DocRow> docs = {doc("a", "processed", "2024-03-01"), doc("b", "failed", "2024-11"),
                                  doc("c", "processed", "2019"), doc("d", "new", std::nullopt)};
    // The page total is passed in rather than summed from the documents; only the processed count,
    // a and c, comes from the list.
    QCOMPARE(Dashboard::documentsDetail(docs, 12), QString("2 processed · 12 pages"));
    QCOMPARE(Dashboard::documentsDetail({}, 0), QString("0 processed · 0 pages"));
    // Distinct years are counted, not the span: 2024 appears twice and 2019 once, which gives 2,
    // while 2019 to 2024 would span more. The undated document adds nothing.
    QCOMPARE(Dashboard::recordYears(docs), 2);

    ImagingStudy ct = study({});
    ct.modality = "CT";
    ImagingStudy mr = ct;
    mr.modality = "MR";
    // MR is first in the input and CT appears twice, yet CT is expected first and only once.
    // Taking the names from modalityName keeps this check about order and repeats, not wording.
    QCOMPARE(Dashboard::modalities({mr, ct, ct}),
             QString::fromStdString(ct.modalityName() + " · " + mr.modalityName()));
  }

  void trendSubtitle_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("subtitle");
    QTest::newRow("1M") << "1M"
                        << "Last month";
    QTest::newRow("3Y") << "3Y"
                        << "Last 3 years";
    QTest::newRow("All") << "All"
                         << "All time";
    QTest::newRow("unknown reads as 5Y") << "6W"
                                         << "Last 5 years";
    QTest::newRow("custom") << "Custom"
                            << "1 Jan 2024 – 2 Feb 2024";
  }
  void trendSubtitle() {
    QFETCH(QString, raw);
    QFETCH(QString, subtitle);
    // The custom period's text is passed in for every row, so the other rows also show that it is
    // ignored unless the raw value is "Custom".
    QCOMPARE(Dashboard::trendSubtitle(raw, "1 Jan 2024 – 2 Feb 2024"), subtitle);
  }

  void moreLine() {
    // The arguments are the total and the number shown: 6 of 6 leaves nothing to mention, 7 of 6
    // leaves 1, and 10 of 6 leaves 4.
    QCOMPARE(Dashboard::moreLine(6, 6), QString());
    QCOMPARE(Dashboard::moreLine(7, 6), QString("+ 1 more"));
    QCOMPARE(Dashboard::moreLine(10, 6), QString("+ 4 more"));
  }

  void imageSummary_data() {
    // An index into the studies list built in imageSummary, so rows here and entries there must
    // stay in the same order.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("summary");
    QTest::newRow("slices in two stacks with a viewer") << 0 << "5 slices in 2 series · 3D";
    QTest::newRow("one picture") << 1 << "1 image";
    // Stack "p" holds pictures, so it adds to the images but not to the series: three slices in
    // one series, then two images.
    QTest::newRow("slices and pictures") << 2 << "3 slices in 1 series · 2 images";
    // Without image stacks the DICOM counts are summed: 10 + 10 + 10 = 30.
    QTest::newRow("only DICOM counts") << 3 << "30 DICOM images";
    QTest::newRow("nothing but a viewer") << 4 << "0 DICOM images · 3D";
  }
  void imageSummary() {
    QFETCH(int, which);
    QFETCH(QString, summary);
    const std::vector<ImagingStudy> studies = {
        study({stack("a", {"0001.png", "0002.png", "0003.png"}), stack("b", {"IM1.png", "IM2.png"})}, {},
              true),
        study({stack("p", {"knee.jpg"})}),
        study({stack("a", {"0001.png", "0002.png", "0003.png"}), stack("p", {"left.jpg", "right.jpg"})}),
        study({}, {10, 10, 10}),
        study({}, {}, true),
    };
    QCOMPARE(Dashboard::imageSummary(studies[which]), summary);
  }

  // The background load over a small library: upcoming items, counts, pinned data, averages.
  void loadOverLibrary() {
    MeasurementLibrary lib;
    lib.document("d1", "Clinic letter");
    // Every date goes on page 2 of d1, which is what the docID and page checks on the first
    // upcoming item rely on.
    auto date = [&](const std::string& d, const std::string& kind, const std::string& text) {
      lib.db().run("INSERT INTO dates(doc_id, page, date, kind, description) VALUES ('d1', 2, ?, ?, ?)",
                   {d, kind, text});
    };
    date(day(-1).toStdString(), "visit", "Yesterday");
    date(day(0).toStdString(), "follow_up_planned", "Today's check");
    date(day(0).toStdString(), "follow_up_planned", "Today's check");  // same day and text: one row
    date(day(3).toStdString(), "birth", "Not an appointment");
    date("2025", "visit", "A year that has begun");  // "2025" < "2025-06-15": past
    date("2025-07", "referral", "Next month");       // partial, still ahead
    // With these ten, twelve items lie ahead but only eight are kept. In text order they are
    // today's check, the procedures of 25 to 30 June, and then "2025-07", which sorts before
    // "2025-07-01" and so takes the eighth and last place.
    for (int i = 10; i < 20; ++i) date(day(i).toStdString(), "procedure", "Procedure " + std::to_string(i));
    // The only lab result in the library, so the result count and the list of pinned metrics are
    // both expected to be 1.
    lib.result("d1", {.name = "Ferritin", .date = day(-5).toStdString(), .value = 30, .unit = "ng/mL"});
    const std::string steps = "HKQuantityTypeIdentifierStepCount";
    lib.healthDaily(steps, day(-30).toStdString(), 9000, "count");  // first day of the recent window
    lib.healthDaily(steps, day(-31).toStdString(), 5000, "count");  // last day of the previous one
    lib.healthDaily(steps, day(-61).toStdString(), 1, "count");     // outside both

    // A pinned name without any readings must be skipped rather than loaded as an empty metric,
    // which is why only Ferritin remains in metrics.
    const auto loaded = Dashboard::load(lib.db(), {"Ferritin", "Nothing recorded"}, today);
    QVERIFY(!loaded.error);
    QStringList upcoming;
    for (const auto& u : loaded.upcoming) upcoming << u.date + " " + u.title;
    QCOMPARE(upcoming.size(), 8);
    QCOMPARE(upcoming.mid(0, 3),
             (QStringList{day(0) + " Today's check", day(10) + " Procedure 10", day(11) + " Procedure 11"}));
    QVERIFY(upcoming.contains("2025-07 Next month"));
    QCOMPARE(loaded.upcoming[0].docID, std::optional<QString>("d1"));
    QCOMPARE(loaded.upcoming[0].page, std::optional<int>(2));
    QCOMPARE(loaded.labs, std::int64_t(1));
    QCOMPARE(loaded.metrics.size(), std::size_t(1));
    QCOMPARE(loaded.metrics[0]->name, QString("Ferritin"));
    QCOMPARE(loaded.activity.size(), std::size_t(1));
    QCOMPARE(loaded.activity[0].value, "9" + nnbsp + "000");
    // 9000 - 5000 = 4000. If the value 1 from day -61 slipped into the earlier window, that
    // average would fall to 2500.5 and the change would be about 6 500.
    QCOMPARE(loaded.activity[0].change, "+4" + nnbsp + "000 vs previous 30 days");
  }

  void trendCardOfAPeriod() {
    // The date doubles as the document id, so readings from different days come from different
    // documents. A reading without a number gets text instead.
    auto reading = [](const QString& date, std::optional<double> value, const QString& source,
                      const QString& flag = {}) {
      MeasurementRow r;
      r.name = QStringLiteral("Cholesterol");
      r.docID = date;
      r.source = source;
      r.date = date;
      r.value = value;
      r.unit = QStringLiteral("mmol/L");
      r.flag = flag;
      if (!value) r.valueText = QStringLiteral("see note");
      return r;
    };
    // Newest first: a text result, then 5.674 flagged high, then 5.666 from Apple Health.
    const MetricData data = MetricData::fromRows(
        QStringLiteral("Cholesterol"),
        {reading("2024-06-01", std::nullopt, "document"), reading("2024-05-01", 5.674, "document", "high"),
         reading("2023-01-01", 5.666, "apple_health")},
        false);
    // The store lives in memory and the clock is a fixed 2024-06-30, so the one-year range below
    // ends on a known day.
    CustomPeriod period(std::make_unique<MemoryCustomPeriodStore>(), [] { return QDate(2024, 6, 30); });
    const Dashboard::TrendCard all = Dashboard::trendCard(data, TimeRange::all, period);
    QCOMPARE(all.name, QStringLiteral("Cholesterol"));
    // The newest reading is text and has no number to show, so the header falls back to the one of
    // 1 May and takes its flag and date too.
    QCOMPARE(all.latest, std::optional<double>(5.674));
    QCOMPARE(all.latestFlag, std::optional<QString>(QStringLiteral("high")));
    QCOMPARE(all.latestWhen, QStringLiteral("1 May 2024"));
    // 5.674 - 5.666 = 0.008 rounds to +0.01. The comparison crosses sources, from a document back
    // to Apple Health.
    QCOMPARE(all.change, QStringLiteral("+0.01 since 1 Jan 2023"));
    QCOMPARE(all.series.size(), 2);  // documents and Apple Health, by source
    // The period limits the chart only; the header still names the newest readings.
    const Dashboard::TrendCard year = Dashboard::trendCard(data, TimeRange::y1, period);
    // One year back from 30 June 2024 leaves out the reading of January 2023, the only one from
    // Apple Health, so just the documents series remains.
    QCOMPARE(year.series.size(), 1);
    QCOMPARE(year.latest, all.latest);
    QCOMPARE(year.change, all.change);
  }

  void unreadableLibraryIsReported() {
    MeasurementLibrary lib;
    // Removing a table makes the load fail; the failure must come back in the result's error
    // field, not as an exception.
    lib.db().execute("DROP TABLE pages");
    const auto loaded = Dashboard::load(lib.db(), {}, today);
    QVERIFY(loaded.error.has_value());
  }

  // ---- Since your visit ----

  void chooseVisit_data() {
    QTest::addColumn<QStringList>("visits");  // "offset|labs|about", newest first
    QTest::addColumn<QString>("picked");
    QTest::addColumn<int>("chosen");  // index, -1 for none
    QTest::newRow("none") << QStringList{} << "" << -1;
    QTest::newRow("only recent: the newest")
        << QStringList{"-3|0|Dermatology", "-10|2|Cardiology"} << "" << 0;
    // Age is looked at before labs: a visit 29 days ago is still recent, so its three lab results
    // do not help against a plain visit 40 days ago.
    QTest::newRow("recent labs lose to an older plain visit")
        << QStringList{"-29|3|Cardiology", "-40|0|Dermatology"} << "" << 1;
    // Among visits that are old enough, a check-up is preferred over a newer plain one, and its
    // wording is matched without regard to case.
    QTest::newRow("older annual check-up wins")
        << QStringList{"-35|0|Dermatology", "-80|0|ANNUAL Check-Up"} << "" << 1;
    QTest::newRow("exactly 30 days ago is old enough")
        << QStringList{"-30|0|Dermatology", "-80|0|Orthopaedics"} << "" << 0;
    QTest::newRow("neither matches: the newer old one")
        << QStringList{"-35|0|Dermatology", "-80|0|Orthopaedics"} << "" << 0;
    QTest::newRow("labs count") << QStringList{"-35|0|Dermatology", "-80|1|Orthopaedics"} << "" << 1;
    QTest::newRow("a pick wins") << QStringList{"-35|0|Dermatology", "-80|1|Orthopaedics"} << "0" << 0;
    // A stored pick may name a visit that has since left the list. It is then treated as no pick
    // at all, so the visit with labs wins as in the row before last.
    QTest::newRow("a pick no longer listed falls back")
        << QStringList{"-35|0|Dermatology", "-80|1|Orthopaedics"} << "gone" << 1;
  }
  void chooseVisit() {
    QFETCH(QStringList, visits);
    QFETCH(QString, picked);
    QFETCH(int, chosen);
    std::vector<SinceVisit::Visit> list;
    for (const QString& v : visits) {
      const QStringList p = v.split('|');
      // The offset becomes a date, the middle part the lab count, and the last part fills two text
      // fields of the visit.
      list.push_back({day(p[0].toInt()), p[2], "doc", p[2], p[1].toInt()});
    }
    std::optional<QString> key;
    if (picked == "gone")
      key = "2000-01-01|Nothing";
    else if (!picked.isEmpty())
      key = list[picked.toInt()].key();
    const auto visit = SinceVisit::choose(list, key, today);
    if (chosen < 0) {
      QVERIFY(!visit);
      return;
    }
    QVERIFY(visit);
    // No row lists the same date twice, so the date alone tells which visit was chosen.
    QCOMPARE(visit->date, list[chosen].date);
  }

  void keyResultChange_data() {
    QTest::addColumn<QStringList>("rows");  // "date|value|unit", newest first; value "-" for none
    QTest::addColumn<QString>("line");
    // Both values show as 5.67, but the change comes from the unrounded ones: 0.008 becomes +0.01.
    // The baseline is the latest reading before the visit, not the 7 of June.
    QTest::newRow("newer value") << QStringList{"2025-03-01|5.674|%", "2024-12-01|5.666|%", "2024-06-01|7|%"}
                                 << "5.67 -> 5.67 % (+0.01)";
    QTest::newRow("only before the visit") << QStringList{"2024-12-01|5|%"} << "";
    // A reading must be dated after the visit to count as newer; one on the day itself does not.
    QTest::newRow("newer reading on the visit day") << QStringList{"2025-01-01|6|%", "2024-06-01|5|%"} << "";
    QTest::newRow("a reading on the visit day is the one before")
        << QStringList{"2025-03-01|6|%", "2025-01-01|5|%", "2024-06-01|4|%"} << "5 -> 6 % (+1)";
    // Values are not converted between units, so without an earlier reading in the newest
    // reading's unit there is no line.
    QTest::newRow("no baseline in that unit")
        << QStringList{"2025-03-01|40|mmol/mol", "2024-06-01|5|%"} << "";
    // The units differ only in case. The line uses the newer reading's spelling.
    QTest::newRow("unit spelled differently still matches")
        << QStringList{"2025-03-01|5|mmol/L", "2024-06-01|6|mmol/l"} << "6 -> 5 mmol/L (" + minus + "1)";
    // Equal key results show ±0, whereas the Apple Health lines tested below show +0.
    QTest::newRow("equal values") << QStringList{"2025-03-01|5|%", "2024-06-01|5|%"} << "5 -> 5 % (\u00B10)";
  }
  void keyResultChange() {
    QFETCH(QStringList, rows);
    QFETCH(QString, line);
    std::vector<SinceVisit::Reading> readings;
    for (const QString& r : rows) {
      const QStringList p = r.split('|');
      readings.push_back({p[0], p[1] == "-" ? std::nullopt : std::optional(p[1].toDouble()), p[2]});
    }
    const auto change = SinceVisit::keyResultChange("HbA1c", readings, "2025-01-01");
    // No change is compared as an empty string, so one column covers both outcomes.
    QCOMPARE(change ? change->before + " -> " + change->after + " (" + change->delta + ")" : QString(), line);
    if (change) QCOMPARE(change->metric, std::optional<QString>("HbA1c"));
  }

  void healthChange() {
    // The comparisons are picked by position, so reordering that table changes what this test
    // reads.
    const auto& weight = SinceVisit::healthComparisons()[0];
    // The earlier average comes first. 78.0 - 80.04 = -2.04, and both the values and the
    // difference are shown to one decimal.
    const auto line = SinceVisit::healthChange(weight, 80.04, 78.0);
    QCOMPARE(describe({line}), QStringList{"Weight (kg): 80.0 -> 78.0 (" + minus + "2.0) @Weight"});
    const auto& steps = SinceVisit::healthComparisons()[2];
    QCOMPARE(describe({SinceVisit::healthChange(steps, 8000, 8000)}),
             QStringList{"Steps per day: 8" + nnbsp + "000 -> 8" + nnbsp + "000 (+0)"});
  }

  void visitsLeaveOutMailPrescriptionsAndOthers() {
    MeasurementLibrary lib;
    visitDocument(lib, "v1", day(-40).toStdString(), "Annual check-up");
    visitDocument(lib, "v2", day(-40).toStdString(), "Check-up");  // same day: the fuller title names it
    // This and the documents below each test a reason to be left out: the mail folder, a
    // prescription, a date in the future, and a report about someone else.
    visitDocument(lib, "m1", day(-20).toStdString(), "Mail about a visit", "Mail/Inbox/msg.TXT");
    visitDocument(lib, "p1", day(-15).toStdString(), "Prescription", {}, "prescription");
    visitDocument(lib, "f1", day(5).toStdString(), "Future visit");
    lib.db().run("UPDATE documents SET about_other = 'Anna' WHERE id = 'v2'");
    visitDocument(lib, "o1", day(-10).toStdString(), "Sister's visit");
    lib.db().run("UPDATE documents SET about_other = 'Anna' WHERE id = 'o1'");
    // Dated five days before the visit, yet the visit is still expected to count one lab result.
    lib.result("v1", {.name = "HbA1c", .date = day(-45).toStdString(), .value = 7.1, .unit = "%"});
    const auto visits = SinceVisit::loadVisits(lib.db(), today);
    QCOMPARE(visits.size(), std::size_t(1));
    QCOMPARE(visits[0].date, day(-40));
    QCOMPARE(visits[0].title, QString("Annual check-up"));
    QCOMPARE(visits[0].labs, 1);
  }

  void computeOverLibrary() {
    MeasurementLibrary lib;
    const QString visit = day(-60);
    visitDocument(lib, "v1", visit.toStdString(), "Check-up");
    // Two days before the visit, so this is the baseline the later 6.8 is compared with.
    lib.result("v1", {.name = "HbA1c", .date = day(-62).toStdString(), .value = 7.2, .unit = "%"});
    lib.document("n1", "Later labs");
    lib.db().run("UPDATE documents SET doc_date = ? WHERE id = 'n1'", {day(-5).toStdString()});
    lib.result("n1", {.name = "HbA1c", .date = day(-5).toStdString(), .value = 6.8, .unit = "%"});
    // Measured only after the visit, so it has no baseline and must not appear among the results.
    lib.result("n1", {.name = "Creatinine", .date = day(-5).toStdString(), .value = 80, .unit = "umol/L"});
    const std::string mass = "HKQuantityTypeIdentifierBodyMass";
    lib.healthDaily(mass, today.addDays(-90).toString(Qt::ISODate).toStdString(), 80,
                    "kg");  // the window's first day
    lib.healthDaily(mass, today.addDays(-91).toString(Qt::ISODate).toStdString(), 200, "kg");  // before it
    // The only weight in the recent window. Had the 200 of day -91 been counted earlier on, the
    // average before the visit would be 140 instead of 80.
    lib.healthDaily(mass, day(-30).toStdString(), 78, "kg");
    const auto computed = SinceVisit::compute(lib.db(), visit, today);
    QCOMPARE(describe(computed.results), QStringList{"HbA1c: 7.2 -> 6.8 % (" + minus + "0.4) @HbA1c"});
    QCOMPARE(describe(computed.health), QStringList{"Weight (kg): 80.0 -> 78.0 (" + minus + "2.0) @Weight"});
    // Only n1 is dated after the visit; v1 carries the visit's own date and does not count as new.
    QCOMPARE(computed.newDocs.size(), std::size_t(1));
    QCOMPARE(computed.newDocs[0].id, QString("n1"));

    // A visit within the last 30 days has no Apple Health comparison.
    QVERIFY(SinceVisit::compute(lib.db(), day(-10), today).health.empty());
  }

  void newMedications() {
    auto med = [](const std::string& name, std::optional<std::string> from, Clinical::MedicationKind kind) {
      Clinical::Medication m;
      m.name = name;
      m.takenFrom = std::move(from);
      m.kind = kind;
      return m;
    };
    const std::vector<Clinical::Medication> list = {
        med("Metformin", "2025-02-01", Clinical::MedicationKind::medication),
        med("Aspirin", "2025-01-01", Clinical::MedicationKind::medication),  // the visit day: not after
        med("Vitamin D", "2025-03-01", Clinical::MedicationKind::supplement),
        med("Never taken", std::nullopt, Clinical::MedicationKind::medication),
    };
    // Metformin alone starts after the visit and is a medication: the vitamin is a supplement, and
    // an entry without a start date cannot be placed after anything.
    const auto found = SinceVisit::newMedications(list, "2025-01-01");
    QCOMPARE(found.size(), std::size_t(1));
    QCOMPARE(found[0].name, std::string("Metformin"));
  }
};

QTEST_MAIN(DashboardLogicTest)
#include "dashboard_logic_test.moc"
