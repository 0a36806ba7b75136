#pragma once

// Helpers the clinical computations share among themselves: queries that never fail, calendar
// arithmetic on local days, Unicode word splitting and the e-mail test.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clinical/clinical.h"
#include "core/store/database.h"

namespace orvane::Clinical::support {

// The clinical computations never fail: a query that throws counts as one that returned no rows.
std::vector<Row> rowsOrNone(Database& db, std::string_view sql, const SQLParams& params = {});

// A column as RowView::value(column).takeString() gives it, without the copy where the column is
// valid UTF-8 text: that is seen in place, valid only while the row is current. A repaired or
// converted text is kept in `scratch`. Nothing for NULL.
std::optional<std::string_view> columnText(const RowView& row, std::size_t column, std::string& scratch);
// As RowView::value(column).takeString() and .asInt64(), without building the value.
std::optional<std::string> columnString(const RowView& row, std::size_t column);
std::optional<std::int64_t> columnInt64(const RowView& row, std::size_t column);

// The visit dates, read on first use: where most rows carry a date of their own, the events
// table need not be read at all. `documents` limits the read as VisitDates::load does.
class LazyVisitDates {
 public:
  explicit LazyVisitDates(Database& db, std::string_view documents = {}) : db_(db), documents_(documents) {}
  std::optional<std::string> date(const std::optional<std::string>& doc, std::optional<std::int64_t> page) {
    if (!dates_) dates_ = VisitDates::load(db_, documents_);
    return dates_->date(doc, page);
  }

 private:
  Database& db_;
  std::string_view documents_;
  std::optional<VisitDates> dates_;
};

// The local calendar day of an instant as year, month (1-12) and day.
std::chrono::year_month_day localDate(Instant instant);
// A calendar day as "YYYY-MM-DD".
std::string dayText(std::chrono::year_month_day date);
// Seconds from one instant to another; two instants centuries apart, whose difference in
// nanoseconds would overflow, are subtracted as seconds.
double secondsBetween(Instant from, Instant to);
// Calendar month arithmetic: the day of month kept, clamped to the end of a shorter month.
std::chrono::year_month_day addMonths(std::chrono::year_month_day date, std::int64_t months);

// A letter in the Unicode sense (the Alphabetic property).
bool isLetter(char32_t c);
// Whether every code point of the text passes the test (invalid bytes never do).
bool allCodePoints(std::string_view utf8, bool (*test)(char32_t));
// A letter, or a character with a Unicode numeric value.
bool isLetterOrNumber(char32_t c);
// Whether the text's first character has a Unicode numeric value.
bool startsWithNumber(std::string_view utf8);
// The pieces of the text between characters that are neither letters nor number characters.
std::vector<std::string> letterNumberWords(std::string_view utf8);

// An exported e-mail text of the mail import: the path begins with "Mail/" and, lower-cased,
// ends with ".txt".
bool isEmailPath(const std::optional<std::string>& path);

// Every span from an `open` character to the next `close` character, both included, replaced by
// `replacement`; an `open` without a `close` after it stays.
std::string replaceEnclosed(std::string_view text, char open, char close, std::string_view replacement);

// Whether any of the words occurs in the text (plain substring tests).
template <class Words = std::initializer_list<std::string_view>>
bool containsAny(std::string_view text, const Words& words) {
  for (std::string_view word : words)
    if (text.find(word) != std::string_view::npos) return true;
  return false;
}

// Whether one text begins with the other (either way round).
bool eitherBeginsWith(std::string_view a, std::string_view b);

}  // namespace orvane::Clinical::support
