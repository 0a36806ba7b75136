#include "core/text/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_folder.h"

namespace orvane::text {
namespace {

namespace fs = std::filesystem;
using fixtures::FileSizeLimit;
using fixtures::TempFolder;

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AtomicFile, ReplacesTheWholeFileWithTheGivenMode) {
  TempFolder temp;
  const fs::path file = temp.writeFile("record.json", "old contents that are longer");
  writeFileAtomically(file, "new", 0600);
  EXPECT_EQ(readFile(file), std::optional<std::string>("new"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"record.json"});
}

// A file given as pieces is the pieces one after another, empty pieces and none at all included.
TEST(AtomicFile, WritesPiecesInOrder) {
  TempFolder temp;
  const fs::path file = temp.writeFile("record.json", "old");
  const std::string large(100'000, 'x');
  const std::vector<std::pair<std::vector<std::string_view>, std::string>> cases = {
      {{}, ""},
      {{"{", "", "\"a\": 1", "}"}, "{\"a\": 1}"},
      {{large, "y", large}, large + "y" + large},
  };
  for (const auto& [pieces, whole] : cases) {
    writeFileAtomically(file, pieces);
    EXPECT_EQ(readFile(file), std::optional<std::string>(whole));
  }
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"record.json"});
}

// Without a mode a file is private to the user; so is every folder the helper makes, while a
// folder that was there keeps its mode.
TEST(AtomicFile, WritesPrivateFilesInPrivateFolders) {
  const fixtures::ScopedUmask umask(022);
  const auto mode = fixtures::permissionsOf;
  TempFolder temp;
  const fs::path shared = temp.makeFolder("shared");
  ::chmod(shared.c_str(), 0755);
  std::error_code error;
  createPrivateFolders(shared / "a" / "b", error);
  EXPECT_FALSE(error);
  EXPECT_EQ(mode(shared), 0755u);
  EXPECT_EQ(mode(shared / "a"), 0700u);
  EXPECT_EQ(mode(shared / "a" / "b"), 0700u);
  createPrivateFolders(shared / "a" / "b", error);
  EXPECT_FALSE(error);

  writeFileAtomically(shared / "a" / "b" / "record.json", "{}");
  EXPECT_TRUE(writeNewFileAtomically(shared / "a" / "mail.txt", "text"));
  EXPECT_EQ(mode(shared / "a" / "b" / "record.json"), 0600u);
  EXPECT_EQ(mode(shared / "a" / "mail.txt"), 0600u);

  createPrivateFolders(shared / "a" / "mail.txt" / "c", error);
  EXPECT_EQ(error, std::errc::not_a_directory);
}

TEST(AtomicFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
  TempFolder temp;
  const fs::path file = temp.writeFile("record.json", "old");
  {
    FileSizeLimit limit(16);
    EXPECT_THROW(writeFileAtomically(file, std::string(4096, 'x')), Error);
    EXPECT_THROW(writeNewFileAtomically(temp / "fresh.json", std::string(4096, 'x')), Error);
  }
  // A file made part by part whose maker fails halfway is dropped the same way.
  EXPECT_THROW(writeFileAtomically(file,
                                   [](const PieceWriter& write) {
                                     write("new");
                                     throw std::runtime_error("no more parts");
                                   }),
               std::runtime_error);
  // Written in place, the old file would be cut short; through a temporary file it is untouched.
  EXPECT_EQ(readFile(file), std::optional<std::string>("old"));
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"record.json"});
}

TEST(AtomicFile, ANewFileNeverReplacesOrFollowsWhatHoldsTheName) {
  TempFolder temp;
  const fs::path taken = temp.writeFile("taken.txt", "mine");
  EXPECT_FALSE(writeNewFileAtomically(taken, "theirs"));
  EXPECT_EQ(readFile(taken), std::optional<std::string>("mine"));

  fs::create_symlink(temp / "elsewhere.txt", temp / "link.txt");
  EXPECT_FALSE(writeNewFileAtomically(temp / "link.txt", "through the link"));
  EXPECT_FALSE(fs::exists(temp / "elsewhere.txt"));

  EXPECT_TRUE(writeNewFileAtomically(temp / "new.txt", "fresh"));
  EXPECT_EQ(readFile(temp / "new.txt"), std::optional<std::string>("fresh"));
  EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"link.txt", "new.txt", "taken.txt"}));
}

// The start's sweep for what killed writes left may run while writes go on (another start of the
// program, a worker): it never takes a running write's temporary file, and every write lands.
TEST(AtomicFile, ASweepBesideRunningWritesLeavesThemWhole) {
  TempFolder temp;
  std::atomic<bool> done = false;
  std::thread sweeper([&] {
    while (!done) removeInterruptedWrites(temp.path());
  });
  int failed = 0;
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    try {
      writeFileAtomically(temp / "record.json", std::to_string(i));
      if (!writeNewFileAtomically(temp / ("mail " + std::to_string(i) + ".txt"), "text")) ++refused;
    } catch (const Error&) {
      ++failed;
    }
  }
  done = true;
  sweeper.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(readFile(temp / "record.json"), std::optional<std::string>("199"));
  EXPECT_EQ(namesIn(temp.path()).size(), 201u);
}

// Where the file system allows, a write has no name in the folder until it is whole: there is
// nothing a sweep beside it could take, and nothing a killed write could leave.
TEST(AtomicFile, AWriteGoingOnShowsNoTemporaryFile) {
  TempFolder temp;
  const int probe = ::open(temp.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system has no unnamed files";
  ::close(probe);
  const fs::path file = temp.writeFile("record.json", "old");
  std::vector<std::string> seen;
  writeFileAtomically(file, [&](const PieceWriter& write) {
    write("new");
    seen = namesIn(temp.path());
    removeInterruptedWrites(temp.path());
  });
  EXPECT_EQ(seen, std::vector<std::string>{"record.json"});
  EXPECT_EQ(readFile(file), std::optional<std::string>("new"));
  EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"record.json"});
}

}  // namespace
}  // namespace orvane::text
