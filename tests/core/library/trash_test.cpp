/*
 * Tests moving documents and their record folders to the Trash and removing their database rows.
 * TrashTest goes through GIO into a Trash inside a private home folder, while the MoveToTrash
 * tests mostly replace the GIO call with one that refuses. When the Trash is missing or denies
 * permission, items go to a dated folder aside if one is given; NoTrashTest provokes this for real
 * on a tmpfs. The last tests check how readable and denied locations combine into the answer about
 * full disk access.
 */
#include <gio/gio.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cctype>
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
#include "tests/support/expect_error.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::trashEnvironment;

std::string contentOf(const fs::path& file) {
  return text::readFile(file).value_or("<none>");
}

// The one dated folder the items were moved into (read back, so a test that runs across
// midnight finds it too).
fs::path datedFolder(const fs::path& aside) {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(aside)) folders.push_back(entry.path());
  // The function returns a value, so it cannot use ASSERT, which needs a void function. The check
  // below therefore keeps front() away from an empty list and returns a path that does not exist,
  // which makes the caller's comparison fail as well.
  EXPECT_EQ(folders.size(), 1u);
  if (folders.empty()) return aside / "none";
  const std::string name = folders.front().filename().string();
  bool isDay = name.size() == 10;
  // Expects the form 2024-03-05: hyphens at positions 4 and 7, digits elsewhere. The cast is
  // needed because isdigit is undefined for negative char values.
  for (std::size_t i = 0; isDay && i < name.size(); ++i)
    isDay = (i == 4 || i == 7) ? name[i] == '-' : std::isdigit(static_cast<unsigned char>(name[i])) != 0;
  EXPECT_TRUE(isDay) << name;
  return folders.front();
}

// A Trash that refuses every item with the given GIO error.
template <GIOErrorEnum code>
bool refusingTrash(const fs::path&, GError** error) {
  // Follows the GIO convention of returning false with the error filled in. The code is a template
  // argument, so each refusal is a plain function that can be passed as a TrashCall.
  g_set_error_literal(error, G_IO_ERROR, code, "refused for the test");
  return false;
}

class TrashTest : public fixtures::ManagementTest {
 protected:
  // Adds up the document's rows in both tables; ?1 is used twice but bound once. A result of 0
  // proves that both are empty, while a positive one only says that some row exists.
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
  // These two checks make the zero counts at the end meaningful: the rows existed before the call.
  ASSERT_GT(rowsOf(id), 0);
  ASSERT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE path = 'Scans/visit.pdf'"), 1);

  library.trash({id});

  EXPECT_FALSE(fs::exists(lib.root() / "Scans/visit.pdf"));
  EXPECT_FALSE(fs::exists(library.recordDir(id)));
  // The Trash folder is shared by the whole test program. The name visit.pdf must stay unique
  // among trashed files, since GIO stores a second item of the same name under a different one.
  const fs::path trashed = trashEnvironment().trashFiles();
  EXPECT_EQ(contentOf(trashed / "visit.pdf"), "visit letter");
  EXPECT_TRUE(fs::exists(trashed / id / "record.json"));
  EXPECT_EQ(rowsOf(id), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache WHERE path = 'Scans/visit.pdf'"), 0);
}

// A file that has vanished must not stop the cleanup, or its record could never be removed through
// the library.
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
  // The merge makes v1 and v2 duplicates of kept. Trashing kept has to clear that link, or both
  // would refer to a document that is gone.
  library.merge({v1, v2}, kept);

  library.trash({kept, "ffffffffffffffff"});  // an id without a record changes nothing

  for (const std::string& version : {v1, v2}) {
    EXPECT_FALSE(lib.record(version).user.duplicateOf);
    EXPECT_EQ(lib.value("SELECT status FROM documents WHERE id = ?", {version}), "new");
  }
  EXPECT_EQ(contentOf(lib.root() / "v1.txt"), "version one");
  EXPECT_EQ(contentOf(lib.root() / "v2.txt"), "version two");
}

