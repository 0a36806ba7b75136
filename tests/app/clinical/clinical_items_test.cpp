// The Conditions & Meds screen's logic: entries and their sections, notes, filter and scope, row
// texts, detail chips, the mentions of an entry (from memory and by query), dose rows and the
// vaccinations list.

#include "model/clinical_items.h"

#include <QTest>

#include "tests/support/clinical_records.h"
#include "tests/support/library_builder.h"

using namespace orvane;
using namespace orvane::app;
using namespace orvane::app::ClinicalView;

namespace {

// Uses the name as id and as sole wording, so tests can refer to an entry by its name. The status
// text follows the active flag.
Clinical::Condition condition(std::string name, bool active, bool messagesOnly) {
  Clinical::Condition c;
  c.id = name;
  c.name = name;
  c.names = {name};
  c.status = active ? "active" : "resolved";
  c.isActive = active;
  c.messagesOnly = messagesOnly;
  c.lastDate = "2024-01-15";
  return c;
}

// The defaults, a stated dose and a date it was taken from, give an inactive medication no note.
// Each note case below changes just the fields it is about.
Clinical::Medication medication(std::string name, Clinical::MedicationKind kind, bool active) {
  Clinical::Medication m;
  m.id = name;
  m.name = name;
  m.names = {name};
  m.kind = kind;
  m.isActive = active;
  m.status = active ? "current" : "stopped";
  m.detail = "500 mg";
  m.takenFrom = "2020-01-01";
  return m;
}

// Renders the sections as their headers, so one comparison covers their order, titles and counts.
QStringList titles(const std::vector<Section>& sections) {
  QStringList out;
  for (const auto& s : sections) out << sectionHeader(s);
  return out;
}

}  // namespace

// mentionQueries and lockedCertificates each build a library of their own to query; the other
// tests work on values in memory.
class ClinicalItemsTest : public QObject {
  Q_OBJECT

 private slots:
  void conditionSections() {
    const auto items =
        conditionItems({condition("Hypertension", true, false), condition("Cough", true, true),
                        condition("Old fracture", false, false), condition("Headache", false, true)});
    // Cough is active, yet being known from messages alone keeps it out of the active section.
    QCOMPARE(items[1].group, QString("Raised in messages only · not a diagnosis in a clinical document"));
    QCOMPARE(items[1].note, std::optional<QString>(emailNote));
    // An inactive entry goes to the earlier section even when it comes from messages only, but it
    // keeps the note saying so. Together with Old fracture that makes the count of 2.
    QCOMPARE(items[3].group, QString("Earlier, historical or resolved"));
    QCOMPARE(items[3].note, std::optional<QString>(emailNote));
    QVERIFY(!items[0].note);
    QCOMPARE(titles(groups(items)),
             (QStringList{"Active or suspected · mentioned in the past 3 years · 1",
                          "Raised in messages only · not a diagnosis in a clinical document · 1",
                          "Earlier, historical or resolved · 2"}));
  }

  void medicationSections() {
    using K = Clinical::MedicationKind;
    // Supplements, vaccines and supplies have sections of their own although all three are
    // inactive here; the inactive entry of unspecified kind falls to the earlier section. The
    // input is deliberately not in section order.
    const auto items = medicationItems(
        {medication("Vitamin D", K::supplement, false), medication("Metformin", K::medication, true),
         medication("Influenza vaccine", K::vaccine, false), medication("Glucose strips", K::supply, false),
         medication("Ibuprofen", K::unspecified, false)});
    QCOMPARE(titles(groups(items)),
             (QStringList{"Current at the latest mention · past 2 years · 1", "Food supplements · 1",
                          "Vaccines · 1", "Supplies and devices · 1", "Earlier, finished or stopped · 1"}));
  }

