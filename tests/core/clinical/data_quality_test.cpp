/*
 * Fills a small clinical library with rows and checks, section by section, which findings the data
 * quality report draws from them. Rows go in through the rows builder, report() reads the library
 * against a fixed clock, and section() picks one part of the result by id. A report is a snapshot:
 * rows must be written before the call, and a later change needs a new one. Number formatting, key
 * splitting and the Markdown line limit are tested on plain values without a database.
 */
#include "core/clinical/data_quality.h"

#include <gtest/gtest.h>

#include "tests/support/clinical_records.h"
#include "tests/support/library_builder.h"

namespace orvane::fixtures {
namespace {

class DataQualityTest : public ::testing::Test {
 protected:
  // lib has to be declared before rows, which is built on its database. Document a has a title and
  // a date so that it yields no finding of its own.
  DataQualityTest() : rows(lib.library().db()) {
    db().execute("PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY;");
    rows.document({.id = "a", .title = "Lab A", .date = "2025-01-01"});
  }

  Database& db() { return lib.library().db(); }
  std::vector<DataQuality::Section> report() { return DataQuality::report(lib.library(), now); }

  // The reference points into the vector passed in. A caller that passes report() directly has to
  // copy the findings within the same statement, because the temporary vector ends there.
  const DataQuality::Section& section(const std::vector<DataQuality::Section>& sections,
                                      std::string_view id) {
    for (const auto& s : sections)
      if (s.id == id) return s;
    // Throwing makes an unknown id fail the test; returning an empty section would let a check for
    // no findings pass by mistake.
    throw std::runtime_error("no section " + std::string(id));
  }

  std::vector<std::string> findingIDs(std::string_view id) {
    std::vector<std::string> ids;
    for (const auto& f : section(report(), id).findings) ids.push_back(f.id);
    return ids;
  }

  TestLibrary lib;
  ClinicalRows rows;
  // Today, as the report sees it, so the future checks do not depend on the day of the run. Noon
  // stays well clear of midnight, where a small shift would change the date.
  const std::chrono::system_clock::time_point now = localNoon(2026, 12, 12);
};

TEST(DataQualityFormatTest, NumbersAndDocumentPages) {
  EXPECT_EQ(DataQuality::fmt(std::nullopt), "");
  EXPECT_EQ(DataQuality::fmt(5.0), "5");
  EXPECT_EQ(DataQuality::fmt(-3.0), "-3");
  // A value that is not whole is rounded to two places and trimmed to at least one decimal: 4.999
  // becomes 5.00, then 5.0, while an exact 5.0 prints as 5.
  EXPECT_EQ(DataQuality::fmt(4.999), "5.0");
  EXPECT_EQ(DataQuality::fmt(1234.567), "1234.57");
  EXPECT_EQ(DataQuality::fmt(0.004), "0.0");
  // Whole, yet printed with a decimal: the short form for whole numbers has an upper limit
  // somewhere at or below 2e9.
  EXPECT_EQ(DataQuality::fmt(2e9), "2000000000.0");
  EXPECT_EQ(DataQuality::fmt(0.1), "0.1");

  using Split = std::pair<std::optional<std::string>, std::optional<std::int64_t>>;
  EXPECT_EQ(DataQuality::splitDocPage("abc|3"), (Split{"abc", 3}));
  EXPECT_EQ(DataQuality::splitDocPage("abc|0"), (Split{"abc", std::nullopt}));
  EXPECT_EQ(DataQuality::splitDocPage("|3"), (Split{std::nullopt, 3}));
  // Without a bar nothing is returned, not even the text as a document id, whereas abc|x keeps abc
  // and loses only the page.
  EXPECT_EQ(DataQuality::splitDocPage("abc"), (Split{}));
  EXPECT_EQ(DataQuality::splitDocPage("abc|+4"), (Split{"abc", 4}));
  EXPECT_EQ(DataQuality::splitDocPage("abc|x"), (Split{"abc", std::nullopt}));
  EXPECT_EQ(DataQuality::splitDocPage(std::nullopt), (Split{}));
  EXPECT_EQ(DataQuality::plausible().size(), 30u);
}

// Sections are returned even when empty. As document a alone gives no findings, the other tests
// can attribute theirs to the rows they add.
TEST_F(DataQualityTest, NineSectionsInTheirOrder) {
  const auto sections = report();
  std::vector<std::string> ids;
  for (const auto& s : sections) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"other", "impossible", "uncharted", "conflicts", "dates",
                                           "legibility", "undated", "unread", "duplicates"}));
  for (const auto& s : sections) EXPECT_TRUE(s.findings.empty()) << s.id;
  EXPECT_EQ(section(sections, "legibility").icon, "eye.trianglebadge.exclamationmark");
}

