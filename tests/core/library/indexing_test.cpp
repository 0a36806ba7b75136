/*
 * Checks how a document's record file, page files and extraction become database rows. The fixture
 * tests write those files through `lib`, index the document and read the rows back with SQL.
 * Changing a file or calling `editRecord` leaves the rows as they were, so a test must call
 * `library.index` before it queries, while `updateUserEdits` indexes by itself. The language tests
 * at the end call static functions on plain values and need no library.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/indexing.h"
#include "core/library/library.h"
#include "tests/support/library_test.h"

namespace orvane {
namespace {

using fixtures::makeDate;
using fixtures::makeExtraction;
using fixtures::makePage;
using fixtures::TestLibrary;

class IndexTest : public fixtures::LibraryTest {
 protected:
  // The column name is pasted into the SQL because a placeholder can stand only for a value; the
  // id is bound as usual.
  std::string column(const std::string& id, const std::string& name) {
    return lib.value("SELECT " + name + " FROM documents WHERE id = ?", {id});
  }
  // `IS NULL` gives 1 for NULL and 0 for anything else, the empty text included, which the text
  // from `column` does not tell apart.
  bool isNull(const std::string& id, const std::string& name) {
    return lib.count("SELECT " + name + " IS NULL FROM documents WHERE id = ?", {id}) == 1;
  }
  std::int64_t rows(const std::string& table, const std::string& id) {
    const std::string key = table == "documents" ? "id" : "doc_id";
    return lib.count("SELECT COUNT(*) FROM " + table + " WHERE " + key + " = ?", {id});
  }
  // Sums the seven tables filled from an extraction's items. `pages` and `search` stay out,
  // because another person's document keeps those rows while it loses these.
  std::int64_t clinicalRows(const std::string& id) {
    std::int64_t n = 0;
    for (const char* table :
         {"dates", "events", "observations", "conditions", "medications", "procedures", "checkups"})
      n += rows(table, id);
    return n;
  }
  // Gives each search row as "page|lang|text". The cast sorts pages as numbers, since as text "10"
  // would come before "2", and `lang` fixes the order of rows that share a page.
  std::vector<std::string> searchRows(const std::string& id) {
    std::vector<std::string> found;
    for (const Row& row : library.db().query(
             "SELECT page, lang, text FROM search WHERE doc_id = ? ORDER BY CAST(page AS INTEGER), lang",
             {id}))
      found.push_back(*row.string("page") + "|" + *row.string("lang") + "|" + *row.string("text"));
    return found;
  }

  // A read document: two pages, an extraction with one item of every kind.
  std::string readDocument(const std::string& rel = "Lab/results.pdf") {
    // The content holds the path, so calls with different paths give different documents; files
    // with equal content would share one id.
    const std::string id = lib.addDocument(rel, "content of " + rel);
    lib.writePage(id, makePage(1, "Krvný obraz", "sk", "Blood count"));
    // An empty page with no language and no English text: it still gets its `pages` row, but no
    // search row.
    lib.writePage(id, makePage(2, "", std::nullopt, std::nullopt));
    Extraction e = makeExtraction("Blood tests", "Routine labs.", "2024-03-05",
                                  {makeDate("2024-03-05", "collection", "Blood drawn"),
                                   makeDate("05/03/2024", "report", "unreadable date")});
    e.language = "Slovak";
    e.documentType = "lab_report";
    e.specialty = "Hematology";
    // The event and the medication carry no date of their own. Indexing treats them differently:
    // the event's date stays NULL, the medication takes the document's date.
    e.events.push_back({std::nullopt, "Visit", "Checked", 1, 2});
    ExtractedObservation glucose;
    glucose.category = "lab";
    glucose.name = "Glucose";
    glucose.valueText = "100";
    glucose.valueNum = 100;
    glucose.unit = "mg/dL";
    e.observations.push_back(glucose);
    e.conditions.push_back({"Hypertension", std::nullopt, "I10", "active", "2019-01-01", 1});
    e.medications.push_back({"Ramipril", "5 mg", std::nullopt, std::nullopt, "current", std::nullopt, 1});
    e.procedures.push_back({"ECG", std::nullopt, 2});
    lib.writeExtraction(id, e);
    lib.editRecord(id, [](RecordFile& r) {
      r.status = DocumentStatus::processed;
      ProcessingInfo info;
      info.ocrModel = "reader-1";
      // 1709647629 seconds after the epoch is 2024-03-05T14:07:09Z: 19787 whole days, then 50829
      // seconds, which are 14 h 7 min 9 s.
      info.processedAt = Timestamp(std::chrono::seconds(1709647629));
      r.processing = info;
      r.pageCount = 2;
    });
    return id;
  }
};

TEST_F(IndexTest, ABareRecordGivesItsRowAndMetaLine) {
  const std::string id = lib.addDocument("scan.pdf", "bare");
  EXPECT_TRUE(library.index(id));
  EXPECT_EQ(rows("documents", id), 1);
  EXPECT_EQ(column(id, "title"), "scan.pdf");
  EXPECT_EQ(column(id, "status"), "new");
  EXPECT_EQ(column(id, "byte_size"), "4");
  // With no extraction, no processing and no user edits these columns must hold NULL, not an empty
  // text.
  for (const char* name :
       {"doc_date", "doc_date_source", "language", "summary_en", "document_type", "specialty", "tags",
        "notes", "model", "processed_at", "page_count", "about_other"})
    EXPECT_TRUE(isNull(id, name)) << name;
  // The meta row sits on page 0 and has the file name, then the title, which falls back to the
  // file name. The closing line break stands before the tags, of which there are none.
  EXPECT_EQ(searchRows(id), std::vector<std::string>{"0|meta|scan.pdf\nscan.pdf\n"});
  // The time is that of the test run, so only the shape is checked: "2024-03-05T14:07:09Z" has 20
  // characters and ends in Z.
  EXPECT_EQ(column(id, "added_at").size(), 20u);
  EXPECT_EQ(column(id, "added_at").back(), 'Z');
}

TEST_F(IndexTest, AReadDocumentGivesAllItsRows) {
  const std::string id = readDocument();
  library.index(id);
  EXPECT_EQ(column(id, "title"), "Blood tests");
  // The extraction's "Slovak" and page 1's "sk" both lead to this code, so the check does not show
  // which of them was used.
  EXPECT_EQ(column(id, "language"), "sk");
  EXPECT_EQ(column(id, "doc_date"), "2024-03-05");
  EXPECT_EQ(column(id, "doc_date_source"), "document");
  EXPECT_EQ(column(id, "document_type"), "lab_report");
  EXPECT_EQ(column(id, "specialty"), "Hematology");
  EXPECT_EQ(column(id, "summary_en"), "Routine labs.");
  EXPECT_EQ(column(id, "model"), "reader-1");
  EXPECT_EQ(column(id, "processed_at"), "2024-03-05T14:07:09Z");
  EXPECT_EQ(column(id, "page_count"), "2");
  // Page 1 gives one row per language, "en" sorting before "sk". Page 2 has no text and adds
  // nothing.
  EXPECT_EQ(searchRows(id), (std::vector<std::string>{"0|meta|results.pdf\nBlood tests\nRoutine labs.\n",
                                                      "1|en|Blood count", "1|sk|Krvný obraz"}));
  EXPECT_EQ(rows("pages", id), 2);
  EXPECT_EQ(lib.value("SELECT source FROM pages WHERE doc_id = ? AND page = 2", {id}), "vision");
  EXPECT_EQ(
      lib.count("SELECT language IS NULL AND text_en IS NULL FROM pages WHERE doc_id = ? AND page = 2", {id}),
      1);

  EXPECT_EQ(rows("dates", id), 1) << "a date that cannot be read is left out";
  EXPECT_EQ(lib.count("SELECT date IS NULL FROM events WHERE doc_id = ?", {id}), 1);
  // 100 mg/dL of glucose is stored a second time in the normalised unit, as 5.55 mmol/L.
  EXPECT_EQ(lib.value("SELECT value_norm || ' ' || unit_norm FROM observations WHERE doc_id = ?", {id}),
            "5.55 mmol/L");
  EXPECT_EQ(lib.value("SELECT date FROM observations WHERE doc_id = ?", {id}), "2024-03-05");
  // An item's own date wins: the condition keeps 2019-01-01, while the undated observation and
  // medication take the document's 2024-03-05.
  EXPECT_EQ(lib.value("SELECT date FROM conditions WHERE doc_id = ?", {id}), "2019-01-01");
  EXPECT_EQ(lib.value("SELECT date FROM medications WHERE doc_id = ?", {id}), "2024-03-05");
  EXPECT_EQ(rows("procedures", id), 1);

  // Indexing again gives the same rows, not more.
  library.index(id);
  EXPECT_EQ(searchRows(id).size(), 3u);
  // One row each for date, event, observation, condition, medication and procedure. The extraction
  // has no checkup, and its second date was dropped.
  EXPECT_EQ(clinicalRows(id), 6);
}

TEST_F(IndexTest, DateTitleAndTypeChoices) {
  struct Case {
    const char* what;
    const char* filename;
    std::optional<std::string> userDate;
    std::optional<std::string> primaryDate;  // no extraction when absent
    std::optional<std::string> userTitle;
    std::optional<std::string> userType;
    std::string date, source, title, type;  // "" stands for NULL
  };
  // The date comes from the user, else from the extraction, else from the file name. The first
  // case offers all three and "2021" wins, kept as a bare year. In the second, "05/03/2024" cannot
  // be read, so the name's 2023-01-02 is used.
  const Case cases[] = {
      {"user year as typed", "2023-01-02 x.pdf", "2021", "2024-03-05", std::nullopt, std::nullopt, "2021",
       "user", "Extracted", "other"},
      {"slashed date falls through to the file name", "2023-01-02 x.pdf", std::nullopt, "05/03/2024",
       std::nullopt, std::nullopt, "2023-01-02", "filename", "Extracted", "other"},
      {"empty user date and title do not count", "x.pdf", "", "2024-03-05", "", "", "2024-03-05", "document",
       "Extracted", ""},
      {"no extraction, no date", "x.pdf", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", "",
       "x.pdf", ""},
      {"user title wins", "x.pdf", std::nullopt, std::nullopt, "Mine", "visit_note", "", "", "Mine",
       "visit_note"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A numbered folder per case lets the name "x.pdf" repeat, and `what` as the content gives
    // each case its own id.
    const std::string id =
        lib.addDocument(std::string("case") + std::to_string(n++) + "/" + c.filename, c.what);
    if (c.primaryDate) lib.writeExtraction(id, makeExtraction("Extracted", "", c.primaryDate));
    lib.editRecord(id, [&](RecordFile& r) {
      r.user.date = c.userDate;
      r.user.title = c.userTitle;
      r.user.documentType = c.userType;
    });
    library.index(id);
    // Folds NULL into "", so the table can write both the same way. The loop therefore cannot tell
    // an empty document type from an absent one, which is why a count follows it.
    const auto nullable = [&](const char* name) {
      return isNull(id, name) ? std::string() : column(id, name);
    };
    EXPECT_EQ(nullable("doc_date"), c.date) << c.what;
    EXPECT_EQ(nullable("doc_date_source"), c.source) << c.what;
    EXPECT_EQ(column(id, "title"), c.title) << c.what;
    EXPECT_EQ(nullable("document_type"), c.type) << c.what;
  }
  // An empty user document type counts and is written as an empty text.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents WHERE document_type = ''"), 1);
}

TEST_F(IndexTest, TagsAndNotes) {
  const std::string id = lib.addDocument("x.pdf", "tagged");
  // No call to `library.index` follows, because `updateUserEdits` writes the rows itself.
  library.updateUserEdits(id, [](UserEdits& u) {
    u.tags = {"a", "b"};
    u.notes = "see GP";
  });
  EXPECT_EQ(column(id, "tags"), "a,b");
  EXPECT_EQ(column(id, "notes"), "see GP");
  // Tags are joined by spaces here but by a comma in their column. There is no summary, and its
  // line is left out instead of staying empty.
  EXPECT_EQ(searchRows(id), std::vector<std::string>{"0|meta|x.pdf\nx.pdf\nsee GP\na b"});
}

TEST_F(IndexTest, IgnoredDocumentsAndVersionsKeepOnlyTheirNames) {
  struct Case {
    const char* what;
    bool ignored;
    bool version;
    DocumentStatus recordStatus;
    const char* status;
  };
  // The pairs settle which status wins: ignored goes before missing, and missing goes before
  // duplicate.
  const Case cases[] = {{"ignored", true, false, DocumentStatus::processed, "ignored"},
                        {"ignored and missing", true, false, DocumentStatus::missing, "ignored"},
                        {"version", false, true, DocumentStatus::processed, "duplicate"},
                        {"missing version", false, true, DocumentStatus::missing, "missing"}};
  for (const Case& c : cases) {
    const std::string id = readDocument(std::string(c.what) + ".pdf");
    lib.editRecord(id, [&](RecordFile& r) {
      r.status = c.recordStatus;
      if (c.ignored) r.user.ignored = true;
      if (c.version) r.user.duplicateOf = "0000000000000000";
    });
    library.index(id);
    EXPECT_EQ(column(id, "status"), c.status) << c.what;
    // The one row left is the meta row, so the document can still be found by name although its
    // pages and items are gone.
    EXPECT_EQ(searchRows(id).size(), 1u) << c.what;
    EXPECT_EQ(rows("pages", id) + clinicalRows(id), 0) << c.what;
  }
}

TEST_F(IndexTest, AnotherPersonsRecordStaysSearchableWithoutClinicalRows) {
  lib.writePeopleRules({"Peter"}, {"Jana"});
  const std::string id = readDocument();
  // Only the title changes and all items stay in the extraction, so the missing clinical rows can
  // come only from the title naming Peter.
  Extraction e = *library.loadExtraction(id);
  e.title = "Peter: blood tests";
  lib.writeExtraction(id, e);
  library.index(id);
  EXPECT_EQ(column(id, "about_other"), "It is about Peter, not you.");
  EXPECT_EQ(rows("pages", id), 2);
  EXPECT_EQ(searchRows(id).size(), 3u);
  EXPECT_EQ(clinicalRows(id), 0);
}

TEST_F(IndexTest, ItemsNamingAFamilyMemberAreLeftOut) {
  lib.writePeopleRules({"Peter"}, {"Jana"});
  const std::string id = lib.addDocument("2022-06-01 letter.pdf", "letter");
  // The title names nobody, so the document stays the owner's and the rule works item by item. No
  // primary date is given, and neither the birth nor the visit date steps in: the file name
  // supplies 2022-06-01.
  Extraction e = makeExtraction(
      "Letter", "", std::nullopt,
      {makeDate("1980-02-03", "birth", "Date of birth"), makeDate("2022-05-01", "visit", "Peter's visit")});
  e.events.push_back({"2022-05-01", "Peter at the dentist", "", std::nullopt, std::nullopt});
  e.events.push_back({"2022-05-02", "Check-up", "all fine", std::nullopt, std::nullopt});
  ExtractedObservation o;
  o.category = "vital";
  o.name = "Weight";
  o.valueText = "80 kg";
  e.observations.push_back(o);
  ExtractedCheckup dental;
  dental.name = "Dental";
  // Not a readable date form. The checkup keeps its row with a NULL `last_date`, whereas an entry
  // of `dates` is dropped as a whole.
  dental.lastDate = "10.12.2025";
  e.checkups = std::vector<ExtractedCheckup>{dental};
  lib.writeExtraction(id, e);
  library.index(id);

  // `group_concat` joins the kinds of all rows, so a bare "birth" also proves that there is just
  // one row.
  EXPECT_EQ(lib.value("SELECT group_concat(kind) FROM dates WHERE doc_id = ?", {id}), "birth");
  EXPECT_EQ(lib.value("SELECT group_concat(title) FROM events WHERE doc_id = ?", {id}), "Check-up");
  EXPECT_EQ(lib.value("SELECT date FROM observations WHERE doc_id = ?", {id}), "2022-06-01")
      << "an undated observation takes the document's date, here from the file name";
  EXPECT_EQ(lib.count("SELECT last_date IS NULL FROM checkups WHERE doc_id = ?", {id}), 1);

  // Without owner names nobody is taken for another person.
  lib.writePeopleRules({"Peter"}, {});
  // The files are unchanged; only the rules differ. Peter's visit and his dentist event come back,
  // making two rows in each table.
  library.index(id);
  EXPECT_EQ(rows("dates", id), 2);
  EXPECT_EQ(rows("events", id), 2);
}

TEST_F(IndexTest, AFailingStatementKeepsTheOldRows) {
  const std::string id = readDocument();
  library.index(id);
  lib.editRecord(id, [](RecordFile& r) { r.user.title = "Changed"; });
  // Makes a statement fail partway through indexing, even though this document has no checkups.
  // The old rows must survive it, so their removal and the new inserts have to take effect
  // together or not at all.
  library.db().execute("DROP TABLE checkups;");
  EXPECT_THROW(library.index(id), DatabaseError);
  EXPECT_EQ(column(id, "title"), "Blood tests");
  EXPECT_EQ(searchRows(id).size(), 3u);
}

TEST(LanguageCodeTest, FromTheExtractionsLanguage) {
  // "ČŠ" is four bytes in UTF-8 but two letters, so length is counted in letters and lower-casing
  // reaches beyond ASCII. A language name that is not known, such as "Klingon", gives no code.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"Slovak", "sk"},
      {" EN\t", "en"},
      {"English/Slovak", "sk"},
      {"sk-SK", "sk"},
      {"en-US", "us"},
      {"en", "en"},
      {"Klingon", std::nullopt},
      {"  ", std::nullopt},
      {std::nullopt, std::nullopt},
      {"ČŠ", "čš"},
      {"en, en", "en"},
      {"Deutsch (de)", "de"},
  };
  for (const auto& [input, code] : cases)
    EXPECT_EQ(Indexing::languageCode(input), code) << input.value_or("none");
}

TEST(LanguageCodeTest, DominantLanguageOfThePages) {
  // Languages are weighed by length of text, not by number of pages: cs has 900 characters against
  // 100 for en. The longest page names no language and does not count.
  std::vector<PageFile> pages{makePage(1, std::string(900, 'a'), "cs"),
                              makePage(2, std::string(100, 'b'), "en"),
                              makePage(3, std::string(2000, 'c'), std::nullopt)};
  EXPECT_EQ(Indexing::dominantLanguage(pages), "cs");
  // Now en has 1000 characters against 900, so the answer turns although each language still has
  // one page.
  pages[1].transcription = std::string(1000, 'b');
  EXPECT_EQ(Indexing::dominantLanguage(pages), "en");
  EXPECT_EQ(Indexing::dominantLanguage({makePage(1, "x", std::nullopt)}), std::nullopt);
}

}  // namespace
}  // namespace orvane
