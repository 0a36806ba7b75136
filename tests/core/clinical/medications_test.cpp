/*
 * Checks how single mentions of drugs in documents become one entry per drug. A test writes
 * documents, events and mentions through the rows builder, asks Clinical::medications for the
 * entries on a given day and compares them with values worked out by hand. Tests that loop over a
 * table of cases delete the mentions before each case, because a leftover row would join the next
 * entry or add one. The expectations run from grouping and naming to doses, course ends, stops,
 * activity and kinds, then to order, dating and dose history.
 */
#include "core/clinical/medications.h"

#include <gtest/gtest.h>

#include "tests/core/clinical/clinical_fixture.h"

namespace orvane::fixtures {
namespace {

class MedicationsTest : public ClinicalTest {
 protected:
  MedicationsTest() {
    rows.document({.id = "a", .title = "Letter A"}).document({.id = "b", .title = "Letter B"});
  }

  std::vector<Clinical::Medication> list() { return Clinical::medications(db(), today); }

  // Hands back the single entry a test expects. The count is checked with EXPECT because the
  // ASSERT macros return void and cannot stand in a function with a result. On an empty list a
  // blank Medication is returned, since front() of an empty vector is undefined.
  Clinical::Medication only() {
    auto meds = list();
    EXPECT_EQ(meds.size(), 1u);
    return meds.empty() ? Clinical::Medication{} : meds.front();
  }

  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& m : list()) out.push_back(m.id);
    return out;
  }
};

// The generic is the key, so a brand, the generic itself and the spelling "Ataris" land in one
// entry. Neither the spacing in "20 mg" and "20mg" nor the missing dose of the third row splits
// it.
TEST_F(MedicationsTest, MergesOneDrugWrittenThreeWays) {
  rows.medication({.doc = "a",
                   .name = "Atoris 20 mg tbl",
                   .dose = "20 mg",
                   .status = "current",
                   .date = "2025-05-01"})
      .medication({.doc = "b",
                   .name = "Atorvastatin 20 mg",
                   .dose = "20mg",
                   .status = "current",
                   .date = "2025-01-10"})
      .medication({.doc = "b", .name = "Ataris", .status = "current", .date = "2024-06-01", .page = 2});
  const auto m = only();
  EXPECT_EQ(m.id, "atorvastatin");
  EXPECT_EQ(m.name, "Atoris 20 mg tbl (atorvastatin)");
  EXPECT_EQ(m.names, (std::vector<std::string>{"Atoris 20 mg tbl", "Atorvastatin 20 mg", "Ataris"}));
  EXPECT_EQ(m.mentions, 3);
  EXPECT_EQ(m.dates, (std::vector<std::string>{"2025-05-01", "2025-01-10", "2024-06-01"}));
  EXPECT_EQ(m.firstDate, "2024-06-01");
  EXPECT_EQ(m.lastDate, "2025-05-01");
  EXPECT_EQ(m.source, (Clinical::Source{"Letter A", "a", std::nullopt, "docs/a.pdf"}));
  EXPECT_EQ(m.firstSource, (Clinical::Source{"Letter B", "b", 2, "docs/b.pdf"}));
  EXPECT_TRUE(m.isActive);
}