TEST_F(DataQualityTest, OtherPeoplesDocuments) {
  // An ignored document is left out even if it concerns someone else; a duplicate is still
  // reported. The missing title of o1 is replaced by its file name.
  rows.document(
          {.id = "o1", .title = std::nullopt, .aboutOther = "named patient born 1950", .filename = "mum.pdf"})
      .document({.id = "o2", .status = "ignored", .aboutOther = "daughter"})
      .document({.id = "o3", .title = "Copy", .status = "duplicate", .aboutOther = "daughter"});
  const auto findings = section(report(), "other").findings;
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0],
            (DataQuality::Finding{"other-o1", "mum.pdf", "named patient born 1950 \u2014 mum.pdf", "o1",
                                  std::nullopt, std::nullopt}));
  EXPECT_EQ(findings[1].id, "other-o3");
}

// The normalised value is checked where there is one: creatinine 1.2 mg/dL counts as 106 umol/L
// and passes. The upper bound for glucose is inclusive, as 40.0 passes and 40.01 does not. Names
// must match in letter case, so 400 under lower-case glucose goes unreported.
TEST_F(DataQualityTest, ImplausibleValuesByTheirNormalisedValue) {
  rows.observation({.doc = "a", .name = "Glucose", .date = "2025-01-01", .value = 40.0, .unit = "mmol/L"})
      .observation(
          {.doc = "a", .name = "Glucose", .date = "2025-01-02", .value = 40.01, .unit = "mmol/L", .page = 2})
      .observation({.doc = "a", .name = "glucose", .date = "2025-01-02", .value = 400, .unit = "mmol/L"})
      .observation({.doc = "a",
                    .name = "Creatinine",
                    .value = 1.2,
                    .unit = "mg/dL",
                    .valueNorm = 106,
                    .unitNorm = "umol/L"})
      .observation({.doc = "a", .name = "Weight", .value = 8.2});
  const auto findings = section(report(), "impossible").findings;
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0], (DataQuality::Finding{"imp-2", "Glucose 40.01 mmol/L",
                                               "2025-01-02 \u00B7 printed as 40.01 mmol/L \u00B7 Lab A", "a",
                                               2, "Glucose"}));
  EXPECT_EQ(findings[1].title, "Weight 8.2 ");
  EXPECT_EQ(findings[1].detail, "undated \u00B7 printed as 8.2 (no unit) \u00B7 Lab A");
}

