/*
 * Checks where the library root comes from, which paths are derived from it, and how the settings
 * folder and the sample library's copy are prepared. Each test works on an Environment with a home
 * folder, current directory and variables of its own, and changes these between calls to see the
 * answer change. LibraryPaths::locate picks a root, falling back to Documents/Medical in the home
 * folder, and needsSetup tells whether the user still has to choose one. supportDir and sampleCopy
 * do more than return a path: they also carry over folders from earlier names and places, so the
 * order of calls in the tests matters.
 */
#include "core/store/library_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "core/text/atomic_file.h"
#include "tests/support/isolated_environment.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::TempFolder;

// Returns the permission bits alone, without the file type. When stat fails the expectation is
// recorded and the zeroed struct gives 0, which matches no mode the tests expect.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// A home folder, a current directory and environment variables of the test's own.
class PathsTest : public ::testing::Test {
 protected:
  // The current directory starts in a folder outside any library, so the search upwards from it
  // finds nothing unless a test moves it.
  PathsTest() { env.currentDirectory = temp.makeFolder("elsewhere"); }

  // The settings folder expected while XDG_CONFIG_HOME is not set. It only builds the path; tests
  // that need the folder create it.
  fs::path support() const { return env.home / ".config" / "Orvane"; }
  // The folder "Data" inside the application folder is what makes a folder count as a library; no
  // database file is needed. Passing "Tessary" makes one under the legacy name.
  fs::path makeLibrary(std::string_view relative, const char* app = "Orvane") const {
    const fs::path root = temp.makeFolder(relative);
    fs::create_directories(root / app / "Data");
    return root;
  }

  TempFolder temp;
  std::map<std::string, std::string> variables;
  // Declared after temp and variables because it is built from both. Tests fill variables later,
  // and the environment sees those changes.
  Environment env = fixtures::isolatedEnvironment(temp, variables);
};

TEST_F(PathsTest, DerivedPathsFollowTheApplicationFolder) {
  struct Case {
    const char* what;
    std::vector<const char*> dataFolders;
    const char* expected;
  };
  // The legacy folder is used only when it has data and the current one has none. With neither
  // present the current name is taken, so a new library starts under it.
  const Case cases[] = {{"neither", {}, "Orvane"},
                        {"only legacy", {"Tessary/Data"}, "Tessary"},
                        {"both", {"Tessary/Data", "Orvane/Data"}, "Orvane"}};
  for (const Case& c : cases) {
    // A root for each case, so that folders made for one case can't decide the next.
    const fs::path root = temp.makeFolder(std::string("lib-") + c.what);
    for (const char* folder : c.dataFolders) fs::create_directories(root / folder);
    const LibraryPaths paths(root);
    const fs::path app = root / c.expected;
    EXPECT_EQ(paths.appDir(), app) << c.what;
    EXPECT_EQ(paths.databaseURL(), app / "Data" / "health.sqlite") << c.what;
    EXPECT_EQ(paths.chatsDir(), app / "Data" / "chats") << c.what;
    EXPECT_EQ(paths.recordDir("0123456789abcdef"), app / "Data" / "records" / "0123456789abcdef") << c.what;
  }
}

TEST_F(PathsTest, RootIsResolvedAndStandardized) {
  const fs::path real = temp.makeFolder("real/records");
  fs::create_directory_symlink(real, temp / "link");
  // The empty last part adds a trailing slash. The link, the dot and that slash must all be gone
  // from the root.
  EXPECT_EQ(LibraryPaths(temp / "link" / "." / "").root(), real);
  // "missing" does not exist, so the ".." after it has to be removed from the text; asking the
  // file system for this path would fail.
  EXPECT_EQ(LibraryPaths(temp / "real" / "missing" / ".." / "records").root(), real);
}

TEST_F(PathsTest, RecordDirAcceptsOnlyDocumentIds) {
  const LibraryPaths paths(temp.path());
  // An id is exactly sixteen small hex digits. The list has capitals, fifteen and seventeen
  // digits, a letter past f, and a text of the right length with a slash in it, which would
  // otherwise name a nested folder.
  for (const char* bad : {"", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "../../../etc/xx",
                          "0123456789abcdeg", "01234567/9abcdef"}) {
    EXPECT_THROW(paths.recordDir(bad), PathError) << bad;
  }
  EXPECT_NO_THROW(paths.recordDir("ffffffffffffffff"));
}

