// The medication timeline: taken and other marks, bars, which medications a period and a filter
// show and in what order, the axis ticks, its texts, and the view's rows with their hand-off.

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include "kit/palette.h"
#include "model/app_model.h"
#include "model/medication_timeline.h"
#include "screens/clinical/medication_timeline_view.h"
#include "tests/app/support/app_fixture.h"
#include "tests/app/support/settle.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::MedicationTimeline;
using orvane::app::testing::AppFixture;

namespace {

// The yyyy-MM-dd text made here has the same form as isoDay's output, so marks going in and bars
// coming out can be built from the same strings.
QString iso(const QDate& d) {
  return d.toString(Qt::ISODate);
}

// Marks as "date:status:t" (taken) or "date:status:o" (other).
Clinical::Medication med(const std::string& name, const QStringList& marks, const std::string& detail = {},
                         bool active = false) {
  Clinical::Medication m;
  // The name doubles as the id, so medications in one test need distinct names; names() reads the
  // ids back.
  m.id = name;
  m.name = name;
  m.detail = detail;
  m.isActive = active;
  // The status follows from the active flag alone and not from the marks, so a medication whose
  // only mark is "started" is still "stopped" unless active is set.
  m.status = active ? "current" : "stopped";
  for (const QString& text : marks) {
    // Splitting at the colon works because ISO dates hold only hyphens. A mark must have all three
    // parts, as they are indexed unchecked; a third part other than "t" makes it an other mark.
    const QStringList p = text.split(':');
    m.marks.push_back({p[0].toStdString(), p[1].toStdString(), p[2] == "t"});
    m.dates.push_back(p[0].toStdString());
  }
  // The count takes in marks of both kinds, which is why a medication that was only asked about
  // still has mentions.
  m.mentions = static_cast<std::int64_t>(m.marks.size());
  return m;
}

QStringList days(const std::vector<Instant>& instants) {
  QStringList out;
  for (Instant t : instants) out << isoDay(t);
  return out;
}

// Writes each segment as "from..to". A segment of one day repeats its date, as in
// "2020-01-10..2020-01-10", and that is how the tests tell a lone dot from a bar.
QStringList bars(const Entry& e) {
  QStringList out;
  for (const Segment& s : e.segments()) out << isoDay(s.from) + ".." + isoDay(s.to);
  return out;
}

Entry entry(const Clinical::Medication& m) {
  return {QString::fromStdString(m.id), m, {}};
}

// Keeps the order of the entries, so one comparison checks both which medications are shown and
// how they are sorted.
QStringList names(const std::vector<Entry>& entries) {
  QStringList out;
  for (const Entry& e : entries) out << e.id;
  return out;
}

// Metformin taken now at a higher dose, and Ibuprofen stopped.
void writeMedications(Database& db) {
  fixtures::ClinicalRows rows(db);
  // Counted back from today, so the second document stays two months old whenever the test runs,
  // and its dose is the later one.
  const std::string recent = QDate::currentDate().addMonths(-2).toString(Qt::ISODate).toStdString();
  rows.document({.id = "0000000000000001", .title = "Diabetology", .date = "2024-03-12"});
  rows.document({.id = "0000000000000002", .title = "Follow-up", .date = recent});
  // This row and the next share a name and are expected to end up as one medication, so the three
  // rows written here make two rows in the view.
  rows.medication({.doc = "0000000000000001",
                   .name = "Metformin",
                   .dose = "500 mg",
                   .status = "started",
                   .date = "2024-03-12"});
  rows.medication({.doc = "0000000000000002",
                   .name = "Metformin",
                   .dose = "1000 mg",
                   .status = "current",
                   .date = recent});
  rows.medication(
      {.doc = "0000000000000001", .name = "Ibuprofen", .status = "stopped", .date = "2024-03-12"});
}

// The view over that library, 1100 by 600, all time.
struct Shown {
  // Members are destroyed in reverse order, so the view goes before the model it was built on, and
  // the model before the world that made it. Keep this order of declaration.
  AppFixture world{0};
  std::unique_ptr<AppModel> model = world.model();
  std::unique_ptr<MedicationTimelineView> view;

