#include "core/backup/backup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "core/backup/backup_archive.h"
#include "core/backup/zip_writer.h"
#include "core/store/database.h"
#include "tests/support/library_builder.h"
#include "tests/support/library_test.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace orvane::fixtures;
using Backup::BackupError;

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

template <class F>
BackupError backupErrorOf(F&& body) {
  try {
    body();
  } catch (const BackupError& e) {
    return e;
  }
  ADD_FAILURE() << "no BackupError";
  return BackupError::notABackup();
}

TEST(BackupTexts, ReportAndErrorsReadAsWritten) {
  Backup::Report report;
  report.restored = 1;
  report.skippedSame = 2;
  EXPECT_EQ(report.description(), "Restored 1 files, 2 already present");
  report.conflicts = {"a", "b", "c", "d", "e"};
  EXPECT_EQ(report.description(),
            "Restored 1 files, 2 already present, 5 kept as-is because they differ (a, b, c, d, e)");
  report.conflicts.push_back("f");
  report.databaseAction = "restored with the files";
  EXPECT_EQ(report.description(),
            "Restored 1 files, 2 already present, 6 kept as-is because they differ (a, b, c, d, e\u2026). "
            "Database: "
            "restored with the files");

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
  manifest.files = {{"a.pdf", 10, std::string(64, 'a'), std::nullopt}, {"link", 0, "", "a.pdf"}};
  manifest.totalBytes = 10;
  const std::string text = JSONConvention::encode(manifest);
  EXPECT_NE(text.find("\"created_at\": \"2025-03-01T09:30:00Z\""), std::string::npos);
  EXPECT_NE(text.find("\"symlink_target\": \"a.pdf\""), std::string::npos);
  EXPECT_EQ(text.find("health_export_date"), std::string::npos);
  EXPECT_EQ(JSONConvention::decode<Backup::Manifest>(text), manifest);

  auto json = nlohmann::json::parse(text);
  json["format"] = 2;
  EXPECT_EQ(Backup::Manifest::fromJSON(json).format, 2);
  json.erase("pages");
  EXPECT_THROW(Backup::Manifest::fromJSON(json), JSONDecodeError);
}

TEST(BackupPaths, SafeURLRefusesEscapes) {
  TestLibrary lib;
  const fs::path root = lib.root();
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "a/..", "."}) {
    EXPECT_EQ(backupErrorOf([&] { Backup::safeURL(bad, root); }).kind(), BackupError::Kind::unsafePath)
        << bad;
  }
  EXPECT_THROW(Backup::safeURL(std::string_view("a\0b", 3), root), BackupError);
  EXPECT_EQ(Backup::safeURL("a//b.pdf", root), fs::weakly_canonical(root) / "a/b.pdf");
  // A root reached through a link still takes paths below it.
  fs::create_symlink(root, root.parent_path() / "alias");
  EXPECT_EQ(Backup::safeURL("x/y", root.parent_path() / "alias"), fs::weakly_canonical(root) / "x/y");
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib.write("Scans/letter.txt", "A letter from the clinic.");
    lib.write("Scans/picture.jpg", std::string(5000, 'j'));
    lib.write("food-journal", "my own notes");
    lib.write("Imaging/Report.PDF", "%PDF report");
    lib.write("Imaging/CT 2024/DICOMDIR", "disc index");
    lib.write("Imaging/CT 2024/series/IM0001", "DICM pixels");
    lib.write("Health/export.zip", "zip bytes");
    lib.write("Orvane/Data/health.sqlite-journal", "journal");
    lib.write(".DS_Store", "finder");
    fs::create_symlink("Scans/letter.txt", lib.root() / "shortcut");
    fs::create_symlink("nowhere/missing.txt", lib.root() / "dangling");
    library.db().execute(
        "INSERT INTO health_imports(file, export_date) VALUES ('export.zip', '2025-02-01 10:00:00 +0100');"
        "INSERT INTO health_samples(key, type, start_at, value_num) VALUES (1, "
        "'HKQuantityTypeIdentifierHeartRate', "
        "'2025-01-01', 60);"
        "INSERT INTO health_glucose_meals(sample_key, meal_time) VALUES (7, 'fasting');"
        "INSERT INTO manual_imports(file, readings) VALUES ('log.csv', 1);"
        "INSERT INTO manual_measurements(date, name, value, source_file) VALUES ('2025-01-02', 'Weight', 70, "
        "'log.csv');");
  }

  Backup::Manifest create(const fs::path& to, Backup::Options options = {}) {
    options.workFactor = 10;
    return Backup::create(library, to, options,
                          [this](std::string_view text) { progress.emplace_back(text); });
  }

  std::set<std::string> paths(const Backup::Manifest& manifest) {
    std::set<std::string> out;
    for (const auto& f : manifest.files) out.insert(f.path);
    return out;
  }

  TestLibrary lib;
  Library& library = lib.library();
  TempFolder outside;
  std::vector<std::string> progress;
};