TEST_F(PathsTest, RelativePaths) {
  const fs::path root = temp.makeFolder("lib");
  temp.writeFile("lib/Scans/2024/letter.pdf", "x");
  temp.writeFile("library-other/file.pdf", "x");
  fs::create_directory_symlink(root / "Scans", temp / "shortcut");
  const LibraryPaths paths(root);
  EXPECT_EQ(paths.relative(root / "Scans/2024/letter.pdf"), "Scans/2024/letter.pdf");
  // The link lies outside the library but leads into it, so the file is resolved before it is
  // compared with the root.
  EXPECT_EQ(paths.relative(temp / "shortcut/2024/letter.pdf"), "Scans/2024/letter.pdf");
  // The root has no relative form and comes back as its full path, as does a file outside the
  // library.
  EXPECT_EQ(paths.relative(root), root.string());
  // This folder's name begins with the root's name, "lib", so the comparison has to go by whole
  // path parts and not by leading characters.
  EXPECT_EQ(paths.relative(temp / "library-other/file.pdf"), (temp / "library-other/file.pdf").string());
  EXPECT_EQ(paths.absolute("Scans/2024/letter.pdf"), root / "Scans/2024/letter.pdf");
  // A leading slash is taken as relative to the root. Joining with the path operator alone would
  // drop the root and give "/Scans/a.pdf".
  EXPECT_EQ(paths.absolute("/Scans/a.pdf"), root / "Scans/a.pdf");
}

TEST_F(PathsTest, CheckedAbsoluteStaysInsideTheRoot) {
  const fs::path root = temp.makeFolder("lib");
  temp.writeFile("lib/Scans/a.pdf", "x");
  temp.writeFile("secret.txt", "x");
  fs::create_symlink(temp / "secret.txt", root / "Scans" / "escape.txt");
  fs::create_directory_symlink(temp.path(), root / "outside");
  fs::create_directory_symlink(root / "Scans", root / "inside");
  temp.writeFile("lib/Orvane/Data/health.sqlite", "x");
  // Gives the Data folder a second name below Scans, so that "Scans/data/health.sqlite" can be
  // refused only by following the link.
  fs::create_directory_symlink(root / "Orvane" / "Data", root / "Scans" / "data");
  const LibraryPaths paths(root);
  // Both the text and the place it leads to are checked. A file that does not exist yet is allowed
  // below Scans, but "outside/new.txt" is refused because its parent is a link out of the root.
  // "." and "Scans/.." are the root itself, which is no file. The application folders are refused
  // at the top level only and by whole name, so "Orvane notes" and "Scans/Orvane" pass.
  const std::pair<const char*, bool> cases[] = {
      {"Scans/a.pdf", true},
      {"Scans/not-yet.pdf", true},
      {"inside/a.pdf", true},
      {"./Scans/a.pdf", true},
      {"", false},
      {"/etc/passwd", false},
      {"../secret.txt", false},
      {"Scans/../../secret.txt", false},
      {"Scans/..", false},
      {"Scans/escape.txt", false},
      {"outside/secret.txt", false},
      {"outside/new.txt", false},
      {".", false},
      // The application's own folders hold the open database: never a document's file.
      {"Orvane", false},
      {"Orvane/", false},
      {"./Orvane/Data/health.sqlite", false},
      {"Scans/../Orvane/Data", false},
      {"Tessary", false},
      {"Tessary/Data/health.sqlite", false},
      {"Scans/data/health.sqlite", false},
      {"Orvane notes/a.pdf", true},
      {"Scans/Orvane/a.pdf", true},
  };
  for (const auto& [relative, allowed] : cases) {
    const auto checked = paths.checkedAbsolute(relative);
    EXPECT_EQ(checked.has_value(), allowed) << relative;
    if (checked) {
      // The result is tidied as text but keeps its links: "inside/a.pdf" comes back below
      // "inside", not below "Scans".
      EXPECT_EQ(*checked, (root / relative).lexically_normal()) << relative;
    }
  }
}

