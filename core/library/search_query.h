#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::SearchQuery {

// The FTS5 MATCH expression for what a user typed: every white-space separated word is required,
// each as a quoted prefix term ("blood"* "sugar"*). Double quotes typed by the user are removed, so
// no typed character can act as query syntax (AND, OR, NEAR, column filters and asterisks are
// searched as text). The empty text when no word remains.
std::string fts(std::string_view text);

// The quoted prefix terms of fts(), one per word, in order; joined by " " they require every term,
// by " OR " any of them (text::joined).
std::vector<std::string> prefixTerms(std::string_view text);

// The two statements that show search hits. Both let the full-text index rank the matching rows
// in its own order and stop at the limit before documents are joined and snippets are cut, so
// those costs follow the rows returned; their plans are checked by the tests.

// The search screen's: one parameter, the match expression; at most 200 rows, best match first,
// of documents that are not ignored, merged or missing.
inline constexpr std::string_view screenStatement =
    "SELECT s.doc_id, s.page, s.lang, d.title, d.filename, d.doc_date, d.language AS doc_lang,\n"
    "       snippet(search, 3, '\u00ab', '\u00bb', '\u2026', 18) AS snip\n"
    "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
    " WHERE search MATCH ? AND d.status NOT IN ('ignored', 'duplicate', 'missing') ORDER BY rank LIMIT 200";

// The assistant's: the match expression and the number of rows.
inline constexpr std::string_view assistantStatement =
    "SELECT s.doc_id, d.doc_date, d.title, d.about_other, s.page, s.lang, snippet(search, 3, '[', ']', "
    "'\u2026', 24) AS snip\n"
    "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
    " WHERE search MATCH ? AND d.status NOT IN ('missing', 'ignored', 'duplicate') ORDER BY rank LIMIT ?";

}  // namespace orvane::SearchQuery
