/*
 * Checks SHA-256 hashing of files, the short document ids cut from those digests, the title lookup
 * in HTML pages and the file_cache table that spares a second read. The cache tests pass size and
 * time by hand instead of taking them from the file, so they can change the content behind an
 * unchanged key and see whether the old hash still answers. Lookups go through
 * Library::cachedHash, or through a FileCache that is preloaded, queried and then flushed to the
 * table.
 */
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/library/file_hashing.h"
#include "core/library/library.h"
#include "tests/support/library_test.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::TempFolder;
using fixtures::TestLibrary;

TEST(Sha256Test, KnownDigestsAcrossBlockBoundaries) {
  TempFolder temp;
  struct Case {
    const char* what;
    std::string content;
    const char* expected;
  };
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Library::sha256(temp.writeFile(c.what, c.content)), c.expected) << c.what;
  }
  // A document id is the first 16 of the digest's 64 hex characters.
  EXPECT_EQ(FileHashing::documentId(cases[0].expected), "e3b0c44298fc1c14");

  // Exactly two blocks, and a block and a byte: same as hashing the bytes in one go.
  for (const std::size_t size : {2 * FileHashing::blockSize, FileHashing::blockSize + 1}) {
    std::string content(size, '\0');
    // The low byte of i * 131 repeats every 256 bytes; mixing in i >> 11 changes the pattern every
    // 2048 bytes, so neighbouring stretches differ.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131) ^ (i >> 11));
    const fs::path file = temp.writeFile("big", content);
    EXPECT_EQ(Library::sha256(file).substr(0, 16), fixtures::idOfContent(content)) << size;
  }
}

TEST(Sha256Test, RefusesWhatIsNoRegularFileWithoutWaiting) {
  TempFolder temp;
  EXPECT_THROW(Library::sha256(temp / "absent"), LibraryError);
  EXPECT_THROW(Library::sha256(temp.makeFolder("folder")), LibraryError);
  // A FIFO without a writer would block a plain open for ever.
  ASSERT_EQ(::mkfifo((temp / "pipe.pdf").c_str(), 0600), 0);
  // The ASSERT above matters: without the pipe, this call would throw merely because the path is
  // absent.
  EXPECT_THROW(Library::sha256(temp / "pipe.pdf"), LibraryError);
  // A device that opens at once but never reaches an end, so reading until end of file would not
  // return.
  EXPECT_THROW(Library::sha256("/dev/zero"), LibraryError);
}

TEST(HtmlTitleTest, TextBetweenTheFirstTitleTags) {
  TempFolder temp;
  // In the "late" case the opening tag ends at byte 4090 + 7 = 4097 and is not found: only the
  // start of a page is searched. The lone lead byte C3 comes back as U+FFFD, bytes EF BF BD. An
  // empty title counts as found and differs from nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<html><head><title>Heart model</title></head>", "Heart model"},
      {"<title>  spaced  </title>", "  spaced  "},
      {"<title></title>", ""},
      {"<TITLE>Upper</TITLE>", std::nullopt},
      {"<title>never closed", std::nullopt},
      {std::string(4090, ' ') + "<title>late</title>", std::nullopt},
      {"", std::nullopt},
      {"<title>caf\xC3</title>", "caf\xEF\xBF\xBD"},
  };
  int n = 0;
  for (const auto& [content, expected] : cases) {
    const fs::path file = temp.writeFile("page" + std::to_string(n++) + ".html", content);
    EXPECT_EQ(Library::htmlTitle(file), expected) << content.substr(0, 40);
  }
  EXPECT_EQ(Library::htmlTitle(temp / "absent.html"), std::nullopt);
}

class FileCacheTest : public fixtures::LibraryTest {
 protected:
  std::string rowHash(const std::string& rel) {
    return lib.value("SELECT sha256 FROM file_cache WHERE path = ?", {rel});
  }
};

TEST_F(FileCacheTest, AnUnchangedFileIsNotReadAgain) {
  const fs::path file = lib.write("a.txt", "first");
  // "first" and "other" are both five bytes long, so the rewrite below keeps the size true as
  // well.
  const std::string first = library.cachedHash(file, "a.txt", 5, 100.25);
  EXPECT_EQ(first.substr(0, 16), fixtures::idOfContent("first"));
  EXPECT_EQ(lib.value("SELECT mtime FROM file_cache WHERE path = 'a.txt'"), "100.25");

  // Same path, size and time: the cached hash answers even though the content changed.
  lib.write("a.txt", "other");
  EXPECT_EQ(library.cachedHash(file, "a.txt", 5, 100.25), first);

  // Any of the three differing reads the file again and replaces the row.
  EXPECT_NE(library.cachedHash(file, "a.txt", 5, 100.5), first);
  EXPECT_EQ(rowHash("a.txt").substr(0, 16), fixtures::idOfContent("other"));
  // The path is part of the key: the same file under a second name gets a row of its own, beside
  // the replaced one of a.txt.
  EXPECT_EQ(library.cachedHash(file, "b.txt", 5, 100.5).substr(0, 16), fixtures::idOfContent("other"));
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache"), 2);
}

TEST_F(FileCacheTest, AnUnknownTimeIsStoredAsZeroAndMatches) {
  const fs::path file = lib.write("a.txt", "first");
  const std::string hash = library.cachedHash(file, "a.txt", 5, std::nullopt);
  EXPECT_EQ(lib.value("SELECT mtime FROM file_cache"), "0.0");
  lib.write("a.txt", "fresh");
  // Zero matches zero here, whereas a stored NULL would not compare equal in SQL.
  EXPECT_EQ(library.cachedHash(file, "a.txt", 5, std::nullopt), hash);
}

TEST_F(FileCacheTest, AFailedHashLeavesTheCacheAlone) {
  EXPECT_THROW(library.cachedHash(lib.root() / "gone.txt", "gone.txt", 1, 1.0), LibraryError);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM file_cache"), 0);
}

TEST_F(FileCacheTest, PreloadedLookupsAgreeWithQueries) {
  const fs::path file = lib.write("a.txt", "first");
  const std::string hash = library.cachedHash(file, "a.txt", 5, 7.0);
  lib.write("a.txt", "other");
  FileHashing::FileCache cache(library.db());
  cache.preload();
  // Answered from the preloaded row, as the file already holds "other".
  EXPECT_EQ(cache.hash(file, "a.txt", 5, 7.0), hash);
  const std::string changed = cache.hash(file, "a.txt", 5, 8.0);
  EXPECT_NE(changed, hash);
  EXPECT_EQ(cache.hash(file, "a.txt", 5, 8.0), changed);
  // The new hash is looked for in the table only after flush has written it.
  cache.flush();
  EXPECT_EQ(rowHash("a.txt"), changed);
}

}  // namespace
}  // namespace orvane
