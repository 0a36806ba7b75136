#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.h"

namespace orvane::SearchQuery {

// The FTS5 MATCH expression for what a user typed: every white-space separated word is required,
// each as a quoted prefix term ("blood"* "sugar"*). Double quotes typed by the user are removed, so
// no typed character can act as query syntax (AND, OR, NEAR, column filters and asterisks are
// searched as text). The empty text when no word remains.
std::string fts(std::string_view text);

// The quoted prefix terms of fts(), one per word, in order.
std::vector<std::string> prefixTerms(std::string_view text);

// Terms joined with a separator (" " requires every term, " OR " any of them).
std::string joinTerms(const std::vector<std::string>& terms, std::string_view separator);

// Search hits come in two steps. The full-text index ranks every match but keeps only the best
// candidates (ranking is the one cost that follows the number of matches); then documents are
// joined and snippets cut for those candidates alone. Rows come best match first, equal ranks in
// the index's row order, as one statement ranking every match with ORDER BY rank gives them.
// "+rank" keeps the index's own sorter, which holds every match with its positions, out of the
// ranking; "s.rowid + 0" keeps the index from being asked again for each candidate by rowid,
// which would set up the whole match (every term of a prefix) once per candidate.

// The candidates: the match expression and their number.
inline constexpr std::string_view candidateStatement =
    "SELECT rowid FROM search WHERE search MATCH ? ORDER BY +rank LIMIT ?";

// The two statements that show hits, each with three parameters: the match expression, the
// candidates' rowids as a JSON array and the number of rows.

// The search screen's: at most screenLimit rows of documents that are not ignored, merged or
// missing.
inline constexpr std::string_view screenStatement =
    "SELECT s.doc_id, s.page, s.lang, d.title, d.filename, d.doc_date, d.language AS doc_lang,\n"
    "       snippet(search, 3, '\u00ab', '\u00bb', '\u2026', 18) AS snip\n"
    "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
    " WHERE search MATCH ?1 AND s.rowid + 0 IN (SELECT value FROM json_each(?2))\n"
    "   AND d.status NOT IN ('ignored', 'duplicate', 'missing')\n"
    " ORDER BY +rank, s.rowid LIMIT ?3";
inline constexpr int64_t screenLimit = 200;

// The assistant's, for the number of rows it asks for.
inline constexpr std::string_view assistantStatement =
    "SELECT s.doc_id, d.doc_date, d.title, d.about_other, s.page, s.lang, snippet(search, 3, '[', ']', "
    "'\u2026', 24) AS snip\n"
    "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
    " WHERE search MATCH ?1 AND s.rowid + 0 IN (SELECT value FROM json_each(?2))\n"
    "   AND d.status NOT IN ('missing', 'ignored', 'duplicate')\n"
    " ORDER BY +rank, s.rowid LIMIT ?3";

// The rows of one of the statements above for a match expression: at most `limit` (all of them
// when negative). Candidates start at `limit` and grow fourfold while the filters leave fewer
// rows than asked and more matches remain, so the rows are those of one statement over every
// match. The time limit covers every statement run; errors are Database::query's.
std::vector<Row> hits(Database& db, std::string_view statement, const std::string& match, int64_t limit,
                      std::optional<double> timeoutSeconds = {}, std::stop_token stop = {});

}  // namespace orvane::SearchQuery
