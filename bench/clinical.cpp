// The clinical lists, the visit summary and the data-quality review over a generated library,
// each timed next to its own SQL statements replayed alone through the sqlite3 C API: the
// statements a function runs are captured once (with their bound values written in) and prepared
// once on a connection of their own, as our connection keeps its statements prepared; each replay
// steps them through every row and column and resets them.
//
// usage: bench_clinical WORK_FOLDER [documents] [runs]; CLINICAL_ONLY=<function> times one of them.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "core/clinical/conditions.h"
#include "core/clinical/data_quality.h"
#include "core/clinical/medications.h"
#include "core/clinical/vaccinations.h"
#include "core/clinical/visit_summary.h"
#include "core/library/library.h"
#include "core/platform/local_zone.h"
#include "tests/support/clinical_records.h"

namespace {

using orvane::bench::Clock;
using orvane::bench::medianOf;
using orvane::bench::milliseconds;

// Statements run while capturing, with their parameters expanded into the text.
std::vector<std::string>* gCaptured = nullptr;

int traceStatement(unsigned, void*, void* statement, void*) {
  if (!gCaptured) return 0;
  if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
    gCaptured->emplace_back(sql);
    sqlite3_free(sql);
  }
  return 0;
}

// Every connection opened from here on reports the statements it starts.
int traceEveryConnection(sqlite3* db, const char**, const void*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traceStatement, nullptr);
  return SQLITE_OK;
}

// Prepared once, outside the timing: our own connection keeps its statements, so compiling them
// again on every replay would time the anchor's work that ours does not do.
std::vector<sqlite3_stmt*> prepareAll(sqlite3* db, const std::vector<std::string>& statements) {
  std::vector<sqlite3_stmt*> prepared;
  for (const std::string& sql : statements) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot prepare: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    prepared.push_back(statement);
  }
  return prepared;
}

// Steps through every row of each statement reading every column, then resets it.
void replay(const std::vector<sqlite3_stmt*>& statements) {
  for (sqlite3_stmt* statement : statements) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const int columns = sqlite3_column_count(statement);
      for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_INTEGER:
            (void)sqlite3_column_int64(statement, c);
            break;
          case SQLITE_FLOAT:
            (void)sqlite3_column_double(statement, c);
            break;
          case SQLITE_NULL:
            break;
          default:
            (void)sqlite3_column_text(statement, c);
            (void)sqlite3_column_bytes(statement, c);
        }
      }
    }
    sqlite3_reset(statement);
  }
}

}  // namespace

