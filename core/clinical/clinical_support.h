#pragma once

// Helpers the clinical computations share among themselves: queries that never fail, calendar
// arithmetic on local days, Unicode word splitting and the e-mail test.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  std::optional<std::string> date(std::optional<std::string_view> doc, std::optional<std::int64_t> page) {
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
bool isEmailPath(std::optional<std::string_view> path);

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

// 128 bits over a stream of values, each value told apart from its neighbours.
class RowDigest {
 public:
  void add(std::uint64_t value);
  void add(std::string_view bytes);
  // Every cell of the row with its type.
  void add(const RowView& row);
  // Every cell but one.
  void addAllBut(const RowView& row, std::size_t skipped);
  // Another digest, in its place among the values.
  void add(const RowDigest& other);
  // A text or NULL, told apart from the empty text.
  void addNullable(std::optional<std::string_view> text);
  // Order-free: a set of rows is the sum of the rows' own digests.
  void combine(const RowDigest& row);
  std::uint64_t low() const { return a_; }
  bool operator==(const RowDigest&) const = default;

 private:
  std::uint64_t a_ = 0x243F6A8885A308D3;
  std::uint64_t b_ = 0x13198A2E03707344;
};

// Some text columns of a row, each of them NULL or a text, in one block: the rows a list holds
// from one read to the next take a fraction of what a string each would.
class PackedTexts {
 public:
  PackedTexts() = default;
  // The columns as columnText() gives them, in the order given.
  PackedTexts(const RowView& row, std::initializer_list<std::size_t> columns);
  // Nothing for NULL, or for a place past the columns packed.
  std::optional<std::string_view> operator[](std::size_t place) const;
  std::optional<std::string> string(std::size_t place) const;

 private:
  // The number of texts, each one's end among the characters (its top bit set for NULL), then
  // the characters.
  std::unique_ptr<std::uint32_t[]> block_;
};

// The rows a read kept for the next one, by the id in the first column of their statement: a row
// of the next read with that id and the digest of all its cells is the kept row as it was read,
// taken over instead of being read again. `Row` has an optional `id` and a `digest`; each row is
// held on its own, so that a read takes rows over without a second array of them.
template <class Row>
class KeptRows {
 public:
  using Rows = std::vector<std::unique_ptr<Row>>;

  // Takes the rows out of `rows`, which holds none while a read runs: a read that fails leaves it
  // empty.
  explicit KeptRows(Rows& rows) : rows_(std::move(rows)) {
    rows.clear();
    byID_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i]->id) byID_.emplace_back(*rows_[i]->id, i);
    std::sort(byID_.begin(), byID_.end());
  }
  std::size_t size() const { return rows_.size(); }
  // The kept row this one is, once; nothing for a row new or changed since.
  std::unique_ptr<Row> take(const RowView& row, const RowDigest& digest) {
    if (row.type(0) != RowView::Type::integer) return nullptr;
    const std::int64_t id = row.integer(0);
    const auto found = std::lower_bound(byID_.begin(), byID_.end(), std::pair{id, std::size_t{0}});
    if (found == byID_.end() || found->first != id) return nullptr;
    std::unique_ptr<Row>& kept = rows_[found->second];
    if (!kept || !(kept->digest == digest)) return nullptr;
    return std::move(kept);
  }

 private:
  Rows rows_;
  std::vector<std::pair<std::int64_t, std::size_t>> byID_;  // sorted
};

}  // namespace orvane::Clinical::support