  Shown() {
    AppFixture::settle(*model);
    AppFixture::writeAndReload(*model, writeMedications);
    // Ibuprofen is dated 2024-03-12 only, so a shorter period could hide it and break the tests
    // that wait for two rows.
    model->setRange(rangeKey, "All");
    view = std::make_unique<MedicationTimelineView>(*model);
    view->resize(1100, 600);
    view->show();
  }
};

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot of
// the same name without the ending then runs once per row, reading the columns with QFETCH.
class MedicationTimelineTest : public QObject {
  Q_OBJECT

 private slots:
  void segments_data() {
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QStringList>("bars");
    const QDate start(2020, 1, 10);
    const QString d0 = iso(start);
    // This row and the next pin the longest gap that a bar may bridge. From 2020-01-10, 1,098 days
    // reach 2023-01-12 and give one bar; one day more gives two bars of a single day.
    QTest::newRow("1,098 days still join")
        << QStringList{d0 + ":current:t", iso(start.addDays(1098)) + ":current:t"} << ""
        << QStringList{d0 + ".." + iso(start.addDays(1098))};
    QTest::newRow("1,099 days do not")
        << QStringList{d0 + ":current:t", iso(start.addDays(1099)) + ":current:t"} << ""
        << QStringList{d0 + ".." + d0, iso(start.addDays(1099)) + ".." + iso(start.addDays(1099))};
    // The stop on day 100, 2020-04-19, still belongs to the bar it closes. The next dose on day
    // 200 starts a new bar although the gap of 100 days is far below the limit.
    QTest::newRow("a stop ends a bar")
        << QStringList{d0 + ":current:t", iso(start.addDays(100)) + ":stopped:t",
                       iso(start.addDays(200)) + ":current:t"}
        << ""
        << QStringList{d0 + ".." + iso(start.addDays(100)),
                       iso(start.addDays(200)) + ".." + iso(start.addDays(200))};
    // Ten days apart would join if the detail were empty, so only the wording keeps these two
    // apart. The capitals show that case is ignored.
    QTest::newRow("a single dose never joins")
        << QStringList{d0 + ":current:t", iso(start.addDays(10)) + ":current:t"} << "Single Dose 2 g"
        << QStringList{d0 + ".." + d0, iso(start.addDays(10)) + ".." + iso(start.addDays(10))};
    QTest::newRow("once as a word") << QStringList{d0 + ":current:t", iso(start.addDays(10)) + ":current:t"}
                                    << "ONCE only"
                                    << QStringList{d0 + ".." + d0,
                                                   iso(start.addDays(10)) + ".." + iso(start.addDays(10))};
    // Here "once" runs straight into the next letters, so the single dose rule must not fire and
    // the two doses join as usual.
    QTest::newRow("once inside a longer word does not count")
        << QStringList{d0 + ":current:t", iso(start.addDays(10)) + ":current:t"} << "onceDaily"
        << QStringList{d0 + ".." + iso(start.addDays(10))};
    // "once" followed by how often, or by when in the day, is a medicine taken for good, not a
    // single dose.
    const QStringList twoDoses{d0 + ":current:t", iso(start.addDays(10)) + ":current:t"};
    // The two possible outcomes for the same pair of doses: one bar over ten days, or two bars of
    // one day each.
    const QStringList joined{d0 + ".." + iso(start.addDays(10))};
    const QStringList apart{d0 + ".." + d0, iso(start.addDays(10)) + ".." + iso(start.addDays(10))};
    // The separators vary on purpose: double, no-break and thin spaces, several dashes, slashes,
    // commas and brackets must all count as a gap between words. A time on the clock, as in "once
    // at 8 am", also means every day.
    for (const char* detail : {"5 mg once daily",      "10 mg once a day",
                               "Once per day",         "1 mg ONCE WEEKLY",
                               "once a week",          "20 mg once nightly",
                               "once every 2 weeks",   "once-daily tablet",
                               "once  a  day",         "once-a-day",
                               "once in the morning",  "once at bedtime",
                               "once at night",        "once/day",
                               "once a fortnight",     "once, daily",
                               "2 puffs ONCE / DAY",   "once\u2013daily",
                               "once\u2014a\u2014day", "once (in the morning)",
                               "once [at bedtime]",    "once at 8 am",
                               "once at 20:00",        "once in 2 weeks",
                               "once\u00A0daily",      "once\u2009a\u202Fday",
                               "given once daily",     "once\u2011daily",
                               "once\u2015daily",      "once\u2212daily",
                               "once in two weeks",    "once per 2 weeks",
                               "once in three months", "once per twelve weeks",
                               "once in one week",     "once in a week",
                               "given once in a week"})
      QTest::newRow(qPrintable(QStringLiteral("followed by a frequency: ") + detail))
          << twoDoses << detail << joined;
    // Near twins of the wordings above that must stay apart. "once at 8 weeks" is an age or
    // interval and not a clock time, and "given once in the evening" is one event, while "given
    // once daily" above is not. In "daily; single dose before surgery" the single dose wins.
    for (const char* detail :
         {"1 g once", "once, then review", "once today", "once", "given once", "once only", "single dose",
          "jednorazovo", "jednorazová dávka", "daily; single dose before surgery", "once before surgery",
          "jednorázově", "JEDNORÁZOVĚ 1 tbl", "jednorazowo", "given once in the evening",
          "given once (at bedtime)", "once at 8 weeks", "single\u00A0dose"})
      QTest::newRow(qPrintable(QStringLiteral("a single dose: ") + detail)) << twoDoses << detail << apart;
    // Neither mark is a taken one, so there is nothing to draw a bar from and the list is empty,
    // not a pair of dots.
    QTest::newRow("other mentions make no bar")
        << QStringList{d0 + ":asked:o", iso(start.addDays(10)) + ":offered:o"} << "" << QStringList{};
  }
  void segments() {
    QFETCH(QStringList, marks);
    QFETCH(QString, detail);
    QFETCH(QStringList, bars);
    // The fetched variable named bars hides the helper of that name, so the call needs the leading
    // colons.
    QCOMPARE(::bars(entry(med("M", marks, detail.toStdString()))), bars);
  }

