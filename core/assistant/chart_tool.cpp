#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/assistant/chat_tools.h"
#include "core/assistant/tool_text.h"
#include "core/clinical/clinical.h"
#include "core/library/unit_key.h"
#include "core/store/database.h"

namespace orvane {

namespace {

// Results of documents about another person are not the owner's: the view keeps them, the chart
// leaves them out. The date window is applied here too, so that the row cap counts the readings
// asked for. Newest first, in the order every reader of the measurements takes (the latest reading
// is the one the Labs detail shows), so that a series longer than the cap keeps its newest
// readings; each series is put in date order by reversing it.
const std::string& measurementStatement() {
  static const std::string statement = Clinical::measurementsNewestFirst(
      "date, value, unit, source, detail, doc_id, page, at",
      " WHERE name = ? COLLATE NOCASE AND value IS NOT NULL AND date IS NOT NULL "
      "AND (doc_id IS NULL OR doc_id NOT IN (SELECT id FROM documents WHERE about_other IS NOT NULL)) "
      "AND (?2 IS NULL OR CAST(date AS TEXT) >= ?2) AND (?3 IS NULL OR CAST(date AS TEXT) <= ?3 || '~')");
  return statement;
}

struct DateWindow {
  std::optional<std::string> from;
  std::optional<std::string> to;

