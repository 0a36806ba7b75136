/*
 * Checks how a library opens its records folder and how it stores, reads and edits the files in
 * it. The opening tests construct `Library` objects on temporary roots; the record tests use the
 * fixture's library, save a sample record, then edit or damage files under it and watch what
 * loading, editing and indexing do. `mutateRecord` changes only the record file, while
 * `updateUserEdits` also writes the database rows. The summary and file-kind tests at the end work
 * on plain values.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/store/schema.h"
#include "core/text/atomic_file.h"
#include "tests/support/expect_error.h"
#include "tests/support/library_test.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::makePage;
using fixtures::TempFolder;
using fixtures::TestLibrary;

TEST(LibraryOpenTest, ReadOnlyCreatesNothingAndNeedsTheDatabase) {
  TempFolder temp;
  const fs::path root = temp.makeFolder("records");
  // The second argument asks for read-only. There is no database to open yet, and the failed
  // attempt must not leave even a folder behind.
  EXPECT_THROW(Library(LibraryPaths(root), true), DatabaseError);
  EXPECT_TRUE(fs::is_empty(root));

  // The writing library makes the folders and a migrated database, which read-only then opens.
  { Library writer(LibraryPaths(root), false); }
  EXPECT_TRUE(fs::is_directory(root / "Orvane" / "Data" / "records"));
  auto reader = Library::open(LibraryPaths(root), true);
  EXPECT_EQ(reader->db().scalar("PRAGMA user_version"), Schema::version);
  // Reading is enforced by the database connection itself, so a plain SQL insert is refused too.
  EXPECT_THROW(reader->db().run("INSERT INTO health_profile(key, value) VALUES ('a', 'b')"), DatabaseError);
}

// Health data stays the user's: what the library makes is 0600 in 0700 folders, an older
// library's application folder is made private, and the user's own files and folder keep their
// modes.
TEST(LibraryOpenTest, WhatTheLibraryWritesIsPrivate) {
  // Under 022, folders and files made without special care usually come out as 0755 and 0644. The
  // 0700 and 0600 below therefore show that the library sets its own modes.
  const fixtures::ScopedUmask umask(022);
  const auto mode = fixtures::permissionsOf;
  {
    TestLibrary lib;
    const std::string id = lib.addDocument("scans/letter.txt", "dear doctor");
    // Saves the record once more through the library, so that the record file checked is one it
    // wrote.
    lib.library().saveRecord(lib.record(id));
    const fs::path data = lib.root() / "Orvane" / "Data";
    EXPECT_EQ(mode(lib.root()), 0755u);
    EXPECT_EQ(mode(lib.root() / "scans" / "letter.txt"), 0644u);
    for (const fs::path& folder : {lib.root() / "Orvane", data, data / "records", data / "records" / id})
      EXPECT_EQ(mode(folder), 0700u) << folder;
    // Looks at every regular file below the data folder instead of a fixed list, so a new kind of
    // file falls under the rule without a change here.
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(mode(entry.path()), 0600u) << entry.path();
      }
    }
    // The walk would say nothing about a database that is not there; this check also fails if the
    // file is absent.
    EXPECT_EQ(mode(data / "health.sqlite"), 0600u);
  }
  {
    TempFolder temp;
    const fs::path root = temp.makeFolder("records");
    // Stands for a library made earlier with an open folder. The mode is then set by `chmod`,
    // which the umask does not affect.
    fs::create_directories(root / "Orvane" / "Data");
    ::chmod((root / "Orvane").c_str(), 0755);
    Library library(LibraryPaths(root), false);
    EXPECT_EQ(mode(root / "Orvane"), 0700u);
  }
}

TEST(LibraryOpenTest, UsesTheLegacyApplicationFolderWhenOnlyItHasData) {
  TempFolder temp;
  const fs::path root = temp.makeFolder("records");
  // An empty Data folder is enough for the legacy folder to be chosen, as long as there is no
  // Orvane folder beside it.
  fs::create_directories(root / "Tessary" / "Data");
  Library library(LibraryPaths(root), false);
  EXPECT_TRUE(fs::exists(root / "Tessary" / "Data" / "health.sqlite"));
  EXPECT_FALSE(fs::exists(root / "Orvane"));
}

TEST(LibraryOpenTest, AFolderThatCannotBeCreatedFails) {
  TempFolder temp;
  // A regular file holds the name the folder needs, so creating the folder must fail. The error is
  // a `LibraryError`, raised as such and not as a database failure.
  temp.writeFile("records/Orvane", "a file where the application folder belongs");
  EXPECT_THROW(Library(LibraryPaths(temp / "records"), false), LibraryError);
}

TEST(LibraryOpenTest, OneWritingProcessPerRecordsFolder) {
  TempFolder temp;
  const fs::path root = temp.makeFolder("records");
  { Library first(LibraryPaths(root), false); }
  // Another process's lock, taken here through a descriptor of its own.
  const fs::path lockFile = root / "Orvane" / "Data" / "writer.lock";
  // `flock` locks belong to an open file description, not to a process. Opening the file again
  // therefore conflicts with the library's lock just as another process would.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // `LOCK_NB` fails at once instead of waiting. Success here also shows that the first library
  // gave up its lock when it was destroyed, though the file stays.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const LibraryError error = fixtures::expectError<LibraryError>([&] { Library(LibraryPaths(root), false); });
  // The message shows the root as `LibraryPaths` holds it, so the expectation asks it for the path
  // and does not use `root` as written.
  EXPECT_EQ(std::string(error.what()), "Another Orvane is using this records folder (" +
                                           LibraryPaths(root).root().string() + "). Quit it and try again.");
  // Reading needs no lock.
  EXPECT_NO_THROW(Library(LibraryPaths(root), true));
  ::close(fd);

  // Within one process the libraries of a folder share the lock.
  Library writer(LibraryPaths(root), false);
  // `writer` is still alive here, and closing this second library must not free the lock that
  // `writer` holds, as the next checks confirm.
  EXPECT_NO_THROW(Library(LibraryPaths(root), false));
  // The lock is exclusive: another description of the file, as another process has, takes it in
  // neither mode.
  const int again = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_NE(::flock(again, LOCK_EX | LOCK_NB), 0);
  EXPECT_NE(::flock(again, LOCK_SH | LOCK_NB), 0);
  ::close(again);
}

class RecordFilesTest : public fixtures::LibraryTest {
 protected:
  // Sixteen hex digits, which pass as a document identifier; shorter names such as "a2" do not.
  const std::string id = "0123456789abcdef";

  RecordFile sample() const {
    // 16 + 48 digits make the 64 of a SHA-256 in hex, beginning with the id as in a real record.
    // The file a/b.pdf is never written, as these tests work on the record alone.
    return RecordFile::newFile(id, id + std::string(48, '0'), "a/b.pdf", "pdf", 12, {});
  }
  fs::path recordFile() const { return library.recordDir(id) / "record.json"; }
};

TEST_F(RecordFilesTest, SaveCreatesTheFolderAndLoadReadsItBack) {
  EXPECT_FALSE(library.recordFileExists(id));
  EXPECT_FALSE(library.loadRecord(id));
  // One record: a new record is stamped with the current time, which may move between two calls.
  const RecordFile record = sample();
  library.saveRecord(record);
  // Compares the whole record, so its time stamp too must come through writing and reading
  // unchanged.
  EXPECT_EQ(library.loadRecord(id), record);
  EXPECT_TRUE(library.recordFileExists(id));
}

TEST_F(RecordFilesTest, AnUnreadableRecordIsAbsentForReadersButAnErrorForEdits) {
  library.saveRecord(sample());
  text::writeFileAtomically(recordFile(), "{ not json");
  EXPECT_FALSE(library.loadRecord(id));
  EXPECT_TRUE(library.recordFileExists(id));

  // An edit must not report success while it changed nothing.
  EXPECT_THROW(library.mutateRecord(id, [](RecordFile& r) { r.status = DocumentStatus::processed; }),
               LibraryError);
  EXPECT_THROW(library.updateUserEdits(id, [](UserEdits& u) { u.title = "x"; }), LibraryError);
  // Indexing also throws for a damaged record, whereas for an absent one it returns false.
  EXPECT_THROW(library.index(id), LibraryError);
  // Document management passes over it instead, still writing nothing.
  bool called = false;
  // With `skip` the callback is not run and the result is empty, the same answer as for a record
  // that does not exist.
  EXPECT_FALSE(library.mutateRecord(
      id, [&](RecordFile&) { called = true; }, Library::UnreadableRecord::skip));
  library.updateUserEdits(
      id, [&](UserEdits&) { called = true; }, Library::UnreadableRecord::skip);
  EXPECT_FALSE(called);
  // Neither the refused edits nor the skipped ones may write over the damaged file, so its bytes
  // are still the same.
  EXPECT_EQ(text::readFile(recordFile()), "{ not json");
}

TEST_F(RecordFilesTest, EditsOfAnAbsentRecordDoNothing) {
  bool called = false;
  // Absence is no error, unlike damage: the default mode throws for an unreadable file but returns
  // nothing here.
  EXPECT_FALSE(library.mutateRecord(id, [&](RecordFile&) { called = true; }));
  library.updateUserEdits(id, [&](UserEdits&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_FALSE(library.index(id));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents"), 0);
  EXPECT_FALSE(library.recordFileExists(id));
}

TEST_F(RecordFilesTest, AThrowingChangeLeavesTheFileByteForByte) {
  library.saveRecord(sample());
  const auto before = text::readFile(recordFile());
  EXPECT_THROW(library.mutateRecord(id,
                                    [](RecordFile& r) {
                                      // The status is changed before the throw, so a save of the
                                      // half-finished edit would show up in the bytes compared
                                      // below.
                                      r.status = DocumentStatus::failed;
                                      throw Error("no");
                                    }),
               Error);
  EXPECT_EQ(text::readFile(recordFile()), before);

  const auto changed = library.mutateRecord(id, [](RecordFile& r) { r.status = DocumentStatus::processed; });
  // An assertion that stops the test, since the next line dereferences the result.
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, DocumentStatus::processed);
  EXPECT_EQ(library.loadRecord(id)->status, DocumentStatus::processed);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM documents"), 0) << "mutateRecord does not index";
}

TEST_F(RecordFilesTest, UserEditsAreSavedAndIndexed) {
  library.saveRecord(sample());
  library.updateUserEdits(id, [](UserEdits& u) {
    u.title = "My title";
    u.tags = {"a", "b"};
  });
  // An edit has to reach both places: the record file, read here, and the database row, read next.
  EXPECT_EQ(library.loadRecord(id)->user.title, "My title");
  EXPECT_EQ(lib.value("SELECT title FROM documents WHERE id = ?", {id}), "My title");
  EXPECT_EQ(lib.value("SELECT tags FROM documents WHERE id = ?", {id}), "a,b");
}

TEST_F(RecordFilesTest, PagesAreSortedAndOnePerPageNumber) {
  library.saveRecord(sample());
  const fs::path pages = library.recordDir(id) / "pages";
  lib.writePage(id, makePage(2, "second"));
  lib.writePage(id, makePage(1, "first"));
  // This page is missing from the result: the extension is matched in lower case only.
  Library::write(makePage(3, "upper-case extension"), pages / "0003.JSON");
  text::writeFileAtomically(pages / "0004.json", "{ broken");
  text::writeFileAtomically(pages / "notes.txt", "not a page");
  // Copies left by a sync tool: the file named after its page wins, whatever the listing order.
  Library::write(makePage(1, "stray copy"), pages / "0001 2.json");
  // Both strays sort before "0001.json", as a space comes before a dot and 0000 before 0001.
  // Taking the first file seen for a page would pick the wrong one.
  Library::write(makePage(1, "older stray"), pages / "0000.json");
  // No 0005.json exists, so the copy is the only source for page 5 and is used.
  Library::write(makePage(5, "only a copy"), pages / "0005 (1).json");

  const auto loaded = library.loadPages(id);
  // Pages 1, 2 and 5 remain, in the order of their numbers. Page 3 is lost to its extension,
  // 0004.json does not parse, and notes.txt is no page file.
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].transcription, "first");
  EXPECT_EQ(loaded[1].transcription, "second");
  EXPECT_EQ(loaded[2].transcription, "only a copy");
  EXPECT_TRUE(library.loadPages("fedcba9876543210").empty());
}

TEST_F(RecordFilesTest, ExtractionReadsBackOrGivesNothing) {
  library.saveRecord(sample());
  EXPECT_FALSE(library.loadExtraction(id));
  lib.writeExtraction(id, fixtures::makeExtraction("Blood count", "CBC"));
  EXPECT_EQ(library.loadExtraction(id)->title, "Blood count");
  // Valid JSON, but an array where an extraction is expected. It counts as unreadable, and the
  // reader gets nothing instead of an error.
  text::writeFileAtomically(library.recordDir(id) / "extraction.json", "[]");
  EXPECT_FALSE(library.loadExtraction(id));
}

TEST_F(RecordFilesTest, RecordIdsAreTheVisibleFolderNamesSorted) {
  const fs::path records = lib.root() / "Orvane" / "Data" / "records";
  // Made in reverse order, so the sorted result does not merely repeat the order of creation.
  fs::create_directories(records / "b1");
  fs::create_directories(records / "a2");
  text::writeFileAtomically(records / ".DS_Store", "");
  // Listing does not check that a name is an identifier: "a2" appears here, yet loading it gives
  // nothing. Callers cannot take a listed id to be loadable.
  EXPECT_EQ(library.allRecordIDs(), (std::vector<std::string>{"a2", "b1"}));
  // Names that are no document identifiers never reach a record path.
  EXPECT_FALSE(library.loadRecord("a2"));
  EXPECT_FALSE(library.loadRecord("../../../etc"));
  // Loading answers a bad id with nothing, but asking for its folder throws, so no path outside
  // the records folder is handed out.
  EXPECT_THROW(library.recordDir("../x"), PathError);

  fs::remove_all(records);
  // A records folder that is gone reads as empty and raises no error.
  EXPECT_TRUE(library.allRecordIDs().empty());
}

TEST_F(RecordFilesTest, PageLocations) {
  EXPECT_EQ(library.pageURL(id, 7), library.recordDir(id) / "pages" / "0007.json");
  // Four digits are the least width, not a limit: 7 is padded to 0007, while 12345 keeps all its
  // digits.
  EXPECT_EQ(library.pageURL(id, 12345).filename(), "12345.json");
}

TEST(ScanSummaryTest, DescriptionAddsUnreadableOnlyWhenSomeWere) {
  Library::ScanSummary summary;
  EXPECT_EQ(summary.description(), "0 documents (0 new, 0 moved/renamed, 0 missing), 0 imaging studies");
  // In field order: 2 new, 1 moved, 0 missing, 40 in total, 3 imaging studies, 1 skipped. A count
  // without names, as here, prints just the number.
  summary = {2, 1, 0, 40, 3, 1};
  EXPECT_EQ(summary.description(),
            "40 documents (2 new, 1 moved/renamed, 0 missing), 3 imaging studies, 1 unreadable");
  // Each file passed over is named with its reason; past ten, how many more.
  summary.unread = {{"Scans/a.pdf", "Permission denied"}};
  EXPECT_EQ(summary.description(),
            "40 documents (2 new, 1 moved/renamed, 0 missing), 3 imaging studies, 1 unreadable: Scans/a.pdf "
            "(Permission denied)");
  summary.unread.clear();
  // The list and `skippedErrors` are separate fields, so both are brought to 12. Ten entries are
  // spelled out, and 12 - 10 leaves "and 2 more".
  for (int i = 1; i <= 12; ++i) summary.unread.push_back({std::to_string(i) + ".pdf", "cut"});
  summary.skippedErrors = 12;
  EXPECT_EQ(
      summary.description(),
      "40 documents (2 new, 1 moved/renamed, 0 missing), 3 imaging studies, 12 unreadable: 1.pdf (cut); "
      "2.pdf (cut); 3.pdf (cut); 4.pdf (cut); 5.pdf (cut); 6.pdf (cut); 7.pdf (cut); 8.pdf (cut); 9.pdf "
      "(cut); 10.pdf (cut); and 2 more");
}

TEST(DocumentKindTest, ByLowerCasedExtension) {
  // "unsupported" marks a known type that cannot be read, and no value marks a file that is no
  // document at all. Only the last extension counts, so "archive.tar.gz" is judged by "gz", and
  // ".pdf" is a name without an extension.
  const std::pair<const char*, std::optional<std::string>> cases[] = {{"Report.PDF", "pdf"},
                                                                      {"x.jpeg", "image"},
                                                                      {"a.HEIC", "image"},
                                                                      {"notes.md", "text"},
                                                                      {"t.csv", "csv"},
                                                                      {"l.RTF", "office"},
                                                                      {"slides.pptx", "unsupported"},
                                                                      {"scan.zip", std::nullopt},
                                                                      {"README", std::nullopt},
                                                                      {".pdf", std::nullopt},
                                                                      {"archive.tar.gz", std::nullopt}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(Library::documentKind(name), kind) << name;
  // Pins the whole table, so adding or dropping an extension needs a change here too. The
  // comparator is part of the map's type and must match for the two maps to be compared.
  const std::map<std::string, std::string, std::less<>> expected{
      {"pdf", "pdf"},         {"jpg", "image"},        {"jpeg", "image"},
      {"png", "image"},       {"heic", "image"},       {"heif", "image"},
      {"tif", "image"},       {"tiff", "image"},       {"txt", "text"},
      {"md", "text"},         {"csv", "csv"},          {"doc", "office"},
      {"docx", "office"},     {"odt", "office"},       {"rtf", "office"},
      {"ppt", "unsupported"}, {"pptx", "unsupported"}, {"numbers", "unsupported"},
      {"xls", "unsupported"}, {"xlsx", "unsupported"}, {"pages", "unsupported"},
      {"key", "unsupported"}};
  EXPECT_EQ(Library::documentExtensions(), expected);
}

}  // namespace
}  // namespace orvane
