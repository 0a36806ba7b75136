/*
 * Exercises backups of a records folder from end to end: making an archive, reading its manifest,
 * verifying it, and restoring it into a folder or merging it into a library, plain or encrypted.
 * Many tests share a fixture with a small library and a folder outside it; others build archives
 * by hand whose members, modes or manifest are chosen to be wrong. Failures come from file-size
 * limits, played file systems, killed child processes and changed bytes. The tests then look at
 * the report or the error's text, and at what is left on disk.
 */
#include "core/backup/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/backup/backup_archive.h"
#include "core/backup/backup_files.h"
#include "core/backup/zip_writer.h"
#include "core/store/database.h"
#include "core/text/atomic_file.h"
#include "core/text/file_system.h"
#include "core/text/sha256.h"
#include "core/text/unique_fd.h"
#include "tests/support/backup_builder.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/library_builder.h"
#include "tests/support/library_test.h"
#include "tests/support/played_file_system.h"
#include "tests/support/temp_folder.h"
#include "tests/support/unprivileged.h"
#include "tests/support/zip_builder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Backup::BackupError;
using fixtures::asUnprivilegedUser;
using fixtures::CraftedBackup;
using fixtures::CraftedMember;
using fixtures::permissionsOf;
using fixtures::ScopedUmask;
using fixtures::TempFolder;
using fixtures::TestLibrary;
using fixtures::writeCraftedBackup;
using fixtures::writeZip;

// Reads in binary and gives an empty text when the file cannot be opened, so a missing file shows
// up as a failed comparison and not as an exception.
std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A copy of a backup with one byte of its picture changed: the picture is stored uncompressed,
// so its bytes can be changed in place.
void writeChanged(const fs::path& backup, const fs::path& copy) {
  std::string bytes = fileText(backup);
  const std::size_t at = bytes.find(std::string(5000, 'j'));
  // A fatal assertion leaves this helper alone, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_NE(at, std::string::npos);
  // One byte takes the place of another, so lengths and offsets in the archive still hold: it
  // opens as before, and the damage shows when the picture's contents are checked.
  bytes[at + 100] = 'k';
  std::ofstream(copy, std::ios::binary) << bytes;
}

// Runs `body` in a forked child and gives the text of the error it ended with, or "(no error)": for
// work whose writes are made to fail by a file-size limit, which holds for the rest of its process.
std::string errorInChild(const std::function<void()>& body) {
  int channel[2];
  // Trouble in the helper itself comes back as a text in parentheses, which then fails the
  // caller's comparison with the message it expects.
  if (::pipe(channel) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child < 0) return "(no child)";
  if (child == 0) {
    ::close(channel[0]);
    std::string message = "(no error)";
    try {
      body();
    } catch (const std::exception& e) {
      message = e.what();
    }
    // The message goes through the pipe, and then _exit ends the child without running the exit
    // handlers and destructors it has in common with the parent, which could undo things the
    // parent still uses.
    const ssize_t written = ::write(channel[1], message.data(), message.size());
    ::_exit(written < 0 ? 1 : 0);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[512];
  // The parent has closed its own writing end by now. With that end open, read would wait instead
  // of reporting the end of the message.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    message.append(buffer, std::size_t(n));
  ::close(channel[0]);
  // The child is collected after the pipe is drained: waiting first could leave both sides stuck
  // over a message larger than the pipe holds.
  int status = 0;
  ::waitpid(child, &status, 0);
  return message;
}

// Gives a copy of the BackupError that the body ends with, so that a test can look at its kind,
// paths and text. An exception of another type passes through to the test framework.
template <class F>
BackupError backupErrorOf(F&& body) {
  try {
    body();
  } catch (const BackupError& e) {
    return e;
  }
  // The test is marked as failed here, yet the caller still needs a value, so some error is
  // returned and its other checks run on.
  ADD_FAILURE() << "no BackupError";
  return BackupError::notABackup();
}

TEST(BackupTexts, ReportAndErrorsReadAsWritten) {
  // One file reads as one file.
  for (const auto& [restored, text] :
       std::vector<std::pair<std::int64_t, std::string>>{{0, "Restored 0 files, 2 already present"},
                                                         {1, "Restored 1 file, 2 already present"},
                                                         {2, "Restored 2 files, 2 already present"}}) {
    Backup::Report counted;
    counted.restored = restored;
    counted.skippedSame = 2;
    EXPECT_EQ(counted.description(), text);
  }
  // Counts read as on every screen, digits grouped; one file that differs reads as one.
  Backup::Report large;
  large.restored = 1;
  large.skippedSame = 2200;
  large.conflicts = {"a"};
  EXPECT_EQ(large.description(),
            "Restored 1 file, 2\u202F200 already present, 1 kept as-is because it differs (a)");
  Backup::Report report;
  report.restored = 1;
  report.skippedSame = 2;
  // Five names are written out in full. The sixth, added below, still counts in the total but
  // appears as an ellipsis.
  report.conflicts = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(report.description(),
            "Restored 1 file, 2 already present, 5 kept as-is because they differ (a, b, c, d, e)");
  report.conflicts.push_back("f");
  report.databaseAction = "restored with the files";
  EXPECT_EQ(report.description(),
            "Restored 1 file, 2 already present, 6 kept as-is because they differ (a, b, c, d, e\u2026). "
            "Database: "
            "restored with the files");
  report.conflicts.clear();
  // With an empty action the "Database:" sentence is dropped, and with no conflicts their clause
  // goes too, so the clause on links follows the first two counts directly.
  report.databaseAction.clear();
  report.linksNotRecreated = {"l"};
  EXPECT_EQ(
      report.description(),
      "Restored 1 file, 2 already present, 1 link not recreated because it leads outside the folder (l)");
  EXPECT_STREQ(BackupError::verifyFailed({"1"}).what(), "1 file doesn't match its checksum: 1");

  // The count says 7 while five names are listed, and unlike in the report no ellipsis marks the
  // rest.
  EXPECT_STREQ(BackupError::verifyFailed({"1", "2", "3", "4", "5", "6", "7"}).what(),
               "7 files don't match their checksums: 1, 2, 3, 4, 5");
  EXPECT_STREQ(BackupError::unsafePath("../x").what(), "Backup manifest contains an unsafe path: ../x");
  EXPECT_STREQ(BackupError::notABackup().what(),
               "That file isn't an Orvane backup (no \u201COrvane Backup.json\u201D inside).");
  EXPECT_STREQ(BackupError::wrongPassword().what(), "The password didn't open this backup.");
  EXPECT_STREQ(BackupError::emptyPassword().what(), "Enter a non-empty password, or turn encryption off.");
}

TEST(BackupManifest, RoundTripsAndReadsStrictly) {
  Backup::Manifest manifest;
  manifest.createdAt = *ISO::parseTimestamp("2025-03-01T09:30:00Z");
  manifest.schemaVersion = 8;
  manifest.documents = 3;
  // An ordinary file has a size and a 64-digit checksum; a link has size 0, an empty checksum and
  // a target instead.
  manifest.files = {{"a.pdf", 10, std::string(64, 'a'), std::nullopt}, {"link", 0, "", "a.pdf"}};
  manifest.totalBytes = 10;
  const std::string text = JSONConvention::encode(manifest);
  // These checks fix the text itself, spacing included, and not just what it decodes to: a key
  // renamed in both directions would pass the round trip below but fail here.
  EXPECT_NE(text.find("\"created_at\": \"2025-03-01T09:30:00Z\""), std::string::npos);
  EXPECT_NE(text.find("\"symlink_target\": \"a.pdf\""), std::string::npos);
  // An optional value that is not set leaves its key out of the text altogether.
  EXPECT_EQ(text.find("health_export_date"), std::string::npos);
  EXPECT_EQ(JSONConvention::decode<Backup::Manifest>(text), manifest);

  auto json = nlohmann::json::parse(text);
  json["format"] = 2;
  // A different format number is decoded as it stands, so a caller that minds the version has to
  // compare it after decoding.
  EXPECT_EQ(Backup::Manifest::fromJSON(json).format, 2);
  // A missing count is an error and is not taken as 0.
  json.erase("pages");
  EXPECT_THROW(Backup::Manifest::fromJSON(json), JSONDecodeError);
}

TEST(BackupPaths, SafeURLRefusesEscapes) {
  TestLibrary lib;
  const fs::path root = lib.root();
  // "a/./b" stays within the root and is refused all the same: a "." or ".." part is enough.
  // "a/.." and "." would name the root itself, and the empty path names nothing.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "a/..", "."}) {
    EXPECT_EQ(backupErrorOf([&] { Backup::safeURL(bad, root); }).kind(), BackupError::Kind::unsafePath)
        << bad;
  }
  // The length is given because a plain C string would end at the zero byte and the path would
  // read as "a".
  EXPECT_THROW(Backup::safeURL(std::string_view("a\0b", 3), root), BackupError);
  // A doubled slash is accepted and collapses to one. The result is built on the resolved root,
  // which is why the expected path is resolved too.
  EXPECT_EQ(Backup::safeURL("a//b.pdf", root), fs::weakly_canonical(root) / "a/b.pdf");
  // A root reached through a link still takes paths below it.
  fs::create_symlink(root, root.parent_path() / "alias");
  EXPECT_EQ(Backup::safeURL("x/y", root.parent_path() / "alias"), fs::weakly_canonical(root) / "x/y");
}

// Holds a library with one or more files of each sort that a backup treats differently: documents,
// the user's own notes, an imaging disc, a health export, the program's data and links. Backups
// are written to a second folder, as a destination inside the library is refused. Tests name these
// files and their contents literally, so a change here reaches many of them.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.write("Scans/letter.txt", "A letter from the clinic.");
    // The 5,000 equal bytes serve as a landmark: writeChanged finds the picture inside the archive
    // by them.
    lib.write("Scans/picture.jpg", std::string(5000, 'j'));
    lib.write("food-journal", "my own notes");
    lib.write("Imaging/Report.PDF", "%PDF report");
    lib.write("Imaging/CT 2024/DICOMDIR", "disc index");
    lib.write("Imaging/CT 2024/series/IM0001", "DICM pixels");
    lib.write("Health/export.zip", "zip bytes");
    // This journal, the kept readings below it and the .DS_Store file are what the first test
    // expects a backup to leave out.
    lib.write("Orvane/Data/health.sqlite-journal", "journal");
    lib.write("Orvane/Data/health-series/0123456789abcdef.series", "kept readings");
    lib.write(".DS_Store", "finder");
    fs::create_symlink("Scans/letter.txt", lib.root() / "shortcut");
    // A link whose target does not exist must still be saved and come back as a link.
    fs::create_symlink("nowhere/missing.txt", lib.root() / "dangling");
    // One row in each of five tables, so that a merge can be checked by counting. The export date
    // is text with its own offset from UTC, which matters when two exports are compared.
    library.db().execute(
        "INSERT INTO health_imports(file, export_date, mode) VALUES ('export.zip', '2025-02-01 10:00:00 "
        "+0100', 'full');"
        "INSERT INTO health_samples(key, type, start_at, value_num) VALUES (1, "
        "'HKQuantityTypeIdentifierHeartRate', "
        "'2025-01-01', 60);"
        "INSERT INTO health_glucose_meals(sample_key, meal_time) VALUES (7, 'fasting');"
        "INSERT INTO manual_imports(file, readings) VALUES ('log.csv', 1);"
        "INSERT INTO manual_measurements(date, name, value, source_file) VALUES ('2025-01-02', 'Weight', 70, "
        "'log.csv');");
  }

  // Overrides the caller's work factor with 10, so that encrypted backups in these tests derive
  // their key quickly. The progress texts are added to the fixture's list and stay there across
  // several calls in one test.
  Backup::Manifest create(const fs::path& to, Backup::Options options = {}) {
    options.workFactor = 10;
    return Backup::create(library, to, options,
                          [this](std::string_view text) { progress.emplace_back(text); });
  }

  // A set makes the membership checks short, but it hides duplicates: compare manifest.files
  // itself where the number of entries matters.
  std::set<std::string> paths(const Backup::Manifest& manifest) {
    std::set<std::string> out;
    for (const auto& f : manifest.files) out.insert(f.path);
    return out;
  }

  TestLibrary lib;
  // A reference into lib, so lib has to stay declared before it.
  Library& library = lib.library();
  TempFolder outside;
  std::vector<std::string> progress;
};

