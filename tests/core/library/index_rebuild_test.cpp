/*
 * Checks that rebuildIndex recreates the index from the record files with the same rows, names the
 * documents it could not index, and leaves the old index in place when it is stopped. Most tests
 * add documents, take a snapshot of the index tables, rebuild and compare. Birth dates in the
 * extractions settle the owner's birth year; a document with a different year gets a note in
 * about_other and its observations stay out. The rebuild ends with a scan, which picks up files
 * that have no record yet.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/text/atomic_file.h"
#include "tests/support/exported_mail.h"
#include "tests/support/library_test.h"

namespace orvane {
namespace {

using fixtures::makeDate;
using fixtures::makeExtraction;
using fixtures::makePage;
using fixtures::TestLibrary;

class RebuildTest : public fixtures::LibraryTest {
 protected:
  // Makes a document with one page, a birth date and one glucose value. The value serves as a
  // probe: it reaches the observations table only if the document counts as the owner's. The name
  // doubles as the content, so different names give different documents.
  std::string bornDocument(const std::string& name, const std::string& birth) {
    const std::string id = lib.addDocument(name + ".pdf", name);
    lib.writePage(id, makePage(1, "page of " + name, "en"));
    Extraction e =
        makeExtraction(name, "Summary of " + name, "2023-04-05", {makeDate(birth, "birth", "Born")});
    ExtractedObservation o;
    o.category = "lab";
    o.name = "Glucose";
    o.valueText = "5.1";
    o.valueNum = 5.1;
    o.unit = "mmol/L";
    e.observations.push_back(o);
    lib.writeExtraction(id, e);
    return id;
  }

  // Every index row in a stable text form (clinical row ids left out).
  std::vector<std::string> snapshot() {
    std::vector<std::string> lines;
    // Each query is sorted because a rebuild may insert rows in another order, and SQL promises no
    // order without ORDER BY.
    const char* queries[] = {
        "SELECT id, path, status, title, doc_date, tags, notes, about_other FROM documents ORDER BY id",
        "SELECT doc_id, page, language, text_original FROM pages ORDER BY doc_id, page",
        "SELECT doc_id, page, lang, text FROM search ORDER BY doc_id, page, lang, text",
        "SELECT doc_id, date, kind FROM dates ORDER BY doc_id, date",
        "SELECT doc_id, name, value_norm FROM observations ORDER BY doc_id, name"};
    for (const char* sql : queries) {
      for (const Row& row : library.db().query(sql)) {
        std::string line;
        // The bar after each value keeps the columns apart, and NULL is spelled out so that it
        // differs from an empty text.
        for (const SQLValue& value : row.values()) line += value.asString().value_or("NULL") + "|";
        lines.push_back(line);
      }
    }
    return lines;
  }
};

TEST_F(RebuildTest, GivesTheRowsThatIndexingGivesAndKeepsOtherTables) {
  // 1980 and 2012 occur once each and the tie goes to the smaller year, so the second document
  // counts as someone else's.
  bornDocument("owner", "1980-01-01");
  bornDocument("child", "2012-01-01");
  const std::string tagged = lib.addDocument("notes.txt", "notes");
  library.updateUserEdits(tagged, [](UserEdits& u) {
    u.tags = {"own"};
    u.notes = "kept";
    u.ignored = true;
  });
  library.scan();
  // These rows go straight into the database with no record file behind them, so the rebuild could
  // not bring them back if it cleared their tables.
  library.db().execute(
      "INSERT INTO health_profile(key, value) VALUES ('BiologicalSex', 'female');"
      "INSERT INTO manual_measurements(date, name, value, source_file) VALUES ('2024-01-01', 'Weight', 70, "
      "'log.csv');"
      "INSERT INTO manual_imports(file) VALUES ('log.csv');");
  const auto first = library.rebuildIndex();
  EXPECT_EQ(first.indexed, 3);
  EXPECT_TRUE(first.failedIds.empty());
  EXPECT_EQ(first.description(), "Index rebuilt for 3 documents.");
  const auto rows = snapshot();
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM observations"), 1) << "the child's record gives none";

  library.rebuildIndex();
  EXPECT_EQ(snapshot(), rows);

  // An emptied documents table comes back whole, with the user's edits from the record files.
  library.db().execute("DELETE FROM search; DELETE FROM documents;");
  library.rebuildIndex();
  EXPECT_EQ(snapshot(), rows);
  EXPECT_EQ(lib.value("SELECT status || ' ' || notes FROM documents WHERE id = ?", {tagged}), "ignored kept");

  for (const char* table : {"health_profile", "manual_measurements", "manual_imports", "file_cache"})
    EXPECT_GT(lib.count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

// The rebuild merges the full-text index; what it finds must be the new texts only.
TEST_F(RebuildTest, LeavesAMergedFullTextIndexOfTheNewTextsOnly) {
  const std::string id = lib.addDocument("visit.pdf", "visit");
  lib.writePage(id, makePage(1, "anamnesis alpha", "en"));
  library.scan();
  // Proves that the old word was indexed, so the later count of 0 means it was removed.
  ASSERT_EQ(lib.count("SELECT COUNT(*) FROM search WHERE search MATCH 'alpha'"), 1);

  lib.writePage(id, makePage(1, "anamnesis omega", "en"));
  library.rebuildIndex();
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM search WHERE search MATCH 'alpha'"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM search WHERE search MATCH 'omega'"), 1);
  // The prefix query matches the old and the new text alike, so a count of 1 shows that the old
  // row is not left beside the new one.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM search WHERE search MATCH 'anamnesis*'"), 1);
  // SQLite's own check of the full-text index; the statement fails if the index is inconsistent.
  library.db().execute("INSERT INTO search(search) VALUES ('integrity-check');");
}

TEST_F(RebuildTest, ResolvesTheOwnerYearOnceWithTiesToTheSmallerYear) {
  const std::string a = bornDocument("a", "1990-01-01");
  const std::string b = bornDocument("b", "1980-01-01");
  // No scan comes first: the record files alone are enough for a rebuild.
  const auto summary = library.rebuildIndex();
  EXPECT_EQ(summary.indexed, 2);
  // Each year has one document behind it, so the smaller one, 1980, becomes the owner's and the
  // 1990 document gets the note.
  EXPECT_EQ(lib.value("SELECT about_other FROM documents WHERE id = ?", {a}),
            "The patient named in it was born in 1990 (you: 1980).");
  EXPECT_EQ(lib.value("SELECT about_other FROM documents WHERE id = ?", {b}), "");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM observations WHERE doc_id = ?", {a}), 0);
}

TEST_F(RebuildTest, ADocumentThatCannotBeIndexedIsReportedAndTheRestGoOn) {
  const std::string good = bornDocument("good", "1980-01-01");
  const std::string bad = bornDocument("bad", "1980-01-01");
  // Puts both documents into the index while their records are intact, so the count of 0 for the
  // bad one below shows that its old row was dropped.
  library.scan();
  // Two files for one page (a sync tool's copy) no longer break anything.
  Library::write(makePage(1, "stray"), library.recordDir(good) / "pages" / "0001 2.json");
  text::writeFileAtomically(library.recordDir(bad) / "record.json", "garbage");
  // A record folder without a record file is no document and no failure.
  std::filesystem::create_directories(library.recordDir("fedcba9876543210"));

  const auto summary = library.rebuildIndex();
  EXPECT_EQ(summary.indexed, 1);
  EXPECT_EQ(summary.failedIds, std::vector<std::string>{bad});
  EXPECT_EQ(summary.description(), "Index rebuilt for 1 documents. 1 could not be indexed.");
  // The stray copy also claims page 1, but its text must not replace that of the proper page file.
  EXPECT_EQ(lib.value("SELECT text_original FROM pages WHERE doc_id = ?", {good}), "page of good");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents WHERE id = ?", {bad}), 0);
  // The scan after the rebuild counts the damaged record and leaves it alone.
  EXPECT_EQ(summary.scan.skippedErrors, 1);
  EXPECT_EQ(text::readFile(library.recordDir(bad) / "record.json"), "garbage");
}

TEST_F(RebuildTest, ReportsProgressAndAnInterruptionKeepsTheOldIndex) {
  const std::string a = bornDocument("a", "1980-01-01");
  bornDocument("b", "1980-01-01");
  bornDocument("c", "2012-01-01");
  library.scan();
  // Makes the record differ from the index, so a partly kept rebuild would show up as "changed
  // page" in the snapshot.
  lib.writePage(a, makePage(1, "changed page", "en"));
  const auto rows = snapshot();

  std::vector<std::string> heard;
  struct Stop {};
  EXPECT_THROW(library.rebuildIndex([&](std::size_t done, std::size_t total) {
    heard.push_back(std::to_string(done) + "/" + std::to_string(total));
    // Stop is unrelated to the library's own errors. It has to reach the caller unchanged and must
    // not be booked as a document that failed.
    if (done == 2) throw Stop{};
  }),
               Stop);
  EXPECT_EQ(heard, (std::vector<std::string>{"1/3", "2/3"}));
  EXPECT_EQ(snapshot(), rows) << "nothing of the stopped rebuild stays";
  // birth_years is not among the tables in snapshot(), so it is checked separately.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM birth_years"), 1);

  // Only the calls of the second run should be compared. That run also shows that the stopped one
  // left the connection usable.
  heard.clear();
  EXPECT_EQ(library
                .rebuildIndex([&](std::size_t done, std::size_t total) {
                  heard.push_back(std::to_string(done) + "/" + std::to_string(total));
                })
                .indexed,
            3);
  EXPECT_EQ(heard, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
  EXPECT_EQ(lib.value("SELECT text_original FROM pages WHERE doc_id = ?", {a}), "changed page");
}

// An interrupt of the connection (from another thread) ends the rebuild as a whole: it is not a
// fault of the document whose statement it cut short, nor of every document after it.
TEST_F(RebuildTest, AnInterruptedConnectionAbortsTheRebuildAndKeepsTheOldIndex) {
  const std::string a = bornDocument("a", "1980-01-01");
  bornDocument("b", "1980-01-01");
  bornDocument("c", "2012-01-01");
  library.scan();
  lib.writePage(a, makePage(1, "changed page", "en"));
  const auto rows = snapshot();

  // Once the first document is indexed, writing a document row runs until the connection is
  // interrupted, and the other thread starts interrupting it.
  std::atomic<bool> armed = false;
  std::atomic<bool> ended = false;
  // Interrupts again and again because SQLite's interrupt only affects statements running at that
  // moment; a single call could fall between two statements and be lost. The flags are atomic as
  // both threads use them.
  std::thread interrupter([&] {
    while (!ended) {
      if (armed) library.db().interrupt();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  std::vector<std::size_t> heard;
  std::optional<DatabaseError> error;
  try {
    library.rebuildIndex([&](std::size_t done, std::size_t) {
      heard.push_back(done);
      // The trigger is created once, after the first document, so that this document is indexed
      // undisturbed.
      if (done != 1) return;
      // The recursive query has no end condition, so the next insert into documents cannot finish
      // by itself, however fast the machine is.
      library.db().execute(
          "CREATE TEMP TRIGGER endless AFTER INSERT ON documents BEGIN SELECT count(*) FROM (WITH "
          "RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r); END;");
      // Set only after the trigger exists; otherwise the interrupt could hit its creation instead
      // of the document row.
      armed = true;
    });
  } catch (const DatabaseError& e) {
    error = e;
  }
  // The thread must be told to end before join, or join would wait for ever. Both come before the
  // ASSERT, which returns on failure: destroying a thread that is still joinable terminates the
  // program. Joining here also keeps later statements from being interrupted.
  ended = true;
  interrupter.join();
  ASSERT_TRUE(error) << "the rebuild went on past the interrupt";
  EXPECT_TRUE(error->byInterrupt()) << error->what();
  // No second call was made, so the rebuild stopped at the document it was writing and did not
  // move on to the third.
  EXPECT_EQ(heard, std::vector<std::size_t>{1});
  // IF EXISTS covers both outcomes: undoing the rebuild's transaction may already have removed the
  // trigger created within it. Were it still there, the next rebuild would hang.
  library.db().execute("DROP TRIGGER IF EXISTS endless;");
  EXPECT_EQ(snapshot(), rows) << "nothing of the stopped rebuild stays";
  EXPECT_EQ(library.rebuildIndex().indexed, 3);
  EXPECT_EQ(lib.value("SELECT text_original FROM pages WHERE doc_id = ?", {a}), "changed page");
}

TEST_F(RebuildTest, PropagatesNotesAndScansAfterwards) {
  lib.writePeopleRules({"Anna"}, {"Jana"});
  fixtures::ExportedMail m;
  m.subject = "Results";
  // The mail names its attachment, which ties its text to the PDF added below under the same
  // folder and date.
  m.attachments = {"anna.pdf"};
  const std::string text = lib.addDocument("Mail/2024-03-05 - Results.txt", fixtures::exportedMailText(m));
  const std::string pdf = lib.addDocument("Mail/2024-03-05 - anna.pdf", "pdf");
  // Only the PDF gets an extraction, so the note on the mail text has to come from its attachment.
  lib.writeExtraction(pdf, makeExtraction("Anna's lab results"));
  // A plain file without a record: the rebuild itself has nothing to index for it, and the scan
  // afterwards adds it as the third document.
  lib.write("new.pdf", "found by the scan");

  const auto summary = library.rebuildIndex();
  EXPECT_EQ(lib.value("SELECT about_other FROM documents WHERE id = ?", {pdf}), "It is about Anna, not you.");
  EXPECT_EQ(lib.value("SELECT about_other FROM documents WHERE id = ?", {text}),
            "Its attachment is another person's record. It is about Anna, not you.");
  EXPECT_EQ(summary.scan.added, 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents"), 3);
}

}  // namespace
}  // namespace orvane