TEST_F(DataQualityTest, ResultsInAUnitApartFromTheMajority) {
  // LDL has two rows in mmol/L, since mmol/L and mmol/l count as one unit, against one in mg/dL
  // and one without; two of four is enough. HDL is tied one to one, so neither row is reported.
  // Height is mostly without a unit, which makes 5.9 ft the odd one.
  rows.observation(
          {.doc = "a", .name = "LDL cholesterol", .date = "2025-01-01", .value = 3, .unit = "mmol/L"})
      .observation(
          {.doc = "a", .name = "LDL cholesterol", .date = "2025-02-01", .value = 120, .unit = "mg/dL"})
      .observation(
          {.doc = "a", .name = "LDL cholesterol", .date = "2025-03-01", .value = 3.2, .unit = "mmol/l"})
      .observation({.doc = "a", .name = "LDL cholesterol", .date = "2025-04-01", .value = 3.3})
      .observation(
          {.doc = "a", .name = "HDL cholesterol", .date = "2025-01-01", .value = 1.2, .unit = "mmol/L"})
      .observation(
          {.doc = "a", .name = "HDL cholesterol", .date = "2025-02-01", .value = 50, .unit = "mg/dL"})
      .observation({.doc = "a", .name = "Height", .value = 180})
      .observation({.doc = "a", .name = "Height", .value = 181})
      .observation({.doc = "a", .name = "Height", .date = "2025-01-01", .value = 5.9, .unit = "ft"});
  const auto findings = section(report(), "uncharted").findings;
  std::vector<std::string> lines;
  for (const auto& f : findings) lines.push_back(f.title + " | " + f.detail);
  // Ordered by name, then date, and not by insertion: Height was added last.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Height 5.9 ft | 2025-01-01 \u00B7 the other results are in no unit "
                       "\u00B7 Lab A",
                       "LDL cholesterol 120 mg/dL | 2025-02-01 \u00B7 the other results are in "
                       "mmol/L \u00B7 Lab A",
                       "LDL cholesterol 3.3 (no unit) | 2025-04-01 \u00B7 the other results are "
                       "in mmol/L \u00B7 Lab A"}));
  EXPECT_EQ(findings[1].metric, "LDL cholesterol");
}

TEST_F(DataQualityTest, ConflictingValuesOfOneDay) {
  rows.document({.id = "b", .title = "Mail copy"}).document({.id = "c", .title = "Scan"});
  // TSH 5.004 and 5.0 agree at two decimals, Potassium is dated to a month and not a day, and
  // Pulse has the category vital, so none of them conflicts. Sodium has two distinct values across
  // documents a and c.
  rows.observation({.doc = "a", .name = "TSH", .date = "2025-01-01", .value = 5.004, .page = 9})
      .observation({.doc = "b", .name = "TSH", .date = "2025-01-01", .value = 5.0})
      .observation({.doc = "a", .name = "Sodium", .date = "2025-02-01", .value = 140, .page = 9})
      .observation({.doc = "a", .name = "Sodium", .date = "2025-02-01", .value = 141, .page = 10})
      .observation({.doc = "c", .name = "Sodium", .date = "2025-02-01", .value = 140})
      .observation({.doc = "a", .name = "Potassium", .date = "2025-03", .value = 4})
      .observation({.doc = "c", .name = "Potassium", .date = "2025-03", .value = 5})
      .observation({.doc = "a", .name = "Pulse", .date = "2025-03-01", .value = 60, .category = "vital"})
      .observation({.doc = "c", .name = "Pulse", .date = "2025-03-01", .value = 70, .category = "vital"});
  const auto findings = section(report(), "conflicts").findings;
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].id, "conf-Sodium-2025-02-01");
  EXPECT_EQ(findings[0].title, "Sodium on 2025-02-01");
  // The order of the joined values is not fixed, so both pass.
  EXPECT_TRUE(findings[0].detail == "2 documents give different values: 140.0 \u00B7 141.0" ||
              findings[0].detail == "2 documents give different values: 141.0 \u00B7 140.0")
      << findings[0].detail;
  EXPECT_EQ(findings[0].docID, "a");
  // Document a has Sodium on pages 9 and 10. Page 10 is expected, which a numeric minimum would
  // not give; as text, a|10 sorts before a|9.
  EXPECT_EQ(findings[0].page, 10);
  EXPECT_EQ(findings[0].metric, "Sodium");
}

