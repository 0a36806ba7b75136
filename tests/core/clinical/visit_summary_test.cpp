/*
 * Checks the health summary at two levels. The fixture tests fill a library with rows, call
 * VisitSummary::build for 15 June 2025 and look at the selected entries: which are recent enough,
 * which repeat and where a list is cut. The markdown tests skip the library, fill a VisitSummary
 * by hand and compare the whole text, so they depend on its fields and not on the selection rules.
 * Between the two stands focusedDetail, which shortens the text of a linked document to a budget
 * of characters.
 */
#include "core/clinical/visit_summary.h"

#include <gtest/gtest.h>

#include "tests/support/clinical_records.h"
#include "tests/support/library_builder.h"

namespace orvane::fixtures {
namespace {

class VisitSummaryTest : public ::testing::Test {
 protected:
  // Turns off waiting for the disk and keeps the rollback journal in memory. A crash could damage
  // such a database, which does not matter for a library made anew for each test.
  VisitSummaryTest() : rows(lib.library().db()) {
    db().execute("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
  }

  Database& db() { return lib.library().db(); }
  VisitSummary build() { return VisitSummary::build(lib.library(), today); }

  static ImagingStudy study(std::string id, std::string modality, std::string date,
                            std::vector<std::string> reports = {}, std::vector<std::string> related = {}) {
    ImagingStudy s;
    s.id = std::move(id);
    // Read from s.id, because id has been moved from by now.
    s.path = "Imaging/" + s.id;
    s.modality = std::move(modality);
    s.studyDate = std::move(date);
    s.reportDocumentIds = std::move(reports);
    s.relatedDocumentIds = std::move(related);
    return s;
  }

  // Must stay above rows: members are built in the order they are declared, and the constructor
  // takes the database for rows out of lib. Destruction runs the other way, so rows goes first.
  TestLibrary lib;
  ClinicalRows rows;
  // A fixed day keeps the windows from moving with the clock.
  const std::chrono::system_clock::time_point today = localNoon(2025, 6, 15);
};

TEST_F(VisitSummaryTest, AnEmptyLibraryGivesTodayAndEmptyLists) {
  const VisitSummary s = build();
  EXPECT_EQ(s.generatedOn, "2025-06-15");
  EXPECT_TRUE(s.profile.empty() && s.medications.empty() && s.supplies.empty() && s.conditions.empty() &&
              s.results.empty() && s.imaging.empty() && s.encounters.empty() && s.upcoming.empty() &&
              s.raised.empty() && s.stopped.empty());
}

TEST_F(VisitSummaryTest, ProfileLinesInTheirOrder) {
  rows.profile("BloodType", "ABNegative")
      .profile("BiologicalSex", "Female")
      .profile("DateOfBirth", "1970-05-02");
  // The order is set by the summary and not by the rows, which are inserted in reverse. The Rh
  // sign is the true minus U+2212, not a hyphen, so a search for "AB-" does not find it.
  EXPECT_EQ(build().profile, (std::vector<std::string>{"Born 1970-05-02", "Female", "Blood type AB\u2212"}));
  db().execute("UPDATE health_profile SET value = 'NotSet' WHERE key <> 'DateOfBirth'");
  EXPECT_EQ(build().profile, (std::vector<std::string>{"Born 1970-05-02"}));
  db().execute("UPDATE health_profile SET value = 'APositive' WHERE key = 'BloodType'");
  EXPECT_EQ(build().profile.back(), "Blood type A+");
}

TEST_F(VisitSummaryTest, TheFourNewestStudiesWithTheirFirstLinkedDocument) {
  rows.document({.id = "rep", .title = "Radiology report", .summary = "No infiltrates. Heart size normal."})
      .document({.id = "rel",
                 .title = "Visit note",
                 .summary = "Knee pain for three weeks. MRI shows a torn meniscus."});
  // Six studies are inserted out of order; s1 of 2020 and s6 of 2019 fall behind the four newest.
  // The links differ on purpose: s2 has a report and a related document, s3 a related one alone,
  // s4 a report id with no document behind it, and s5 no link.
  rows.imagingStudy(study("s1", "CR", "2020-01-01"))
      .imagingStudy(study("s2", "CR", "2024-11-03", {"rep"}, {"rel"}))
      .imagingStudy(study("s3", "MR", "2024-05-01", {}, {"rel"}))
      .imagingStudy(study("s4", "MG", "2023-01-01", {"gone"}))
      .imagingStudy(study("s5", "CT", "2022-01-01"))
      .imagingStudy(study("s6", "US", "2019-01-01"));
  const auto imaging = build().imaging;
  ASSERT_EQ(imaging.size(), 4u);
  EXPECT_EQ(imaging[0].id, "s2");
  EXPECT_EQ(imaging[0].title, study("s2", "CR", "2024-11-03").displayTitle());
  EXPECT_EQ(imaging[0].date, "2024-11-03");
  EXPECT_TRUE(imaging[0].isReport);
  EXPECT_EQ(imaging[0].detail, "No infiltrates. Heart size normal.");
  EXPECT_EQ(imaging[0].source, (Clinical::Source{"Radiology report", "rep", std::nullopt, "docs/rep.pdf"}));
  EXPECT_EQ(imaging[0].keywords, (std::vector<std::string>{"x-ray", "xray", "radiograph", "rtg"}));
  EXPECT_FALSE(imaging[1].isReport);
  // In a related document the sentence that names the modality moves to the front and the rest
  // follows. A report keeps its own order, so isReport decides how the text is quoted.
  EXPECT_EQ(imaging[1].focusedDetail(900), "MRI shows a torn meniscus. Knee pain for three weeks.");
  EXPECT_EQ(imaging[2].id, "s4");
  EXPECT_EQ(imaging[2].detail, std::nullopt);
  EXPECT_EQ(imaging[2].source, std::nullopt);
  EXPECT_EQ(imaging[2].focusedDetail(900), std::nullopt);
  EXPECT_EQ(imaging[2].keywords, (std::vector<std::string>{"mammogram"}));
  // The blanks around ct keep it from matching inside a longer word.
  EXPECT_EQ(imaging[3].keywords, (std::vector<std::string>{" ct ", "computed tomography"}));
}

// The study itself stays in the list. The report is marked as being about the father, so neither
// its text nor its title may appear.
TEST_F(VisitSummaryTest, NeverQuotesAReportOfAnotherPerson) {
  rows.document(
      {.id = "rep", .title = "Father's report", .aboutOther = "father", .summary = "Severe findings."});
  rows.imagingStudy(study("s1", "CR", "2024-11-03", {"rep"}));
  const auto imaging = build().imaging;
  ASSERT_EQ(imaging.size(), 1u);
  EXPECT_EQ(imaging[0].detail, std::nullopt);
  EXPECT_EQ(imaging[0].source, std::nullopt);
}

TEST_F(VisitSummaryTest, FocusedDetailJoinsShortSentencesAndKeepsToTheBudget) {
  VisitSummary::Imaging i;
  i.detail = "Seen by dr. K today. The lungs are clear. Normal.";
  i.isReport = true;
  // The dot of "dr." does not end a sentence, so the first one is "Seen by dr. K today." with 20
  // characters. It fits into 25; adding "The lungs are clear." would give 41 and is left out.
  EXPECT_EQ(i.focusedDetail(25), "Seen by dr. K today.");
  EXPECT_EQ(i.focusedDetail(100), "Seen by dr. K today. The lungs are clear. Normal.");
  // When not even the first sentence fits, it is cut: the first 10 characters are "Seen by dr",
  // and the cut goes back to the last blank. With 3 there is no blank to go back to and "See" is
  // kept. The ellipsis comes on top of the budget.
  EXPECT_EQ(i.focusedDetail(10), "Seen by\u2026");
  EXPECT_EQ(i.focusedDetail(3), "See\u2026");
  i.detail = "   ";
  // Blank text gives an empty string, unlike a missing detail, which gives nullopt.
  EXPECT_EQ(i.focusedDetail(100), "");
  i.detail = "Brief.";
  EXPECT_EQ(i.focusedDetail(100), "Brief.");
  // Characters are user-perceived characters: the flag is one, not two code points.
  i.detail = "Fly \U0001F1F8\U0001F1F0 home soon";
  // "Fly ", the flag and the blank after it make six characters, so the flag is kept. At five the
  // text ends on the flag with no blank behind it, and the cut goes back to "Fly".
  EXPECT_EQ(i.focusedDetail(6), "Fly \U0001F1F8\U0001F1F0\u2026");
  EXPECT_EQ(i.focusedDetail(5), "Fly\u2026");
  i.detail = "CT: head normal. The ct scan of the chest shows a nodule. Nothing more.";
  i.isReport = false;
  i.keywords = {" ct ", "computed tomography"};
  // "CT: head normal." holds no " ct " because a colon follows the word, so the second sentence is
  // the match and moves to the front. The other two keep their order.
  EXPECT_EQ(i.focusedDetail(900), "The ct scan of the chest shows a nodule. CT: head normal. Nothing more.");
}

TEST_F(VisitSummaryTest, EncountersOfThePastYearWithoutRepeats) {
  // The last three documents supply no encounter: one is a text file under Mail, with its
  // extension in capitals, one has the type other, and one is about another person.
  rows.document({.id = "a", .title = "Clinic A"})
      .document({.id = "b", .title = "Clinic B"})
      .document({.id = "mail", .path = "Mail/2025/visit.TXT"})
      .document({.id = "log", .type = "other"})
      .document({.id = "other", .aboutOther = "husband"});
  // Events of one day merge when one title repeats the other: "Cardiology" goes into "Cardiology
  // check" and "Visit" into "Follow-up visit", even from another document, and the longer title
  // stays. "Dr" and "DR" differ in case alone, and one remains. ECG and EKG are both kept. The
  // event of 16 June lies in the future and is dropped.
  rows.event({.doc = "a", .date = "2025-06-16", .title = "Tomorrow"})
      .event({.doc = "a", .date = "2025-06-15", .title = "Today visit"})
      .event({.doc = "a", .date = "2025-05-01", .title = "Cardiology", .pageStart = 3})
      .event({.doc = "a", .date = "2025-05-01", .title = "Cardiology check", .pageStart = 4})
      .event({.doc = "a", .date = "2025-04-01", .title = "ECG", .pageStart = 3})
      .event({.doc = "a", .date = "2025-04-01", .title = "EKG", .pageStart = 5})
      .event({.doc = "a", .date = "2025-03-01", .title = "Visit", .pageStart = 1})
      .event({.doc = "b", .date = "2025-03-01", .title = "Follow-up visit", .pageStart = 1})
      .event({.doc = "b", .date = "2025-02-01", .title = "Dr"})
      .event({.doc = "a", .date = "2025-02-01", .title = "DR"})
      .event({.doc = "b", .date = "2025-01-01", .title = "Cardiology check-up"})
      .event({.doc = "a", .date = "2025-01-01", .title = "Check-up, cardiology"})
      .event({.doc = "a", .date = "2024-06-15", .title = "Window start"})
      .event({.doc = "a", .date = "2024-06-14", .title = "Too old"})
      .event({.doc = "a", .date = "2024", .title = "Partial year"})
      .event({.doc = "mail", .date = "2025-05-02", .title = "Mail visit"})
      .event({.doc = "log", .date = "2025-05-02", .title = "Home log"})
      .event({.doc = "other", .date = "2025-05-02", .title = "Husband's visit"});
  std::vector<std::string> ids;
  for (const auto& e : build().encounters) ids.push_back(e.date + " " + e.title);
  // The list stops at six. The events of 2025-01-01 lie within the year too, but come after the
  // sixth.
  EXPECT_EQ(ids, (std::vector<std::string>{"2025-06-15 Today visit", "2025-05-01 Cardiology check",
                                           "2025-04-01 ECG", "2025-04-01 EKG", "2025-03-01 Follow-up visit",
                                           "2025-02-01 Dr"}));
  // The id takes page 4 from the row whose title was kept, not page 3 from the row merged into it.
  EXPECT_EQ(build().encounters[1].id(), "2025-05-01|Cardiology check|" + std::string("a") + "|4");
}

TEST_F(VisitSummaryTest, PlannedItemsFromTodayOnOncePerDateAndDescription) {
  rows.document({.id = "a"}).document({.id = "b"});
  // The window opens today, so 14 June is gone and 15 June is in. The cardiology appointment
  // stands in two documents with the same date and text and shows once. The "collection" row is
  // left out, while the bare month 2025-08 is accepted. That leaves seven items, and the list is
  // cut after six.
  rows.date({.doc = "a", .date = "2025-06-14", .kind = "visit", .description = "Yesterday"})
      .date({.doc = "a", .date = "2025-06-15", .kind = "visit", .description = "Today"})
      .date({.doc = "a", .date = "2025-07-01", .kind = "follow_up_planned", .description = "Cardiology"})
      .date({.doc = "b", .date = "2025-07-01", .kind = "follow_up_planned", .description = "Cardiology"})
      .date({.doc = "a", .date = "2025-07-02", .kind = "collection", .description = "Blood draw"})
      .date({.doc = "a", .date = "2025-08", .kind = "imaging", .description = "MRI"})
      .date({.doc = "a", .date = "2025-09-01", .kind = "referral", .description = "Neurology"})
      .date({.doc = "a", .date = "2025-10-01", .kind = "procedure", .description = "Colonoscopy"})
      .date({.doc = "a", .date = "2025-11-01", .kind = "visit", .description = "Check-up"})
      .date({.doc = "a", .date = "2025-12-01", .kind = "visit", .description = "Seventh"});
  std::vector<std::string> items;
  for (const auto& u : build().upcoming) items.push_back(u.date + " " + u.title);
  EXPECT_EQ(items, (std::vector<std::string>{"2025-06-15 Today", "2025-07-01 Cardiology", "2025-08 MRI",
                                             "2025-09-01 Neurology", "2025-10-01 Colonoscopy",
                                             "2025-11-01 Check-up"}));
}

TEST_F(VisitSummaryTest, SelectsMedicationsSuppliesAndStoppedOnes) {
  rows.document({.id = "a", .title = "Letter"});
  // The windows count back from 15 June 2025. The strips of 2023-07-15 are 23 months old and stay;
  // the lancets of 2023-06-14 lie a day beyond two years. Supplements get less time: Vitamin D3 of
  // 2024-07-15, 11 months old, stays, and Omega 3 of 2024-05-15, 13 months old, goes. Of the
  // stopped drugs January 2025 is kept, while May 2024 and the undated one are dropped. The
  // recommended probiotic and the vaccine appear in none of the three lists.
  rows.medication(
          {.doc = "a", .name = "Metformin", .dose = "500 mg", .status = "current", .date = "2025-05-02"})
      .medication({.doc = "a", .name = "Atorvastatin", .status = "stopped", .date = "2025-01-10"})
      .medication({.doc = "a", .name = "Warfarin", .status = "stopped", .date = "2024-05-10"})
      .medication({.doc = "a", .name = "Aspirin", .status = "stopped"})
      .medication({.doc = "a", .name = "Glucometer strips", .status = "current", .date = "2023-07-15"})
      .medication({.doc = "a", .name = "Lancets", .status = "current", .date = "2023-06-14"})
      .medication({.doc = "a", .name = "Vitamin D3", .status = "current", .date = "2024-07-15"})
      .medication({.doc = "a", .name = "Omega 3", .status = "current", .date = "2024-05-15"})
      .medication({.doc = "a", .name = "Probiotic", .status = "recommended", .date = "2025-05-15"})
      .medication({.doc = "a", .name = "Influvac", .status = "current", .date = "2025-05-15"});
  const VisitSummary s = build();
  const auto names = [](const std::vector<Clinical::Medication>& meds) {
    std::vector<std::string> out;
    for (const auto& m : meds) out.push_back(m.name);
    return out;
  };
  EXPECT_EQ(names(s.medications), std::vector<std::string>{"Metformin"});
  EXPECT_EQ(names(s.supplies), (std::vector<std::string>{"Vitamin D3", "Glucometer strips"}));
  EXPECT_EQ(names(s.stopped), std::vector<std::string>{"Atorvastatin"});
  EXPECT_EQ(names(VisitSummary::currentMedications(db(), today)), names(s.medications));
  EXPECT_EQ(names(VisitSummary::suppliesInUse(db(), today)), names(s.supplies));
}

TEST_F(VisitSummaryTest, ConditionsRaisedOnlyInMessagesStandApart) {
  rows.document({.id = "a", .title = "Check-up", .date = "2025-03-01"})
      .document({.id = "m1", .path = "Mail/2025/a.txt", .date = "2024-07-15"})
      .document({.id = "m2", .path = "Mail/2024/b.txt", .date = "2024-05-15"});
  // The path under Mail decides: a condition found in such a document goes to raised and not to
  // conditions. The message of 2024-07-15 is 11 months old and counts; the one of 2024-05-15 is 13
  // months old and reaches neither list.
  rows.condition({.doc = "a", .name = "Hypertension", .icd10 = "I10"})
      .condition({.doc = "m1", .name = "Back pain"})
      .condition({.doc = "m2", .name = "Tinnitus"});
  const VisitSummary s = build();
  ASSERT_EQ(s.conditions.size(), 1u);
  EXPECT_EQ(s.conditions[0].name, "Hypertension");
  ASSERT_EQ(s.raised.size(), 1u);
  EXPECT_EQ(s.raised[0].name, "Back pain");
  EXPECT_EQ(VisitSummary::activeConditions(db(), today).size(), 1u);
  EXPECT_EQ(VisitSummary::raisedInMessages(db(), today).size(), 1u);
}

TEST_F(VisitSummaryTest, ResultsAreTheLatestKeyResults) {
  rows.document({.id = "lab", .title = "Lab"});
  rows.observation({.doc = "lab", .name = "eGFR", .date = "2025-03-10", .value = 90});
  const auto results = build().results;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].name, "eGFR");
}

TEST(VisitSummaryMarkdownTest, AnEmptySummary) {
  // A section such as Imaging keeps its heading when empty and says "none found"; Planned has its
  // own wording. The lines for stopped drugs and supplies and the section on messages vanish when
  // empty, so their absence from this text is part of the check.
  VisitSummary s;
  s.generatedOn = "2025-06-15";
  EXPECT_EQ(
      s.markdown(),
      "# Health summary\n"
      "\n"
      "Generated 2025-06-15 from the owner's own documents.\n"
      "\n"
      "## Medications (as last mentioned, past 24 months)\n"
      "- none found\n"
      "\n"
      "## Conditions (active or suspected at last mention, past 36 months; similar wordings merged)\n"
      "- none found\n"
      "\n"
      "## Latest key results\n"
      "- none found\n"
      "\n"
      "## Imaging\n"
      "- none found\n"
      "\n"
      "## Encounters in the past 12 months\n"
      "- none found\n"
      "\n"
      "## Planned\n"
      "- nothing scheduled in the documents\n"
      "\n"
      "_Machine-extracted from scanned documents and Apple Health; similar entries are merged. Check the "
      "original documents before relying on any value._");
}

TEST(VisitSummaryMarkdownTest, EverySectionLaidOut) {
  // The three sources try out the citation: a title with a page prints both, a title alone prints
  // without a page, and an empty title prints no citation, even though page 3 is set. Ramipril and
  // the planned follow-up use the untitled one.
  const Clinical::Source clinic{"Diabetes clinic report", "d1", 2, "docs/d1.pdf"};
  const Clinical::Source untitled{"", "d2", 3, "docs/d2.pdf"};
  const Clinical::Source letter{"Cardiology letter", "d3", std::nullopt, "docs/d3.pdf"};

  VisitSummary s;
  s.generatedOn = "2025-06-15";
  s.profile = {"Born 1970-05-02", "Blood type A+"};
  // Designated initialisers have to follow the order in which the fields are declared, so swapping
  // fields used here breaks the test at compile time. Fields left out keep their defaults.
  Clinical::Medication metformin{.name = "Metformin",
                                 .detail = "500 mg \u00B7 twice daily",
                                 .status = "current",
                                 .lastDate = "2025-05-02",
                                 .source = clinic};
  Clinical::Medication ramipril{.name = "Ramipril",
                                .detail = "5 mg",
                                .detailDate = "2024-11-20",
                                .status = "current",
                                .lastDate = "2025-04-01",
                                .source = untitled};
  // Without a detail the line says that the dose is not stated, and detailDate is not printed. The
  // missing lastDate reads as undated.
  Clinical::Medication aspirin{.name = "Aspirin", .detailDate = "2024-01-01", .status = "current"};
  s.medications = {metformin, ramipril, aspirin};
  s.stopped = {Clinical::Medication{.name = "Atorvastatin",
                                    .detail = "20 mg",
                                    .status = "stopped",
                                    .lastDate = "2025-01-10",
                                    .source = letter},
               Clinical::Medication{.name = "Warfarin", .status = "stopped"}};
  s.supplies = {Clinical::Medication{.name = "Glucometer strips", .detail = "50 pcs"},
                Clinical::Medication{.name = "Vitamin D3"}};
  // The brackets adapt to the data. Hypertension has a first date earlier than its last, so "first
  // noted" appears; Asthma has a stated onset, which takes its place; Gout has the same first and
  // last date and prints the last alone. A single mention, as for Asthma, prints no count.
  s.conditions = {Clinical::Condition{.name = "Hypertension",
                                      .icd10 = "I10",
                                      .status = "active",
                                      .firstMentioned = "2019-03-02",
                                      .lastDate = "2025-04-01",
                                      .mentions = 7,
                                      .source = Clinical::Source{"Annual check-up", "d4", 1, {}}},
                  Clinical::Condition{.name = "Asthma",
                                      .status = "active",
                                      .onset = "2001",
                                      .firstMentioned = "2019-01-01",
                                      .lastDate = "2025-01-01",
                                      .mentions = 1},
                  Clinical::Condition{.name = "Gout",
                                      .status = "suspected",
                                      .firstMentioned = "2025-02-01",
                                      .lastDate = "2025-02-01",
                                      .mentions = 2,
                                      .source = letter}};
  // A previous value without a date prints "on ?", as the blood pressure line shows. The source of
  // that line has no document, page or path; its title is enough for a citation.
  s.results = {VisitSummary::Result{.name = "LDL cholesterol",
                                    .value = "3.9",
                                    .unit = "mmol/L",
                                    .date = "2025-03-10",
                                    .flag = "high",
                                    .previous = "4.2",
                                    .previousDate = "2024-09-02",
                                    .source = Clinical::Source{"Lab report", "d5", 1, {}}},
               VisitSummary::Result{.name = "eGFR", .value = "90", .date = "2025-03-10", .flag = "High"},
               VisitSummary::Result{.name = "Blood pressure",
                                    .value = "128/82",
                                    .unit = "mmHg",
                                    .date = "2025-05-30",
                                    .previous = "130",
                                    .source = Clinical::Source{"Apple Health \u00B7 Watch", {}, {}, {}}}};
  s.imaging = {VisitSummary::Imaging{.id = "x",
                                     .title = "Chest X-ray",
                                     .date = "2024-11-03",
                                     .detail = "No infiltrates. Heart size normal.",
                                     .source = Clinical::Source{"Radiology report", "d6", {}, {}},
                                     .isReport = true},
               VisitSummary::Imaging{.id = "y", .title = "Knee MRI", .detail = "   "},
               VisitSummary::Imaging{.id = "z", .title = "Abdomen ultrasound", .date = "2020-01-01"}};
  s.raised = {Clinical::Condition{.name = "Back pain",
                                  .lastDate = "2025-05-01",
                                  .source = Clinical::Source{"Re: back", "m1", {}, "Mail/a.txt"}}};
  s.encounters = {VisitSummary::Dated{"2025-04-01", "Annual check-up",
                                      Clinical::Source{"Annual check-up report", "d4", 1, {}}}};
  s.upcoming = {VisitSummary::Dated{"2025-07-01", "Cardiology follow-up", untitled}};

  EXPECT_EQ(
      s.markdown(),
      "# Health summary\n"
      "\n"
      "Generated 2025-06-15 from the owner's own documents \u00B7 Born 1970-05-02 \u00B7 Blood type A+\n"
      "\n"
      "## Medications (as last mentioned, past 24 months)\n"
      "- **Metformin** 500 mg \u00B7 twice daily (current, 2025-05-02) \u2014 _Diabetes clinic report, p.2_\n"
      "- **Ramipril** 5 mg (dose as of 2024-11-20) (current, 2025-04-01)\n"
      "- **Aspirin** \u2014 dose not stated in the document (current, undated)\n"
      "\n"
      "Stopped in the past 12 months: Atorvastatin 20 mg \u2014 stopped 2025-01-10 \u2014 _Cardiology "
      "letter_; "
      "Warfarin \u2014 stopped undated\n"
      "\n"
      "Supplies and supplements: Glucometer strips \u2014 50 pcs; Vitamin D3\n"
      "\n"
      "## Conditions (active or suspected at last mention, past 36 months; similar wordings merged)\n"
      "- **Hypertension** [I10] (active, first noted 2019-03-02, last 2025-04-01, 7 mentions) \u2014 _Annual "
      "check-up, p.1_\n"
      "- **Asthma** (active, onset stated 2001, last 2025-01-01)\n"
      "- **Gout** (suspected, last 2025-02-01, 2 mentions) \u2014 _Cardiology letter_\n"
      "\n"
      "## Latest key results\n"
      "- **LDL cholesterol** 3.9 mmol/L \u2691 high on 2025-03-10 (previous 4.2 on 2024-09-02) \u2014 _Lab "
      "report, p.1_\n"
      "- **eGFR** 90  on 2025-03-10\n"
      "- **Blood pressure** 128/82 mmHg on 2025-05-30 (previous 130 on ?) \u2014 _Apple Health \u00B7 "
      "Watch_\n"
      "\n"
      "## Imaging\n"
      "- **Chest X-ray** (2024-11-03): No infiltrates. Heart size normal. \u2014 _Radiology report_\n"
      "- **Knee MRI** (undated): \n"
      "- **Abdomen ultrasound** (2020-01-01)\n"
      "\n"
      "## Raised in messages in the past 12 months (reported in e-mails, not diagnoses)\n"
      "- Back pain (2025-05-01) \u2014 _Re: back_\n"
      "\n"
      "## Encounters in the past 12 months\n"
      "- 2025-04-01: Annual check-up \u2014 _Annual check-up report, p.1_\n"
      "\n"
      "## Planned\n"
      "- 2025-07-01: Cardiology follow-up\n"
      "\n"
      "_Machine-extracted from scanned documents and Apple Health; similar entries are merged. Check the "
      "original documents before relying on any value._");
}

}  // namespace
}  // namespace orvane::fixtures
