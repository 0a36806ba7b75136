#include "core/imports/health_rows.h"

#include <string>

namespace orvane::health {

namespace {

// Rows per statement: well inside the engine's 32,766 parameters for the widest table.
constexpr std::size_t kRowsPerStatement = 200;

std::string statementFor(std::string_view head, std::size_t columns, std::string_view tail,
                         std::size_t rows) {
  std::string placeholders = "(";
  for (std::size_t c = 0; c < columns; ++c) placeholders += c == 0 ? "?" : ",?";
  placeholders += ")";
  std::string sql(head);
  sql.reserve(head.size() + rows * (placeholders.size() + 1) + tail.size());
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ",";
    sql += placeholders;
  }
  sql += tail;
  return sql;
}

}  // namespace

void insertRows(Database& db, std::string_view head, std::size_t columns, std::string_view tail,
                std::size_t count, const std::function<void(std::size_t, SQLParams&)>& row) {
  if (count == 0) return;
  const std::string full = statementFor(head, columns, tail, std::min(count, kRowsPerStatement));
  SQLParams params;
  params.reserve(std::min(count, kRowsPerStatement) * columns);
  for (std::size_t first = 0; first < count; first += kRowsPerStatement) {
    const std::size_t rows = std::min(kRowsPerStatement, count - first);
    params.clear();
    for (std::size_t r = 0; r < rows; ++r) row(first + r, params);
    db.run(rows == std::min(count, kRowsPerStatement) ? full : statementFor(head, columns, tail, rows),
           params);
  }
}

}  // namespace orvane::health
