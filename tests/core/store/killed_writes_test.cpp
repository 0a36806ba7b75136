#include "core/store/killed_writes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/atomic_file.h"
#include "tests/support/killed_write.h"
#include "tests/support/library_test.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::killedWhileWriting;
using fixtures::TempFolder;

class KilledWritesTest : public fixtures::LibraryTest {
 protected:
  TempFolder outside;
};

std::string textOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The names in the folder that begin as a temporary file beside `file` does.
std::vector<std::string> temporariesBeside(const fs::path& file) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with("." + file.filename().string() + "."))
      names.push_back(entry.path().filename().string());
  return names;
}

// A write killed half way leaves its temporary file beside the file it replaces, holding the new
// text; the next start removes it from the program's own folders, and the saved file is as it
// was. A write still going, names of other patterns and the user's own folders are left alone.
TEST_F(KilledWritesTest, WhatAKilledWriteLeftIsRemovedAtTheNextStart) {
  TempFolder settings;
  const fs::path data = library.paths().dataDir();
  const fs::path written[] = {
      data / "records/0123456789abcdef/pages/0001.json",
      data / "chats/5A0C3E2B-6F1D-4C7A-9E8B-2D4F6A1C3E5B.json",
      data / "mail-import.json",
      settings / "settings.json",
  };
  for (const fs::path& file : written) {
    fs::create_directories(file.parent_path());
    text::writeFileAtomically(file, "saved");
    ASSERT_TRUE(killedWhileWriting(file, std::string(4096, 'x'))) << "the write ended before it was killed";
    ASSERT_EQ(temporariesBeside(file).size(), 1u) << file;
  }
  // A write still going holds its temporary file locked.
  const fs::path going = data / "chats/.going.json.0123456789ab.tmp";
  text::UniqueFd holding(::open(going.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(holding.get(), LOCK_EX | LOCK_NB), 0);
  const fs::path kept[] = {
      going,
      lib.write("Scans/.letter.pdf.0123456789ab.tmp", "the user's own"),
      lib.write("Orvane/Data/.notes.json.backup.tmp", "no name of ours"),
      lib.write("Orvane/Data/.notes.json.0123456789AB.tmp", "no name of ours"),
      settings.writeFile("sub/.settings.json.0123456789ab.tmp", "below the settings folder"),
      // Look-alike names: eleven hex digits, another prefix, and a folder of such a name.
      lib.write("Orvane/Data/.notes.json.0123456789a.tmp", "no name of ours"),
      lib.write("Orvane/Data/~notes.json.0123456789ab.tmp", "no name of ours"),
      lib.write("Orvane/Data/chats/.folder.json.0123456789ab.tmp/inside.json", "a folder's"),
      // Beyond a link to a folder outside the program's folders.
      outside.writeFile("linked/.elsewhere.json.0123456789ab.tmp", "beyond a link"),
  };
  fs::create_directory_symlink(outside.path() / "linked", data / "records/linked");
  const fs::path outsider = outside.writeFile("outsider.txt", "elsewhere");
  const fs::path link = data / "records/.linked.json.0123456789ab.tmp";
  fs::create_symlink(outsider, link);

  removeKilledWrites(data, settings.path());
  for (const fs::path& file : written) {
    EXPECT_EQ(temporariesBeside(file), std::vector<std::string>{}) << file;
    EXPECT_EQ(textOfFile(file), "saved") << file;
  }
  for (const fs::path& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(textOfFile(outsider), "elsewhere");
}

}  // namespace
}  // namespace orvane