TEST_F(BackupTest, CreatesAZipThatVerifiesAndRestoresIntoANewFolder) {
  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  // The archive holds private records, so it is readable and writable by its owner and nobody
  // else.
  EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  const auto listed = paths(manifest);
  for (const char* expected : {"Scans/letter.txt", "Scans/picture.jpg", "food-journal", "Imaging/Report.PDF",
                               "Imaging/CT 2024/series/IM0001", "Health/export.zip", "shortcut", "dangling",
                               "Orvane/Data/health.sqlite"})
    EXPECT_TRUE(listed.count(expected)) << expected;
  for (const char* left : {"Orvane/Data/health.sqlite-journal",
                           "Orvane/Data/health-series/0123456789abcdef.series", ".DS_Store"})
    EXPECT_FALSE(listed.count(left)) << left;
  // Ordered by the bytes of the path, the order of std::string's comparison, not by a language's
  // alphabet.
  EXPECT_TRUE(std::is_sorted(manifest.files.begin(), manifest.files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  std::int64_t total = 0;
  // Links add nothing to the total, whatever their size field says.
  for (const auto& f : manifest.files) total += f.symlinkTarget ? 0 : f.size;
  EXPECT_EQ(manifest.totalBytes, total);
  EXPECT_EQ(manifest.healthSamples, 1);
  EXPECT_EQ(manifest.healthExportDate, std::optional<std::string>("2025-02-01 10:00:00 +0100"));
  EXPECT_FALSE(Backup::isEncrypted(file));

  // Any unzip tool reads it.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    // With -t unzip reads the members and compares their checksums without writing files.
    EXPECT_EQ(std::system(("unzip -tq '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
  }

  // The last argument is an empty progress callback, which verify and restore accept.
  const auto [read, report] = Backup::verify(file, std::nullopt, {});
  EXPECT_EQ(read, manifest);
  // Links count as verified files too, so the number equals the manifest's whole list.
  EXPECT_EQ(report.verifiedFiles, std::int64_t(manifest.files.size()));
  EXPECT_TRUE(report.failedFiles.empty());

  const fs::path into = outside / "restored";
  const auto restored = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(restored.restored, std::int64_t(manifest.files.size()));
  EXPECT_EQ(restored.databaseAction, "restored with the files");
  EXPECT_EQ(fileText(into / "Scans/letter.txt"), "A letter from the clinic.");
  EXPECT_EQ(fs::read_symlink(into / "shortcut"), "Scans/letter.txt");
  EXPECT_EQ(fs::read_symlink(into / "dangling"), "nowhere/missing.txt");
  // The snapshot is a database of its own with the same rows.
  auto snapshot = Database::open(into / "Orvane/Data/health.sqlite", true);
  // Opening the restored file as a database shows more than its presence: a copy taken in the
  // middle of a write might not open or might lack rows.
  EXPECT_EQ(snapshot->scalar("SELECT COUNT(*) FROM health_samples"), 1);

  // A second restore over it finds everything already there, the database too.
  const auto again = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  // Nothing is written the second time: files, links and the database all compare as equal and are
  // counted as skipped.
  EXPECT_EQ(again.restored, 0);
  EXPECT_EQ(again.skippedSame, std::int64_t(manifest.files.size()));
  EXPECT_EQ(again.databaseAction, "already there, the same as the backup's");
}

// A folder that already holds another library keeps that library's database, and the report says
// so instead of claiming the backup's database was restored.
TEST_F(BackupTest, ARestoreIntoAnotherLibraryKeepsItsDatabaseAndSaysSo) {
  const fs::path file = outside / "backup.zip";
  create(file);
  TestLibrary other;
  other.write("Scans/other.txt", "Another person's letter.");
  // The extra row makes this database differ from the one in the backup, so the restore has to
  // choose between them.
  other.library().db().execute("INSERT INTO manual_imports(file, readings) VALUES ('other.csv', 3);");
  const fs::path into = other.root();
  const fs::path database = into / "Orvane/Data/health.sqlite";
  ASSERT_TRUE(fs::exists(database));
  // Taken as bytes, so that even a change which leaves the rows alone would be noticed.
  const std::string before = fileText(database);

  const auto report = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(report.databaseAction, "the folder's own database kept (it differs from the backup's)");
  // The database is listed among the conflicts as well, so it is counted in the sentence about
  // files kept as they were.
  EXPECT_NE(std::find(report.conflicts.begin(), report.conflicts.end(), "Orvane/Data/health.sqlite"),
            report.conflicts.end());
  EXPECT_TRUE(report.description().ends_with(
      ". Database: the folder's own database kept (it differs from the backup's)"))
      << report.description();
  EXPECT_EQ(fileText(database), before);
  // The conflict over the database does not stop the files that the folder lacked from being
  // restored.
  EXPECT_EQ(fileText(into / "Scans/letter.txt"), "A letter from the clinic.");
  EXPECT_EQ(fileText(into / "Scans/other.txt"), "Another person's letter.");
}

// A backup that cannot be written to its end (a full disk; here a file size limit set once the
// archive is being written) names the file the user chose and why, plain or encrypted, and leaves
// nothing beside it.
TEST_F(BackupTest, AWriteThatFailsNamesTheBackupFile) {
  // Bytes that do not compress, so that the archive outgrows the limit.
  std::string noise(400'000, '\0');
  // A linear congruential generator with a fixed seed gives the same bytes on each run. Its
  // unsigned state wraps at 2^32, and the top eight bits are taken because the low ones repeat
  // after short cycles.
  std::uint32_t state = 7;
  for (char& c : noise) {
    state = state * 1'664'525u + 1'013'904'223u;
    c = static_cast<char>(state >> 24);
  }
  lib.write("Scans/noise.bin", noise);
  for (const char* password : {static_cast<const char*>(nullptr), "long enough"}) {
    SCOPED_TRACE(password ? "encrypted" : "plain");
    TempFolder folder;
    // Resolved beforehand, so that the path compared with the message is the same even where the
    // temporary folder is reached through a link.
    const fs::path to = fs::weakly_canonical(folder.path()) / (password ? "b.zip.age" : "b.zip");
    const std::string message = errorInChild([&] {
      Backup::Options options;
      options.workFactor = 10;
      if (password) options.password = password;
      Backup::create(library, to, options, [](std::string_view text) {
        // Past the database snapshot: from here on the only file written is the archive.
        if (!text.starts_with("Writing the backup archive")) return;
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored first: by default it would kill the child at the limit, and no
        // message would come back. Ignored, it lets the write fail with EFBIG. 64 KiB is far less
        // than the 400,000 bytes of noise need.
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
    });
    // The whole message is compared, so it must name the chosen file and not a temporary one the
    // bytes were going to.
    EXPECT_EQ(message, "Can't write to " + to.string() + " (" + std::strerror(EFBIG) + ").");
    // Neither a partial archive nor an empty file under the chosen name may stay.
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

// A restore that fails while writing (a full disk, a quota) names the folder the user chose: the
// staging folder it was writing into is gone by the time the message is read.
TEST_F(BackupTest, AWriteThatFailsDuringARestoreNamesTheChosenFolder) {
  const fs::path file = outside / "backup.zip";
  create(file);
  const fs::path empty = outside / "empty";
  fs::create_directories(empty);
  // One destination does not exist yet and the other is an empty folder: the two forms that a
  // chosen folder may take.
  for (const fs::path& into : {outside / "restored", empty}) {
    SCOPED_TRACE(into.string());
    const std::string message = errorInChild([&] {
      // Set at the first progress text that begins with "Restoring " and not again, as the
      // optional then holds a value. Being declared outside the call, it lasts until the restore
      // has ended.
      std::optional<fixtures::FileSizeLimit> limit;
      Backup::restore(file, std::nullopt, Backup::NewFolder{into}, [&](std::string_view text) {
        if (text.starts_with("Restoring ") && !limit) limit.emplace();
      });
    });
    // The slash after the folder shows that the message goes on to name an item inside it.
    EXPECT_TRUE(message.starts_with("Can't write to " + into.string() + "/")) << message;
    EXPECT_TRUE(message.ends_with(std::string(" (") + std::strerror(EFBIG) + "). Nothing was restored."))
        << message;
    EXPECT_EQ(message.find(".orvane-restore-"), std::string::npos) << message;
  }
  // The new folder was never made, and the chosen one is as empty as before.
  EXPECT_FALSE(fs::exists(outside / "restored"));
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(BackupTest, OptionsLeaveOutImagingAndTheHealthExport) {
  Backup::Options options;
  options.includeImaging = false;
  options.includeHealthExport = false;
  const auto listed = paths(create(outside / "small.zip", options));
  // Leaving out imaging leaves out the disc folder, while a report lying directly in Imaging is
  // kept.
  EXPECT_TRUE(listed.count("Imaging/Report.PDF"));
  EXPECT_FALSE(listed.count("Imaging/CT 2024/series/IM0001"));
  EXPECT_FALSE(listed.count("Health/export.zip"));
  EXPECT_TRUE(listed.count("food-journal"));
}

TEST_F(BackupTest, RefusesBeforeAnyWork) {
  Backup::Options empty;
  // An empty password is present but empty, which differs from having none: it is refused instead
  // of giving an unencrypted backup.
  empty.password = "";
  EXPECT_EQ(backupErrorOf([&] { create(outside / "x.zip", empty); }).kind(),
            BackupError::Kind::emptyPassword);
  // The Backups folder does not exist, so the refusal has to come from the path alone.
  EXPECT_EQ(backupErrorOf([&] { create(lib.root() / "Backups/x.zip"); }).kind(),
            BackupError::Kind::destinationInsideLibrary);
  // The link lies outside the library but leads into it, so the destination must be resolved
  // before it is compared with the library's root.
  fs::create_symlink(lib.root() / "Scans", outside / "into-library");
  EXPECT_EQ(backupErrorOf([&] { create(outside / "into-library/x.zip"); }).kind(),
            BackupError::Kind::destinationInsideLibrary);
  EXPECT_FALSE(fs::exists(outside / "x.zip"));
}

TEST_F(BackupTest, EncryptedBackupNeedsItsPassword) {
  Backup::Options options;
  // The accented letter makes the password more than plain ASCII; the same bytes have to reach the
  // key derivation when writing and when reading.
  options.password = "s3cret-š";
  const fs::path file = outside / "backup.zip.age";
  const auto manifest = create(file, options);
  EXPECT_TRUE(manifest.encrypted);
  EXPECT_TRUE(Backup::isEncrypted(file));
  // Names and contents are hidden.
  const std::string bytes = fileText(file);
  // Even the names in the archive must not be readable, since they can tell as much as the
  // documents.
  EXPECT_EQ(bytes.find("letter.txt"), std::string::npos);
  EXPECT_EQ(bytes.find("Orvane Backup"), std::string::npos);

  EXPECT_EQ(backupErrorOf([&] { Backup::verify(file, "wrong", {}); }).kind(),
            BackupError::Kind::wrongPassword);
  // A missing password gives the same kind of error as a wrong one, so a caller need not tell them
  // apart to ask again.
  EXPECT_EQ(backupErrorOf([&] { Backup::verify(file, std::nullopt, {}); }).kind(),
            BackupError::Kind::wrongPassword);
  const auto [read, report] = Backup::verify(file, "s3cret-š", {});
  EXPECT_EQ(report.verifiedFiles, std::int64_t(manifest.files.size()));
  const auto restored = Backup::restore(file, "s3cret-š", Backup::NewFolder{outside / "r"}, {});
  EXPECT_EQ(fileText(outside / "r/food-journal"), "my own notes");

  // A damaged block is found.
  std::string damaged = bytes;
  damaged[damaged.size() / 2] ^= 0x40;
  std::ofstream(outside / "damaged.zip.age", std::ios::binary) << damaged;
  EXPECT_ANY_THROW({
    const auto result = Backup::verify(outside / "damaged.zip.age", "s3cret-š", {});
    if (result.second.failedFiles.empty()) throw std::runtime_error("nothing found");
  });
}

TEST_F(BackupTest, ChangedFilesFailVerificationAndStopARestore) {
  const fs::path file = outside / "backup.zip";
  create(file);
  ASSERT_NO_FATAL_FAILURE(writeChanged(file, outside / "changed.zip"));
  const auto [manifest, report] = Backup::verify(outside / "changed.zip", std::nullopt, {});
  // The one changed byte is charged to its own file, and the others still verify, so the two
  // counts add up to the manifest's list.
  EXPECT_EQ(report.failedFiles, std::vector<std::string>{"Scans/picture.jpg"});
  EXPECT_EQ(report.verifiedFiles + 1, std::int64_t(manifest.files.size()));
  const auto error = backupErrorOf(
      [&] { Backup::restore(outside / "changed.zip", std::nullopt, Backup::NewFolder{outside / "r"}, {}); });
  EXPECT_EQ(error.kind(), BackupError::Kind::verifyFailed);
  EXPECT_EQ(error.paths(), std::vector<std::string>{"Scans/picture.jpg"});
  // The restore adds this sentence to the error, which tells the user that no half-finished folder
  // is waiting.
  EXPECT_TRUE(std::string(error.what()).ends_with(" Nothing was restored.")) << error.what();
  // Files checked before the damaged one were staged, never put in place, and are gone.
  EXPECT_FALSE(fs::exists(outside / "r"));
  // Looks at the top level of the outside folder, where a staging folder made beside a new
  // destination would lie.
  const auto nothingOurs = [&] {
    for (const auto& entry : fs::directory_iterator(outside.path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".orvane-")) << entry.path();
  };
  nothingOurs();

  // Into a folder that exists, nothing is added either, and what it held stays.
  const fs::path into = outside / "into";
  fs::create_directories(into);
  // A file of the user's own, to show that tidying up after a failure takes away no more than the
  // restore had made.
  std::ofstream(into / "own.txt") << "already here";
  // Here the destination lies below a folder that does not exist either: "deeper" would be made on
  // the way and has to go again.
  EXPECT_EQ(backupErrorOf([&] {
              Backup::restore(outside / "changed.zip", std::nullopt, Backup::NewFolder{into / "deeper/r"},
                              {});
            }).kind(),
            BackupError::Kind::verifyFailed);
  EXPECT_EQ(backupErrorOf([&] {
              Backup::restore(outside / "changed.zip", std::nullopt, Backup::NewFolder{into}, {});
            }).kind(),
            BackupError::Kind::verifyFailed);
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(into))
    left.push_back(entry.path().lexically_relative(into).string());
  // The listing goes through subfolders too, so it shows that neither a restored file nor an empty
  // folder stayed behind.
  EXPECT_EQ(left, std::vector<std::string>{"own.txt"});
  nothingOurs();
}

TEST(BackupRestore, LinksLeavingTheFolderArePassedOverAndTheRestGoesOn) {
  // Each archive holds one link whose target leads outside, alone or through another link of
  // the archive, between files that must still come back.
  struct Case {
    // passedOver lists the links that must not be recreated, and loops those among them that lead
    // back to themselves. A row that leaves loops out expects none.
    const char* name;
    std::vector<CraftedMember> links;
    std::vector<std::string> passedOver;
    std::vector<std::string> loops = {};
  };
  // Targets are followed from the link's own folder and through other links. "l1" is ".", so
  // "l1/.." is the parent of the folder. "q/r" goes up to the folder and then through "p", which
  // leads out of it. In the last row "sub/../a.txt" ends inside and is accepted, although the
  // archive holds no "sub".
  const std::vector<Case> cases = {
      {"absolute", {{"data", "/srv/records", true}}, {"data"}},
      {"climbs out", {{"up", "../outside", true}}, {"up"}},
      {"through an archive link", {{"l1", ".", true}, {"up", "l1/..", true}}, {"up"}},
      {"below a link to its parent", {{"p", "..", true}, {"q/r", "../p/x", true}}, {"p", "q/r"}},
      // "d" is the folder restored into: "../dkit" only shares the start of its name.
      {"sibling with the folder's name as prefix", {{"kit", "../dkit/x", true}}, {"kit"}},
      {"a loop", {{"a", "b", true}, {"b", "a", true}}, {"a", "b"}, {"a", "b"}},
      {"a link to itself", {{"self", "self", true}}, {"self"}, {"self"}},
      {"a loop within the folder's links", {{"l1", ".", true}, {"m", "l1/m", true}}, {"m"}, {"m"}},
      {"inside", {{"in", "sub/../a.txt", true}, {"in2", "l1", true}, {"l1", ".", true}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    CraftedBackup backup;
    backup.members = {{"a.txt", "first"}};
    backup.members.insert(backup.members.end(), c.links.begin(), c.links.end());
    backup.members.push_back({"z/last.txt", "after the links"});
    // The extra links are put between the two files by name, so that "z/last.txt" shows whether
    // the restore went on after them.
    std::sort(backup.members.begin(), backup.members.end(),
              [](const auto& x, const auto& y) { return x.path < y.path; });
    const fs::path archive = writeCraftedBackup(temp / "b.zip", backup);

    const auto [manifest, verified] = Backup::verify(archive, std::nullopt, {});
    EXPECT_TRUE(verified.failedFiles.empty());
    // Verify reports the links without counting them as failures, so a user can learn of them
    // before restoring.
    EXPECT_EQ(verified.linksNotRecreated, c.passedOver);
    EXPECT_EQ(verified.linksInLoops, c.loops);

    const fs::path into = temp / "d";
    const auto report = Backup::restore(archive, std::nullopt, Backup::NewFolder{into}, {});
    EXPECT_EQ(report.linksNotRecreated, c.passedOver);
    EXPECT_EQ(report.linksInLoops, c.loops);
    EXPECT_EQ(fileText(into / "z/last.txt"), "after the links");
    // In the "absolute" row there are three members and one link passed over, which leaves two
    // restored.
    EXPECT_EQ(report.restored, std::int64_t(backup.members.size() - c.passedOver.size()));
    // is_symlink looks at the link itself, so one that points to a missing target would be caught
    // as well.
    for (const std::string& path : c.passedOver) EXPECT_FALSE(fs::is_symlink(into / path)) << path;
  }
}

TEST(BackupRestore, ReportNamesTheLinksNotRecreated) {
  Backup::Report report;
  report.restored = 3;
  report.linksNotRecreated = {"Imaging", "old"};
  report.databaseAction = "restored with the files";
  EXPECT_EQ(report.description(),
            "Restored 3 files, 0 already present, 2 links not recreated because they lead outside the folder "
            "(Imaging, old). Database: restored with the files");
  // A loop is named as one, apart from the links that leave.
  report.linksNotRecreated = {"Bad/loop.pdf", "Imaging"};
  // A loop stands in both lists. The text takes it out of the first count: two links not
  // recreated, one of them a loop, read as one that leads outside and one that loops.
  report.linksInLoops = {"Bad/loop.pdf"};
  EXPECT_EQ(report.description(),
            "Restored 3 files, 0 already present, 1 link not recreated because it leads outside the folder "
            "(Imaging), 1 link not recreated because it leads into a loop of links (Bad/loop.pdf). Database: "
            "restored with the files");
}

TEST(BackupRestore, UnsafePathsAreRefusedBeforeAnythingIsWritten) {
  TempFolder temp;
  for (const char* bad : {"../evil", "a/../../evil", "/etc/evil"}) {
    SCOPED_TRACE(bad);
    // The member "a" is harmless and comes first, so it shows whether writing began before the
    // paths had been checked.
    const fs::path archive =
        writeCraftedBackup(temp / "c.zip", {{{"a", "a"}, {"up", "../outside", true}, {bad, "evil"}}});
    EXPECT_EQ(backupErrorOf([&] {
                Backup::restore(archive, std::nullopt, Backup::NewFolder{temp / "d"}, {});
              }).kind(),
              BackupError::Kind::unsafePath);
    EXPECT_FALSE(fs::exists(temp / "d/a"));
    EXPECT_FALSE(fs::exists(temp / "evil"));
    const auto [manifest, report] = Backup::verify(archive, std::nullopt, {});
    // Verify does not throw here but lists the path as failed. The link "up" is not in that list,
    // as a link that leads outside is passed over and is no damage.
    EXPECT_EQ(report.failedFiles, std::vector<std::string>{bad});
  }
}

TEST(BackupRestore, EveryMemberMustMatchItsManifestInSizeAndChecksum) {
  // Each member below passes its zip CRC; only the manifest shows what is wrong.
  const std::string big(256 * 1024, 'x');
  struct Case {
    const char* name;
    CraftedMember member;
  };
  // Either the size or the checksum would miss one of these: the first pair of texts has 11 bytes
  // on both sides, and the third row lists 5 for a text of 11 whose checksum is right. The last
  // row lists a member that the archive does not hold.
  const std::vector<Case> cases = {
      {"other bytes of the same size", {"doc.txt", "other bytes", false, "right bytes"}},
      {"far more than listed", {"doc.txt", big, false, big.substr(0, 100)}},
      {"the right checksum, another size", {"doc.txt", "right bytes", false, std::nullopt, 5}},
      {"listed but absent", {"doc.txt", "right bytes", false, std::nullopt, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const fs::path archive = writeCraftedBackup(temp / "b.zip", {{{"a.txt", "fine"}, c.member}});
    const auto [manifest, verified] = Backup::verify(archive, std::nullopt, {});
    EXPECT_EQ(verified.failedFiles, std::vector<std::string>{"doc.txt"});
    // The intact "a.txt" is still checked and counted, so one failure does not end the
    // verification.
    EXPECT_EQ(verified.verifiedFiles, 1);
    const auto error =
        backupErrorOf([&] { Backup::restore(archive, std::nullopt, Backup::NewFolder{temp / "d"}, {}); });
    EXPECT_EQ(error.kind(), BackupError::Kind::verifyFailed);
    EXPECT_EQ(error.paths(), std::vector<std::string>{"doc.txt"});
    // Nothing was put in place, and the staging folder is gone.
    EXPECT_FALSE(fs::exists(temp / "d"));
    for (const auto& left : fs::directory_iterator(temp.path()))
      EXPECT_FALSE(left.path().filename().string().starts_with(".orvane-")) << left.path();
  }

  // A member is never passed on past the size it is read to.
  TempFolder temp;
  const fs::path archive = writeCraftedBackup(temp / "b.zip", {{{"doc.txt", big}}});
  Backup::Archive opened(archive, std::nullopt);
  std::size_t passed = 0;
  // Members lie below "Medical/" in the archive, though the manifest lists them without it. The
  // last argument is the most bytes to pass on; stream answers false when the member has more.
  EXPECT_FALSE(opened.stream(
      "Medical/doc.txt", [&](const char*, std::size_t size) { passed += size; }, 100));
  // Exactly the limit is handed over: the callback gets the first 100 bytes of 262,144 and nothing
  // after them.
  EXPECT_EQ(passed, 100u);
}

TEST(BackupRestore, DamagedBackupsSaySoAndOtherFilesAreNoBackup) {
  TempFolder temp;
  // The long first member puts half of the plain archive's length well away from its end, so the
  // cut there takes the table of contents with it.
  const std::vector<CraftedMember> members = {{"a.txt", std::string(300000, 'a')}, {"b.txt", "b"}};
  const std::string plain = fileText(writeCraftedBackup(temp / "p.zip", {members}));
  const std::string sealed = fileText(writeCraftedBackup(temp / "e.zip.age", {members, "pw"}));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> password;
    BackupError::Kind kind;
  };
  // A ZIP file ends with its table of contents and an end record of at least 22 bytes, so cutting
  // 30 removes that record. The damaged rows are still recognised as backups of this program;
  // another zip and plain text are not, and get the other kind.
  const std::vector<Case> cases = {
      {"plain, cut short", plain.substr(0, plain.size() / 2), std::nullopt, BackupError::Kind::damaged},
      {"plain, its end gone", plain.substr(0, plain.size() - 30), std::nullopt, BackupError::Kind::damaged},
      {"encrypted, cut short", sealed.substr(0, sealed.size() - 1000), "pw", BackupError::Kind::damaged},
      {"another zip",
       [&] {
         TempFolder other;
         writeZip(other / "o.zip", {{"x.txt", "x"}});
         return fileText(other / "o.zip");
       }(),
       std::nullopt, BackupError::Kind::notABackup},
      {"not a zip", "just text", std::nullopt, BackupError::Kind::notABackup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same file name is used for each row, so it is emptied first; bytes left from a longer
    // row would change the case.
    std::ofstream(temp / "x", std::ios::binary | std::ios::trunc) << c.bytes;
    const auto error = backupErrorOf([&] { Backup::readManifest(temp / "x", c.password); });
    EXPECT_EQ(error.kind(), c.kind) << error.what();
    if (c.kind == BackupError::Kind::damaged) {
      EXPECT_TRUE(std::string(error.what()).starts_with("This Orvane backup is damaged")) << error.what();
    }
  }
}

// A restore onto a USB stick: through FUSE, exFAT has no rename that refuses to replace. Files
// land all the same, and a second restore over them still replaces nothing.
void expectRestoresWithoutReplacing(const fs::path& file, const fs::path& into) {
  // Runs on a crafted backup of two files, "a.txt" and "d/b.txt", first into a folder that does
  // not exist.
  const auto first = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(first.restored, 2);
  EXPECT_EQ(fileText(into / "a.txt"), "aaa");
  EXPECT_EQ(fileText(into / "d/b.txt"), "b");
  // One file is changed and the other removed, so that the second run has both decisions to make:
  // keep what differs, and bring back what is missing.
  std::ofstream(into / "a.txt", std::ios::trunc) << "changed";
  fs::remove(into / "d/b.txt");
  const auto second = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(second.restored, 1);
  EXPECT_EQ(second.conflicts, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(fileText(into / "a.txt"), "changed");
  EXPECT_EQ(fileText(into / "d/b.txt"), "b");
}

TEST(BackupRestore, ARestoreLandsWithoutANoReplaceRename) {
  TempFolder temp;
  const fs::path file = writeCraftedBackup(temp / "p.zip", {{{"a.txt", "aaa"}, {"d/b.txt", "b"}}});
  // Where a file system does not know the flag that refuses to replace, the rename fails with
  // EINVAL; where the call itself does not exist, it fails with ENOSYS. The restore has to find
  // another way after either.
  for (const fixtures::FileSystemKind& kind :
       {fixtures::FileSystemKind{"exFAT through FUSE", EOPNOTSUPP, EPERM, EINVAL},
        fixtures::FileSystemKind{"no such rename (ENOSYS)", 0, 0, ENOSYS}}) {
    SCOPED_TRACE(kind.name);
    // The played behaviour lasts as long as this object, which is one round of the loop.
    const fixtures::PlayedFileSystemKind played(kind);
    expectRestoresWithoutReplacing(file, temp / kind.name);
  }
  const fixtures::ExfatDisk disk;
  // A real disk is tried after the played ones, so a machine that cannot mount exFAT has still run
  // those checks before it skips.
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  expectRestoresWithoutReplacing(file, disk / "restored");
}

TEST(BackupRestore, AnOversizedManifestIsRefusedUnread) {
  TempFolder temp;
  CraftedBackup backup;
  // Two bytes over the limit. An object holding nothing but spaces is valid JSON, so the size is
  // the one reason left to refuse it.
  backup.manifestText = "{" + std::string(Backup::manifestLimit, ' ') + "}";
  const fs::path archive = writeCraftedBackup(temp / "b.zip", backup);
  const auto error = backupErrorOf([&] { Backup::readManifest(archive, std::nullopt); });
  // An oversized manifest has the kind for archive errors, not the one for damage.
  EXPECT_EQ(error.kind(), BackupError::Kind::archive);
  EXPECT_NE(std::string(error.what()).find("manifest is larger than 32 MB"), std::string::npos)
      << error.what();
}

TEST_F(BackupTest, MergeRestoreCopiesWhatIsMissingAndMergesTheDatabase) {
  const fs::path file = outside / "backup.zip";
  create(file);
  // After the backup: one file lost, one changed, and the database's extra data gone.
  fs::remove(lib.root() / "food-journal");
  // The library's newer text differs from the backup's, and a merge may not overwrite it.
  lib.write("Scans/letter.txt", "Changed since.");
  // The meal with sample key 8 is in the library alone and the one with key 7 in the backup alone,
  // so a merge that replaced the table would lose one of them.
  library.db().execute(
      "DELETE FROM health_imports; DELETE FROM health_samples; DELETE FROM manual_imports;"
      "DELETE FROM manual_measurements; INSERT INTO health_glucose_meals(sample_key, meal_time) VALUES (8, "
      "'after_meal');");

  const auto report = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_EQ(fileText(lib.root() / "food-journal"), "my own notes");
  EXPECT_EQ(fileText(lib.root() / "Scans/letter.txt"), "Changed since.");
  EXPECT_EQ(report.conflicts, std::vector<std::string>{"Scans/letter.txt"});
  // The notes are the one file that was missing. The changed letter is a conflict, and the
  // database is merged and not counted as a file.
  EXPECT_EQ(report.restored, 1);
  EXPECT_TRUE(
      report.databaseAction.starts_with("index rebuilt; Apple Health data from the backup (export "
                                        "2025-02-01) adopted; previous database kept as "
                                        "health.pre-restore-"))
      << report.databaseAction;
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_samples"), 1);
  // Both meals, keys 7 and 8: these rows are united, whereas the Apple Health samples are taken
  // over as a body.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_glucose_meals"), 2);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_measurements"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_imports"), 1);

  // A second merge right away keeps its own copy of the database and adds nothing twice.
  const auto again = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  // The first merge brought in the backup's export, so both sides now hold the same one and the
  // library's data stays.
  EXPECT_TRUE(again.databaseAction.starts_with("index rebuilt; current Apple Health data kept"))
      << again.databaseAction;
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_measurements"), 1);

  // Only the newest copy of the database is kept, readable by the user alone; a killed restore's
  // copy, never given its kept name, goes when the next restore starts.
  const fs::path dataDir = library.paths().dataDir();
  std::ofstream(dataDir / ".orvane-restore-0123456789ABCDEF.sqlite") << "copy of a killed restore";
  const auto third = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(dataDir)) {
    // Matches copies under their kept names and also temporary ones, so the killed restore's copy
    // would be counted here if it had stayed.
    const std::string name = entry.path().filename().string();
    if (name.starts_with("health.pre-restore-") || name.starts_with(".orvane-")) copies.push_back(name);
  }
  ASSERT_EQ(copies.size(), 1u);
  // The report must name the file that really is in the folder, since that is what a user would
  // look for to go back.
  EXPECT_TRUE(third.databaseAction.ends_with("previous database kept as " + copies[0]))
      << third.databaseAction;
  EXPECT_EQ(fs::status(dataDir / copies[0]).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The kept copy has to open as a database and hold the rows from before the merge; the presence
  // of a file would prove little.
  EXPECT_EQ(Database::open(dataDir / copies[0], true)->scalar("SELECT COUNT(*) FROM manual_measurements"), 1);
}

// Neither the library nor the backup holds Apple Health data: the outcome says nothing of it.
TEST_F(BackupTest, MergeWithoutAppleHealthDataSaysNothingOfIt) {
  // Both tables are emptied before the backup is made, so that neither side has an export to
  // compare.
  library.db().execute("DELETE FROM health_imports; DELETE FROM health_samples;");
  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  // Checks the ground the test stands on: a count or date in the manifest would make the later
  // silence about Apple Health meaningless.
  ASSERT_EQ(manifest.healthSamples, 0);
  ASSERT_FALSE(manifest.healthExportDate);
  fs::remove(lib.root() / "food-journal");
  const auto report = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_EQ(report.restored, 1);
  EXPECT_TRUE(
      report.databaseAction.starts_with("index rebuilt; previous database kept as health.pre-restore-"))
      << report.databaseAction;
  EXPECT_EQ(report.description().find("Apple Health"), std::string::npos) << report.description();
  EXPECT_TRUE(report.description().starts_with("Restored 1 file, ")) << report.description();
}

TEST_F(BackupTest, NamesThatAreNotUTF8RoundTrip) {
  // Names from an old disc in Latin-1, a link to one, and a valid name holding "%".
  const std::string latin = "Befund M\xFCller.txt";
  lib.write("Scans/" + latin, "latin-1 name");
  lib.write("Scans/100% sure.txt", "percent");
  // The link's own name and its target both hold such a byte, so name and target have to be
  // escaped separately.
  fs::create_symlink(latin, lib.root() / "Scans/l\xE4nk");
  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  const auto listed = paths(manifest);
  EXPECT_TRUE(listed.count("Scans/" + latin));
  EXPECT_TRUE(listed.count("Scans/l\xE4nk"));

  // Read from the archive as raw text to see the escapes, which decoding would hide again.
  const std::string manifestText =
      *Backup::Archive(file, std::nullopt).readAll(Backup::manifestName, 1 << 20);
  EXPECT_NE(manifestText.find("\"path\": \"Scans/Befund M%FCller.txt\""), std::string::npos);
  EXPECT_NE(manifestText.find("\"symlink_target\": \"Befund M%FCller.txt\""), std::string::npos);
  // A name that is valid UTF-8 keeps its "%" unescaped, so a reader may not unescape a path
  // without looking at the entry's mark.
  EXPECT_NE(manifestText.find("\"path\": \"Scans/100% sure.txt\""), std::string::npos);
  EXPECT_EQ(JSONConvention::decode<Backup::Manifest>(manifestText), manifest);

  const auto [read, report] = Backup::verify(file, std::nullopt, {});
  EXPECT_EQ(report.failedFiles, std::vector<std::string>{});
  const fs::path into = outside / "restored";
  Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  // The restored name is compared by its bytes: the file is opened under the Latin-1 name, not
  // under one converted to UTF-8.
  EXPECT_EQ(fileText(into / "Scans" / latin), "latin-1 name");
  EXPECT_EQ(fs::read_symlink(into / "Scans/l\xE4nk"), latin);
  EXPECT_EQ(fileText(into / "Scans/100% sure.txt"), "percent");
}

// Whatever bytes a records folder's names hold, control bytes among them, the backup restores
// them as they were: a name libzip would refuse marked as UTF-8 is stored unmarked, and found by
// its bytes though libzip reads it otherwise.
TEST_F(BackupTest, EveryNameAFolderCanHoldRoundTripsByteForByte) {
  // Beside control characters the list holds a name in proper UTF-8, one with an escape character
  // after UTF-8, one that is not UTF-8, and one whose folder has a control character too.
  const std::vector<std::string> names = {
      "Esc\x1b[31mred.pdf", "one\x01.txt",         "bell\x07.txt",     "del\x7f.txt",
      "tab\tname.txt",      "line\nfeed.txt",      "cr\rname.txt",     "\xC3\x89sc\x1b.txt",
      "unit\x1f",           "Latin M\xFC\x1b.txt", "\xE2\x98\xBA.txt", "ctl\x02 folder/in\x1b.txt",
  };
  std::map<std::string, std::string> written;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The index makes the contents differ from file to file, so two members found under each
    // other's names would be noticed.
    written["Names/" + names[i]] = names[i] + " #" + std::to_string(i);
    lib.write("Names/" + names[i], written["Names/" + names[i]]);
  }
  // "\x01.txt" reads in CP437 as the name beside it, "\u263A.txt": each keeps its own contents.
  written["Names/\x01.txt"] = "control one";
  lib.write("Names/\x01.txt", "control one");
  fs::create_symlink("Esc\x1b[31mred.pdf", lib.root() / "Names/link\x1b");

  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  const auto listed = paths(manifest);
  for (const auto& [path, contents] : written) EXPECT_TRUE(listed.count(path)) << path;

  const auto [read, report] = Backup::verify(file, std::nullopt, {});
  EXPECT_EQ(read, manifest);
  EXPECT_EQ(report.failedFiles, std::vector<std::string>{});
  EXPECT_EQ(report.verifiedFiles, std::int64_t(manifest.files.size()));

  const fs::path into = outside / "restored";
  const auto restored = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(restored.restored, std::int64_t(manifest.files.size()));
  // Describes a folder as a map from relative path to contents, "folder" or "-> target", so two
  // trees can be compared at once. Links are tested first because is_directory follows them.
  const auto tree = [](const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      found[entry.path().lexically_relative(folder).string()] =
          entry.is_symlink()     ? "-> " + fs::read_symlink(entry.path()).string()
          : entry.is_directory() ? "folder"
                                 : fileText(entry.path());
    return found;
  };
  // Comparing whole trees also finds names that are there in addition, which looking up the
  // expected files one by one would not.
  EXPECT_EQ(tree(into / "Names"), tree(lib.root() / "Names"));
  for (const auto& [path, contents] : written) EXPECT_EQ(fileText(into / path), contents) << path;
}

// A backup that the program's reader can't open, or in which it can't find what its manifest
// lists, is no backup however whole its bytes: the check before a backup is called made says so.
TEST(BackupRestore, ABackupTheReaderCannotReadBackIsRefused) {
  TempFolder temp;
  const std::string escName = "Esc\x1b[31mred.pdf";
  const std::vector<CraftedMember> members = {{escName, "red"}, {"b.txt", "b"}};
  const fs::path good = writeCraftedBackup(temp / "good.zip", {members});
  // Taken from the good archive and handed to the check as the manifest that was meant to be
  // written.
  const Backup::Manifest manifest = Backup::readManifest(good, std::nullopt);
  // The intact archive passes, so the refusals below come from what was changed.
  EXPECT_NO_THROW(Backup::checkReadable(good, std::nullopt, manifest));

  const std::string bytes = fileText(good);
  // The form an earlier writer gave such a name, marked as UTF-8 in both its headers, is read all
  // the same, by the bytes of its names.
  std::ofstream(temp / "marked.zip", std::ios::binary) << fixtures::markedAsEarlierWriter(bytes);
  EXPECT_NO_THROW(Backup::checkReadable(temp / "marked.zip", std::nullopt, manifest));
  CraftedBackup missing{members};
  // "b.txt" stays in the manifest while its member is left out of the archive.
  missing.members[1].inArchive = false;
  Backup::Manifest other = manifest;
  // With its last file removed this manifest no longer equals the one in the archive, though that
  // archive is intact.
  other.files.pop_back();
  struct Case {
    const char* name;
    std::string bytes;
    Backup::Manifest written;
    std::string says;
  };
  // The three rows fail at different stages: opening the archive, finding a listed member, and
  // comparing the manifest read back with the one given.
  const std::vector<Case> cases = {
      {"its table of contents cut short", bytes.substr(0, bytes.size() - 30), manifest, "table of contents"},
      {"a listed member missing", fileText(writeCraftedBackup(temp / "m.zip", missing)), manifest,
       "\u201Cb.txt\u201D is not found"},
      {"another manifest", bytes, other, "manifest reads back otherwise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(temp / "x.zip", std::ios::binary | std::ios::trunc) << c.bytes;
    const auto error = backupErrorOf([&] { Backup::checkReadable(temp / "x.zip", std::nullopt, c.written); });
    EXPECT_EQ(error.kind(), BackupError::Kind::damaged) << error.what();
    EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
  }
}

TEST(BackupManifest, EscapedEntriesReadBackAndBadEscapesFail) {
  // The path has a byte that is not UTF-8 and a "%" of its own. Once an entry is escaped its "%"
  // becomes "%25", or "%b" could later be taken for the start of an escape.
  const Backup::FileEntry entry{"a\xFF%b", 1, std::string(64, 'a'), "t\xC3"};
  const nlohmann::json json = entry.toJSON();
  EXPECT_EQ(json["path"], "a%FF%25b");
  EXPECT_EQ(json["symlink_target"], "t%C3");
  EXPECT_EQ(Backup::FileEntry::fromJSON(json), entry);
  // One digit after the sign, none at all, and two characters that are not hexadecimal.
  for (const char* bad : {"a%F", "a%", "a%GG"}) {
    nlohmann::json broken = json;
    broken["path"] = bad;
    EXPECT_THROW(Backup::FileEntry::fromJSON(broken), JSONDecodeError) << bad;
  }
  // Without the mark a "%" is a "%".
  nlohmann::json plain = json;
  // The mark "percent_escaped" decides how the path is read: without it "a%FF%25b" is a literal
  // name of nine characters.
  plain.erase("percent_escaped");
  EXPECT_EQ(Backup::FileEntry::fromJSON(plain).path, "a%FF%25b");
}

TEST_F(BackupTest, TheSettingsFolderInsideTheRecordsFolderIsLeftOut) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (lib.root() / "config").c_str(), 1);
  lib.write("config/Orvane/settings.json", "{\"openai_api_key\": \"sk-secret\"}");
  lib.write("config/Tessary/settings.json", "{}");
  // Another program's folder in the same place is the user's data and stays in; the two settings
  // folders above are left out by name.
  lib.write("config/other-app/notes.txt", "kept");
  const auto listed = paths(create(outside / "backup.zip"));
  if (previous)
    ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(listed.count("config/Orvane/settings.json"));
  EXPECT_FALSE(listed.count("config/Tessary/settings.json"));
  // Shows that the settings folders are excluded by themselves and not the whole configuration
  // folder around them.
  EXPECT_TRUE(listed.count("config/other-app/notes.txt"));
}

// The user's files and folders come back with the permissions they were saved with (as an unzip
// by hand gives them), in every mode of restore; the program's own stay private, and so do the
// folders made on the way to the destination.
TEST_F(BackupTest, RestoredFilesAndFoldersKeepTheirSavedPermissions) {
  // Fixes the file-creation mask, as the expected modes would otherwise depend on the account that
  // runs the test.
  const ScopedUmask umask(022);
  using P = fs::perms;
  // Each row gives the mode an item has when the backup is made and the mode it must have after
  // the restore. The two differ for the program's own items alone.
  struct Case {
    const char* path;
    P saved;
    P restored;
  };
  const Case files[] = {
      {"Scans/letter.txt", P(0644), P(0644)},
      {"Scripts/convert.sh", P(0755), P(0755)},
      {"Scans/signed.pdf", P(0444), P(0444)},
      {"Scans/Group docs/minutes.txt", P(0640), P(0640)},
      {"Mail/2024-03-05 - note.txt", P(0644), P(0644)},
      {"Private/notes.txt", P(0600), P(0600)},
      // Written by an older version that left it readable to all.
      {"Orvane/Data/chats/old.json", P(0644), P(0600)},
  };
  const Case folders[] = {
      {"Scans", P(0755), P(0755)},
      {"Scans/Group docs", P(0750), P(0750)},
      {"Scripts", P(0755), P(0755)},
      {"Mail", P(0755), P(0755)},
      {"Private", P(0700), P(0700)},
      {"Orvane", P(0700), P(0700)},
      // Open to all in the archive, as an edited backup may store them: still the program's own.
      {"Orvane/Data", P(0777), P(0700)},
      {"Orvane/Data/chats", P(0755), P(0700)},
  };
  for (const Case& c : files) lib.write(c.path, c.path);
  // Modes are set after everything is written, files before folders, so that a restrictive one
  // cannot get in the way of the writing.
  for (const Case& c : files) fs::permissions(lib.root() / c.path, c.saved);
  for (const Case& c : folders) fs::permissions(lib.root() / c.path, c.saved);
  const fs::path file = outside / "backup.zip";
  create(file);
  // As numbers, so that a failure shows the modes in a readable form.
  const auto mode = [](const fs::path& path) {
    return unsigned(fs::status(path).permissions() & fs::perms::all);
  };
  // Used for a new folder and for one that exists, since both must end with the same modes.
  const auto expectRestored = [&](const fs::path& into) {
    for (const Case& c : files) EXPECT_EQ(mode(into / c.path), unsigned(c.restored)) << into / c.path;
    for (const Case& c : folders) EXPECT_EQ(mode(into / c.path), unsigned(c.restored)) << into / c.path;
    // The database is not in the table, because the library creates it and not this test.
    EXPECT_EQ(mode(into / "Orvane/Data/health.sqlite"), 0600u);
    EXPECT_EQ(mode(into / "Orvane/Data"), 0700u);
  };

  // "new" does not exist either. It is a folder made on the way and not in the backup, so it
  // becomes private and takes no saved mode.
  const fs::path into = outside / "new/restored";
  Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(mode(outside / "new"), 0700u);
  EXPECT_EQ(mode(into), 0700u);
  expectRestored(into);
  // Into a folder that exists, the same.
  const fs::path existing = outside / "existing";
  fs::create_directories(existing);
  Backup::restore(file, std::nullopt, Backup::NewFolder{existing}, {});
  expectRestored(existing);

  // A merge makes the folders that are missing with their saved permissions, and leaves the
  // user's folders that are there as they are.
  for (const char* gone : {"Scans/Group docs", "Mail", "Orvane/Data/chats"})
    fs::remove_all(lib.root() / gone);
  // 0711 differs from the saved 0755, so a merge that reset the mode of an existing folder would
  // be seen.
  fs::permissions(lib.root() / "Scans", P(0711));
  Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_EQ(mode(lib.root() / "Scans"), 0711u);
  // This folder was deleted and is made again, so it takes its saved 0750 although its parent
  // keeps 0711.
  EXPECT_EQ(mode(lib.root() / "Scans/Group docs"), 0750u);
  EXPECT_EQ(mode(lib.root() / "Scans/Group docs/minutes.txt"), 0640u);
  EXPECT_EQ(mode(lib.root() / "Mail"), 0755u);
  EXPECT_EQ(mode(lib.root() / "Orvane/Data/chats"), 0700u);
}

// An archive edited by another program may hold any mode: a restore takes only the permission
// bits, never set-user-ID, set-group-ID or sticky, for files and folders alike; a folder saved
// without the owner's write or search permission is still filled.
TEST(BackupRestore, SpecialBitsInAnArchiveAreNeverRestored) {
  TempFolder temp;
  CraftedBackup crafted;
  crafted.members = {{"Scripts/run.sh", "echo hi"}, {"Locked/inside/note.txt", "still here"}};
  // Keys with a trailing slash are folders. 07755 carries the set-user-ID, set-group-ID and sticky
  // bits at once, and 0500 lacks the owner's write permission.
  crafted.modes = {
      {"Scripts/", 07755}, {"Scripts/run.sh", 07755}, {"Locked/", 0500}, {"Locked/inside/", 01777}};
  const fs::path file = writeCraftedBackup(temp / "edited.zip", crafted);
  const fs::path into = temp / "restored";
  // With a mask of 0 a bit missing from a result was taken away by the restore and not by the
  // mask.
  const ScopedUmask umask(0);
  Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  // Uses stat with 07777 because perms::all covers the nine permission bits and would hide the
  // special ones looked for here.
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0u;
  };
  EXPECT_EQ(mode(into / "Scripts"), 0755u);
  EXPECT_EQ(mode(into / "Scripts/run.sh"), 0755u);
  // 01777 loses its sticky bit and also the write permission for group and others, which leaves
  // 0755.
  EXPECT_EQ(mode(into / "Locked/inside"), 0755u);
  // The folder ends read-only although a file was written below it, so its mode has to be set
  // after it has been filled.
  EXPECT_EQ(mode(into / "Locked"), 0500u);
  EXPECT_EQ(fileText(into / "Locked/inside/note.txt"), "still here");
  // Gives the owner's write permission back, without which the folder's contents could not be
  // deleted afterwards.
  fs::permissions(into / "Locked", fs::perms::owner_all);
}

// An archive open to all (0777 and 0666 entries, as an edited backup may store them) opens nothing:
// the program's own folders and files stay the user's alone, and the user's documents and folders
// take the saved mode as the file-creation mask lets it be, never writable by the group or others.
TEST(BackupRestore, AnArchiveOpenToAllRestoresNothingOthersMayWrite) {
  TempFolder temp;
  CraftedBackup crafted;
  crafted.members = {{"Orvane/Data/chats/talk.json", "{}"}, {"Scans/letter.txt", "letter"}};
  crafted.modes = {{"Orvane/", 0777},
                   {"Orvane/Data/", 0777},
                   {"Orvane/Data/chats/", 0777},
                   {"Orvane/Data/chats/talk.json", 0666},
                   {"Scans/", 0777},
                   {"Scans/letter.txt", 0666}};
  const fs::path file = writeCraftedBackup(temp / "edited.zip", crafted);
  // With mask 022 a folder's 0777 becomes 0755 and a file's 0666 becomes 0644. Mask 0 would leave
  // both open, yet the same two are expected: write permission for others goes in any case. 027
  // gives 0750 and 0640, and 077 gives 0700 and 0600.
  const struct {
    mode_t umask;
    unsigned folder;  // the user's folder and file, as restored
    unsigned document;
  } cases[] = {{022, 0755, 0644}, {0, 0755, 0644}, {027, 0750, 0640}, {077, 0700, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask));
    const fs::path into = temp / ("restored-" + std::to_string(c.umask));
    {
      // The mask is in force for the restore alone and is put back at the end of the block, before
      // the modes are looked at.
      const ScopedUmask umask(c.umask);
      Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
    }
    // These stay at 0700 under each of the four masks, so the program's folders do not depend on
    // the account's settings.
    for (const char* own : {"Orvane", "Orvane/Data", "Orvane/Data/chats"})
      EXPECT_EQ(permissionsOf(into / own), 0700u) << own;
    EXPECT_EQ(permissionsOf(into / "Orvane/Data/chats/talk.json"), 0600u);
    EXPECT_EQ(permissionsOf(into / "Scans"), c.folder);
    EXPECT_EQ(permissionsOf(into / "Scans/letter.txt"), c.document);
  }
}

// Folders take their saved modes deepest first, so that a folder saved without search permission
// does not keep the folders inside it from theirs. Root passes every permission check: the
// restore runs as another user where it would.
TEST(BackupRestore, AFolderSavedWithoutSearchPermissionStillHasItsInsideSet) {
  TempFolder temp;
  CraftedBackup crafted;
  crafted.members = {{"Sealed/inside/note.txt", "still here"}};
  // 0400 lets the owner list the folder but not reach what is inside. Set too early, it would make
  // the change to "Sealed/inside/" fail.
  crafted.modes = {{"Sealed/", 0400}, {"Sealed/inside/", 0750}};
  const fs::path file = writeCraftedBackup(temp / "edited.zip", crafted);
  const fs::path into = temp / "restored";
  // The findings come back as one text. An empty result means that the body could not be run as
  // such a user, which skips the test and does not fail it.
  const auto seen = asUnprivilegedUser({temp.path()}, [&] {
    const ScopedUmask umask(022);
    Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
    const auto octal = [](mode_t mode) {
      std::ostringstream out;
      out << std::oct << mode;
      return out.str();
    };
    // Read before the next line changes it: to look inside, the folder first needs its search
    // permission back.
    const std::string sealed = octal(permissionsOf(into / "Sealed"));
    fs::permissions(into / "Sealed", fs::perms::owner_all);
    return "Sealed " + sealed + ", inside " + octal(permissionsOf(into / "Sealed/inside")) + ", " +
           fileText(into / "Sealed/inside/note.txt");
  });
  if (!seen) GTEST_SKIP() << "no user without privileges can reach " << temp.path();
  EXPECT_EQ(*seen, "Sealed 400, inside 750, still here");
}

// Unpacked by hand, a backup is as private as the folder was: each entry keeps its mode, what the
// program wrote is the user's alone, and links stay links.
TEST_F(BackupTest, EntriesKeepTheirModesForZipToolsAndUnzip) {
  if (std::system("command -v zipinfo >/dev/null 2>&1 && command -v unzip >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "zipinfo or unzip is not installed";
  lib.write("Private/notes.txt", "mine alone");
  fs::permissions(lib.root() / "Private", fs::perms::owner_all);
  fs::permissions(lib.root() / "Private/notes.txt", fs::perms::owner_read | fs::perms::owner_write);
  // The letter is readable by others while its folder Scans is closed to them, so the modes of a
  // file and its folder have to be stored separately.
  fs::permissions(lib.root() / "Scans/letter.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
  fs::permissions(lib.root() / "Scans", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // A conversation an older version saved readable to all.
  lib.write("Orvane/Data/chats/old.json", "{}");
  // On disk this file is 0644. The table below expects it as -rw-------: what belongs to the
  // program is made private as it goes into the archive.
  fs::permissions(lib.root() / "Orvane/Data/chats/old.json", fs::perms(0644));
  const fs::path file = outside / "backup.zip";
  create(file);

  const fs::path listing = outside / "listing.txt";
  ASSERT_EQ(std::system(("zipinfo '" + file.string() + "' > '" + listing.string() + "'").c_str()), 0);
  std::map<std::string, std::string> modes;  // entry name -> zipinfo's mode text
  std::istringstream lines(fileText(listing));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, field;
    fields >> mode;
    // zipinfo prints seven columns between the mode and the name. The rest of the line is then
    // taken whole, as a name may contain spaces.
    for (int i = 0; i < 7; ++i) fields >> field;
    std::string name;
    std::getline(fields, name);
    // The listing's first and last lines do not begin with a mode text of ten characters and are
    // passed over. The leading space is cut from the name.
    if (mode.size() == 10 && name.size() > 1) modes[name.substr(1)] = mode;
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Medical/Private/", "drwx------"},
      {"Medical/Private/notes.txt", "-rw-------"},
      {"Medical/Scans/", "drwxr-x---"},
      {"Medical/Scans/letter.txt", "-rw-r--r--"},
      {"Medical/shortcut", "lrwxrwxrwx"},
      {"Medical/Orvane/", "drwx------"},
      {"Medical/Orvane/Data/", "drwx------"},
      {"Medical/Orvane/Data/health.sqlite", "-rw-------"},
      {"Medical/Orvane/Data/chats/old.json", "-rw-------"},
      {std::string(Backup::manifestName), "-rw-------"},
  };
  // A name missing from the listing gives an empty mode here and so fails the comparison.
  for (const auto& [name, mode] : expected) EXPECT_EQ(modes[name], mode) << name;

  const fs::path unpacked = outside / "unpacked";
  ASSERT_EQ(std::system(("unzip -q '" + file.string() + "' -d '" + unpacked.string() + "'").c_str()), 0);
  const auto mode = [](const fs::path& path) {
    // symlink_status looks at the entry itself, where status would follow a link to its target.
    return fs::symlink_status(path).permissions() & fs::perms::all;
  };
  const fs::path medical = unpacked / "Medical";
  EXPECT_EQ(mode(medical / "Private"), fs::perms::owner_all);
  EXPECT_EQ(mode(medical / "Private/notes.txt"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(medical / "Scans/letter.txt"),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(mode(medical / "Orvane/Data"), fs::perms::owner_all);
  EXPECT_EQ(mode(medical / "Orvane/Data/health.sqlite"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode(unpacked / Backup::manifestName), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(medical / "shortcut"));
  EXPECT_EQ(fs::read_symlink(medical / "shortcut"), "Scans/letter.txt");
}

TEST_F(BackupTest, ALinkLeavingTheFolderIsNamedAtBackupAndPassedOverByAMerge) {
  TempFolder elsewhere;
  // The target is an absolute path in another temporary folder, so it lies outside the records
  // folder.
  fs::create_symlink(elsewhere.path(), lib.root() / "Kept elsewhere");
  fs::create_directories(lib.root() / "Bad");
  // The target is relative to Bad, so the link names itself.
  fs::create_symlink("loop.pdf", lib.root() / "Bad/loop.pdf");
  const fs::path file = outside / "backup.zip";
  create(file);
  // Searches the progress texts collected by create for a piece of text, wherever in a line it
  // stands.
  const auto said = [&](const std::string& text) {
    return std::find_if(progress.begin(), progress.end(), [&](const std::string& line) {
             return line.find(text) != std::string::npos;
           }) != progress.end();
  };
  EXPECT_TRUE(said("\u201CKept elsewhere\u201D leads outside the records folder"));
  // A link to itself leaves nothing: it is named as the loop it is.
  EXPECT_TRUE(
      said("The link \u201C"
           "Bad/loop.pdf\u201D leads into a loop of links: it is kept in the backup"));
  EXPECT_FALSE(
      said("\u201C"
           "Bad/loop.pdf\u201D leads outside"));
  // The links are removed from the library, so the merge would have to recreate them; had they
  // stayed, they would simply be there already.
  fs::remove(lib.root() / "Kept elsewhere");
  fs::remove(lib.root() / "food-journal");
  fs::remove(lib.root() / "Bad/loop.pdf");
  const auto report = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  // The loop is in both lists, in the order of the paths, and the next check picks it out as a
  // loop.
  EXPECT_EQ(report.linksNotRecreated, (std::vector<std::string>{"Bad/loop.pdf", "Kept elsewhere"}));
  EXPECT_EQ(report.linksInLoops, std::vector<std::string>{"Bad/loop.pdf"});
  EXPECT_FALSE(fs::is_symlink(lib.root() / "Kept elsewhere"));
  // A link passed over does not keep the other missing files from coming back.
  EXPECT_EQ(fileText(lib.root() / "food-journal"), "my own notes");
  EXPECT_TRUE(report.databaseAction.starts_with("index rebuilt;")) << report.databaseAction;
}

TEST_F(BackupTest, MergeKeepsTheNewerAppleHealthDataComparingInstants) {
  struct Case {
    const char* name;
    const char* library;
    const char* backup;
    bool adopted;
  };
  // Compared as text, the two rows written with another offset would come out the wrong way round,
  // since 2024-05-19 sorts before 2024-05-20. In the last row 05:00 at +0200 is 03:00 UTC, the
  // backup's own time, and a tie keeps the library's data.
  const Case cases[] = {
      {"backup newer", "2024-05-01 10:00:00 +0200", "2024-05-20 05:00:00 +0200", true},
      {"library newer", "2024-05-20 05:00:00 +0200", "2024-05-01 10:00:00 +0200", false},
      // 2024-05-19T23:30-04:00 is 03:30 UTC, half an hour after 2024-05-20T05:00+02:00.
      {"library newer, written with another offset", "2024-05-19 23:30:00 -0400", "2024-05-20 05:00:00 +0200",
       false},
      {"backup newer, written with another offset", "2024-05-20 05:00:00 +0200", "2024-05-19 23:30:00 -0400",
       true},
      {"the same instant", "2024-05-20 05:00:00 +0200", "2024-05-20 03:00:00 +0000", false},
  };
  // Replaces the library's export and samples. It is called twice a round: with one sample before
  // the backup is made, and with two afterwards.
  auto holdExport = [&](const char* date, int samples) {
    library.db().execute("DELETE FROM health_imports; DELETE FROM health_samples;");
    library.db().run("INSERT INTO health_imports(file, export_date, mode) VALUES ('export.zip', ?, 'full')",
                     {date});
    for (int i = 0; i < samples; ++i)
      library.db().run(
          "INSERT INTO health_samples(key, type, start_at, value_num) VALUES (?, "
          "'HKQuantityTypeIdentifierHeartRate', '2025-01-01', 60)",
          {i + 1});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holdExport(c.backup, 1);
    const fs::path file = outside / "backup.zip";
    create(file);
    holdExport(c.library, 2);
    const auto report = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
    EXPECT_EQ(report.databaseAction.find("adopted") != std::string::npos, c.adopted) << report.databaseAction;
    // The number of samples tells whose data is there: one came from the backup, two belong to the
    // library.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_samples"), c.adopted ? 1 : 2);
    // The export's date must go with its samples, or the next merge would compare the wrong
    // instant.
    EXPECT_EQ(lib.value("SELECT export_date FROM health_imports"), c.adopted ? c.backup : c.library);
  }
}

TEST_F(BackupTest, TheManifestRecordsTheExportOfTheLatestImportingRun) {
  // A newer export, then an older one imported in full over it, then a run that was skipped.
  library.db().execute(
      "DELETE FROM health_imports;"
      "INSERT INTO health_imports(id, file, export_date, mode) VALUES"
      " (1, 'new.zip', '2024-06-01 10:00:00 +0200', 'full'),"
      " (2, 'old.zip', '2024-01-01 10:00:00 +0100', 'full'),"
      " (3, 'newest.zip', '2024-09-01 10:00:00 +0200', 'skipped');");
  // Run 2 is the last that imported anything, so its date counts, though run 1 has a newer export
  // and run 3 came later.
  EXPECT_EQ(create(outside / "backup.zip").healthExportDate,
            std::optional<std::string>("2024-01-01 10:00:00 +0100"));
}

// The names created in the folders while `body` runs.
template <class F>
std::vector<std::string> namesCreatedDuring(const std::vector<fs::path>& folders, F&& body) {
  // Non-blocking, so that the reading loop ends once the waiting events are used up instead of
  // waiting for more.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // IN_CREATE covers entries made directly in these folders. A file that is created under a
  // temporary name and then renamed is reported under the temporary one.
  for (const fs::path& folder : folders) ::inotify_add_watch(watch, folder.c_str(), IN_CREATE);
  body();
  std::vector<std::string> names;
  // Aligned for the event structure, because the loop reads the events in place.
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) names.emplace_back(event->name);
      // Events differ in length: a fixed head, then len bytes for the name with its padding, and
      // the next event follows right after.
      at += sizeof(inotify_event) + event->len;
    }
  ::close(watch);
  return names;
}

// Points a folder variable (the temporary folder, the data folder) elsewhere while it lives.
struct EnvironmentVariable {
  EnvironmentVariable(const char* name, const fs::path& folder) : name(name) {
    // Kept as a copy, because the setenv below may change the memory that getenv's pointer refers
    // to.
    if (const char* value = std::getenv(name)) saved = value;
    ::setenv(name, folder.c_str(), 1);
  }
  // A variable that was not set before is removed again; setting it to an empty text would not be
  // the same.
  ~EnvironmentVariable() {
    if (saved)
      ::setenv(name, saved->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Holds the pointer alone, so the name has to outlive the object, as the literals used in these
  // tests do.
  const char* name;
  std::optional<std::string> saved;
};

TEST_F(BackupTest, AnEncryptedMergeAttachesTheBackupDatabaseFromMemory) {
  Backup::Options options;
  options.password = "pw";
  const fs::path file = outside / "backup.zip.age";
  create(file, options);
  // Removes the row from the library, so that the count at the end proves the backup's database
  // was really read.
  library.db().execute("DELETE FROM health_glucose_meals;");
  TempFolder temporary;
  const EnvironmentVariable variable("TMPDIR", temporary.path());
  // The temporary folder and the data folder are both watched: the two likely places for a
  // decrypted database to be written.
  const auto created = namesCreatedDuring({temporary.path(), library.paths().dataDir()}, [&] {
    Backup::restore(file, "pw", Backup::MergeInto{&library}, {});
  });
  // Only the copy of the library's own database is written (under a temporary name until it is
  // kept); the backup's stays in memory.
  for (const std::string& name : created) {
    if (name.starts_with(".orvane-restore-") &&
        (name.ends_with(".sqlite") || name.ends_with(".sqlite-journal")))
      continue;
    // Looks for the program's own prefixes, with and without the dot, so that files made by others
    // in these folders do not matter.
    EXPECT_FALSE(name.starts_with("orvane-") || name.starts_with(".orvane-")) << name;
  }
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_glucose_meals"), 1);
}

TEST_F(BackupTest, WhatAKilledBackupOrRestoreLeftIsRemovedNextTime) {
  TempFolder temporary;
  const EnvironmentVariable variable("TMPDIR", temporary.path());
  const fs::path dataDir = library.paths().dataDir();
  const auto put = [](const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  // The leftovers lie where different runs would leave them: a snapshot in the data folder, one in
  // the temporary folder, partial archives beside the destination, and a partial file inside the
  // records folder.
  put(dataDir / ".orvane-backup-Ab12Cd/health.sqlite", "snapshot of a killed backup");
  put(temporary / "orvane-backup-Ef34Gh/health.sqlite", "snapshot of an older version");
  put(outside / ".orvane-backup-0123456789ABCDEF.tmp", "partial archive");
  put(outside / ".orvane-backup-FEDCBA9876543210.tmp", "a backup still being written");
  put(lib.root() / "Scans/.orvane-restore-4242-letter.txt", "partial restore");
  put(outside / "own.txt", "not ours");
  // A run still going holds its file.
  const int held = ::open((outside / ".orvane-backup-FEDCBA9876543210.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  // A flock belongs to the open file and not to the process, so the backup run below in this same
  // process still finds the file locked.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  // Proves that the callback got to its end: a changed progress text, or an assertion that leaves
  // the callback early, would otherwise pass unnoticed.
  bool checked = false;
  Backup::Options options;
  options.workFactor = 10;
  Backup::create(library, outside / "backup.zip", options, [&](std::string_view text) {
    // At this text the snapshot has been made and not yet removed, which is the moment to look at
    // it.
    if (text != "Computing checksums\u2026") return;
    // The snapshot of this run lives in a private folder of the data folder.
    std::vector<fs::path> snapshots;
    for (const auto& entry : fs::directory_iterator(dataDir))
      if (entry.path().filename().string().starts_with(".orvane-backup-")) snapshots.push_back(entry.path());
    // One folder means that the killed backup's snapshot is already gone and that this run's own
    // is the one left.
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(fs::status(snapshots[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(snapshots[0] / "health.sqlite").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The older leftover was removed from here, and this run puts no copy of the records into a
    // shared temporary folder.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    checked = true;
  });
  EXPECT_TRUE(checked);
  EXPECT_FALSE(fs::exists(dataDir / ".orvane-backup-Ab12Cd"));
  EXPECT_FALSE(fs::exists(temporary / "orvane-backup-Ef34Gh"));
  EXPECT_FALSE(fs::exists(outside / ".orvane-backup-0123456789ABCDEF.tmp"));
  // The locked archive belongs to a run that is still going and must outlive the tidying.
  EXPECT_TRUE(fs::exists(outside / ".orvane-backup-FEDCBA9876543210.tmp"));
  EXPECT_TRUE(fs::exists(outside / "own.txt"));
  ::close(held);

  // The partial file in Scans is left to a restore: a merge into this library removes it.
  Backup::restore(outside / "backup.zip", std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_FALSE(fs::exists(lib.root() / "Scans/.orvane-restore-4242-letter.txt"));
}

// The folder chooser gives a folder that exists, perhaps one whose parent is read-only or the root
// of a mounted drive: the restore stages inside it and never writes beside it.
TEST_F(BackupTest, ARestoreIntoAFolderThatExistsStagesInsideItAndWritesNothingBeside) {
  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  const fs::path parent = outside / "parent";
  const fs::path into = parent / "chosen";
  fs::create_directories(into);
  Backup::Report report;
  // Watches the parent for new entries, so a staging folder beside the chosen one is noticed even
  // if it is gone again by the end.
  const auto besides = namesCreatedDuring(
      {parent}, [&] { report = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {}); });
  EXPECT_EQ(besides, std::vector<std::string>{});
  // Links that are not recreated are no part of the restored count, so the two together make up
  // the manifest's list.
  EXPECT_EQ(report.restored + std::int64_t(report.linksNotRecreated.size()),
            std::int64_t(manifest.files.size()));
  EXPECT_EQ(fileText(into / "Scans/letter.txt"), "A letter from the clinic.");
  EXPECT_EQ(fs::read_symlink(into / "shortcut"), "Scans/letter.txt");
  for (const auto& entry : fs::recursive_directory_iterator(into))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".orvane-")) << entry.path();

  // A damaged backup leaves such a folder empty, and says so.
  ASSERT_NO_FATAL_FAILURE(writeChanged(file, outside / "changed.zip"));
  const fs::path empty = parent / "empty";
  fs::create_directories(empty);
  std::string message;
  const auto created = namesCreatedDuring({parent}, [&] {
    // Checks the failure under the same watch, as a staging folder might otherwise be made beside
    // the destination on that path alone.
    message = backupErrorOf([&] {
                Backup::restore(outside / "changed.zip", std::nullopt, Backup::NewFolder{empty}, {});
              }).what();
  });
  EXPECT_EQ(created, std::vector<std::string>{});
  EXPECT_TRUE(message.ends_with(" Nothing was restored.")) << message;
  EXPECT_TRUE(fs::is_empty(empty));

  // A file where the folder should be is refused, saying the same.
  std::ofstream(parent / "a file") << "x";
  message = backupErrorOf([&] {
              Backup::restore(file, std::nullopt, Backup::NewFolder{parent / "a file"}, {});
            }).what();
  EXPECT_TRUE(message.ends_with(" Nothing was restored.")) << message;
  // The file that stood in the way keeps its contents.
  EXPECT_EQ(fileText(parent / "a file"), "x");
}

// A destination that can't be written is named, and the backup is not blamed. A folder below a
// file can be made by no one, root included; a read-only folder refuses only where file modes
// hold, so not for root.
TEST_F(BackupTest, ARefusedDestinationIsNamedAndTheBackupNotBlamed) {
  const fs::path file = outside / "backup.zip";
  create(file);
  // An ordinary file used as a path component makes the system answer ENOTDIR, whoever asks.
  const fs::path aFile = outside.writeFile("a file", "x");
  struct Case {
    const char* name;
    fs::path folder;
    std::string says;
  };
  // In the first row the message names the file in the way and not the folder below it that was
  // asked for, as that is the item the user can do something about.
  std::vector<Case> cases = {
      {"a new folder below a file", aFile / "restored",
       "Can't write to " + aFile.string() + " (Not a directory)."},
      {"a file for a folder", aFile, "Can't write to " + aFile.string() + " (Not a directory)."},
  };
  for (const Case& c : cases) {
    const std::string message =
        backupErrorOf([&] { Backup::restore(file, std::nullopt, Backup::NewFolder{c.folder}, {}); }).what();
    EXPECT_EQ(message, c.says + " Nothing was restored.") << c.name;
  }

  // A read-only folder refuses only where file modes hold: as another user when this is root.
  const fs::path readOnly = outside / "read-only";
  fs::create_directories(readOnly);
  const std::string refused = "Can't write to " + readOnly.string() + " (Permission denied).";
  // Both rows expect the read-only folder to be named: in the second it is the parent that
  // refuses, not the new folder.
  const Case readOnlyCases[] = {
      {"an empty folder that is read-only", readOnly, refused},
      {"a new folder in a read-only folder", readOnly / "restored", refused},
  };
  const auto seen = asUnprivilegedUser({outside.path()}, [&] {
    // Set once the body runs as the other user, and undone before it returns so that the folder
    // can be used and deleted again.
    fs::permissions(readOnly, fs::perms(0500));
    std::string messages;
    for (const Case& c : readOnlyCases)
      messages += backupErrorOf([&] {
                    Backup::restore(file, std::nullopt, Backup::NewFolder{c.folder}, {});
                  }).what() +
                  std::string("\n");
    fs::permissions(readOnly, fs::perms::owner_all);
    return messages;
  });
  if (!seen) GTEST_SKIP() << "no user without privileges can reach " << outside.path();
  // Built from the same rows in the same order as the messages above, one line for each.
  std::string expected;
  for (const Case& c : readOnlyCases) expected += c.says + " Nothing was restored.\n";
  EXPECT_EQ(*seen, expected);
}

// What a killed restore into a new folder left is removed by the next one, and a failed restore
// takes away the folders it made for its destination.
TEST_F(BackupTest, ARestoreRemovesWhatAKilledOneLeftAndAFailedOneLeavesNoFolder) {
  const fs::path file = outside / "backup.zip";
  create(file);
  const fs::path damaged = outside / "damaged.zip";
  ASSERT_NO_FATAL_FAILURE(writeChanged(file, damaged));
  const auto put = [](const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  const auto listing = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      names.insert(entry.path().lexically_relative(folder).string());
    return names;
  };
  // leave prepares the base folder as an earlier run would have left it. left lists what may still
  // stand outside the destination afterwards; an empty set means nothing at all.
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> leave;
    const char* destination;
    const fs::path* backup;
    std::set<std::string> left;  // below the base folder, outside the destination
  };
  // The first two rows restore an intact backup over leftovers. The third uses the damaged one,
  // and of "into/two/levels/r" just "into", which was there before, may remain.
  const std::vector<Case> cases = {
      {"the staging folder of a killed restore beside a new folder",
       [&](const fs::path& base) { put(base / ".orvane-restore-Ab12Cd/Scans/letter.txt", "staged"); },
       "restored",
       &file,
       {}},
      {"a partial copy inside a folder that exists",
       [&](const fs::path& base) { put(base / "chosen/Scans/.orvane-restore-0123456789ABCDEF.tmp", "part"); },
       "chosen",
       &file,
       {}},
      {"a failed restore two levels below a folder that exists",
       [&](const fs::path& base) { fs::create_directories(base / "into"); },
       "into/two/levels/r",
       &damaged,
       {"into"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder base;
    c.leave(base.path());
    const fs::path into = base / c.destination;
    if (c.backup == &damaged) {
      EXPECT_THROW(Backup::restore(*c.backup, std::nullopt, Backup::NewFolder{into}, {}), BackupError);
      // The destination was never put in place, so the whole base folder is compared.
      EXPECT_EQ(listing(base.path()), c.left);
      continue;
    }
    Backup::restore(*c.backup, std::nullopt, Backup::NewFolder{into}, {});
    std::set<std::string> left;
    // Keeps the names outside the destination: seen from "restored", ".orvane-restore-Ab12Cd" is
    // "../.orvane-restore-Ab12Cd", while names inside it do not start with "..".
    for (const std::string& name : listing(base.path()))
      if (fs::path(name).lexically_relative(c.destination).native().starts_with("..")) left.insert(name);
    EXPECT_EQ(left, c.left);
    for (const std::string& name : listing(into)) EXPECT_EQ(name.find(".orvane-"), std::string::npos) << name;
    EXPECT_EQ(fileText(into / "Scans/letter.txt"), "A letter from the clinic.");
  }
}

// Runs `body` in a child process that is killed as soon as a progress text begins with `at`.
template <class F>
void killedAt(std::string_view at, F&& body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    try {
      body([at](std::string_view text) {
        // SIGKILL cannot be caught, so neither destructors nor handlers run, and what is on disk
        // at that moment stays as it is.
        if (text.starts_with(at)) ::kill(::getpid(), SIGKILL);
      });
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that finished, or ended with an exception, exits normally and is told apart here.
  // Without this check a changed progress text would leave nothing behind and prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run ended before it was killed";
}

// Everything below `folder`, relative to it.
std::set<std::string> everythingIn(const fs::path& folder) {
  // Links are listed but not entered, which is how the recursive iterator works unless told
  // otherwise.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(entry.path().lexically_relative(folder).string());
  return names;
}

TEST_F(BackupTest, WhatAKilledRunLeftIsRemovedAtTheNextStart) {
  TempFolder data;
  // Gives the runs' notes a folder of this test's own, so that the count of notes at the end is
  // not upset by other runs of the program.
  const EnvironmentVariable home("XDG_DATA_HOME", data.path());
  const fs::path dataDir = library.paths().dataDir();
  // Lists the entries with the program's temporary prefix that lie directly in the data folder.
  const auto ours = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dataDir))
      if (entry.path().filename().string().starts_with(".orvane-"))
        names.insert(entry.path().filename().string());
    return names;
  };
  const LibraryPaths paths = library.paths();
  const fs::path file = outside / "backup.zip";
  create(file);

  // A backup killed while it writes its archive: its snapshot and its partial archive stay.
  const fs::path folder = outside / "backups";
  fs::create_directories(folder);
  killedAt("Computing checksums", [&](const Backup::Progress& progress) {
    // The child opens the library for itself, because an SQLite connection must not be carried
    // across a fork.
    auto own = Library::open(paths, false);
    Backup::Options options;
    options.workFactor = 10;
    Backup::create(*own, folder / "b.zip", options, progress);
  });
  // Makes sure that the killed run really left its snapshot, and the next line its archive;
  // otherwise the removal below would have nothing to show.
  EXPECT_EQ(ours().size(), 1u);
  EXPECT_EQ(everythingIn(folder).size(), 1u);

  // A restore into a new folder killed before its first file: its staging folder and the folders
  // made for it stay.
  const fs::path into = outside / "into/two/r";
  killedAt("Restoring 0/", [&](const Backup::Progress& progress) {
    Backup::restore(file, std::nullopt, Backup::NewFolder{into}, progress);
  });
  EXPECT_EQ(everythingIn(outside / "into").size(), 2u);  // "two" and the staging folder in it

  // A run still going keeps its note and what it holds.
  Backup::files::RunNote running;
  const fs::path held = outside / "held/.orvane-restore-FEDCBA9876543210.tmp";
  fs::create_directories(held.parent_path());
  // Notes the folder in which the held file is about to be made.
  running.add(Backup::files::RunNote::Kind::restore, held.parent_path());
  text::UniqueFd holding(::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // The lock marks the file as in use. The removal goes by it, and the file stays for as long as
  // the lock is held.
  ASSERT_TRUE(Backup::files::lockInUse(holding.get()));

  Backup::removeKilledRunLeftovers(dataDir);
  EXPECT_EQ(ours(), std::set<std::string>{});
  EXPECT_EQ(everythingIn(folder), std::set<std::string>{});
  // The staging folder, "two" and "into" itself are all gone, since the killed restore had made
  // each of them.
  EXPECT_FALSE(fs::exists(outside / "into"));
  EXPECT_TRUE(fs::exists(held));
  // The notes of the two killed runs are used up, and the one still held remains.
  EXPECT_EQ(everythingIn(Backup::files::notesFolder()).size(), 1u);
}

TEST_F(BackupTest, ACancelledOrFailedBackupLeavesNothingBesideTheDestination) {
  // The first value chooses between cancelling and failing, and the second is the password, or
  // null for a plain backup.
  for (const auto& c :
       {std::pair<bool, const char*>{true, nullptr}, {false, nullptr}, {true, "pw"}, {false, "pw"}}) {
    const bool cancel = c.first;
    const char* const password = c.second;
    SCOPED_TRACE(std::string(cancel ? "cancelled" : "failed") + (password ? ", encrypted" : ""));
    TempFolder folder;
    std::stop_source stop;
    const auto progress = [&](std::string_view text) {
      // Acts when the archive is being written, the time at which a partial file can exist beside
      // the destination.
      if (!text.starts_with("Writing the backup archive")) return;
      if (cancel)
        stop.request_stop();
      else
        throw BackupError::archive("the disk is full");
    };
    Backup::Options options;
    options.workFactor = 10;
    if (password) options.password = password;
    // The kind of exception is left open, as a cancelled run and a failed one need not end with
    // the same type.
    EXPECT_ANY_THROW(Backup::create(library, folder / "b.zip", options, progress, stop.get_token()));
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

// After a backup that was not made: the older backup at `file` is as it was, alone in its folder.
void expectOlderBackupAlone(const fs::path& file) {
  EXPECT_EQ(fileText(file), "an older backup");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    beside.push_back(entry.path().filename().string());
  // The exact list is compared, so a partial archive under a temporary name would fail the test
  // too.
  EXPECT_EQ(beside, std::vector<std::string>{file.filename().string()});
}

// Whatever the walk of the records folder can't enter, list or look at stops the backup, named,
// and nothing is left beside the destination: an older backup there stays as it was.
TEST_F(BackupTest, WhatTheWalkCannotReadStopsTheBackupNamingEach) {
  lib.write("Medical/docs/locked/report.txt", "behind a locked door");
  lib.write("Medical/docs/odd.txt", "of no kind that can be read");
  struct Case {
    const char* name;
    // Both maps go from the last part of a path to the error that the played file system gives for
    // it.
    std::map<std::string, int> unopenable, unstatable;
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"a folder that can't be entered",
       {{"locked", EACCES}},
       {},
       {"Medical/docs/locked (Permission denied)"}},
      {"an item whose kind can't be read",
       {},
       {{"odd.txt", EIO}},
       {"Medical/docs/odd.txt (Input/output error)"}},
      {"both", {{"locked", EACCES}}, {{"odd.txt", EIO}}, {"Medical/docs/locked (", "Medical/docs/odd.txt ("}},
  };
  const fs::path file = outside / "backup.zip";
  std::ofstream(file) << "an older backup";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::PlayedFileSystemKind played({"ext4"});
    // Set after the library and its files are made, so the played errors meet the backup alone.
    played.unopenable = c.unopenable;
    played.unstatable = c.unstatable;
    const auto error = backupErrorOf([&] { create(file); });
    const std::string message = error.what();
    EXPECT_TRUE(message.starts_with("Backup archive failed: cannot read ")) << message;
    // In the last row both items must be in one message: the walk goes on after the first trouble,
    // so the user can deal with them together.
    for (const std::string& name : c.named) EXPECT_NE(message.find(name), std::string::npos) << message;
    expectOlderBackupAlone(file);
    // The snapshot of the database must be gone as well, although the backup stopped before it
    // could use it.
    for (const auto& entry : fs::directory_iterator(library.paths().dataDir()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".orvane-backup-")) << entry.path();
  }
}

// Folders nested deeper than a path the system accepts: made, read and removed from folder to
// folder.
struct DeepTree {
  // Names of 241 or 242 characters stay below the limit of 255 for one name. Twenty of them with
  // their slashes make 4,850 characters, more than the 4,096 a path may have on Linux.
  static constexpr int depth = 20;
  // The letter and the number make each level's name different, so a level skipped or taken twice
  // would show.
  static std::string piece(int level) {
    return std::string(240, char('a' + level % 26)) + std::to_string(level);
  }

  // The folders below `top`, and the path of the file at their bottom.
  static std::string make(const fs::path& top, std::string_view contents) {
    // Works from one open folder to the next with mkdirat and openat, so that the system is given
    // a single short name at a time.
    text::UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string relative;
    for (int level = 0; level < depth; ++level) {
      const std::string name = piece(level);
      EXPECT_EQ(::mkdirat(at.get(), name.c_str(), 0755), 0) << std::strerror(errno);
      at = text::UniqueFd(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      relative += name + "/";
    }
    const text::UniqueFd file(
        ::openat(at.get(), "report.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    EXPECT_EQ(::write(file.get(), contents.data(), contents.size()), ssize_t(contents.size()));
    return relative + "report.txt";
  }

  static std::optional<std::string> read(const fs::path& top, std::string_view relative) {
    text::UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 0;
    // Goes down one folder for each slash; what follows the last one is the file's name.
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1)
      at = text::UniqueFd(::openat(at.get(), std::string(relative.substr(start, slash - start)).c_str(),
                                   O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    text::UniqueFd file(
        ::openat(at.get(), std::string(relative.substr(start)).c_str(), O_RDONLY | O_CLOEXEC));
    // A folder missing on the way ends here as well, since opening below a descriptor that is not
    // valid fails.
    if (!file.valid()) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    return out;
  }

  // Removes `name` in the folder `dir` and everything below it.
  static void remove(int dir, const char* name) {
    struct stat info {};
    // The entry itself is looked at, without following a link, so that nothing outside the tree is
    // removed. A missing entry is no error, which lets the tidying run after a test that stopped
    // early.
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(info.st_mode)) {
      const int inside = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (DIR* listing = inside < 0 ? nullptr : ::fdopendir(inside)) {
        // The names are collected before anything is deleted, because removing entries while a
        // folder is being read may change what readdir gives.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(listing))
          if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
            names.emplace_back(entry->d_name);
        // The subfolder has to be emptied before the unlinkat below, which removes a folder only
        // when nothing is in it.
        for (const std::string& each : names) remove(::dirfd(listing), each.c_str());
        ::closedir(listing);
      }
    }
    ::unlinkat(dir, name, S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
  }
};

// A file deeper than a path can name is walked, stored, verified and restored like any other.
TEST_F(BackupTest, AFileDeeperThanAPathCanNameIsBackedUpAndRestored) {
  const fs::path into = outside / "restored";
  // Removes both deep trees however the test ends. As a local object it goes before the fixture's
  // folders do, whose removal by path might not reach the bottom.
  struct Removed {
    const fs::path& root;
    const fs::path& into;
    ~Removed() {
      DeepTree::remove(AT_FDCWD, (root / "Deep").c_str());
      DeepTree::remove(AT_FDCWD, into.c_str());
    }
  } removed{lib.root(), into};
  fs::create_directory(lib.root() / "Deep");
  const std::string deep = "Deep/" + DeepTree::make(lib.root() / "Deep", "found at the bottom");
  // Makes sure that the path really is too long; with fewer levels the test would pass without
  // testing anything.
  ASSERT_GT((lib.root() / deep).string().size(), std::size_t(PATH_MAX));

  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  const auto listed = paths(manifest);
  ASSERT_TRUE(listed.count(deep));
  const auto [read, report] = Backup::verify(file, std::nullopt, {});
  EXPECT_EQ(report.failedFiles, std::vector<std::string>{});
  EXPECT_EQ(report.verifiedFiles, std::int64_t(manifest.files.size()));
  Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  // Read by descending from folder to folder, as fileText could not open a path of this length.
  EXPECT_EQ(DeepTree::read(into, deep), "found at the bottom");
}

// A USB stick's FAT or exFAT keeps no modes: the kernel's drivers refuse a mode change (EPERM),
// FUSE ones may lack it (ENOSYS). A restore lands there all the same, byte for byte, in both of its
// forms. Where the file system keeps modes, a file that can't be made private is not restored.
TEST_F(BackupTest, ARestoreLandsWhereTheFileSystemKeepsNoModes) {
  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  // Tells whether an item was restored as the manifest describes it: a link by its target, a file
  // by the SHA-256 of its bytes. A path that is not in the manifest counts as not landed.
  const auto landed = [&](const fs::path& into, const std::string& path) {
    for (const Backup::FileEntry& entry : manifest.files) {
      if (entry.path != path) continue;
      if (entry.symlinkTarget) return fs::read_symlink(into / path).string() == *entry.symlinkTarget;
      text::Sha256 hash;
      const std::string bytes = fileText(into / path);
      hash.add(bytes.data(), bytes.size());
      return hash.hexDigest() == entry.sha256;
    }
    return false;
  };
  struct Case {
    fixtures::FileSystemKind kind;
    bool lands;
  };
  // The first and last rows refuse a mode change with the same EPERM. What differs is the kind of
  // file system: where modes are not kept the refusal is borne, on ext4 it stops the restore.
  const std::vector<Case> cases = {
      {{"vfat, mode changes refused", 0, 0, 0, 0, true, EPERM}, true},
      {{"FAT through FUSE, no mode changes", EOPNOTSUPP, EPERM, EINVAL, 0, true, ENOSYS}, true},
      {{"exFAT, not supported", 0, 0, 0, 0, true, EOPNOTSUPP}, true},
      {{"ext4, mode change refused", 0, 0, 0, 0, false, EPERM}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind.name);
    const fs::path into = outside / c.kind.name;
    // Two files are taken out of the library so that the merge has something to bring back. This
    // is done before the played file system takes effect.
    fs::remove(lib.root() / "food-journal");
    fs::remove(lib.root() / "Scans/letter.txt");
    const fixtures::PlayedFileSystemKind played(c.kind);
    if (!c.lands) {
      const auto error =
          backupErrorOf([&] { Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {}); });
      EXPECT_EQ(error.kind(), BackupError::Kind::cannotWrite) << error.what();
      EXPECT_NE(std::string(error.what()).find("Operation not permitted"), std::string::npos) << error.what();
      // The refusal leaves no destination folder with files in it that others might read.
      EXPECT_FALSE(fs::exists(into));
      const auto merge =
          backupErrorOf([&] { Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {}); });
      EXPECT_EQ(merge.kind(), BackupError::Kind::cannotWrite) << merge.what();
      // The merge is refused as well, and the missing file is not left behind with the wrong mode.
      EXPECT_FALSE(fs::exists(lib.root() / "food-journal"));
    } else {
      const auto report = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
      EXPECT_EQ(report.restored,
                std::int64_t(manifest.files.size()) - std::int64_t(report.linksNotRecreated.size()));
      for (const Backup::FileEntry& entry : manifest.files) {
        // Links that were passed over have nothing on disk to compare.
        if (std::count(report.linksNotRecreated.begin(), report.linksNotRecreated.end(), entry.path))
          continue;
        EXPECT_TRUE(landed(into, entry.path)) << entry.path;
      }
      const auto merged = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
      // The two files removed at the start of the round.
      EXPECT_EQ(merged.restored, 2);
      EXPECT_TRUE(landed(lib.root(), "food-journal"));
      EXPECT_TRUE(landed(lib.root(), "Scans/letter.txt"));
    }
    // Puts the two files back as the fixture made them, so that the next round starts from the
    // same library.
    lib.write("food-journal", "my own notes");
    lib.write("Scans/letter.txt", "A letter from the clinic.");
  }
}

// The kinds of file system that keep no modes: a restore onto them may not make its files private.
TEST(BackupRestore, TheFileSystemsOfSticksAreKnownToKeepNoModes) {
  struct Case {
    const char* name;
    unsigned long magic;
    const char* mounted;
    bool keepsModes;
  };
  // The magic number alone does not decide: the three FUSE rows share one, and sshfs keeps modes
  // while the other two do not. The type under which the file system is mounted has to be looked
  // at as well.
  const std::vector<Case> cases = {
      {"vfat", 0x4d44, "vfat", false},
      {"msdos", 0x4d44, "msdos", false},
      {"exfat", 0x2011BAB0, "exfat", false},
      {"ntfs3", 0x5346544e, "ntfs3", false},
      {"cifs", 0xFF534D42, "cifs", false},
      {"exFAT through FUSE", 0x65735546, "fuseblk", false},
      {"FAT through FUSE", 0x65735546, "fuse.fusefat", false},
      {"ext4", 0xEF53, "ext4", true},
      {"tmpfs", 0x01021994, "tmpfs", true},
      {"btrfs", 0x9123683E, "btrfs", true},
      {"sshfs through FUSE", 0x65735546, "fuse.sshfs", true},
  };
  for (const Case& c : cases) EXPECT_EQ(text::kindKeepsModes(c.magic, c.mounted), c.keepsModes) << c.name;
}

// A backup made by the earlier version marked every name that is valid UTF-8 as such, control
// characters and all, which the ZIP reader refuses: such a backup opens, verifies and restores
// byte for byte all the same, plain or encrypted, and its paths are still checked.
TEST_F(BackupTest, ABackupOfTheEarlierVersionOpensVerifiesAndRestores) {
  // Nine of the ten names have a control character or DEL in them; the tenth is not valid UTF-8
  // and so would not have been marked.
  const std::vector<std::string> names = {
      "Esc\x1b[31mred.pdf", "one\x01.txt",  "bell\x07.txt", "del\x7f.txt",     "tab\tname.txt",
      "line\nfeed.txt",     "cr\rname.txt", "unit\x1f",     "Latin M\xFC.txt", "ctl\x02 folder/in\x1b.txt",
  };
  for (const std::string& name : names) lib.write("Names/" + name, "contents of " + name);
  fs::create_symlink("Esc\x1b[31mred.pdf", lib.root() / "Names/link\x1b");
  const fs::path made = outside / "made.zip";
  const auto manifest = create(made);
  const fs::path file = outside / "earlier.zip";
  // The archive is written as usual and its name marks are then changed, so the contents and the
  // manifest are the same as in the original.
  std::ofstream(file, std::ios::binary) << fixtures::markedAsEarlierWriter(fileText(made));
  // If no mark had been changed, the rest would merely repeat the ordinary round trip.
  ASSERT_NE(fileText(file), fileText(made));

  EXPECT_EQ(Backup::readManifest(file, std::nullopt), manifest);
  EXPECT_NO_THROW(Backup::checkReadable(file, std::nullopt, manifest));
  const auto [read, report] = Backup::verify(file, std::nullopt, {});
  EXPECT_EQ(report.failedFiles, std::vector<std::string>{});
  EXPECT_EQ(report.verifiedFiles, std::int64_t(manifest.files.size()));
  const fs::path into = outside / "restored";
  Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  for (const std::string& name : names)
    EXPECT_EQ(fileText(into / "Names" / name), "contents of " + name) << name;
  EXPECT_EQ(fs::read_symlink(into / "Names/link\x1b"), "Esc\x1b[31mred.pdf");
  // One file with a control character in its name is removed, so the merge too has to find such a
  // member.
  fs::remove(lib.root() / "Names" / names[1]);
  const auto merged = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_EQ(merged.restored, 1);
  EXPECT_EQ(fileText(lib.root() / "Names" / names[1]), "contents of " + names[1]);

  TempFolder temp;
  // The encrypted form is built by hand with the marks set before sealing, as they cannot be
  // changed in a sealed file.
  CraftedBackup sealed{{{"Esc\x1b[31mred.pdf", "red"}, {"d/bell\x07.txt", "bell"}}, "pw"};
  sealed.earlierWriter = true;
  const fs::path encrypted = writeCraftedBackup(temp / "sealed.zip.age", sealed);
  const auto [sealedManifest, sealedReport] = Backup::verify(encrypted, "pw", {});
  EXPECT_EQ(sealedReport.verifiedFiles, 2);
  Backup::restore(encrypted, "pw", Backup::NewFolder{temp / "out"}, {});
  EXPECT_EQ(fileText(temp / "out/d/bell\x07.txt"), "bell");

  // Such names are looked up by their bytes, and this shows that the way around the ZIP reader
  // does not get around the check of paths.
  CraftedBackup climbing{{{"../outside\x1b.txt", "out"}}};
  climbing.earlierWriter = true;
  const fs::path hostile = writeCraftedBackup(temp / "climbing.zip", climbing);
  const auto error =
      backupErrorOf([&] { Backup::restore(hostile, std::nullopt, Backup::NewFolder{temp / "in"}, {}); });
  EXPECT_EQ(error.kind(), BackupError::Kind::unsafePath) << error.what();
  EXPECT_FALSE(fs::exists(temp / "outside\x1b.txt"));
}

// A pipe, a device or a folder chosen as a backup is refused at once, saying what it is: nothing
// waits for a writer that never comes.
TEST(BackupRestore, OnlyARegularFileIsOpenedAsABackup) {
  TempFolder temp;
  const fs::path pipe = temp / "x.zip";
  // Opening a pipe for reading normally waits until somebody opens it for writing, and here nobody
  // does.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* name;
    fs::path file;
    std::string says;
  };
  // The expected text names what was found. /dev/zero opens without waiting but has no end, so
  // reading it through would not finish.
  const std::vector<Case> cases = {
      {"a pipe", pipe, "That isn't an Orvane backup: it is a pipe, not a file."},
      {"a device", "/dev/zero", "That isn't an Orvane backup: it is a device, not a file."},
      {"a folder", temp.path(), "That isn't an Orvane backup: it is a folder, not a file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> messages;
    bool done = false;
    // The calls run in a thread of their own, because one that waited for a writer would otherwise
    // hold up the whole test run.
    std::thread opener([&] {
      std::vector<std::string> seen;
      // isEncrypted is expected to answer no for such a file and not to throw, while the three
      // calls after it give errors.
      seen.push_back(Backup::isEncrypted(c.file) ? "encrypted" : "not encrypted");
      seen.push_back(backupErrorOf([&] { Backup::readManifest(c.file, std::nullopt); }).what());
      seen.push_back(backupErrorOf([&] { Backup::verify(c.file, std::nullopt, {}); }).what());
      seen.push_back(backupErrorOf([&] {
                       Backup::restore(c.file, std::nullopt, Backup::NewFolder{temp / "in"}, {});
                     }).what());
      const std::lock_guard lock(mutex);
      // The texts are handed over under the lock together with the flag, so the waiting side sees
      // both or neither.
      messages = std::move(seen);
      done = true;
      answered.notify_all();
    });
    bool inTime = false;
    {
      std::unique_lock lock(mutex);
      // The flag is passed as a condition, so neither a spurious wake-up nor an answer given
      // before the wait began is misread.
      inTime = answered.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    // An open that waits on the pipe is let go by a writer, so that the test ends either way.
    while (!inTime) {
      // Opened for writing without waiting, a pipe gives an error while no reader is there and
      // lets a waiting reader go on otherwise. As several calls may wait one after another, this
      // is repeated until the thread is done.
      const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      std::unique_lock lock(mutex);
      if (answered.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) break;
    }
    // Joined before the checks, because a thread still running when its object is destroyed would
    // end the program.
    opener.join();
    EXPECT_TRUE(inTime) << "an open waited on " << c.name;
    // Guards the four lookups by index that follow.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0], "not encrypted");
    EXPECT_EQ(messages[1], c.says);
    EXPECT_EQ(messages[2], c.says);
    EXPECT_EQ(messages[3], c.says);
  }
}

// A finished backup is read back before it is called made: one that the disk gives back otherwise
// than it was written is not kept, and the older backup at the destination stays.
TEST_F(BackupTest, ABackupThatReadsBackDamagedIsNotKept) {
  struct Case {
    const char* name;
    std::optional<std::string> password;
    // Changes the archive through its open descriptor, as a failing disk would, without an error
    // reaching the writer.
    std::function<void(int fd)> loses;
  };
  const auto size = [](int fd) {
    struct stat info {};
    ::fstat(fd, &info);
    return info.st_size;
  };
  // Cutting 30 bytes or zeroing the last 200 spoils the plain archive's end record. For the
  // encrypted one the cut takes part of the last sealed block.
  const std::vector<Case> cases = {
      {"its end lost", std::nullopt, [&](int fd) { ASSERT_EQ(::ftruncate(fd, size(fd) - 30), 0); }},
      {"its end zeroed", std::nullopt,
       [&](int fd) {
         const std::string zeros(200, '\0');
         ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), size(fd) - 200), 200);
       }},
      {"encrypted, its end lost", "pw", [&](int fd) { ASSERT_EQ(::ftruncate(fd, size(fd) - 30), 0); }},
  };
  const fs::path file = outside / "backup.zip";
  std::ofstream(file) << "an older backup";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::PlayedFileSystemKind played({"a disk that loses writes"});
    // The loss happens at the sync, after the writer has handed over its bytes, so just reading
    // the archive back can reveal it.
    played.beforeSync = c.loses;
    Backup::Options options;
    options.password = c.password;
    const auto error = backupErrorOf([&] { create(file, options); });
    EXPECT_TRUE(
        std::string(error.what()).find("the finished backup can't be read back, so it was not kept") !=
        std::string::npos)
        << error.what();
    // The new archive must not have taken the place of the old one before the check, or a bad disk
    // would cost the user both.
    expectOlderBackupAlone(file);
  }
}

TEST(ZipWriter, Zip64RecordsReadBack) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  TempFolder temp;
  const fs::path file = temp / "z.zip";
  // The writer gets a function to hand its bytes to, so the file is opened and closed by this
  // test.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    // With the last argument set, ZIP64 records are written for these small members too, so the
    // large-file form is tested without a file of 4 GiB.
    ZipWriter zip(
        [fd](const char* data, std::size_t size) { ASSERT_EQ(::write(fd, data, size), ssize_t(size)); },
        true);
    // The third argument asks for compression: the long run of equal bytes is compressed, and
    // "b.jpg" is stored as it is.
    zip.addBytes("a.txt", std::string(100000, 'a'), true, 0);
    zip.addBytes("b.jpg", "stored", false, 0);
    zip.addSymlink("l", "a.txt", 0);
    // Writes the table of contents, without which no reader finds the members, and so has to come
    // before the descriptor is closed.
    zip.finish();
  }
  ::close(fd);
  EXPECT_EQ(std::system(("unzip -tq '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
  // The program's own reader is tried as well as unzip, as the two might not agree on ZIP64
  // records.
  Backup::Archive archive(file, std::nullopt);
  EXPECT_EQ(archive.readAll("a.txt", 1 << 20), std::string(100000, 'a'));
  EXPECT_EQ(archive.readAll("b.jpg", 100), "stored");
  EXPECT_TRUE(archive.entry("l").isLink);
  // Asking for an unknown name gives an entry marked as not existing and does not throw.
  EXPECT_FALSE(archive.entry("missing").exists);
}

}  // namespace
}  // namespace orvane
