/*
 * Pins down the text helpers with small tables of input and expected output: folding for
 * comparison, case changes, cutting by characters, UTF-8 checking and repair, word splitting,
 * trimming, and the regex wrapper. Most cases mix ASCII with multi-byte or combining characters,
 * since a helper that works byte by byte would pass on ASCII alone. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/utf8.h"

namespace orvane::text {
namespace {

TEST(FoldingTest, RemovesCaseAndDiacritics) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Folding may change the length, as ß becomes ss, and the capital sigma at the end of a word
  // becomes σ, not the final form ς that plain lowercasing would give there.
  for (const Case& c : std::vector<Case>{{"Nováková", "novakova"},
                                         {"NOVAKOVA", "novakova"},
                                         {"Nova\u0301kova\u0301", "novakova"},  // decomposed accents
                                         {"ŽLUŤOUČKÝ kůň", "zlutoucky kun"},
                                         {"Straße", "strasse"},
                                         {"ΣΊΣΥΦΟΣ", "σισυφοσ"},
                                         {"plain ascii 42", "plain ascii 42"},
                                         {"", ""}})
    EXPECT_EQ(fold(c.in), c.out) << c.in;
}

// The first n characters: an ASCII head is cut by bytes, unless what follows joins the last
// character (a combining mark) or the head holds a carriage return (CR LF is one character).
TEST(FoldingTest, PrefixCharactersKeepsWholeCharacters) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{{"abcdef", 3, "abc"},
                                         {"abc", 3, "abc"},
                                         {"ab", 5, "ab"},
                                         {"abce\u0301f", 4, "abce\u0301"},
                                         {"ab\r\ncd", 3, "ab\r\n"},
                                         {"\u010d\u010dx", 2, "\u010d\u010d"},
                                         {"", 2, ""}})
    EXPECT_EQ(prefixCharacters(c.in, c.n), c.out) << c.in;
}

// Invalid bytes are found wherever they sit among ASCII runs (read a word at a time).
TEST(FoldingTest, Utf8ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  // The bad byte sits just before, just after or well past the eighth byte, to hit both sides of a
  // word boundary. ED A0 80 encodes a surrogate, which UTF-8 forbids, and each of its three bytes
  // gets its own replacement character. Literals are split after a hex escape because a following
  // a to f would be read as part of it.
  for (const Case& c :
       std::vector<Case>{{"", true, ""},
                         {"plain ascii text of some length", true, "plain ascii text of some length"},
                         {"abcdefg\xC3\xA9", true, "abcdefg\u00e9"},
                         {"abcdefgh\xFF", false, "abcdefgh\uFFFD"},
                         {"abcdefg\xFFhijklmnop", false, "abcdefg\uFFFDhijklmnop"},
                         {"abcdefghijklmnop\xC3", false, "abcdefghijklmnop\uFFFD"},
                         {"\xED\xA0\x80"
                          "abcdefgh",
                          false, "\uFFFD\uFFFD\uFFFDabcdefgh"},
                         {"abcdefgh\xF0\x9F\x98\x80"
                          "abcdefgh",
                          true, "abcdefgh\U0001F600abcdefgh"}}) {
    EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(repairUtf8(c.in), c.repaired) << c.in;
  }
}

TEST(FoldingTest, LowercaseAndCompose) {
  EXPECT_EQ(lowercase("ÁBC Ω µ"), "ábc ω µ");
  // The letter and its combining accent become the single code point U+00E1; text with nothing to
  // compose comes back as it was.
  EXPECT_EQ(composeNfc("a\u0301"), "\u00E1");
  EXPECT_EQ(composeNfc("plain"), "plain");
}

TEST(FoldingTest, UppercaseAndCapitalize) {
  // Uppercasing can lengthen the text: ß has no single capital here and becomes SS.
  EXPECT_EQ(uppercase("straße ábc 4x"), "STRASSE ÁBC 4X");
  EXPECT_EQ(uppercase("mixed Ascii"), "MIXED ASCII");
  struct Case {
    const char* in;
    const char* out;
  };
  // The rest of the text keeps its case. A first ß becomes SS, both letters capital, and a first
  // character without case, such as a digit, is left alone.
  for (const Case& c : std::vector<Case>{{"knee & hip", "Knee & hip"},
                                         {"élan vital", "Élan vital"},
                                         {"e\u0301lan", "E\u0301lan"},  // the whole first character
                                         {"ßa", "SSa"},
                                         {"\xFF"
                                          "abc",
                                          "\uFFFDabc"},  // a bad byte is replaced, the rest kept
                                         {"1st", "1st"},
                                         {"", ""}})
    EXPECT_EQ(capitalize(c.in), c.out) << c.in;
}

TEST(FoldingTest, LetterWordsSplitAtEveryNonLetter) {
  // Digits, hyphens, commas and apostrophes end a word and are dropped, so "O'Neil" gives two
  // words. Text without letters gives an empty list, not a list of empty strings.
  EXPECT_EQ(letterWords("Peter2 má-teplotu, O'Neil"),
            (std::vector<std::string>{"Peter", "má", "teplotu", "O", "Neil"}));
  EXPECT_EQ(letterWords("Nova\u0301k"),
            (std::vector<std::string>{"Nova\u0301k"}));  // marks stay with letters
  EXPECT_EQ(letterWords(" 12 -- "), std::vector<std::string>{});
}

TEST(FoldingTest, CodePointRunsKeepWhatThePredicateAccepts) {
  const auto digits = [](char32_t c) { return c >= U'0' && c <= U'9'; };
  // Both the é and the space end a run, and neither leaves an empty entry behind.
  EXPECT_EQ(codePointRuns("a12\u00E9345 6", digits), (std::vector<std::string>{"12", "345", "6"}));
  EXPECT_EQ(codePointRuns("1\xFF"
                          "2",
                          digits),
            (std::vector<std::string>{"1", "2"}));  // invalid bytes split
  EXPECT_EQ(codePointRuns("", digits), std::vector<std::string>{});
}

TEST(FoldingTest, AsciiCaseLeavesOtherBytesAlone) {
  // The characters next to the letter ranges in ASCII, @ and [ here, ` and { below, catch a range
  // check that is off by one.
  EXPECT_EQ(asciiLowercase("Content-TYPE \u00C9 [Z@]"), "content-type \u00C9 [z@]");
  EXPECT_EQ(asciiUppercase("iso_ir 192 \u00E9 `a{"), "ISO_IR 192 \u00E9 `A{");
  EXPECT_EQ(asciiLowercase('Q'), 'q');
  EXPECT_EQ(asciiUppercase('\xE9'), '\xE9');
}

TEST(FoldingTest, TrimWhiteSpace) {
  EXPECT_EQ(trimWhiteSpace("\u00A0\t a b\n\u2003"), "a b");
  EXPECT_EQ(trimWhiteSpace(" \n "), "");
  EXPECT_EQ(trimAny("\t a\tb  ", " \t"), "a\tb");
  // Both views carry explicit lengths because they contain NULs, which would otherwise cut them
  // short: five bytes of text, and a set of two bytes to trim.
  EXPECT_EQ(trimAny(std::string_view("CT \0\0", 5), std::string_view(" \0", 2)), "CT");
  EXPECT_EQ(trimAny(" \t ", " \t"), "");
  EXPECT_EQ(trimAny("\na", " "), "\na");  // only the bytes named
  EXPECT_EQ(trimAsciiWhiteSpace("\v\f\r\n\t sk-1 \n"), "sk-1");
  EXPECT_EQ(trimAsciiWhiteSpace("\u00A0key\u00A0"), "\u00A0key\u00A0");  // a no-break space stays
}

TEST(RegexTest, GroupsAndPositionsAreUtf8Bytes) {
  // Group 3 is the optional day with its hyphen and group 4 the day alone, so a year and month
  // without a day leave both unmatched.
  const Regex re(R"((\d{4})-(\d{2})(-(\d{2}))?)");
  const std::string text = "čas 2024-03 a 2025-01-02";
  const auto all = re.searchAll(text);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].str(), "2024-03");
  // The first match begins at byte 5, though only four characters precede it, because č takes two
  // bytes.
  EXPECT_EQ(all[0].begin(), text.find("2024"));
  EXPECT_FALSE(all[0].matched(3));
  EXPECT_EQ(all[0].str(4), "");
  EXPECT_EQ(all[1].str(4), "02");
  // The end of one match serves as the start offset of the next search, so offsets going in are
  // bytes as well.
  EXPECT_EQ(re.search(text, all[0].end())->str(), "2025-01-02");
}

TEST(RegexTest, LookaroundsFlagsAndReplacement) {
  EXPECT_TRUE(Regex("(?<!\\d)20\\d{2}(?!\\d)").contains("x2024y"));
  // The 2024 inside has a digit on either side, so both lookarounds reject it.
  EXPECT_FALSE(Regex("(?<!\\d)20\\d{2}(?!\\d)").contains("120245"));
  EXPECT_TRUE(Regex("^re:", Regex::kCaseInsensitive).contains("RE: hi"));
  EXPECT_TRUE(Regex("spr[áa]va").fullMatch("správa"));
  EXPECT_FALSE(Regex("spr[áa]va").fullMatch("správa!"));
  // A run of separators becomes one space, since the pattern matches the whole run at once.
  EXPECT_EQ(Regex("[\\\\/:]+").replaceAll("a/b\\\\c::d", " "), "a b c d");
  EXPECT_EQ(Regex("o").replaceFirst("foo", "$1"), "f$1o");  // literal replacement
  // A bad pattern is reported when the Regex is constructed, before any search.
  EXPECT_THROW(Regex("(unclosed"), Error);
}

}  // namespace
}  // namespace orvane::text
