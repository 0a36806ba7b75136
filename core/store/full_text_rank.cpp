#include "core/store/full_text_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane::FullTextRank {

namespace {

// What one query's ranking learns once: the table's averages, each phrase's weight, and the cursor
// on the row lengths.
struct QueryData {
  std::vector<double> idf;
  std::vector<double> frequency;
  double averageLength = 0;
  sqlite3_stmt* lengths = nullptr;  // "id, sz" from the row with the given id on
  bool onRow = false;
  sqlite3_int64 at = 0;  // the id the cursor stands on, while onRow

  ~QueryData() { sqlite3_finalize(lengths); }
};

// Matches in rowid order are mostly a few rows apart: stepping over the rows between is cheaper than
// a new search from the root, up to about this many.
constexpr sqlite3_int64 kLongestStep = 16;

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

// The sum of the column sizes in a row of the docsize table: one SQLite varint per column, nothing
// after them. False for anything else, which FTS5 itself reports as corruption.
bool totalLength(const unsigned char* blob, int size, int columns, int& total) {
  int offset = 0;
  total = 0;
  for (int column = 0; column < columns; ++column) {
    std::uint32_t value = 0;
    for (int byte = 0;; ++byte) {
      if (offset >= size) return false;
      const unsigned char b = blob[offset++];
      if (byte == 8) {
        value = (value << 8) | b;
        break;
      }
      value = (value << 7) | (b & 0x7f);
      if (!(b & 0x80)) break;
    }
    total += static_cast<int>(value);
  }
  return offset == size;
}

// The length of the current row from the cursor, moved forward or sought; false when the cursor
// cannot tell (no docsize table, an error, a missing or malformed row).
bool lengthFromCursor(QueryData& data, sqlite3_int64 row, int columns, int& length) {
  if (!data.lengths) return false;
  if (!data.onRow || row < data.at || row - data.at > kLongestStep) {
    sqlite3_reset(data.lengths);
    sqlite3_bind_int64(data.lengths, 1, row);
    data.onRow = sqlite3_step(data.lengths) == SQLITE_ROW;
    if (data.onRow) data.at = sqlite3_column_int64(data.lengths, 0);
  }
  while (data.onRow && data.at < row) {
    data.onRow = sqlite3_step(data.lengths) == SQLITE_ROW;
    if (data.onRow) data.at = sqlite3_column_int64(data.lengths, 0);
  }
  if (!data.onRow || data.at != row) return false;
  return totalLength(static_cast<const unsigned char*>(sqlite3_column_blob(data.lengths, 1)),
                     sqlite3_column_bytes(data.lengths, 1), columns, length);
}

// The same steps as FTS5's bm25(), in the same order of floating-point operations.
int queryData(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, QueryData*& out) {
  out = static_cast<QueryData*>(api->xGetAuxdata(fts, 0));
  if (out) return SQLITE_OK;
  auto* data = new QueryData;
  const int phrases = api->xPhraseCount(fts);
  data->idf.assign(static_cast<std::size_t>(phrases), 0.0);
  data->frequency.assign(static_cast<std::size_t>(phrases), 0.0);
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc == SQLITE_OK) data->averageLength = static_cast<double>(tokens) / static_cast<double>(rows);
  for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, countRow);
    if (rc == SQLITE_OK) {
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      data->idf[static_cast<std::size_t>(i)] = idf;
    }
  }
  if (rc == SQLITE_OK) {
    const auto* table = static_cast<const std::string*>(api->xUserData(fts));
    const std::string sql = "SELECT id, sz FROM \"" + *table + "_docsize\" WHERE id >= ?";
    // Without it every row's length comes from FTS5 itself, as in bm25().
    if (sqlite3_prepare_v3(sqlite3_context_db_handle(context), sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT,
                           &data->lengths, nullptr) != SQLITE_OK)
      data->lengths = nullptr;
  }
  if (rc != SQLITE_OK) {
    delete data;
    return rc;
  }
  rc = api->xSetAuxdata(fts, data, [](void* p) { delete static_cast<QueryData*>(p); });
  if (rc == SQLITE_OK) out = data;
  return rc;
}

void rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int weights,
          sqlite3_value** weight) {
  const double k1 = 1.2;
  const double b = 0.75;
  QueryData* data = nullptr;
  int rc = queryData(api, fts, context, data);
  int instances = 0;
  if (rc == SQLITE_OK) {
    std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
    rc = api->xInstCount(fts, &instances);
  }
  for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
    int phrase = 0;
    int column = 0;
    int offset = 0;
    rc = api->xInst(fts, i, &phrase, &column, &offset);
    if (rc == SQLITE_OK) {
      const double w = weights > column ? sqlite3_value_double(weight[column]) : 1.0;
      data->frequency[static_cast<std::size_t>(phrase)] += w;
    }
  }
  double length = 0.0;
  if (rc == SQLITE_OK) {
    int tokens = 0;
    if (!lengthFromCursor(*data, api->xRowid(fts), api->xColumnCount(fts), tokens))
      rc = api->xColumnSize(fts, -1, &tokens);
    length = static_cast<double>(tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(context, rc);
    return;
  }
  double score = 0.0;
  for (std::size_t i = 0; i < data->idf.size(); ++i) {
    const double f = data->frequency[i];
    score += data->idf[i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * length / data->averageLength)));
  }
  sqlite3_result_double(context, -1.0 * score);
}

}  // namespace

bool install(sqlite3* handle, const char* table) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (!api || api->iVersion < 2) return false;
  return api->xCreateFunction(api, name, new std::string(table), rank,
                              [](void* p) { delete static_cast<std::string*>(p); }) == SQLITE_OK;
}

}  // namespace orvane::FullTextRank
