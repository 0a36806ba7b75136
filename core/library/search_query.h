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

// The quoted prefix terms of fts(), one per word, in order.
std::vector<std::string> prefixTerms(std::string_view text);

// Terms joined with a separator (" " requires every term, " OR " any of them).
std::string joinTerms(const std::vector<std::string>& terms, std::string_view separator);

}  // namespace orvane::SearchQuery