TEST_F(PathsTest, EnvironmentRoot) {
  const fs::path tessary = temp.makeFolder("tessary-root");
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<fs::path> expected;
  };
  // The first variable that is set decides, in the order ORVANE, TESSARY, PELLORY. Set but empty
  // also decides: it yields no root and hides the older names. A leading "~" becomes the home
  // folder, and the folder named need not exist.
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"ORVANE_ROOT", ""}, {"TESSARY_ROOT", tessary.string()}}, std::nullopt},
      {{{"TESSARY_ROOT", tessary.string()}, {"PELLORY_ROOT", "/nowhere"}}, tessary},
      {{{"PELLORY_ROOT", tessary.string()}}, tessary},
      {{{"ORVANE_ROOT", "~/Records"}}, env.home / "Records"},
      {{{"ORVANE_ROOT", "~"}}, env.home},
  };
  for (const Case& c : cases) {
    // Replaces the whole map, so no variable is left over from the case before.
    variables = c.vars;
    EXPECT_EQ(LibraryPaths::environmentRoot(env), c.expected);
  }
}

TEST_F(PathsTest, EnvironmentWinsAndResolvesLinks) {
  const fs::path real = temp.makeFolder("home/Real Records");
  fs::create_directory_symlink(real, env.home / "Records");
  variables["ORVANE_ROOT"] = "~/Records";
  // The root is the folder behind the link, not the link's own path.
  EXPECT_EQ(LibraryPaths::locate(env).root(), real);
  // This folder holds no data; being named by the variable is enough to skip setup.
  EXPECT_FALSE(LibraryPaths::needsSetup(env));
}

TEST_F(PathsTest, EmptyVariableIgnoresTheEnvironment) {
  // The older variable names a real library, so finding the default folder below shows that the
  // empty one really hid it.
  variables = {{"ORVANE_ROOT", ""}, {"TESSARY_ROOT", makeLibrary("named").string()}};
  EXPECT_EQ(LibraryPaths::locate(env).root(), env.home / "Documents" / "Medical");
  EXPECT_TRUE(LibraryPaths::needsSetup(env));
}

TEST_F(PathsTest, SavedLocation) {
  EXPECT_FALSE(LibraryPaths::savedRoot(env));
  const fs::path chosen = temp.makeFolder("home/My Records");
  // The trailing dot is dropped before saving; the file holds the plain path.
  LibraryPaths::saveRoot(env.home / "My Records" / ".", env);
  EXPECT_EQ(text::readFile(LibraryPaths::savedRootFile(env)), chosen.string());  // no line end
  EXPECT_EQ(LibraryPaths::savedRoot(env), chosen);
  EXPECT_EQ(LibraryPaths::locate(env).root(), chosen);
  EXPECT_FALSE(LibraryPaths::needsSetup(env));  // saved, even without data

  // A file edited by hand may have spaces around the path, a "~" and a line end; reading copes
  // with all three.
  text::writeFileAtomically(LibraryPaths::savedRootFile(env), "  ~/My Records\n");
  EXPECT_EQ(LibraryPaths::savedRoot(env), chosen);

  text::writeFileAtomically(LibraryPaths::savedRootFile(env), temp.writeFile("plain.txt", "x").string());
  EXPECT_FALSE(LibraryPaths::savedRoot(env));  // a plain file is no folder

  // The file still names a folder, but one that is gone counts as nothing saved, and setup is
  // asked for again.
  text::writeFileAtomically(LibraryPaths::savedRootFile(env), (temp / "deleted").string());
  EXPECT_FALSE(LibraryPaths::savedRoot(env));
  EXPECT_TRUE(LibraryPaths::needsSetup(env));
}

TEST_F(PathsTest, ProgramBesideItsDataWinsOverTheSavedLocation) {
  const fs::path library = makeLibrary("carried");
  // The library is the folder that holds the "*.app" folder, here "carried", two levels above
  // "bin".
  env.executable = temp.writeFile("carried/Orvane.app/bin/orvane", "");
  // A saved location has to exist here, or the check below would not show which of the two wins.
  LibraryPaths::saveRoot(temp.makeFolder("saved"), env);
  EXPECT_EQ(LibraryPaths::locate(env).root(), library);

  env.executable = temp.writeFile("loose/bin/orvane", "");  // not inside a "*.app" folder
  EXPECT_EQ(LibraryPaths::locate(env).root(), temp / "saved");
}

