/*
 * Renames documents in a real temporary library and checks that the file on disk, the stored
 * record and the database rows still agree afterwards. Successful renames return the new path
 * relative to the library root, while refusals arrive as exceptions and must leave file and record
 * as they were. The move that never replaces its target is also tested by itself, on plain files
 * and folders. The last test covers the names the library suggests from a document's title, date
 * and current file name.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/platform/file_moves.h"
#include "core/text/atomic_file.h"
#include "tests/core/library/management_fixture.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

class RenameTest : public fixtures::ManagementTest {
 protected:
  std::string content(const std::string& rel) { return text::readFile(lib.root() / rel).value_or("<none>"); }
};

TEST_F(RenameTest, TheOldExtensionIsKeptUnlessTheNewNameRepeatsIt) {
  const struct {
    const char* file;
    const char* newName;
    const char* expected;
  } cases[] = {
      {"scan.PDF", "Report", "Report.PDF"},
      {"scan.PDF", "Report.pdf", "Report.pdf"},
      {"scan.PDF", "Report.txt", "Report.txt.PDF"},
      {"scan.PDF", " \tSpaced name\n", "Spaced name.PDF"},
      {"notes", "Report", "Report"},
      {"notes", "Report.md", "Report.md"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder because several of them start from the same file name. The
    // counter advances only on the next line, so folder and body carry the same number.
    const std::string folder = "Case" + std::to_string(n);
    const std::string body = "content " + std::to_string(n++);
    const std::string id = document(folder + "/" + c.file, body);
    const std::string expected = folder + "/" + c.expected;

    EXPECT_EQ(library.rename(id, c.newName), expected) << c.file << " -> " << c.newName;
    EXPECT_EQ(content(expected), body);
    EXPECT_FALSE(fs::exists(lib.root() / folder / c.file));
    const RecordFile record = lib.record(id);
    EXPECT_EQ(record.path, expected);
    EXPECT_EQ(record.filename, c.expected);
    // Path and file name are stored both in the record and in the documents row, so the row is
    // checked separately.
    EXPECT_EQ(lib.value("SELECT path || '|' || filename FROM documents WHERE id = ?", {id}),
              expected + "|" + c.expected);
  }
}

TEST_F(RenameTest, RefusedNamesChangeNothing) {
  const std::string id = document("Scans/scan.pdf", "scan");
  // A name that is not UTF-8 could not be stored in the record after the file had moved.
  const std::string names[] = {"  a/b ",      ".hidden", "   ", "", "\n", std::string("nul\0byte", 8),
                               "bad\xff name"};
  // The name with a NUL needs its explicit length of 8, since building it from the bare literal
  // would stop after "nul". Whitespace alone counts as empty, and a leading dot is refused too.
  for (const std::string& typed : names) {
    const ManagementError error = fixtures::expectError<ManagementError>([&] { library.rename(id, typed); });
    EXPECT_EQ(error.kind(), ManagementError::Kind::invalidName) << typed;
    EXPECT_STREQ(error.what(), "Enter a file name without slashes.");
  }
  EXPECT_EQ(content("Scans/scan.pdf"), "scan");

  // The new name is acceptable here, so the refusal can only come from the id, and its message
  // names that id.
  const ManagementError unknown =
      fixtures::expectError<ManagementError>([&] { library.rename("0123456789abcdef", "x"); });
  EXPECT_STREQ(unknown.what(), "Document 0123456789abcdef was not found.");
}

TEST_F(RenameTest, TheCurrentNameTouchesNothing) {
  const std::string id = document("Scans/scan.pdf", "scan");
  const std::string before = text::readFile(library.recordDir(id) / "record.json").value();
  // The false path is a marker that indexing would overwrite. "scan" resolves to the current name
  // scan.pdf, so the rename returns the path without touching the row or the record.
  library.db().run("UPDATE documents SET path = 'stale' WHERE id = ?", {id});
  EXPECT_EQ(library.rename(id, "scan"), "Scans/scan.pdf");
  EXPECT_EQ(text::readFile(library.recordDir(id) / "record.json").value(), before);
  EXPECT_EQ(lib.value("SELECT path FROM documents WHERE id = ?", {id}), "stale");  // not re-indexed
}

TEST_F(RenameTest, AnotherFileIsNeverReplaced) {
  const std::string id = document("Scans/Report.pdf", "the document");
  lib.write("Scans/Other.pdf", "another file");
  // The clash is found after the extension is added, which is why the message says Other.pdf
  // although only "Other" was typed.
  const ManagementError taken = fixtures::expectError<ManagementError>([&] { library.rename(id, "Other"); });
  EXPECT_EQ(taken.kind(), ManagementError::Kind::exists);
  EXPECT_STREQ(taken.what(), "A file named \u201COther.pdf\u201D already exists in that folder.");

  // A name that differs only in letter case belongs to a different file on this file system.
  lib.write("Scans/report.pdf", "a different file");
  // This needs a file system that tells Report.pdf and report.pdf apart. A rename that treated a
  // change of case as the same file would overwrite the second one.
  const ManagementError caseOnly =
      fixtures::expectError<ManagementError>([&] { library.rename(id, "report.pdf"); });
  EXPECT_EQ(caseOnly.kind(), ManagementError::Kind::exists);
  EXPECT_EQ(content("Scans/Report.pdf"), "the document");
  EXPECT_EQ(content("Scans/report.pdf"), "a different file");
  EXPECT_EQ(content("Scans/Other.pdf"), "another file");
  EXPECT_EQ(lib.record(id).path, "Scans/Report.pdf");

  // Without a clash a change of letter case is an ordinary rename.
  EXPECT_EQ(library.rename(id, "REPORT.pdf"), "Scans/REPORT.pdf");
  EXPECT_EQ(content("Scans/REPORT.pdf"), "the document");
}

TEST_F(RenameTest, TheFileCacheRowFollowsTheFile) {
  lib.write("Scans/scan.pdf", "scanned");
  library.scan();
  const std::string id = fixtures::idOfContent("scanned");
  const std::string hash = lib.value("SELECT sha256 FROM file_cache WHERE path = 'Scans/scan.pdf'");
  ASSERT_FALSE(hash.empty());
  // Plants a leftover cache row at the target path. The rename has to replace it with the row of
  // the moved file, so the hash read back must be the scanned one and not 'stale'.
  library.db().run(
      "INSERT INTO file_cache(path, byte_size, mtime, sha256) VALUES ('Scans/new.pdf', 1, 1, 'stale')");

  EXPECT_EQ(library.rename(id, "new"), "Scans/new.pdf");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE path = 'Scans/scan.pdf'"), 0);
  EXPECT_EQ(lib.value("SELECT sha256 FROM file_cache WHERE path = 'Scans/new.pdf'"), hash);
  // The next scan finds the file where the record says it is.
  EXPECT_EQ(library.scan().description(),
            "1 documents (0 new, 0 moved/renamed, 0 missing), 0 imaging studies");
}

TEST_F(RenameTest, TheApplicationFolderIsNeverADocumentFile) {
  const std::string id = document("Scans/scan.pdf", "scan");
  // The record is edited to point at a folder instead of a document. The open database lies under
  // Orvane/Data, so moving either of the first two paths would take it away.
  for (const std::string path : {"Orvane", "Orvane/Data", "Tessary"}) {
    lib.editRecord(id, [&](RecordFile& r) {
      r.path = path;
      r.filename = lastPathComponent(path);
    });
    EXPECT_THROW(library.rename(id, "moved"), LibraryError) << path;
  }
  EXPECT_TRUE(fs::exists(library.paths().databaseURL()));
  // This is where a rename of Orvane or Tessary would have landed.
  EXPECT_FALSE(fs::exists(lib.root() / "moved"));
}

// Both forms of the move, the kernel's and the fallback for file systems without it.
TEST(NoReplaceMove, NeverReplacesAndMovesFilesAndFolders) {
  using Move = std::error_code (*)(const fs::path&, const fs::path&);
  for (const Move move : {&platform::moveNoReplace, &platform::moveNoReplaceWithoutFlag}) {
    fixtures::TempFolder temp;
    const fs::path a = temp.writeFile("a.txt", "a");
    const fs::path b = temp.writeFile("b.txt", "b");
    // Both files are read back after the refusal, because an error code alone would not show that
    // neither was changed.
    EXPECT_EQ(move(a, b), std::errc::file_exists);
    EXPECT_EQ(text::readFile(a).value(), "a");
    EXPECT_EQ(text::readFile(b).value(), "b");
    // An error code converts to false when it holds no error, so EXPECT_FALSE means the move
    // succeeded.
    EXPECT_FALSE(move(a, temp / "c.txt"));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(text::readFile(temp / "c.txt").value(), "a");

    temp.writeFile("dir/inside.txt", "in");
    temp.makeFolder("taken");
    // The target folder is empty on purpose: a plain POSIX rename silently replaces an empty
    // folder, and this move must not.
    EXPECT_EQ(move(temp / "dir", temp / "taken"), std::errc::file_exists);
    EXPECT_TRUE(fs::exists(temp / "dir/inside.txt"));
    EXPECT_FALSE(move(temp / "dir", temp / "moved"));
    EXPECT_EQ(text::readFile(temp / "moved/inside.txt").value(), "in");

    EXPECT_EQ(move(temp / "absent", temp / "x"), std::errc::no_such_file_or_directory);
  }
}

// Titles are lowercased, stripped of accents and joined with hyphens; words such as "the", "of"
// and "MUDr." are dropped and at most five are kept. The date goes in front, with month and day
// run together: 2024-03-05 gives 2024-0305. A title with no words left gives the date alone, or no
// suggestion without a date. Without a title the current file name serves, extension included,
// hence img-0042-jpeg.jpeg.
TEST_F(RenameTest, SuggestedFileNames) {
  const struct {
    const char* file;
    std::optional<std::string> title;
    std::optional<std::string> date;
    std::optional<std::string> expected;
  } cases[] = {
      {"scan.PDF", "Blood Test Results \u2014 MUDr. Clinic Pre\u0161ov", "2024-03-05",
       "2024-0305-blood-test-results-clinic-presov.pdf"},
      {"scan.PDF", "The MRI of the knee", std::nullopt, "mri-knee.pdf"},
      {"scan.pdf", "The and of", std::nullopt, std::nullopt},
      {"scan.pdf", "The and of", "2023-04", "2023-04.pdf"},
      {"IMG_0042.jpeg", std::nullopt, std::nullopt, "img-0042-jpeg.jpeg"},
      {"letter", "one two three four five six", "2023", "2023-one-two-three-four-five"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = document("S" + std::to_string(n) + "/" + c.file, "body " + std::to_string(n));
    ++n;
    // The date goes through the record and the index, while the title is written straight into the
    // row. That has to come after indexing, which could otherwise overwrite it.
    lib.editRecord(id, [&](RecordFile& r) { r.user.date = c.date; });
    library.index(id);
    // The title column as the index wrote it, or none.
    library.db().run("UPDATE documents SET title = ? WHERE id = ?", {c.title, id});
    EXPECT_EQ(library.suggestedFilename(id), c.expected) << c.title.value_or("(no title)");
  }
  EXPECT_EQ(library.suggestedFilename("0123456789abcdef"), std::nullopt);
  // This document is added without the index call used in the loop, and it gets no suggestion,
  // just like an unknown id.
  const std::string unindexed = lib.addDocument("u.pdf", "unindexed");
  EXPECT_EQ(library.suggestedFilename(unindexed), std::nullopt);
}

}  // namespace
}  // namespace orvane
