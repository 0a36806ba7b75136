// What the one-page visit summary shows and cites: condition lines and their wordings, numbered
// sources and reference marks, the items of each block at a level, the row texts, the balanced
// columns and the forced level. No widgets: plain values in, texts out.

#include "model/visit_summary_page.h"

#include <QTest>

#include "model/visit_summary_layout.h"
#include "tests/support/clinical_records.h"

using namespace orvane;
using namespace orvane::app;
namespace Page = orvane::app::VisitSummaryPage;

namespace {

// The calls that depend on the current day get this fixed time, so limits such as "past 12 months"
// fall on the same dates whenever the tests run.
const auto now = fixtures::localNoon(2025, 6, 15);

// Without a second argument the source has no document ID at all, which is different from an empty
// one; sourcesAndMarks uses this for a source that names nothing.
Clinical::Source src(std::string title, std::optional<std::string> doc = std::nullopt) {
  Clinical::Source s;
  s.title = std::move(title);
  s.docID = std::move(doc);
  return s;
}

// The source is derived from the ID, so a citation shows which condition it came from: "b" cites
// "Visit note b" in "doc-b". By then `id` has been moved from, so the text is built from c.id. No
// last date is set; tests that need one add it.
Clinical::Condition condition(std::string id, std::string name, std::optional<std::string> region = {},
                              std::string status = "active") {
  Clinical::Condition c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.region = std::move(region);
  c.status = std::move(status);
  c.source = src("Visit note " + c.id, "doc-" + c.id);
  return c;
}

// The ID is copied from the name before the name is moved; the other way round it would be read
// from a moved-from string. All medications cite the document "rx" unless a test replaces the
// source.
Clinical::Medication medication(std::string name, std::string detail = "10 mg",
                                std::string status = "current") {
  Clinical::Medication m;
  m.id = name;
  m.name = std::move(name);
  m.detail = std::move(detail);
  m.status = std::move(status);
  m.lastDate = "2025-05-01";
  m.source = src("Prescription", "rx");
  return m;
}

std::vector<QString> titles(const std::vector<Page::ConditionLine>& lines) {
  std::vector<QString> out;
  for (const auto& line : lines) out.push_back(line.title);
  return out;
}

// A row's main text is its bold part, or the rest where nothing is bold, so rows of either form
// can be compared in one list.
std::vector<QString> mainTexts(const std::vector<Page::Row>& rows) {
  std::vector<QString> out;
  for (const auto& row : rows) out.push_back(row.bold.isEmpty() ? row.rest : row.bold);
  return out;
}

}  // namespace

// The tests share nothing but `now`. Those that change a summary halfway ask Page for its content
// again, as content built earlier does not follow the change.
class VisitSummaryPageTest : public QObject {
  Q_OBJECT

 private slots:
  // The expected texts have English month names, as in "5 Mar 2024", so the default locale is set
  // before the first test runs.
  void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

  void regionGroups() {
    VisitSummary two;
    // Two conditions in the same region are too few for a group, so each keeps its own line.
    two.conditions = {condition("a", "Knee effusion", "Left knee"),
                      condition("b", "Meniscus tear", "Left knee"), condition("c", "Asthma")};
    QCOMPARE(titles(Page::conditionLines(two, true, now)),
             (std::vector<QString>{"Knee effusion", "Meniscus tear", "Asthma"}));

    VisitSummary three = two;
    // Inserting at the front shifts the others: z is 0, a is 1, b is 2, c is 3 and d is 4. The
    // dates set below by index therefore fall on a, b and d, the three left-knee conditions;
    // another insertion would move them to the wrong ones.
    three.conditions.insert(three.conditions.begin(), condition("z", "Hypertension"));
    three.conditions.push_back(condition("d", "Probable Baker cyst", "Left knee", "suspected"));
    three.conditions[1].lastDate = "2024-01-01";
    three.conditions[2].lastDate = "2024-09-01";
    three.conditions[4].lastDate = "2024-09-01";
    const auto lines = Page::conditionLines(three, true, now);
    // The group takes the place of its first member. It stands before "Asthma" although its third
    // member was added after it.
    QCOMPARE(titles(lines), (std::vector<QString>{"Hypertension", "Left knee — 3 findings", "Asthma"}));
    QVERIFY(lines[1].isGroup());
    QCOMPARE(lines[1].id, QStringLiteral("region-Left knee"));
    // Each member's first letter is made small while "Baker" keeps its capital, and "(suspected)"
    // is not added to a name that already says "probable".
    QCOMPARE(lines[1].detail, QStringLiteral("knee effusion; meniscus tear; probable Baker cyst"));
    // The date is the latest among the members; b and d share it, a is older.
    QCOMPARE(lines[1].date, std::optional<QString>("2024-09-01"));
    // The first member with the latest mention gives the source.
    QCOMPARE(lines[1].source.docID, std::optional<std::string>("doc-b"));
  }