  // "~" sorts after digits, "-" and "T", so a partial `to` keeps every date that begins with it.
  bool contains(const std::string& date) const {
    if (from && date < *from) return false;
    if (to && date > *to + "~") return false;
    return true;
  }
};

// The columns of the measurement statement, by position.
enum Column : std::size_t { cDate, cValue, cUnit, cSource, cDetail, cDocId, cPage, cAt };

// One group's rows, newest first, as points oldest first; the first of several equal readings
// (same time, same value) read wins. Infinite values are left out: they can be neither drawn nor
// saved as JSON.
std::vector<ChatChart::Point> points(const std::vector<const Row*>& rows) {
  std::vector<ChatChart::Point> out;
  std::unordered_set<std::string> seen;
  for (const Row* row : rows) {
    const auto& values = row->values();
    const auto date = values[cDate].asString();
    if (!date) continue;
    const auto value = values[cValue].asReal();
    if (!value || !std::isfinite(*value)) continue;
    const std::string key = values[cAt].asString().value_or(*date) + "|" + ToolText::number(*value);
    if (!seen.insert(key).second) continue;
    auto source = values[cDetail].asString();
    if (source) source = ToolText::valid(std::move(*source));
    out.push_back({ToolText::valid(*date), *value, std::move(source), values[cDocId].asString(),
                   values[cPage].asInt64()});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

ChatChart ChatTools::makeChart(const nlohmann::json& arguments, std::stop_token stop) const {
  SeriesNotes notes;
  return buildChart(arguments, stop, notes);
}

ChatChart ChatTools::buildChart(const nlohmann::json& arguments, std::stop_token stop,
                                SeriesNotes& notes) const {
  auto& failures = notes.failures;
  // The model's texts are bounded before anything lays them out; the model is told what was cut.
  const auto bounded = [&notes](std::string text, std::size_t limit, const std::string& what) {
    ToolText::Bounded kept = ToolText::bounded(text, limit);
    if (kept.cut)
      notes.bounded.push_back(what + " had more than " + std::to_string(limit) +
                              " characters and was cut to its first " + std::to_string(limit) + ".");
    return std::move(kept.text);
  };
  ChatChart chart;
  chart.title =
      bounded(ToolText::text(arguments, "title").value_or("Chart"), chartTitleCharacters, "The title");
  chart.kind = ToolText::text(arguments, "kind").value_or("line");
  const DateWindow window{ToolText::text(arguments, "from"), ToolText::text(arguments, "to")};

  std::vector<const nlohmann::json*> requests;
  if (const auto it = arguments.find("series");
      it != arguments.end() && it->is_array() &&
      std::all_of(it->begin(), it->end(), [](const nlohmann::json& e) { return e.is_object(); })) {
    for (const auto& request : *it) {
      if (requests.size() == chartSeriesLimit) break;
      requests.push_back(&request);
    }
  }

  for (std::size_t r = 0; r < requests.size(); ++r) {
    const nlohmann::json* request = requests[r];
    const std::string which = "series " + std::to_string(r + 1);
    const std::string label = bounded(ToolText::text(*request, "label").value_or("Series"),
                                      chartLabelCharacters, "The label of " + which);
    const auto metric = ToolText::text(*request, "metric");
    const auto sql = ToolText::text(*request, "sql");

    if (metric && !metric->empty()) {
      std::vector<Row> rows;
      try {
        rows = db_->query(measurementStatement(),
                          {*metric, window.from ? SQLParam(*window.from) : SQLParam(),
                           window.to ? SQLParam(*window.to) : SQLParam()},
                          chartRowCap + 1, options_.queryTimeLimit, stop);
      } catch (const std::exception& error) {
        // This series only comes back empty; it is the one series pushed for no rows.
        rows.clear();
        failures[chart.series.size()] = "SQL error: " + failureDetail(error);
      }
      // One row past the cap tells that older readings were left out.
      const bool cut = rows.size() > static_cast<std::size_t>(chartRowCap);
      if (cut) rows.erase(rows.begin() + chartRowCap, rows.end());
      const std::size_t firstSeries = chart.series.size();
      std::vector<const Row*> kept;
      for (const Row& row : rows)
        if (window.contains(row.values()[cDate].asString().value_or(""))) kept.push_back(&row);

      // The newest reading with a unit decides; readings in other units are left out, not mixed in.
      std::string unit;
      for (const Row* row : kept) {
        if (auto u = row->values()[cUnit].asString(); u && !u->empty()) {
          unit = std::move(*u);
          break;
        }
      }
      if (!unit.empty()) {
        const std::string key = UnitKey::of(unit);
        std::map<std::string, bool, std::less<>> sameUnit;  // unit text -> same key, worked out once
        std::erase_if(kept, [&](const Row* row) {
          const std::string* u = row->values()[cUnit].textValue();
          if (!u) return true;
          auto found = sameUnit.find(*u);
          if (found == sameUnit.end()) found = sameUnit.emplace(*u, UnitKey::of(*u) == key).first;
          return !found->second;
        });
      }

      // Compared as stored, shown as valid text.
      unit = ToolText::valid(std::move(unit));
      std::vector<const Row*> documents, logs, health;
      for (const Row* row : kept) {
        const std::string* source = row->values()[cSource].textValue();
        if (!source) continue;
        if (*source == "document")
          documents.push_back(row);
        else if (*source == "manual_log")
          logs.push_back(row);
        else if (source->starts_with("apple_health"))
          health.push_back(row);
      }
      auto documentPoints = points(documents);
      auto logPoints = points(logs);
      auto healthPoints = points(health);
      const int groups = !documentPoints.empty() + !logPoints.empty() + !healthPoints.empty();
      if (!documentPoints.empty())
        chart.series.push_back(
            {groups == 1 ? label : label + " \u00b7 documents", unit, "document", std::move(documentPoints)});
      if (!logPoints.empty())
        chart.series.push_back({groups == 1 ? label + " (manual log)" : label + " \u00b7 manual log", unit,
                                "document", std::move(logPoints)});
      if (!healthPoints.empty())
        chart.series.push_back({groups == 1 ? label : label + " \u00b7 Apple Health", unit, "apple_health",
                                std::move(healthPoints)});
      if (groups == 0) chart.series.push_back({label, unit, "document", {}});
      if (cut)
        for (std::size_t i = firstSeries; i < chart.series.size(); ++i)
          notes.cut[i] = "only the newest " + std::to_string(chartRowCap) +
                         " readings were read; older ones are not in the chart (ask with \"to\" for them)";
      continue;
    }

    if (!sql || sql->empty()) continue;
    ChatChart::Series custom{
        label,
        bounded(ToolText::text(*request, "unit").value_or(""), chartLabelCharacters, "The unit of " + which),
        "query",
        {}};
    const std::string statement = stripLeadingSQLComments(*sql);
    if (auto refused = refusal(statement)) {
      failures[chart.series.size()] = std::move(*refused);
    } else {
      std::vector<Row> rows;
      try {
        rows = sqlWorker_->rows(statement, chartRowCap + 1, options_.queryTimeLimit, stop, chartColumnLimit);
      } catch (const std::exception& error) {
        rows.clear();
        failures[chart.series.size()] = "SQL error: " + failureDetail(error);
      }
      if (rows.size() > static_cast<std::size_t>(chartRowCap)) {
        rows.erase(rows.begin() + chartRowCap, rows.end());
        notes.cut[chart.series.size()] = "the statement gave more than " + std::to_string(chartRowCap) +
                                         " rows and only its first " + std::to_string(chartRowCap) +
                                         " were read (order by date descending to chart the newest)";
      }
      for (const Row& row : rows) {
        const auto& values = row.values();
        if (values.size() < 2) continue;
        const auto date = values[0].asString();
        const auto value = values[1].asReal();
        // An infinite value (1e999, the text "inf") can be neither drawn nor saved as JSON.
        if (!date || !value || !std::isfinite(*value) || !window.contains(*date)) continue;
        custom.points.push_back({ToolText::valid(*date), *value, std::nullopt, std::nullopt, std::nullopt});
      }
      std::stable_sort(custom.points.begin(), custom.points.end(),
                       [](const auto& a, const auto& b) { return a.date < b.date; });
    }
    chart.series.push_back(std::move(custom));
  }
  return chart;
}

}  // namespace orvane