  void medicationNotes_data() {
    // Selects a case of the switch in medicationNotes(), so the numbers in both places have to
    // agree.
    QTest::addColumn<int>("variant");
    QTest::addColumn<QString>("note");  // empty: none
    QTest::newRow("plain") << 0 << "";
    QTest::newRow("current without a dose") << 1 << "No dose is stated where this medication is mentioned.";
    // Two notes can apply at once; they are joined by a space, the dose first and the course end
    // after it.
    QTest::newRow("dose from an earlier mention and a course end")
        << 2
        << "Dose as written on 4 Mar 2024; the latest mention gives none. Stated course ends 1 Jun 2024.";
    // The first date, 5 Jan 2019, lies before the 1 Jan 2020 that the helper sets as the start of
    // taking.
    QTest::newRow("offered before taken")
        << 3 << "First asked about or offered on 5 Jan 2019; first recorded as taken on 1 Jan 2020.";
    // The first date is just "2020" and taking began on 2020-05-01. Compared as text the year
    // sorts earlier, but it covers that day, so no earlier offer may be claimed.
    QTest::newRow("year covering the day") << 4 << "";
    QTest::newRow("never taken")
        << 5 << "The documents only ask about, offer or name it — none records it as taken.";
    // The naming of 2 Feb 2023 is later than the last date of 2 Nov 2022. It stands in the middle
    // of the list, so taking the final element as the newest would miss it.
    QTest::newRow("named again after the stop")
        << 6
        << "It is named again after the stop (2 Feb 2023), but no later document says it was taken again.";
    // The newest naming is the last date itself, so nothing follows the stop.
    QTest::newRow("stopped without a later naming") << 7 << "";
  }
  void medicationNotes() {
    QFETCH(int, variant);
    QFETCH(QString, note);
    auto m = medication("Metformin", Clinical::MedicationKind::medication, false);
    switch (variant) {
      case 1:
        m.isActive = true;
        m.detail.clear();
        break;
      case 2:
        m.detailDate = "2024-03-04";
        m.courseEnds = "2024-06-01";
        break;
      case 3:
        m.firstDate = "2019-01-05";
        break;
      case 4:
        m.firstDate = "2020";
        m.takenFrom = "2020-05-01";
        break;
      case 5:
        m.takenFrom.reset();
        m.status = "recommended";
        break;
      case 6:
        m.lastDate = "2022-11-02";
        m.dates = {"2021-01-01", "2023-02-02", "2022-11-02"};
        break;
      case 7:
        m.lastDate = "2022-11-02";
        m.dates = {"2021-01-01", "2022-11-02"};
        break;
      default:
        break;
    }
    // No note and an empty one compare equal here, which lets the table use an empty string for
    // none.
    QCOMPARE(medicationNote(m).value_or(QString()), note);
  }