TEST_F(MedicationsTest, GroupsUnderGenericCombinationAndSingularKeys) {
  // The first two cases belong together: a bracketed generic is learned for its brand, while the
  // brand alone keeps its own name as key. Strengths drop out, and the parts of a combination are
  // sorted, so "Telmisartan 80 mg + Amlodipine 5 mg" becomes "amlodipine/telmisartan". "Concor Cor
  // 2.5 mg" reaches its generic, but with "forte plus" or "hct" the full name stays. A final s
  // goes from "Vitamins" and stays on "Pills" and "Omega acids".
  const struct {
    std::vector<std::string> names;
    std::vector<std::string> ids;
  } cases[] = {
      {{"Xyzal 5 mg (levocetirizine)", "Levocetirizine 5 mg"}, {"levocetirizine"}},
      {{"Xyzal 5 mg"}, {"xyzal"}},
      {{"Telmisartan 80 mg + Amlodipine 5 mg", "Teldipin", "amlodipine / telmisartan"},
       {"amlodipine/telmisartan"}},
      {{"Benicar HCT"}, {"hydrochlorothiazide/olmesartan"}},
      {{"Concor Cor 2.5 mg"}, {"bisoprolol"}},
      {{"Concor cor forte plus"}, {"concor cor forte plus"}},
      {{"Concor hct"}, {"concor hct"}},
      {{"Vitamins"}, {"vitamin"}},
      {{"Pills"}, {"pills"}},
      {{"Omega acids"}, {"omega acids"}},
      // A generic that is itself a known brand is never learned.
      {{"Xyzal (levocetirizine)", "Brandx (atoris)"}, {"brandx", "levocetirizine"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    db().execute("DELETE FROM medications");
    std::string date = "2025-05-30";
    for (const std::string& name : c.names)
      rows.medication({.doc = "a", .name = name, .status = "current", .date = date});
    auto found = ids();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.ids) << "case " << n++;
  }
}

TEST_F(MedicationsTest, NamesABrandByItsGenericAndACombinationByItsKeyWriting) {
  rows.medication({.doc = "a", .name = "Teldipin 80/5", .status = "current", .date = "2025-05-01"})
      .medication(
          {.doc = "a", .name = "Telmisartan + amlodipine", .status = "current", .date = "2025-04-01"});
  EXPECT_EQ(only().name, "Teldipin 80/5 (telmisartan/amlodipine)");
  db().execute("DELETE FROM medications");
  rows.medication({.doc = "a",
                   .name = "Telmisartan 80 mg + Amlodipine 5 mg",
                   .status = "current",
                   .date = "2025-05-01"})
      .medication({.doc = "a", .name = "Amlodipine/Telmisartan", .status = "current", .date = "2025-04-01"});
  // The older mention gives the name here, because its writing equals the key
  // "amlodipine/telmisartan" apart from case.
  EXPECT_EQ(only().name, "Amlodipine/Telmisartan");
}

// The newest mention, 2024-06-01, states no dose. One from 2024-01-15, four and a half months
// earlier, lends its dose and frequency, and detailDate says how old they are. One from
// 2023-11-01, seven months earlier, is too old, and a historical mention lends nothing. The outer
// blanks of the dose are trimmed before it is joined to the frequency.
TEST_F(MedicationsTest, TakesTheDoseOfARecentOlderMentionWhenTheNewestStatesNone) {
  const struct {
    const char* olderDate;
    const char* olderStatus;
    const char* detail;
    std::optional<std::string> detailDate;
  } cases[] = {
      {"2024-01-15", "current", "10 mg \u00B7 once daily", "2024-01-15"},
      {"2023-11-01", "current", "", std::nullopt},
      {"2024-01-15", "historical", "", std::nullopt},
  };
  for (const auto& c : cases) {
    db().execute("DELETE FROM medications");
    rows.medication({.doc = "a", .name = "Ramipril", .status = "current", .date = "2024-06-01"})
        .medication({.doc = "b",
                     .name = "Ramipril",
                     .dose = " 10 mg\t",
                     .frequency = "once daily",
                     .status = c.olderStatus,
                     .date = c.olderDate});
    const auto m = only();
    EXPECT_EQ(m.detail, c.detail) << c.olderDate << " " << c.olderStatus;
    EXPECT_EQ(m.detailDate, c.detailDate);
  }
}

TEST_F(MedicationsTest, CourseEndsDecideActivity) {
  // A course end is the mention's date plus the stated length: 2025-03-01 and 7 days give
  // 2025-03-08, a day that still counts as active, unlike the 9th. Months clamp to a shorter
  // month, so 2025-01-31 and one month give 2025-02-28. For a bare 2025-03 the count starts on the
  // 31st, so 7 days last through 2025-04-07. The longest case just fits into four-digit years:
  // 95697 months are 7974 years and 9 months, which leads to 9999-12-01.
  const struct {
    const char* dose;
    const char* frequency;
    const char* date;
    std::optional<std::string> courseEnds;
    std::chrono::system_clock::time_point on;
    bool active;
  } cases[] = {
      {"500 mg", "3x daily for 7 days", "2025-03-01", "2025-03-08", localNoon(2025, 3, 8), true},
      {"500 mg", "3x daily for 7 days", "2025-03-01", "2025-03-08", localNoon(2025, 3, 9), false},
      {"", "for 2 weeks", "2025-03-01", "2025-03-15", localNoon(2025, 3, 10), true},
      {"", "FOR 1 MONTH", "2025-01-31", "2025-02-28", localNoon(2025, 2, 1), true},
      {"", "for 0 days", "2025-03-01", std::nullopt, localNoon(2025, 3, 10), true},
      // A month alone gives no day to count from, so no course end is made up; activity is
      // counted from the last day of the month (or of a year alone).
      {"", "for 3 days", "2025-03", std::nullopt, localNoon(2025, 3, 25), true},
      {"", "3x daily for 7 days", "2025-03", std::nullopt, localNoon(2025, 4, 7), true},
      {"", "3x daily for 7 days", "2025-03", std::nullopt, localNoon(2025, 4, 8), false},
      {"", "3x daily for 7 days", "2025-03", std::nullopt, localNoon(2026, 1, 15), false},
      {"", "for 2 weeks", "2024", std::nullopt, localNoon(2025, 1, 14), true},
      {"", "for 2 weeks", "2024", std::nullopt, localNoon(2025, 1, 15), false},
      // An end past the calendar's years is a failed addition: no end.
      {"", "for 999999999 days", "2025-03-01", std::nullopt, localNoon(2025, 6, 1), true},
      {"", "for 999999999 weeks", "2025-03-01", std::nullopt, localNoon(2025, 6, 1), true},
      {"", "for 999999999 months", "2025-03-01", std::nullopt, localNoon(2025, 6, 1), true},
      {"", "for 95697 months", "2025-03-01", "9999-12-01", localNoon(2025, 6, 1), true},
  };
  for (const auto& c : cases) {
    db().execute("DELETE FROM medications");
    rows.medication({.doc = "a",
                     .name = "Amoxicillin",
                     .dose = c.dose,
                     .frequency = c.frequency,
                     .status = "current",
                     .date = c.date});
    const auto meds = Clinical::medications(db(), c.on);
    ASSERT_EQ(meds.size(), 1u);
    EXPECT_EQ(meds[0].courseEnds, c.courseEnds) << c.frequency;
    EXPECT_EQ(meds[0].isActive, c.active) << c.frequency << " on " << c.date;
  }
}

// The newest mention, 2025-05-01, names no course. A mention 30 days older still supplies one,
// counted from its own date: 2025-04-01 and 10 days give 2025-04-11. At a distance of 50 days the
// older course is ignored and courseEnds stays empty.
TEST_F(MedicationsTest, CourseOfARecentOlderMentionCounts) {
  for (const auto& [older, end] :
       {std::pair<const char*, std::optional<std::string>>{"2025-04-01", "2025-04-11"},
        {"2025-03-12", std::nullopt}}) {
    db().execute("DELETE FROM medications");
    rows.medication({.doc = "a", .name = "Doxycycline", .status = "current", .date = "2025-05-01"})
        .medication({.doc = "b",
                     .name = "Doxycycline",
                     .frequency = "for 10 days",
                     .status = "started",
                     .date = older});
    EXPECT_EQ(only().courseEnds, end) << older;
  }
}

TEST_F(MedicationsTest, StoppedAndRestartedDrugs) {
  // A stop followed only by a recommendation stays a stop.
  rows.medication({.doc = "a", .name = "Metformin", .status = "recommended", .date = "2025-05-02"})
      .medication({.doc = "b",
                   .name = "Metformin",
                   .dose = "500 mg",
                   .status = "stopped",
                   .date = "2025-01-10",
                   .page = 3})
      .medication(
          {.doc = "b", .name = "Metformin", .dose = "1000 mg", .status = "current", .date = "2024-06-01"});
  // The entry describes the stop, not the newest row: status, lastDate, dose and page come from
  // the mention of 2025-01-10. The older 1000 mg does not replace the 500 mg, and the
  // recommendation of May changes none of these fields.
  auto m = only();
  EXPECT_EQ(m.status, "stopped");
  EXPECT_EQ(m.lastDate, "2025-01-10");
  EXPECT_EQ(m.detail, "500 mg");
  EXPECT_EQ(m.source.page, 3);
  EXPECT_FALSE(m.isActive);

  // Taken again after the stop: current.
  db().execute("UPDATE medications SET status = 'current' WHERE date = '2025-05-02'");
  m = only();
  EXPECT_EQ(m.status, "current");
  EXPECT_EQ(m.lastDate, "2025-05-02");
  EXPECT_TRUE(m.isActive);

  // A stop on the newest mention's own date wins, even when the newer row says current.
  db().execute("DELETE FROM medications");
  rows.medication({.doc = "b", .name = "Metformin", .status = "stopped", .date = "2025-05-02"})
      .medication({.doc = "a", .name = "Metformin", .status = "current", .date = "2025-05-02"});
  m = only();
  EXPECT_EQ(m.status, "stopped");
  EXPECT_EQ(m.source.docID, "b");
}

// A name with "- request" groups with the plain drug name but does not say that the drug is taken.
// Dated after the stop, it leaves the status at stopped. Left alone, it gives the entry the status
// "current", yet the entry is inactive, so status alone does not tell whether a drug is in use.
TEST_F(MedicationsTest, InquiriesNeitherRestartNorActivate) {
  rows.medication({.doc = "a", .name = "Ozempic - request", .status = "current", .date = "2025-05-01"})
      .medication({.doc = "b", .name = "Ozempic", .status = "stopped", .date = "2025-02-01"});
  EXPECT_EQ(only().status, "stopped");
  db().execute("DELETE FROM medications WHERE status = 'stopped'");
  const auto m = only();
  EXPECT_EQ(m.status, "current");
  EXPECT_FALSE(m.isActive);
  EXPECT_FALSE(m.marks.front().taking);
}

TEST_F(MedicationsTest, ActivityWindows) {
  // The edges are counted back from 15 June 2025: a recommendation lasts four months, to
  // 2025-02-15, and a current mention two years, to 2023-06-15. Without a date there is no window
  // to apply and the drug is inactive. The statuses historical and unknown are inactive even when
  // two weeks old.
  const struct {
    const char* status;
    std::optional<std::string> date;
    bool active;
  } cases[] = {
      {"recommended", "2025-03-01", true},
      {"recommended", "2025-02-01", false},
      // Four months to the day is still inside the window.
      {"recommended", "2025-02-15", true},
      {"recommended", "2025-02-14", false},
      {"current", "2023-06-15", true},
      {"current", "2023-06-14", false},
      {"current", std::nullopt, false},
      {"historical", "2025-06-01", false},
      {"started", "2025-06-01", true},
      {"changed", "2025-06-01", true},
      {"unknown", "2025-06-01", false},
  };
  for (const auto& c : cases) {
    db().execute("DELETE FROM medications");
    rows.medication({.doc = "a", .name = "Bisoprolol", .status = c.status, .date = c.date});
    EXPECT_EQ(only().isActive, c.active) << c.status << " " << c.date.value_or("undated");
  }
}

TEST_F(MedicationsTest, ClassifiesKinds) {
  // "Syringes for vaccine" fits two kinds, and supply wins over vaccine. "Metersil" stays a
  // medication although it begins with the letters that "Glucometer" ends with. The Slovak
  // "Očkovanie" (vaccination) has to be found despite its capital and accent.
  const struct {
    const char* name;
    Clinical::MedicationKind kind;
  } cases[] = {
      {"Glucometer strips", Clinical::MedicationKind::supply},
      {"Influvac Tetra", Clinical::MedicationKind::vaccine},
      {"Vitamin D3", Clinical::MedicationKind::supplement},
      {"Statin", Clinical::MedicationKind::unspecified},
      {"Antihypertensive (not named)", Clinical::MedicationKind::unspecified},
      {"Syringes for vaccine", Clinical::MedicationKind::supply},
      {"Očkovanie", Clinical::MedicationKind::vaccine},
      {"Metersil", Clinical::MedicationKind::medication},
      {"Bisoprolol", Clinical::MedicationKind::medication},
  };
  for (const auto& c : cases) {
    db().execute("DELETE FROM medications");
    rows.medication({.doc = "a", .name = c.name, .status = "current", .date = "2025-06-01"});
    const auto m = only();
    EXPECT_EQ(m.kind, c.kind) << c.name;
    EXPECT_EQ(m.isActive, c.kind == Clinical::MedicationKind::medication) << c.name;
  }
  EXPECT_EQ(Clinical::medicationKind("supply"), Clinical::MedicationKind::supply);
  EXPECT_EQ(Clinical::medicationKind("Supply"), std::nullopt);
  EXPECT_EQ(Clinical::rawValue(Clinical::MedicationKind::unspecified), "unspecified");
}

// The kind reads the names of an entry as one text: a two-word phrase may run from one name into
// the next, or into the entry's own name.
TEST_F(MedicationsTest, ClassifiesKindsFromPhrasesAcrossNames) {
  // In the third case neither name holds the phrase alone: the last word of the newest name and
  // the first word of the next one form it. The fourth case lacks that last word and is a
  // medication, so "Covid" by itself is not enough. "Stated not" reads "not stated" just where the
  // name meets the entry's own name, which repeats it.
  const struct {
    std::vector<const char*> names;  // newest first
    Clinical::MedicationKind kind;
  } cases[] = {
      {{"COVID-19 AstraZeneca"}, Clinical::MedicationKind::vaccine},
      {{"AstraZeneca"}, Clinical::MedicationKind::medication},
      {{"Concor AstraZeneca", "Covid (bisoprolol)"}, Clinical::MedicationKind::vaccine},
      {{"Concor", "Covid (bisoprolol)"}, Clinical::MedicationKind::medication},
      {{"Stated not"}, Clinical::MedicationKind::unspecified},
  };
  for (const auto& c : cases) {
    db().execute("DELETE FROM medications");
    const char* date = "2025-06-01";
    for (const char* name : c.names) {
      rows.medication({.doc = "a", .name = name, .status = "current", .date = date});
      date = "2025-05-01";
    }
    EXPECT_EQ(only().kind, c.kind) << c.names.front();
  }
}

TEST_F(MedicationsTest, OrdersByNewestMentionAndLeavesOutOtherPeopleAndExcludedDocuments) {
  // The three documents to be left out carry the newest mentions, 2025-06-01, so a row that
  // slipped through would head the list.
  rows.document({.id = "other", .aboutOther = "named patient born 1950"})
      .document({.id = "gone", .status = "missing"})
      .document({.id = "ignored", .status = "ignored"});
  rows.medication({.doc = "a", .name = "Undated drug", .status = "current"})
      .medication({.doc = "a", .name = "Older drug", .status = "current", .date = "2024-12-31"})
      .medication({.doc = "b", .name = "Newer drug", .status = "current", .date = "2025-02-01"})
      .medication({.doc = "other", .name = "Warfarin", .status = "current", .date = "2025-06-01"})
      .medication({.doc = "gone", .name = "Digoxin", .status = "current", .date = "2025-06-01"})
      .medication({.doc = "ignored", .name = "Lithium", .status = "current", .date = "2025-06-01"});
  EXPECT_EQ(ids(), (std::vector<std::string>{"newer drug", "older drug", "undated drug"}));
}

TEST_F(MedicationsTest, DatesAMentionByItsVisitThenByItsDocument) {
  rows.document({.id = "c", .date = "2024-02"});
  rows.event({.doc = "c", .date = "2024-02-20", .title = "Visit", .pageStart = 2, .pageEnd = 3});
  // Neither mention has a date of its own. Page 3 lies in the visit's pages 2 to 3 and takes
  // 2024-02-20; page 5 lies outside and falls back to the document's 2024-02. The partial date
  // sorts behind the full one in a newest-first list.
  rows.medication({.doc = "c", .name = "Losartan", .status = "current", .page = 3})
      .medication({.doc = "c", .name = "Losartan", .status = "current", .page = 5});
  EXPECT_EQ(only().dates, (std::vector<std::string>{"2024-02-20", "2024-02"}));
}

TEST_F(MedicationsTest, EmptyOrFailingQueryGivesNothing) {
  EXPECT_TRUE(list().empty());
  rows.medication({.doc = "a", .name = "", .status = "current"});
  EXPECT_TRUE(list().empty());
  // With the table gone the query itself fails; the caller gets an empty list and cannot tell this
  // from a database without medications.
  db().execute("DROP TABLE medications");
  EXPECT_TRUE(list().empty());
}

// The walk goes oldest first and compares a mention with the step just before it. "5MG" equals "5
// mg" once case and spacing are ignored, so March extends the January step. The recommendation
// without a dose adds no step, whereas the stop without a dose does. The 5 mg of August follows 10
// mg and so opens a new step.
TEST_F(MedicationsTest, DoseHistoryMergesRepeatsOfTheLastStepOnly) {
  rows.medication({.doc = "a", .name = "Ramipril", .dose = "5 mg", .status = "current", .date = "2024-01-10"})
      .medication({.doc = "a", .name = "Ramipril", .dose = "5MG", .status = "current", .date = "2024-03-02"})
      .medication(
          {.doc = "b", .name = "Ramipril", .dose = "10 mg", .status = "changed", .date = "2024-06-01"})
      .medication({.doc = "b", .name = "Ramipril", .status = "recommended", .date = "2024-07-01"})
      .medication({.doc = "b", .name = "Ramipril", .dose = "5 mg", .status = "changed", .date = "2024-08-01"})
      .medication({.doc = "b", .name = "Ramipril", .status = "stopped", .date = "2024-09-01"});
  const auto history = only().doseHistory;
  ASSERT_EQ(history.size(), 4u);
  // The merged step keeps the date and writing of its first mention; the repeat adds the until
  // date 2024-03-02 and makes the count 2.
  EXPECT_EQ(history[0], (Clinical::DoseEntry{0, "2024-01-10", "Ramipril", "5 mg", "current",
                                             Clinical::Source{"Letter A", "a", std::nullopt, "docs/a.pdf"},
                                             "2024-03-02", 2}));
  EXPECT_EQ(history[1].dose, "10 mg");
  EXPECT_EQ(history[1].until, std::nullopt);
  EXPECT_EQ(history[2].dose, "5 mg");
  EXPECT_EQ(history[2].date, "2024-08-01");
  EXPECT_EQ(history[3].dose, "");
  EXPECT_EQ(history[3].status, "stopped");
}

TEST_F(MedicationsTest, DoseHistoryStartsANewStepForAnotherProduct) {
  // The three rows share a drug and a dose, so the product writing is what separates the steps.
  // The first and last steps have the same product but stay apart because the brand lies between
  // them.
  rows.medication(
          {.doc = "a", .name = "Atoris 20 mg", .dose = "20 mg", .status = "current", .date = "2024-01-10"})
      .medication({.doc = "a",
                   .name = "Atorvastatin 20 mg",
                   .dose = "20 mg",
                   .status = "current",
                   .date = "2024-02-10"})
      .medication({.doc = "a", .name = "Atorvastatin 20 mg", .dose = "20 mg", .status = "current"});
  const auto history = only().doseHistory;
  ASSERT_EQ(history.size(), 3u);
  // The undated mention comes first in the oldest-first walk.
  EXPECT_EQ(history[0].date, std::nullopt);
  EXPECT_EQ(history[1].product, "Atoris 20 mg");
  EXPECT_EQ(history[2].product, "Atorvastatin 20 mg");
}

TEST_F(MedicationsTest, MarksAndTheDateFromWhichADrugIsTaken) {
  rows.medication({.doc = "a", .name = "Bisoprolol", .status = "recommended", .date = "2023-01-01"})
      .medication({.doc = "a", .name = "Bisoprolol", .status = "current", .date = "2023-05-01"})
      .medication({.doc = "b", .name = "Bisoprolol", .status = "started", .date = "2023-05-01", .page = 4})
      .medication({.doc = "b", .name = "Bisoprolol - question", .status = "current", .date = "2023-04-01"})
      .medication({.doc = "b", .name = "Bisoprolol", .status = "stopped", .date = "2024-05-01"})
      .medication({.doc = "b", .name = "Bisoprolol", .status = "current"});
  const auto m = only();
  // Marks run oldest first, and the sixth mention leaves none because it has no date. The
  // recommendation and the question of 2023-04-01 do not count as taking, so takenFrom passes over
  // both and is 2023-05-01. A stop does count as taking.
  EXPECT_EQ(m.marks, (std::vector<Clinical::Mark>{{"2023-01-01", "recommended", false},
                                                  {"2023-04-01", "current", false},
                                                  {"2023-05-01", "current", true},
                                                  {"2023-05-01", "started", true},
                                                  {"2024-05-01", "stopped", true}}));
  EXPECT_EQ(m.takenFrom, "2023-05-01");
  // Two taking mentions on that day: the one with the lower row id is the start.
  EXPECT_FALSE(m.startStated);
  // The current row in document a was inserted before the started one, so it is the start. Its
  // status does not state a beginning, hence startStated is false, and the source is Letter A
  // without a page.
  EXPECT_EQ(m.takenSource, (Clinical::Source{"Letter A", "a", std::nullopt, "docs/a.pdf"}));

  db().execute("DELETE FROM medications WHERE status <> 'recommended'");
  const auto recommended = only();
  EXPECT_EQ(recommended.takenFrom, std::nullopt);
  EXPECT_FALSE(recommended.startStated);
  EXPECT_EQ(recommended.takenSource, std::nullopt);
}

}  // namespace
}  // namespace orvane::fixtures
