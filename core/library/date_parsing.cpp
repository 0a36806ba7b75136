#include "core/library/date_parsing.h"

#include <array>
#include <cstdio>
#include <vector>

#include "core/text/folding.h"
#include "core/text/icu_regex.h"

namespace orvane::DateParsing {

namespace {

using text::Regex;

bool isLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

// A decimal number written only with ASCII digits; digits of other scripts are not numbers here.
std::optional<int> asciiNumber(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Checks the matched characters of one normalize pattern; the result is always those characters.
std::optional<std::string> checkedDate(std::string_view matched) {
  std::vector<int> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = matched.find('-', start);
    const std::string_view piece =
        matched.substr(start, dash == std::string_view::npos ? dash : dash - start);
    // A piece in digits of another script would make a result that does not sort with the
    // stored days, so such a date is not read at all.
    const auto n = asciiNumber(piece);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  const int year = numbers[0];
  if (year < 1900 || year > 2100) return std::nullopt;
  if (numbers.size() >= 2 && (numbers[1] < 1 || numbers[1] > 12)) return std::nullopt;
  if (numbers.size() == 3 && (numbers[2] < 1 || numbers[2] > daysInMonth(year, numbers[1])))
    return std::nullopt;
  return std::string(matched);
}

// The file name without its last extension, the way path-extension removal works: a leading dot
// (a hidden file) and a trailing dot are no extension.
std::string_view withoutExtension(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t componentStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot <= componentStart || dot + 1 >= name.size()) return name;
  return name.substr(0, dot);
}

std::string dayText(int y, int m, int d) {
  char buf[40];  // room for any int, so the compiler sees no truncation
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::optional<int> monthOfAbbreviation(std::string_view abbreviation) {
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (std::size_t i = 0; i < months.size(); ++i)
    if (months[i] == abbreviation) return static_cast<int>(i) + 1;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize(std::string_view input) {
  static const std::array<Regex, 3> patterns{Regex(R"(^\d{4}-\d{2}-\d{2})"), Regex(R"(^\d{4}-\d{2}$)"),
                                             Regex(R"(^\d{4}$)")};
  const std::string_view text = text::trimSpacesAndTabs(input);
  for (const Regex& pattern : patterns) {
    const auto match = pattern.search(text);
    if (!match) continue;
    if (auto day = checkedDate(match->str())) return day;
  }
  return std::nullopt;
}

std::optional<std::string> fromFilename(std::string_view fileName) {
  static const Regex digitDay(R"((?<!\d)((?:19|20)\d{2})-(\d{2})-?(\d{2})(?!\d))");
  static const Regex englishDay(R"(([A-Z][a-z]{2}) (\d{1,2}), ((?:19|20)\d{2}))");
  static const Regex bareYear(R"((?:^|[^0-9A-Za-z])((?:19|20)[0-9]{2})(?=$|[^0-9A-Za-z]))");

  const std::string_view name = withoutExtension(fileName);

  // Only the first day-like match is considered; when it is not a valid month and day the name
  // falls through to the later steps.
  if (const auto m = digitDay.search(name); m && m->matched(1) && m->matched(2) && m->matched(3)) {
    const auto year = asciiNumber(m->str(1));
    const auto month = asciiNumber(m->str(2));
    const auto day = asciiNumber(m->str(3));
    if (year && month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31)
      return std::string(m->str(1)) + "-" + std::string(m->str(2)) + "-" + std::string(m->str(3));
  }

  if (const auto m = englishDay.search(name); m && m->matched(1) && m->matched(2) && m->matched(3)) {
    const auto month = monthOfAbbreviation(m->str(1));
    const auto day = asciiNumber(m->str(2));
    const auto year = asciiNumber(m->str(3));
    if (month && day && year && *day >= 1 && *day <= daysInMonth(*year, *month))
      return dayText(*year, *month, *day);
  }

  if (const auto m = bareYear.search(name); m && m->matched(1)) return std::string(m->str(1));
  return std::nullopt;
}

}  // namespace orvane::DateParsing
