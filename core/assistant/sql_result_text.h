#pragma once

// The sql_query tool's text for a statement's rows: the column names and up to 200 rows as
// tab-separated lines, each value on its line and cut after 400 characters, the whole cut after
// 24,000 characters, or "SQL error: " and why the statement failed. Written by the statement
// worker, where the model's statements run.

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/store/database.h"

namespace orvane::SQLResultText {

// Rows read of a statement: one more than are shown tells that there were more.
constexpr std::int64_t rowCap = 201;
constexpr std::size_t shownRows = 200;
constexpr std::size_t textLimit = 24'000;
constexpr std::size_t valueCharacters = 400;

// The text for a statement that passed the SELECT test, read through `db`. Never throws.
std::string text(Database& db, std::string_view statement, double timeLimit, std::stop_token stop = {});
// The same, appended to `out` (the worker writes it where its answer is sent from).
void append(std::string& out, Database& db, std::string_view statement, double timeLimit,
            std::stop_token stop = {});

}  // namespace orvane::SQLResultText
