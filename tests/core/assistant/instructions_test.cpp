// The instructions text with its lists drawn from the database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/assistant/assistant_fixture.h"
#include "tests/support/clinical_records.h"

namespace orvane::fixtures {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks the instructions that buildInstructions writes for the model: fixed text around lists of
// documents, Apple Health types, measurement counts and imaging studies read from the library's
// database. Tests fill the database through the fixture's records, build the text and look at the
// part between two known headings. The flag chooses between a typed mode, which asks for
// follow-ups, and a spoken one; the constants here are the openings of those two mode lines.
constexpr std::string_view kFollowUp =
    "- After your answer, add one final line that starts with \"Follow-ups:\"";
constexpr std::string_view kSpeaking = "- You are SPEAKING with the user.";

// Returns what lies between the first "from" and the next "to". In "n [ab] m" with the two
// brackets, a is 2 and b is 5, so 5 - 2 - 1 = 2 characters are taken from position 3: "ab". If
// either is absent, the result is a visible word, so a comparison with an empty list cannot pass
// by accident. The search for "to" begins at the start of "from", which therefore must not contain
// it.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
  const auto a = text.find(from);
  const auto b = text.find(to, a);
  if (a == std::string::npos || b == std::string::npos) return "<missing>";
  return text.substr(a + from.size(), b - a - from.size());
}

class InstructionsTest : public AssistantTest {};

TEST_F(InstructionsTest, AnEmptyLibraryGivesEmptyLists) {
  const std::string text = tools().buildInstructions(false, localNoon(2025, 3, 14));
  EXPECT_THAT(
      text, StartsWith("You are the assistant inside Orvane, a private app holding the user's OWN health "
                       "records. You help the user find information in their records, follow trends and "
                       "prepare questions for their clinicians. Today is 2025-03-14. Treat document titles"));
  // The headings stay when a list has nothing in it, with an empty line in its place.
  EXPECT_THAT(text, HasSubstr("<document_catalog>\n\n</document_catalog>"));
  EXPECT_THAT(text, HasSubstr("Apple Health types (name [type] kind, unit, date range):\n\nName matching:"));
  EXPECT_THAT(text, HasSubstr("(count; documents + Apple Health): \n\nImaging studies:\n"));
  EXPECT_THAT(text, EndsWith("Imaging studies:\n"));
  EXPECT_THAT(text, HasSubstr("in consistent colours under your answer) and still state the key numbers in "
                              "words.\n- After your answer"));
  EXPECT_THAT(text,
              HasSubstr("Write them from the user's point of view.\n\nDatabase (SQLite, read-only):\n"));
  EXPECT_THAT(
      text,
      HasSubstr(
          "\nhealth_ecg(recorded_at, classification, symptoms, device)   health_profile(key, value)\n"));
}

TEST_F(InstructionsTest, VoiceDiffersOnlyInTheModeLine) {
  const auto now = localNoon(2025, 1, 2);
  std::string typed = tools().buildInstructions(false, now);
  std::string spoken = tools().buildInstructions(true, now);
  EXPECT_THAT(typed, HasSubstr(kFollowUp));
  EXPECT_THAT(typed, Not(HasSubstr(kSpeaking)));
  EXPECT_THAT(spoken, HasSubstr(kSpeaking));
  EXPECT_THAT(spoken, Not(HasSubstr(kFollowUp)));
  // The constants hold only the start of a mode line, so the cut runs from there to the blank line
  // before the database section. What is left of both texts must then match exactly.
  const auto cut = [](std::string& text, std::string_view line) {
    const auto at = text.find(line);
    text.erase(at, text.find("\n\nDatabase", at) - at);
  };
  cut(typed, kFollowUp);
  cut(spoken, kSpeaking);
  EXPECT_EQ(typed, spoken);
}

