#pragma once

// Bulk inserts of the Apple Health import.

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/store/database.h"

namespace orvane::health {

// Runs one kept statement once per row; `row` appends the values of row i in order. One row per
// execution measured faster here than multi-row VALUES lists, upserts most of all.
void insertRows(Database& db, std::string_view sql, std::size_t count,
                const std::function<void(std::size_t, SQLParams&)>& row);

}  // namespace orvane::health
