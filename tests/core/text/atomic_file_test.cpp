#include "core/text/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/text/file_system.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/played_file_system.h"
#include "tests/support/temp_folder.h"

namespace orvane::text {
namespace {

namespace fs = std::filesystem;
using fixtures::FileSizeLimit;
using fixtures::FileSystemKind;
using fixtures::PlayedFileSystemKind;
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

// File systems answer the calls a write uses otherwise (exFAT and FAT have no hard links, through
// FUSE no rename that refuses to replace either, some no unnamed files or locks): on each, a write
// lands whole, a new file never replaces or follows what holds its name, and nothing is left over.
const FileSystemKind fileSystemKinds[] = {
    {"this machine's"},
    {"no unnamed files (EOPNOTSUPP)", EOPNOTSUPP},
    {"no unnamed files (EISDIR)", EISDIR},
    {"no unnamed files (EINVAL)", EINVAL},
    {"unnamed files it cannot name (EPERM from link)", 0, EPERM},
    {"vfat, exFAT", EOPNOTSUPP, EPERM},
    {"exFAT through FUSE", EOPNOTSUPP, EPERM, EINVAL},
    {"no link (EOPNOTSUPP), no such rename (ENOSYS)", 0, EOPNOTSUPP, ENOSYS},
    {"no link (ENOSYS), no such rename (EOPNOTSUPP)", EINVAL, ENOSYS, EOPNOTSUPP},
    {"no locks", EOPNOTSUPP, 0, 0, ENOLCK},
};

void expectWritesLandWhole(const fs::path& where, bool links = true) {
  TempFolder temp(where);
  const fs::path file = temp.writeFile("record.json", "old contents that are longer");
  const fs::path taken = temp.writeFile("taken.txt", "mine");
  if (links) fs::create_symlink(temp / "elsewhere.txt", temp / "link.txt");

  writeFileAtomically(file, "new", 0640);
  EXPECT_EQ(readFile(file), std::optional<std::string>("new"));
  EXPECT_TRUE(writeNewFileAtomically(temp / "new.txt", "fresh"));
  EXPECT_EQ(readFile(temp / "new.txt"), std::optional<std::string>("fresh"));
  EXPECT_FALSE(writeNewFileAtomically(taken, "theirs"));
  EXPECT_EQ(readFile(taken), std::optional<std::string>("mine"));
  if (links) {
    EXPECT_FALSE(writeNewFileAtomically(temp / "link.txt", "through the link"));
    EXPECT_FALSE(fs::exists(temp / "elsewhere.txt"));
  }
  {
    FileSizeLimit limit(16);
    EXPECT_THROW(writeFileAtomically(file, std::string(4096, 'x')), Error);
    EXPECT_THROW(writeNewFileAtomically(temp / "fresh.json", std::string(4096, 'x')), Error);
  }
  EXPECT_EQ(readFile(file), std::optional<std::string>("new"));
  std::vector<std::string> expected{"new.txt", "record.json", "taken.txt"};
  if (links) expected.insert(expected.begin(), "link.txt");
  EXPECT_EQ(namesIn(temp.path()), expected);
}

TEST(AtomicFile, WritesLandWholeOnEveryKindOfFileSystem) {
  TempFolder temp;
  for (const FileSystemKind& kind : fileSystemKinds) {
    SCOPED_TRACE(kind.name);
    PlayedFileSystemKind played(kind);
    expectWritesLandWhole(temp.path());
    // The modes asked for, where the file system keeps them.
    writeFileAtomically(temp / "mode.json", "{}", 0640);
    EXPECT_EQ(fixtures::permissionsOf(temp / "mode.json"), 0640u);
    fs::remove(temp / "mode.json");
    EXPECT_TRUE(writeNewFileAtomically(temp / "mode.json", "{}"));
    EXPECT_EQ(fixtures::permissionsOf(temp / "mode.json"), 0600u);
    fs::remove(temp / "mode.json");
  }
}

// The same on a real exFAT disk, where the machine can mount one (it has no links to refuse).
TEST(AtomicFile, WritesLandWholeOnAnExfatDisk) {
  const fixtures::ExfatDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  expectWritesLandWhole(disk.path(), false);
}

// Other failures are the write's own, said as they are, and not taken for a missing call.
TEST(AtomicFile, AFailureOfTheFileSystemIsNotTakenForAMissingCall) {
  TempFolder temp;
  for (const FileSystemKind& kind :
       {FileSystemKind{"rename", 0, EPERM, EROFS}, FileSystemKind{"unnamed files", ENOSPC}}) {
    SCOPED_TRACE(kind.name);
    PlayedFileSystemKind played(kind);
    try {
      writeNewFileAtomically(temp / "new.txt", "fresh");
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(std::strerror(kind.unnamedFiles      ? kind.unnamedFiles
                                                         : kind.noReplaceRename ? kind.noReplaceRename
                                                                                : kind.hardLinks)),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{});
  }
}

// Where files are named from their creation on, a sweep may take the temporary file between its
// creation and its lock: the write makes another and lands.
TEST(AtomicFile, AWriteWhoseTemporaryFileASweepTookMakesAnother) {
  TempFolder temp;
  PlayedFileSystemKind played({"no unnamed files", EOPNOTSUPP});
  for (const bool newName : {false, true}) {
    SCOPED_TRACE(newName ? "a new file" : "a replaced file");
    int swept = 0;
    played.beforeLock = [&](int fd) {
      if (swept++ > 0) return;
      const fs::path name = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
      EXPECT_EQ(::unlink(name.c_str()), 0) << name;
    };
    if (newName)
      EXPECT_TRUE(writeNewFileAtomically(temp / "mail.txt", "text"));
    else
      writeFileAtomically(temp / "record.json", "whole");
    EXPECT_EQ(swept, 2);
    played.beforeLock = nullptr;
  }
  EXPECT_EQ(readFile(temp / "record.json"), std::optional<std::string>("whole"));
  EXPECT_EQ(readFile(temp / "mail.txt"), std::optional<std::string>("text"));
  EXPECT_EQ(namesIn(temp.path()), (std::vector<std::string>{"mail.txt", "record.json"}));
}

// Where the file system has no rename that refuses to replace, the name is claimed first: a rename
// over the claim that then fails (here: onto another file system) takes the claim away again, so
// that no empty file or folder is left under the name, and the item stays where it was.
TEST(AtomicFile, AFailedRenameOverItsClaimLeavesNothingAtTheName) {
  TempFolder home;
  struct stat homeInfo {
  }, shmInfo{};
  if (::stat("/dev/shm", &shmInfo) != 0 || ::stat(home.path().c_str(), &homeInfo) != 0 ||
      shmInfo.st_dev == homeInfo.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system apart from the temporary folder";
  TempFolder other("/dev/shm");
  PlayedFileSystemKind played({"no such rename", 0, 0, EINVAL});
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    const fs::path from = folder ? other.makeFolder("moved") : other.writeFile("moved", "contents");
    const fs::path to = home / "moved";
    errno = 0;
    EXPECT_EQ(renameWithoutReplacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_FALSE(fs::exists(fs::symlink_status(to)));
    EXPECT_TRUE(fs::exists(from));
    fs::remove_all(from);
  }
}

}  // namespace
}  // namespace orvane::text
