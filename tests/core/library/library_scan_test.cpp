
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/text/atomic_file.h"
#include "core/text/utf8.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/kill_harness.h"
#include "tests/support/library_test.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::idOfContent;
using fixtures::TempFolder;
using fixtures::TestLibrary;

class ScanTest : public fixtures::LibraryTest {
 protected:
  Library::ScanSummary scan() { return library.scan(); }
  std::set<std::string> recordedPaths() {
    std::set<std::string> paths;
    for (const std::string& id : library.allRecordIDs())
      if (auto record = library.loadRecord(id)) paths.insert(record->path);
    return paths;
  }
  DocumentStatus status(const std::string& id) { return lib.record(id).status; }
  Library::ScanSummary expected(std::int64_t added, std::int64_t moved, std::int64_t missing,
                                std::int64_t total, std::int64_t skipped = 0) {
    return {added, moved, missing, total, 0, skipped};
  }
  // As above, with what was passed over, each named with its reason.
  Library::ScanSummary expected(std::int64_t added, std::int64_t moved, std::int64_t missing,
                                std::int64_t total, std::vector<Library::ScanSummary::Unread> unread) {
    Library::ScanSummary summary{added, moved, missing, total, 0, static_cast<std::int64_t>(unread.size())};
    summary.unread = std::move(unread);
    return summary;
  }
};

TEST_F(ScanTest, EmptyFolder) {
  EXPECT_EQ(scan().description(), "0 documents (0 new, 0 moved/renamed, 0 missing), 0 imaging studies");
  // Large counts read as on every screen, digits grouped.
  EXPECT_EQ(expected(1100, 0, 12, 11000).description(),
            "11\u202F000 documents (1\u202F100 new, 0 moved/renamed, 12 missing), 0 imaging studies");
}

TEST_F(ScanTest, WhichFilesBecomeDocuments) {
  const char* documents[] = {"Report.PDF",           "slides.pptx",          "a/b/c/deep.txt",
                             "Sub/Orvane/inside.md", "Sub/Tessary/also.csv", "photo.HEIC"};
  const char* passedOver[] = {"scan.zip",
                              "README",
                              "CLAUDE.md",
                              "notes/AGENTS.md",
                              "letter.en.md",
                              "apple_health_export/export.pdf",
                              "x/apple_health_export/deep.pdf",
                              "Tessary/legacy.pdf",
                              "Orvane/own.pdf",
                              "Viewer.app/help.pdf",
                              "x/Tool.app/help.pdf",
                              ".hidden/secret.pdf",
                              "x/.cache.pdf"};
  int n = 0;
  for (const char* rel : documents) lib.write(rel, "document " + std::to_string(n++));
  for (const char* rel : passedOver) lib.write(rel, "other " + std::to_string(n++));

  EXPECT_EQ(scan(), expected(6, 0, 0, 6));
  EXPECT_EQ(recordedPaths(), std::set<std::string>(std::begin(documents), std::end(documents)));
  const RecordFile pdf = lib.record(idOfContent("document 0"));
  EXPECT_EQ(pdf.fileType, "pdf");
  EXPECT_EQ(pdf.status, DocumentStatus::new_);
  EXPECT_EQ(pdf.filename, "Report.PDF");
  EXPECT_EQ(pdf.byteSize, 10);
  EXPECT_TRUE(pdf.fileModifiedAt);
  const RecordFile slides = lib.record(idOfContent("document 1"));
  EXPECT_EQ(slides.fileType, "unsupported");
  EXPECT_EQ(slides.status, DocumentStatus::unsupported);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents"), 6);
}

TEST_F(ScanTest, StudyFoldersKeepTheirPicturesAndSubfoldersOut) {
  lib.write("CT/DICOM/DICOMDIR", "");
  lib.write("CT/report.pdf", "report");
  lib.write("CT/letter.docx", "letter");
  lib.write("CT/photo.jpg", "photo");
  lib.write("CT/DICOM/notes.pdf", "inside the tree");
  lib.write("CT/Export/scan.pdf", "exported");
  // A DICOMDIR four folder levels down makes no study folder.
  lib.write("MR/a/b/c/d/DICOMDIR", "");
  lib.write("MR/a/summary.pdf", "summary");
  lib.write("US/x/y/z/DICOMDIR", "");

  EXPECT_EQ(library.findImagingRoots(), (std::vector<std::string>{"CT", "US"}));
  Library::ScanSummary withStudies = expected(3, 0, 0, 3);
  withStudies.imagingStudies = 2;
  EXPECT_EQ(scan(), withStudies);
  EXPECT_EQ(recordedPaths(), (std::set<std::string>{"CT/report.pdf", "CT/letter.docx", "MR/a/summary.pdf"}));
}

