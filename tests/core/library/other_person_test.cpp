/*
 * Checks how a document comes to be marked as another person's record. The decision for one record
 * is called directly, with callbacks that hand over the owner's birth year and the people rules on
 * request; the other suites go through a library and read its tables back. Indexed birth dates
 * feed counts per year, those counts give the owner's year when the profile holds none, and that
 * year is what later documents are compared with, so the order in which documents are added
 * matters. The last suite passes such notes on from attachments to the e-mail that carried them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/indexing.h"
#include "core/library/library.h"
#include "tests/support/exported_mail.h"
#include "tests/support/library_test.h"

namespace orvane {
namespace {

using fixtures::makeDate;
using fixtures::makeExtraction;
using fixtures::TestLibrary;

// One row of the decision table. An empty `ownerYear` stands for an unknown owner year, and an
// empty `note` expects that the record gets none.
struct NoteCase {
  const char* what;
  std::optional<std::string> ownerYear;
  // Taken in this order and may hold unreadable text, since the note names the first date a year
  // can be read from.
  std::vector<std::string> birthDates;
  std::string title;
  std::vector<std::string> tags;
  std::optional<std::string> note;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// NoteCase; it makes a failing case show its label instead of raw bytes.
void PrintTo(const NoteCase& c, std::ostream* os) {
  *os << c.what;
}

class AboutOtherNoteTest : public ::testing::TestWithParam<NoteCase> {};

TEST_P(AboutOtherNoteTest, DecidesTheNote) {
  const NoteCase& c = GetParam();
  RecordFile record;
  record.user.tags = c.tags;
  std::vector<ExtractedDate> dates;
  for (const std::string& date : c.birthDates) dates.push_back(makeDate(date, "birth", "Date of birth"));
  // Each case also carries a 1957 date of another kind. With owner year 1980 and no birth date,
  // "Anna: X-ray" must still get the note about Anna, not one about being born in 1957.
  dates.push_back(makeDate("1957-03-02", "visit"));
  const Extraction extraction = makeExtraction(c.title, "Summary.", std::nullopt, dates);
  MailImport::Rules rules;
  // Spelled with an accent on purpose: the title "PETER's lab results" has to match regardless of
  // case and accent, and the note uses this spelling.
  rules.familyMembers = {"Péter", "Anna"};
  rules.ownerNames = {"Jana"};
  // Set when the matching callback runs, so the test sees which inputs were requested as well as
  // the result.
  bool askedForRules = false;
  bool askedForOwner = false;
  const auto note = Indexing::aboutOtherNote(
      record, extraction,
      [&] {
        askedForOwner = true;
        return c.ownerYear;
      },
      [&]() -> const MailImport::Rules& {
        askedForRules = true;
        return rules;
      });
  EXPECT_EQ(note, c.note);
  // A readable birth date with a known owner year decides without the people rules.
  if (c.ownerYear && !c.birthDates.empty()) {
    // This also covers the unreadable "03/02/1957": the title names Anna, yet the rules are not
    // consulted and no note is given.
    EXPECT_FALSE(askedForRules);
  }
  // Without a birth date the owner year could not change the note: it is not looked up.
  if (c.birthDates.empty()) {
    EXPECT_FALSE(askedForOwner);
  }
}

// One matching birth year is enough to make a record the owner's: 1957 and 1980 against 1980 give
// no note. For "sometime", "1957-03", "1960" the first is skipped and the second is readable as a
// year, so 1957 is named. "MiNe" shows that the tag is matched regardless of case and outweighs a
// differing birth year.
INSTANTIATE_TEST_SUITE_P(
    Cases, AboutOtherNoteTest,
    ::testing::Values(NoteCase{"one birth date is the owner's",
                               "1980",
                               {"1957-03-02", "1980-01-05"},
                               "Report",
                               {},
                               std::nullopt},
                      NoteCase{"another birth year, even with a family name in the title",
                               "1980",
                               {"1957-03-02"},
                               "Anna's report",
                               {},
                               "The patient named in it was born in 1957 (you: 1980)."},
                      NoteCase{"the first readable birth date is named",
                               "1980",
                               {"sometime", "1957-03", "1960"},
                               "Report",
                               {},
                               "The patient named in it was born in 1957 (you: 1980)."},
                      NoteCase{"an unreadable birth date says nothing",
                               "1980",
                               {"03/02/1957"},
                               "Anna's report",
                               {},
                               std::nullopt},
                      NoteCase{"no owner year: the people rules decide",
                               std::nullopt,
                               {"1957-03-02"},
                               "PETER's lab results",
                               {},
                               "It is about Péter, not you."},
                      NoteCase{"no birth date: the people rules decide",
                               "1980",
                               {},
                               "Anna: X-ray",
                               {},
                               "It is about Anna, not you."},
                      NoteCase{"the owner named first", std::nullopt, {}, "Jana and Anna", {}, std::nullopt},
                      NoteCase{
                          "tagged mine", "1980", {"1957-03-02"}, "Anna's report", {"MiNe"}, std::nullopt}));

// Adds documents with chosen birth dates and sets the profile's birth date, the two sources of the
// owner's year.
class OwnerTest : public fixtures::LibraryTest {
 protected:
  // A document whose extraction names these birth dates, indexed.
  std::string documentBorn(const std::vector<std::string>& births, const std::string& name) {
    const std::string id = lib.addDocument(name + ".pdf", name);
    std::vector<ExtractedDate> dates;
    for (const std::string& birth : births) dates.push_back(makeDate(birth, "birth", "Date of birth"));
    // Has to come before indexing, which takes the birth dates from the extraction.
    lib.writeExtraction(id, makeExtraction(name, "", std::nullopt, dates));
    library.index(id);
    return id;
  }
  void setProfileBirthDate(const std::string& value) {
    library.db().run("INSERT OR REPLACE INTO health_profile(key, value) VALUES ('DateOfBirth', ?)", {value});
  }
};

TEST_F(OwnerTest, ProfileFirstThenTheDocuments) {
  EXPECT_EQ(library.ownerBirthYear(), std::nullopt);
  documentBorn({"1980-01-05"}, "a");
  documentBorn({"1980-02-01", "1980-03-01"}, "b");
  documentBorn({"1957-03-02"}, "c");
  // 1980 is named by two documents, a and b, the two dates in b counting once; 1957 is named by c
  // alone.
  EXPECT_EQ(library.ownerBirthYear(), "1980");
  setProfileBirthDate("1975-06-30");
  EXPECT_EQ(library.ownerBirthYear(), "1975");
  // Too short to hold a year: the documents decide again.
  setProfileBirthDate("197");
  EXPECT_EQ(library.ownerBirthYear(), "1980");
}

TEST_F(OwnerTest, IndexedYearsTieToTheSmallerYear) {
  // One document naming both years counts each once.
  documentBorn({"1990-01-01", "1985-01-01"}, "a");
  EXPECT_EQ(library.ownerBirthYear(), "1985");
}

// The kept counts against a recount over the dates rows, year by year.
std::vector<std::string> keptCounts(Library& library) {
  // Each entry reads like "1957:3", sorted by year so that whole lists can be compared. A year
  // left behind with a count of zero would appear as "1980:0" and fail the comparison.
  std::vector<std::string> out;
  for (const Row& row :
       library.db().query("SELECT year || ':' || documents AS c FROM birth_years ORDER BY year"))
    out.push_back(*row.string("c"));
  return out;
}
// Counts documents, not dates: two 1980 dates in one document add one. A year without birth rows
// forms no group and so yields no entry.
std::vector<std::string> recountedCounts(Library& library) {
  std::vector<std::string> out;
  for (const Row& row : library.db().query("SELECT substr(date, 1, 4) || ':' || COUNT(DISTINCT doc_id) AS c "
                                           "FROM dates WHERE kind = 'birth' GROUP BY substr(date, 1, 4) "
                                           "ORDER BY substr(date, 1, 4)"))
    out.push_back(*row.string("c"));
  return out;
}

TEST_F(OwnerTest, KeptCountsFollowAddsRemovalsAndARebuild) {
  // Tagged as the owner's, so that no document becomes another person's record and keeps its dates.
  const auto mine = [&](const std::vector<std::string>& births, const std::string& name) {
    const std::string id = documentBorn(births, name);
    // The tag is set after indexing and has to bring back dates already dropped. When c arrives,
    // 1980 leads 1957 by two documents to one, so c would first be taken for another person's.
    library.updateUserEdits(id, [](UserEdits& u) { u.tags = {"mine"}; });
    return id;
  };
  const std::string a = mine({"1980-01-05"}, "a");
  const std::string b = mine({"1980-02-01", "1980-03-01", "1957-01-01"}, "b");
  const std::string c = mine({"1957-03-02"}, "c");
  const std::string d = mine({"1957-04-04", "1957-05-05"}, "d");
  // And one that is another person's, which gives no dates.
  documentBorn({"2012-06-06"}, "e");
  const auto expect = [&](const std::vector<std::string>& counts, const std::optional<std::string>& year,
                          const char* step) {
    // The literal counts pin the expected numbers; the recount then ties the kept table to the
    // rows it summarises.
    EXPECT_EQ(keptCounts(library), counts) << step;
    EXPECT_EQ(keptCounts(library), recountedCounts(library)) << step;
    EXPECT_EQ(library.ownerBirthYear(), year) << step;
  };
  // 1957 comes from b, c and d, 1980 from a and b; the document born in 2012 adds nothing.
  expect({"1957:3", "1980:2"}, "1957", "added");

  // Indexed again with fewer birth dates: one of two dates of a year leaves the count alone.
  lib.writeExtraction(b, makeExtraction("b", "", std::nullopt, {makeDate("1980-02-01", "birth", "Born")}));
  library.index(b);
  // b gives up its 1957 date and one of its two 1980 dates, so 1957 drops to c and d while 1980
  // stays at two. The tie goes to 1957.
  expect({"1957:2", "1980:2"}, "1957", "one date removed");
  library.updateUserEdits(c, [](UserEdits& u) { u.ignored = true; });
  expect({"1957:1", "1980:2"}, "1980", "ignored");
  library.updateUserEdits(a, [](UserEdits& u) { u.ignored = true; });
  library.updateUserEdits(b, [](UserEdits& u) { u.ignored = true; });
  expect({"1957:1"}, "1957", "a year without documents is gone");

  // Rows changed in place count as removed and written again.
  library.db().run("UPDATE dates SET date = '1957-09-09' WHERE doc_id = ? AND date = '1957-04-04'", {d});
  // d still holds two 1957 dates, so moving one within the year must neither add to nor take from
  // its count.
  expect({"1957:1"}, "1957", "same year");
  library.db().run("UPDATE dates SET date = '1990-09-09' WHERE doc_id = ? AND date = '1957-09-09'", {d});
  // d now has one date in each year and counts once under both; the tie again goes to the smaller
  // year.
  expect({"1957:1", "1990:1"}, "1957", "another year");
  library.db().run("UPDATE dates SET kind = 'visit' WHERE doc_id = ?", {d});
  expect({}, std::nullopt, "no birth date left");

  library.updateUserEdits(a, [](UserEdits& u) { u.ignored = false; });
  library.updateUserEdits(c, [](UserEdits& u) { u.ignored = false; });
  library.rebuildIndex();
  // d is back under 1957 alone, so the rebuild drew on its extraction and not on the rows altered
  // above. With c that makes two; 1980 has just a, because b is still ignored.
  expect({"1957:2", "1980:1"}, "1957", "rebuilt");
}

TEST_F(OwnerTest, ResolvedFromRecordFilesWithTiesToTheSmallerYear) {
  std::vector<std::string> ids{documentBorn({"1990-01-01"}, "a"),
                               documentBorn({"1990-05-05", "1990-06-06"}, "b"),
                               documentBorn({"1980-01-01"}, "c"), documentBorn({"1980-07-07"}, "d")};
  // Two documents name each year, so the smaller wins. Indexing would have set c and d aside while
  // 1990 led, so the tie also shows that the dates rows are not what is counted.
  EXPECT_EQ(library.resolveOwnerBirthYear(ids), "1980");
  // Ignored documents and versions do not count.
  ids.push_back(documentBorn({"1990-02-02"}, "e"));
  // If e and f counted, 1990 would win by four documents to two.
  ids.push_back(documentBorn({"1990-03-03"}, "f"));
  lib.editRecord(ids[4], [](RecordFile& r) { r.user.ignored = true; });
  lib.editRecord(ids[5], [](RecordFile& r) { r.user.duplicateOf = "0000000000000000"; });
  ids.push_back("0123456789abcdef");  // no record at all
  // The id without a record is passed over and does not make the call fail.
  EXPECT_EQ(library.resolveOwnerBirthYear(ids), "1980");
  setProfileBirthDate("2001-01-01");
  EXPECT_EQ(library.resolveOwnerBirthYear(ids), "2001");
  // The profile decides even when there are no documents to look at.
  EXPECT_EQ(library.resolveOwnerBirthYear({}), "2001");
}

TEST_F(OwnerTest, IndexingFindsTheOwnerYearItself) {
  documentBorn({"1980-01-05"}, "owner1");
  documentBorn({"1980-01-05"}, "owner2");
  // Added last, so that two documents have already settled 1980 as the owner's year when this one
  // is judged.
  const std::string child = documentBorn({"2010-04-04"}, "child");
  EXPECT_EQ(lib.value("SELECT about_other FROM documents WHERE id = ?", {child}),
            "The patient named in it was born in 2010 (you: 1980).");
  // Its dates are dropped, which also keeps 2010 out of the counts behind the owner's year.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM dates WHERE doc_id = ?", {child}), 0);
}

// E-mails exported into Mail/ with their attachments beside them.
class PropagationTest : public OwnerTest {
 protected:
  std::string mail(const std::string& subject, const std::vector<std::string>& attachments,
                   const std::vector<std::string>& tags = {}) {
    fixtures::ExportedMail m;
    m.subject = subject;
    m.attachments = attachments;
    const std::string id =
        lib.addDocument("Mail/2024-03-05 - " + subject + ".txt", fixtures::exportedMailText(m));
    // The visit date gives the e-mail a row in the dates table, so a later count of zero shows
    // that marking it removed the row.
    lib.writeExtraction(id, makeExtraction(subject, "", "2024-03-05", {makeDate("2024-03-05", "visit")}));
    lib.editRecord(id, [&](RecordFile& r) { r.user.tags = tags; });
    library.index(id);
    return id;
  }
  // Writes the note straight into the indexed row, bypassing the decision itself. Indexing has to
  // come first, as the update needs a row to change.
  std::string attachment(const std::string& fileName, const std::optional<std::string>& note) {
    const std::string id = lib.addDocument("Mail/" + fileName, fileName);
    library.index(id);
    if (note) library.db().run("UPDATE documents SET about_other = ? WHERE id = ?", {*note, id});
    return id;
  }
  std::string note(const std::string& id) {
    return lib.value("SELECT about_other FROM documents WHERE id = ?", {id});
  }
};

TEST_F(PropagationTest, MarksAnEmailOnlyWhenEveryAttachmentIsAnotherPersons) {
  // The e-mail lists plain names, while the files beside it carry the date in front and possibly a
  // number such as " (1)"; both forms have to be matched to the e-mail.
  const std::string some = mail("Results", {"a.pdf", "b.jpg"});
  attachment("2024-03-05 - a.pdf", "It is about Anna, not you.");
  attachment("2024-03-05 - b (1).jpg", std::nullopt);
  library.propagateAboutOther();
  // The second attachment has no note yet, and one such attachment is enough to leave the e-mail
  // unmarked.
  EXPECT_EQ(note(some), "");

  library.db().run(
      "UPDATE documents SET about_other = 'It is about Anna, not you.' WHERE filename LIKE '%b (1).jpg'");
  library.propagateAboutOther();
  // The e-mail's note is a fixed sentence followed by the note of its attachments.
  EXPECT_EQ(note(some), "Its attachment is another person's record. It is about Anna, not you.");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM dates WHERE doc_id = ?", {some}), 0);
  // Marking takes away the dates but leaves the e-mail findable by search.
  EXPECT_GT(lib.count("SELECT COUNT(*) FROM search WHERE doc_id = ?", {some}), 0);
}

TEST_F(PropagationTest, ColonsTagsAndNotedEmails) {
  // A file name holds "-" where the attachment's name has ":", so "scan 10:30.pdf" must be matched
  // to "scan 10-30.pdf".
  const std::string colon = mail("Scan", {"scan 10:30.pdf"});
  const std::string mine = mail("Mine", {"mine.pdf"}, {"x", "MINE"});
  attachment("2024-03-05 - scan 10-30.pdf", "It is about Anna, not you.");
  attachment("2024-03-05 - mine.pdf", "It is about Anna, not you.");
  library.propagateAboutOther();
  EXPECT_EQ(note(colon), "Its attachment is another person's record. It is about Anna, not you.");
  // The owner's tag, in capitals and second in the list, keeps the e-mail unmarked although its
  // one attachment has a note.
  EXPECT_EQ(note(mine), "");

  // A text file that already has a note is not a candidate: its note is not replaced.
  library.db().run("UPDATE documents SET about_other = 'own note' WHERE id = ?", {colon});
  // The attachment is still noted, so a run that took this e-mail up again would overwrite the
  // text just set.
  library.propagateAboutOther();
  EXPECT_EQ(note(colon), "own note");
}

}  // namespace
}  // namespace orvane