  void partialDatesCoveredByFullOnes() {
    // A partial date is dropped when a full date falls inside it, whatever the kind of that mark:
    // the taken "2022-05" gives way to 2022-05-02, which was only asked about. So 2022 has no
    // taken mark at all.
    const Entry e = entry(med("M", {"2021-03:current:t", "2021-03-14:current:t", "2021:current:t",
                                    "2022-05:current:t", "2022-05-02:asked:o", "2023:current:t"}));
    // March 2021 and May 2022 are covered by full dates; the bare 2023 stands on 1 July.
    QStringList taken;
    for (const Taken& t : e.taken()) taken << isoDay(t.date);
    QCOMPARE(taken, (QStringList{"2021-03-14", "2023-07-01"}));
    QCOMPARE(days(e.other()), QStringList{"2022-05-02"});
  }

  void periodFilterAndOrder() {
    MemoryCustomPeriodStore* store = new MemoryCustomPeriodStore;
    // The period owns the store from here on. The function passed in fixes today at 2025-06-15, so
    // the one-year range does not depend on the real clock.
    CustomPeriod period(std::unique_ptr<CustomPeriodStore>(store), [] { return QDate(2025, 6, 15); });
    // Listed out of order, so that the sorting shows. "No dates" has a mark that cannot be read as
    // a date and is missing from the results even for all time.
    const std::vector<Clinical::Medication> meds = {
        med("Old", {"2020-01-01:stopped:t"}),
        med("Recent", {"2025-03-01:current:t"}),
        med("Current", {"2024-09-01:current:t"}, "", true),
        med("Newest stopped", {"2025-05-01:stopped:t"}),
        [] {
          auto v = med("Vaccine", {"2025-05-01:given:t"});
          // Its mark of 2025-05-01 lies inside both the one-year and the all-time range, so the
          // date cannot be what keeps it out of the lists below.
          v.kind = Clinical::MedicationKind::vaccine;
          return v;
        }(),
        med("No dates", {"soon:current:t"}),
    };
    // The active medication leads although its mark of 2024-09-01 is older than two of the others.
    // The rest follow from newest to oldest: 2025-05-01, 2025-03-01, 2020-01-01.
    QCOMPARE(names(entries(meds, TimeRange::all, period, {})),
             (QStringList{"Current", "Newest stopped", "Recent", "Old"}));
    QCOMPARE(names(entries(meds, TimeRange::y1, period, {})),
             (QStringList{"Current", "Newest stopped", "Recent"}));
    // The filter matches part of a name and ignores case; "Current" does not contain these letters
    // in a row.
    QCOMPARE(names(entries(meds, TimeRange::all, period, "REC")), QStringList{"Recent"});
    // Being active does not help here: "Current" has no mark between 2019 and 2021, so it is left
    // out with the others.
    period.set(QDate(2019, 1, 1), QDate(2021, 1, 1));
    QCOMPARE(names(entries(meds, TimeRange::custom, period, {})), QStringList{"Old"});
    // The upper end is the day after the last chosen one, so the whole of 2021-01-01 still fits on
    // the axis.
    const Domain d = domain(entries(meds, TimeRange::custom, period, {}), TimeRange::custom, period, 0);
    QCOMPARE(isoDay(d.upper), QString("2021-01-02"));
  }

