#include "core/library/search_query.h"

#include <unicode/utf8.h>

#include <chrono>

#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane::SearchQuery {

std::vector<std::string> prefixTerms(std::string_view typed) {
  const std::string input = text::repairUtf8(typed);
  std::vector<std::string> terms;
  std::string word;
  const auto flush = [&] {
    if (word.empty()) return;
    terms.push_back('"' + word + "\"*");
    word.clear();
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
  const auto size = static_cast<int32_t>(input.size());
  for (int32_t i = 0; i < size;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    if (c >= 0 && text::isWhiteSpace(static_cast<char32_t>(c))) {
      flush();
    } else if (c != '"') {
      word.append(
          std::string_view(input).substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    }
  }
  flush();
  return terms;
}

std::string joinTerms(const std::vector<std::string>& terms, std::string_view separator) {
  std::string query;
  for (const std::string& term : terms) {
    if (!query.empty()) query += separator;
    query += term;
  }
  return query;
}

std::string fts(std::string_view typed) {
  return joinTerms(prefixTerms(typed), " ");
}

std::vector<Row> hits(Database& db, std::string_view statement, const std::string& match, int64_t limit,
                      std::optional<double> timeoutSeconds, std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto remaining = [&]() -> std::optional<double> {
    if (!timeoutSeconds) return std::nullopt;
    return *timeoutSeconds - std::chrono::duration<double>(Clock::now() - start).count();
  };
  // A negative limit asks for every row, and every match is then a candidate.
  int64_t candidates = limit < 0 ? -1 : limit;
  for (;;) {
    const std::vector<Row> ranked = db.query(candidateStatement, {match, candidates}, {}, remaining(), stop);
    std::string ids = "[";
    for (const Row& row : ranked) {
      if (ids.size() > 1) ids += ',';
      ids += row.string("rowid").value_or("0");
    }
    ids += ']';
    std::vector<Row> rows = db.query(statement, {match, ids, limit}, {}, remaining(), stop);
    // Done when enough passed the filters, or when every match was a candidate.
    if (candidates < 0 || static_cast<int64_t>(rows.size()) >= limit ||
        static_cast<int64_t>(ranked.size()) < candidates)
      return rows;
    candidates *= 4;
  }
}

}  // namespace orvane::SearchQuery
