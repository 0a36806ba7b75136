/*
 * Runs one SQL statement per row, letting the caller's callback fill the same emptied parameter
 * list before each execution.
 */
#include "core/imports/health_rows.h"

namespace orvane::health {

void insertRows(Database& db, std::string_view sql, std::size_t count,
                const std::function<void(std::size_t, SQLParams&)>& row) {
  SQLParams params;
  for (std::size_t i = 0; i < count; ++i) {
    params.clear();
    row(i, params);
    db.run(sql, params);
  }
}

}  // namespace orvane::health
