/*
 * Checks how vaccination rows from two tables, dates and procedures, become one list of doses. The
 * first test covers the lookup that finds a family in free text. The others write rows through the
 * builder and read Clinical::vaccinations, which merges one dose from several documents, drops
 * planned doses that were given and sorts the newest first. Several expectations compare ids,
 * which join the date, the family and whether the dose was given, so a wrong merge, family or
 * order shows in one comparison.
 */
#include "core/clinical/vaccinations.h"

#include <gtest/gtest.h>

#include "core/text/folding.h"
#include "tests/core/clinical/clinical_fixture.h"

namespace orvane::fixtures {
namespace {

TEST(VaccineFamilyTest, FindsTheFirstFamilyWhoseWordOccurs) {
  // The families are tried in a set order, not by position in the text: "Influenza and COVID"
  // names influenza first and still gives COVID-19. "Td" is not found inside "ptd". Slovak texts
  // match as well, and a text without a known family gives nullopt.
  const struct {
    const char* text;
    std::optional<std::string> family;
  } cases[] = {
      {"Comirnaty dose 2", "COVID-19"},
      {"Flu shot", "Influenza"},
      {"Očkovanie proti chrípke", "Influenza"},
      {"Td", "Tetanus / diphtheria"},
      {"ptd", std::nullopt},
      {"Twinrix 2nd dose", "Hepatitis"},
      {"Vakcína proti kliešťovej encefalitíde", "Tick-borne encephalitis"},
      {"Anti-tick vaccine", "Tick-borne encephalitis"},
      {"Prevenar 13", "Pneumococcal"},
      {"MMR", "MMR"},
      {"Influenza and COVID", "COVID-19"},
      {"Yellow fever vaccine", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Clinical::vaccineFamily(c.text), c.family) << c.text;
}

class VaccinationsTest : public ClinicalTest {
 protected:
  VaccinationsTest() {
    rows.document({.id = "a", .title = "Vaccination certificate"})
        .document({.id = "b", .title = "Discharge letter", .date = "2021-07-01"})
        .document({.id = "t", .title = "Tetanus booster certificate"});
  }

  std::vector<Clinical::Vaccination> list() { return Clinical::vaccinations(db()); }

  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& v : list()) out.push_back(v.id());
    return out;
  }
};

TEST_F(VaccinationsTest, MergesOneDoseFromTwoDocuments) {
  rows.date({.doc = "a",
             .date = "2021-06-10",
             .kind = "vaccination",
             .description = "Comirnaty dose 2",
             .page = 1})
      .procedure({.doc = "b", .name = "COVID-19 vaccination", .date = "2021-06", .page = 2});
  // The this-> is needed: inside its own initialiser the name list already means the new variable
  // and no longer the method.
  const auto list = this->list();
  ASSERT_EQ(list.size(), 1u);
  // The merged dose keeps the coarser date, 2021-06, and the source of that row stands first. The
  // detail is the longer text: "COVID-19 vaccination" has 20 characters, "Comirnaty dose 2" has
  // 16.
  EXPECT_EQ(list[0].id(), "2021-06|COVID-19|true");
  EXPECT_EQ(list[0].detail, "COVID-19 vaccination");
  ASSERT_EQ(list[0].sources.size(), 2u);
  EXPECT_EQ(list[0].sources[0], (Clinical::Source{"Discharge letter", "b", 2, "docs/b.pdf"}));
  EXPECT_EQ(list[0].sources[1].docID, "a");
}

TEST_F(VaccinationsTest, APartialDateMergesOnlyWithTheOnlyFullDateInsideIt) {
  // In the first case 2021 could be the June or the November dose, so it stays a dose of its own.
  // With June as the single candidate the two merge under the partial date. In the third case
  // 2021-06 covers 10 June but not 2 November, which leaves two doses. A year and a month inside
  // it merge as well.
  const struct {
    std::vector<std::pair<const char*, const char*>> doses;  // date, document
    std::vector<std::string> ids;
  } cases[] = {
      {{{"2021", "a"}, {"2021-06-10", "b"}, {"2021-11-02", "t"}},
       {"2021-11-02|COVID-19|true", "2021-06-10|COVID-19|true", "2021|COVID-19|true"}},
      {{{"2021", "a"}, {"2021-06-10", "b"}}, {"2021|COVID-19|true"}},
      {{{"2021-06", "a"}, {"2021-06-10", "b"}, {"2021-11-02", "t"}},
       {"2021-11-02|COVID-19|true", "2021-06|COVID-19|true"}},
      {{{"2021", "a"}, {"2021-06", "b"}}, {"2021|COVID-19|true"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    db().execute("DELETE FROM dates");
    for (const auto& [date, doc] : c.doses)
      rows.date({.doc = doc, .date = date, .kind = "vaccination", .description = "Comirnaty"});
    EXPECT_EQ(ids(), c.ids) << "case " << n++;
  }
}

TEST_F(VaccinationsTest, ALongerDetailReplacesUnlessItOpensWithVaccin) {
  rows.date({.doc = "a", .date = "2021-06-10", .kind = "vaccination", .description = "COVID-19 vaccine"})
      .date({.doc = "b",
             .date = "2021-06-10",
             .kind = "vaccination",
             .description = "COVID-19 vaccine Comirnaty, batch FF1234"})
      .date({.doc = "b",
             .date = "2021-06-10",
             .kind = "vaccination",
             .description = "Vaccination against COVID-19, second dose, arm left"});
  // The second text, 40 characters, replaces the first with 16. The third has 51 but opens with
  // "Vaccin" and does not take over; its row still counts as a source, hence three sources for one
  // detail.
  const auto list = this->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].detail, "COVID-19 vaccine Comirnaty, batch FF1234");
  EXPECT_EQ(list[0].sources.size(), 3u);
}

TEST_F(VaccinationsTest, PlannedDosesCoveredByAGivenDoseWithinAWeekGo) {
  // The planned date is 2021-12-01. Given doses 5 days after and 7 days before it cover the plan,
  // while one 8 days after does not, so both entries stay.
  for (const auto& [givenDate, kept] :
       {std::pair{"2021-12-06", 1u}, std::pair{"2021-12-09", 2u}, std::pair{"2021-11-24", 1u},
        // A dose months before the planned booster does not stand for it.
        std::pair{"2021-06-01", 2u}}) {
    db().execute("DELETE FROM dates");
    rows.date({.doc = "a",
               .date = "2021-12-01",
               .kind = "follow_up_planned",
               .description = "COVID-19 booster vaccination"})
        .date({.doc = "a", .date = givenDate, .kind = "vaccination", .description = "Spikevax booster"});
    EXPECT_EQ(list().size(), kept) << givenDate;
  }
}

TEST_F(VaccinationsTest, ClassifiesGivenPlannedAndFamilies) {
  rows.date({.doc = "a",
             .date = "2022-05-03",
             .kind = "vaccination",
             .description = "Vaccination appointment 3 May"})
      .date({.doc = "a",
             .date = "2022-05-04",
             .kind = "vaccination",
             .description = "Vaccine not administered"})
      .date({.doc = "t", .date = "2020-01-10", .kind = "vaccination", .description = "Booster dose"})
      .date({.doc = "b", .date = "2019-10", .kind = "vaccination", .description = "Yellow fever vaccine"})
      .date({.doc = "b", .date = "2019-10", .kind = "vaccination", .description = "Typhoid vaccine"})
      .date({.doc = "a", .date = "2023-01-01", .kind = "follow_up_planned", .description = "Blood test"})
      .date({.doc = "a", .date = "2023-01-01", .kind = "visit", .description = "Vaccination visit"})
      .procedure({.doc = "b", .name = "Immunization against hepatitis B", .date = "2018-03-01"})
      .procedure({.doc = "b", .name = "Appendectomy", .date = "2018-03-01"});
  // The kind vaccination does not prove a given dose: an appointment and a "not administered" both
  // end as false. "Booster dose" names no family, so the one in the title of document t is used.
  // Doses without a family are Other and carry their lowercased text in the id, which keeps yellow
  // fever and typhoid of the same month apart.
  EXPECT_EQ(ids(), (std::vector<std::string>{
                       "2022-05-04|Other|false|vaccine not administered",
                       "2022-05-03|Other|false|vaccination appointment 3 may",
                       "2020-01-10|Tetanus / diphtheria|true", "2019-10|Other|true|yellow fever vaccine",
                       "2019-10|Other|true|typhoid vaccine", "2018-03-01|Hepatitis|true"}));
}

TEST_F(VaccinationsTest, OtherDosesMergeOnlyWithTheSameDetail) {
  rows.date({.doc = "b", .date = "2019-10", .kind = "vaccination", .description = "Yellow fever vaccine"})
      .date({.doc = "b", .date = "2019-10", .kind = "vaccination", .description = "Typhoid vaccine"})
      .date({.doc = "a", .date = "2019-10", .kind = "vaccination", .description = "yellow fever vaccine "});
  const auto list = this->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sources.size(), 2u);
  // The two writings differ in case and a trailing blank. Folding both away leaves open which of
  // them the merged dose keeps.
  EXPECT_EQ(text::trimWhiteSpace(text::lowercase(list[0].detail)), "yellow fever vaccine");
  EXPECT_EQ(list[1].detail, "Typhoid vaccine");
}

