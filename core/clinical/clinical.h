#pragma once

// The pieces every clinical list shares: the citation of an entry, stored dates read as days,
// the dating of a page by its visit, the earliest of full and partial dates, month cutoffs and
// the two orders of measurement queries. Stored dates are texts ("YYYY-MM-DD", "YYYY-MM",
// "YYYY") compared as plain text; only spans and course ends need real days.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvane {

class Database;

namespace Clinical {

using Instant = std::chrono::system_clock::time_point;

// Where a list entry was found: the document's title ("" when it has none), id, page and path.
struct Source {
  std::string title;
  std::optional<std::string> docID;
  std::optional<std::int64_t> page;
  std::optional<std::string> path;

  bool operator==(const Source&) const = default;
};

// Local midnight of a stored date. A bare year stands for 1 July, a year and month for the 15th;
// pieces that are not numbers are skipped and values past their unit carry over (2023-13-01 is
// 1 January 2024). Nothing for text without any number.
std::optional<Instant> day(std::string_view text);
std::optional<Instant> day(const std::optional<std::string>& text);
inline std::optional<Instant> day(const std::string& text) {
  return day(std::string_view(text));
}
inline std::optional<Instant> day(const char* text) {
  return day(std::string_view(text));
}

// Hashes texts by view, for maps looked up without a copy of the text.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// The dated events of every document that name a start page, to date a page by its visit.
class VisitDates {
 public:
  struct Range {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::string date;
  };

  // Never fails: a failing query gives no ranges. `documents`, when given, is a SELECT of the
  // document ids whose pages will be asked about; only their events are read.
  static VisitDates load(Database& db, std::string_view documents = {});

  // The date of the narrowest range holding the page (ties: the smaller start, then list order).
  std::optional<std::string> date(std::optional<std::string_view> doc,
                                  std::optional<std::int64_t> page) const;

  // Looked up by view, so that a row's document id is not copied to be looked up.
  std::unordered_map<std::string, std::vector<Range>, TextHash, std::equal_to<>> byDoc;
};

// The earliest of full ("YYYY-MM-DD") and partial dates; a partial date that covers the earliest
// full date gives way to it. Longer texts (timestamps) take no part.
std::optional<std::string> earliest(const std::vector<std::string>& dates);
std::optional<std::string> earliest(const std::vector<std::string_view>& dates);

// The local day a number of calendar months before `from` ("YYYY-MM-DD"), the day of month
// clamped to the end of a shorter month.
std::string cutoff(int months, Instant from);

// ORDER BY fragments over the measurements view: by day, valued readings later than unvalued,
// untimed readings at the end of their day, document readings last. Exact mirrors.
inline constexpr std::string_view newestFirst =
    "date DESC, (value IS NOT NULL) DESC, COALESCE(at, date || 'T99') DESC, (source = 'document') DESC";
inline constexpr std::string_view oldestFirst =
    "date, (value IS NOT NULL), COALESCE(at, date || 'T99'), (source = 'document')";

// "SELECT `columns` FROM measurements`where` ORDER BY newestFirst", with readings equal in every
// term of it put by the order they were written, the later written first (the rule the Labs
// screens follow too). The view has no column for that order; its rows come in it within equal
// terms (documents' results by their row, the other sources as stored), which row_number keeps
// for the sort. `where` begins with " WHERE" or is empty.
std::string measurementsNewestFirst(std::string_view columns, std::string_view where);

}  // namespace Clinical
}  // namespace orvane

template <>
struct std::hash<orvane::Clinical::Source> {
  std::size_t operator()(const orvane::Clinical::Source& s) const noexcept;
};
