#include "core/library/date_parsing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvane {
namespace {

struct DateCase {
  const char* input;
  std::optional<std::string> expected;
};

void PrintTo(const DateCase& c, std::ostream* os) {
  *os << '"' << c.input << '"';
}

class DateNormalizeTest : public testing::TestWithParam<DateCase> {};

TEST_P(DateNormalizeTest, GivesTheCheckedDayOrNothing) {
  EXPECT_EQ(DateParsing::normalize(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Days, DateNormalizeTest,
    testing::Values(
        // A full day at the start wins, whatever follows it.
        DateCase{"2024-03-05T10:20:00Z", "2024-03-05"}, DateCase{"2024-03-05 follow-up visit", "2024-03-05"},
        DateCase{"  2024-03-05\t", "2024-03-05"},
        // A month or a year only as the whole text, spaces around allowed.
        DateCase{" 2024-03 ", "2024-03"}, DateCase{"2024", "2024"}, DateCase{"\u00A02024\u2003", "2024"},
        DateCase{"2024 spring", std::nullopt}, DateCase{"2024-03 visit", std::nullopt},
        // Year bounds 1900..2100, months 1..12.
        DateCase{"1899", std::nullopt}, DateCase{"1900", "1900"}, DateCase{"2101-01-01", std::nullopt},
        DateCase{"2100-12-31", "2100-12-31"}, DateCase{"2024-13", std::nullopt},
        DateCase{"2024-00", std::nullopt},
        // The day must exist in its month; a failed day never falls back to a shorter form.
        DateCase{"2023-02-29", std::nullopt}, DateCase{"2024-02-29", "2024-02-29"},
        DateCase{"2100-02-29", std::nullopt}, DateCase{"2000-02-29", "2000-02-29"},
        DateCase{"2024-04-31", std::nullopt}, DateCase{"2024-04-00", std::nullopt},
        // Other ways of writing a day are not read here.
        DateCase{"2024-3-5", std::nullopt}, DateCase{"05.03.2024", std::nullopt},
        DateCase{"5/3/2024", std::nullopt}, DateCase{"March 5, 2024", std::nullopt},
        DateCase{"", std::nullopt}, DateCase{"   ", std::nullopt},
        // A line break is not trimmed, and the patterns are anchored at the start.
        DateCase{"\n2024-03-05", std::nullopt},
        // Digits of other scripts never make a day text.
        DateCase{"\u0662\u0660\u0662\u0664-03-05", std::nullopt},
        DateCase{"2024-\u0660\u0663-05", std::nullopt}));

class FromFilenameTest : public testing::TestWithParam<DateCase> {};

TEST_P(FromFilenameTest, FindsTheDateInTheName) {
  EXPECT_EQ(DateParsing::fromFilename(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FromFilenameTest,
    testing::Values(DateCase{"scan 2023-0517.pdf", "2023-05-17"},
                    DateCase{"2023-05-17 lab.pdf", "2023-05-17"},
                    // The day is not compared with the length of its month.
                    DateCase{"2023-02-31 note.pdf", "2023-02-31"},
                    DateCase{"Report Mar 5, 2021.pdf", "2021-03-05"},
                    DateCase{"report mar 5, 2021.pdf", "2021"}, DateCase{"Visit Feb 29, 2024", "2024-02-29"},
                    // An English day that is no date gives nothing from that step; the bare year remains.
                    DateCase{"Visit Feb 30, 2021.pdf", "2021"}, DateCase{"Foo 5, 2021.pdf", "2021"},
                    DateCase{"IMG_20230517.jpg", std::nullopt}, DateCase{"2019 vaccination.pdf", "2019"},
                    DateCase{"12023-05-17.pdf", std::nullopt}, DateCase{"x2019.pdf", std::nullopt},
                    DateCase{"report_2019_final.pdf", "2019"},
                    // Only the first day-like match counts; its failure leaves the bare-year step.
                    DateCase{"2023-13-01 and 2024-01-05.pdf", "2023"},
                    // Only the last extension is removed.
                    DateCase{"2023-05-17.backup.pdf", "2023-05-17"}, DateCase{"notes 1999", "1999"},
                    // The extension goes first, so a year in it is not read.
                    DateCase{"scan.2019", std::nullopt}, DateCase{"1899 letter.pdf", std::nullopt},
                    // A full date wins over an earlier year.
                    DateCase{"1999 copy of 2021-06-01.pdf", "2021-06-01"}));

}  // namespace
}  // namespace orvane
