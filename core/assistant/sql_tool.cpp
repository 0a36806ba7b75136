#include "core/assistant/chat_tools.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

std::string ChatTools::stripLeadingSQLComments(std::string_view sql) {
  std::string_view text = text::trimWhiteSpace(sql);
  while (true) {
    if (text.starts_with("--")) {
      const auto end = text.find('\n');
      if (end == std::string_view::npos) return {};
      text = text::trimWhiteSpace(text.substr(end + 1));
    } else if (text.starts_with("/*")) {
      const auto end = text.find("*/", 2);
      if (end == std::string_view::npos) break;  // an unclosed comment stays and fails the SELECT test
      text = text::trimWhiteSpace(text.substr(end + 2));
    } else {
      break;
    }
  }
  return std::string(text::trimWhiteSpace(text::trimAny(text, ";")));
}

namespace {

// Whether anything but blanks, comments and semicolons follows the first statement's closing
// ";". SQLite would run only the first statement and drop the rest without a word.
bool hasSecondStatement(std::string_view sql) {
  bool ended = false;
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (sql.substr(i).starts_with("--")) {
      const auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i).starts_with("/*")) {
      const auto end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else if (c == ';') {
      ended = true;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (ended) {
      return true;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A quoted text or name ends at its closing quote; a doubled quote inside reads as two.
      const auto end = sql.find(c == '[' ? ']' : c, i + 1);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> ChatTools::refusal(std::string_view statement) {
  const std::string head = text::asciiLowercase(statement.substr(0, 6));
  if (!head.starts_with("select") && !head.starts_with("with"))
    return "Error: only SELECT queries are allowed.";
  if (hasSecondStatement(statement))
    return "Error: only one statement at a time is allowed; remove what follows the first \";\".";
  return std::nullopt;
}

std::string ChatTools::runSQL(std::string_view sql, std::stop_token stop) const {
  const std::string statement = stripLeadingSQLComments(sql);
  if (auto refused = refusal(statement)) return std::move(*refused);
  return sqlWorker_->toolText(statement, options_.queryTimeLimit, stop);
}

}  // namespace orvane