int main(int argc, char** argv) {
  orvane::platform::pinLocalTimeZone();  // as the application does
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER [documents] [runs]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const int documents = argc > 2 ? std::atoi(argv[2]) : 10'000;
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(traceEveryConnection));

  const std::filesystem::path root = work / "records";
  std::filesystem::create_directories(root);
  auto library = orvane::Library::open(orvane::LibraryPaths(root), false);
  const auto fillStart = Clock::now();
  orvane::fixtures::generateClinicalLibrary(library->db(), documents);
  std::printf(
      "library: %d documents, %lld medications, %lld conditions, %lld results, %lld vaccination dates, "
      "%lld imaging studies; filled in %.1f s\n",
      documents, static_cast<long long>(library->db().scalar("SELECT count(*) FROM medications")),
      static_cast<long long>(library->db().scalar("SELECT count(*) FROM conditions")),
      static_cast<long long>(library->db().scalar("SELECT count(*) FROM observations")),
      static_cast<long long>(library->db().scalar(
          "SELECT count(*) FROM dates WHERE kind IN ('vaccination', 'follow_up_planned')")),
      static_cast<long long>(library->db().scalar("SELECT count(*) FROM imaging_studies")),
      milliseconds(Clock::now() - fillStart) / 1000);

  sqlite3* anchor = nullptr;
  const std::string file = library->paths().databaseURL().string();
  if (sqlite3_open_v2(file.c_str(), &anchor, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "cannot open %s\n", file.c_str());
    return 1;
  }

  orvane::Database& db = library->db();
  if (const char* cache = std::getenv("CLINICAL_CACHE_SIZE")) {
    db.execute(std::string("PRAGMA cache_size = ") + cache + ";");
    sqlite3_exec(anchor, (std::string("PRAGMA cache_size = ") + cache + ";").c_str(), nullptr, nullptr,
                 nullptr);
  }
  const auto today = std::chrono::system_clock::now();
  std::size_t sink = 0;
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases{
      {"medication list", [&] { sink += orvane::Clinical::medications(db, today).size(); }},
      {"condition list", [&] { sink += orvane::Clinical::conditions(db, today).size(); }},
      {"vaccinations", [&] { sink += orvane::Clinical::vaccinations(db).size(); }},
      {"latest key results",
       [&] { sink += orvane::VisitSummary::latestResults(db, orvane::VisitSummary::keyResults()).size(); }},
      {"visit summary", [&] { sink += orvane::VisitSummary::build(*library, today).medications.size(); }},
      {"data-quality review", [&] { sink += orvane::DataQuality::report(*library).size(); }},
  };

  double worst = 0;
  double summaryMs = 0;
  // A short function is run more often, for at least this long, so that its median holds still.
  constexpr double kLeastMsPerFunction = 600;
  std::printf("%-22s %10s %10s %7s %6s %12s %6s %13s\n", "function", "ours ms", "sql ms", "ratio", "stmts",
              "Database ms", "runs", "ratio p25-p75");
  for (const Case& c : cases) {
    if (const char* only = std::getenv("CLINICAL_ONLY"); only && *only && std::string(c.name) != only)
      continue;
    std::vector<std::string> statements;
    gCaptured = &statements;
    const double firstMs = orvane::bench::millisecondsOf(c.run);  // captures the statements, warms the caches
    gCaptured = nullptr;
    const int caseRuns =
        std::max(runs, std::min(500, static_cast<int>(kLeastMsPerFunction / std::max(firstMs, 0.01))));
    const std::vector<sqlite3_stmt*> prepared = prepareAll(anchor, statements);
    replay(prepared);  // warms the anchor's cache
    // Alternated, so that both sides meet the same load of a busy machine.
    std::vector<double> oursTimes;
    std::vector<double> sqlTimes;
    std::vector<double> wrapperTimes;
    std::vector<double> pairRatios;
    for (int i = 0; i < caseRuns; ++i) {
      auto start = Clock::now();
      c.run();
      oursTimes.push_back(milliseconds(Clock::now() - start));
      start = Clock::now();
      replay(prepared);
      sqlTimes.push_back(milliseconds(Clock::now() - start));
      pairRatios.push_back(oursTimes.back() / std::max(sqlTimes.back(), 1e-6));
      // The same statements through our own connection wrapper, which makes every row a value.
      start = Clock::now();
      for (const std::string& sql : statements) sink += db.query(sql).size();
      wrapperTimes.push_back(milliseconds(Clock::now() - start));
    }
    for (sqlite3_stmt* statement : prepared) sqlite3_finalize(statement);
    const double ours = medianOf(oursTimes);
    const double sql = medianOf(sqlTimes);
    const double ratio = ours / sql;
    worst = std::max(worst, ratio);
    if (std::string(c.name) == "visit summary") summaryMs = ours;
    std::printf("%-22s %10.2f %10.2f %7.2f %6zu %12.2f %6d %6.2f-%-6.2f\n", c.name, ours, sql, ratio,
                statements.size(), medianOf(wrapperTimes), caseRuns,
                orvane::bench::percentile(pairRatios, 0.25), orvane::bench::percentile(pairRatios, 0.75));
  }
  std::printf("visit summary: %.1f ms (target under 150 ms)\n", summaryMs);
  // The review's duplicate groups come from the library's own pairwise comparison of documents.
  std::vector<double> duplicateTimes;
  for (int i = 0; i < std::min(runs, 3); ++i) {
    const auto start = Clock::now();
    sink += library->duplicateCandidates().size();
    duplicateTimes.push_back(milliseconds(Clock::now() - start));
  }
  std::printf("of the data-quality review, Library::duplicateCandidates alone: %.1f ms\n",
              medianOf(duplicateTimes));
  std::printf("(%zu)\n", sink % 10);
  sqlite3_close(anchor);
  std::printf("RESULT clinical_vs_sql %.2f ratio\n", worst);
  return 0;
}
