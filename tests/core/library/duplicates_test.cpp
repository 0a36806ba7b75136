#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "tests/support/library_builder.h"

namespace orvane {
namespace {

using fixtures::TestLibrary;
using Groups = std::vector<std::vector<std::string>>;

// One documents row as the candidates query sees it.
struct Doc {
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

class DuplicatesTest : public ::testing::TestWithParam<Case> {};

TEST_P(DuplicatesTest, Groups) {
  TestLibrary lib;
  Library& library = lib.library();
  for (const Doc& d : GetParam().docs) {
    library.db().run(
        "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, doc_date, "
        "document_type, "
        "about_other, added_at) VALUES (?,?,?,?,?,?,?,?,?,?,'2024-01-01T00:00:00Z')",
        {d.id, d.id, d.filename, d.filename, "pdf", d.status, d.title, d.date, d.type, d.aboutOther});
  }
  EXPECT_EQ(library.duplicateCandidates(), GetParam().expected);
}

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
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvane
