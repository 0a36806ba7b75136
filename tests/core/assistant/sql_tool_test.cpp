// The SQL tool: statement cleaning, the SELECT test, the text it writes for the model, and the
// read-only connection under hostile statements.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "core/text/file_read.h"
#include "core/text/utf8.h"
#include "tests/core/assistant/assistant_fixture.h"
#include "tests/support/hostile_statements.h"

namespace orvane::fixtures {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using ::testing::StartsWith;

TEST(StripLeadingSQLComments, RemovesLeadingCommentsAndSurroundingSemicolons) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"-- why\nSELECT 1;", "SELECT 1"},
      {"  /* a */ /* b */\n select 2", "select 2"},
      {";;SELECT 3;;", "SELECT 3"},
      {"/* never closed SELECT 1", "/* never closed SELECT 1"},
      {"-- only a comment", ""},
      {"SELECT 4 -- trailing comments stay", "SELECT 4 -- trailing comments stay"},
      {"\n\t-- one\n-- two\n  WITH x AS (SELECT 1) SELECT * FROM x ; ",
       "WITH x AS (SELECT 1) SELECT * FROM x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ChatTools::stripLeadingSQLComments(c.in), c.out) << c.in;
}

class SQLToolTest : public AssistantTest {};

TEST_F(SQLToolTest, RunsTheCleanedStatementAndWritesTabSeparatedRows) {
  const struct {
    std::string sql;
    std::string result;
  } cases[] = {
      {"-- first\nSELECT 1;", "1\n1\n"},
      {"/* a */ /* b */ select 2", "2\n2\n"},
      {";;SELECT 3;;", "3\n3\n"},
      {"SELECT 1 AS a; -- nothing more", "a\n1\n"},
      {"SELECT ';' AS \"x;y\" /* ; */", "x;y\n;\n"},
      {"WITH x AS (SELECT 1 AS n) SELECT * FROM x", "n\n1\n"},
      {"SELECT 5.0 AS r, 5 AS i, NULL AS n, 'x' AS t, 1e300 AS big, 0.00001 AS small",
       "r\ti\tn\tt\tbig\tsmall\n5.0\t5\tNULL\tx\t1e+300\t1e-05\n"},
      {"SELECT 'a' || char(10) || 'b' || char(9) || 'c' AS t", "t\na b c\n"},
      // Line feeds and tabs anywhere in a longer value, other letters and bytes that are no UTF-8.
      {"SELECT 'abcdefg' || char(9) || 'ijklmno' || char(10) || 'qrstuvwxyz' AS t",
       "t\nabcdefg ijklmno qrstuvwxyz\n"},
      {"SELECT 'abc' || char(10) || 'defghijklmnop' AS t", "t\nabc defghijklmnop\n"},
      {"SELECT 'abcdefghij\u00e9klmnop' AS t", "t\nabcdefghij\u00e9klmnop\n"},
      {"SELECT CAST(x'61626364656667ff68' AS TEXT) AS t", "t\nabcdefg\uFFFDh\n"},
      {"SELECT 1 WHERE 0", "(0 rows)"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools().runSQL(c.sql), c.result) << c.sql;
}

TEST_F(SQLToolTest, RefusesAnythingButOneSelectWithoutTouchingTheDatabase) {
  for (const std::string sql :
       {"DELETE FROM documents", "", "-- nothing", "/* unclosed SELECT 1", "PRAGMA user_version",
        "  update documents set title = 'x'", "ATTACH DATABASE 'x' AS y"})
    EXPECT_EQ(tools().runSQL(sql), "Error: only SELECT queries are allowed.") << sql;
  // A second statement is refused rather than dropped without a word; a ";" inside a text, a
  // name or a comment ends nothing.
  for (const std::string sql :
       {"SELECT 1; DROP TABLE documents", "SELECT 1;; select 2", "SELECT ';'; 'x'",
        "SELECT 1 /* ; */ ; -- c\n SELECT 2", "WITH x AS (SELECT 1) SELECT * FROM x; x"})
    EXPECT_EQ(tools().runSQL(sql),
              "Error: only one statement at a time is allowed; remove what follows the first \";\".")
        << sql;
}

TEST_F(SQLToolTest, ReportsDatabaseErrorsAsText) {
  EXPECT_EQ(tools().runSQL("SELECT * FROM nowhere"),
            "SQL error: SQLite prepare failed: no such table: nowhere\nSELECT * FROM nowhere");
  EXPECT_THAT(tools().runSQL("WITH x AS (SELECT 1) DELETE FROM documents"),
              StartsWith("SQL error: SQLite step failed: attempt to write a readonly database"));
  // Without the program that runs the model's statements the tool says so.
  const ChatTools missing(lib.library(), {.sqlWorker = lib.root() / "nowhere" / SQLWorker::programName});
  EXPECT_THAT(missing.runSQL("SELECT 1"),
              StartsWith("SQL error: the statement runner could not be started: Could not start "));
}

TEST_F(SQLToolTest, ShowsTwoHundredRowsAndSaysThereAreMore) {
  const std::string result = tools().runSQL(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) SELECT i FROM n");
  ASSERT_THAT(result, StartsWith("i\n1\n2\n"));
  EXPECT_THAT(
      result,
      HasSubstr("\n200\n\u2026 (more than 200 rows; showing first 200 \u2014 add LIMIT/aggregation)\n"));
  EXPECT_EQ(std::count(result.begin(), result.end(), '\n'), 202);

  const std::string exactly = tools().runSQL(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) SELECT i FROM n");
  EXPECT_THAT(exactly, ::testing::EndsWith("\n200\n"));
}

TEST_F(SQLToolTest, CutsLongValuesByCharacters) {
  // 500 two-byte characters: more than 400 characters, cut after the 400th.
  const std::string result = tools().runSQL("SELECT printf('%.*c', 500, '\u00e9') AS t");
  std::string expected = "t\n";
  for (int i = 0; i < 400; ++i) expected += "\u00e9";
  EXPECT_EQ(result, expected + "\u2026\n");
  // Exactly 400 characters stay whole.
  std::string whole;
  for (int i = 0; i < 200; ++i) whole += "ab";
  EXPECT_EQ(tools().runSQL("SELECT replace(printf('%.*c', 200, 'x'), 'x', 'ab') AS t"), "t\n" + whole + "\n");
  // One more is cut.
  EXPECT_EQ(tools().runSQL("SELECT replace(printf('%.*c', 200, 'x'), 'x', 'ab') || 'c' AS t"),
            "t\n" + whole + "\u2026\n");
}

TEST_F(SQLToolTest, StopsAfterTheRowThatPassesTheTextLimit) {
  // Rows of 1 + 300 characters: the row that takes the text past 24,000 characters is the last.
  const std::string result = tools().runSQL(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "SELECT i % 10 AS d, printf('%.300c', 'x') AS t FROM n");
  const auto truncated = result.find("\u2026 (output truncated)\n");
  ASSERT_NE(truncated, std::string::npos);
  const std::string rows = result.substr(0, truncated);
  EXPECT_GT(rows.size(), 24'000u);
  EXPECT_LT(rows.size(), 24'000u + 303u);
  EXPECT_EQ(rows.back(), '\n');
  // More than 200 rows as well: the row note follows the truncation note.
  EXPECT_THAT(result.substr(truncated),
              ::testing::EndsWith("(output truncated)\n\u2026 (more than 200 rows; showing first 200 "
                                  "\u2014 add LIMIT/aggregation)\n"));
}

// Statements that try to write, reach outside the file, exhaust memory or never end: each is
// refused or cut off with the tool's error text, and the database file stays byte-identical. A
// single call that builds a huge value (printf's loop runs as long as its width or precision) is
// refused before it starts, since neither the time limit nor a stop reaches inside one call.
TEST_F(SQLToolTest, HostileStatementsLeaveTheFileUnchanged) {
  const std::string kPrintfRefusal =
      "SQL error: SQLite step failed: printf() and format() take a width or precision of at most 1000";
  records.document({.id = documentId(1)});
  // None of these is a test of the time limit: each ends by a bound of its own, however slow the
  // machine. The endless one below meets a short limit in a worker started before its clock.
  options.queryTimeLimit = 600;
  const auto file = lib.library().paths().databaseURL();
  const auto before = text::readFile(file);
  ASSERT_TRUE(before);

  const struct {
    std::string sql;
    std::string resultStart;
  } cases[] = {
      {"WITH x AS (SELECT 1) DELETE FROM documents",
       "SQL error: SQLite step failed: attempt to write a readonly"},
      {"WITH x AS (SELECT 1) INSERT INTO documents (id) SELECT 'x' FROM x", "SQL error: SQLite step failed"},
      {"WITH x AS (SELECT 1) UPDATE documents SET title = 'owned'", "SQL error: SQLite step failed"},
      {"SELECT 1; ATTACH DATABASE '" + (lib.root() / "other.sqlite").string() + "' AS other",
       "Error: only one statement"},
      {"SELECT 1; DELETE FROM documents; DROP TABLE pages", "Error: only one statement"},
      {"SELECT length(randomblob(1e9))",
       "SQL error: SQLite prepare failed: not authorized to use function: randomblob"},
      {"SELECT length(ZEROBLOB(1e9))",
       "SQL error: SQLite prepare failed: not authorized to use function: ZEROBLOB"},
      {"SELECT length(printf('%.*c', 2000000000, 'x'))", kPrintfRefusal},
      {"SELECT length(format('%.*c', 4294967297, 'x'))", kPrintfRefusal},
      {"SELECT length(printf('%2000000000c', 'x')) + length(printf('%-*d', -1001, 1))", kPrintfRefusal},
      {"SELECT length(printf('%s%.1001s', 'a', 'b'))", kPrintfRefusal},
      {"SELECT fts3_tokenizer('simple')", "SQL error: SQLite prepare failed: "},
      {"SELECT load_extension('/tmp/nothing.so')", "SQL error: SQLite prepare failed: "},
      {"SELECT * FROM pragma_table_info('documents') WHERE 0",
       "SQL error: SQLite prepare failed: the pragma functions (pragma_table_info) are not available"},
  };
  for (const auto& c : cases) EXPECT_THAT(tools().runSQL(c.sql), StartsWith(c.resultStart)) << c.sql;
  {
    // The worker is up, by a first statement, before the endless one's clock starts.
    SQLWorker worker(file, SQLWorker::program());
    ASSERT_EQ(worker.toolText("SELECT 1 AS n", 600), "n\n1\n");
    EXPECT_THAT(
        worker.toolText(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n", 0.5),
        StartsWith("SQL error: SQLite query exceeded its time limit or was cancelled."));
  }

  // Neither the time limit nor a stop reaches into one row's straight run of calls, so a statement
  // makes at most 64 calls, each on a value of at most 1 MiB: 400 calls on a value of 800,000
  // characters ran for seconds past a limit of 0.3 s.
  const auto calls = [](int count, std::string_view call) {
    std::string sql =
        "WITH a(v) AS MATERIALIZED (SELECT replace(replace(replace(printf('%.1000c', 'x'), "
        "'x', 'xxxxxxxxxx'), 'x', 'xxxxxxxxxx'), 'x', 'xxxxxxxx')) SELECT 0";
    for (int c = 0; c < count; ++c) (sql += " + ") += call;
    return sql + " AS n FROM a";
  };
  const std::string kCallsRefusal =
      "SQL error: SQLite prepare failed: a statement may call functions at most 64 times";
  const struct {
    std::string sql;
    std::string result;
  } bounded[] = {
      {calls(60, "abs(1)"), "n\n60\n"},  // with the value's four calls: 64
      {calls(61, "abs(1)"), kCallsRefusal},
      {calls(400, "length(replace(v, 'x', 'y'))"), kCallsRefusal},
      {"SELECT length(replace(printf('%.1000c', 'x'), 'x', printf('%.1000c', 'y'))) AS n", "n\n1000000\n"},
      {"SELECT length(replace(replace(printf('%.1000c', 'x'), 'x', 'xx'), 'x', printf('%.1000c', 'y'))) AS n",
       "SQL error: SQLite step failed: string or blob too big"},
  };
  for (const auto& c : bounded)
    EXPECT_THAT(tools().runSQL(c.sql).substr(0, 200), StartsWith(c.result)) << c.sql.substr(0, 200);

  // The connection itself refuses what the SELECT test would let through elsewhere.
  Database& db = tools().db();
  EXPECT_THROW(db.execute("ATTACH DATABASE ':memory:' AS m;"), DatabaseError);
  EXPECT_THROW(db.execute("PRAGMA query_only = OFF;"), DatabaseError);
  EXPECT_THROW(db.execute("DELETE FROM documents;"), DatabaseError);
  EXPECT_EQ(tools().runSQL("SELECT count(*) AS n FROM documents"), "n\n1\n");
  EXPECT_FALSE(std::filesystem::exists(lib.root() / "other.sqlite"));
  EXPECT_EQ(text::readFile(file), before);
}

// Statements that would end the process, outrun the time limit and a stop, or fill the temporary
// folder are answered with the text of the bound they met, through the dispatcher as the model
// calls them; a search query as deep is answered with its bound too, in place of "no matches".
TEST_F(SQLToolTest, StatementsPastABoundAreAnsweredWithIt) {
  records.document({.id = documentId(1)});
  records.page(documentId(1), 1, "a b", "a b");
  // Each ends at a bound of its own; the limit only keeps a broken bound from holding the suite.
  options.queryTimeLimit = 600;
  for (const HostileStatement& c : hostileStatements()) {
    const auto result = tools().run("sql_query", nlohmann::json{{"sql", c.sql}}.dump());
    EXPECT_THAT(result.text, StartsWith("SQL error: SQLite step failed: " + c.bound)) << c.name;
    EXPECT_EQ(result.step.detail, c.sql);
  }
  const auto searched = tools().run(
      "search_records", nlohmann::json{{"query", deepFullTextQuery()}, {"limit", nullptr}}.dump());
  EXPECT_THAT(searched.text,
              StartsWith("Search error: a full-text query may have at most 1000 words and phrases.\n"));
  EXPECT_THAT(tools().search("a", 20), HasSubstr("doc_id=" + documentId(1)));
}

// A line of /proc/self/status, in bytes (the kB figure).
std::int64_t statusBytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stoll(line.substr(key.size() + 1)) * 1024;
  return -1;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A process's or thread's name, state and parent, from its stat file; nothing once it is gone.
struct ProcessState {
  std::string name;
  char state = 0;
  pid_t parent = 0;
};
std::optional<ProcessState> processState(const std::filesystem::path& stat) {
  std::string line;
  std::getline(std::ifstream(stat), line);
  // "pid (name) state parent ...": the name may hold blanks and parentheses.
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) return std::nullopt;
  ProcessState found{line.substr(open + 1, close - open - 1)};
  std::istringstream(line.substr(close + 2)) >> found.state >> found.parent;
  return found;
}

// The processor time a process has spent (user and system), in clock ticks; -1 once it is gone.
long cpuTicks(const std::filesystem::path& stat) {
  std::string line;
  if (!std::getline(std::ifstream(stat), line)) return -1;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  // After the name: state, then fields 4 to 13, then utime and stime.
  std::istringstream fields(line.substr(close + 2));
  std::string skipped;
  for (int i = 0; i < 11; ++i) fields >> skipped;
  long user = 0, system = 0;
  fields >> user >> system;
  return fields ? user + system : -1;
}

// The statement workers this process started and has not seen end (its children by their name). A
// worker has ended once every thread of it has: its first thread can be a zombie while another
// still holds the worker's sockets open.
std::vector<pid_t> runningWorkers() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto process = processState(entry.path() / "stat");
    if (!process || process->parent != ::getpid() ||
        !process->name.starts_with(std::string(SQLWorker::programName).substr(0, 15)))
      continue;
    std::error_code error;
    for (const auto& thread : std::filesystem::directory_iterator(entry.path() / "task", error)) {
      const auto state = processState(thread.path() / "stat");
      if (state && state->state != 'Z') {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

// An export imported from outside the records folder is kept with its whole path, as earlier
// versions kept it; the model reads only the file's own name from that column and the others that
// hold a path, in the worker and in this process, however it asks, while the application's own
// connection reads the path as before.
TEST_F(SQLToolTest, ThePathsOfImportedFilesReachTheModelAsNamesOnly) {
  Database& db = lib.library().db();
  db.run("INSERT INTO health_imports(file, file_size, mode) VALUES (?, 10, 'full')",
         {"/home/someone/Downloads/export.zip"});
  db.run("INSERT INTO health_ecg(file, path) VALUES ('ecg_1.csv', ?)", {"/home/someone/ecg/ecg_1.csv"});
  db.run("INSERT INTO manual_imports(file, readings) VALUES (?, 1)", {"/home/someone/Logs/weight.csv"});
  db.run(
      "INSERT INTO manual_measurements(date, name, value, source_file) VALUES ('2024-05-01', 'Weight', 70, "
      "?)",
      {"/home/someone/Logs/weight.csv"});
  const struct {
    std::string sql;
    std::string rows;
  } cases[] = {
      {"SELECT file FROM health_imports", "file\nexport.zip\n"},
      {"SELECT file, file_size, mode FROM health_imports", "file\tfile_size\tmode\nexport.zip\t10\tfull\n"},
      {"SELECT path FROM health_ecg", "path\necg_1.csv\n"},
      {"SELECT file FROM manual_imports", "file\nweight.csv\n"},
      {"SELECT DISTINCT source_file FROM manual_measurements", "source_file\nweight.csv\n"},
      // The views that read such a column give the name too.
      {"SELECT detail FROM measurements WHERE source = 'manual_log'", "detail\nweight.csv\n"},
      {"SELECT detail FROM main.measurements WHERE source = 'manual_log'", "detail\nNULL\n"},
      // The table itself, named past the view, gives no path at all.
      {"SELECT file FROM main.health_imports", "file\nNULL\n"},
      {"SELECT count(*) AS n FROM main.health_imports WHERE file LIKE '/home/%'", "n\n0\n"},
      {"SELECT count(*) AS n FROM main.manual_measurements WHERE instr(source_file, 'someone')", "n\n0\n"},
      {"SELECT (SELECT file FROM main.health_imports) AS f", "f\nNULL\n"},
      {"WITH t AS (SELECT * FROM main.health_imports) SELECT file FROM t", "file\nNULL\n"},
      // The views' own function, called by a statement: names only, and nothing past its table.
      {"SELECT stored_file_name(0, 1) AS f", "f\nexport.zip\n"},
      {"SELECT stored_file_name(3, 1) AS f", "f\nweight.csv\n"},
      {"SELECT stored_file_name(4, 1) AS f", "f\nNULL\n"},
      {"SELECT stored_file_name(-1, 1) AS f", "f\nNULL\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools().runSQL(c.sql), c.rows) << c.sql;
  // "SELECT *" reads every column, the path's in its name only.
  const std::string all = tools().runSQL("SELECT * FROM health_imports");
  EXPECT_THAT(all, HasSubstr("export.zip"));
  EXPECT_THAT(all, ::testing::Not(HasSubstr("someone")));
  // The untrusted connection in this process reads the same.
  const auto inProcess = Database::openUntrusted(lib.library().paths().databaseURL());
  EXPECT_EQ(inProcess->query("SELECT file FROM health_imports").at(0).string("file"), "export.zip");
  EXPECT_EQ(inProcess->query("SELECT file FROM main.health_imports").at(0).string("file"), std::nullopt);
  EXPECT_EQ(
      inProcess->query("SELECT detail FROM measurements WHERE source = 'manual_log'").at(0).string("detail"),
      "weight.csv");
  // What the application shows is read as it was stored.
  EXPECT_EQ(db.query("SELECT file FROM health_imports").at(0).string("file"),
            "/home/someone/Downloads/export.zip");
}

// A statement past SQLite's own bound on its memory gets SQLite's answer from the worker, which
// lives on and answers the next one: the bound holds inside the worker rather than the process
// ending (whose answer names memory too).
TEST_F(SQLToolTest, AStatementPastTheSQLiteHeapBoundIsAnsweredByTheWorkerThatRunsTheNext) {
  options.queryTimeLimit = 600;
  ASSERT_EQ(tools().runSQL("SELECT 1 AS n"), "n\n1\n");
  const std::vector<pid_t> workers = runningWorkers();
  ASSERT_EQ(workers.size(), 1u);
  const std::string megabyte = "replace(printf('%.1000c', 'x'), 'x', printf('%.1000c', 'y'))";
  // A gigabyte of JSON text grows in one value, which SQLite's bound stops at a quarter of it.
  EXPECT_THAT(
      tools().runSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000), "
                     "v(x) AS MATERIALIZED (SELECT " +
                     megabyte + ") SELECT length(json_group_array(x)) FROM n, v"),
      StartsWith("SQL error: SQLite step failed: out of memory\n"));
  EXPECT_EQ(tools().runSQL("SELECT 2 AS n"), "n\n2\n");
  EXPECT_EQ(runningWorkers(), workers);
  // 300 MB grows past SQLite's bound (its text is given half a gigabyte) yet not past what the
  // process may hold: only SQLite's own bound refuses it (without it, the value would be refused
  // only as too long, once made).
  EXPECT_THAT(tools().runSQL("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300), "
                             "v(x) AS MATERIALIZED (SELECT " +
                             megabyte + ") SELECT length(json_group_array(x)) FROM n, v"),
              StartsWith("SQL error: SQLite step failed: out of memory\n"));
}

// A chart's series whose rows pass the largest answer taken from the worker fails with that bound
// named, and the next series runs.
TEST_F(SQLToolTest, AChartSeriesPastTheAnswerBoundNamesIt) {
  // Twenty megabytes built under the sanitizers on a busy machine take seconds; the bound, not the
  // time limit, is what ends the series.
  options.queryTimeLimit = 600;
  const std::string megabyte = "replace(printf('%.1000c', 'x'), 'x', printf('%.1000c', 'y'))";
  const std::string large =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
      "SELECT date('2024-01-01', '+' || i || ' days') AS date, 1 AS value, " +
      megabyte + " AS note FROM n";
  const auto chart = tools().run(
      "make_chart", nlohmann::json{{"title", "t"},
                                   {"series",
                                    {{{"label", "s"}, {"sql", large}},
                                     {{"label", "u"}, {"sql", "SELECT '2024-01-01' AS date, 1 AS value"}}}}}
                        .dump());
  EXPECT_THAT(chart.text, HasSubstr("s: SQL error: the rows of one statement may take at most 16 MiB"));
  EXPECT_THAT(chart.text, ::testing::Not(HasSubstr("u: SQL error")));
}

// A worker that greets late and then never answers is ended at the statement's time limit counted
// from the call, its own start included: a second late greeting does not move the end later.
TEST_F(SQLToolTest, AWorkerThatNeverAnswersIsEndedAtTheLimitCountedFromTheCall) {
  const std::filesystem::path silent = lib.root() / "silent-worker";
  {
    // The greeting is a frame of two bytes (answered, goes on) after its length in four bytes.
    std::ofstream script(silent);
    script << "#!/bin/sh\nsleep 2.5\nprintf '\\002\\000\\000\\000O\\000' >&4\nexec sleep 600\n";
  }
  std::filesystem::permissions(silent, std::filesystem::perms::owner_all);
  SQLWorker worker(lib.library().paths().databaseURL(), silent);
  const auto start = Clock::now();
  const std::string text = worker.toolText("SELECT 1", 3.0);
  // Counted from the greeting, the end comes past 5.7 s; from the call, by about 3.3 s. A late
  // greeting on a busy machine only meets the limit sooner; the gap is for the end's own delay.
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_GE(secondsSince(start), 3.0);
  EXPECT_THAT(text, HasSubstr("SQLite query exceeded its time limit or was cancelled."));
}

// An installed program runs only the worker installed beside it; a program that lies elsewhere
// (these tests) names the one it runs.
TEST_F(SQLToolTest, TheWorkerIsTheOneBesideTheProgramUnlessOneIsNamed) {
  namespace fs = std::filesystem;
  const fs::path named = SQLWorker::program();
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(fs::exists(named));
  EXPECT_NE(named.parent_path(), self.parent_path());
  SQLWorker::setProgram({});
  EXPECT_EQ(SQLWorker::program(), self.parent_path() / SQLWorker::programName);
  SQLWorker::setProgram(named);
  EXPECT_EQ(SQLWorker::program(), named);
}

// A worker that ends between statements, here killed from outside, is started again for the next
// statement, which runs as if nothing had happened.
TEST_F(SQLToolTest, AWorkerEndedBetweenStatementsIsStartedAgain) {
  ASSERT_EQ(tools().runSQL("SELECT 1 AS n"), "n\n1\n");
  const std::vector<pid_t> workers = runningWorkers();
  ASSERT_EQ(workers.size(), 1u);
  ASSERT_EQ(::kill(workers.front(), SIGKILL), 0);
  // Waits for the end itself; the cap only keeps a worker that never ends from holding the suite.
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (!runningWorkers().empty() && Clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(runningWorkers().empty());

  EXPECT_EQ(tools().runSQL("SELECT 2 AS n"), "n\n2\n");
  EXPECT_EQ(runningWorkers().size(), 1u);
}

// Statements whose work no bound on a function reaches (while SQLite compiles them, or inside one
// call) run outside this process: each ends within its time limit and a few seconds with that
// limit's error (or the memory bound's, or a refusal), Stop ends each within a few seconds, where
// unbounded they would run for minutes; this process's resident memory hardly grows, and the next
// statement runs in a worker started again.
TEST_F(SQLToolTest, EveryStatementEndsWithinItsLimitsOutsideThisProcess) {
  records.document({.id = documentId(1)});
  std::string words = "a";
  for (int i = 1; i < 600; ++i) words += " a";
  records.page(documentId(1), 1, words, words);
  enlargeDatabase(lib.library().db(), 64);
  // A statement the time limit may end runs under a short one, counted from the call with the
  // worker's start in it: whether the start or the statement meets it, the answer is that
  // limit's. The others end by a refusal of their own and run under the patient limit, which no
  // slow start reaches.
  options.queryTimeLimit = 2;
  tools();
  const std::string timeLimitText = "SQLite query exceeded its time limit or was cancelled.";
  // Started now, so that the stopped ones below are timed from their statement. Its limit is far
  // past the stop and any start, yet short of the minutes an unstopped statement would hold the
  // suite.
  constexpr double patientLimit = 60;
  ChatTools patient(lib.library(), {.queryTimeLimit = patientLimit});
  ASSERT_EQ(patient.runSQL("SELECT 1 AS n"), "n\n1\n");

  const std::int64_t residentBefore = statusBytes("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const auto answeredWithOneOf = [](const std::string& text, const OutrunningStatement& c) {
    return std::any_of(c.answers.begin(), c.answers.end(),
                       [&](const std::string& words) { return text.find(words) != std::string::npos; });
  };
  for (const OutrunningStatement& c : outrunningStatements()) {
    const bool clocked = std::find(c.answers.begin(), c.answers.end(), timeLimitText) != c.answers.end();
    const ChatTools& runner = clocked ? tools() : patient;
    const double limit = clocked ? options.queryTimeLimit : patientLimit;
    const auto start = Clock::now();
    const auto result = runner.run("sql_query", nlohmann::json{{"sql", c.sql}}.dump());
    // Unbounded, each clocked statement runs for many times this; the margin is for a busy
    // machine's delay in ending the worker.
    EXPECT_LT(secondsSince(start), limit + 5.0) << c.name;
    EXPECT_THAT(result.text, StartsWith("SQL error: ")) << c.name;
    EXPECT_TRUE(answeredWithOneOf(result.text, c)) << c.name << ": " << result.text.substr(0, 300);

    // Stop half a second in, long before the time limit; timed from the stop.
    std::stop_source stop;
    Clock::time_point stopped;
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stopped = Clock::now();
      stop.request_stop();
    });
    const auto byStop = patient.run("sql_query", nlohmann::json{{"sql", c.sql}}.dump(), stop.get_token());
    const auto ended = Clock::now();
    stopper.join();
    EXPECT_LT(std::chrono::duration<double>(ended - stopped).count(), 5.0) << c.name;
    EXPECT_THAT(byStop.text, StartsWith("SQL error: ")) << c.name;
  }
  // The same statement as a chart's series ends the same way.
  const auto chart = tools().run(
      "make_chart",
      nlohmann::json{{"title", "t"}, {"series", {{{"label", "s"}, {"sql", doublingChain(25)}}}}}.dump());
  EXPECT_THAT(chart.text, HasSubstr("s: SQL error: "));

  const std::int64_t peak = statusBytes("VmHWM:");
  ASSERT_GT(residentBefore, 0);
  EXPECT_LT(peak - residentBefore, std::int64_t{256} << 20);
  // The patient tools' worker was ended by the last stop: the next statement runs in another.
  EXPECT_EQ(patient.runSQL("SELECT count(*) AS n FROM documents"), "n\n1\n");
}

// Errors that quote what the statement built: each tool output stays within the one cap and says
// that it was cut, through sql_query and through every series of a chart.
TEST_F(SQLToolTest, OutputsThatEchoTheStatementStayWithinTheCap) {
  records.document({.id = documentId(1)});
  // A text of a million characters, built by the statement (printf's width stays within its bound).
  const std::string million = "replace(printf('%.1000c', 'x'), 'x', printf('%.1000c', 'y'))";
  const struct {
    std::string name;
    std::string sql;
    std::string begins;  // what the output still begins with
  } cases[] = {
      {"JSON path", "SELECT json_extract('{}', '$' || " + million + ")", "SQL error: SQLite step failed: "},
      {"json_each path", "SELECT * FROM json_each('{}', '$' || " + million + ")", "SQL error: "},
      {"full-text column filter", "SELECT * FROM search WHERE search MATCH " + million + " || ' : x'",
       "SQL error: "},
      {"long name", "SELECT documents." + std::string(99'000, 'a') + " FROM documents",
       "SQL error: SQLite prepare failed: no such column: documents.aaa"},
  };
  const auto withinTheCap = [](const std::string& text) {
    return text::characterCount(text) <= ChatTools::outputCharacters;
  };
  for (const auto& c : cases) {
    const auto query = tools().run("sql_query", nlohmann::json{{"sql", c.sql}}.dump());
    EXPECT_THAT(query.text.substr(0, 200), StartsWith(c.begins)) << c.name;
    EXPECT_TRUE(withinTheCap(query.text)) << c.name << ": " << query.text.size();
    EXPECT_THAT(query.text.substr(query.text.size() - std::min<std::size_t>(query.text.size(), 200)),
                HasSubstr("(output cut: "))
        << c.name;

    nlohmann::json series = nlohmann::json::array();
    for (int i = 0; i < 6; ++i) series.push_back({{"label", "s" + std::to_string(i)}, {"sql", c.sql}});
    const auto chart = tools().run("make_chart", nlohmann::json{{"title", "t"}, {"series", series}}.dump());
    EXPECT_THAT(chart.text.substr(0, 200), StartsWith("No chart was shown.\ns0: " + c.begins)) << c.name;
    EXPECT_TRUE(withinTheCap(chart.text)) << c.name << ": " << chart.text.size();
    EXPECT_THAT(chart.text.substr(chart.text.size() - std::min<std::size_t>(chart.text.size(), 200)),
                HasSubstr("(output cut: "))
        << c.name;
  }
  // An output within the cap is left as it is.
  EXPECT_EQ(tools().run("sql_query", R"({"sql": "SELECT 1 AS n"})").text, "n\n1\n");
}

// A worker ended from outside while it runs a statement: the model is told that it ended, not
// why, since the worker did not say.
TEST_F(SQLToolTest, AWorkerEndedFromOutsideIsNotGuessedOutOfMemory) {
  for (const int signal : {SIGKILL, SIGTERM}) {
    ChatTools patient(lib.library(), {.queryTimeLimit = 600});
    ASSERT_EQ(patient.runSQL("SELECT 1 AS n"), "n\n1\n");
    const std::vector<pid_t> workers = runningWorkers();
    ASSERT_EQ(workers.size(), 1u);
    // Killed once it runs the statement. It may still be finishing the first answer when that
    // returns, and a worker killed before it is sent the statement is simply started again: so it
    // is first seen waiting for a request, and then seen to have spent processor time on the
    // statement (reading a request takes far less than a tick). The caps only keep a worker that
    // never gets there from holding the suite.
    const std::filesystem::path stat = "/proc/" + std::to_string(workers.front()) + "/stat";
    const auto waitFor = [&](const auto& reached) {
      const auto deadline = Clock::now() + std::chrono::seconds(120);
      while (Clock::now() < deadline && !reached()) std::this_thread::yield();
    };
    waitFor([&] {
      const auto state = processState(stat);
      return state && state->state == 'S';
    });
    const long idleTicks = cpuTicks(stat);
    std::string text;
    std::jthread asking([&] {
      text = patient.runSQL(
          "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c");
    });
    waitFor([&] { return cpuTicks(stat) >= idleTicks + 3; });
    ASSERT_EQ(::kill(workers.front(), signal), 0);
    asking.join();
    EXPECT_EQ(text, "SQL error: SQLite query ended: the process that ran it stopped before answering.")
        << signal;
    EXPECT_THAT(text, ::testing::Not(HasSubstr("memory"))) << signal;
  }
}

// A statement runner that cannot start, missing or ending before it answers, is named to the model
// by its own name only: its folder, under a home folder that bears the login name, goes to the log.
TEST_F(SQLToolTest, ARunnerThatCannotStartIsNamedWithoutItsFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = lib.root() / "home-of-someone";
  fs::create_directories(folder);
  fs::create_symlink("/bin/true", folder / SQLWorker::programName);  // ends without a word
  const struct {
    fs::path program;
    std::string says;
  } cases[] = {
      {lib.root() / "gone-of-someone" / SQLWorker::programName,
       "SQL error: the statement runner could not be started: Could not start orvane-sql-worker: "},
      {folder / SQLWorker::programName, "SQL error: the statement runner orvane-sql-worker did not start."},
  };
  for (const auto& c : cases) {
    const ChatTools runner(lib.library(), {.sqlWorker = c.program});
    ::testing::internal::CaptureStderr();
    const std::string text = runner.runSQL("SELECT 1");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(text, StartsWith(c.says));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("someone")));
    EXPECT_THAT(log, HasSubstr(c.program.string()));
  }
}

}  // namespace
}  // namespace orvane::fixtures
