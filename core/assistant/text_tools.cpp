#include <exception>

#include "core/assistant/chat_tools.h"
#include "core/assistant/tool_text.h"
#include "core/library/search_query.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane {

std::string ChatTools::search(std::string_view query, std::int64_t limit, std::stop_token stop) const {
  // A query past a bound of the connection (too many words) is past it in every attempt, since
  // each has the same words: the search ends with the bound's text instead of "no matches".
  std::optional<std::string> bound;
  const auto attempt = [&](const std::string& expression) -> std::vector<Row> {
    try {
      return db_->query(SearchQuery::assistantStatement, {expression, limit}, {}, options_.queryTimeLimit,
                        stop);
    } catch (const DatabaseError& error) {
      if (error.atBound()) bound = "Search error: " + error.message() + ".";
      return {};  // a malformed expression is a search that found nothing
    } catch (const std::exception&) {
      return {};
    }
  };

  // The model's own FTS5 syntax first, then every word as a required prefix, then any word.
  std::vector<Row> rows = attempt(std::string(query));
  if (bound) return *bound;
  const std::vector<std::string> terms = SearchQuery::prefixTerms(query);
  if (rows.empty() && !terms.empty()) rows = attempt(text::joined(terms, " "));
  if (rows.empty() && !bound && !terms.empty()) rows = attempt(text::joined(terms, " OR "));
  if (bound) return *bound;
  if (rows.empty()) return "No matches. Try other words, Slovak terms, or prefixes with *.";

  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (i) out += '\n';
    out += "doc_id=" + row.string("doc_id").value_or("");
    out += " | date=" + row.string("doc_date").value_or("?");
    out += " | ";
    if (!row["about_other"].isNull()) out += "ANOTHER PERSON'S RECORD (not the user's) | ";
    out += row.string("title").value_or("");
    out += " | page=" + row.string("page").value_or("0");
    out += " | lang=" + row.string("lang").value_or("");
    out += "\n  " + ToolText::oneLine(row.string("snip").value_or(""));
  }
  return out;
}

std::string ChatTools::readPages(std::string_view docID, const std::vector<std::int64_t>& pages,
                                 std::string_view language, std::stop_token stop) const {
  std::vector<Row> documents;
  try {
    documents =
        db_->query("SELECT title, path, doc_date, page_count, about_other FROM documents WHERE id = ?",
                   {docID}, {}, {}, stop);
  } catch (const std::exception&) {
  }
  if (documents.empty()) return "No document with id " + std::string(docID) + ".";
  const Row& document = documents.front();

  std::string out = "Document " + std::string(docID) + ": " + document.string("title").value_or("") +
                    " \u2014 " + document.string("path").value_or("") + " \u2014 date " +
                    document.string("doc_date").value_or("?") + " \u2014 " +
                    document.string("page_count").value_or("0") + " pages\n";
  if (const auto other = document.string("about_other"))
    out += "NOTE: this document is ANOTHER PERSON'S record, not the user's (" + *other +
           "). Do not present anything in it as the user's own health information.\n";

  std::string sql = "SELECT page, language, text_original, text_en FROM pages WHERE doc_id = ?";
  SQLParams params{docID};
  if (!pages.empty()) {
    sql += " AND page IN (";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      sql += i ? ",?" : "?";
      params.emplace_back(pages[i]);
    }
    sql += ")";
  }
  sql += " ORDER BY page";
  std::vector<Row> rows;
  try {
    rows = db_->query(sql, params, {}, {}, stop);
  } catch (const std::exception&) {
  }

  ToolText::LengthWatch watch(pageTextLimit);
  for (const Row& row : rows) {
    const std::size_t start = out.size();
    out += "\n=== Page " + row.string("page").value_or("0") +
           " (original language: " + row.string("language").value_or("?") + ") ===\n";
    const std::string original = row.string("text_original").value_or("");
    const std::optional<std::string> english = row.string("text_en");
    if (language == "original") {
      out += original;
    } else if (language == "both") {
      if (english) out += "[English]\n" + *english + "\n\n[Original]\n";
      out += original;
    } else {
      out += english ? *english : original;
    }
    out += '\n';
    if (watch.exceeded(out, std::string_view(out).substr(start))) {
      // The page that crossed the limit stays whole while the text, note included, is within the
      // cap of every tool's output; a longer page is cut, so that the note is never what is lost.
      static const std::string note = "\n\u2026 (truncated; request specific pages)\n";
      static const std::size_t room = outputCharacters - text::characterCount(note);
      if (text::characterCount(out) > room) out = text::prefixCharacters(out, room);
      out += note;
      break;
    }
  }
  if (rows.empty()) out += "(This document has not been transcribed yet.)";
  return out;
}

}  // namespace orvane