TEST_F(BackupTest, CreatesAZipThatVerifiesAndRestoresIntoANewFolder) {
  const fs::path file = outside / "backup.zip";
  const auto manifest = create(file);
  EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  const auto listed = paths(manifest);
  for (const char* expected : {"Scans/letter.txt", "Scans/picture.jpg", "food-journal", "Imaging/Report.PDF",
                               "Imaging/CT 2024/series/IM0001", "Health/export.zip", "shortcut", "dangling",
                               "Orvane/Data/health.sqlite"})
    EXPECT_TRUE(listed.count(expected)) << expected;
  for (const char* left : {"Orvane/Data/health.sqlite-journal", ".DS_Store"})
    EXPECT_FALSE(listed.count(left)) << left;
  EXPECT_TRUE(std::is_sorted(manifest.files.begin(), manifest.files.end(),
                             [](const auto& a, const auto& b) { return a.path < b.path; }));
  std::int64_t total = 0;
  for (const auto& f : manifest.files) total += f.symlinkTarget ? 0 : f.size;
  EXPECT_EQ(manifest.totalBytes, total);
  EXPECT_EQ(manifest.healthSamples, 1);
  EXPECT_EQ(manifest.healthExportDate, std::optional<std::string>("2025-02-01 10:00:00 +0100"));
  EXPECT_FALSE(Backup::isEncrypted(file));

  // Any unzip tool reads it.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tq '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
  }

  const auto [read, report] = Backup::verify(file, std::nullopt, {});
  EXPECT_EQ(read, manifest);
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
  EXPECT_EQ(snapshot->scalar("SELECT COUNT(*) FROM health_samples"), 1);

  // A second restore over it finds everything already there.
  const auto again = Backup::restore(file, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_EQ(again.restored, 0);
  EXPECT_EQ(again.skippedSame, std::int64_t(manifest.files.size()));
}

TEST_F(BackupTest, OptionsLeaveOutImagingAndTheHealthExport) {
  Backup::Options options;
  options.includeImaging = false;
  options.includeHealthExport = false;
  const auto listed = paths(create(outside / "small.zip", options));
  EXPECT_TRUE(listed.count("Imaging/Report.PDF"));
  EXPECT_FALSE(listed.count("Imaging/CT 2024/series/IM0001"));
  EXPECT_FALSE(listed.count("Health/export.zip"));
  EXPECT_TRUE(listed.count("food-journal"));
}

TEST_F(BackupTest, RefusesBeforeAnyWork) {
  Backup::Options empty;
  empty.password = "";
  EXPECT_EQ(backupErrorOf([&] { create(outside / "x.zip", empty); }).kind(),
            BackupError::Kind::emptyPassword);
  EXPECT_EQ(backupErrorOf([&] { create(lib.root() / "Backups/x.zip"); }).kind(),
            BackupError::Kind::destinationInsideLibrary);
  fs::create_symlink(lib.root() / "Scans", outside / "into-library");
  EXPECT_EQ(backupErrorOf([&] { create(outside / "into-library/x.zip"); }).kind(),
            BackupError::Kind::destinationInsideLibrary);
  EXPECT_FALSE(fs::exists(outside / "x.zip"));
}

