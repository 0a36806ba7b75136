#include "core/store/full_text_rank.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace orvane::FullTextRank {

namespace {

// Every row's length, read in one pass over the lengths table, for as long as the database file
// is the one it was read from. A common word matches most rows of a large library, and looking
// each of them up is most of the cost of ranking it; the copy is read again after any change.
struct LengthCopy {
  bool valid = false;
  unsigned version = 0;            // the file's data version when read
  std::vector<sqlite3_int64> ids;  // ascending
  std::vector<int> lengths;
  std::size_t at = 0;  // where the last lookup ended, as matches come in rowid order

  // The length of row `id`; false when the table has no such row.
  bool find(sqlite3_int64 id, int& length) {
    if (at >= ids.size() || ids[at] > id || id - ids[at] > 64) {
      at = static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
    } else {
      while (at < ids.size() && ids[at] < id) ++at;
    }
    if (at >= ids.size() || ids[at] != id) return false;
    length = lengths[at];
    return true;
  }
};

// What the function keeps for its connection.
struct Connection {
  std::string table;
  LengthCopy copy;
};

// What one query's ranking learns once: the table's averages, each phrase's weight, and where the
// row lengths come from (the connection's copy of them, or a cursor on the table).
struct QueryData {
  std::vector<double> idf;
  std::vector<double> frequency;
  double averageLength = 0;
  LengthCopy* copy = nullptr;       // set when the copy is current for this query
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

// Reads every row's length into the copy; false (and the copy left invalid) on any error or a
// malformed row.
bool readCopy(sqlite3_stmt* lengths, int columns, unsigned version, LengthCopy& copy) {
  copy.valid = false;
  copy.ids.clear();
  copy.lengths.clear();
  copy.at = 0;
  sqlite3_reset(lengths);
  sqlite3_bind_int64(lengths, 1, std::numeric_limits<sqlite3_int64>::min());
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(lengths)) == SQLITE_ROW) {
    int total = 0;
    if (!totalLength(static_cast<const unsigned char*>(sqlite3_column_blob(lengths, 1)),
                     sqlite3_column_bytes(lengths, 1), columns, total))
      break;
    copy.ids.push_back(sqlite3_column_int64(lengths, 0));
    copy.lengths.push_back(total);
  }
  sqlite3_reset(lengths);
  if (rc != SQLITE_DONE) {
    copy.ids = {};
    copy.lengths = {};
    return false;
  }
  copy.version = version;
  copy.valid = true;
  return true;
}

// The length of the current row from the cursor, moved forward or sought; false when the cursor
// cannot tell (no docsize table, an error, a missing or malformed row).
bool lengthFromCursor(QueryData& data, sqlite3_int64 row, int columns, int& length) {
  if (data.copy) return data.copy->find(row, length);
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
  std::vector<sqlite3_int64> matchesOf(static_cast<std::size_t>(phrases), 0);
  for (int i = 0; rc == SQLITE_OK && i < phrases; ++i) {
    sqlite3_int64& hits = matchesOf[static_cast<std::size_t>(i)];
    rc = api->xQueryPhrase(fts, i, &hits, countRow);
    if (rc == SQLITE_OK) {
      double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      data->idf[static_cast<std::size_t>(i)] = idf;
    }
  }
  if (rc == SQLITE_OK) {
    auto* connection = static_cast<Connection*>(api->xUserData(fts));
    sqlite3* db = sqlite3_context_db_handle(context);
    const std::string sql = "SELECT id, sz FROM \"" + connection->table + "_docsize\" WHERE id >= ?";
    // Without it every row's length comes from FTS5 itself, as in bm25().
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &data->lengths, nullptr) !=
        SQLITE_OK)
      data->lengths = nullptr;
    // The file's data version tells every committed change apart, but not the connection's own
    // uncommitted writes: a connection in the middle of writing seeks its lengths.
    unsigned version = 0;
    if (data->lengths && sqlite3_txn_state(db, "main") != SQLITE_TXN_WRITE &&
        sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK) {
      LengthCopy& copy = connection->copy;
      if (copy.valid && copy.version == version) {
        data->copy = &copy;
      } else {
        // Reading every length pays only when the matches are a good part of the rows; a rare
        // word's few matches are sought one by one.
        sqlite3_int64 fewest = rows;
        for (int i = 0; i < phrases; ++i) fewest = std::min(fewest, matchesOf[static_cast<std::size_t>(i)]);
        if (fewest * 4 >= rows && readCopy(data->lengths, api->xColumnCount(fts), version, copy))
          data->copy = &copy;
      }
    }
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
  // Each phrase's instances in the row, weighted by column: the same additions in the same order as
  // walking FTS5's list of every instance (sorted by column and offset), without building that list.
  for (std::size_t i = 0; rc == SQLITE_OK && i < data->frequency.size(); ++i) {
    Fts5PhraseIter iter;
    int column = 0;
    int offset = 0;
    double f = 0.0;
    rc = api->xPhraseFirst(fts, static_cast<int>(i), &iter, &column, &offset);
    for (; rc == SQLITE_OK && column >= 0; api->xPhraseNext(fts, &iter, &column, &offset))
      f += weights > column ? sqlite3_value_double(weight[column]) : 1.0;
    data->frequency[i] = f;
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

// orvane_among(id, ids): whether the integer `id` is one of `ids`, integers separated by commas,
// which are read once per statement.
void among(sqlite3_context* context, int, sqlite3_value** argv) {
  using Ids = std::vector<sqlite3_int64>;
  auto* ids = static_cast<Ids*>(sqlite3_get_auxdata(context, 1));
  if (!ids) {
    auto read = std::make_unique<Ids>();
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    for (const char* at = text ? text : ""; *at;) {
      char* end = nullptr;
      const long long value = std::strtoll(at, &end, 10);
      if (end == at) {
        ++at;
        continue;
      }
      read->push_back(value);
      at = end;
    }
    std::sort(read->begin(), read->end());
    ids = read.get();
    sqlite3_set_auxdata(context, 1, read.release(), [](void* p) { delete static_cast<Ids*>(p); });
    // SQLite may have freed it at once (out of memory); it then has to be read again next row.
    if (sqlite3_get_auxdata(context, 1) != ids) {
      sqlite3_result_error_nomem(context);
      return;
    }
  }
  sqlite3_result_int(context,
                     std::binary_search(ids->begin(), ids->end(), sqlite3_value_int64(argv[0])) ? 1 : 0);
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
  sqlite3_create_function_v2(handle, amongName, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                             nullptr, among, nullptr, nullptr, nullptr);
  return api->xCreateFunction(api, name, new Connection{table, {}}, rank,
                              [](void* p) { delete static_cast<Connection*>(p); }) == SQLITE_OK;
}

}  // namespace orvane::FullTextRank
