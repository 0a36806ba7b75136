/*
 * Checks how regular files are opened and read, whole, by prefix or onward from the current
 * position, on real files in a temporary folder. The path helpers return an empty optional when
 * the file cannot be opened, while the open functions also give a problem text and, relative to a
 * folder descriptor, whether the file is absent. An open file keeps its read position between
 * calls and hands its descriptor over when moved.
 */
#include "core/text/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace orvane::text {
namespace {

namespace fs = std::filesystem;
using orvane::fixtures::TempFolder;

// As the limit for readUpTo, this means no limit: the read runs to the end of the file.
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

TEST(FileReadTest, ReadsRegularFilesWholeOrTheirBeginning) {
  TempFolder temp;
  const std::string big(200000, 'x');  // several read chunks
  // The length is given because the NUL in the middle would otherwise end the string after "a".
  const std::string binary("a\0b\xFF", 4);
  EXPECT_EQ(readFile(temp.writeFile("empty", "")), "");
  EXPECT_EQ(readFile(temp.writeFile("binary", binary)), binary);
  EXPECT_EQ(readFile(temp.writeFile("big", big)), big);

  // Reads the files written above by name, so those lines have to run first.
  EXPECT_EQ(readFilePrefix(temp / "big", 4096), big.substr(0, 4096));
  EXPECT_EQ(readFilePrefix(temp / "binary", 3), binary.substr(0, 3));
  EXPECT_EQ(readFilePrefix(temp / "binary", 100), binary);  // shorter than asked
  EXPECT_EQ(readFilePrefix(temp / "binary", 0), "");

  fs::create_symlink(temp / "binary", temp / "link");
  EXPECT_EQ(readFile(temp / "link"), binary);  // links are followed
}

TEST(FileReadTest, RefusesAnythingButARegularFile) {
  TempFolder temp;
  // A FIFO without a writer would hang a plain open; /dev/zero would never end.
  ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string problem;
  } cases[] = {
      {temp / "absent", "No such file or directory"},
      {temp.path(), "not a regular file"},
      {temp / "pipe", "not a regular file"},
      {"/dev/zero", "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string problem;
    EXPECT_FALSE(openRegularFile(c.path, &problem)) << c.path;
    EXPECT_EQ(problem, c.problem) << c.path;
    EXPECT_FALSE(readFile(c.path)) << c.path;
    EXPECT_FALSE(readFilePrefix(c.path, 16)) << c.path;
  }
}

// Relative to an open folder: the record files are opened this way, and an absent file must be told
// from one that is there but cannot be read.
TEST(FileReadTest, OpensRelativeToAFolder) {
  TempFolder temp;
  temp.writeFile("records/a/record.json", "{}");
  ASSERT_EQ(::mkfifo((temp / "records" / "pipe").c_str(), 0600), 0);
  // This raw descriptor belongs to the test, which closes it after the last relative open.
  const int folder = ::open((temp / "records").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const struct {
    fs::path path;
    bool opens;
    bool missing;
    std::string problem;
  } cases[] = {
      {"a/record.json", true, false, ""},
      {"b/record.json", false, true, "No such file or directory"},
      {"a/record.json/x", false, true, "Not a directory"},
      {"pipe", false, false, "not a regular file"},
      {"a", false, false, "not a regular file"},
  };
  for (const auto& c : cases) {
    std::string problem;
    // Starts as the opposite of the expected value, so a call that leaves the flag unset, on
    // success or failure, fails the check below.
    bool missing = !c.missing;
    auto file = openRegularFileAt(folder, c.path, &problem, &missing);
    EXPECT_EQ(file.has_value(), c.opens) << c.path;
    EXPECT_EQ(missing, c.missing) << c.path;
    if (file) {
      EXPECT_EQ(file->readUpTo(kAll), "{}");
    } else {
      EXPECT_EQ(problem, c.problem) << c.path;
    }
  }
  // An absolute path ignores the folder, as openat does.
  EXPECT_TRUE(openRegularFileAt(folder, temp / "records" / "a" / "record.json"));
  ::close(folder);
}

TEST(FileReadTest, AnOpenFileReadsOnFromWhereItIs) {
  TempFolder temp;
  auto file = openRegularFile(temp.writeFile("f", "0123456789"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  char head[4];
  ASSERT_EQ(file->readSome(head, sizeof head), 4);
  EXPECT_EQ(std::string(head, 4), "0123");
  // The four bytes already taken are not read again: six of the ten remain, and a further read at
  // the end gives an empty string, not an error.
  EXPECT_EQ(file->readUpTo(kAll), "456789");
  EXPECT_EQ(file->readUpTo(kAll), "");

  // The optional still holds the moved-from object, so its descriptor can be checked: -1 there
  // means that only the new owner has the file.
  RegularFile moved = std::move(*file);
  EXPECT_EQ(file->fd(), -1);
  EXPECT_GE(moved.fd(), 0);
}

}  // namespace
}  // namespace orvane::text