TEST_F(InstructionsTest, ListsTheCatalogueOldestFirstWithTheNewestLast) {
  // A document with nearly all optional values missing: they print as "undated", "-" and "0p". A
  // record about somebody else has its title marked.
  records.document({.id = documentId(1),
                    .title = "Letter",
                    .date = std::nullopt,
                    .aboutOther = "Jana",
                    .path = "Mail/a.txt",
                    .pageCount = std::nullopt,
                    .documentType = std::nullopt,
                    .language = std::nullopt});
  records.document({.id = documentId(2), .title = std::nullopt, .date = "2023-01-01", .pageCount = 2});
  records.document({.id = documentId(3), .title = "Newest", .date = "2024-05-01", .path = "b.pdf"});
  // Ignored documents are left out of the catalogue.
  records.document({.id = documentId(4), .title = "Ignored", .status = "ignored"});
  records.observation(documentId(3), 1, "2024-05-01", "Weight", 80, "kg");
  records.observation(documentId(3), 1, "2024-05-01", "Glucose", 5, "mmol/L");
  // Counts join both sources: Weight has one observation and one sample, which makes the 2
  // expected below.
  records.healthSample("Weight", "2024-05-02T08:00:00+02:00", 79, "kg");
  records.imaging("s1", "2020-01-01", "CT", std::nullopt, "Head CT", "HEAD", "Imaging/ct");
  records.imaging("s2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Imaging/x");

  const std::string text = tools().buildInstructions(false);
  // The undated document comes before the dated ones. A missing title leaves its column empty, so
  // the number of columns does not change.
  EXPECT_EQ(between(text, "<document_catalog>\n", "\n</document_catalog>"),
            documentId(1) + " | undated | - | - | 0p | [ANOTHER PERSON'S RECORD] Letter | Mail/a.txt\n" +
                documentId(2) + " | 2023-01-01 | visit_note | sk | 2p |  | Scans/" + documentId(2) +
                ".pdf\n" + documentId(3) + " | 2024-05-01 | visit_note | sk | 1p | Newest | b.pdf");
  EXPECT_THAT(text, HasSubstr("(count; documents + Apple Health): Weight (2); Glucose (1)\n"));
  EXPECT_THAT(text,
              HasSubstr("range):\nWeight [HKQuantityTypeIdentifierWeightsample] quantity, kg, ?\u2013?\nName "
                        "matching"));
  // Studies go the other way, with the undated one last. Its missing date becomes "?", and the
  // empty fields leave only their separating spaces and brackets.
  EXPECT_THAT(
      text,
      EndsWith("Imaging studies:\n2020-01-01 CT Head CT (HEAD) \u2014 Imaging/ct\n?   () \u2014 Imaging/x"));
}

TEST_F(InstructionsTest, ShowsTheNewest300DocumentsAndSaysThereAreMore) {
  lib.library().db().transaction([&] {
    // One document more than the list shows. The number after the T always has four digits, so
    // sorting the dates as text gives the order of insertion.
    for (int i = 0; i < 301; ++i)
      records.document({.id = documentId(1000 + i),
                        .title = "D" + std::to_string(i),
                        .date = "2020-01-01T" + std::to_string(1000 + i)});
  });
  const std::string text = tools().buildInstructions(false);
  const std::string catalogue = between(text, "<document_catalog>\n", "\n</document_catalog>");
  // The 300 rows have 299 line breaks between them, and one more stands before the closing note.
  EXPECT_EQ(std::count(catalogue.begin(), catalogue.end(), '\n'), 300);
  EXPECT_THAT(catalogue, Not(HasSubstr(documentId(1000) + " ")));  // the oldest
  EXPECT_THAT(catalogue,
              EndsWith(documentId(1300) + " | 2020-01-01T1300 | visit_note | sk | 1p | D300 | Scans/" +
                       documentId(1300) +
                       ".pdf\n\u2026 (showing 300 most recent documents; query `documents` with sql_query "
                       "for older ones)"));

  // Exactly 300 documents remain, all of them shown, so the note must disappear.
  lib.library().db().run("DELETE FROM documents WHERE id = ?", {documentId(1000)});
  const std::string three =
      between(tools().buildInstructions(false), "<document_catalog>\n", "\n</document_catalog>");
  EXPECT_EQ(std::count(three.begin(), three.end(), '\n'), 299);
  EXPECT_THAT(three, Not(HasSubstr("showing 300")));
}