  void ticks_data() {
    QTest::addColumn<int>("months");
    QTest::addColumn<QString>("expected");  // "years:5", "years:2", "months:even", "months:all"
    QTest::newRow("about 20 years: every fifth") << 240 << "years:5";
    QTest::newRow("about 10 years: even years") << 120 << "years:2";
    QTest::newRow("8 months: even months") << 8 << "months:even";
    // From 2010-03-10 to 2010-07-10 the first days of April, May, June and July fall inside, which
    // are the four ticks counted at the end of the test.
    QTest::newRow("4 months: every month") << 4 << "months:all";
  }
  void ticks() {
    QFETCH(int, months);
    QFETCH(QString, expected);
    const QDate lower(2010, 3, 10);
    const Domain d{instantOfDay(lower), instantOfDay(lower.addMonths(months))};
    // The slot has the same name as the function under test and hides it, so the call is
    // qualified.
    const auto list = MedicationTimeline::ticks(d);
    QVERIFY(!list.empty());
    for (const Tick& t : list) {
      const QDate day = localDay(t.date);
      // Strictly inside: a tick on either edge of the domain fails too.
      QVERIFY(t.date > d.lower && t.date < d.upper);
      if (expected.startsWith("years")) {
        QCOMPARE(day.dayOfYear(), 1);
        // mid(6) cuts off "years:", leaving the step. With "years:5" a tick for 2015 passes and
        // one for 2012 fails.
        QCOMPARE(day.year() % expected.mid(6).toInt(), 0);
        QCOMPARE(t.label, QString::number(day.year()));
      } else {
        QCOMPARE(day.day(), 1);
        if (expected == "months:even") QCOMPARE(day.month() % 2, 0);
      }
    }
    if (expected == "months:all") QCOMPARE(list.size(), std::size_t(4));
  }

  void texts() {
    // An empty filter gives "mentioned" and a filter in use gives "matching"; only a count of one
    // takes the singular.
    QCOMPARE(header(1, {}, "all time"), QString("1 medication mentioned, all time"));
    QCOMPARE(header(0, "xyz", "last year"), QString("0 medications matching, last year"));
    QCOMPARE(emptyTitle("xyz"), QString("No medication matches \u201Cxyz\u201D"));
    QCOMPARE(emptyDescription({}), QString("Choose a longer period."));
    auto m = med("Metformin", {"2024-03-12:started:t"}, "500 mg");
    // The helper med() leaves these two dates unset, and the hover line needs them for its
    // "stopped" and "recorded as taken from" parts.
    m.takenFrom = "2024-03-12";
    m.lastDate = "2024-03-12";
    QCOMPARE(hoverLine(m),
             QString("Metformin · 500 mg — stopped 12 Mar 2024; 1 mention, recorded as taken from 12 "
                     "Mar 2024. Click to see every mention."));
    // Being current and having been taken are independent: the flag gives "current", while two
    // marks of the other kind give "never recorded as taken".
    QCOMPARE(accessibleLabel(med("Aspirin", {"2024-01-01:asked:o", "2024-02-01:asked:o"}, "", true)),
             QString("Aspirin, 2 mentions, asked about or offered, never recorded as taken, current"));
  }