TEST_F(VaccinationsTest, DatesARowByItsVisitOrDocumentAndSortsPartialDatesBeforeTheirDays) {
  rows.event({.doc = "a", .date = "2021-05-14", .title = "Vaccination", .pageStart = 1, .pageEnd = 1});
  rows.procedure({.doc = "a", .name = "Influenza vaccination", .page = 1})
      .procedure({.doc = "b", .name = "MMR vaccination"})
      .procedure({.doc = "a", .name = "Pneumococcal vaccination", .date = "2021-05"})
      .date({.doc = "b",
             .date = "2021-05-14",
             .kind = "follow_up_planned",
             .description = "Hepatitis vaccination"});
  // The influenza row has no date and takes 2021-05-14 from the visit on its page 1; the MMR row
  // falls back to the date of its letter, 2021-07-01. "2021-05" comes after the days of that month
  // because the list runs newest first.
  EXPECT_EQ(ids(), (std::vector<std::string>{"2021-07-01|MMR|true", "2021-05-14|Influenza|true",
                                             "2021-05-14|Hepatitis|false", "2021-05|Pneumococcal|true"}));
}

TEST_F(VaccinationsTest, LeavesOutOtherPeopleAndRowsWithoutDateOrText) {
  rows.document({.id = "x", .aboutOther = "son"}).document({.id = "undated"});
  // The row in this document states no date either, so clearing the document's date leaves nothing
  // to fall back to.
  db().execute("UPDATE documents SET doc_date = NULL WHERE id = 'undated'");
  rows.date({.doc = "x", .date = "2021-06-10", .kind = "vaccination", .description = "Comirnaty"})
      .date({.doc = "a", .date = "2021-06-10", .kind = "vaccination"})
      .procedure({.doc = "undated", .name = "Tetanus vaccination"});
  EXPECT_TRUE(list().empty());
  db().execute("DROP TABLE procedures");
  EXPECT_TRUE(list().empty());
}

}  // namespace
}  // namespace orvane::fixtures