TEST_F(InstructionsTest, MeasurementCountsAreTheViewsWithoutReadingItsSamples) {
  records.document({.id = documentId(1), .title = "Visit"});
  records.document({.id = documentId(2), .title = "Blank form", .status = "ignored"});
  // Gives Weight 2, Glucose 1 and HbA1c 1. The Weight on the ignored document below adds nothing.
  for (const char* name : {"Weight", "Weight", "Glucose", "HbA1c"})
    records.observation(documentId(1), 1, "2024-05-01", name, 5, "x");
  records.observation(documentId(2), 1, "2024-05-01", "Weight", 80, "kg");
  lib.library().db().transaction([&] {
    // For i = 0, 3, 6 and 9 the sample is Glucose, for the other eight it is Heart rate.
    for (int i = 0; i < 12; ++i)
      records.healthSample(i % 3 ? "Heart rate" : "Glucose",
                           "2024-05-" + std::to_string(10 + i) + "T08:00:00Z", 60 + i, "count/min");
    records.healthSample("Weight", "2024-05-02T08:00:00Z", 79, "kg");
  });
  records.healthDaily("Steps", "2024-05-01", 9000, "count");
  records.healthDaily("Steps", "2024-05-02", 7000, "count");
  records.healthDaily("Weight", "2024-05-03", 78, "kg");
  records.manual("Blood pressure systolic", "2024-05-01", 120, "mmHg");
  records.manual("Weight", "2024-05-01", 81, "kg");
  // Samples without a number and samples of a type kept per day are no measurements.
  lib.library().db().execute(
      "INSERT INTO health_samples(key, type, start_at, value_num) VALUES"
      " (900, 'HKQuantityTypeIdentifierWeightsample', '2024-05-04', NULL),"
      " (901, 'HKQuantityTypeIdentifierStepsdaily', '2024-05-04', 5)");
  // Another program deletes and changes samples in the middle of the table.
  {
    // A second connection makes these changes, so the library's own code does not see them being
    // made. Keys follow insertion from 1: 3, 5, 6 and 8 are all Heart rate. Two are deleted, one
    // loses its number and one becomes Glucose, leaving Heart rate at 8 - 4 = 4 and Glucose at 1 +
    // 4 + 1 = 6.
    auto other = Database::open(lib.library().paths().databaseURL(), false);
    other->execute(
        "DELETE FROM health_samples WHERE key IN (3, 5);"
        "UPDATE health_samples SET value_num = NULL WHERE key = 6;"
        "UPDATE health_samples SET type = 'HKQuantityTypeIdentifierGlucosesample' WHERE key = 8;");
  }

  std::vector<std::string> statements;
  Database::observeStatements([&](std::string_view sql) { statements.emplace_back(sql); });
  const std::string text = tools().buildInstructions(false);
  // Recording must end here: the query below reads the view on purpose and would otherwise fail
  // the checks on the recorded statements. The callback also refers to a local vector.
  Database::observeStatements({});
  std::string expected;
  for (const Row& row : lib.library().db().query(
           "SELECT name, COUNT(*) n FROM measurements GROUP BY name ORDER BY n DESC, name LIMIT 200"))
    expected += (expected.empty() ? "" : "; ") + *row.string("name") + " (" + *row.string("n") + ")";
  EXPECT_EQ(between(text, "(count; documents + Apple Health): ", "\n\nImaging studies:"), expected);
  // The literal guards against the view and the list being wrong in the same way. Weight is 2
  // observations, 1 sample, 1 daily value and 1 manual entry, 5 in all; equal counts are ordered
  // by name.
  EXPECT_EQ(expected,
            "Glucose (6); Weight (5); Heart rate (4); Steps (2); Blood pressure systolic (1); HbA1c (1)");
  // The counts have to come from somewhere other than the samples or the view, so building the
  // instructions does not slow down as samples pile up.
  for (const std::string& sql : statements) {
    EXPECT_EQ(sql.find("health_samples"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("FROM measurements"), std::string::npos) << sql;
  }
}

TEST_F(InstructionsTest, AFailingListIsLeftEmpty) {
  records.document({.id = documentId(1), .title = "Kept"});
  // Without its table the query for the health types fails. That list then looks just like an
  // empty one, and the catalogue is still filled.
  lib.library().db().execute("DROP TABLE health_types;");
  const std::string text = tools().buildInstructions(false);
  EXPECT_THAT(text, HasSubstr("| Kept |"));
  EXPECT_THAT(text, HasSubstr("Apple Health types (name [type] kind, unit, date range):\n\nName matching:"));
}

}  // namespace
}  // namespace orvane::fixtures
