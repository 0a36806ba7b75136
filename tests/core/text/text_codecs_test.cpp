#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text/atomic_file.h"
#include "core/text/base64.h"
#include "core/text/charset.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"
#include "tests/support/temp_folder.h"

namespace orvane::text {
namespace {

namespace fs = std::filesystem;
using orvane::fixtures::TempFolder;

TEST(Base64Lenient, SkipsForeignCharactersAndToleratesMissingPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"YWJj", "abc"},      {"YW\r\nJj ZA==", "abcd"},
      {"YWJjZA", "abcd"}, {"YWJjZGU", "abcde"}, {"Y*W!J\tj", "abc"},
      {"YWJjZ", "abc"},   // a lone last character is dropped
      {"YQ==YWJj", "a"},  // decoding ends at the padding
      {"====", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(base64DecodeLenient(in), out) << in;
}

TEST(CharsetDecoding, KnownUnknownAndInvalid) {
  EXPECT_EQ(decodeCharset("\xB9\xE8", "ISO-8859-2"), "\u0161\u010D");
  EXPECT_EQ(decodeCharset("\x9A", "windows-1250"), "\u0161");
  EXPECT_EQ(decodeCharset(std::string("\0A", 2), "UTF-16BE"), "A");
  EXPECT_EQ(decodeCharset("plain", "us-ascii"), "plain");
  EXPECT_EQ(decodeCharset("caf\xC3\xA9", ""), "caf\u00E9");
  EXPECT_EQ(decodeCharset("caf\xC3\xA9", "x-unknown-charset"), "caf\u00E9");
  // Bytes not valid in the named charset are read as UTF-8, repaired.
  EXPECT_EQ(decodeCharset("caf\xC3\xA9", "us-ascii"), "caf\u00E9");
  EXPECT_EQ(decodeCharset("a\xFF", "utf-8"), "a\uFFFD");
  EXPECT_TRUE(charsetName("latin2"));
  EXPECT_FALSE(charsetName("no-such-charset"));
}

TEST(RegexTimeLimit, ABacktrackingSearchGivesUpInsteadOfHanging) {
  const std::string text = std::string(40, 'a') + "!";
  const Regex limited("(a+)+b", Regex::kNone, 50);
  EXPECT_FALSE(limited.search(text));
  EXPECT_EQ(limited.replaceAll(text, "x"), text);
  // A limit does not change ordinary matches.
  EXPECT_EQ(Regex("a+", Regex::kNone, 50).replaceAll("baab", "-"), "b-b");
  EXPECT_EQ(Regex(Regex::escape("a.b*(c)\\ [x]")).replaceAll("a.b*(c)\\ [x] axb", "y"), "y axb");
}

TEST(ExclusiveAtomicWrite, NeverReplacesOrFollows) {
  TempFolder temp;
  EXPECT_TRUE(writeNewFileAtomically(temp / "a.txt", "one"));
  EXPECT_FALSE(writeNewFileAtomically(temp / "a.txt", "two"));
  EXPECT_EQ(readFile(temp / "a.txt"), "one");
  // A dangling link keeps its name, and nothing is written where it points.
  fs::create_symlink(temp / "target.txt", temp / "link.txt");
  EXPECT_FALSE(writeNewFileAtomically(temp / "link.txt", "x"));
  EXPECT_FALSE(fs::exists(temp / "target.txt"));
  // No temporary files are left behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(temp.path())) ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_THROW(writeNewFileAtomically(temp / "missing" / "a.txt", "x"), Error);
}

TEST(Utf8Prefix, WithinBytesOnCharacterBoundaries) {
  EXPECT_EQ(prefixWithinBytes("abc", 5), "abc");
  EXPECT_EQ(prefixWithinBytes("a\u00E9b", 2), "a");
  EXPECT_EQ(prefixWithinBytes("e\u0301x", 2), "");  // e with a combining accent is one character
  EXPECT_EQ(prefixWithinBytes("\U0001F600\U0001F600", 7), "\U0001F600");
}

// A file name that is not UTF-8 is stored as valid text, gives its bytes back whole, and is shown
// with each undecodable byte replaced; a name that is UTF-8 is stored as it is, unless it really
// holds one of the characters that stand for bytes: then it must not share its text, or its
// showing, with the name of bytes.
TEST(StorableFileName, RoundTripsAndShowsReplacements) {
  struct Case {
    std::string bytes;
    std::string shown;
    bool storedAsIs;
  };
  const Case cases[] = {
      {"plain.pdf", "plain.pdf", true},
      {"Prep\xFA\x9A\x9D"
       "acia.txt",
       "Prep\uFFFD\uFFFD\uFFFD"
       "acia.txt",
       false},
      {"\xFF", "\uFFFD", false},
      {"cut \xC3", "cut \uFFFD", false},
      {"\xC3\xA9t\xE9", "\u00E9t\uFFFD", false},
      // Real characters U+F780..U+F7FF, beside the bytes 0x80 and 0xFF they would stand for.
      {"scan \uF780\uF7FF.pdf", "scan \uF780\uF7FF.pdf", false},
      {"scan \x80\xFF.pdf", "scan \uFFFD\uFFFD.pdf", false},
      {"\uF780\x80", "\uF780\uFFFD", false},
      // Private-use characters outside that range are plain text.
      {"\uF77F\uF800.pdf", "\uF77F\uF800.pdf", true},
  };
  std::vector<std::string> storedNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string stored = storableFileName(c.bytes);
    EXPECT_TRUE(isValidUtf8(stored));
    EXPECT_EQ(shownFileName(stored), c.shown);
    EXPECT_EQ(fileNameBytes(stored), c.bytes);
    EXPECT_EQ(stored == c.bytes, c.storedAsIs);
    storedNames.push_back(stored);
  }
  // No two names share a stored text.
  std::sort(storedNames.begin(), storedNames.end());
  EXPECT_EQ(std::adjacent_find(storedNames.begin(), storedNames.end()), storedNames.end());
}

}  // namespace
}  // namespace orvane::text