TEST_F(PathsTest, CurrentDirectorySearch) {
  // Made under the legacy name, so the test also shows that the search accepts a library whose
  // data folder is "Tessary/Data".
  const fs::path library = makeLibrary("work/library", "Tessary");
  env.currentDirectory = temp.makeFolder("work/library/a/b/c/d/e/f/g");  // seven levels below
  EXPECT_EQ(LibraryPaths::locate(env).root(), library);
  EXPECT_FALSE(LibraryPaths::needsSetup(env));

  env.currentDirectory = temp.makeFolder("work/library/a/b/c/d/e/f/g/h");  // eight: out of reach
  EXPECT_EQ(LibraryPaths::locate(env).root(), env.home / "Documents" / "Medical");
  EXPECT_TRUE(LibraryPaths::needsSetup(env));
}

TEST_F(PathsTest, CurrentDirectorySearchTrustsOnlyPrivateFolders) {
  const fs::path library = makeLibrary("shared/library");
  env.currentDirectory = temp.makeFolder("shared/library/sub");
  // One folder at a time is opened to writing by everyone and closed again before the next. Any
  // one of the three is enough for the search to pass the library over, and the check after the
  // loop shows it is found again once all are closed.
  for (const fs::path& folder : {library, library / "Orvane", library / "Orvane" / "Data"}) {
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(LibraryPaths::locate(env).root(), env.home / "Documents" / "Medical") << folder;
    ::chmod(folder.c_str(), 0755);
  }
  EXPECT_EQ(LibraryPaths::locate(env).root(), library);
  // The folders keep their owner; only the user they are compared with changes.
  env.userId = env.userId + 1;  // someone else's folder
  EXPECT_EQ(LibraryPaths::locate(env).root(), env.home / "Documents" / "Medical");
}

TEST_F(PathsTest, DefaultFolderWithDataNeedsNoSetup) {
  // "home" in the temporary folder is env.home, so this is the default location. Without a data
  // folder the same place would still need setup.
  makeLibrary("home/Documents/Medical");
  EXPECT_FALSE(LibraryPaths::needsSetup(env));
}

TEST_F(PathsTest, SupportFolderFollowsXdgAndIsPrivate) {
  // The folder exists beforehand with wider permissions, so the test shows that an existing folder
  // is narrowed to the owner and not just a new one created that way.
  fs::create_directories(support());
  ::chmod(support().c_str(), 0755);
  EXPECT_EQ(LibraryPaths::supportDir(env), support());
  EXPECT_EQ(modeOf(support()), 0700u);

  variables["XDG_CONFIG_HOME"] = (temp / "config").string();
  // Nothing has made this folder before; the call creates it.
  EXPECT_EQ(LibraryPaths::supportDir(env), temp / "config" / "Orvane");
  EXPECT_EQ(modeOf(temp / "config" / "Orvane"), 0700u);
  variables["XDG_CONFIG_HOME"] = "relative/config";  // not absolute: ignored
  EXPECT_EQ(LibraryPaths::supportDir(env), support());
}

// The sample library's working copy is data, not a setting: it lies under XDG_DATA_HOME.
TEST_F(PathsTest, SampleCopyLiesInTheDataFolder) {
  EXPECT_EQ(LibraryPaths::sampleCopy(env), env.home / ".local/share/Orvane/Sample Library");
  variables["XDG_DATA_HOME"] = (temp / "data").string();
  EXPECT_EQ(LibraryPaths::sampleCopy(env), temp / "data/Orvane/Sample Library");
  variables["XDG_DATA_HOME"] = "relative/data";  // not absolute: ignored
  EXPECT_EQ(LibraryPaths::sampleCopy(env), env.home / ".local/share/Orvane/Sample Library");
}

