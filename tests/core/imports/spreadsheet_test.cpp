/*
 * Checks the parts that spreadsheet import rests on: how a cell becomes display text, when it
 * counts as blank, how seconds become calendar instants, how strictly real numbers are parsed, and
 * how zip members are listed and read within limits. The cell and number tests compare plain
 * values, while the archive tests write a zip into the fixture's temporary folder and read it
 * back. Failures show at two levels: the Spreadsheet functions throw ReadError with wording for
 * the user, and ZipArchive throws ZipError with a kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/imports/spreadsheet.h"
#include "core/platform/zip_archive.h"
#include "core/text/real_text.h"
#include "tests/core/imports/spreadsheet_test_util.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_builder.h"

namespace orvane {
namespace {

using fixtures::E;
using fixtures::N;
using fixtures::T;
using Spreadsheet::Cell;

// Dereferences the optional without a check, so the seconds passed in must lie inside the
// calendar.
Spreadsheet::Instant instantAt(double seconds) {
  return *Spreadsheet::instantFromSeconds(seconds);
}

TEST(CellTest, DisplayText) {
  struct Case {
    Cell cell;
    const char* text;
  };
  // 999999999999 still prints as a whole number while 1e12 prints with ".0", so the switch to the
  // general form lies between them. Negative zero loses its sign.
  const std::vector<Case> cases = {
      {N(3.0), "3"},
      {N(2.5), "2.5"},
      {N(-0.0), "0"},
      {N(-3), "-3"},
      {N(0.25), "0.25"},
      {N(999999999999.0), "999999999999"},
      {N(1e12), "1000000000000.0"},
      {N(1e20), "1e+20"},
      {T(" x "), " x "},
      {E, ""},
      {Cell::date(instantAt(1709623800)), "2024-03-05T07:30:00"},
      {Cell::date(instantAt(-2208988800)), "1900-01-01T00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.cell.string(), c.text) << c.text;
}

TEST(CellTest, BlanksAndEquality) {
  EXPECT_TRUE(E.isEmpty());
  EXPECT_TRUE(T("").isEmpty());
  EXPECT_TRUE(T(" \t\xE2\x80\x83").isEmpty());  // an em space is a space too
  EXPECT_FALSE(T("\n").isEmpty());              // line breaks are not
  EXPECT_FALSE(N(0).isEmpty());
  EXPECT_FALSE(Cell::date(instantAt(0)).isEmpty());

  EXPECT_EQ(N(1), N(1.0));
  EXPECT_EQ(N(0.0), N(-0.0));
  // Equality looks at the kind as well as the value: an empty cell and an empty text are both
  // blank, yet they differ.
  EXPECT_NE(N(1), T("1"));
  EXPECT_EQ(E, Cell());
  EXPECT_NE(E, T(""));
  // 5.0004 s is 5000.4 ms, which rounds to the same 5000 ms as 5 s.
  EXPECT_EQ(Cell::date(instantAt(5)), Cell::date(instantAt(5.0004)));
}

TEST(CellTest, InstantsRoundToTheMillisecondAndStayInTheCalendar) {
  // 07:05 on 2023-03-15 as a spreadsheet serial is an inexact fraction of a day.
  const double serial = 45000 + (7 * 60 + 5) / 1440.0;
  // Serial 25569 is 1970-01-01, so the difference in days times 86400 gives Unix seconds. Without
  // rounding, a fraction that falls slightly short would print as 07:04:59.
  EXPECT_EQ(Spreadsheet::isoFormat(instantAt((serial - 25569) * 86400)), "2023-03-15T07:05:00");
  EXPECT_EQ(Spreadsheet::isoFormat(instantAt(-62135596800.0)), "0001-01-01T00:00:00");
  // One second before year 1 and the first second of year 10000 both give no value, so a caller
  // has to test the optional.
  EXPECT_FALSE(Spreadsheet::instantFromSeconds(-62135596801.0));
  EXPECT_FALSE(Spreadsheet::instantFromSeconds(253402300800.0));
  EXPECT_FALSE(Spreadsheet::instantFromSeconds(NAN));
  EXPECT_FALSE(Spreadsheet::instantFromSeconds(INFINITY));
}

TEST(RealTextTest, ReadsOnlyPlainDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The whole text must be the number: surrounding spaces, a decimal comma, hex, named values,
  // overflow and digits of other scripts give nothing. Digits may be missing on one side of the
  // point, but not on both.
  const std::vector<Case> cases = {
      {"72.5", 72.5},  {"-3", -3.0},     {"+4", 4.0}, {".5", 0.5}, {"5.", 5.0},
      {"1e3", 1000.0}, {"2.5E-1", 0.25}, {"nan", {}}, {"inf", {}}, {"-infinity", {}},
      {"0x1p3", {}},   {"1e999", {}},    {" 5", {}},  {"5 ", {}},  {"", {}},
      {"-", {}},       {".", {}},        {"1e", {}},  {"1,5", {}}, {"\xD9\xA3", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parseReal(c.text), c.value) << c.text;
  EXPECT_EQ(text::realText(5), "5.0");
  EXPECT_EQ(text::realText(1e16), "1e+16");
  EXPECT_EQ(text::realText(0.0001), "0.0001");
}

class ZipArchiveTest : public ::testing::Test {
 protected:
  fixtures::TempFolder folder;
};

TEST_F(ZipArchiveTest, ListsAndReadsMembers) {
  const auto path = folder / "a.zip";
  fixtures::writeZip(path, {{"b.txt", "bee"}, {"dir/a[1]*.txt", "star", true}, {"empty", ""}});
  EXPECT_EQ(Spreadsheet::zipEntries(path), (std::vector<std::string>{"b.txt", "dir/a[1]*.txt", "empty"}));
  // Names are compared literally. Read as a pattern, a[1]*.txt would match a1.txt but not the
  // member that bears this very name.
  EXPECT_EQ(Spreadsheet::zipData(path, "dir/a[1]*.txt"), "star");
  EXPECT_EQ(Spreadsheet::zipData(path, "empty"), "");
  try {
    Spreadsheet::zipData(path, "dir/a?.txt");
    // Reached only when the call returns normally, so a missing exception is reported.
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_STREQ(e.what(), "The spreadsheet could not be read (the archive has no member “dir/a?.txt”).");
  }
}

TEST_F(ZipArchiveTest, RefusesWhatIsNoArchive) {
  const auto text = folder.writeFile("notes.xlsx", "just text, no archive");
  try {
    Spreadsheet::zipEntries(text);
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_EQ(e.kind(), Spreadsheet::ReadError::Kind::unreadable);
    EXPECT_EQ(e.detail(), "not a zip archive");
  }
  EXPECT_THROW(Spreadsheet::zipEntries(folder / "missing.zip"), Spreadsheet::ReadError);
  EXPECT_THROW(Spreadsheet::zipEntries(folder.path()), Spreadsheet::ReadError);
}

TEST_F(ZipArchiveTest, CapsMemberSizeAndCompressionRatio) {
  const auto path = folder / "dense.zip";
  const std::string zeros(300 << 10, '\0');
  const std::string varied = [] {
    std::string s;
    for (int i = 0; s.size() < (200 << 10); ++i) s += std::to_string(i * 7919) + ",";
    return s;
  }();
  fixtures::writeZip(path, {{"zeros", zeros}, {"varied", varied}, {"small", "0000000000000000000000000000"}});
  const auto archive = platform::ZipArchive::open(path);
  // Of the two big members, "zeros" has 300 KiB and breaks the 256 KiB cap, while "varied" ends
  // just above 200 KiB and fits.
  const platform::ZipLimits limits{.maxEntryBytes = 256 << 10, .maxRatio = 100, .ratioFreeBytes = 64 << 10};
  const auto kindOf = [&](const char* name) {
    try {
      archive.read(name, limits);
    } catch (const platform::ZipError& e) {
      return e.kind();
    }
    return platform::ZipError::Kind::open;  // read without error
  };
  EXPECT_EQ(kindOf("zeros"), platform::ZipError::Kind::tooLarge);  // too large and too dense
  EXPECT_EQ(archive.read("varied", limits), varied);
  EXPECT_EQ(archive.read("small", limits).size(), 28u);  // dense but small
  EXPECT_EQ(kindOf("varied"), platform::ZipError::Kind::open);
  // Limits belong to the single read, not to the open archive: the member read above is refused
  // under a cap of 100 KiB.
  const platform::ZipLimits tight{.maxEntryBytes = 100 << 10};
  EXPECT_THROW(archive.read("varied", tight), platform::ZipError);
}

TEST_F(ZipArchiveTest, ChecksTheBytesInflatedNotOnlyTheSizeAnnounced) {
  const auto path = folder / "liar.zip";
  std::string varied;
  for (int i = 0; varied.size() < (200 << 10); ++i) varied += std::to_string(i * 104729) + ";";
  fixtures::writeZip(path, {{"m", varied}});
  // Announce 10 bytes in the member's local header and in the central directory.
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The length 4 is given because a string built from the literal alone would end at its first
  // zero byte. Replacing four bytes by four leaves the other offsets in the archive valid.
  const auto patch = [&](std::size_t at) { bytes.replace(at, 4, std::string("\x0A\0\0\0", 4)); };
  // The zip format keeps the uncompressed size 22 bytes into a local header and 24 bytes into a
  // central directory entry, low byte first.
  patch(bytes.find("PK\x03\x04") + 22);
  patch(bytes.find("PK\x01\x02") + 24);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  const auto archive = platform::ZipArchive::open(path);
  // The announced 10 bytes pass the cap of 100 KiB, so only counting what is really inflated, over
  // 200 KiB, can stop this read.
  EXPECT_THROW(archive.read("m", {.maxEntryBytes = 100 << 10}), platform::ZipError);
  // Within the cap the mismatch itself is found.
  EXPECT_THROW(archive.read("m"), platform::ZipError);
}

}  // namespace
}  // namespace orvane