TEST_F(ScanTest, ImagingRootsLeaveOutTheApplicationAndIgnoredFolders) {
  for (const char* rel : {"Orvane/DICOMDIR", "Tessary/DICOMDIR", "Disc.app/DICOMDIR", ".disc/DICOMDIR",
                          "file/DICOMDIR/x", "A/DICOMDIR"})
    lib.write(rel, "");
  fs::create_symlink(lib.root() / "A", lib.root() / "LinkToA");
  EXPECT_EQ(library.findImagingRoots(), (std::vector<std::string>{"A", "file"}));
  EXPECT_EQ(Library::dicomDirs(lib.root() / "A", 0), (std::vector<fs::path>{lib.root() / "A"}));
}

TEST_F(ScanTest, RenameKeepsTheRecordAndItsReadingResults) {
  const std::string id = lib.addDocument("in/visit.pdf", "visit");
  lib.writePage(id, fixtures::makePage(1, "page text"));
  library.updateUserEdits(id, [](UserEdits& u) { u.tags = {"cardio"}; });
  lib.editRecord(id, [](RecordFile& r) { r.status = DocumentStatus::failed; });
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));

  lib.move("in/visit.pdf", "archive/2024 visit.pdf");
  EXPECT_EQ(scan(), expected(0, 1, 0, 1));
  const RecordFile moved = lib.record(id);
  EXPECT_EQ(moved.path, "archive/2024 visit.pdf");
  EXPECT_EQ(moved.filename, "2024 visit.pdf");
  EXPECT_EQ(moved.status, DocumentStatus::failed);
  EXPECT_EQ(moved.user.tags, std::vector<std::string>{"cardio"});
  EXPECT_EQ(library.loadPages(id).size(), 1u);
  EXPECT_EQ(lib.value("SELECT path FROM documents WHERE id = ?", {id}), "archive/2024 visit.pdf");
  EXPECT_EQ(lib.value("SELECT doc_date FROM documents WHERE id = ?", {id}), "2024");
}

TEST_F(ScanTest, MissingFilesComeBack) {
  const std::string plain = lib.addDocument("a.pdf", "plain");
  const std::string read = lib.addDocument("b.pdf", "read");
  const std::string odd = lib.addDocument("c.pptx", "odd");
  lib.editRecord(read, [](RecordFile& r) {
    r.status = DocumentStatus::processed;
    r.processing = ProcessingInfo{};
  });
  scan();
  for (const char* rel : {"a.pdf", "b.pdf", "c.pptx"}) lib.move(rel, std::string("../") + rel);

  EXPECT_EQ(scan(), expected(0, 0, 3, 0));
  EXPECT_EQ(status(plain), DocumentStatus::missing);
  EXPECT_EQ(lib.value("SELECT status FROM documents WHERE id = ?", {plain}), "missing");
  EXPECT_EQ(scan(), expected(0, 0, 0, 0));

  for (const char* rel : {"a.pdf", "b.pdf", "c.pptx"}) lib.move(std::string("../") + rel, rel);
  EXPECT_EQ(scan(), expected(0, 3, 0, 3));
  EXPECT_EQ(status(plain), DocumentStatus::new_);
  EXPECT_EQ(status(read), DocumentStatus::processed);
  EXPECT_EQ(status(odd), DocumentStatus::unsupported);
}

TEST_F(ScanTest, IdenticalFilesMakeOneDocument) {
  lib.write("a/one.pdf", "same");
  lib.write("b/two.pdf", "same");
  EXPECT_EQ(scan(), expected(1, 0, 0, 1));
  const std::string id = idOfContent("same");
  EXPECT_EQ(lib.record(id).path, "a/one.pdf");

  // The record stays with its file while it is there, and follows the copy once it is gone.
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));
  lib.remove("a/one.pdf");
  EXPECT_EQ(scan(), expected(0, 1, 0, 1));
  EXPECT_EQ(lib.record(id).path, "b/two.pdf");

  // A copy that sorts earlier in the walk does not take the record from the file that still holds it.
  lib.write("a/one.pdf", "same");
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));
  EXPECT_EQ(lib.record(id).path, "b/two.pdf");
}