// A copy an earlier version left among the settings is moved on first start, and the saved records
// folder follows it only when it pointed there.
TEST_F(PathsTest, SampleCopyInTheSettingsFolderIsMovedToTheDataFolder) {
  const struct {
    const char* what;
    bool savedAtCopy;  // the saved records folder is the old copy
  } cases[] = {{"saved at the copy", true}, {"saved elsewhere", false}};
  for (const auto& c : cases) {
    TempFolder home;
    std::map<std::string, std::string> vars;
    Environment own = fixtures::isolatedEnvironment(home, vars);
    const fs::path settings = own.home / ".config/Orvane";
    const fs::path moved = own.home / ".local/share/Orvane/Sample Library";
    home.writeFile("home/.config/Orvane/Sample Library/Orvane/Data/health.sqlite", "db");
    home.writeFile("home/.config/Orvane/library-folder.txt",
                   c.savedAtCopy ? (settings / "Sample Library").string() : "/some/records");
    // This call performs the move; the checks after it depend on that.
    EXPECT_EQ(LibraryPaths::sampleCopy(own), moved) << c.what;
    EXPECT_EQ(text::readFile(moved / "Orvane/Data/health.sqlite"), "db") << c.what;
    EXPECT_FALSE(fs::exists(settings / "Sample Library")) << c.what;
    EXPECT_EQ(text::readFile(settings / "library-folder.txt"),
              c.savedAtCopy ? moved.string() : "/some/records")
        << c.what;
  }
  // A copy already in the data folder is never overwritten by the old one.
  temp.writeFile("home/.config/Orvane/Sample Library/old.txt", "old");
  // With a copy in both places the two are not merged, and the old one stays where it was.
  temp.writeFile("home/.local/share/Orvane/Sample Library/new.txt", "new");
  LibraryPaths::supportDir(env);
  EXPECT_TRUE(fs::exists(support() / "Sample Library/old.txt"));
  EXPECT_FALSE(fs::exists(env.home / ".local/share/Orvane/Sample Library/old.txt"));
}

// Across file systems the move is a copy, and a start may be ended at any step of it. Whatever the
// step, the saved records folder names a whole copy, and the next start finishes the move.
TEST_F(PathsTest, AnEndedMoveOfTheSampleCopyNeverLeavesAHalfLibraryAndIsFinishedLater) {
  // Thrown from the step callback to stand for a start that ends there. Nothing after that step in
  // the move runs.
  struct Ended {};
  const std::vector<std::string> files = {"Orvane/Data/health.sqlite", "CT/IM0001", "CT/IM0002",
                                          "Scans/a.pdf"};
  for (const char* step : {"copied", "placed", "saved", "set aside", ""}) {
    SCOPED_TRACE(std::string("ended after: ") + step);
    TempFolder home;
    std::map<std::string, std::string> vars;
    Environment own = fixtures::isolatedEnvironment(home, vars);
    const fs::path settings = own.home / ".config/Orvane";
    const fs::path old = settings / "Sample Library";
    const fs::path moved = own.home / ".local/share/Orvane/Sample Library";
    // Each file holds its own relative path as its text, so a missing, cut or swapped file is
    // noticed.
    for (const std::string& file : files) home.writeFile("home/.config/Orvane/Sample Library/" + file, file);
    home.writeFile("home/.config/Orvane/library-folder.txt", old.string());
    SampleMoveSteps steps;
    // Takes the copying way even though the test's folders may share a file system, where a rename
    // would do.
    steps.acrossFileSystems = true;
    steps.reached = [&](std::string_view reached) {
      if (reached == step) throw Ended{};
    };
    try {
      moveSampleOutOfSettings(settings, moved, steps);
    } catch (const Ended&) {
    }
    // A file that can't be read compares unequal to the expected text, so it counts as not whole.
    const auto whole = [&](const fs::path& folder) {
      for (const std::string& file : files)
        if (text::readFile(folder / file) != file) return false;
      return true;
    };
    // Depending on the step the file names the old or the new place. The test does not say which,
    // only that the folder named there is complete.
    const auto saved = text::readFile(settings / "library-folder.txt");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(whole(fs::path(*saved))) << *saved;

    LibraryPaths::supportDir(own);  // the next start
    // From whichever step the move was ended, the next call must reach the same end state: saved
    // path changed, new copy whole, old one gone.
    EXPECT_EQ(text::readFile(settings / "library-folder.txt"), moved.string());
    EXPECT_TRUE(whole(moved));
    EXPECT_FALSE(fs::exists(old));
    // The move's working folders have names starting with ".orvane-", and none may be left behind
    // on either side.
    for (const fs::path& folder : {settings, moved.parent_path()})
      for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".orvane-")) << entry.path();
  }
}

