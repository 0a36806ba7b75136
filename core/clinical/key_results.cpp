/*
 * Finds, for a list of measurement names, the newest dated value, where it was recorded and the
 * value from before that day. A name is first read as one window of at most 64 rows, newest first;
 * its front row becomes the result, and rowsBefore searches the same window for earlier days,
 * going back to the database only when a full window falls short. Blood pressure takes its own
 * path, because its two halves are stored as separate measurements and must be paired. A name
 * without rows gives no result.
 */
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "core/clinical/clinical_support.h"
#include "core/clinical/visit_summary.h"
#include "core/library/unit_key.h"
#include "core/store/database.h"

namespace orvane {

namespace {

using Clinical::support::rowsOrNone;

// The measurements view does not know about other people's documents; their results are not the
// owner's and must not stand as the owner's latest value.
constexpr std::string_view kOwnerOnly =
    " AND (doc_id IS NULL OR doc_id NOT IN (SELECT id FROM documents WHERE about_other IS NOT NULL))";

// Placeholders in nameTest come before the one for the day, so callers bind the name first and the
// day last. Rows without a value or a date are excluded in the query itself, so they neither
// become the latest reading nor use up the limit.
std::string latestSQL(std::string_view nameTest, bool before, std::string_view limit) {
  std::string where = " WHERE ";
  where += nameTest;
  where += " AND value IS NOT NULL AND date IS NOT NULL";
  // Strictly earlier, so a second reading from the same day is not taken for the previous one.
  if (before) where += " AND date < ?";
  where += kOwnerOnly;
  std::string sql = Clinical::measurementsNewestFirst("*", where);
  sql += " LIMIT ";
  sql += limit;
  return sql;
}

// Two decimals, halves away from zero; whole numbers without a decimal point.
std::string number(double x) {
  // Rounding comes first so that the whole-number test sees the value that will be printed: 5.999
  // becomes 6 and gives "6", while 5.678 gives "5.68".
  const double rounded = std::round(x * 100) / 100;
  // The bound keeps the cast within the range of long long. Larger whole numbers still lose their
  // point further down: 2500000 is printed as "2500000.00", then the zeros and the point are
  // removed.
  if (rounded == std::trunc(rounded) && std::fabs(rounded) < 1'000'000)
    return std::to_string(static_cast<long long>(rounded));
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", rounded);
  std::string out = text;
  // One trailing run of zeros goes, with the point before it.
  if (out.ends_with('0')) {
    while (out.ends_with('0')) out.pop_back();
    if (out.ends_with('.')) out.pop_back();
  }
  return out;
}

// "systolic/diastolic", or the systolic value alone.
std::string pair(double systolic, std::optional<double> diastolic) {
  std::string text = number(systolic);
  if (diastolic) text.append("/").append(number(*diastolic));
  return text;
}

// Only a document source carries an id and a page, and only a manual log a path: "/notes/bp.txt"
// is labelled with "bp.txt" while the full path is kept beside it. Any other source is labelled
// Apple Health.
Clinical::Source sourceOf(const Row& row) {
  const std::string source = row.string("source").value_or("");
  const auto detail = row.string("detail");
  if (source == "document") return {detail.value_or("Document"), row.string("doc_id"), row.int64("page"), {}};
  if (source == "manual_log") {
    const std::string path = detail.value_or("");
    return {"Manual log \u00B7 " + std::filesystem::path(path).filename().string(), {}, {}, path};
  }
  if (!detail || detail->empty() || *detail == "daily average") return {"Apple Health", {}, {}, {}};
  return {"Apple Health \u00B7 " + *detail, {}, {}, {}};
}

// The diastolic value recorded with a systolic reading: on the same document page, at the same
// moment of the same source, or on the same day of the same source without a time.
std::optional<double> diastolicOf(Database& db, const Row& row) {
  const std::string source = row.string("source").value_or("");
  const SQLParam date = row.string("date");
  const auto docID = row.string("doc_id");
  const auto at = row.string("at");
  std::vector<Row> rows;
  // COALESCE and value_or turn a missing page into -1 on both sides, because a NULL page would
  // equal nothing in SQL. A document row without an id is matched by the branches below.
  if (source == "document" && docID) {
    rows = rowsOrNone(db,
                      "SELECT value FROM measurements\n"
                      " WHERE name = 'Blood pressure diastolic' AND date = ? AND source = 'document'\n"
                      "   AND doc_id = ? AND COALESCE(page, -1) = ? AND value IS NOT NULL\n"
                      " LIMIT 1",
                      {date, *docID, row.int64("page").value_or(-1)});
  } else if (at && !at->empty()) {
    rows = rowsOrNone(
        db,
        "SELECT value FROM measurements\n"
        " WHERE name = 'Blood pressure diastolic' AND date = ? AND source = ? AND at = ? AND value IS "
        "NOT NULL\n"
        " LIMIT 1",
        {date, source, *at});
  } else {
    // An empty time is treated like a missing one. The test for NULL keeps a timed diastolic value
    // from being paired with a systolic one whose time is unknown.
    rows = rowsOrNone(
        db,
        "SELECT value FROM measurements\n"
        " WHERE name = 'Blood pressure diastolic' AND date = ? AND source = ? AND at IS NULL AND value "
        "IS NOT NULL\n"
        " LIMIT 1",
        {date, source});
  }
  if (rows.empty()) return std::nullopt;
  return rows.front().real("value");
}

// The newest readings of a name read once serve both the latest reading and the ones before
// its day; reading the name's rows a second time only for those costs as much again. The rows
// before the day are read on their own only when the window ends before enough of them.
constexpr std::size_t kRecentRows = 64;

// The window must hold the newest rows for the same nameTest and params, with the latest reading
// at index 0, which is why the loop starts at 1. Dates are compared as text.
std::vector<Row> rowsBefore(Database& db, const std::vector<Row>& window, std::string_view nameTest,
                            SQLParams params, const std::string& day, std::size_t limit) {
  std::vector<Row> before;
  for (std::size_t i = 1; i < window.size() && before.size() < limit; ++i)
    if (window[i].string("date").value_or("") < day) before.push_back(window[i]);
  // A window shorter than kRecentRows already held all matching rows, so another query could add
  // nothing. A full one may be used up by a single day: with 64 readings from the latest day,
  // nothing earlier is found here. The query then starts afresh from the newest earlier row, so
  // the partial list is replaced, not extended.
  if (before.size() == limit || window.size() < kRecentRows) return before;
  params.emplace_back(day);
  return rowsOrNone(db, latestSQL(nameTest, true, std::to_string(limit)), params);
}

// Systolic rows drive the search and each chosen row looks up its partner: 128 with 82 gives
// "128/82", 128 alone gives "128". A diastolic value without a systolic one gives no result.
std::optional<VisitSummary::Result> bloodPressure(Database& db) {
  const std::string systolic = "name = 'Blood pressure systolic'";
  const std::vector<Row> window = rowsOrNone(db, latestSQL(systolic, false, std::to_string(kRecentRows)));
  if (window.empty()) return std::nullopt;
  const Row& latest = window.front();
  const auto d = latest.string("date");
  const auto s = latest.real("value");
  if (!d || !s) return std::nullopt;

  VisitSummary::Result result;
  result.name = "Blood pressure";
  const auto dia = diastolicOf(db, latest);
  result.value = pair(*s, dia);
  result.unit = latest.string("unit").value_or("mmHg");
  result.date = d;
  result.flag = latest.string("flag");
  result.source = sourceOf(latest);

  const std::vector<Row> before = rowsBefore(db, window, systolic, {}, *d, 1);
  if (!before.empty()) {
    const auto pd = before.front().string("date");
    const auto ps = before.front().real("value");
    if (pd && ps) {
      const auto pdia = diastolicOf(db, before.front());
      result.previous = pair(*ps, pdia);
      result.previousDate = pd;
    }
  }
  return result;
}

std::optional<VisitSummary::Result> latestOf(Database& db, const std::string& name) {
  const std::vector<Row> window =
      rowsOrNone(db, latestSQL("name = ?", false, std::to_string(kRecentRows)), {name});
  if (window.empty()) return std::nullopt;
  const Row& latest = window.front();
  const auto v = latest.real("value");
  if (!v) return std::nullopt;
  const std::string key = UnitKey::of(latest.string("unit"));
  const std::string d = latest.string("date").value_or("");

  VisitSummary::Result result;
  result.name = name;
  result.value = number(*v);
  result.unit = latest.string("unit").value_or("");
  result.date = latest.string("date");
  result.flag = latest.string("flag");
  result.refRange = latest.string("ref_range");
  result.source = sourceOf(latest);
  // Up to twenty candidates are read because some may be skipped, and the first that passes wins.
  // With a latest value of 5.4 on "2024-03-15", a 5.4 dated "2024-03" is the same reading and is
  // passed over, but a 5.6 with that date counts as previous. If none passes, the previous value
  // and date stay unset.
  for (const Row& candidate : rowsBefore(db, window, "name = ?", {name}, d, 20)) {
    if (UnitKey::of(candidate.string("unit")) != key) continue;
    const std::string date = candidate.string("date").value_or("");
    const auto value = candidate.real("value");
    if (date == d) continue;
    // The same reading again, written with a partial date.
    if (Clinical::support::eitherBeginsWith(date, d) && value == v) continue;
    if (value) result.previous = number(*value);
    result.previousDate = candidate.string("date");
    break;
  }
  return result;
}

}  // namespace

// The names are compared whole with the stored ones, so their spelling is part of the query.
// "Blood pressure" is the exception: latestResults looks for exactly this text to choose the
// paired reading.
const std::vector<std::string>& VisitSummary::keyResults() {
  static const std::vector<std::string> names{"HbA1c",
                                              "Glucose (fasting)",
                                              "Total cholesterol",
                                              "LDL cholesterol",
                                              "HDL cholesterol",
                                              "Triglycerides",
                                              "Creatinine",
                                              "eGFR",
                                              "ALT",
                                              "GGT",
                                              "Uric acid",
                                              "Blood pressure",
                                              "Weight",
                                              "BMI"};
  return names;
}

// Results keep the order of the names, but a name without a reading is left out, so positions in
// the two lists need not agree.
std::vector<VisitSummary::Result> VisitSummary::latestResults(Database& db,
                                                              const std::vector<std::string>& names) {
  std::vector<Result> results;
  for (const std::string& name : names) {
    auto result = name == "Blood pressure" ? bloodPressure(db) : latestOf(db, name);
    if (result) results.push_back(std::move(*result));
  }
  return results;
}

}  // namespace orvane
