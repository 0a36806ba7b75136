#pragma once

// Bulk inserts of the Apple Health import: many rows per statement execution.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/store/database.h"

namespace orvane::health {

// Runs `head` + "(?,…),(?,…)…" + `tail` for `count` rows of `columns` values each, as few
// statements as the engine's parameter limit allows; `row` appends the values of row i in order.
// Rows keep their order, so "first row wins" and "last row wins" clauses behave as row by row.
void insertRows(Database& db, std::string_view head, std::size_t columns, std::string_view tail,
                std::size_t count, const std::function<void(std::size_t, SQLParams&)>& row);

}  // namespace orvane::health
