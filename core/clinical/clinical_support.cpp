/*
 * Turns database rows into texts, digests and packed blocks, and supplies the date and text
 * helpers of the clinical computations. PackedTexts takes its cells through columnText, so it
 * holds repaired UTF-8, while RowDigest hashes each cell as the row gives it, together with its
 * type. KeptRows compares such digests to decide whether a row of an earlier read can be taken
 * over. A month cutoff passes from localDate through addMonths to dayText.
 */
#include "core/clinical/clinical_support.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane::Clinical::support {

namespace {

// Each step can be undone (a shift-xor, or a product with an odd constant), so different inputs
// never meet in one output. Zero stays zero, which is why add() puts a constant on top.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDULL;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ULL;
  x ^= x >> 33;
  return x;
}

// Taking the top bit as the NULL mark leaves 31 bits for an end offset.
constexpr std::uint32_t kNullText = 0x80000000U;

}  // namespace

void RowDigest::add(std::uint64_t value) {
  // b_ takes in the a_ just updated, so swapping the two lines would change every digest.
  a_ = mix(a_ ^ value) + 0x9E3779B97F4A7C15ULL;
  b_ = mix(b_ + value * 0xC2B2AE3D27D4EB4FULL) ^ (a_ >> 17);
}

void RowDigest::add(std::string_view bytes) {
  // The length goes in first, so "ab", "c" differs from "a", "bc", and a last word padded with
  // zeros differs from a text that really ends in zero bytes.
  add(static_cast<std::uint64_t>(bytes.size()));
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    // Copied because the text need not be aligned to eight bytes. The word follows the machine's
    // byte order, and so does the digest.
    std::memcpy(&word, bytes.data() + at, 8);
    add(word);
  }
  if (at < bytes.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, bytes.size() - at);
    add(word);
  }
}

void RowDigest::add(const RowView& row) {
  // No column has the number row.size(), so nothing is skipped.
  addAllBut(row, row.size());
}

void RowDigest::addAllBut(const RowView& row, std::size_t skipped) {
  for (std::size_t column = 0; column < row.size(); ++column) {
    if (column == skipped) continue;
    const RowView::Cell cell = row.cell(column);
    // The type keeps the integer 1 apart from the real 1.0, and it is all that a NULL adds.
    add(static_cast<std::uint64_t>(cell.type));
    switch (cell.type) {
      case RowView::Type::integer:
        add(static_cast<std::uint64_t>(cell.integer));
        break;
      case RowView::Type::real: {
        std::uint64_t bits = 0;
        // The bits are hashed, not the number, so 0.0 and -0.0 count as different.
        std::memcpy(&bits, &cell.real, sizeof bits);
        add(bits);
        break;
      }
      case RowView::Type::text:
        add(cell.text);
        break;
      case RowView::Type::null:
        break;
    }
  }
}

void RowDigest::add(const RowDigest& other) {
  add(other.a_);
  add(other.b_);
}

void RowDigest::addNullable(std::optional<std::string_view> text) {
  // NULL adds a single 0; the empty text adds 1 and then its length 0.
  add(std::uint64_t{text.has_value()});
  if (text) add(*text);
}

void RowDigest::combine(const RowDigest& row) {
  // Sums wrap around and do not depend on order, and a row combined twice counts twice, where an
  // xor would cancel it out. The receiver's own starting state stays in the sum, so compare only
  // sums begun alike.
  a_ += row.a_;
  b_ += row.b_;
}

PackedTexts::PackedTexts(const RowView& row, std::initializer_list<std::size_t> columns) {
  std::string characters;
  std::vector<std::uint32_t> ends;
  ends.reserve(columns.size());
  std::string scratch;
  for (const std::size_t column : columns) {
    const auto text = columnText(row, column, scratch);
    // Ends run on from text to text, and a NULL repeats the end before it: "ab", NULL, "c" gives
    // 2, 2 with the top bit set, and 3.
    if (text) characters.append(*text);
    // A row's texts together stay far below 2 GB: SQLite's own limit on a value is 1 GB.
    ends.push_back(static_cast<std::uint32_t>(characters.size()) | (text ? 0 : kNullText));
  }
  // The characters are rounded up to whole words: 5 bytes take 2. The block starts uninitialised,
  // but the spare bytes lie past the last end and are not read.
  const std::size_t header = 1 + ends.size();
  block_ = std::make_unique_for_overwrite<std::uint32_t[]>(header + (characters.size() + 3) / 4);
  block_[0] = static_cast<std::uint32_t>(ends.size());
  std::copy(ends.begin(), ends.end(), block_.get() + 1);
  if (!characters.empty())
    std::memcpy(reinterpret_cast<char*>(block_.get() + header), characters.data(), characters.size());
}