TEST_F(ScanTest, ChangedContentIsANewDocument) {
  const std::string old = lib.addDocument("lab.pdf", "version one");
  scan();
  lib.write("lab.pdf", "version two!");
  EXPECT_EQ(scan(), expected(1, 0, 1, 1));
  EXPECT_EQ(status(old), DocumentStatus::missing);
  EXPECT_EQ(lib.record(idOfContent("version two!")).path, "lab.pdf");
}

TEST_F(ScanTest, ARecordIsInPlaceOnlyWhileItsPathHoldsItsContent) {
  const std::string original = lib.addDocument("lab.pdf", "original");
  scan();
  // A copy elsewhere, then a different file takes the original's path.
  lib.write("backup/lab.pdf", "original");
  lib.write("lab.pdf", "replacement");
  EXPECT_EQ(scan(), expected(1, 1, 0, 2));
  EXPECT_EQ(lib.record(original).path, "backup/lab.pdf");
  EXPECT_EQ(lib.record(idOfContent("replacement")).path, "lab.pdf");
}

TEST_F(ScanTest, LinksAreFollowedOnlyInsideTheRecordsFolder) {
  TempFolder outside;
  outside.writeFile("private.pdf", "outside content");
  lib.write("real/inside.pdf", "inside content");
  lib.link("outside.pdf", outside / "private.pdf");
  lib.link("alias.pdf", lib.root() / "real" / "inside.pdf");
  lib.link("dangling.pdf", lib.root() / "nowhere.pdf");
  lib.link("linked-folder", outside.path());
  // A link to itself, and two that lead to each other, end nowhere: named as loops, not as leaving.
  lib.link("Bad/loop.pdf", "loop.pdf");
  lib.link("ring/a.pdf", lib.root() / "ring" / "b.pdf");
  lib.link("ring/b.pdf", "a.pdf");

  const auto summary = scan();
  EXPECT_EQ(summary, expected(1, 0, 0, 1,
                              {{"Bad/loop.pdf", "its link leads into a loop of links"},
                               {"dangling.pdf", "it could not be looked at, or its link leads nowhere"},
                               {"outside.pdf", "its link leads outside the records folder"},
                               {"ring/a.pdf", "its link leads into a loop of links"},
                               {"ring/b.pdf", "its link leads into a loop of links"}}))
      << summary.description();
  EXPECT_EQ(recordedPaths(), std::set<std::string>{"real/inside.pdf"});
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE sha256 LIKE ?",
                      {idOfContent("outside content") + "%"}),
            0);
}

// Never opened, so a pipe without a writer cannot hold the scan up and a device is never read;
// each is named, so the user learns why it is not in the list. A folder's contents are still read.
TEST_F(ScanTest, WhatIsNamedLikeADocumentButIsNoFileIsNamedUnread) {
  lib.fifo("pipe.pdf");
  lib.link("zero.pdf", "/dev/zero");
  lib.link("random.txt", "/dev/urandom");
  lib.write("x.pdf/inside.txt", "text");
  lib.fifo("Scans/CLAUDE.md");  // a name the scan passes over anyway
  const auto summary = scan();
  EXPECT_EQ(summary, expected(1, 0, 0, 1,
                              {{"pipe.pdf", "not a regular file"},
                               {"random.txt", "not a regular file"},
                               {"x.pdf", "not a regular file"},
                               {"zero.pdf", "not a regular file"}}));
  EXPECT_EQ(
      summary.description(),
      "1 documents (1 new, 0 moved/renamed, 0 missing), 0 imaging studies, 4 unreadable: pipe.pdf (not a "
      "regular file); random.txt (not a regular file); x.pdf (not a regular file); zero.pdf (not a "
      "regular file)");
  EXPECT_EQ(recordedPaths(), std::set<std::string>{"x.pdf/inside.txt"});
}

TEST_F(ScanTest, ADamagedRecordIsCountedAndLeftAlone) {
  const std::string id = lib.addDocument("a.pdf", "content");
  const fs::path file = library.recordDir(id) / "record.json";
  text::writeFileAtomically(file, "{\"id\": 1}");
  const auto summary = scan();
  Library::ScanSummary want =
      expected(0, 0, 0, 1, {{"record " + id, "its record.json could not be read or is not its own"}});
  want.unreadableRecords = {id};
  EXPECT_EQ(summary, want);
  EXPECT_EQ(summary.description(),
            "1 documents (0 new, 0 moved/renamed, 0 missing), 0 imaging studies, 1 unreadable: record " + id +
                " (its record.json could not be read or is not its own)");
  EXPECT_EQ(text::readFile(file), "{\"id\": 1}");
}

