#include "core/store/database.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <thread>

#include "core/text/utf8.h"
#include "tests/core/store/store_fixtures.h"
#include "tests/support/expect_error.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/hostile_statements.h"

namespace orvane {
namespace {

using fixtures::HostileStatement;
using fixtures::hostileStatements;
using fixtures::repeatedText;
using fixtures::TempFolder;

// A statement that runs far longer than any test waits for it.
constexpr const char* kLongQuery =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000000000) SELECT max(i) "
    "FROM n";

class DatabaseTest : public ::testing::Test {
 protected:
  TempFolder folder;
  std::shared_ptr<Database> db = Database::open(folder / "health.sqlite", false);
};

// Statements are kept for reuse; a kept one must behave exactly like a fresh one.
TEST_F(DatabaseTest, KeptStatementsBehaveLikeFreshOnes) {
  db->execute("CREATE TABLE t(a INTEGER, b TEXT);");
  const std::string insert = "INSERT INTO t(a, b) VALUES (?, ?)";
  db->run(insert, {1, "one"});
  db->run(insert, {2});  // an earlier binding never leaks into a later run
  EXPECT_EQ(db->query("SELECT b FROM t WHERE a = 2").front()["b"].isNull(), true);

  // A query cut short by its row cap holds no lock afterwards.
  EXPECT_EQ(db->query("SELECT a FROM t ORDER BY a", {}, 1).size(), 1u);
  EXPECT_EQ(db->query("SELECT * FROM t ORDER BY a").front().columns(), (std::vector<std::string>{"a", "b"}));
  db->execute("ALTER TABLE t ADD COLUMN c INTEGER DEFAULT 7;");
  // The kept statement, and the column names kept with it, follow the new schema.
  const std::vector<Row> widened = db->query("SELECT * FROM t ORDER BY a");
  EXPECT_EQ(widened.front().columns(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(widened.front().int64("c"), 7);

  // A failed step leaves the statement usable.
  db->execute("CREATE UNIQUE INDEX t_a ON t(a);");
  EXPECT_THROW(db->run(insert, {1, "again"}), DatabaseError);
  db->run(insert, {3, "three"});
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM t"), 3);

  // Once its table is gone a kept statement fails as one that cannot be compiled.
  db->execute("DROP TABLE t;");
  EXPECT_EQ(fixtures::expectError<DatabaseError>([&] { db->query("SELECT * FROM t ORDER BY a"); }).kind(),
            DatabaseError::Kind::prepare);
  EXPECT_EQ(fixtures::expectError<DatabaseError>([&] {
              db->run(insert, {4, "four"});
            }).kind(),
            DatabaseError::Kind::prepare);
}

TEST_F(DatabaseTest, OpenFailuresNameSQLiteMessage) {
  const auto missing =
      fixtures::expectError<DatabaseError>([&] { Database::open(folder / "absent.sqlite", true); });
  EXPECT_EQ(missing.kind(), DatabaseError::Kind::open);
  EXPECT_EQ(missing.detail(), "SQLite open failed: unable to open database file");
  EXPECT_EQ(std::string(missing.what()), "The database file could not be opened.");

  const auto noFolder = fixtures::expectError<DatabaseError>(
      [&] { Database::open(folder / "no" / "such" / "x.sqlite", false); });
  EXPECT_EQ(noFolder.kind(), DatabaseError::Kind::open);
  EXPECT_TRUE(noFolder.detail().starts_with("SQLite open failed: "));
}

// A writer killed mid-transaction leaves a hot journal, which a read-only connection alone
// cannot roll back.
TEST(DatabaseRecovery, AReadOnlyConnectionOpensOverAHotJournal) {
  TempFolder folder;
  const std::filesystem::path path = folder / "health.sqlite";
  {
    const auto db = Database::open(path, false);
    db->execute("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('kept');");
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    // A tiny cache makes the changed pages spill into the file before the commit.
    sqlite3_exec(handle,
                 "PRAGMA cache_size = 1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
                 "n WHERE i < 5000) INSERT INTO t SELECT printf('%0500d', i) FROM n;",
                 nullptr, nullptr, nullptr);
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::path journal = path;
  journal += "-journal";
  ASSERT_GT(std::filesystem::file_size(journal), 0u);

  const auto reader = Database::open(path, true);
  EXPECT_EQ(reader->scalar("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(DatabaseTest, ForeignKeysAreOnAndReadOnlyConnectionsCannotWrite) {
  EXPECT_EQ(db->scalar("PRAGMA foreign_keys"), 1);
  db->execute("CREATE TABLE t(x)");
  auto reader = Database::open(folder / "health.sqlite", true);
  EXPECT_EQ(reader->scalar("PRAGMA foreign_keys"), 1);
  const auto e = fixtures::expectError<DatabaseError>([&] { reader->run("INSERT INTO t VALUES (1)"); });
  EXPECT_EQ(e.detail(), "SQLite step failed: attempt to write a readonly database\nINSERT INTO t VALUES (1)");
  EXPECT_EQ(std::string(e.what()), "The database is read-only here, so it cannot be changed.");
}

TEST_F(DatabaseTest, BindsEachParameterKind) {
  struct Case {
    const char* label;
    SQLParam param;
    const char* type;
    SQLValue value;
  };
  const Case cases[] = {
      {"nullopt", std::nullopt, "null", SQLValue()},
      {"nullptr", nullptr, "null", SQLValue()},
      {"absent optional", std::optional<int>(), "null", SQLValue()},
      {"present optional", std::optional<std::string>("x"), "text", SQLValue(std::string("x"))},
      {"empty text", std::string(), "text", SQLValue(std::string())},
      {"string_view", std::string_view("héllo"), "text", SQLValue(std::string("héllo"))},
      {"C string", "abc", "text", SQLValue(std::string("abc"))},
      {"int", 42, "integer", SQLValue(int64_t{42})},
      {"int64 min", std::numeric_limits<int64_t>::min(), "integer",
       SQLValue(std::numeric_limits<int64_t>::min())},
      {"unsigned beyond int64", std::numeric_limits<uint64_t>::max(), "text",
       SQLValue(std::string("18446744073709551615"))},
      {"double", 2.5, "real", SQLValue(2.5)},
      {"true", true, "integer", SQLValue(int64_t{1})},
      {"false", false, "integer", SQLValue(int64_t{0})},
  };
  for (const auto& c : cases) {
    const auto rows = db->query("SELECT typeof(?1) AS type, ?1 AS value", {c.param});
    ASSERT_EQ(rows.size(), 1u) << c.label;
    EXPECT_EQ(rows[0].string("type"), c.type) << c.label;
    EXPECT_EQ(rows[0]["value"], c.value) << c.label;
  }
}

TEST_F(DatabaseTest, ReadsColumnsByNameWithTheLaterOfTwoEqualNames) {
  const auto rows = db->query("SELECT 1 AS id, 'a' AS name, 2 AS id, 2.5 AS r, NULL AS n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].columns(), (std::vector<std::string>{"id", "name", "id", "r", "n"}));
  EXPECT_EQ(rows[0].values().size(), 5u);
  EXPECT_EQ(rows[0].int64("id"), 2);
  EXPECT_EQ(rows[0].position("id"), 2u);
  EXPECT_TRUE(rows[0]["n"].isNull());
  EXPECT_TRUE(rows[0]["absent"].isNull());
  EXPECT_EQ(rows[0].string("absent"), std::nullopt);
  EXPECT_TRUE(rows[0]["r"].isDouble());
}

TEST_F(DatabaseTest, BlobsAndInvalidTextReadAsRepairedUtf8) {
  const auto rows =
      db->query("SELECT x'41FF42' AS bad, x'410042' AS nul, x'' AS empty, CAST(x'C3A9' AS TEXT) AS ok");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["bad"], SQLValue(std::string("A\xEF\xBF\xBD"
                                                 "B")));
  EXPECT_EQ(rows[0]["nul"], SQLValue(std::string("A\0B", 3)));
  EXPECT_EQ(rows[0]["empty"], SQLValue(std::string()));
  EXPECT_EQ(rows[0].string("ok"), "é");
}

TEST(RowAccessors, IntegerOfText) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-12", -12},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 42", std::nullopt},
      {"42 ", std::nullopt},
      {"4.5", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"12345678901234567890", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SQLValue(std::string(text)).asInt64(), expected) << '"' << text << '"';
  }
}

TEST(RowAccessors, IntegerOfReal) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::optional<int64_t>> cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {-9223372036854775808.0, INT64_MIN},
      {9223372036854775808.0, std::nullopt},
      {1e300, std::nullopt},
      {-1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(SQLValue(value).asInt64(), expected) << value;
  EXPECT_EQ(SQLValue().asInt64(), std::nullopt);
}

TEST(RowAccessors, RealOfText) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1e3", 1000.0},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"0x1p4", 16.0},
      {"7", 7.0},
      {"", std::nullopt},
      {"12 ", std::nullopt},
      {" 12", std::nullopt},
      {"12abc", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(SQLValue(std::string(text)).asReal(), expected) << '"' << text << '"';
  }
  EXPECT_TRUE(std::isinf(*SQLValue(std::string("inf")).asReal()));
  EXPECT_TRUE(std::isnan(*SQLValue(std::string("nan")).asReal()));
  EXPECT_EQ(SQLValue(std::string("1\0"
                                 "2",
                                 3))
                .asReal(),
            std::nullopt);
  EXPECT_EQ(SQLValue(int64_t{3}).asReal(), 3.0);
}

TEST(RowAccessors, StringOfEachKind) {
  const std::pair<SQLValue, std::optional<std::string>> cases[] = {
      {SQLValue(int64_t{-5}), "-5"},
      {SQLValue(5.0), "5.0"},
      {SQLValue(-0.0), "-0.0"},
      {SQLValue(0.1), "0.1"},
      {SQLValue(123.456), "123.456"},
      {SQLValue(1e20), "1e+20"},
      {SQLValue(1.5e-7), "1.5e-07"},
      {SQLValue(0.0001), "0.0001"},
      {SQLValue(1e15), "1000000000000000.0"},
      {SQLValue(std::string("t")), "t"},
      {SQLValue(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(value.asString(), expected);
    // Taking the string gives the same text, whatever the kind.
    SQLValue taken = value;
    EXPECT_EQ(taken.takeString(), expected);
  }
  EXPECT_EQ(SQLValue(std::numeric_limits<double>::infinity()).asString(), "inf");
}

TEST_F(DatabaseTest, ScalarGivesTheFirstIntegerOrZero) {
  db->execute("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
  EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 3);
  EXPECT_EQ(db->scalar("SELECT x FROM t WHERE x > ? ORDER BY x", {1}), 2);
  for (const char* sql : {"SELECT 'text'", "SELECT 2.5", "SELECT NULL", "SELECT x FROM t WHERE 0"}) {
    EXPECT_EQ(db->scalar(sql), 0) << sql;
  }
}

TEST_F(DatabaseTest, MaxRowsStopsWithoutSteppingFurther) {
  // The second row fails when it is computed, so a query that steps past the limit throws.
  const char* sql = "SELECT abs(x) AS v FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775808)";
  EXPECT_TRUE(db->query(sql, {}, 0).empty());
  EXPECT_EQ(db->query(sql, {}, 1).size(), 1u);
  EXPECT_EQ(fixtures::expectError<DatabaseError>([&] { db->query(sql, {}, 2); }).kind(),
            DatabaseError::Kind::step);

  const char* five =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) SELECT i FROM n";
  const auto rows = db->query(five, {}, 3);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].int64("i"), 3);
  EXPECT_EQ(db->query(five).size(), 5u);
}

// Rows seen one by one carry what query() would have returned, including invalid UTF-8 as the
// raw bytes (value() repairs them as query() does); a later row's error still fails the read.
TEST_F(DatabaseTest, RowsSeenOneByOneMatchTheQuery) {
  const char* sql = "SELECT 7 AS i, 2.5 AS r, NULL AS n, 'a\tb' AS t, CAST(x'61ff' AS TEXT) AS bad";
  const auto rows = db->query(sql);
  std::vector<SQLValue> seen;
  const std::size_t count = db->forEachRow(sql, {}, {}, {}, {}, [&](const RowView& row) {
    EXPECT_EQ(row.columns(), rows.front().columns());
    EXPECT_EQ(row.type(0), RowView::Type::integer);
    EXPECT_EQ(row.integer(0), 7);
    EXPECT_EQ(row.type(1), RowView::Type::real);
    EXPECT_EQ(row.real(1), 2.5);
    EXPECT_EQ(row.type(2), RowView::Type::null);
    EXPECT_EQ(row.text(3), "a\tb");
    EXPECT_EQ(row.text(4), "a\xff");
    for (std::size_t c = 0; c < row.size(); ++c) seen.push_back(row.value(c));
  });
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(seen, rows.front().values());

  const char* failsLater = "SELECT abs(x) AS v FROM (SELECT 1 AS x UNION ALL SELECT -9223372036854775808)";
  std::size_t handed = 0;
  EXPECT_THROW(db->forEachRow(failsLater, {}, {}, {}, {}, [&](const RowView&) { ++handed; }), DatabaseError);
  EXPECT_EQ(handed, 1u);
  EXPECT_EQ(db->forEachRow(failsLater, {}, 1, {}, {}, [](const RowView&) {}), 1u);
}

// What the user reads is a sentence; SQLite's own words and the statement stay in detail().
TEST_F(DatabaseTest, ErrorTextsAreWordForWord) {
  db->execute("CREATE TABLE t(x NOT NULL)");
  const std::string refused = "The database could not complete the request.";
  struct Case {
    const char* label;
    std::function<void()> call;
    DatabaseError::Kind kind;
    std::string detail;
    std::string sentence;
  };
  const Case cases[] = {
      {"prepare", [&] { db->query("SELEC 1"); }, DatabaseError::Kind::prepare,
       "SQLite prepare failed: near \"SELEC\": syntax error\nSELEC 1", refused},
      {"bind",
       [&] {
         db->run("INSERT INTO t VALUES (?)", {1, 2});
       },
       DatabaseError::Kind::prepare,
       "SQLite prepare failed: bind parameter 2: column index out of range\nINSERT INTO t VALUES (?)",
       refused},
      {"step in run", [&] { db->run("INSERT INTO t VALUES (NULL)"); }, DatabaseError::Kind::step,
       "SQLite step failed: NOT NULL constraint failed: t.x\nINSERT INTO t VALUES (NULL)", refused},
      {"step in query", [&] { db->query("SELECT abs(-9223372036854775808)"); }, DatabaseError::Kind::step,
       "SQLite step failed: integer overflow\nSELECT abs(-9223372036854775808)", refused},
      {"script", [&] { db->execute("SELECT 1; DELETE FROM nope;"); }, DatabaseError::Kind::step,
       "SQLite step failed: no such table: nope\nSELECT 1; DELETE FROM nope;", refused},
      {"time limit", [&] { db->query(kLongQuery, {}, {}, 0.001); }, DatabaseError::Kind::interrupted,
       "SQLite query exceeded its time limit or was cancelled.",
       "The database took too long to answer, or the work was cancelled."},
      // Last: the connection may not grow the file any further, as on a full disk.
      {"full",
       [&] {
         db->execute("PRAGMA max_page_count = 1");
         db->run("INSERT INTO t VALUES (?)", {std::string(100'000, 'x')});
       },
       DatabaseError::Kind::step, "SQLite step failed: database or disk is full\nINSERT INTO t VALUES (?)",
       "The disk is full."},
  };
  for (const auto& c : cases) {
    const auto e = fixtures::expectError<DatabaseError>(c.call);
    EXPECT_EQ(e.kind(), c.kind) << c.label;
    EXPECT_EQ(e.detail(), c.detail) << c.label;
    EXPECT_EQ(std::string(e.what()), c.sentence) << c.label;
  }
}

// A failure of the disk reads as one. SQLite names each kind of I/O failure with an extended code
// (a write past the size a file may have here), and a full disk behind any of them says so.
TEST_F(DatabaseTest, DiskFailuresReadAsSuch) {
  db->execute("CREATE TABLE t(x)");
  {
    const fixtures::FileSizeLimit limit(64 * 1024);
    const auto e = fixtures::expectError<DatabaseError>(
        [&] { db->run("INSERT INTO t VALUES (?)", {std::string(1'000'000, 'x')}); });
    EXPECT_NE(e.cause().code, SQLITE_IOERR);
    EXPECT_EQ(e.cause().code & 0xff, SQLITE_IOERR);
    EXPECT_EQ(std::string(e.what()), "The database could not be read from or written to the disk.");
  }
  const struct {
    DatabaseError::Cause cause;
    std::string sentence;
  } cases[] = {
      {{SQLITE_IOERR_WRITE, ENOSPC}, "The disk is full."},
      {{SQLITE_IOERR_FSYNC, EDQUOT}, "The disk is full."},
      {{SQLITE_IOERR, ENOSPC}, "The disk is full."},
      {{SQLITE_IOERR_WRITE, EIO}, "The database could not be read from or written to the disk."},
      {{SQLITE_READONLY_DBMOVED, 0}, "The database is read-only here, so it cannot be changed."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(DatabaseError::step("disk I/O error", "INSERT", false, c.cause).what()), c.sentence)
        << c.cause.code << " " << c.cause.systemError;
}

TEST_F(DatabaseTest, ErrorSqlIsCutTo300Characters) {
  // "é" written as e plus a combining accent: two code points, one character.
  std::string sql = "SELEC ";
  for (int i = 0; i < 400; ++i) sql += "e\xCC\x81";
  const auto e = fixtures::expectError<DatabaseError>([&] { db->run(sql); });
  const std::string text = e.detail();
  const auto newline = text.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string second = text.substr(newline + 1);
  EXPECT_EQ(text::characterCount(second), 300u);
  EXPECT_TRUE(sql.starts_with(second));
  EXPECT_EQ(e.sql(), sql);
}

TEST_F(DatabaseTest, TimeLimitInterruptsAndConnectionStaysUsable) {
  EXPECT_EQ(fixtures::expectError<DatabaseError>([&] { db->query(kLongQuery, {}, {}, 0.0); }).kind(),
            DatabaseError::Kind::interrupted);
  // A query within its limit returns its rows, and the handler is gone afterwards: a long
  // statement without a limit is no longer cut short by the old deadline.
  const auto rows = db->query("SELECT 7 AS v", {}, {}, 5.0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].int64("v"), 7);
  EXPECT_EQ(db->scalar("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
                       "SELECT max(i) FROM n"),
            200000);
  EXPECT_EQ(db->query("SELECT 1", {}, {}, 1e300).size(), 1u);
}

// Runs the call on another thread and calls interrupt() until it ends (an interrupt that lands
// before the statement starts is lost, so it is repeated); gives the error it ended with.
std::optional<DatabaseError> interruptedError(const std::shared_ptr<Database>& db,
                                              std::function<void()> call) {
  auto work = std::async(std::launch::async, [conn = db, call = std::move(call)] { call(); });
  while (work.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    db->interrupt();
    std::this_thread::yield();
  }
  try {
    work.get();
  } catch (const DatabaseError& e) {
    return e;
  }
  return std::nullopt;
}

TEST_F(DatabaseTest, InterruptFromAnotherThreadCancelsQueryAndRun) {
  db->execute("CREATE TABLE t(x)");
  const auto query = interruptedError(db, [&] { db->query(kLongQuery); });
  ASSERT_TRUE(query) << "the query was not interrupted";
  EXPECT_EQ(query->kind(), DatabaseError::Kind::interrupted);
  EXPECT_TRUE(query->byInterrupt());

  const auto run = interruptedError(db, [&] { db->run(std::string("INSERT INTO t ") + kLongQuery); });
  ASSERT_TRUE(run) << "the statement was not interrupted";
  EXPECT_EQ(run->kind(), DatabaseError::Kind::step);
  EXPECT_EQ(run->message(), "interrupted");
  EXPECT_TRUE(run->byInterrupt());
  EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 0);
  try {
    db->run("INSERT INTO missing VALUES (1)");
  } catch (const DatabaseError& other) {
    EXPECT_FALSE(other.byInterrupt());
  }
}

TEST_F(DatabaseTest, AStopTokenInterruptsAQueryWhenEverItIsTriggered) {
  std::stop_source before;
  before.request_stop();
  EXPECT_EQ(fixtures::expectError<DatabaseError>([&] {
              db->query("SELECT 1", {}, {}, {}, before.get_token());
            }).kind(),
            DatabaseError::Kind::interrupted);

  // Triggered while the statement runs, however late: the stop is never lost between statements.
  std::stop_source during;
  auto work = std::async(std::launch::async, [&] {
    return fixtures::expectError<DatabaseError>(
        [&] { db->query(kLongQuery, {}, {}, {}, during.get_token()); });
  });
  during.request_stop();
  EXPECT_EQ(work.get().kind(), DatabaseError::Kind::interrupted);
  EXPECT_EQ(db->query("SELECT 1", {}, {}, {}, std::stop_source().get_token()).size(), 1u);
}

// The connection for statements written by someone else reads, and refuses everything else.
TEST_F(DatabaseTest, AnUntrustedConnectionOnlyReads) {
  db->execute("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  const auto untrusted = Database::openUntrusted(folder / "health.sqlite");
  EXPECT_EQ(untrusted->scalar("SELECT x FROM t"), 1);
  for (const std::string sql :
       {"INSERT INTO t VALUES (2)", "ATTACH DATABASE ':memory:' AS m", "PRAGMA query_only = OFF",
        "PRAGMA writable_schema = ON", "SELECT load_extension('x')", "SELECT length(zeroblob(20))",
        "SELECT length(randomblob(20))", "SELECT length(printf('%.*c', 2000000000, 'x'))",
        "SELECT format('%1001d', 1)"})
    EXPECT_THROW(untrusted->query(sql), DatabaseError) << sql;
  // printf and format within the bound format as the built-in does, argument for argument.
  const auto formatted = untrusted->query(
      "SELECT printf('%.2f|%5d|%-3s|%,d|%d%%|%q', 3.14159, 42, 'a', 1234567, 5, 'it''s') AS a, "
      "format('%s-%.*c-%*s', x, 3, 'y', -2, 'z') AS b, printf(NULL) AS c, printf('%.1000c', 'w') AS d FROM "
      "t");
  ASSERT_EQ(formatted.size(), 1u);
  EXPECT_EQ(formatted[0].string("a"), "3.14|   42|a  |1,234,567|5%|it''s");
  EXPECT_EQ(formatted[0].string("b"), "1-yyy-z ");
  EXPECT_TRUE(formatted[0]["c"].isNull());
  EXPECT_EQ(formatted[0].string("d"), std::string(1000, 'w'));
  EXPECT_EQ(untrusted->query("PRAGMA user_version").size(), 1u);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 1);
}

// A statement whose one row makes the same slow function call many times over `from`.
struct SlowRow {
  std::string name;
  std::string from;  // WITH v(...) AS (...), the values the calls take
  std::string call;
  int times;

  std::string sql(int calls) const {
    std::string sql = from + "SELECT ";
    for (int i = 0; i < calls; ++i) sql += (i ? ", " : "") + call;
    return sql + " FROM v";
  }
};

// The processor time this thread spends on the work: a busy machine that keeps the thread
// waiting for a processor adds nothing to it, so the rows below compare work with work.
double threadSecondsOf(const std::function<void()>& work) {
  const auto now = [] {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
  };
  const double start = now();
  work();
  return now() - start;
}

// Each row ends at a time limit of a twentieth of a second, or at a stop, after the call that was
// running: within the limit and a few calls' work (a call measured alone, without a limit), where
// the whole row would take dozens of calls.
void expectRowsEndEarly(Database& untrusted, const std::vector<SlowRow>& rows) {
  constexpr double kLimit = 0.05;
  constexpr int kCallsAllowed = 4;
  for (const SlowRow& row : rows) {
    const double oneCall = threadSecondsOf([&] { untrusted.query(row.sql(1)); });
    const std::string sql = row.sql(row.times);
    const double limited = threadSecondsOf([&] {
      EXPECT_EQ(fixtures::expectError<DatabaseError>([&] { untrusted.query(sql, {}, {}, kLimit); }).kind(),
                DatabaseError::Kind::interrupted)
          << row.name;
    });
    EXPECT_LT(limited, kLimit + kCallsAllowed * oneCall) << row.name << ": one call took " << oneCall << " s";
    std::stop_source stop;
    auto work = std::async(std::launch::async, [&] {
      DatabaseError::Kind kind{};
      const double seconds = threadSecondsOf([&] {
        kind = fixtures::expectError<DatabaseError>([&] {
                 untrusted.query(sql, {}, {}, {}, stop.get_token());
               }).kind();
      });
      return std::pair{kind, seconds};
    });
    stop.request_stop();
    const auto [kind, stopped] = work.get();
    EXPECT_EQ(kind, DatabaseError::Kind::interrupted) << row.name;
    EXPECT_LT(stopped, kCallsAllowed * oneCall) << row.name << ": one call took " << oneCall << " s";
  }
}

// Functions that compare a second text at every position of the first are bounded on the
// untrusted connection: a long pattern is refused, and a row of such calls ends at its time limit
// or stop rather than after all of them.
TEST_F(DatabaseTest, AnUntrustedConnectionBoundsPatternFunctions) {
  db->execute("CREATE TABLE t(x); INSERT INTO t VALUES ('xxHello, worldxx');");
  const auto untrusted = Database::openUntrusted(folder / "health.sqlite");

  // Within the bounds every function answers as the built-in one does.
  const std::string same =
      "SELECT instr(x, 'world') AS a, replace(x, 'o', '0') AS b, x LIKE '%hello%' AS c, "
      "'10%' LIKE '10!%' ESCAPE '!' AS d, x GLOB '*[Hh]ello*' AS e, trim(x, 'x') AS f, ltrim(x, 'x') AS g, "
      "rtrim(x, 'x') AS h, instr(x, NULL) AS i, trim(x) AS j FROM t";
  const auto expected = db->query(same);
  const auto answered = untrusted->query(same);
  ASSERT_EQ(answered.size(), 1u);
  for (const char* column : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"})
    EXPECT_EQ(answered[0][column], expected[0][column]) << column;
  EXPECT_EQ(answered[0].int64("c"), 1);
  EXPECT_EQ(answered[0].int64("d"), 1);

  // A value of a million characters, and a pattern that matches nowhere in it but nearly
  // everywhere, so that each comparison runs to the pattern's end.
  const std::string million = "(SELECT replace(printf('%.1000c', 'a'), 'a', printf('%.1000c', 'a')))";
  const auto over = [&](const std::string& pattern) {
    return "WITH v(x, p) AS (SELECT " + million + ", " + pattern + ") ";
  };
  const std::string needle = "printf('%.999c', 'a') || 'b'";  // 1000 characters

  const std::string shortPattern = "printf('%.40c', 'a') || 'b'";
  struct Case {
    std::string name;
    std::string sql;
  };
  // Each row of calls takes seconds; with a time limit of a twentieth of one, or a stop, the
  // statement ends after the call that was running.
  const std::vector<SlowRow> slow = {
      {"instr", over(needle), "instr(x, p)", 58},
      {"replace", over(needle), "length(replace(x, p, ''))", 29},
      {"LIKE", over("'%' || " + shortPattern), "x LIKE p", 58},
      {"GLOB", over("'*[b' || printf('%.40c', 'c') || 'a]b'"), "x GLOB p", 56},
      {"trim", over("printf('%.40c', 'b') || 'a'"), "length(ltrim(x, p))", 29},
  };
  expectRowsEndEarly(*untrusted, slow);

  // Longer patterns are refused, with what the function takes; LIKE, GLOB and trim compare
  // character by character and take fewer characters on a long value.
  const std::vector<Case> refused = {
      {"instr() takes a text to find of at most 1000 characters",
       over(needle + " || 'c'") + "SELECT instr(x, p) FROM v"},
      {"replace() takes a text to replace of at most 1000 characters",
       "SELECT replace('a', printf('%.1000c', 'a') || 'b', '')"},
      {"LIKE takes a pattern of at most 1000 characters", "SELECT 'a' LIKE printf('%.1000c', '%') || 'b'"},
      {"LIKE takes a pattern of at most 50 characters on a value this long",
       over("printf('%.60c', '_')") + "SELECT x LIKE p ESCAPE '!' FROM v"},
      {"GLOB takes a pattern of at most 50 characters on a value this long",
       over("printf('%.60c', '?')") + "SELECT x GLOB p FROM v"},
      {"rtrim() takes a set of characters of at most 50 characters on a value this long",
       over("printf('%.60c', 'b')") + "SELECT rtrim(x, p) FROM v"},
  };
  for (const Case& c : refused) {
    const auto error = fixtures::expectError<DatabaseError>([&] { untrusted->query(c.sql, {}, {}, 5.0); });
    EXPECT_NE(error.detail().find(c.name), std::string::npos) << error.detail();
  }
}

// Nothing a statement of the untrusted connection can reach recurses without a bound or writes
// temporary data without one: each hostile statement ends with an error that names the bound it
// met, and the process lives on.
TEST_F(DatabaseTest, AnUntrustedConnectionBoundsRecursionAndTemporaryData) {
  db->execute(
      "CREATE VIRTUAL TABLE search USING fts5(doc_id UNINDEXED, text, tokenize = 'unicode61 "
      "remove_diacritics 2');"
      "INSERT INTO search VALUES ('d1', 'a b c');");
  const auto untrusted = Database::openUntrusted(folder / "health.sqlite");

  const std::string deepPath = "'$' || " + repeatedText(".a", 1000, 100);  // 100,000 levels
  const std::string deepMatch = "'a' || " + repeatedText(" NOT a", 1000, 100);
  std::string cteChain = "WITH c0(x) AS (SELECT 1)";
  for (int i = 1; i < 4000; ++i)
    cteChain += ", c" + std::to_string(i) + "(x) AS (SELECT x FROM c" + std::to_string(i - 1) + ")";
  cteChain += " SELECT x FROM c3999";
  std::string deepSum = "SELECT 1";
  for (int i = 0; i < 600; ++i) deepSum += " + 1";

  // Each statement of the shared list (a stray continuation byte is a character to LIKE and trim,
  // and counts as one), and the same bounds met by other ways in.
  std::vector<HostileStatement> cases = hostileStatements();
  const std::vector<HostileStatement> more = {
      {"json_insert", "SELECT length(json_insert('{}', '$.b', 2, " + deepPath + ", 1))",
       "json_insert() takes a path of at most 1000 levels"},
      {"json_replace", "SELECT json_replace('{}', " + deepPath + ", 1)",
       "json_replace() takes a path of at most 1000 levels"},
      {"json_remove", "SELECT json_remove('{}', " + deepPath + ")",
       "json_remove() takes a path of at most 1000 levels"},
      {"json_extract", "SELECT json_extract('{}', '$', " + deepPath + ")",
       "json_extract() takes a path of at most 1000 levels"},
      {"json_type", "SELECT json_type('{}', " + deepPath + ")",
       "json_type() takes a path of at most 1000 levels"},
      {"json_array_length", "SELECT json_array_length('[]', " + deepPath + ")",
       "json_array_length() takes a path of at most 1000 levels"},
      {"->", "SELECT '{}' -> (" + deepPath + ")", "-> takes a path of at most 1000 levels"},
      {"->>", "SELECT '{}' ->> (" + deepPath + ")", "->> takes a path of at most 1000 levels"},
      // SQLite's own JSON parser stops at 2000 levels.
      {"json()", "SELECT json(" + repeatedText("[", 1000, 100) + ")", "malformed JSON"},
      {"table-valued full-text query", "SELECT count(*) FROM search(" + deepMatch + ")",
       "a full-text query may have at most 1000 words and phrases"},
      {"full-text query by =", "SELECT count(*) FROM search WHERE search = " + deepMatch,
       "a full-text query may have at most 1000 words and phrases"},
      {"chain of 4000 common table expressions", cteChain, "a statement may be at most 100000 bytes long"},
      {"expression of 600 levels", deepSum, "Expression tree is too large (maximum depth 500)"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const HostileStatement& c : cases) {
    const auto error = fixtures::expectError<DatabaseError>([&] { untrusted->query(c.sql, {}, {}, 60.0); });
    EXPECT_NE(error.detail().find(c.bound), std::string::npos) << c.name << ": " << error.detail();
  }

  // Within the bounds the functions answer as the built-in ones do, a value that is JSON staying
  // JSON, and a full-text query of many words still runs.
  const std::string same =
      "SELECT json_set('{\"a\":1}', '$.b.c', json_array(1, 2)) AS a, json_extract('{\"a\":[5]}', '$.a', "
      "'$.a[0]') AS b, '{\"a\":{\"b\":2}}' -> '$.a' AS c, '{\"a\":{\"b\":2}}' ->> 'a' AS d, "
      "json_array('{\"a\":1}' -> '$', json_patch('{\"a\":1}', '{\"b\":2}')) AS e, json_remove('[1,2]', "
      "'$[0]') "
      "AS f, json_type('{\"a\":1.5}', '$.a') AS g, json_array_length('[1,[2,3]]', '$[1]') AS h, "
      "json_insert('{}', '$.x', json('{\"y\":1}')) AS i";
  const auto expected = db->query(same);
  const auto answered = untrusted->query(same);
  ASSERT_EQ(answered.size(), 1u);
  for (const char* column : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
    EXPECT_EQ(answered[0][column], expected[0][column])
        << column << ": " << expected[0].string(column).value_or("");
  EXPECT_EQ(answered[0].string("e"), R"([{"a":1},{"a":1,"b":2}])");
  EXPECT_EQ(untrusted->scalar("SELECT count(*) FROM search WHERE search MATCH " + repeatedText("a ", 1, 999) +
                              " || 'b'"),
            1);
  // A sort of 20 MB, which spills out of the sorter's own memory, fits under the cap and runs.
  const auto sorted = untrusted->query(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000), "
      "v(p) AS (SELECT printf('%.1000c', 'x')) SELECT i FROM n, v ORDER BY i || p DESC",
      {}, 2);
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0].int64("i"), 9);
  EXPECT_EQ(sorted[1].int64("i"), 99);

  // json_patch within its bound ends, as the other bounded functions, after the call that was
  // running when the time limit came or it was stopped.
  expectRowsEndEarly(
      *untrusted,
      {{"json_patch",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000), v(a, b) AS (SELECT "
        "(SELECT json_group_object(char(i + 1000), 0) FROM n), (SELECT json_group_object(char(i + 20000), 0) "
        "FROM "
        "n)) ",
        "json_patch(a, b)", 50}});
}

// The edge of each size bound: a JSON path of exactly 1000 levels and a statement of exactly
// 100,000 bytes run, one level or one byte more is refused.
TEST_F(DatabaseTest, AnUntrustedConnectionsBoundsEndExactlyAtTheirEdge) {
  const auto untrusted = Database::openUntrusted(folder / "health.sqlite");
  const auto path = [](int levels) {
    std::string text = "'$";
    for (int i = 0; i < levels; ++i) text += ".a";
    return text + "'";
  };
  const auto statement = [](std::size_t bytes) {
    std::string text = "SELECT 1 AS n /*";
    text.resize(bytes - 2, ' ');
    return text + "*/";
  };
  ASSERT_EQ(statement(100'000).size(), 100'000u);
  const struct {
    std::string name;
    std::string sql;
    std::string refusal;  // empty: the statement runs
  } cases[] = {
      {"path of 1000 levels", "SELECT json_extract('{}', " + path(1000) + ") IS NULL AS n", ""},
      {"path of 1001 levels", "SELECT json_extract('{}', " + path(1001) + ") IS NULL AS n",
       "json_extract() takes a path of at most 1000 levels"},
      {"statement of 100,000 bytes", statement(100'000), ""},
      {"statement of 100,001 bytes", statement(100'001), "a statement may be at most 100000 bytes long"},
  };
  for (const auto& c : cases) {
    if (c.refusal.empty()) {
      EXPECT_EQ(untrusted->scalar(c.sql), 1) << c.name;
    } else {
      const auto error = fixtures::expectError<DatabaseError>([&] { untrusted->query(c.sql); });
      EXPECT_NE(error.detail().find(c.refusal), std::string::npos) << c.name << ": " << error.detail();
    }
  }
}

// The pragma functions are refused whole (the file's path, a read of the whole file in one call),
// count(*) over one included; highlight() and snippet() only where the connection is asked to.
TEST_F(DatabaseTest, AnUntrustedConnectionRefusesPragmaFunctionsAndOnRequestSnippets) {
  db->execute(
      "CREATE TABLE t(x); CREATE VIRTUAL TABLE search USING fts5(text);"
      "INSERT INTO search VALUES ('a b c');");
  const auto untrusted = Database::openUntrusted(folder / "health.sqlite");
  const auto model = Database::openUntrusted(folder / "health.sqlite", Database::Snippets::refused);
  const std::string highlight =
      "SELECT highlight(search, 0, '[', ']') AS h FROM search WHERE search MATCH 'b'";
  const std::string snippet = "SELECT snippet(search, 0, '[', ']', '', 4) AS h FROM search('b')";
  const struct {
    std::string sql;
    std::string refusal;  // empty: the statement runs on the connection
    Database* connection;
  } cases[] = {
      {"SELECT * FROM pragma_database_list", "the pragma functions (pragma_database_list) are not available",
       untrusted.get()},
      {"SELECT count(*) FROM pragma_integrity_check", "(pragma_integrity_check)", untrusted.get()},
      {"SELECT * FROM PRAGMA_QUICK_CHECK", "(PRAGMA_QUICK_CHECK)", model.get()},
      {"SELECT name FROM pragma_table_info('t')", "(pragma_table_info)", untrusted.get()},
      {"SELECT 1 FROM main.pragma_function_list", "(pragma_function_list)", untrusted.get()},
      {highlight, "", untrusted.get()},
      {snippet, "", untrusted.get()},
      {highlight, "highlight() is not available to this connection", model.get()},
      {snippet, "snippet() is not available to this connection", model.get()},
  };
  for (const auto& c : cases) {
    if (c.refusal.empty()) {
      const auto rows = c.connection->query(c.sql);
      ASSERT_EQ(rows.size(), 1u) << c.sql;
      EXPECT_NE(rows[0].string("h")->find("[b]"), std::string::npos) << c.sql;
    } else {
      const auto error = fixtures::expectError<DatabaseError>([&] { c.connection->query(c.sql); });
      EXPECT_EQ(error.kind(), DatabaseError::Kind::prepare) << c.sql;
      EXPECT_NE(error.detail().find(c.refusal), std::string::npos) << c.sql << ": " << error.detail();
    }
  }
  // The refusals are the statement's own: the next one runs.
  EXPECT_EQ(model->scalar("SELECT count(*) FROM search WHERE search MATCH 'b'"), 1);
}

// SQLite takes the setting that stops its process-wide count of memory only before its first use,
// and an untrusted connection registers its file system before it opens: the setting still takes
// effect when that connection is the process's first (a fresh process runs the statement).
TEST(DatabaseSetup, MemoryCountIsOffWhenAnUntrustedConnectionComesFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TempFolder folder;
        std::ofstream(folder / "health.sqlite").close();  // an empty file is an empty database
        const auto untrusted = Database::openUntrusted(folder / "health.sqlite");
        untrusted->query("SELECT printf('%.1000c', 'x')");
        std::exit(sqlite3_memory_used() == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct Marker {};

TEST_F(DatabaseTest, OutermostTransactionRollsBackAndTakesTheWriteLockAtOnce) {
  db->execute("CREATE TABLE t(x)");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "health.sqlite").c_str(), &other), SQLITE_OK);

  EXPECT_THROW(db->transaction([&] {
    EXPECT_EQ(db->transactionDepth(), 1);
    // "BEGIN IMMEDIATE;" holds the write lock before the body writes anything.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_BUSY);
    db->run("INSERT INTO t VALUES (1)");
    throw Marker{};
  }),
               Marker);
  EXPECT_EQ(db->transactionDepth(), 0);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 0);

  db->transaction([&] { db->run("INSERT INTO t VALUES (2)"); });
  EXPECT_EQ(db->scalar("SELECT count(*) FROM t"), 1);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

TEST_F(DatabaseTest, NestedTransactionsUseNumberedSavepoints) {
  db->execute("CREATE TABLE t(x)");
  db->transaction([&] {
    db->run("INSERT INTO t VALUES ('outer')");
    db->transaction([&] {
      EXPECT_EQ(db->transactionDepth(), 2);
      // Rolling back to a savepoint of that name succeeds only while it is open.
      db->execute("ROLLBACK TO SAVEPOINT orvane_sp_2;");
      db->run("INSERT INTO t VALUES ('kept')");
      db->transaction([&] {
        EXPECT_EQ(db->transactionDepth(), 3);
        db->execute("ROLLBACK TO SAVEPOINT orvane_sp_3;");
        db->run("INSERT INTO t VALUES ('inner kept')");
      });
    });
    EXPECT_THROW(db->transaction([&] {
      db->run("INSERT INTO t VALUES ('undone')");
      throw Marker{};
    }),
                 Marker);
    EXPECT_EQ(db->transactionDepth(), 1);
    // The savepoint of the failed level is released too.
    EXPECT_THROW(db->execute("ROLLBACK TO SAVEPOINT orvane_sp_2;"), DatabaseError);
    db->run("INSERT INTO t VALUES ('after')");
  });
  EXPECT_EQ(db->transactionDepth(), 0);
  std::vector<std::string> values;
  for (const auto& row : db->query("SELECT x FROM t ORDER BY rowid")) values.push_back(*row.string("x"));
  EXPECT_EQ(values, (std::vector<std::string>{"outer", "kept", "inner kept", "after"}));
}

TEST_F(DatabaseTest, FailingCommitIsThrownAndRolledBack) {
  db->execute(
      "CREATE TABLE parent(id PRIMARY KEY);"
      "CREATE TABLE child(p REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  const auto e = fixtures::expectError<DatabaseError>(
      [&] { db->transaction([&] { db->run("INSERT INTO child VALUES (1)"); }); });
  EXPECT_EQ(e.detail(), "SQLite step failed: FOREIGN KEY constraint failed\nCOMMIT;");
  EXPECT_EQ(db->transactionDepth(), 0);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM child"), 0);
}

TEST_F(DatabaseTest, WithLockRunsTheBodyAndPassesItsValueAndError) {
  EXPECT_EQ(db->withLock([&] { return db->scalar("SELECT 41") + 1; }), 42);
  EXPECT_THROW(db->withLock([]() -> int { throw Marker{}; }), Marker);
}

TEST_F(DatabaseTest, LastInsertRowidAndChanges) {
  db->execute("CREATE TABLE t(id INTEGER PRIMARY KEY, x); INSERT INTO t(x) VALUES (1), (1), (2);");
  db->run("INSERT INTO t(x) VALUES (?)", {3});
  EXPECT_EQ(db->lastInsertRowid(), 4);
  db->run("UPDATE t SET x = 0 WHERE x = ?", {1});
  EXPECT_EQ(db->changes(), 2);
}

}  // namespace
}  // namespace orvane
