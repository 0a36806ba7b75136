#pragma once

// Reading a column whose stored texts repeat from row to row, widget-free.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/store/database.h"
#include "core/text/utf8.h"

namespace orvane::app {

// The last stored text of a column and what it was turned into: rows that come in order mostly
// repeat their neighbour's unit, source or day, so each text is checked and converted once per run.
template <class Out>
struct LastText {
  enum class Key { none, null, text };
  Key key = Key::none;
  std::string stored;  // the stored bytes, when `key` is text
  std::string scratch;
  Out out{};
  // `convert` takes the column's text as query() reads it, none for NULL.
  template <class F>
  const Out& operator()(const RowView& row, std::size_t column, F&& convert) {
    return (*this)(row.cell(column), row, column, std::forward<F>(convert));
  }
  // The same over a cell already read from `row`.
  template <class F>
  const Out& operator()(const RowView::Cell& cell, const RowView& row, std::size_t column, F&& convert) {
    if (cell.type == RowView::Type::null) {
      if (key != Key::null) {
        out = convert(std::optional<std::string_view>());
        key = Key::null;
      }
      return out;
    }
    if (cell.type == RowView::Type::text) {
      if (key == Key::text && cell.text == stored) return out;
      if (text::isValidUtf8(cell.text)) {
        out = convert(std::optional(cell.text));
        stored.assign(cell.text);
        key = Key::text;
        return out;
      }
    }
    // Any other form is read the way query() reads it, each time: the store holds none.
    scratch = row.value(column).asString().value_or(std::string());
    out = convert(std::optional<std::string_view>(scratch));
    key = Key::none;
    return out;
  }
};

}  // namespace orvane::app