TEST_F(ScanTest, LostIndexRowsAreWrittenAgainWithoutCounting) {
  lib.write("a.pdf", "a");
  lib.write("b.pdf", "b");
  scan();
  library.db().execute("DELETE FROM search; DELETE FROM documents;");
  EXPECT_EQ(scan(), expected(0, 0, 0, 2));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents"), 2);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM search"), 2);
}

TEST_F(ScanTest, AnUnchangedFolderIsAnsweredByTheFileCache) {
  lib.write("a.pdf", "content");
  scan();
  // Rewriting the content with the same size and time is not noticed: nothing is read again.
  const fs::path file = lib.root() / "a.pdf";
  const auto time = fs::last_write_time(file);
  lib.write("a.pdf", "CONTENT");
  fs::last_write_time(file, time);
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache"), 1);
}

TEST_F(ScanTest, AnUnlistableRecordsFolderFails) {
  TempFolder temp;
  const fs::path root = temp.makeFolder("records");
  Library other(LibraryPaths(root), false);
  fs::remove_all(root);
  try {
    other.scan();
    FAIL() << "the scan reported success";
  } catch (const LibraryError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot be read"), std::string::npos) << error.what();
  }
}

using fixtures::FileSizeLimit;

TEST_F(ScanTest, AMissingRecordThatCannotBeSavedStopsTheScan) {
  const std::string id = lib.addDocument("a.pdf", "content");
  lib.remove("a.pdf");
  const auto before = text::readFile(library.recordDir(id) / "record.json");
  {
    FileSizeLimit limit;
    try {
      scan();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_NE(std::string(error.what()).find("record.json"), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(text::readFile(library.recordDir(id) / "record.json"), before);
}

// Record folders that are not what they claim: a copy carrying another document's id, an id
// that names no folder, and a record too large to be one the library wrote. Each is skipped,
// counted and named, and the other documents are scanned as usual.
TEST_F(ScanTest, RecordsThatAreNotTheirFoldersAreSkippedAndNamed) {
  const std::string id = lib.addDocument("a.pdf", "content");
  library.addTags({"kept"}, {id});
  const std::string copy = "00000000000000c0";
  const std::string badId = "00000000000000c1";
  const std::string large = "00000000000000c2";
  fs::copy(library.recordDir(id), library.recordDir(copy));
  lib.write("Orvane/Data/records/" + badId + "/record.json",
            R"({"id": "../../escape", "sha256": "", "path": "b.pdf", "filename": "b.pdf", "fileType": "pdf",)"
            R"( "byteSize": 1, "addedAt": "2024-01-01T00:00:00Z", "status": "new"})");
  RecordFile padded = lib.record(id);
  padded.id = large;
  lib.write("Orvane/Data/records/" + large + "/record.json", padded.encode() + std::string(17 << 20, ' '));

  for (int round = 0; round < 2; ++round) {
    const auto summary = scan();
    EXPECT_EQ(summary.unreadableRecords, (std::vector<std::string>{copy, badId, large}));
    EXPECT_EQ(summary.skippedErrors, 3);
    EXPECT_EQ(summary.total, 1);
    EXPECT_EQ(lib.record(id).user.tags, (std::vector<std::string>{"kept"}));
    EXPECT_EQ(status(id), DocumentStatus::new_);
    EXPECT_EQ(lib.value("SELECT tags FROM documents WHERE id = ?", {id}), "kept");
  }
  EXPECT_FALSE(library.loadRecord(copy));
  EXPECT_THROW(library.updateUserEdits(copy, [](UserEdits& u) { u.title = "x"; }), UnreadableRecordError);

  const auto rebuilt = library.rebuildIndex();
  EXPECT_EQ(rebuilt.indexed, 1);
  EXPECT_EQ(rebuilt.failedIds, (std::vector<std::string>{copy, badId, large}));
}

TEST_F(ScanTest, OversizedPageFilesAreLeftOut) {
  const std::string id = lib.addDocument("a.pdf", "content");
  lib.writePage(id, fixtures::makePage(1, "first page"));
  PageFile huge = fixtures::makePage(2, "second page");
  lib.write("Orvane/Data/records/" + id + "/pages/0002.json", huge.encode() + std::string(17 << 20, ' '));
  const auto pages = library.loadPages(id);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.front().transcription, "first page");
}

// A name that is not UTF-8 (Windows-1250 bytes, as an old archive program unpacks them) is read
// like any other: the record keeps a form of the name that can be stored, shows it with the
// undecodable bytes replaced, and finds the file by its own bytes again.
TEST_F(ScanTest, AFileNameThatIsNotUtf8IsReadLikeAnyOther) {
  const std::string name =
      "Prep\xFA\x9A\x9D"
      "acia spr\xE1"
      "va.txt";
  lib.write("Letters/" + name, "discharge report");
  lib.write("good.txt", "fine");
  const std::string id = idOfContent("discharge report");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto summary = scan();
    EXPECT_EQ(summary, expected(round == 0 ? 2 : 0, 0, 0, 2)) << summary.description();
    const RecordFile record = lib.record(id);
    EXPECT_EQ(record.filename, "Prep\uFFFD\uFFFD\uFFFDacia spr\uFFFDva.txt");
    EXPECT_TRUE(text::isValidUtf8(record.path));
    EXPECT_EQ(library.paths().absolute(record.path), lib.root() / "Letters" / name);
    EXPECT_EQ(library.paths().checkedAbsolute(record.path), lib.root() / "Letters" / name);
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents WHERE id = ? AND status = 'new'", {id}), 1);
  }
}

TEST_F(ScanTest, AFileCacheRowThatCannotBeStoredCountsAsUnreadable) {
  lib.write("a.txt", "a");
  library.db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON file_cache BEGIN SELECT RAISE(ABORT, 'full'); END;");
  EXPECT_EQ(scan(), expected(0, 0, 0, 1, {{"a.txt", "its fingerprint could not be stored in the database"}}));
  EXPECT_TRUE(library.allRecordIDs().empty());
  library.db().execute("DROP TRIGGER refuse;");
  EXPECT_EQ(scan(), expected(1, 0, 0, 1));
}

// Past 500 new files the scan stores their hashes in batches: a row refused in the last batch
// costs that batch only, and the rows before it are kept.
TEST_F(ScanTest, ALargeFolderStoresItsFileHashesInBatches) {
  for (int i = 0; i < 519; ++i)
    lib.write("doc-" + std::to_string(1000 + i) + ".txt", "content " + std::to_string(i));
  lib.write("zz-last.txt", "last");
  library.db().execute(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON file_cache WHEN NEW.path = 'zz-last.txt' "
      "BEGIN SELECT RAISE(ABORT, 'full'); END;");
  std::vector<Library::ScanSummary::Unread> lastBatch;
  for (int i = 500; i < 519; ++i)
    lastBatch.push_back(
        {"doc-" + std::to_string(1000 + i) + ".txt", "its fingerprint could not be stored in the database"});
  lastBatch.push_back({"zz-last.txt", "its fingerprint could not be stored in the database"});
  EXPECT_EQ(scan(), expected(500, 0, 0, 520, lastBatch));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache"), 500);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE path = 'doc-1499.txt'"), 1);
  library.db().execute("DROP TRIGGER refuse;");
  EXPECT_EQ(scan(), expected(20, 0, 0, 520));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache"), 520);
}

