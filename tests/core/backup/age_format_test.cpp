/*
 * Checks that what Encryptor seals with a passphrase opens again with Decryptor, read from end to
 * end or at chosen offsets, and that a wrong passphrase, changed or missing bytes and an excessive
 * work factor are refused with the fitting exception. Two helpers carry the data through a file,
 * each opening and closing its own descriptor, and a computed byte pattern supplies the text to
 * compare. The last test exchanges files with the installed age tool and is skipped without it.
 */
#include "core/backup/age_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace orvane::age {
namespace {

namespace fs = std::filesystem;
using orvane::fixtures::TempFolder;

// Small work factor: the format is the same, only the key derivation is cheaper.
constexpr int quick = 10;

// The i / 7 term makes the sequence repeat after 896 bytes instead of 256, so chunks that changed
// places would show. Byte 7, for one, is 7 * 131 + 1 = 918, which & 0xFF makes 150.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 7) & 0xFF);
  return bytes;
}

// For an empty text the loop writes nothing and finish alone completes the file. It has to follow
// the last write and come before the close, as it seals the last chunk.
void encryptTo(const fs::path& file, std::string_view plain, std::string_view passphrase,
               int workFactor = quick) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  Encryptor encryptor(fd, passphrase, workFactor);
  // Uneven pieces cross the chunk boundaries at odd places.
  for (std::size_t at = 0; at < plain.size(); at += 10007)
    encryptor.write(plain.data() + at, std::min<std::size_t>(10007, plain.size() - at));
  encryptor.finish();
  ::close(fd);
}

std::string readWhole(const fs::path& file, std::string_view passphrase) {
  const int fd = ::open(file.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  std::string out;
  try {
    Decryptor decryptor(fd, passphrase);
    out.resize(decryptor.size());
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t got =
          decryptor.read(at, out.data() + at, std::min<std::size_t>(30000, out.size() - at));
      // A read that gives nothing before the end would otherwise loop for good; the rest of the
      // text stays zero and the comparison fails.
      if (got == 0) break;
      at += got;
    }
  } catch (...) {
    ::close(fd);
    // Passed on unchanged once the descriptor is closed, so that callers can tell WrongPassphrase
    // from FormatError.
    throw;
  }
  ::close(fd);
  return out;
}

std::string fileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(AgeFormat, RoundTripsAcrossChunkBoundaries) {
  TempFolder temp;
  for (std::size_t size :
       {std::size_t(0), std::size_t(1), chunkSize - 1, chunkSize, chunkSize + 1, 3 * chunkSize + 5}) {
    const std::string plain = pattern(size);
    encryptTo(temp / "f.age", plain, "pässwörd");
    EXPECT_EQ(readWhole(temp / "f.age", "pässwörd"), plain) << size;
    EXPECT_TRUE(looksEncrypted(fileText(temp / "f.age")));
  }
}

TEST(AgeFormat, RandomAccessReadsAnyRange) {
  TempFolder temp;
  const std::string plain = pattern(3 * chunkSize + 100);
  encryptTo(temp / "f.age", plain, "pw");
  const int fd = ::open((temp / "f.age").c_str(), O_RDONLY);
  Decryptor decryptor(fd, "pw");
  // Ten bytes from chunkSize - 3 take three from one chunk and seven from the next; from the last
  // byte on, the read gives one.
  for (std::uint64_t offset : {std::uint64_t(0), std::uint64_t(chunkSize - 3),
                               std::uint64_t(2 * chunkSize + 7), std::uint64_t(plain.size() - 1)}) {
    char buffer[10] = {};
    const std::size_t got = decryptor.read(offset, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, got), plain.substr(offset, 10)) << offset;
  }
  ::close(fd);
}

TEST(AgeFormat, WrongPassphraseAndDamageAreTold) {
  TempFolder temp;
  const std::string plain = pattern(2 * chunkSize + 10);
  encryptTo(temp / "f.age", plain, "right");
  EXPECT_THROW(readWhole(temp / "f.age", "wrong"), WrongPassphrase);

  // One flipped byte in the second chunk fails that chunk only.
  std::string bytes = fileText(temp / "f.age");
  // Skips the header's last line, which starts with "--- ", and the 16-byte nonce after it. A
  // sealed chunk takes chunkSize + 16 bytes, so the byte changed below lies at index 5 of the
  // second chunk.
  const std::size_t headerEnd = bytes.find("\n", bytes.find("--- ")) + 1 + 16;
  bytes[headerEnd + chunkSize + 16 + 5] ^= 1;
  std::ofstream(temp / "damaged.age", std::ios::binary) << bytes;
  EXPECT_THROW(readWhole(temp / "damaged.age", "right"), FormatError);

  // Cut at a chunk boundary: the new last chunk was not sealed as the last one.
  std::ofstream(temp / "cut.age", std::ios::binary)
      << fileText(temp / "f.age").substr(0, headerEnd + 2 * (chunkSize + 16));
  EXPECT_THROW(readWhole(temp / "cut.age", "right"), FormatError);

  // A header that asks for more work than 2^20 is refused before any work, and says why.
  for (const char* factor : {"21", "40"}) {
    std::string greedy = fileText(temp / "f.age");
    // The factor stands in the header as plain text: " 10\n" becomes " 21\n" or " 40\n", of the
    // same length.
    greedy.replace(greedy.find(" 10\n"), 4, std::string(" ") + factor + "\n");
    std::ofstream(temp / "greedy.age", std::ios::binary) << greedy;
    try {
      readWhole(temp / "greedy.age", "right");
      ADD_FAILURE() << factor << " was accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("work factor of ") + factor), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("at most 20"), std::string::npos) << e.what();
    }
  }
}

// The age tool reads passphrases only from a terminal: `script` gives it one.
bool runWithTerminal(const std::string& command, const std::string& typed) {
  if (std::system("command -v age >/dev/null 2>&1 && command -v script >/dev/null 2>&1") != 0) return false;
  const std::string line =
      "printf '" + typed + "' | script -qec \"" + command + "\" /dev/null >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

TEST(AgeFormat, TheAgeToolReadsOurFilesAndWeReadItsFiles) {
  if (std::system("command -v age >/dev/null 2>&1") != 0) GTEST_SKIP() << "age is not installed";
  TempFolder temp;
  const std::string plain = pattern(chunkSize + 1234);
  std::ofstream(temp / "plain.bin", std::ios::binary) << plain;

  encryptTo(temp / "ours.age", plain, "correct horse", defaultWorkFactor);
  ASSERT_TRUE(runWithTerminal(
      "age -d -o " + (temp / "theirs-plain.bin").string() + " " + (temp / "ours.age").string(),
      "correct horse\\n"));
  EXPECT_EQ(fileText(temp / "theirs-plain.bin"), plain);

  // With -p the tool asks for the passphrase twice, so it is typed twice.
  ASSERT_TRUE(
      runWithTerminal("age -p -o " + (temp / "theirs.age").string() + " " + (temp / "plain.bin").string(),
                      "correct horse\\ncorrect horse\\n"));
  EXPECT_EQ(readWhole(temp / "theirs.age", "correct horse"), plain);
}

}  // namespace
}  // namespace orvane::age