TEST_F(TrashTest, TheOpenDatabaseIsNeverTrashed) {
  const std::string id = document("inside.txt", "inside");
  // Points the record at the database file, as a damaged or hand-edited record might.
  lib.editRecord(id, [](RecordFile& r) { r.path = "Orvane/Data/health.sqlite"; });
  EXPECT_THROW(library.trash({id}), LibraryError);
  EXPECT_TRUE(fs::exists(library.paths().databaseURL()));
  // The rows are still there, so the refusal comes before anything is deleted from the database.
  EXPECT_GT(rowsOf(id), 0);
}

TEST(MoveToTrash, OtherRefusalsArePassedOn) {
  fixtures::TempFolder temp;
  try {
    // A folder aside is offered, but a missing item is an ordinary failure and must not be
    // reported as a refusal. The handler for ManagementError stands first so that the two kinds
    // are told apart.
    Library::moveToTrash(temp / "absent.pdf", temp.path());
    FAIL() << "trashed nothing";
  } catch (const ManagementError&) {
    FAIL() << "a missing item is not a refusal of the Trash";
  } catch (const LibraryError& error) {
    EXPECT_NE(std::string(error.what()).find("absent.pdf"), std::string::npos) << error.what();
  }
}

// A Trash that is missing or refuses permission sends the item aside; any other failure is
// passed on with the item left where it was.
TEST(MoveToTrash, NoTrashAndPermissionDeniedMoveTheItemAside) {
  const struct {
    const char* name;
    // Stands in for the GIO call, so each refusal can be produced on any machine.
    Library::TrashCall trash;
    bool asideExpected;
  } cases[] = {
      {"permission denied", refusingTrash<G_IO_ERROR_PERMISSION_DENIED>, true},
      {"no Trash", refusingTrash<G_IO_ERROR_NOT_SUPPORTED>, true},
      {"other failure", refusingTrash<G_IO_ERROR_FAILED>, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempFolder temp;
    const fs::path item = temp.writeFile("scan.pdf", "scan");
    const fs::path aside = temp / "Trash";
    if (c.asideExpected) {
      Library::moveToTrash(item, aside, c.trash);
      EXPECT_EQ(contentOf(datedFolder(aside) / "scan.pdf"), "scan");
      EXPECT_FALSE(fs::exists(item));
    } else {
      EXPECT_THROW(Library::moveToTrash(item, aside, c.trash), LibraryError);
      EXPECT_EQ(contentOf(item), "scan");
      // The folder aside is not even created when the failure is of another kind.
      EXPECT_FALSE(fs::exists(aside));
    }
  }
}

// Without a folder aside, or when the move aside fails, the user hears why and what to do.
TEST(MoveToTrash, ARefusalSaysWhyAndWhatToDo) {
  fixtures::TempFolder temp;
  const fs::path item = temp.writeFile("keep.pdf", "kept");
  // Attempts the move with a Trash that denies permission and returns the resulting error. With no
  // folder aside, or an unusable one, the call has to throw.
  const auto denied = [&](const std::optional<fs::path>& aside) {
    return fixtures::expectError<ManagementError>(
        [&] { Library::moveToTrash(item, aside, refusingTrash<G_IO_ERROR_PERMISSION_DENIED>); });
  };
  // The detail holds just the file name, and the text in brackets is the message of the GIO error.
  const ManagementError noAside = denied(std::nullopt);
  EXPECT_EQ(noAside.kind(), ManagementError::Kind::trashDenied);
  EXPECT_EQ(noAside.detail(), "keep.pdf");
  EXPECT_STREQ(
      noAside.what(),
      "Orvane couldn't move \u201Ckeep.pdf\u201D to the Trash (refused for the test). Check that you "
      "may change the folder that holds it and that its disk has a Trash, then try again.");

  // A regular file occupies the path, so the folder aside cannot be created there.
  temp.writeFile("occupied", "a file where the folder aside should be");
  const ManagementError blocked = denied(temp / "occupied");
  EXPECT_EQ(blocked.kind(), ManagementError::Kind::trashDenied);
  // Only the beginning is compared, because the reason in brackets depends on why the move aside
  // failed.
  EXPECT_TRUE(
      std::string(blocked.what()).starts_with("Orvane couldn't move \u201Ckeep.pdf\u201D to the Trash ("))
      << blocked.what();
  EXPECT_EQ(contentOf(item), "kept");
}

// A records folder on a file system that has no Trash (tmpfs under /dev/shm).
class NoTrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statfs fsInfo {};
    struct stat shm {};
    struct stat home {};
    // The device must differ from that of the home folder, since GIO would otherwise use the home
    // Trash and nothing would be refused.
    if (::statfs("/dev/shm", &fsInfo) != 0 || fsInfo.f_type != 0x01021994 /* tmpfs */ ||
        ::stat("/dev/shm", &shm) != 0 || ::stat(trashEnvironment().home.c_str(), &home) != 0 ||
        shm.st_dev == home.st_dev)
      GTEST_SKIP() << "needs /dev/shm as a tmpfs apart from the home folder";
    // Created only after the skip check, so a skipped test leaves nothing in /dev/shm.
    base.emplace("/dev/shm");
    library = Library::open(LibraryPaths(base->makeFolder("records")), false);
  }
  // Releases the library while its folder still exists. After a skip the pointer is empty and the
  // reset does nothing.
  void TearDown() override { library.reset(); }
  // The id is the first 16 characters of the content's SHA-256, so each document in a test needs
  // different content. The record is saved before indexing, because index receives only the id.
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
  // Both files are called scan.pdf and go into the same dated folder, so the second becomes "scan
  // 2.pdf" instead of replacing the first.
  library->trash({first, second});

  EXPECT_EQ(library->asideTrashFolder(), library->paths().appDir() / "Trash");
  const fs::path aside = datedFolder(library->asideTrashFolder());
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
    // No folder aside is passed, so the real refusal by GIO reaches the caller as trashDenied and
    // the file stays in place.
    Library::moveToTrash(item);
    FAIL() << "moved to a Trash that does not exist";
  } catch (const ManagementError& error) {
    EXPECT_EQ(error.kind(), ManagementError::Kind::trashDenied);
    EXPECT_EQ(error.detail(), "keep.pdf");
    EXPECT_TRUE(
        std::string(error.what()).starts_with("Orvane couldn't move \u201Ckeep.pdf\u201D to the Trash ("))
        << error.what();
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
  // One readable byte in a protected file is positive proof of access.
  text::writeFileAtomically(library / "Messages/chat.db", "x");
  EXPECT_TRUE(Library::hasFullDiskAccess(env));

  // The readable database has to go first, because a location that can be read outweighs a denied
  // one.
  fs::remove(library / "Messages/chat.db");
  fs::create_directories(library / "Mail");
  fs::permissions(library / "Mail", fs::perms::none);
  // Permissions do not stop the superuser; below, a probe answers as they would for anyone else.
  if (::geteuid() != 0) {
    EXPECT_FALSE(Library::hasFullDiskAccess(env));
  }
}