// From 256 records on, the scan reads them on several threads: each read must still land with
// its own document.
TEST_F(ScanTest, ALargeFolderReadsItsRecordsTogetherAndKeepsEachWithItsFile) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i)
    lib.write("a/" + std::to_string(1000 + i) + ".txt", "note " + std::to_string(i));
  EXPECT_EQ(scan(), expected(kFiles, 0, 0, kFiles));
  EXPECT_EQ(scan(), expected(0, 0, 0, kFiles));
  // Every other file moves; each record follows its own file, and the rest stay put.
  for (int i = 0; i < kFiles; i += 2)
    lib.move("a/" + std::to_string(1000 + i) + ".txt", "b/" + std::to_string(1000 + i) + ".txt");
  EXPECT_EQ(scan(), expected(0, kFiles / 2, 0, kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const std::string folder = i % 2 == 0 ? "b/" : "a/";
    EXPECT_EQ(lib.record(idOfContent("note " + std::to_string(i))).path,
              folder + std::to_string(1000 + i) + ".txt");
  }
}

// A scan remembers the record files it read. One changed since, even in place with its old size
// and time, or replaced whole, is read again by the next scan of the same library.
TEST_F(ScanTest, ARecordChangedSinceTheLastScanIsReadAgain) {
  const std::string id = lib.addDocument("a.pdf", "content");
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));
  const fs::path file = library.recordDir(id) / "record.json";

  const RecordFile original = lib.record(id);
  RecordFile foreign = original;
  foreign.id = "00000000000000c0";  // as long as the real id: the file keeps its size
  const auto time = fs::last_write_time(file);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << foreign.encode();
  }
  fs::last_write_time(file, time);
  EXPECT_EQ(scan().unreadableRecords, (std::vector<std::string>{id}));

  RecordFile elsewhere = original;
  elsewhere.path = "b.pdf";
  text::writeFileAtomically(file, elsewhere.encode());
  EXPECT_EQ(scan(), expected(0, 1, 0, 1));
  EXPECT_EQ(lib.record(id).path, "a.pdf");
  EXPECT_EQ(scan(), expected(0, 0, 0, 1));
}