TEST_F(DataQualityTest, DatesThatCannotBeRight) {
  // Partial dates are compared only as far as they go: 1980 and 1980-05 may still include the
  // birthday and pass, while 1979-12 lies wholly before it.
  rows.profile("DateOfBirth", "1980-05-12");
  rows.document({.id = "b", .title = "Old letter"}).document({.id = "x", .aboutOther = "father"});
  // Rows of kind birth are checked for a different date, not for an earlier one, so 1950-01-01
  // gives one finding. 1981-05-12 from a and b merges into one, the bare year 1981 is not
  // reported, and x is skipped as it concerns the father.
  rows.date({.doc = "a", .date = "1980", .kind = "visit", .description = "Year of birth visit"})
      .date({.doc = "a", .date = "1980-05", .kind = "visit"})
      .date({.doc = "a", .date = "1979-12", .kind = "visit", .description = "Vaccination", .page = 2})
      .date({.doc = "a", .date = "1980-05-11", .kind = "visit", .description = "Eve"})
      .date({.doc = "a", .date = "1950-01-01", .kind = "birth"})
      .date({.doc = "a", .date = "1981-05-12", .kind = "birth", .page = 3})
      .date({.doc = "b", .date = "1981-05-12", .kind = "birth"})
      .date({.doc = "b", .date = "1981", .kind = "birth"})
      .date({.doc = "b", .date = "1980-05-12", .kind = "birth"})
      .date({.doc = "x", .date = "1955-02-02", .kind = "birth"});
  // On 2026-12-12 the year 2026 is still possible and 2027 is not. Today itself does not count as
  // future.
  rows.observation({.doc = "a", .name = "HbA1c", .date = "2027", .value = 6})
      .observation({.doc = "a", .name = "HbA1c", .date = "2026", .value = 6})
      .observation({.doc = "a", .name = "HbA1c", .date = "2026-12-12", .value = 6});
  rows.event({.doc = "a", .date = "2026-12-13", .title = "Check-up", .pageStart = 4})
      .event({.doc = "a", .date = "2026-12-12", .title = "Today"});
  const auto findings = section(report(), "dates").findings;
  std::vector<std::string> titles;
  for (const auto& f : findings) titles.push_back(f.title);
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "1979-12 \u2014 before your date of birth",
                        "1980-05-11 \u2014 before your date of birth", "Date of birth given as 1950-01-01",
                        "Date of birth given as 1981-05-12", "HbA1c dated 2027 \u2014 in the future",
                        "\u201C"
                        "Check-up\u201D dated 2026-12-13 \u2014 a visit in the future"}));
  EXPECT_EQ(findings[0].detail, "Vaccination \u00B7 Lab A");
  EXPECT_EQ(findings[0].page, 2);
  EXPECT_EQ(findings[3].detail, "2 document(s); Apple Health has 1980-05-12.");
  EXPECT_EQ(findings[3].docID, "a");
  EXPECT_EQ(findings[3].page, 3);
  EXPECT_EQ(findings[5].page, 4);

  // Without a known date of birth only the future checks run.
  db().execute("DELETE FROM health_profile");
  EXPECT_EQ(section(report(), "dates").findings.size(), 2u);
}

TEST_F(DataQualityTest, HardToReadPages) {
  const std::string filler(1000, 'x');
  rows.document({.id = "b", .title = std::nullopt, .filename = "scan.jpg"});
  // Pages 1 and 2 are both 1000 characters long, 994 + 6 and 970 + 30, so the marks alone tell
  // them apart: two are tolerated, three are reported. The illegible mark counts in any letter
  // case and without a closing bracket.
  rows.page("a", 1, filler.substr(0, 994) + "[?][?]")
      .page("a", 2, filler.substr(0, 970) + "[illegible[ILLEGIBLE[Illegible")
      .page("a", 3, filler + "[?][?][?][?][?][?]")
      .page("b", 1, "plain text");
  const auto findings = section(report(), "legibility").findings;
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0],
            (DataQuality::Finding{"hard-a-3", "Lab A \u2014 page 3",
                                  "about 6 places marked illegible or uncertain", "a", 3, std::nullopt}));
  EXPECT_EQ(findings[1].id, "hard-a-2");
  EXPECT_EQ(findings[1].detail, "about 3 places marked illegible or uncertain");
}

TEST_F(DataQualityTest, AtMostFortyHardPages) {
  // Each page has six marks in at most 24 characters, enough to be reported, so the drop from 50
  // to 40 comes from the limit.
  for (int page = 1; page <= 50; ++page)
    rows.page("a", page, std::string(page % 7, '.') + "[?][?][?][?][?][?]");
  EXPECT_EQ(section(report(), "legibility").findings.size(), 40u);
}

