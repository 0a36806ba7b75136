#pragma once

// Statements a model could write that, without the untrusted connection's bounds, would end the
// process (a stack overflow), outrun every time limit and stop, or fill the temporary folder;
// each with the words its bound's error text has.

#include <string>
#include <vector>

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

}  // namespace orvane::fixtures
