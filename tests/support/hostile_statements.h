#pragma once

// Statements a model could write that, without the untrusted connection's bounds, would end the
// process (a stack overflow), outrun every time limit and stop, or fill the temporary folder;
// each with the words its bound's error text has.

#include <string>
#include <vector>

#include "core/store/database.h"

namespace orvane::fixtures {

struct HostileStatement {
  std::string name;
  std::string sql;
  std::string bound;
};

// Text repeated `outer` times `inner` times (printf's width stays within its bound).
inline std::string repeatedText(const std::string& text, int outer, int inner) {
  return "replace(printf('%." + std::to_string(outer) + "c', 'x'), 'x', replace(printf('%." +
         std::to_string(inner) + "c', 'x'), 'x', '" + text + "'))";
}

// A text of `count` stray continuation bytes (0x80), which valid UTF-8 never has on their own.
inline std::string strayBytes(int count) {
  return "replace(printf('%." + std::to_string(count) + "c', 'x'), 'x', CAST(x'80' AS TEXT))";
}

// A full-text query of 100,000 "NOT": as deep as it is long.
inline std::string deepFullTextQuery() {
  std::string query = "a";
  for (int i = 0; i < 100'000; ++i) query += " NOT a";
  return query;
}

// Over a database with the full-text table `search`.
inline std::vector<HostileStatement> hostileStatements() {
  return {
      {"JSON path of 100,000 levels",
       "SELECT length(json_set('{}', '$' || " + repeatedText(".a", 1000, 100) + ", 1))",
       "json_set() takes a path of at most 1000 levels"},
      {"full-text query of 100,000 NOT",
       "SELECT count(*) FROM search WHERE search MATCH 'a' || " + repeatedText(" NOT a", 1000, 100),
       "a full-text query may have at most 1000 words and phrases"},
      {"json_patch of two objects of 45,000 members",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 45000), "
       "a(j) AS (SELECT json_group_object('k' || i, i) FROM n), "
       "b(j) AS (SELECT json_group_object('m' || i, i) FROM n) "
       "SELECT length(json_patch(a.j, b.j)) FROM a, b",
       "json_patch() takes a patch of at most"},
      {"ltrim with a set of stray bytes",
       "WITH v(x, p) AS (SELECT replace(printf('%.1000c', 'a'), 'a', printf('%.1000c', 'a')), " +
           strayBytes(1000) + " || 'a') SELECT length(ltrim(x, p)) FROM v",
       "ltrim() takes a set of characters of at most 50 characters on a value this long"},
      {"LIKE with a pattern of stray bytes",
       "WITH v(x, p) AS (SELECT replace(printf('%.1000c', 'a'), 'a', " + strayBytes(1000) + "), '%' || " +
           strayBytes(1000) + " || 'b') SELECT x LIKE p FROM v",
       "LIKE takes a pattern of at most 50 characters on a value this long"},
      // Rows of 4000 bytes: few enough that the cap comes well before a time limit of seconds.
      {"sort of 200 MB",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000), "
       "v(p) AS (SELECT printf('%.1000c', 'x')) SELECT i || p || p || p || p FROM n, v ORDER BY 1 DESC",
       "a statement may keep at most 64 MiB of temporary data"},
  };
}

// A WITH chain in which each expression names the one before twice: SQLite's work while it
// compiles the statement doubles with every level (20 levels: over a gigabyte and seconds).
inline std::string doublingChain(int levels) {
  std::string sql = "WITH c0(x) AS (SELECT 1)";
  for (int i = 1; i <= levels; ++i) {
    const std::string before = "c" + std::to_string(i - 1);
    sql += ", c" + std::to_string(i) + "(x) AS (SELECT x FROM " + before + " UNION ALL SELECT x FROM " +
           before + ")";
  }
  return sql + " SELECT count(*) FROM c" + std::to_string(levels);
}

// Statements whose work no bound on a function reaches, while SQLite compiles them or inside one
// call, over a database with the full-text table `search` holding a page of many words "a"; each
// with the words of the answers it may end with (its time limit's, its memory's, or a refusal's).
struct OutrunningStatement {
  std::string name;
  std::string sql;
  std::vector<std::string> answers;
};

inline std::vector<OutrunningStatement> outrunningStatements() {
  const std::string timeLimit = "SQLite query exceeded its time limit or was cancelled.";
  const std::string memory = "out of memory";
  const std::string megabyte = "replace(printf('%.1000c', 'x'), 'x', printf('%.1000c', 'y'))";
  return {
      {"doubling chain of 20 levels", doublingChain(20), {timeLimit, memory}},
      {"doubling chain of 25 levels", doublingChain(25), {timeLimit, memory}},
      {"highlight with a marker of 1 MB",
       "SELECT length(highlight(search, 3, " + megabyte + ", '')) FROM search WHERE search MATCH 'a'",
       {"highlight() is not available"}},
      {"pragma_integrity_check",
       "SELECT * FROM pragma_integrity_check",
       {"the pragma functions (pragma_integrity_check) are not available"}},
      {"pragma_database_list",
       "SELECT * FROM pragma_database_list",
       {"the pragma functions (pragma_database_list) are not available"}},
      {"json_group_array of 1 GB",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000), v(x) AS MATERIALIZED "
       "(SELECT " +
           megabyte + ") SELECT length(json_group_array(x)) FROM n, v",
       {timeLimit, memory}},
  };
}

// Makes a library database large cheaply: a table of random values and an index over them, about
// `megabytes` each, which a check of the whole file has to read.
inline void enlargeDatabase(Database& db, int megabytes) {
  db.execute("CREATE TABLE IF NOT EXISTS bulk(x); CREATE INDEX IF NOT EXISTS bulk_x ON bulk(x);");
  db.run(
      "INSERT INTO bulk WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "SELECT randomblob(1000) FROM n",
      {megabytes * 1000});
}

}  // namespace orvane::fixtures