// The state a process killed between an edit's record write and its index write leaves behind.
TEST_F(ScanTest, AnEditCutShortBeforeItsIndexWriteIsIndexedByTheNextScan) {
  const std::string id = lib.addDocument("a.pdf", "content");
  lib.addDocument("gone.pdf", "gone");
  scan();
  const std::string gone = idOfContent("gone");
  lib.remove("gone.pdf");
  scan();
  library.mutateRecord(id, [](RecordFile& r) { r.user.tags = {"after"}; });
  library.mutateRecord(gone, [](RecordFile& r) { r.user.notes = "noted"; });
  EXPECT_EQ(lib.value("SELECT tags FROM documents WHERE id = ?", {id}), "");

  lib.reopen();
  lib.library().scan();
  EXPECT_EQ(lib.value("SELECT tags FROM documents WHERE id = ?", {id}), "after");
  EXPECT_EQ(lib.value("SELECT notes FROM documents WHERE id = ?", {gone}), "noted");
  // Once indexed, the document is not indexed again by every scan.
  EXPECT_FALSE(fs::exists(lib.library().recordDir(id) / ".unindexed"));
}

// Left by a writer that was killed: the first scan after opening sweeps them, young or old, but
// never one a write still holds under its lock (in this process or another).
TEST_F(ScanTest, LeftoverTemporaryRecordFilesAreRemovedUnlessHeld) {
  const std::string id = lib.addDocument("a.pdf", "content");
  const fs::path folder = library.recordDir(id);
  const fs::path killed =
      lib.write("Orvane/Data/records/" + id + "/.record.json.0a1b2c3d4e5f.tmp", "{\"id\"");
  const fs::path held = lib.write("Orvane/Data/records/" + id + "/.record.json.f5e4d3c2b1a0.tmp", "{");
  // Names like a temporary one that no write makes.
  std::vector<fs::path> others;
  for (const char* name : {".notes.tmp", ".notes.json-0123456789ab.tmp", ".notes.json.0123456789AB.tmp",
                           ".notes.json.0123456789a.tmp", "notes.json.0123456789ab.tmp"})
    others.push_back(lib.write("Orvane/Data/records/" + id + "/" + name, "kept"));
  fs::last_write_time(held, fs::last_write_time(held) - std::chrono::hours(1));
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  lib.reopen();
  lib.library().scan();
  ::close(writer);
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(held));
  for (const fs::path& other : others) EXPECT_TRUE(fs::exists(other)) << other.filename();
  EXPECT_TRUE(fs::exists(folder / "record.json"));
}

// Thirty writing processes killed after an edit's record write, before its index write: every
// one leaves a stale row, and the next scan leaves none.
TEST(KillHarness, TheNextScanLeavesNoStaleRowsAfterKills) {
  TempFolder temp;
  const fs::path root = temp.makeFolder("records");
  fixtures::generateDocumentTree(root, 12);
  { Library(LibraryPaths(root), false).scan(); }
  const fixtures::KillHarnessFigures figures = fixtures::runKillHarness(root, 30);
  ::testing::Test::RecordProperty("stale_rows_after_scan", figures.staleAfterScan);
  EXPECT_EQ(figures.runs, 30);
  EXPECT_EQ(figures.staleBeforeScan, 30);
  EXPECT_EQ(figures.staleAfterScan, 0);
}

}  // namespace
}  // namespace orvane