TEST_F(DataQualityTest, UndatedAndUnreadDocuments) {
  // u3 to u7 have no date either but are listed as unread, not as undated. u8 is left out because
  // it concerns the son.
  rows.document({.id = "u1", .title = std::nullopt, .filename = "b.pdf"})
      .document({.id = "u2", .title = "Undated letter", .filename = "a.pdf"})
      .document({.id = "u3", .status = "new", .filename = "c.pdf"})
      .document({.id = "u4", .status = "failed", .filename = "d.pdf"})
      .document({.id = "u5", .status = "failed", .statusDetail = "", .filename = "e.pdf"})
      .document({.id = "u6", .status = "locked", .statusDetail = "Wrong password", .filename = "f.pdf"})
      .document({.id = "u7", .status = "unsupported", .filename = "g.xyz"})
      .document({.id = "u8", .status = "processed", .aboutOther = "son", .filename = "h.pdf"});
  db().execute("UPDATE documents SET doc_date = NULL WHERE id LIKE 'u%'");
  const auto sections = report();
  std::vector<std::string> undated;
  for (const auto& f : section(sections, "undated").findings) undated.push_back(f.title + " | " + f.detail);
  EXPECT_EQ(undated, (std::vector<std::string>{"Undated letter | a.pdf", "b.pdf | b.pdf"}));
  std::vector<std::string> unread;
  for (const auto& f : section(sections, "unread").findings) unread.push_back(f.title + " | " + f.detail);
  // Ordered by status, so c.pdf (new) follows f.pdf (locked). Without a stored detail a failed
  // document shows its status; locked and unsupported ones get a fixed text, which replaces even
  // the stored Wrong password.
  EXPECT_EQ(unread, (std::vector<std::string>{"d.pdf | failed", "e.pdf | ", "f.pdf | needs its password",
                                              "c.pdf | new", "g.xyz | this file type is not read"}));
}

TEST_F(DataQualityTest, PossibleDuplicates) {
  // The files differ in title, folder and type but share the stem discharge. The pair gives one
  // finding, linked to d1, not one for each side.
  rows.document({.id = "d1", .title = "Discharge", .path = "2024/discharge.pdf"})
      .document({.id = "d2", .title = "Discharge copy", .path = "scans/discharge.jpg"});
  const auto findings = section(report(), "duplicates").findings;
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0],
            (DataQuality::Finding{"dup-0", "Discharge", "Discharge copy", "d1", std::nullopt, std::nullopt}));
}

TEST(DataQualityMarkdownTest, LaysOutEverySection) {
  std::vector<DataQuality::Section> sections(2);
  sections[0].title = "Empty";
  sections[1].title = "Full";
  // One finding more than the limit: the heading counts all 41, the list stops at 40 and the last
  // line accounts for the remaining 1.
  for (int i = 0; i < 41; ++i)
    sections[1].findings.push_back({"f" + std::to_string(i), "T" + std::to_string(i), "D", {}, {}, {}});
  std::string expected = "# Data quality review\n\n## Empty \u2014 0\n- nothing found\n\n## Full \u2014 41\n";
  for (int i = 0; i < 40; ++i) expected += "- T" + std::to_string(i) + ": D\n";
  expected += "- \u2026 and 1 more\n";
  EXPECT_EQ(DataQuality::markdown(sections), expected);
  EXPECT_EQ(DataQuality::markdown({}), "# Data quality review\n");
}

TEST_F(DataQualityTest, AnEmptyLibrarysMarkdown) {
  // Document a goes too, so the report must cope with no documents and still write its first and
  // last sections.
  db().execute("DELETE FROM documents");
  const std::string text = DataQuality::markdown(report());
  EXPECT_TRUE(text.starts_with(
      "# Data quality review\n\n## May be about someone else \u2014 0\n- nothing found\n\n"));
  EXPECT_TRUE(text.ends_with("## Possible duplicate documents \u2014 0\n- nothing found\n"));
}

}  // namespace
}  // namespace orvane::fixtures
