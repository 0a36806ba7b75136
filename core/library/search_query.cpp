/*
 * Splits typed text into quoted prefix terms in one pass over its code points. The text is
 * repaired to valid UTF-8 first, because words are cut from the same buffer that is decoded. fts()
 * joins the terms with spaces.
 */
#include "core/library/search_query.h"

#include <unicode/utf8.h>

#include "core/text/folding.h"
#include "core/text/strings.h"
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
    // U8_NEXT advances i, so the bytes from at up to i are the current character.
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
  // The last word has no white space after it to end it.
  flush();
  return terms;
}

std::string fts(std::string_view typed) {
  return text::joined(prefixTerms(typed), " ");
}

}  // namespace orvane::SearchQuery