TEST(FullDiskAccess, ARefusedLocationMeansNoAccessUnlessAnotherOneReads) {
  fixtures::TempFolder temp;
  const std::map<std::string, std::string> variables;
  const Environment env = fixtures::isolatedEnvironment(temp, variables);
  using Access = Library::LocationAccess;
  // Builds a probe that answers from a table keyed by the path below Library; locations not listed
  // are unknown. The returned lambda copies the table, since the parameter is gone by the time the
  // probe is called.
  const auto probe = [&](std::map<std::string, Access> answers) {
    return [&env, answers](const fs::path& location, bool) {
      const auto found = answers.find(location.lexically_relative(env.home / "Library").string());
      return found == answers.end() ? Access::unknown : found->second;
    };
  };
  // With no answer either way, access is assumed. One denied location turns the result to false,
  // and one readable location turns it back to true, whichever of them was denied.
  EXPECT_TRUE(Library::hasFullDiskAccess(env, probe({})));
  EXPECT_FALSE(Library::hasFullDiskAccess(env, probe({{"Mail", Access::denied}})));
  EXPECT_FALSE(Library::hasFullDiskAccess(env, probe({{"Safari/History.db", Access::denied}})));
  EXPECT_TRUE(Library::hasFullDiskAccess(
      env, probe({{"Mail", Access::denied}, {"Messages/chat.db", Access::readable}})));
  EXPECT_TRUE(Library::hasFullDiskAccess(env, probe({{"Safari/History.db", Access::denied},
                                                     {"Containers/com.apple.stocks", Access::readable}})));
}

}  // namespace
}  // namespace orvane