  // The view over a library: one row per shown medication, the filter's empty state, and a click
  // handed to the host.
  void viewRows() {
    Shown shown;
    MedicationTimelineView& view = *shown.view;
    auto* rows = view.findChild<QListView*>("timelineRows");
    // Waits for the rows, because front() and the indexes used below need them to be there.
    QTRY_COMPARE(rows->model()->rowCount(), 2);
    QCOMPARE(view.shown().front().med.name, std::string("Metformin"));  // current first
    QCOMPARE(view.findChild<QLabel*>("timelineCount")->text(), QString("2 medications mentioned, all time"));
    // Two rows leave nothing to scroll: no scroll bar, and the axis ends where the rows' canvas does.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(!rows->verticalScrollBar()->isVisible());
    auto* axis = view.findChild<QWidget*>("timelineAxis");
    // Both right edges are mapped into the view's coordinates before they are compared, as the
    // axis and the viewport have different parents. The axis ends 4 pixels inside the viewport's
    // edge.
    QTRY_COMPARE(axis->mapTo(&view, QPoint(axis->width(), 0)).x(),
                 rows->viewport()->mapTo(&view, QPoint(rows->viewport()->width() - 4, 0)).x());

    QSignalSpy selected(&view, &MedicationTimelineView::medicationSelected);
    const QModelIndex first = rows->model()->index(0, 0);
    QCOMPARE(first.data(Qt::AccessibleTextRole).toString(), accessibleLabel(view.shown().front().med));
    // visualRect is in viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(first).center());
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected[0][0].toString(), view.shown().front().id);
    // The keyboard opens the current row as a click does.
    rows->setFocus();
    // The second row is used so that its id differs from the clicked one. Moving the current row
    // must not emit anything by itself, or the count after Return would be three.
    rows->setCurrentIndex(rows->model()->index(1, 0));
    QTest::keyClick(rows, Qt::Key_Return);
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected[1][0].toString(), view.shown()[1].id);

    // Sets the hovered row directly, without a pointer. The footer must show the later dose of
    // 1000 mg, not the 500 mg of 2024.
    view.setHovered(view.shown().front().id);
    QVERIFY(view.findChild<QLabel*>("timelineFooter")->text().startsWith("Metformin · 1000 mg — current"));
    view.setHovered(std::nullopt);
    QVERIFY(view.findChild<QLabel*>("timelineFooter")->text().startsWith("A filled dot"));
    QVERIFY(view.grab().save(testing::snapshotDir() + "/medication-timeline.png"));