  void filterAndScope_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QString>("tab");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("everything") << ""
                                << "all"
                                << "conditions" << QStringList{"Diabetes", "Knee pain"};
    // Part of a code is enough and case is ignored: e11 finds E11.9.
    QTest::newRow("code in capitals") << "e11"
                                      << "all"
                                      << "conditions" << QStringList{"Diabetes"};
    // DM2 appears in the entry's list of wordings and not in its name.
    QTest::newRow("a wording") << "DM2"
                               << "all"
                               << "conditions" << QStringList{"Diabetes"};
    // Knee pain does have the status "resolved", so an empty result shows that the status is left
    // out of the search.
    QTest::newRow("status is not searched") << "resolved"
                                            << "all"
                                            << "conditions" << QStringList{};
    QTest::newRow("diacritics must match") << "kne"
                                           << "all"
                                           << "conditions" << QStringList{"Knee pain"};
    QTest::newRow("active only") << ""
                                 << "active"
                                 << "conditions" << QStringList{"Diabetes"};
    // A scope that is not recognised narrows the list to active entries and does not show
    // everything.
    QTest::newRow("unknown scope is active") << ""
                                             << "bogus"
                                             << "conditions" << QStringList{"Diabetes"};
    // The scope has no effect on the procedures tab, so the inactive entry stays although "active"
    // is asked for.
    QTest::newRow("no scope on procedures") << ""
                                            << "active"
                                            << "procedures" << QStringList{"Diabetes", "Knee pain"};
  }
  void filterAndScope() {
    QFETCH(QString, filter);
    QFETCH(QString, scope);
    QFETCH(QString, tab);
    QFETCH(QStringList, names);
    auto diabetes = condition("Diabetes", true, false);
    diabetes.icd10 = "E11.9";
    diabetes.names = {"Diabetes", "DM2"};
    const auto items = conditionItems({diabetes, condition("Knee pain", false, false)});
    QStringList found;
    for (const auto& item : visible(items, filter, scope, tab)) found << item.name;
    QCOMPARE(found, names);
  }

  // One item is changed step by step, so each check depends on the assignments above it and the
  // order matters.
  void rowAndDetailTexts() {
    Item item;
    item.name = "Metformin";
    // The surrounding spaces are trimmed before the detail appears in the caption or a chip.
    item.detail = " 500 mg ";
    item.status = "stopped";
    item.first = "2019-04";
    item.last = "2024-01-15";
    item.mentions = 3;
    item.names = {"Metformin", "Glucophage"};
    QCOMPARE(caption(item), QString("500 mg · last 15 Jan 2024 · 3 mentions · 2 wordings"));
    QCOMPARE(accessibleLabel(item), QString("Metformin, stopped, last mentioned 15 Jan 2024"));
    QVERIFY(showsStatusChip(item));
    // An entry that is not a condition has its status and last date in one chip. The first date is
    // known to the month, so the range starts at "Apr 2019" with no day invented.
    QCOMPARE(detailChips(item), (std::vector<ChipText>{{"stopped 15 Jan 2024", ChipText::Tone::secondary},
                                                       {"500 mg", ChipText::Tone::secondary},
                                                       {"Apr 2019 – 15 Jan 2024", ChipText::Tone::accent}}));
    // The status text stays "stopped" while the item turns into an active condition, so the chip
    // keeps that word but turns green. Clearing the detail removes its chip.
    item.isCondition = true;
    item.icd10 = "E11.9";
    item.onset = "2018";
    item.active = true;
    item.detail.clear();
    QCOMPARE(detailChips(item),
             (std::vector<ChipText>{{"stopped at the latest mention", ChipText::Tone::green},
                                    {"ICD-10 E11.9", ChipText::Tone::secondary},
                                    {"since 2018 (onset stated in a document)", ChipText::Tone::secondary},
                                    {"first noted Apr 2019 · last 15 Jan 2024", ChipText::Tone::accent}}));
    // Equal first and last dates collapse into a single "noted" date.
    item.first = item.last;
    QCOMPARE(detailChips(item).back().text, QString("noted 15 Jan 2024"));
    // With no dates, mentions or wordings set, the caption keeps its date part as "Undated" and
    // leaves out the counts.
    Item procedure;
    procedure.name = "MRI knee";
    QCOMPARE(caption(procedure), QString("last Undated"));
    QCOMPARE(detailChips(procedure).back().text, QString("Undated"));
    QCOMPARE(mentionCount(1), QString("1 mention in your documents"));
    // Zero takes the plural; the singular is for 1.
    QCOMPARE(mentionCount(0), QString("0 mentions in your documents"));
    QCOMPARE(mentionCount(10000), QString("10\u202F000 mentions in your documents"));
    // The list row writes a large count as the detail beside it does.
    procedure.mentions = 10000;
    // The wordings are counted by list length; these 1200 are all the same string.
    procedure.names = QStringList(1200, QString("MRI"));
    QCOMPARE(caption(procedure), QString("last Undated · 10\u202F000 mentions · 1\u202F200 wordings"));
    QCOMPARE(sectionHeader(QString("Active"), 2500), QString("Active · 2\u202F500"));
    // Vaccinations built with defaults are not marked as given, so all 1001 fall into the second
    // count.
    QCOMPARE(vaccinationCounts(std::vector<orvane::Clinical::Vaccination>(1001)),
             QString("0 recorded as given · 1\u202F001 planned or due, with no record of the dose"));
    QCOMPARE(nothingYetText("medications"), QString("Medications appear after documents are processed."));
    // An unknown tab name gets the text for conditions.
    QCOMPARE(nothingYetText("bogus"), QString("Conditions appear after documents are processed."));
  }

  void searchName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("handed");
    QTest::newRow("one part") << "Hypertension (essential)"
                              << "Hypertension";
    // Text between two parenthesised parts goes along with them, so "c" is dropped too.
    QTest::newRow("two parts and between") << "A (b) c (d)"
                                           << "A";
    // Without a closing parenthesis nothing is cut.
    QTest::newRow("unclosed") << "A (b"
                              << "A (b";
    // A name that is nothing but a part leaves an empty search text, which callers have to expect.
    QTest::newRow("only a part") << "(x)"
                                 << "";
  }
  void searchName() {
    QFETCH(QString, name);
    QFETCH(QString, handed);
    QCOMPARE(ClinicalView::searchName(name), handed);
  }

  void selection() {
    const Entries entries(conditionItems({condition("A", true, false), condition("B", false, false)}));
    // B is inactive and so hidden, which makes A the first shown. The pointer below refers into
    // this vector, so the vector has to outlive it.
    const auto shown = visible(entries.items, "", "active", "conditions");
    const Item* first = &shown.front();
    QCOMPARE(chooseSelection(QString("B"), entries, first), std::optional<QString>("B"));  // hidden but kept
    // An id that matches no entry gives way to the first entry shown.
    QCOMPARE(chooseSelection(QString("gone"), entries, first), std::optional<QString>("A"));
    // With no earlier selection and nothing shown there is nothing to choose.
    QCOMPARE(chooseSelection(std::nullopt, entries, nullptr), std::nullopt);
  }

  void conditionMentionsFromMemory() {
    auto c = condition("Asthma", true, false);
    Clinical::Mention m;
    m.id = 0;
    m.name = "Asthma";
    // The spaces are trimmed before the status is joined into the info text.
    m.status = " active ";
    m.original = "astma bronchiale";
    m.visitDate = "2024-01-15";
    m.onset = "2010";
    m.source = {"Pulmonology", std::string("d1"), 2, std::nullopt};
    c.mentionList = {m};
    // The rows come from the condition's own mention list, so no database is involved.
    const auto rows = conditionMentions(c);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].info, QString("Asthma · active · astma bronchiale"));
    QCOMPARE(rows[0].onset, std::optional<QString>("2010"));
    QCOMPARE(mentionSource(rows[0]), QString("Pulmonology · p.2"));
    // A screen reader hears the row in the order it is shown.
    QCOMPARE(
        mentionAccessibleLabel(rows[0]),
        QString("15 Jan 2024: Asthma · active · astma bronchiale, onset stated as 2010, Pulmonology · p.2"));
    // Info made of separators alone adds no words, and a missing onset or source is left out, so
    // just the date part and its comma remain.
    MentionRow bare;
    bare.info = " · ";
    QCOMPARE(mentionAccessibleLabel(bare), QString("Undated, "));
  }

  void mentionQueries() {
    fixtures::TestLibrary lib;
    auto& db = lib.library().db();
    fixtures::ClinicalRows rows(db);
    rows.document({.id = "d1", .title = "Visit", .date = "2021-03-04"});
    rows.document({.id = "d2", .title = std::nullopt, .date = std::nullopt});
    // The document is marked missing. Its medication below is dated 2030 and would sort first, so
    // its absence from the result shows that such documents are skipped.
    rows.document({.id = "d3", .title = "Gone", .status = "missing"});
    // This visit covers page 2, so it supplies a date for entries found on that page.
    rows.event({.doc = "d1", .date = "2021-05-05", .title = "Visit", .pageStart = 2, .pageEnd = 2});
    rows.medication({.doc = "d1",
                     .name = "Metformin",
                     .dose = "500 mg",
                     .status = "current",
                     .date = "2021-03-04",
                     .page = 1});
    // The row's own date is in 2020, but it is listed under 2021-05-05: for medications the visit
    // on the page takes precedence over the entry's date.
    rows.medication(
        {.doc = "d1", .name = "Glucophage", .status = "current", .date = "2020-01-01", .page = 2});
    // This lower-case spelling does not come back for the wording "Metformin", whereas the
    // procedure query further down finds both spellings.
    rows.medication({.doc = "d1", .name = "metformin", .dose = "1 g"});
    rows.medication({.doc = "d2", .name = "Metformin"});
    rows.medication({.doc = "d2", .name = "Metformin", .date = "2021"});
    rows.medication({.doc = "d3", .name = "Metformin", .date = "2030-01-01"});
    const auto meds = queryMentions(db, MentionSource::medications, {"Metformin", "Glucophage"});
    QStringList shown;
    for (const auto& m : meds)
      shown << m.date.value_or("Undated") + " " + mentionInfo(m).value_or("(none)") + " | " +
                   mentionSource(m);
    // Newest first, with a year alone after the full dates of that year and undated rows last. The
    // uneven spaces are part of the exact text: a missing dose leaves its gap as long as a status
    // follows. The second document has no title, so its source is empty.
    QCOMPARE(shown, (QStringList{"2021-05-05 Glucophage ·   · current | Visit · p.2",
                                 "2021-03-04 Metformin · 500 mg  · current | Visit · p.1",
                                 "2021 Metformin | ", "Undated Metformin | "}));
    // The two spellings of this procedure differ in case alone and count as one item with two
    // mentions.
    rows.procedure({.doc = "d1", .name = "MRI knee", .date = "2022-01-01"});
    rows.procedure({.doc = "d1", .name = "mri knee", .page = 2});
    rows.procedure({.doc = "d2", .name = "Appendectomy"});
    const auto procedures = procedureItems(db);
    QCOMPARE(procedures.size(), std::size_t(2));
    QCOMPARE(procedures[0].mentions, std::int64_t(2));
    QCOMPARE(procedures[1].name, QString("Appendectomy"));
    // Neither this procedure nor its document has a date, so none is made up and the item comes
    // after the dated one.
    QVERIFY(!procedures[1].last);
    const auto mentions = queryMentions(db, MentionSource::procedures, {"MRI KNEE"});
    QCOMPARE(mentions.size(), std::size_t(2));
    // Procedures weigh dates the other way round from medications: here an entry's own date beats
    // the visit's.
    QCOMPARE(mentions[0].date, std::optional<QString>("2022-01-01"));  // its own date first
    QCOMPARE(mentions[1].date, std::optional<QString>("2021-05-05"));  // then the visit of its page
  }

  void doseRows_data() {
    QTest::addColumn<QString>("dose");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<QString>("until");
    QTest::addColumn<QString>("chip");  // empty: none
    QTest::addColumn<QString>("caption");
    // A current dose gets no chip, and a single statement adds no count to the caption.
    QTest::newRow("current, no chip") << "500 mg"
                                      << "current" << 1 << ""
                                      << ""
                                      << "Metformin · Visit";
    // The empty dose also triggers the check of the spoken label at the end of doseRows().
    QTest::newRow("recommended") << ""
                                 << "recommended" << 1 << ""
                                 << "recommended:orange"
                                 << "Metformin · Visit";
    // Without an end date, repeats mean several statements on one day; with one, as in the next
    // row, they mean a dose repeated up to that date.
    QTest::newRow("stated times that day") << "1 g"
                                           << "changed" << 3 << ""
                                           << "changed:accent"
                                           << "Metformin · stated 3 times that day · Visit";
    QTest::newRow("repeated until") << "1 g"
                                    << "stopped" << 3 << "2023-05-01"
                                    << "stopped:secondary"
                                    << "Metformin · repeated 3 times until 1 May 2023 · Visit";
    // Counted as every count on the screen is, "1 504 mentions" among them.
    QTest::newRow("repeated in thousands")
        << "1 g"
        << "current" << 1500 << "2023-05-01"
        << ""
        << "Metformin · repeated 1\u202F500 times until 1 May 2023 · Visit";
    QTest::newRow("stated thousands of times") << "1 g"
                                               << "current" << 2000 << ""
                                               << ""
                                               << "Metformin · stated 2\u202F000 times that day · Visit";
  }
  void doseRows() {
    QFETCH(QString, dose);
    QFETCH(QString, status);
    QFETCH(int, repeats);
    QFETCH(QString, until);
    QFETCH(QString, chip);
    QFETCH(QString, caption);
    Clinical::DoseEntry entry;
    entry.date = "2023-01-10";
    entry.product = "Metformin";
    entry.dose = dose.toStdString();
    entry.status = status.toStdString();
    entry.repeats = repeats;
    // The end date stays unset for an empty column, because its presence decides between the two
    // wordings.
    if (!until.isEmpty()) entry.until = until.toStdString();
    entry.source.title = "Visit";
    QCOMPARE(doseCaption(entry), caption);
    const auto c = doseChip(entry);
    // Indexed by the numeric value of the tone, so the names have to stay in the order of the
    // enum.
    const char* tones[] = {"green", "secondary", "accent", "orange"};
    QCOMPARE(c ? c->text + ":" + tones[static_cast<int>(c->tone)] : QString(), chip);
    if (dose.isEmpty()) QVERIFY(doseAccessibleLabel(entry).startsWith("10 Jan 2023: dose not stated, "));
  }

  void vaccinations() {
    std::vector<Clinical::Vaccination> items;
    // Appends one entry, with a source for each title. The sources share an id and a page, so in
    // this test just their titles tell them apart.
    const auto add = [&](std::string date, std::string family, bool given,
                         std::vector<std::string> titles = {}) {
      Clinical::Vaccination v;
      v.date = date;
      v.family = family;
      v.given = given;
      v.detail = family + " dose";
      for (auto& t : titles) v.sources.push_back({t, std::string("d"), 1, std::nullopt});
      items.push_back(v);
    };
    add("2023-10", "Influenza", false);
    add("2021-05-12", "Tetanus", true, {"Card", "Card", "Letter"});
    add("2023-10-01", "COVID-19", true);
    add("2019-01-01", "Tetanus", true);
    const auto groups = families(items);
    QStringList order;
    // Each text reads name, doses given, entries. "Influenza:0:1" is a family whose single entry
    // is planned, and "Tetanus:2:2" gathers two doses from different years.
    for (const auto& g : groups)
      order << g.name + ":" + QString::number(g.given) + ":" + QString::number(g.entries.size());
    QCOMPARE(order, (QStringList{"COVID-19:1:1", "Influenza:0:1", "Tetanus:2:2"}));
    // The given doses are two for tetanus and one for COVID-19; influenza is the one still due.
    QCOMPARE(vaccinationCounts(items),
             QString("3 recorded as given · 1 planned or due, with no record of the dose"));
    // An empty list still gives the full sentence with zeros.
    QCOMPARE(vaccinationCounts({}),
             QString("0 recorded as given · 0 planned or due, with no record of the dose"));
    // "Card" is the title of two sources but is named once.
    QCOMPARE(sourceTitles(items[1]), QString("Card · Letter"));
    QCOMPARE(vaccinationAccessibleLabel(items[0]),
             QString("Influenza, Oct 2023, planned or due, no record of the dose: Influenza dose"));
    QCOMPARE(lockedHint(1),
             QString("1 password-protected PDF from vaccination or test e-mails has not been read yet — "
                     "earlier doses may be in it. Enter the password under Documents ▸ Needs attention."));
    // The verb and the pronoun change with the number as well as the noun: "has not" and "it"
    // become "have not" and "them".
    QVERIFY(lockedHint(2).startsWith("2 password-protected PDFs from vaccination or test e-mails have not"));
    QVERIFY(lockedHint(2).contains("may be in them."));
  }

  void lockedCertificates() {
    fixtures::TestLibrary lib;
    auto& db = lib.library().db();
    fixtures::ClinicalRows rows(db);
    // A vaccination mail in the Mail folder. The locked file l2 shares its folder and its leading
    // date, although its own name says nothing about vaccines.
    rows.document({.id = "v1", .path = "Mail/2024-03-01 Vaccination.txt", .type = "vaccination"});
    rows.document({.id = "l1", .path = "Mail/2023-01-01 CERT-UVCI.pdf", .status = "locked"});
    rows.document({.id = "l2", .path = "Mail/2024-03-01 attachment.pdf", .status = "locked"});
    // Has the telling name but lies outside the Mail folder.
    rows.document({.id = "l3", .path = "Scans/uvci.pdf", .status = "locked"});
    rows.document({.id = "l4", .path = "Mail/2022-01-01 other.pdf", .status = "locked"});
    // Two of the four locked files count, which fits l1 by its name and l2 by the mail it came
    // with; l4 is in the right folder but has neither link.
    QCOMPARE(loadVaccinations(db).lockedCertificates, 2);
  }
};

QTEST_GUILESS_MAIN(ClinicalItemsTest)
#include "clinical_items_test.moc"
