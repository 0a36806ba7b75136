/*
 * Checks how single mentions of a condition become the list a reader sees: names are cut down to
 * identifying words, codes are tidied, mentions are grouped, and a group gets its name, dates,
 * weight and place. The functions for words, codes and regions are tested alone from tables. The
 * other tests write rows on a few dated documents and read the whole list back with the fixture's
 * fixed today. Mentions are taken newest first, so the document a row belongs to decides which one
 * opens a group and which ones join it.
 */
#include "core/clinical/conditions.h"

#include <gtest/gtest.h>

#include "tests/core/clinical/clinical_fixture.h"

namespace orvane::fixtures {
namespace {

using Words = std::set<std::string, std::less<>>;

// Words are lowercased and cut to eight characters, not bytes, as "žlčníkov" shows. Common words
// such as "of" or "syndrome" drop out, and variants fold into one word: "apnoea" into "apnea",
// "lesion" into "tear". Plain type 2 diabetes shrinks to "diabetes", but with neuropathy it keeps
// its other words, so the two sets stay different. "Other" leaves an empty set, which the grouping
// has to handle.
TEST(ConditionWordsTest, TokensKeepTheIdentifyingWords) {
  const struct {
    const char* name;
    Words words;
  } cases[] = {
      {"Essential (primary) hypertension", {"hyperten"}},
      {"Hyperlipidemia", {"dyslipid"}},
      {"Pulmonary arterial hypertension", {"pulmonar", "hyperten"}},
      {"Nicotine dependence", {"tobacco"}},
      {"Left knee osteoarthritis", {"left", "knee", "osteoart"}},
      {"Type 2 diabetes mellitus", {"diabetes"}},
      {"Diabetic", {"diabetes"}},
      {"Type 2 diabetes mellitus with neuropathy", {"type", "2", "diabetes", "mellitus", "neuropat"}},
      {"Gestational diabetes", {"gestatio", "diabetes"}},
      {"Diabetes insipidus", {"diabetes", "insipidu"}},
      {"Prediabetes", {"prediabe"}},
      {"Other", {}},
      {"", {}},
      {"Sleep apnoea syndrome", {"sleep", "apnea"}},
      {"Rotator cuff tear (left)", {"rotator", "cuff", "tear"}},
      {"Lesion of meniscus", {"tear", "meniscus"}},
      {"Žlčníkové kamene", {"žlčníkov", "kamene"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Clinical::tokens(c.name), c.words) << c.name;
}

// Stray characters around the code go, letters become capitals and a dot is put after the third
// character, so "e119" gives E11.9. S72001A with seven characters gets its dot, while the eight of
// "s72001ab" stay without one. When nothing usable is left the result is no code rather than an
// empty one.
TEST(ConditionWordsTest, CleansICD10Codes) {
  const struct {
    std::optional<std::string> code;
    std::optional<std::string> clean;
  } cases[] = {
      {"e119", "E11.9"},
      {"M545 ", "M54.5"},
      {"S72001A", "S72.001A"},
      {"I10", "I10"},
      {"E11.9", "E11.9"},
      {"?", std::nullopt},
      {" j45.9 ", "J45.9"},
      {"!E11", "E11"},
      {"", std::nullopt},
      {"G4730", "G47.30"},
      {"Z86.73", "Z86.73"},
      {"s72001ab", "S72001AB"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Clinical::cleanICD10(c.code), c.clean) << c.code.value_or("nil");
}

// A shoulder keeps its side, but the kidneys are named without one even when the text says left.
// Where a text names two places, as with the renal cyst and the shoulder, the shoulder is taken
// here.
TEST(ConditionWordsTest, NamesBodyRegions) {
  const struct {
    const char* text;
    std::optional<std::string> region;
  } cases[] = {
      {"Left rotator cuff tear", "Left shoulder"},
      {"Right supraspinatus tendinopathy", "Right shoulder"},
      {"Subacromial bursitis", "Shoulder"},
      {"Renal cyst Right shoulder pain", "Right shoulder"},
      {"Colon polyp", "Bowel"},
      {"Left kidney stone", "Kidneys"},
      {"Asthma", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Clinical::region(c.text), c.region) << c.text;
}

// The documents run from newest to oldest as m, a, b, c, with m standing for an e-mail. Many
// expectations below rest on this order, so changing a date here can change which mention opens or
// names a group.
class ConditionsTest : public ClinicalTest {
 protected:
  ConditionsTest() {
    rows.document({.id = "a", .title = "Check-up A", .date = "2025-03-01"})
        .document({.id = "b", .title = "Check-up B", .date = "2024-09-01"})
        .document({.id = "c", .title = "Check-up C", .date = "2023-01-01"})
        .document({.id = "m", .title = "Mail", .path = "Mail/2025/note.TXT", .date = "2025-04-01"});
  }

  std::vector<Clinical::Condition> list() { return Clinical::conditions(db(), today); }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& c : list()) out.push_back(c.name);
    return out;
  }
};

// Equal words join, and so does a name that only adds the knee, but "Pulmonary" and "Bronchial"
// keep a condition apart. A shared code joins names with no word in common, like "Sugar disease"
// and "Diabetes", whose codes are equal once tidied. It does not join left with right. Names
// without identifying words do not match each other by having none, so "Other" and "Syndrome" need
// the code.
TEST_F(ConditionsTest, GroupsByWordsAndByCode) {
  const struct {
    std::vector<ConditionRow> rows;
    std::vector<std::string> names;
  } cases[] = {
      {{{.doc = "a", .name = "Hypertension"}, {.doc = "b", .name = "Essential hypertension"}},
       {"Hypertension"}},
      {{{.doc = "a", .name = "Osteoarthritis"}, {.doc = "b", .name = "Osteoarthritis of knee"}},
       {"Osteoarthritis"}},
      {{{.doc = "a", .name = "Reflux"}, {.doc = "b", .name = "Gastro-oesophageal reflux disease"}},
       {"Reflux", "Gastro-oesophageal reflux disease"}},
      {{{.doc = "a", .name = "Hypertension"}, {.doc = "b", .name = "Pulmonary hypertension"}},
       {"Hypertension", "Pulmonary hypertension"}},
      {{{.doc = "a", .name = "Asthma"}, {.doc = "b", .name = "Bronchial asthma"}},
       {"Asthma", "Bronchial asthma"}},
      {{{.doc = "a", .name = "Diabetes mellitus", .icd10 = "E11.9"},
        {.doc = "b", .name = "Diabetes", .icd10 = "E1165"}},
       {"Diabetes"}},
      {{{.doc = "a", .name = "Sugar disease", .icd10 = "e11.9"},
        {.doc = "b", .name = "Diabetes", .icd10 = "E119"}},
       {"Diabetes"}},
      {{{.doc = "a", .name = "Other"}, {.doc = "b", .name = "Syndrome"}}, {"Other", "Syndrome"}},
      {{{.doc = "a", .name = "Other", .icd10 = "R69"}, {.doc = "b", .name = "Syndrome", .icd10 = "R69"}},
       {"Other"}},
      {{{.doc = "a", .name = "Left knee arthrosis", .icd10 = "M17"},
        {.doc = "b", .name = "Right knee arthrosis", .icd10 = "M17"}},
       {"Left knee arthrosis", "Right knee arthrosis"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The cases share one database, and rows left from the case before would join the next one's
    // groups.
    db().execute("DELETE FROM conditions");
    for (const auto& row : c.rows) rows.condition(row);
    // Only the grouping matters here, so both sides are sorted and the list's own order plays no
    // part.
    auto found = names();
    std::sort(found.begin(), found.end());
    auto expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected) << "case " << n++;
  }
}

// In the first case "Other" must leave the group's words alone, or the uncoded "Diabetes" from c
// would find nothing to match. In the second "Other" opens the group with no words, and the group
// has to take them from "Hypertension" before the uncoded third row can join.
TEST_F(ConditionsTest, ANameOfStopWordsNeitherEmptiesTheGroupNorNamesIt) {
  // Newest first (a, b, c): the stop-word name joins by its code only.
  const struct {
    std::vector<ConditionRow> rows;
    std::vector<std::string> names;
  } cases[] = {
      {{{.doc = "a", .name = "Type 2 diabetes", .icd10 = "E11.9"},
        {.doc = "b", .name = "Other", .icd10 = "E11.9"},
        {.doc = "c", .name = "Diabetes"}},
       {"Type 2 diabetes"}},
      {{{.doc = "a", .name = "Other", .icd10 = "I10"},
        {.doc = "b", .name = "Hypertension", .icd10 = "I10"},
        {.doc = "c", .name = "Essential hypertension"}},
       {"Hypertension"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    db().execute("DELETE FROM conditions");
    for (const auto& row : c.rows) rows.condition(row);
    EXPECT_EQ(names(), c.names) << "case " << n++;
  }
}

TEST_F(ConditionsTest, AnUnsidedRowLosesTheGroupItsSide) {
  // Newest first: left, unsided, right. The unsided row narrows the left group's words, so the
  // right-sided row joins it too.
  rows.condition({.doc = "a", .name = "Left knee arthrosis"})
      .condition({.doc = "b", .name = "Knee arthrosis"})
      .condition({.doc = "c", .name = "Right knee arthrosis"});
  const auto conds = list();
  ASSERT_EQ(conds.size(), 1u);
  // With no unsided row between them, left and right stay two conditions even under a shared code,
  // as the grouping test shows.
  EXPECT_EQ(conds[0].mentions, 3);
  EXPECT_EQ(conds[0].region, std::nullopt);
}

// The newest mention says only "Diabetes", but an older one gives the type and that decides the
// name.
TEST_F(ConditionsTest, DiabetesIsNamedByItsTypeAndCodesTakeTheSmallest) {
  rows.condition({.doc = "a", .name = "Diabetes", .icd10 = "E11.9"})
      .condition({.doc = "b", .name = "Diabetes mellitus type 2 (on metformin)", .icd10 = "e1165"})
      .condition({.doc = "b", .name = "Type 2 diabetes"});
  const auto conds = list();
  ASSERT_EQ(conds.size(), 1u);
  EXPECT_EQ(conds[0].name, "Type 2 diabetes");
  // Codes compare as text after tidying: E11.65 comes before E11.9 because 6 sorts before 9.
  EXPECT_EQ(conds[0].icd10, "E11.65");
  // Two of the three mentions are in document b, which counts once.
  EXPECT_EQ(conds[0].documents, 2);
  // Newest document first, and within document b the row written later comes first.
  EXPECT_EQ(conds[0].names, (std::vector<std::string>{"Diabetes", "Type 2 diabetes",
                                                      "Diabetes mellitus type 2 (on metformin)"}));
}

// The e-mail is the newest mention, yet the name comes from document a.
TEST_F(ConditionsTest, EmailNamesOnlyWhenNoOtherRecentMention) {
  rows.condition({.doc = "m", .name = "High blood pressure", .icd10 = "I10"})
      .condition({.doc = "a", .name = "Arterial hypertension of long standing", .icd10 = "I10"});
  EXPECT_EQ(names(), std::vector<std::string>{"Arterial hypertension of long standing"});
  db().execute("DELETE FROM conditions WHERE doc_id = 'a'");
  rows.condition(
      {.doc = "c", .name = "Arterial hypertension of long standing", .icd10 = "I10", .date = "2020-01-01"});
  // A mention's age goes by its document, not by the row's own date. Left at 2023-01-01, document
  // c would be within 36 months of the mail from April 2025 and would still give the name.
  db().execute("UPDATE documents SET doc_date = '2020-01-01' WHERE id = 'c'");
  // The only mention outside the mail is older than 36 months before the newest.
  EXPECT_EQ(names(), std::vector<std::string>{"High blood pressure"});
}

// The date on a row says when the condition began, while the dates of mentions come from their
// documents. So the last date is that of the mail, and the first mention is that of document c.
TEST_F(ConditionsTest, DatesOnsetsAndCounts) {
  rows.event({.doc = "a", .date = "2025-03-05", .title = "Visit", .pageStart = 1, .pageEnd = 2});
  rows.condition({.doc = "a", .name = "Asthma", .icd10 = "J45", .date = "2017", .page = 2})
      .condition({.doc = "b", .name = "Asthma", .date = "2024"})
      .condition({.doc = "c", .name = "Asthma", .date = "2019-05"})
      .condition({.doc = "m", .name = "Asthma", .date = "2010"});
  const auto conds = list();
  ASSERT_EQ(conds.size(), 1u);
  const auto& c = conds[0];
  EXPECT_EQ(c.lastDate, "2025-04-01");
  EXPECT_EQ(c.firstMentioned, "2023-01-01");
  // The mail's 2010 is earlier but does not count, which leaves 2017 and 2019-05 to choose from.
  EXPECT_EQ(c.onset, "2017");
  EXPECT_EQ(c.firstDate, "2017");
  EXPECT_EQ(c.mentions, 4);
  EXPECT_EQ(c.documents, 4);
  EXPECT_EQ(c.id, "Asthma#4");
  EXPECT_EQ(c.source, (Clinical::Source{"Mail", "m", std::nullopt, "Mail/2025/note.TXT"}));
  ASSERT_EQ(c.mentionList.size(), 4u);
  // An e-mail never states an onset; 2024 covers the visit of 2024-09-01; 2019-05 is before 2023.
  EXPECT_EQ(c.mentionList[0].onset, std::nullopt);
  // Page 2 lies within the visit on pages 1 to 2, so the mention carries that visit's date.
  EXPECT_EQ(c.mentionList[1].visitDate, "2025-03-05");
  EXPECT_EQ(c.mentionList[1].onset, "2017");
  EXPECT_EQ(c.mentionList[2].onset, std::nullopt);
  EXPECT_EQ(c.mentionList[3].onset, "2019-05");
  // The list runs from newest to oldest, so the third row written, from document c, comes last.
  EXPECT_EQ(c.mentionList[3].id, 3);
}

// Active conditions come before inactive ones, then the higher weight, then the later date.
// Appendicitis has the same weight and date as Gout and was written after it, yet it comes later
// because it is resolved. A single mention of an allergy weighs as much as the hypertension found
// in five documents, and only its older date puts it second.
TEST_F(ConditionsTest, ActivityWeightAndOrder) {
  rows.document({.id = "d", .date = "2025-01-01"})
      .document({.id = "e", .date = "2025-02-01"})
      .document({.id = "old", .date = "2022-05-14"});
  // Coded in five documents with nine mentions: 3 + 8 + 4.
  for (const char* doc : {"a", "b", "c", "d", "e"})
    rows.condition({.doc = doc, .name = "Hypertension", .icd10 = "I10"});
  for (const char* doc : {"a", "b", "c", "d"}) rows.condition({.doc = doc, .name = "Hypertension"});
  rows.condition({.doc = "b", .name = "Penicillin allergy"})
      .condition({.doc = "a", .name = "Gout"})
      .condition({.doc = "c", .name = "Migraine"})
      .condition({.doc = "a", .name = "Appendicitis", .status = "resolved"})
      .condition({.doc = "old", .name = "Old eczema"})
      .condition({.doc = "a", .name = "Sleep apnea", .status = "suspected"});
  db().execute("UPDATE documents SET doc_date = NULL WHERE id = 'c'");
  // Equal activity and weight: the later last date first, undated last, then creation order
  // (newest mention first, so Sleep apnea, written later on the same page, before Gout).
  const auto conds = list();
  std::vector<std::pair<std::string, std::int64_t>> order;
  for (const auto& c : conds) order.emplace_back(c.name, c.weight);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::int64_t>>{{"Hypertension", 15},
                                                                      {"Penicillin allergy", 15},
                                                                      {"Sleep apnea", 3},
                                                                      {"Gout", 3},
                                                                      {"Appendicitis", 3},
                                                                      {"Old eczema", 3},
                                                                      {"Migraine", 3}}));
  for (const auto& c : conds) {
    // One is inactive by its status, one because its document is over three years older than
    // today, and one because it has no date at all. A suspected condition still counts as active.
    const bool active = c.name != "Appendicitis" && c.name != "Old eczema" && c.name != "Migraine";
    EXPECT_EQ(c.isActive, active) << c.name;
  }
}

// Each of the other names breaks one condition: Insomnia has a code, Tinnitus comes from an e-mail
// of 2020, and Fatigue is also in a document that is no e-mail.
TEST_F(ConditionsTest, MessagesOnlyCountsRecentUncodedMailMentions) {
  rows.document({.id = "m2", .path = "Mail/2020/old.txt", .date = "2020-01-01"});
  rows.condition({.doc = "m", .name = "Back pain"})
      .condition({.doc = "m", .name = "Insomnia", .icd10 = "G47.0"})
      .condition({.doc = "m2", .name = "Tinnitus"})
      .condition({.doc = "m", .name = "Fatigue"})
      .condition({.doc = "a", .name = "Fatigue"});
  for (const auto& c : list()) {
    const bool expected = c.name == "Back pain";
    EXPECT_EQ(c.messagesOnly, expected) << c.name;
  }
}

// Rows about another person and rows of a duplicate document stay out of the list even when
// nothing else is in it.
TEST_F(ConditionsTest, LeavesOutOtherPeopleAndFailsQuietly) {
  rows.document({.id = "x", .aboutOther = "daughter"}).document({.id = "y", .status = "duplicate"});
  rows.condition({.doc = "x", .name = "Chickenpox"}).condition({.doc = "y", .name = "Measles"});
  EXPECT_TRUE(list().empty());
  // A failing read gives an empty list instead of an exception, so an empty result does not prove
  // that no conditions are recorded.
  db().execute("DROP TABLE conditions");
  EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace orvane::fixtures