    // Neither name contains this text. The picture is saved before this point, while the rows are
    // still shown.
    view.setFilter("zzz");
    QTRY_VERIFY(view.findChild<QWidget*>("timelineEmpty")->isVisible());
    QCOMPARE(view.findChild<QLabel*>("timelineCount")->text(), QString("0 medications matching, all time"));
  }

  // The row under the pointer is highlighted and described in the footer until the pointer leaves
  // it: out of the list, or onto the blank space under the last row.
  void hoverEndsWhenThePointerLeaves_data() {
    QTest::addColumn<QString>("to");
    QTest::newRow("onto the footer") << "footer";
    QTest::newRow("under the last row") << "blank";
  }
  void hoverEndsWhenThePointerLeaves() {
    QFETCH(QString, to);
    Shown shown;
    MedicationTimelineView& view = *shown.view;
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* rows = view.findChild<QListView*>("timelineRows");
    auto* footer = view.findChild<QLabel*>("timelineFooter");
    QTRY_COMPARE(rows->model()->rowCount(), 2);
    const QRect first = rows->visualRect(rows->model()->index(0, 0));
    // Two moves one pixel apart make sure that the pointer's position changes at least once, even
    // if it already rested on the centre of the row.
    QTest::mouseMove(rows->viewport(), first.center() + QPoint(0, 1));
    QTest::mouseMove(rows->viewport(), first.center());
    QTRY_COMPARE(view.hovered(), std::optional<QString>(view.shown().front().id));
    QVERIFY2(footer->text().startsWith(QString::fromStdString(view.shown().front().med.name)),
             qPrintable(footer->text()));

    const QRect last = rows->visualRect(rows->model()->index(1, 0));
    // A precondition of the "blank" case: the point 20 pixels under the last row must still lie
    // inside the viewport, or that case would only repeat leaving the list.
    QVERIFY(last.bottom() + 20 < rows->viewport()->height());
    // On the footer the pointer has left the list. In the other case it stays inside the viewport,
    // so the highlight has to end because no row lies under it.
    if (to == "footer")
      QTest::mouseMove(footer, footer->rect().center());
    else
      QTest::mouseMove(rows->viewport(), QPoint(first.center().x(), last.bottom() + 20));
    QTRY_COMPARE(view.hovered(), std::optional<QString>());
    QVERIFY(footer->text().startsWith("A filled dot"));
  }

  // Medications written with each wording, taken on three days months apart, as the timeline
  // draws them: the repeated ones with a bar, the single doses as dots; a picture of each size and
  // appearance.
  void wordingsOnTheTimeline_data() { testing::addAppearanceAndSizeRows(); }
  void wordingsOnTheTimeline() {
    QFETCH(bool, dark);
    QFETCH(QSize, size);
    Palettes::apply(dark ? Appearance::dark : Appearance::light);
    // Six repeated wordings and the five single ones below pair up by position with the eleven
    // medicines, so a wording added to either list needs a medicine at the matching place.
    const QStringList repeated{"once-a-day", "once in the morning", "once at bedtime",
                               "once/day",   "once a fortnight",    "once, daily"};
    const QStringList single{"once", "given once", "once only", "single dose", "jednorazovo"};
    // Names of their own (the merge would take one name with different parts for one medication),
    // none a vaccine or a supplement, which the timeline leaves out.
    const QStringList medicines{"Ramipril",    "Atorvastatin", "Metformin",   "Amlodipine",
                                "Bisoprolol",  "Alendronate",  "Amoxicillin", "Ceftriaxone",
                                "Ondansetron", "Furosemide",   "Enoxaparin"};
    AppFixture world{0};
    auto model = world.model();
    AppFixture::settle(*model);
    AppFixture::writeAndReload(*model, [&](Database& db) {
      fixtures::ClinicalRows rows(db);
      rows.document({.id = "0000000000000001", .title = "Clinic letter", .date = "2023-01-10"});
      for (qsizetype n = 0; n < medicines.size(); ++n) {
        const std::string name = medicines[n].toStdString();
        // Indexes 0 to 5 take a repeated wording and 6 to 10 a single one: Ramipril gets
        // "once-a-day" and Amoxicillin, at 6, gets "once".
        const QString wording = (repeated + single)[n];
        // The gaps are 120 and 123 days, well under the limit for joining, so only the wording
        // decides whether the three doses become one bar.
        for (const char* date : {"2023-01-10", "2023-05-10", "2023-09-10"})
          rows.medication({.doc = "0000000000000001",
                           .name = name,
                           .dose = "5 mg",
                           .frequency = wording.toStdString(),
                           .status = "current",
                           .date = date});
      }
    });
    model->setRange(rangeKey, "All");
    MedicationTimelineView view(*model);
    view.resize(size);
    view.show();
    // Waiting for all eleven also shows that none was merged with another or left out.
    QTRY_COMPARE(view.shown().size(), std::size_t(repeated.size() + single.size()));
    for (const Entry& e : view.shown()) {
      const QString name = QString::fromStdString(e.med.name);
      QVERIFY2(medicines.contains(name), qPrintable(name));
      // The view has its own order, so the wording is found through the name. indexOf gives -1 for
      // an unknown name, hence the check before it.
      const QString wording = (repeated + single)[medicines.indexOf(name)];
      QVERIFY2(QString::fromStdString(e.med.detail).contains(wording), qPrintable(name));
      const auto bars = e.segments();
      // A repeated medicine has one bar from 2023-01-10 to 2023-09-10. A single dose has three
      // segments that start and end on the same day, so it fails the size test.
      const bool joined = bars.size() == 1 && bars.front().from < bars.front().to;
      QVERIFY2(joined == repeated.contains(wording), qPrintable(name));
    }
    // As the user sees it: the count beside the filter laid out for its new text.
    QVERIFY(testing::settleLayout(view));
    const auto* count = view.findChild<QLabel*>("timelineCount");
    // A label narrower than its size hint would cut off the count.
    QVERIFY(count && count->width() >= count->sizeHint().width());
    // Appearance and size are part of the file name, so the rows of the table do not overwrite
    // each other's pictures.
    QVERIFY(view.grab().save(testing::snapshotDir() + QString("/medication-timeline-wordings-%1-%2x%3.png")
                                                          .arg(dark ? "dark" : "light")
                                                          .arg(size.width())
                                                          .arg(size.height())));
  }
};

// Supplies main() with an application object for the widgets. The moc file included after it is
// needed because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(MedicationTimelineTest)
#include "medication_timeline_test.moc"
