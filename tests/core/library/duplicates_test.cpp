/*
 * Checks how documents are grouped as likely duplicates, first by a fresh count over a few rows,
 * then by a DuplicateGroups object kept from one count to the next while a second connection
 * writes to the same database. Rows are inserted directly with only the columns that matter here,
 * so no files are involved. Documents are linked by file name without its extension, or by equal
 * date and type together with similar titles, and linked documents end up in one group. The kept
 * groups are held against a fresh count, and their lastWork figures show how much was read and
 * compared.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/duplicate_groups.h"
#include "core/library/library.h"
#include "tests/support/library_builder.h"

namespace orvane {
namespace {

using fixtures::TestLibrary;
using Groups = std::vector<std::vector<std::string>>;

// One documents row as the candidates query sees it.
struct Doc {
  // The cases fill these fields by position, so their order matters. Fields left out at the end
  // take their defaults: a processed document without title, date, type or mark.
  std::string id;
  std::string filename;
  std::optional<std::string> title;
  std::optional<std::string> date;
  std::optional<std::string> type;
  std::string status = "processed";
  std::optional<std::string> aboutOther;
};

struct Case {
  const char* name;
  std::vector<Doc> docs;
  Groups expected;
};

// The id also serves as the hash and the file name as the path. The file type is "pdf" for each
// row, even one named scan.JPG, so the cases differ only in the fields of Doc. The values must
// keep the order of the column list.
void insert(Database& db, const Doc& d) {
  db.run(
      "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, doc_date, "
      "document_type, "
      "about_other, added_at) VALUES (?,?,?,?,?,?,?,?,?,?,'2024-01-01T00:00:00Z')",
      {d.id, d.id, d.filename, d.filename, "pdf", d.status, d.title, d.date, d.type, d.aboutOther});
}

class DuplicatesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DuplicatesTest, Groups) {
  TestLibrary lib;
  Library& library = lib.library();
  for (const Doc& d : GetParam().docs) insert(library.db(), d);
  // Order counts in this comparison: members are sorted within a group, and groups by their first
  // member. Capitals sort before small letters, so {"B", "z"} comes ahead of {"x", "y"}.
  EXPECT_EQ(library.duplicateCandidates(), GetParam().expected);
}

// The title cases fix where similarity begins. "Ultrasound abdomen" and "Ultrasound kidney" share
// one word of two, which is not enough, while "MRI" lies wholly inside a title of five words and
// matches it. Titles are compared only when date and type agree and the date has at least a month.
// In the transitive case a and b share the name "visit", b and c share title words, and so a and c
// meet in one group although nothing links them directly.
const Case kCases[] = {
    {"SameNameKeyWhateverElse",
     {{"b", "Scan.pdf", "One", "2024-01-01", "lab_report"}, {"a", "scan.JPG", "Two", "2020", "other"}},
     {{"a", "b"}}},
    {"NameKeyDropsOnlyTheLastExtension",
     {{"a", "report.final.pdf", "x"}, {"b", "report.final.txt", "y"}, {"c", "report.pdf", "z"}},
     {{"a", "b"}}},
    {"YearOnlyDatesAreTooShort",
     {{"a", "1.pdf", "Blood test", "2024", "lab_report"}, {"b", "2.pdf", "Blood test", "2024", "lab_report"}},
     {}},
    {"YearAndMonthAreEnough",
     {{"a", "1.pdf", "Blood test", "2024-03", "lab_report"},
      {"b", "2.pdf", "Blood test", "2024-03", "lab_report"}},
     {{"a", "b"}}},
    {"ShortWordsDoNotCount",
     {{"a", "1.pdf", "Blood test results", "2024-03-05", "lab_report"},
      {"b", "2.pdf", "Results of blood test", "2024-03-05", "lab_report"}},
     {{"a", "b"}}},
    {"HalfTheWordsIsNotEnough",
     {{"a", "1.pdf", "Ultrasound abdomen", "2024-03-05", "imaging_report"},
      {"b", "2.pdf", "Ultrasound kidney", "2024-03-05", "imaging_report"}},
     {}},
    {"DifferentTypesOrDates",
     {{"a", "1.pdf", "MRI", "2024-03-05", "imaging_report"},
      {"b", "2.pdf", "MRI", "2024-03-05", "lab_report"},
      {"c", "3.pdf", "MRI", "2024-03-06", "imaging_report"}},
     {}},
    {"UntitledDocumentsNeverMatchByTitle",
     {{"a", "1.pdf", std::nullopt, "2024-03-05", "lab_report"},
      {"b", "2.pdf", std::nullopt, "2024-03-05", "lab_report"}},
     {}},
    {"OneWordInsideFiveMatches",
     {{"a", "1.pdf", "MRI", "2024-03-05", "imaging_report"},
      {"b", "2.pdf", "Knee MRI with contrast today", "2024-03-05", "imaging_report"},
      {"c", "3.pdf", "mri", "2024-03-05", "imaging_report"}},
     {{"a", "b", "c"}}},
    {"WordsOfAnyScriptAndCase",
     {{"a", "1.pdf", "Krvný obraz Prešov", "2024-03-05", "lab_report"},
      {"b", "2.pdf", "KRVNÝ OBRAZ", "2024-03-05", "lab_report"}},
     {{"a", "b"}}},
    {"GroupingIsTransitive",
     {{"c", "other.pdf", "Blood count panel", "2024-03-05", "lab_report"},
      {"a", "visit.pdf", "Something else", "2023-01-01", "visit_note"},
      {"b", "visit.txt", "Blood count", "2024-03-05", "lab_report"}},
     {{"a", "b", "c"}}},
    {"ExcludedDocumentsTakeNoPart",
     {{"a", "x.pdf"},
      {"b", "x.txt", std::nullopt, std::nullopt, std::nullopt, "ignored"},
      {"c", "x.png", std::nullopt, std::nullopt, std::nullopt, "missing"},
      {"d", "x.jpg", std::nullopt, std::nullopt, std::nullopt, "duplicate"},
      {"e", "x.md", std::nullopt, std::nullopt, std::nullopt, "processed", "It is about Jana, not you."}},
     {}},
    {"GroupsBySmallestIdentifier",
     {{"z", "b.pdf"}, {"y", "a.pdf"}, {"B", "b.txt"}, {"x", "a.txt"}, {"lonely", "c.pdf"}},
     {{"B", "z"}, {"x", "y"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DuplicatesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and hold only letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Groups kept from an earlier count follow another connection's write by taking in the rows it
// changed: the groups equal a fresh count's, while one changed row is made into a candidate and
// compared with the documents of its own date and type only.
struct Write {
  const char* name;
  const char* statement;
  Groups expected;
  // How many rows the kept groups must read anew after the write. It is 0 where the row stops
  // being a candidate, by being ignored or deleted, since nothing is left to read.
  std::size_t rowsTaken;
};

class KeptDuplicatesTest : public ::testing::TestWithParam<Write> {};

// Counts three times with the same kept object: once from nothing, once with no change in between,
// and once after the write. Each count is checked for its groups and for the work it took.
TEST_P(KeptDuplicatesTest, FollowAnotherConnectionsWrite) {
  TestLibrary lib;
  Library& library = lib.library();
  // A crowd of documents of one day and type, none alike: a fresh count compares every pair.
  constexpr int crowd = 150;
  // All rows go in within one transaction, so they are committed together rather than one by one.
  library.db().transaction([&] {
    for (int i = 0; i < crowd; ++i) {
      // The number stands in both title words and in the file name, as in "Panel7 result7" and
      // "crowd-7.pdf", so no two crowd members share a word or a name.
      const std::string n = std::to_string(i);
      insert(library.db(),
             {"crowd" + n, "crowd-" + n + ".pdf", "Panel" + n + " result" + n, "2024-05-01", "lab_report"});
    }
    for (const Doc& d : std::vector<Doc>{{"a", "visit.pdf", "Visit", "2023-01-01", "visit_note"},
                                         {"b", "visit.txt", "Letter", "2023-02-01", "letter"},
                                         {"c", "c.pdf", "Blood count panel", "2024-03-05", "lab_report"},
                                         {"d", "d.pdf", "Blood count", "2024-03-05", "lab_report"},
                                         {"e", "x.pdf", "Scan", "2022-01-01", "other"},
                                         {"f", "x.txt", "Chest scan", "2022-06-01", "imaging_report"},
                                         {"g", "g.pdf", "Chest scan report", "2022-06-01", "imaging_report"}})
      insert(library.db(), d);
  });
  // a and b share the name "visit", and c and d have similar titles on one day. In the third group
  // e and f share the name "x" while f and g have similar titles, so f is the only link between e
  // and g.
  const Groups before{{"a", "b"}, {"c", "d"}, {"e", "f", "g"}};

  DuplicateGroups kept;
  ASSERT_EQ(library.duplicateCandidates(kept), before);
  EXPECT_EQ(kept.lastWork().rowsTaken, crowd + 7u);
  // The crowd shares one date and type, so each pair in it has to be compared: 150 * 149 / 2 =
  // 11175.
  EXPECT_GE(kept.lastWork().pairsCompared, crowd * (crowd - 1) / 2u);
  ASSERT_EQ(library.duplicateCandidates(kept), before);
  // With nothing written since, the answer comes from the kept groups without reading a row or
  // comparing a pair.
  EXPECT_EQ(kept.lastWork().rowsTaken, 0u);
  EXPECT_EQ(kept.lastWork().pairsCompared, 0u);

  // The write goes through its own connection, so the library is not told of it by any call of its
  // own and has to notice the change in the database.
  const auto other = Database::open(library.paths().databaseURL(), false);
  other->run(GetParam().statement);
  const Groups found = library.duplicateCandidates(kept);
  EXPECT_EQ(found, GetParam().expected);
  // The fresh count confirms the expected groups independently of the kept object.
  EXPECT_EQ(found, library.duplicateCandidates());
  EXPECT_EQ(kept.lastWork().rowsTaken, GetParam().rowsTaken);
  // A changed crowd member meets the 149 others of its date and type, so the bound of 152 leaves
  // little slack and is far below the 11175 pairs of a full count.
  EXPECT_LE(kept.lastWork().pairsCompared, crowd + 2u);
}

// Added punctuation changes a title but not its words, so the first write costs one row and leaves
// the groups as they were. Ignoring f removes the only link between e and g, and the whole group
// goes. A group left with one member, such as a after b is renamed, is no longer listed.
const Write kWrites[] = {
    {"TitleOfACrowdMember",
     "UPDATE documents SET title = title || '.' WHERE id = 'crowd0'",
     {{"a", "b"}, {"c", "d"}, {"e", "f", "g"}},
     1},
    {"TitleJoinsAnother",
     "UPDATE documents SET title = 'Panel7 result7' WHERE id = 'crowd5'",
     {{"a", "b"}, {"c", "d"}, {"crowd5", "crowd7"}, {"e", "f", "g"}},
     1},
    {"TitleLeavesItsGroup",
     "UPDATE documents SET title = 'Thyroid' WHERE id = 'd'",
     {{"a", "b"}, {"e", "f", "g"}},
     1},
    {"MiddleOfAChainIgnored",
     "UPDATE documents SET status = 'ignored' WHERE id = 'f'",
     {{"a", "b"}, {"c", "d"}},
     0},
    {"NewDocumentOfAName",
     "INSERT INTO documents(id, sha256, path, filename, file_type, status, added_at) "
     "VALUES ('h', 'h', 'visit.jpg', 'visit.jpg', 'jpg', 'processed', '2024-01-01T00:00:00Z')",
     {{"a", "b", "h"}, {"c", "d"}, {"e", "f", "g"}},
     1},
    {"Renamed",
     "UPDATE documents SET filename = 'other.txt' WHERE id = 'b'",
     {{"c", "d"}, {"e", "f", "g"}},
     1},
    {"Deleted", "DELETE FROM documents WHERE id = 'c'", {{"a", "b"}, {"e", "f", "g"}}, 0},
    {"TypeLeavesItsGroup",
     "UPDATE documents SET document_type = 'letter' WHERE id = 'd'",
     {{"a", "b"}, {"e", "f", "g"}},
     1},
    {"DateLeavesItsGroup",
     "UPDATE documents SET doc_date = '2024-03-06' WHERE id = 'c'",
     {{"a", "b"}, {"e", "f", "g"}},
     1},
};

INSTANTIATE_TEST_SUITE_P(Writes, KeptDuplicatesTest, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<Write>& info) {
                           return std::string(info.param.name);
                         });

// Writes one after another, each read into the groups kept from the one before: a document that
// left its group leaves the others of that group in none, so that a later write to them finds
// them alone.
TEST(KeptDuplicates, FollowWriteAfterWrite) {
  TestLibrary lib;
  Library& library = lib.library();
  for (const Doc& d : std::vector<Doc>{{"c", "c.pdf", "Blood count panel", "2024-03-05", "lab_report"},
                                       {"d", "d.pdf", "Blood count", "2024-03-05", "lab_report"},
                                       {"e", "x.pdf", "Scan", "2022-01-01", "other"},
                                       {"f", "x.txt", "Chest scan", "2022-06-01", "imaging_report"},
                                       {"g", "g.pdf", "Chest scan report", "2022-06-01", "imaging_report"}})
    insert(library.db(), d);
  // Declared outside the loop because the state has to carry over: a leftover from one write would
  // show up in the result of a later one.
  DuplicateGroups kept;
  ASSERT_EQ(library.duplicateCandidates(kept), (Groups{{"c", "d"}, {"e", "f", "g"}}));
  const auto other = Database::open(library.paths().databaseURL(), false);
  // The order matters. d leaves c, c is then changed while alone, and d comes back to it. g leaves
  // by its type, f loses its link to e by a new name, and g is changed alone before its type joins
  // it to f again. Ignoring c leaves d alone for the last write.
  for (const char* write : {
           "UPDATE documents SET title = 'Thyroid' WHERE id = 'd'",
           "UPDATE documents SET title = 'Blood count panel.' WHERE id = 'c'",
           "UPDATE documents SET title = 'Blood count' WHERE id = 'd'",
           "UPDATE documents SET document_type = 'other' WHERE id = 'g'",
           "UPDATE documents SET filename = 'y.txt' WHERE id = 'f'",
           "UPDATE documents SET title = 'Chest scan, again' WHERE id = 'g'",
           "UPDATE documents SET document_type = 'imaging_report' WHERE id = 'g'",
           "UPDATE documents SET status = 'ignored' WHERE id = 'c'",
           "UPDATE documents SET title = 'Blood' WHERE id = 'd'",
       }) {
    // Adds the statement to any failure message, since the checks in the loop look alike.
    SCOPED_TRACE(write);
    other->run(write);
    EXPECT_EQ(library.duplicateCandidates(kept), library.duplicateCandidates());
  }
}

}  // namespace
}  // namespace orvane