std::optional<std::string_view> PackedTexts::operator[](std::size_t place) const {
  // A default-constructed or moved-from object has no block and answers nothing for every place.
  if (!block_ || place >= block_[0]) return std::nullopt;
  const std::uint32_t end = block_[1 + place];
  if (end & kNullText) return std::nullopt;
  // Text k has its end at block_[1 + k], so block_[place] is the end of the text before. That one
  // may be NULL, hence the mask: in "ab", NULL, "c", place 2 runs from 2 to 3.
  const std::uint32_t start = place == 0 ? 0 : block_[place] & ~kNullText;
  const char* characters = reinterpret_cast<const char*>(block_.get() + 1 + block_[0]);
  return std::string_view(characters + start, end - start);
}

std::optional<std::string> PackedTexts::string(std::size_t place) const {
  const auto text = (*this)[place];
  return text ? std::optional(std::string(*text)) : std::nullopt;
}

std::vector<Row> rowsOrNone(Database& db, std::string_view sql, const SQLParams& params) {
  try {
    return db.query(sql, params);
  } catch (const DatabaseError&) {
    return {};
  }
}

std::optional<std::string_view> columnText(const RowView& row, std::size_t column, std::string& scratch) {
  switch (row.type(column)) {
    case RowView::Type::null:
      return std::nullopt;
    case RowView::Type::text:
      if (const std::string_view text = row.text(column); text::isValidUtf8(text)) return text;
      // The next call with the same scratch overwrites this text, so the caller must use or copy
      // the view before then.
      scratch = text::repairUtf8(row.text(column));
      return scratch;
    default:
      scratch = row.value(column).asString().value_or("");
      return scratch;
  }
}

std::optional<std::string> columnString(const RowView& row, std::size_t column) {
  switch (row.type(column)) {
    case RowView::Type::null:
      return std::nullopt;
    case RowView::Type::text:
      return text::repairUtf8(row.text(column));
    default:
      return row.value(column).asString();
  }
}

std::optional<std::int64_t> columnInt64(const RowView& row, std::size_t column) {
  if (row.type(column) == RowView::Type::integer) return row.integer(column);
  return row.value(column).asInt64();
}

std::chrono::year_month_day localDate(Instant instant) {
  // localtime_r need not look at TZ itself, so tzset runs before it and a changed zone takes
  // effect.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
  ::tzset();
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) local = std::tm{};
  // tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  return std::chrono::year_month_day{std::chrono::year{local.tm_year + 1900},
                                     std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                     std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

std::string dayText(std::chrono::year_month_day date) {
  char text[32];
  // Zero padding makes four-digit years sort as text in day order, which comparisons of stored
  // dates rely on.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

double secondsBetween(Instant from, Instant to) {
  using Seconds = std::chrono::duration<double>;
  // Negative when `to` is the earlier instant.
  return (Seconds(to.time_since_epoch()) - Seconds(from.time_since_epoch())).count();
}

std::chrono::year_month_day addMonths(std::chrono::year_month_day date, std::int64_t months) {
  // The sum keeps the day number even where the month lacks it: 31 March 2024 less one month is
  // first 31 February, not ok(), and then becomes 29 February.
  const std::chrono::year_month_day moved = date + std::chrono::months{months};
  if (moved.ok()) return moved;
  const std::chrono::year_month_day_last last{moved.year(), std::chrono::month_day_last{moved.month()}};
  return std::chrono::year_month_day{last};
}

bool isLetter(char32_t c) {
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool allCodePoints(std::string_view utf8, bool (*test)(char32_t)) {
  // U8_NEXT moves i past each character itself and gives a negative c for ill-formed bytes. An
  // empty text passes.
  for (int32_t i = 0; i < static_cast<int32_t>(utf8.size());) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    if (c < 0 || !test(static_cast<char32_t>(c))) return false;
  }
  return true;
}

bool isLetterOrNumber(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  // The numeric value takes in more than decimal digits, for instance "½".
  return u_isUAlphabetic(cp) || u_getNumericValue(cp) != U_NO_NUMERIC_VALUE;
}

bool startsWithNumber(std::string_view utf8) {
  // U8_NEXT reads its first byte without checking the length, so an empty text must stop here.
  if (utf8.empty()) return false;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
  return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

std::vector<std::string> letterNumberWords(std::string_view utf8) {
  return text::codePointRuns(utf8, &isLetterOrNumber);
}

bool isEmailPath(std::optional<std::string_view> path) {
  // The folder must match in case, the ending need not: "Mail/a.TXT" passes, "mail/a.txt" does
  // not.
  if (!path || !path->starts_with("Mail/")) return false;
  return text::lowercase(*path).ends_with(".txt");
}

std::string replaceEnclosed(std::string_view text, char open, char close, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    const std::size_t begin = text.find(open, from);
    // Pairs do not nest: in "a (b (c) d)" the span ends at the first ")", and " d)" stays.
    const std::size_t end = begin == std::string_view::npos ? begin : text.find(close, begin);
    if (end == std::string_view::npos) break;
    out.append(text.substr(from, begin - from)).append(replacement);
    from = end + 1;
  }
  out.append(text.substr(from));
  return out;
}

// An empty text begins every other, so it gives true.
bool eitherBeginsWith(std::string_view a, std::string_view b) {
  return a.starts_with(b) || b.starts_with(a);
}

}  // namespace orvane::Clinical::support
