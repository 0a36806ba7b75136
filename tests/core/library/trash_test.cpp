#include <sys/stat.h>
#include <sys/vfs.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/store/json_convention.h"
#include "core/text/atomic_file.h"
#include "tests/core/library/management_fixture.h"
#include "tests/core/library/trash_environment.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::trashEnvironment;

std::string contentOf(const fs::path& file) {
  return text::readFile(file).value_or("<none>");
}

class TrashTest : public fixtures::ManagementTest {
 protected:
  std::int64_t rowsOf(const std::string& id) {
    return lib.count(
        "SELECT (SELECT COUNT(*) FROM documents WHERE id = ?1) + (SELECT COUNT(*) FROM search WHERE doc_id = "
        "?1)",
        {id});
  }
};

TEST_F(TrashTest, FileAndRecordFolderGoToTheTrashAndTheRowsGo) {
  lib.write("Scans/visit.pdf", "visit letter");
  library.scan();
  const std::string id = fixtures::idOfContent("visit letter");
  ASSERT_GT(rowsOf(id), 0);
  ASSERT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE path = 'Scans/visit.pdf'"), 1);

  library.trash({id});

  EXPECT_FALSE(fs::exists(lib.root() / "Scans/visit.pdf"));
  EXPECT_FALSE(fs::exists(library.recordDir(id)));
  const fs::path trashed = trashEnvironment().trashFiles();
  EXPECT_EQ(contentOf(trashed / "visit.pdf"), "visit letter");
  EXPECT_TRUE(fs::exists(trashed / id / "record.json"));
  EXPECT_EQ(rowsOf(id), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE path = 'Scans/visit.pdf'"), 0);
}

TEST_F(TrashTest, AFileAlreadyGoneStillLosesItsRecordAndRows) {
  const std::string id = document("gone.txt", "gone soon");
  lib.remove("gone.txt");
  library.trash({id});
  EXPECT_FALSE(fs::exists(library.recordDir(id)));
  EXPECT_EQ(rowsOf(id), 0);
}

TEST_F(TrashTest, VersionsOfATrashedDocumentStandOnTheirOwn) {
  const std::string kept = document("kept.txt", "kept");
  const std::string v1 = document("v1.txt", "version one");
  const std::string v2 = document("v2.txt", "version two");
  library.merge({v1, v2}, kept);

  library.trash({kept, "ffffffffffffffff"});  // an id without a record changes nothing

  for (const std::string& version : {v1, v2}) {
    EXPECT_FALSE(lib.record(version).user.duplicateOf);
    EXPECT_EQ(lib.value("SELECT status FROM documents WHERE id = ?", {version}), "new");
  }
  EXPECT_EQ(contentOf(lib.root() / "v1.txt"), "version one");
  EXPECT_EQ(contentOf(lib.root() / "v2.txt"), "version two");
}

TEST_F(TrashTest, ARecordPathOutsideTheRecordsFolderIsRefused) {
  const std::string id = document("inside.txt", "inside");
  const fs::path outside = lib.root().parent_path() / "outside.txt";
  text::writeFileAtomically(outside, "not ours");
  lib.editRecord(id, [](RecordFile& r) { r.path = "../outside.txt"; });

  EXPECT_THROW(library.trash({id}), LibraryError);
  EXPECT_EQ(contentOf(outside), "not ours");
  EXPECT_TRUE(fs::exists(library.recordDir(id)));
  EXPECT_GT(rowsOf(id), 0);
}

TEST(MoveToTrash, OtherRefusalsArePassedOn) {
  fixtures::TempFolder temp;
  try {
    Library::moveToTrash(temp / "absent.pdf", temp.path());
    FAIL() << "trashed nothing";
  } catch (const ManagementError&) {
    FAIL() << "a missing item is not a refusal of the Trash";
  } catch (const LibraryError& error) {
    EXPECT_NE(std::string(error.what()).find("absent.pdf"), std::string::npos) << error.what();
  }
}

// A records folder on a file system that has no Trash (tmpfs under /dev/shm).
class NoTrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statfs fsInfo {};
    struct stat shm {};
    struct stat home {};
    if (::statfs("/dev/shm", &fsInfo) != 0 || fsInfo.f_type != 0x01021994 /* tmpfs */ ||
        ::stat("/dev/shm", &shm) != 0 || ::stat(trashEnvironment().home.c_str(), &home) != 0 ||
        shm.st_dev == home.st_dev)
      GTEST_SKIP() << "needs /dev/shm as a tmpfs apart from the home folder";
    base.emplace("/dev/shm");
    library = Library::open(LibraryPaths(base->makeFolder("records")), false);
  }
  void TearDown() override { library.reset(); }
  std::string document(const std::string& rel, const std::string& content) {
    const fs::path file = library->paths().root() / rel;
    fs::create_directories(file.parent_path());
    text::writeFileAtomically(file, content);
    const std::string hash = Library::sha256(file);
    library->saveRecord(RecordFile::newFile(hash.substr(0, 16), hash, rel, "pdf", 1, std::nullopt));
    library->index(hash.substr(0, 16));
    return hash.substr(0, 16);
  }

  std::optional<fixtures::TempFolder> base;
  std::shared_ptr<Library> library;
};

