#include "core/assistant/sql_result_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>

#include "core/assistant/tool_text.h"
#include "core/store/database.h"
#include "core/text/real_text.h"
#include "core/text/utf8.h"

namespace orvane::SQLResultText {

namespace {

// Whether a text is ASCII without a line feed or a tab, as most values are: valid UTF-8 that goes
// on its line as it is. Eight bytes are looked at in each step.
bool plainLine(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  // Nonzero when a byte of the word is `byte` (of ASCII words only).
  const auto holds = [](std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ones * byte);
    return (x - ones) & ~x & highs;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & highs) != 0 || holds(word, '\n') || holds(word, '\t')) return false;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 || c == '\n' || c == '\t') return false;
  }
  return true;
}

// Appends one value on one line (line feeds and tabs as spaces), cut after its 400th character.
void appendCell(std::string& out, const RowView& row, std::size_t column) {
  const std::size_t start = out.size();
  const RowView::Cell value = row.cell(column);
  switch (value.type) {
    case RowView::Type::null:
      out += "NULL";
      return;
    case RowView::Type::integer: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.integer).ptr;
      out.append(digits, end);
      return;
    }
    case RowView::Type::real:
      out += text::realText(value.real);
      return;
    case RowView::Type::text:
      break;
  }
  const std::string_view text = value.text;
  if (text.size() <= valueCharacters && plainLine(text)) {
    out += text;
    return;
  }
  if (text::isValidUtf8(text))
    out += text;
  else
    out += text::repairUtf8(text);
  const std::string_view cell = std::string_view(out).substr(start);
  if (std::memchr(cell.data(), '\n', cell.size()) || std::memchr(cell.data(), '\t', cell.size()))
    for (std::size_t i = start; i < out.size(); ++i)
      if (out[i] == '\n' || out[i] == '\t') out[i] = ' ';
  // Only a text of more bytes than the cap can have more characters than the cap.
  if (cell.size() > valueCharacters && text::characterCount(cell) > valueCharacters) {
    std::string cut = text::prefixCharacters(cell, valueCharacters);
    out.resize(start);
    out += cut;
    out += "\u2026";
  }
}

}  // namespace

std::string text(Database& db, std::string_view statement, double timeLimit, std::stop_token stop) {
  std::string out;
  append(out, db, statement, timeLimit, stop);
  return out;
}

void append(std::string& out, Database& db, std::string_view statement, double timeLimit,
            std::stop_token stop) {
  // The rows are written out as they are read, with no copy of their values; every row up to the
  // cap is still read, so that an error in a later row fails the whole answer as before.
  const std::size_t start = out.size();
  ToolText::LengthWatch watch(textLimit);
  bool truncated = false;
  std::size_t shown = 0;
  std::size_t rows = 0;
  try {
    rows = db.forEachRow(statement, {}, rowCap, timeLimit, stop, [&](const RowView& row) {
      if (shown == 0 && !truncated) {
        const auto& columns = row.columns();
        for (std::size_t c = 0; c < columns.size(); ++c) {
          if (c) out += '\t';
          out += columns[c];
        }
        out += '\n';
      }
      if (truncated || shown >= shownRows) return;
      ++shown;
      const std::size_t line = out.size();
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c) out += '\t';
        appendCell(out, row, c);
      }
      out += '\n';
      if (watch.exceeded(std::string_view(out).substr(start), std::string_view(out).substr(line))) {
        out += "\u2026 (output truncated)\n";
        truncated = true;
      }
    });
  } catch (const std::exception& error) {
    out.resize(start);
    out += "SQL error: ";
    out += failureDetail(error);
    return;
  }
  if (rows == 0) {
    out.resize(start);
    out += "(0 rows)";
    return;
  }
  if (rows > shownRows)
    out += "\u2026 (more than 200 rows; showing first 200 \u2014 add LIMIT/aggregation)\n";
}

}  // namespace orvane::SQLResultText