TEST_F(BackupTest, EncryptedBackupNeedsItsPassword) {
  Backup::Options options;
  options.password = "s3cret-š";
  const fs::path file = outside / "backup.zip.age";
  const auto manifest = create(file, options);
  EXPECT_TRUE(manifest.encrypted);
  EXPECT_TRUE(Backup::isEncrypted(file));
  // Names and contents are hidden.
  const std::string bytes = fileText(file);
  EXPECT_EQ(bytes.find("letter.txt"), std::string::npos);
  EXPECT_EQ(bytes.find("Orvane Backup"), std::string::npos);

  EXPECT_EQ(backupErrorOf([&] { Backup::verify(file, "wrong", {}); }).kind(),
            BackupError::Kind::wrongPassword);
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
  // The picture is stored uncompressed, so its bytes can be changed in place.
  std::string bytes = fileText(file);
  const std::size_t at = bytes.find(std::string(5000, 'j'));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'k';
  std::ofstream(outside / "changed.zip", std::ios::binary) << bytes;
  const auto [manifest, report] = Backup::verify(outside / "changed.zip", std::nullopt, {});
  EXPECT_EQ(report.failedFiles, std::vector<std::string>{"Scans/picture.jpg"});
  EXPECT_EQ(report.verifiedFiles + 1, std::int64_t(manifest.files.size()));
  const auto error = backupErrorOf(
      [&] { Backup::restore(outside / "changed.zip", std::nullopt, Backup::NewFolder{outside / "r"}, {}); });
  EXPECT_EQ(error.kind(), BackupError::Kind::verifyFailed);
  EXPECT_EQ(error.paths(), std::vector<std::string>{"Scans/picture.jpg"});
  EXPECT_FALSE(fs::exists(outside / "r/Scans/picture.jpg"));
}

// An archive made by hand with a manifest that tries to climb out of the destination.
fs::path craftedArchive(const fs::path& file, const std::vector<Backup::FileEntry>& entries,
                        const std::vector<std::pair<std::string, std::string>>& contents) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ZipWriter zip(
      [fd](const char* data, std::size_t size) { EXPECT_EQ(::write(fd, data, size), ssize_t(size)); });
  Backup::Manifest manifest;
  manifest.files = entries;
  for (auto& entry : manifest.files) {
    if (entry.symlinkTarget) {
      zip.addSymlink("Medical/" + entry.path, *entry.symlinkTarget, 0);
    } else {
      std::string body;
      for (const auto& [name, text] : contents)
        if (name == entry.path) body = text;
      entry.sha256 = zip.addBytes("Medical/" + entry.path, body, false, 0).sha256;
    }
  }
  zip.addBytes(Backup::manifestName, JSONConvention::encode(manifest), true, 0);
  zip.finish();
  ::close(fd);
  return file;
}

