#include "core/clinical/clinical.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "core/clinical/clinical_support.h"
#include "core/store/json_convention.h"
#include "core/text/utf8.h"

namespace orvane::Clinical {

namespace {

// A whole decimal number with an optional leading "+", nothing else.
std::optional<long> wholeNumber(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // A number too large for the calendar reads as no number at all.
  if (error != std::errc() || value > std::numeric_limits<int>::max() / 2) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to a day of the proleptic Gregorian calendar (month 1-12).
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The local offset from UTC at an instant, in seconds.
std::optional<long> offsetAt(std::time_t instant) {
  std::tm local{};
  if (!::localtime_r(&instant, &local)) return std::nullopt;
  return local.tm_gmtoff;
}

// What mktime gives for local midnight of the (possibly unnormalised) day: computed from the
// offset where it is the same for two days either side, left to mktime near a change of offset
// (where midnight may be skipped or repeated), for years far away, and wherever the computed
// instant does not read back as that midnight.
std::time_t localMidnight(std::tm local) {
  const std::int64_t monthsFromYear0 = (std::int64_t{local.tm_year} + 1900) * 12 + local.tm_mon;
  const std::int64_t year = monthsFromYear0 >= 0 ? monthsFromYear0 / 12 : (monthsFromYear0 - 11) / 12;
  const std::int64_t month = monthsFromYear0 - year * 12 + 1;
  if (year >= 1800 && year <= 2200) {
    // As mktime does, so a changed TZ shows; with TZ set (the application sets it) this reads
    // no file.
    ::tzset();
    const std::int64_t days = daysFromCivil(year, month, 1) + local.tm_mday - 1;
    const std::time_t utcMidnight = static_cast<std::time_t>(days * 86'400);
    const auto before = offsetAt(utcMidnight - 2 * 86'400);
    const auto middle = offsetAt(utcMidnight);
    const auto after = offsetAt(utcMidnight + 2 * 86'400);
    if (before && middle && after && *before == *middle && *middle == *after) {
      const std::time_t midnight = utcMidnight - *before;
      std::tm back{};
      std::tm utc{};
      if (midnight != static_cast<std::time_t>(-1) && ::localtime_r(&midnight, &back) &&
          ::gmtime_r(&utcMidnight, &utc) && back.tm_hour == 0 && back.tm_min == 0 && back.tm_sec == 0 &&
          back.tm_mday == utc.tm_mday && back.tm_mon == utc.tm_mon && back.tm_year == utc.tm_year)
        return midnight;
    }
  }
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

std::optional<Instant> day(std::string_view text) {
  const std::string head = text::prefixCharacters(text, 10);
  std::vector<long> numbers;
  std::size_t start = 0;
  while (start <= head.size()) {
    std::size_t dash = head.find('-', start);
    if (dash == std::string::npos) dash = head.size();
    if (dash > start)
      if (auto n = wholeNumber(std::string_view(head).substr(start, dash - start))) numbers.push_back(*n);
    start = dash + 1;
  }
  if (numbers.empty()) return std::nullopt;
  std::tm local{};
  local.tm_year = static_cast<int>(numbers[0] - 1900);
  local.tm_mon = numbers.size() == 1 ? 6 : static_cast<int>(numbers[1] - 1);
  local.tm_mday = numbers.size() == 1 ? 1 : numbers.size() == 2 ? 15 : static_cast<int>(numbers[2]);
  // Values past their unit carry over into the next one, as the calendar (and mktime) does.
  const std::time_t seconds = localMidnight(local);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  // An instant counts nanoseconds, which reach only from 1677 to 2262: a day outside that is no
  // day, never one of another century.
  using Seconds = std::chrono::duration<std::int64_t>;
  constexpr auto earliest = std::chrono::ceil<Seconds>(Instant::min().time_since_epoch()).count();
  constexpr auto latest = std::chrono::floor<Seconds>(Instant::max().time_since_epoch()).count();
  if (seconds < earliest || seconds > latest) return std::nullopt;
  return Instant{std::chrono::duration_cast<Instant::duration>(Seconds{seconds})};
}

std::optional<Instant> day(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return day(std::string_view(*text));
}

VisitDates VisitDates::load(Database& db, std::string_view documents) {
  VisitDates dates;
  std::string sql =
      "SELECT doc_id, date, page_start, page_end FROM events WHERE date IS NOT NULL AND page_start IS NOT "
      "NULL";
  if (!documents.empty()) sql.append(" AND doc_id IN (").append(documents).append(")");
  // In table order, which breaks ties between equal ranges of a document.
  sql.append(" ORDER BY id");
  try {
    db.forEachRow(sql, {}, {}, {}, {}, [&](const RowView& row) {
      // By position: the statement names its four columns in this order.
      if (row.size() < 4) return;
      auto doc = row.value(0).takeString();
      auto date = row.value(1).takeString();
      const auto start = row.value(2).asInt64();
      if (!doc || !date || !start) return;
      auto end = row.value(3).asInt64();
      if (!end || *end < *start) end = start;
      dates.byDoc[std::move(*doc)].push_back({*start, *end, std::move(*date)});
    });
  } catch (const DatabaseError&) {
    return {};  // as a statement that returned no rows
  }
  return dates;
}

std::optional<std::string> VisitDates::date(std::optional<std::string_view> doc,
                                            std::optional<std::int64_t> page) const {
  if (!doc || !page) return std::nullopt;
  const auto found = byDoc.find(*doc);
  if (found == byDoc.end()) return std::nullopt;
  const Range* best = nullptr;
  for (const Range& range : found->second) {
    if (range.start > *page || *page > range.end) continue;
    if (!best || range.end - range.start < best->end - best->start ||
        (range.end - range.start == best->end - best->start && range.start < best->start))
      best = &range;
  }
  if (!best) return std::nullopt;
  return best->date;
}

std::optional<std::string> earliest(const std::vector<std::string_view>& dates) {
  const std::string_view* full = nullptr;
  const std::string_view* partial = nullptr;
  for (const std::string_view& date : dates) {
    const std::size_t length = text::characterCount(date);
    if (length == 10) {
      if (!full || date < *full) full = &date;
    } else if (length < 10) {
      if (!partial || date < *partial) partial = &date;
    }
  }
  if (!full) return partial ? std::optional(std::string(*partial)) : std::nullopt;
  if (!partial) return std::string(*full);
  // A partial date of an earlier period wins; one that covers the full date's period gives way.
  if (*partial < *full && !full->starts_with(*partial)) return std::string(*partial);
  return std::string(*full);
}

std::optional<std::string> earliest(const std::vector<std::string>& dates) {
  return earliest(std::vector<std::string_view>(dates.begin(), dates.end()));
}

std::string measurementsNewestFirst(std::string_view columns, std::string_view where) {
  std::string sql = "SELECT ";
  sql.append(columns).append(" FROM (SELECT *, row_number() OVER () AS written FROM measurements");
  sql.append(where).append(") ORDER BY ").append(newestFirst).append(", written DESC");
  return sql;
}

std::string cutoff(int months, Instant from) {
  return support::dayText(support::addMonths(support::localDate(from), -months));
}

}  // namespace orvane::Clinical

std::size_t std::hash<orvane::Clinical::Source>::operator()(
    const orvane::Clinical::Source& s) const noexcept {
  std::size_t h = std::hash<std::string>{}(s.title);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(s.docID ? std::hash<std::string>{}(*s.docID) : 0x51);
  mix(s.page ? std::hash<std::int64_t>{}(*s.page) : 0x52);
  mix(s.path ? std::hash<std::string>{}(*s.path) : 0x53);
  return h;
}