  void memberText_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("region");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("icd");
    QTest::addColumn<QString>("text");
    // The region already names the side, so "Left-sided" is dropped from the name. The semicolon
    // becomes a dash, then come the status in round brackets and the code in square ones.
    QTest::newRow("side word and sided dropped") << "Left-sided knee effusion; small"
                                                 << "Left knee"
                                                 << "suspected"
                                                 << "M25.46"
                                                 << "knee effusion — small (suspected) [M25.46]";
    // The side is matched whatever its case, and a semicolon without a space after it gives the
    // same dash. The status "active" adds nothing.
    QTest::newRow("right side, any case") << "RIGHT shoulder pain;mild"
                                          << "right shoulder"
                                          << "active" << QString() << "shoulder pain — mild";
    // "Lumbar spine" names no side, so "Left" says something the region does not and has to stay;
    // only its first letter changes.
    QTest::newRow("no side region keeps words") << "Left wrist sprain"
                                                << "Lumbar spine"
                                                << "active" << QString() << "left wrist sprain";
    // A name that starts with "Probable" or, as in the next row, "Suspected" already carries the
    // doubt, so the status is not repeated.
    QTest::newRow("probable already said") << "Probable gout"
                                           << "Right foot"
                                           << "suspected" << QString() << "probable gout";
    QTest::newRow("suspected already said") << "Suspected fracture"
                                            << "Right foot"
                                            << "suspected" << QString() << "suspected fracture";
  }
  void memberText() {
    QFETCH(QString, name);
    QFETCH(QString, region);
    QFETCH(QString, status);
    QFETCH(QString, icd);
    QFETCH(QString, text);
    auto c = condition("x", name.toStdString(), region.toStdString(), status.toStdString());
    // An empty cell means no code: the field is left unset rather than filled with an empty text.
    if (!icd.isEmpty()) c.icd10 = icd.toStdString();
    QCOMPARE(Page::memberText(c, region), text);
  }

  void ordinaryDetail_data() {
    QTest::addColumn<QString>("onset");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("withFirstNoted");
    QTest::addColumn<QString>("withoutFirstNoted");
    // An onset is printed as "since" with its full date, whichever way the flag for first mentions
    // is set.
    QTest::newRow("onset at every level")
        << "2024-03-05" << QString() << QString() << "I10 · suspected · since 5 Mar 2024"
        << "I10 · suspected · since 5 Mar 2024";
    // A first mention years back is cut to its year, 2019-04-02 to "2019". The two rows after this
    // one print a 2024 date as precisely as it is known, "Mar 2024" or just "2024".
    QTest::newRow("first noted years before") << QString() << "2019-04-02"
                                              << "2025-01-10"
                                              << "I10 · suspected · first noted 2019"
                                              << "I10 · suspected";
    QTest::newRow("within the cut-off, month") << QString() << "2024-03"
                                               << "2025-01-10"
                                               << "I10 · suspected · first noted Mar 2024"
                                               << "I10 · suspected";
    QTest::newRow("within the cut-off, year alone") << QString() << "2024"
                                                    << "2025-01-10"
                                                    << "I10 · suspected · first noted 2024"
                                                    << "I10 · suspected";
    // "First noted" appears only beside a known last mention that differs from it. Here the two
    // are equal, and in the next row the last one is absent, so neither prints it.
    QTest::newRow("first equals last") << QString() << "2024-03-01"
                                       << "2024-03-01"
                                       << "I10 · suspected"
                                       << "I10 · suspected";
    QTest::newRow("no last mention") << QString() << "2024-03-01" << QString() << "I10 · suspected"
                                     << "I10 · suspected";
  }
  void ordinaryDetail() {
    QFETCH(QString, onset);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, withFirstNoted);
    QFETCH(QString, withoutFirstNoted);
    VisitSummary summary;
    auto c = condition("a", "Hypertension", std::nullopt, "suspected");
    c.icd10 = "I10";
    if (!onset.isEmpty()) c.onset = onset.toStdString();
    if (!first.isEmpty()) c.firstMentioned = first.toStdString();
    if (!last.isEmpty()) c.lastDate = last.toStdString();
    summary.conditions = {c};
    // The two calls differ only in the flag, which governs the "first noted" part and leaves the
    // code, status and onset alone.
    QCOMPARE(Page::conditionLines(summary, true, now).at(0).detail, withFirstNoted);
    QCOMPARE(Page::conditionLines(summary, false, now).at(0).detail, withoutFirstNoted);
  }

  void repeatedConditionIdsAreLeftOut() {
    VisitSummary summary;
    // The first condition with an ID wins and a later one is dropped even if its name differs, so
    // "Asthma again" does not appear.
    summary.conditions = {condition("a", "Asthma"), condition("a", "Asthma again"), condition("b", "Gout")};
    QCOMPARE(titles(Page::conditionLines(summary, true, now)), (std::vector<QString>{"Asthma", "Gout"}));
  }

  void sourcesAndMarks() {
    VisitSummary summary;
    auto first = medication("Ramipril");
    first.source = src("Cardiology letter", "d1");
    auto second = medication("Aspirin");
    second.source = src("Cardiology letter, page 2", "d1");
    auto untitled = medication("Metformin");
    untitled.source = src("", "d2");
    auto nothing = medication("Vitamin D");
    nothing.source = src("");
    auto other = medication("Statin");
    other.source = src("GP note", "d3");
    // The first two share d1 and so one number, under the title of the first. The next two have
    // empty titles and are not listed, so the fifth gets [2]: numbers count listed sources, not
    // rows. The scan has no source set and gets no mark.
    summary.medications = {first, second, untitled, nothing, other};
    VisitSummary::Imaging scan;
    scan.id = "s";
    scan.title = "Chest X-ray";
    summary.imaging = {scan};
    const auto printed = Page::printedSources(summary, Page::levelAt(0), now);
    QCOMPARE(printed.size(), std::size_t(2));
    QCOMPARE(printed[0].title, std::string("Cardiology letter"));
    QCOMPARE(printed[1].title, std::string("GP note"));
    const auto page = Page::content(summary, 0, now);
    QCOMPARE(page.medications.rows[0].ref, QStringLiteral("[1]"));
    QCOMPARE(page.medications.rows[1].ref, QStringLiteral("[1]"));
    QCOMPARE(page.medications.rows[2].ref, QString());
    QCOMPARE(page.medications.rows[3].ref, QString());
    QCOMPARE(page.medications.rows[4].ref, QStringLiteral("[2]"));
    QCOMPARE(page.imaging.rows[0].ref, QString());
    QCOMPARE(page.sources, (QStringList{"[1] Cardiology letter", "[2] GP note"}));
    // The document IDs come in the order of the printed numbers, each once; d2 is absent because
    // its source is not listed.
    QCOMPARE(Page::printedDocumentIDs(summary, 0, now), (QStringList{"d1", "d3"}));
    // A source left out for its empty title still gets the number of its document.
    summary.medications[2].source = src("", "d1");
    QCOMPARE(Page::content(summary, 0, now).medications.rows[2].ref, QStringLiteral("[1]"));
  }

  void plannedNeedsAFullDay() {
    VisitSummary summary;
    // Two of the six dates lack a day and are left out. Of the four others three get rows, and "+
    // 1 more" counts only the fourth. The date also serves as document ID, so the check on
    // printedDocumentIDs can show that a dropped entry is not cited either.
    for (const char* date : {"2025-09", "2026", "2025-07-01", "2025-08-02", "2025-09-03", "2025-10-04"}) {
      summary.upcoming.push_back(
          {date, std::string("Check ") + date, src(std::string("Letter ") + date, date)});
    }
    const auto page = Page::content(summary, 0, now);
    QCOMPARE(mainTexts(page.planned.rows),
             (std::vector<QString>{"Check 2025-07-01", "Check 2025-08-02", "Check 2025-09-03"}));
    QCOMPARE(page.planned.rows[0].date, QStringLiteral("1 Jul 2025"));
    QCOMPARE(page.planned.notes.at(0).text, QStringLiteral("+ 1 more in the app"));
    QVERIFY(!Page::printedDocumentIDs(summary, 0, now).contains("2025-09"));
    // Only "2025-09" and "2026" remain. The block then has entries but no printable row, and shows
    // the same sentence as if nothing were planned.
    summary.upcoming.resize(2);
    const auto none = Page::content(summary, 0, now).planned;
    QVERIFY(!none.hasRows());
    QCOMPARE(none.empty, QStringLiteral("Nothing scheduled in the documents."));
  }

  void medicationCap_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("more");
    // Level 0 has room for twelve medications. The twelfth still fits without a note; the
    // thirteenth is counted in the note instead of getting a row.
    QTest::newRow("twelve") << 12 << 12 << QString();
    QTest::newRow("thirteen") << 13 << 12 << "+ 1 more in the app";
  }
  void medicationCap() {
    QFETCH(int, count);
    QFETCH(int, rows);
    QFETCH(QString, more);
    VisitSummary summary;
    for (int i = 0; i < count; ++i) summary.medications.push_back(medication("Drug " + std::to_string(i)));
    const auto page = Page::content(summary, 0, now);
    QCOMPARE(int(page.medications.rows.size()), rows);
    // An empty expected text stands for a block without notes, so the first note is read only if
    // there is one.
    QCOMPARE(page.medications.notes.empty() ? QString() : page.medications.notes[0].text, more);
  }

  void conditionsAtALevel() {
    VisitSummary summary;
    for (int i = 0; i < 9; ++i)
      summary.conditions.push_back(condition(std::to_string(i), "Condition " + std::to_string(i)));
    summary.raised = {condition("r1", "Headache"), condition("r2", "Rash"), condition("r3", "Cough"),
                      condition("r4", "Fever"), condition("r5", "Nausea")};
    // The date lies within the twelve months before `now`, which the note about messages covers.
    // At level 0 four of the five are named and the fifth is only counted.
    for (auto& c : summary.raised) c.lastDate = "2025-02-01";
    const auto top = Page::content(summary, 0, now).conditions;
    QCOMPARE(int(top.left.size() + top.right.size()), 9);
    QCOMPARE(
        top.notes.at(0).text,
        QStringLiteral(
            "Raised in messages, past 12 months (not diagnoses): headache, 1 Feb 2025; rash, 1 Feb 2025; "
            "cough, 1 Feb 2025; fever, 1 Feb 2025; + 1 more in the app"));
    // Level 17 prints eight of the nine conditions as lines and names the ninth in a note, with a
    // small first letter.
    const auto seventeen = Page::content(summary, 17, now).conditions;
    QCOMPARE(int(seventeen.left.size() + seventeen.right.size()), 8);
    QCOMPARE(seventeen.notes.at(0).text, QStringLiteral("Also noted: condition 8"));
    // The last level prints six lines and only counts the other three. The single note also shows
    // that the conditions raised in messages are gone from the block.
    const auto last = Page::content(summary, 21, now).conditions;
    QCOMPARE(int(last.left.size() + last.right.size()), 6);
    QCOMPARE(last.notes.size(), std::size_t(1));
    QCOMPARE(last.notes[0].text, QStringLiteral("+ 3 more in the app"));
    // The IDs follow what is printed at the level: the three conditions that are merely counted,
    // and those raised in messages, bring no document with them.
    QCOMPARE(Page::printedDocumentIDs(summary, 21, now),
             (QStringList{"doc-0", "doc-1", "doc-2", "doc-3", "doc-4", "doc-5"}));
    // A level past the table draws as its last row.
    QCOMPARE(Page::content(summary, 30, now).conditions.notes, last.notes);
    QCOMPARE(Page::printedDocumentIDs(summary, 30, now), Page::printedDocumentIDs(summary, 21, now));
  }

  void rowTexts_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("rest");
    QTest::addColumn<QString>("date");
    // The two dates have different origins: "as of" is the date of the dose, while the row's own
    // date is the last mention set by the medication helper.
    QTest::newRow("medication with dose date") << "dated dose"
                                               << "10 mg (as of 3 Feb 2025)"
                                               << "1 May 2025";
    // An empty dose is spelled out rather than left blank. The status "paused" is added after the
    // dash, whereas "current" in the row above is not mentioned.
    QTest::newRow("medication without dose") << "no dose"
                                             << "dose not stated in the document — paused"
                                             << "Undated";
    // The flag follows the unit, and the previous value stands in brackets with its date, after
    // two spaces.
    QTest::newRow("result flagged high") << "high"
                                         << "7.1 % ⚑high  (6.2, 1 Jan 2024)"
                                         << "1 Mar 2025";
    // Flags are matched by exact case, so "High" leaves no mark. The result has no date either and
    // reads "Undated".
    QTest::newRow("result flag High not marked") << "High"
                                                 << "7.1 %"
                                                 << "Undated";
  }
  void rowTexts() {
    QFETCH(QString, kind);
    QFETCH(QString, rest);
    QFETCH(QString, date);
    VisitSummary summary;
    if (kind == "dated dose") {
      auto m = medication("Ramipril");
      m.detailDate = "2025-02-03";
      summary.medications = {m};
    } else if (kind == "no dose") {
      auto m = medication("Ramipril", "", "paused");
      m.lastDate.reset();
      summary.medications = {m};
    } else {
      VisitSummary::Result r;
      r.name = "HbA1c";
      r.value = "7.1";
      r.unit = "%";
      // In this branch the kind is itself the flag, so a new row of any other name in the table
      // becomes a result with that flag, without dates or previous value.
      r.flag = kind.toStdString();
      if (kind == "high") {
        r.date = "2025-03-01";
        r.previous = "6.2";
        r.previousDate = "2024-01-01";
      }
      summary.results = {r};
    }
    const auto page = Page::content(summary, 0, now);
    // A single result goes to the left column, as balancedSplit leaves one item there. The
    // reference points into `page`, which has to stay alive while the row is read.
    const auto& row = summary.medications.empty() ? page.results.left.at(0) : page.medications.rows.at(0);
    QCOMPARE(row.rest, rest);
    QCOMPARE(row.date, date);
  }

  void headerTexts() {
    VisitSummary summary;
    summary.generatedOn = "2025-06-15";
    // With no profile the line says where the summary comes from instead of staying empty.
    QCOMPARE(Page::content(summary, 0, now).profile,
             QStringLiteral("Prepared from my own medical documents"));
    summary.profile = {"Born 1970-05-02", "Female"};
    const auto page = Page::content(summary, 0, now);
    // The parts are joined by a dot with two spaces on either side, and the ISO date inside the
    // first part is rewritten as a readable one.
    QCOMPARE(page.profile, QStringLiteral("Born 2 May 1970  ·  Female"));
    QCOMPARE(page.prepared, QStringLiteral("Prepared 15 Jun 2025"));
  }

  void balancedSplit_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<std::vector<int>>("weights");
    QTest::addColumn<int>("left");
    QTest::newRow("none") << 0 << std::vector<int>{} << 0;
    // Splitting at 0 or at 1 would be equally uneven, 0 against 4 or 4 against 0; a lone item goes
    // left and not right.
    QTest::newRow("one stays left") << 1 << std::vector<int>{4} << 1;
    // With no weights the larger half goes left, 3 against 2, although the smaller split of 2
    // would be just as even.
    QTest::newRow("odd without weights") << 5 << std::vector<int>{} << 3;
    // A split after three items weighs 3 against 5, after two 2 against 6, and after all four 8
    // against 0, so three is the most even.
    QTest::newRow("heavy last item") << 4 << std::vector<int>{1, 1, 1, 5} << 3;
    // One item on the left gives 1 against 3 and two give 3 against 1. Both are equally uneven,
    // and the smaller count is taken.
    QTest::newRow("tie takes the smallest k") << 3 << std::vector<int>{1, 2, 1} << 1;
  }
  void balancedSplit() {
    QFETCH(int, count);
    QFETCH(std::vector<int>, weights);
    QFETCH(int, left);
    QCOMPARE(Page::balancedSplit(count, weights), left);
  }

  void lineWeight() {
    // An empty text still takes up a line, so its weight is 1. Up to 38 characters count as one
    // line, and the 39th starts a second.
    QCOMPARE(Page::lineWeight(QString()), 1);
    QCOMPARE(Page::lineWeight(QString(38, 'x')), 1);
    QCOMPARE(Page::lineWeight(QString(39, 'x')), 2);
  }

  void forcedLevel_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::newRow("five") << "5" << 5;
    QTest::newRow("signed") << "+7" << 7;
    QTest::newRow("the last level") << "21" << 21;
    // A level past the table is refused here, not lowered to the last one, whereas Page::content
    // draws such a level as its last row.
    QTest::newRow("one past the last") << "22" << -1;
    QTest::newRow("beyond the table") << "25" << -1;
    QTest::newRow("fraction") << "5.5" << -1;
    QTest::newRow("words") << "abc" << -1;
    QTest::newRow("negative") << "-1" << -1;
  }
  void forcedLevel() {
    QFETCH(QString, text);
    QFETCH(int, level);
    // The table writes -1 where no level is expected, as an empty result is turned into that
    // number for the comparison.
    QCOMPARE(VisitSummaryLayout::forcedLevel(text).value_or(-1), level);
  }

  void pageSize_data() {
    QTest::addColumn<QSizeF>("paper");
    QTest::addColumn<QSizeF>("page");
    QTest::newRow("letter portrait") << QSizeF(612, 792) << QSizeF(612, 792);
    // A landscape sheet is turned upright by swapping its sides. The two sizes after it, one too
    // narrow and one square, are replaced by A4, 595 by 842 points.
    QTest::newRow("landscape") << QSizeF(842, 595) << QSizeF(595, 842);
    QTest::newRow("too narrow") << QSizeF(100, 400) << QSizeF(595, 842);
    QTest::newRow("square") << QSizeF(600, 600) << QSizeF(595, 842);
  }
  void pageSize() {
    QFETCH(QSizeF, paper);
    QFETCH(QSizeF, page);
    QCOMPARE(VisitSummaryLayout::pageSize(paper), page);
    // With no paper size at all the page is A4 too; the check does not depend on the row and is
    // repeated for each.
    QCOMPARE(VisitSummaryLayout::pageSize(std::nullopt), QSizeF(595, 842));
  }

  void drawableText() {
    // A tab and a line break each become one space, so the text stays on a single line with its
    // words apart.
    QCOMPARE(VisitSummaryLayout::drawable(QStringLiteral("a\tb\nc")), QStringLiteral("a b c"));
    // A private-use character has no agreed shape, and half of a surrogate pair, tested next, is
    // no character at all; both are replaced by U+FFFD, so the gap stays visible.
    QCOMPARE(VisitSummaryLayout::drawable(QString(QChar(0xE000))), QString(QChar(0xFFFD)));
    QCOMPARE(VisitSummaryLayout::drawable(QString(QChar(0xD800))), QString(QChar(0xFFFD)));
    // Letters beyond ASCII and the flag sign that marks high results must come through unchanged.
    QCOMPARE(VisitSummaryLayout::drawable(QStringLiteral("Müller ⚑high")), QStringLiteral("Müller ⚑high"));
  }
};

QTEST_MAIN(VisitSummaryPageTest)
#include "visit_summary_page_test.moc"