TEST_F(NoTrashTest, ItemsAreMovedAsideInsideTheRecordsFolderNeverDeleted) {
  const std::string first = document("A/scan.pdf", "first scan");
  const std::string second = document("B/scan.pdf", "second scan");
  library->trash({first, second});

  const fs::path aside = library->paths().appDir() / "Trash" / ISO::day(std::chrono::system_clock::now());
  EXPECT_EQ(library->asideTrashFolder(), library->paths().appDir() / "Trash");
  EXPECT_EQ(contentOf(aside / "scan.pdf"), "first scan");
  EXPECT_EQ(contentOf(aside / "scan 2.pdf"), "second scan");
  EXPECT_TRUE(fs::exists(aside / first / "record.json"));
  EXPECT_TRUE(fs::exists(aside / second / "record.json"));
  EXPECT_FALSE(fs::exists(library->paths().root() / "A/scan.pdf"));
  EXPECT_EQ(library->db().scalar("SELECT COUNT(*) FROM documents"), 0);
  // The next scan does not take the items aside for documents.
  EXPECT_EQ(library->scan().total, 0);
}

TEST_F(NoTrashTest, WithoutAFolderAsideTheRefusalIsReported) {
  const fs::path item = library->paths().root() / "keep.pdf";
  text::writeFileAtomically(item, "kept");
  try {
    Library::moveToTrash(item);
    FAIL() << "moved to a Trash that does not exist";
  } catch (const ManagementError& error) {
    EXPECT_EQ(error.kind(), ManagementError::Kind::trashDenied);
    EXPECT_EQ(error.detail(), "keep.pdf");
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("macOS didn't allow moving \u201Ckeep.pdf\u201D to the Trash (")) << text;
    EXPECT_TRUE(
        text.ends_with("). Allow Orvane to control Finder in System Settings \u2192 Privacy & Security "
                       "\u2192 Automation, or "
                       "give it Full Disk Access, then try again."))
        << text;
  }
  EXPECT_EQ(contentOf(item), "kept");
}

TEST(FullDiskAccess, ReadableProtectedLocations) {
  fixtures::TempFolder temp;
  const std::map<std::string, std::string> variables;
  const Environment env = fixtures::isolatedEnvironment(temp, variables);
  const fs::path library = env.home / "Library";

  // Nothing protected exists: nothing is in the way.
  EXPECT_TRUE(Library::hasFullDiskAccess(env));

  fs::create_directories(library / "Application Support/com.apple.TCC");
  fs::create_directories(library / "Messages");
  text::writeFileAtomically(library / "Application Support/com.apple.TCC/TCC.db", "");
  EXPECT_TRUE(Library::hasFullDiskAccess(env));  // empty: no proof either way, and nothing denied
  text::writeFileAtomically(library / "Messages/chat.db", "x");
  EXPECT_TRUE(Library::hasFullDiskAccess(env));

  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser";
  fs::remove(library / "Messages/chat.db");
  fs::create_directories(library / "Mail");
  fs::permissions(library / "Mail", fs::perms::none);
  EXPECT_FALSE(Library::hasFullDiskAccess(env));
}

}  // namespace
}  // namespace orvane