TEST(BackupRestore, CraftedLinksCannotCarryFilesOutside) {
  TempFolder temp;
  const fs::path archive = craftedArchive(
      temp / "evil.zip", {{"y", 0, "", "."}, {"z", 0, "", "y/.."}, {"z/x", 0, "", std::nullopt}},
      {{"z/x", "escaped?"}});
  const fs::path into = temp / "dest/inner";
  const auto report = Backup::restore(archive, std::nullopt, Backup::NewFolder{into}, {});
  EXPECT_FALSE(fs::exists(temp / "dest/x"));
  EXPECT_EQ(fileText(into / "z/x"), "escaped?");
  EXPECT_TRUE(fs::is_symlink(into / "y"));
  EXPECT_EQ(report.conflicts, std::vector<std::string>{"z"});

  // A link whose target climbs out is refused, and so is a path with "..", before anything is written.
  for (const auto& entries : std::vector<std::vector<Backup::FileEntry>>{
           {{"a", 0, "", std::nullopt}, {"up", 0, "", "../outside"}},
           {{"a", 0, "", std::nullopt}, {"abs", 0, "", "/etc"}},
           {{"a", 0, "", std::nullopt}, {"../evil", 0, "", std::nullopt}}}) {
    TempFolder dest;
    const fs::path crafted = craftedArchive(dest / "c.zip", entries, {{"a", "a"}, {"../evil", "evil"}});
    EXPECT_EQ(backupErrorOf([&] {
                Backup::restore(crafted, std::nullopt, Backup::NewFolder{dest / "d"}, {});
              }).kind(),
              BackupError::Kind::unsafePath);
    EXPECT_FALSE(fs::exists(dest / "evil"));
    EXPECT_FALSE(fs::is_symlink(dest / "d/up"));
  }
}

TEST_F(BackupTest, MergeRestoreCopiesWhatIsMissingAndMergesTheDatabase) {
  const fs::path file = outside / "backup.zip";
  create(file);
  // After the backup: one file lost, one changed, and the database's extra data gone.
  fs::remove(lib.root() / "food-journal");
  lib.write("Scans/letter.txt", "Changed since.");
  library.db().execute(
      "DELETE FROM health_imports; DELETE FROM health_samples; DELETE FROM manual_imports;"
      "DELETE FROM manual_measurements; INSERT INTO health_glucose_meals(sample_key, meal_time) VALUES (8, "
      "'after_meal');");

  const auto report = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_EQ(fileText(lib.root() / "food-journal"), "my own notes");
  EXPECT_EQ(fileText(lib.root() / "Scans/letter.txt"), "Changed since.");
  EXPECT_EQ(report.conflicts, std::vector<std::string>{"Scans/letter.txt"});
  EXPECT_EQ(report.restored, 1);
  EXPECT_TRUE(
      report.databaseAction.starts_with("index rebuilt; Apple Health data from the backup (export "
                                        "2025-02-01) adopted; previous database kept as "
                                        "health.pre-restore-"))
      << report.databaseAction;
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_samples"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_glucose_meals"), 2);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_measurements"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_imports"), 1);

  // A second merge right away keeps its own copy of the database and adds nothing twice.
  const auto again = Backup::restore(file, std::nullopt, Backup::MergeInto{&library}, {});
  EXPECT_TRUE(again.databaseAction.starts_with("index rebuilt; current Apple Health data kept"))
      << again.databaseAction;
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_measurements"), 1);
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(library.paths().dataDir()))
    copies += entry.path().filename().string().starts_with("health.pre-restore-");
  EXPECT_EQ(copies, 2);
}

TEST(ZipWriter, Zip64RecordsReadBack) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip is not installed";
  TempFolder temp;
  const fs::path file = temp / "z.zip";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    ZipWriter zip(
        [fd](const char* data, std::size_t size) { ASSERT_EQ(::write(fd, data, size), ssize_t(size)); },
        true);
    zip.addBytes("a.txt", std::string(100000, 'a'), true, 0);
    zip.addBytes("b.jpg", "stored", false, 0);
    zip.addSymlink("l", "a.txt", 0);
    zip.finish();
  }
  ::close(fd);
  EXPECT_EQ(std::system(("unzip -tq '" + file.string() + "' >/dev/null 2>&1").c_str()), 0);
  Backup::Archive archive(file, std::nullopt);
  EXPECT_EQ(archive.readAll("a.txt", 1 << 20), std::string(100000, 'a'));
  EXPECT_EQ(archive.readAll("b.jpg", 100), "stored");
  EXPECT_TRUE(archive.entry("l").isLink);
  EXPECT_FALSE(archive.entry("missing").exists);
}

}  // namespace
}  // namespace orvane