// The home folder, or any folder holding the settings folder, would put the settings and the
// user's other files into the library and its backups.
TEST_F(PathsTest, RefusesTheHomeFolderAndFoldersHoldingTheSettings) {
  fs::create_directories(support());
  fs::create_symlink(env.home, temp / "home-link");
  // The folder is compared after links and ".." are resolved, so the second and third cases are
  // the home folder too. A folder is refused when it is or contains the settings folder; one
  // inside it, such as the sample copy, may be used. ".conf" shares only its first letters with
  // ".config" and passes.
  const struct {
    fs::path folder;
    std::string refusal;  // the start of the text, or "" when the folder may be used
  } cases[] = {
      {env.home, "Your home folder can't be the records folder"},
      {env.home / "Documents" / "..", "Your home folder can't be the records folder"},
      {temp / "home-link", "Your home folder can't be the records folder"},
      {temp.path(), "This folder holds the application's settings folder (" + support().string() + ")"},
      {env.home / ".config", "This folder holds the application's settings folder"},
      {support(), "This folder holds the application's settings folder"},
      {env.home / "Documents" / "Medical", ""},
      {env.home / ".conf", ""},
      {support() / "Sample Library", ""},
  };
  for (const auto& c : cases) {
    const auto refused = LibraryPaths::refusedRoot(c.folder, env);
    // Compares just the start of the message. For an allowed folder that start is empty and
    // matches anything, so the next line is the one that decides.
    EXPECT_EQ(refused.value_or("").substr(0, c.refusal.size()), c.refusal) << c.folder;
    EXPECT_EQ(refused.has_value(), !c.refusal.empty()) << c.folder;
  }
  // With the settings elsewhere, the folder that now holds them is refused instead.
  variables["XDG_CONFIG_HOME"] = (temp / "config").string();
  // The old settings folder still exists on disk; the refusal follows the folder the variable now
  // names.
  EXPECT_FALSE(LibraryPaths::refusedRoot(env.home / ".config", env));
  EXPECT_TRUE(LibraryPaths::refusedRoot(temp / "config", env));
}

TEST_F(PathsTest, LegacySupportFolderIsCarriedOver) {
  const fs::path config = env.home / ".config";
  const fs::path old = config / "Tessary";
  // Both legacy folders exist here, and the text read below shows that Tessary is taken over
  // Pellory.
  temp.writeFile("home/.config/Pellory/settings.json", "{\"from\": \"pellory\"}");
  const fs::path oldSettings = temp.writeFile("home/.config/Tessary/settings.json", "{\"concurrency\": 2}");
  ::chmod(oldSettings.c_str(), 0600);
  temp.writeFile("home/.config/Tessary/Sample Library/Scans/a.pdf", "pdf");
  // The saved path points into the legacy settings folder and ends with a line end. The sample
  // moves to the data folder during the same call, so the path must follow it there and is written
  // without the line end.
  temp.writeFile("home/.config/Tessary/library-folder.txt", (old / "Sample Library").string() + "\n");

  EXPECT_EQ(LibraryPaths::supportDir(env), support());
  EXPECT_EQ(text::readFile(support() / "settings.json"), "{\"concurrency\": 2}");
  EXPECT_EQ(modeOf(support() / "settings.json"), 0600u);
  const fs::path sample = env.home / ".local/share/Orvane/Sample Library";
  EXPECT_EQ(text::readFile(sample / "Scans/a.pdf"), "pdf");
  EXPECT_EQ(text::readFile(support() / "library-folder.txt"), sample.string());
  EXPECT_EQ(LibraryPaths::savedRoot(env), sample);

  // Once the new folder exists nothing is carried again.
  temp.writeFile("home/.config/Tessary/settings.json", "{\"concurrency\": 9}");
  // With the new file removed and the old one changed, carrying over a second time would show at
  // once.
  fs::remove(support() / "settings.json");
  LibraryPaths::supportDir(env);
  EXPECT_FALSE(fs::exists(support() / "settings.json"));
}

TEST_F(PathsTest, OlderLegacyFolderIsUsedWhenTheNewerIsAbsent) {
  temp.writeFile("home/.config/Pellory/library-folder.txt", "/some/records");
  LibraryPaths::supportDir(env);
  EXPECT_EQ(text::readFile(support() / "library-folder.txt"), "/some/records");
}

TEST_F(PathsTest, BundledSample) {
  EXPECT_FALSE(LibraryPaths::bundledSample(env));
  env.resourceDir = temp.makeFolder("resources");
  // A resource folder alone is not enough; the sample has to be inside it.
  EXPECT_FALSE(LibraryPaths::bundledSample(env));
  temp.makeFolder("resources/Sample Library");
  EXPECT_EQ(LibraryPaths::bundledSample(env), temp / "resources" / "Sample Library");
}

}  // namespace
}  // namespace orvane
