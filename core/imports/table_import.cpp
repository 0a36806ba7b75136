/*
 * Turns the tables of a workbook into a log of dated measurement readings. inspectTables finds a
 * header row by passing cells through role(), hands the table to logOfTable, and prefers the log
 * with more readings. logOfTable first settles what each column holds, then walks the rows: day()
 * and rowTime() give the moment, number() or pressurePair() the values, and UnitNormalizer adjusts
 * value and unit where it can. Measurement cells that cannot be read are collected in `skipped`,
 * and summary() puts the result into words. Days travel as YYYY-MM-DD text throughout, so
 * comparing strings compares dates.
 */
#include "core/imports/table_import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>

#include "core/library/date_parsing.h"
#include "core/library/unit_normalizer.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/real_text.h"
#include "core/text/strings.h"

namespace orvane::TableImport {

namespace {

using Spreadsheet::Cell;

// Digits are ASCII digits: other scripts' digits would match a pattern but read as no number.
const text::Regex& dottedDay() {
  // Anchored only at the start, so a time may follow the day, as in "12.3.2024 14:30". As a
  // function-local static the pattern is compiled once, on first use.
  static const text::Regex regex(R"(^[0-9]{1,2}\.\s?[0-9]{1,2}\.\s?[0-9]{4})");
  return regex;
}
const text::Regex& slashedDay() {
  static const text::Regex regex(R"(^[0-9]{1,2}/[0-9]{1,2}/[0-9]{4})");
  return regex;
}
const text::Regex& timeInDate() {
  // The word boundary keeps a match from starting inside a longer run of digits: "114:30" gives no
  // time, where the pattern without it would find "14:30".
  static const text::Regex regex(R"(\b([01]?[0-9]|2[0-3]):[0-5][0-9])");
  return regex;
}
const text::Regex& timeInColumn() {
  // Without a word boundary, a time directly after a letter is still found, as in "t8:15".
  static const text::Regex regex(R"(([01]?[0-9]|2[0-3]):[0-5][0-9])");
  return regex;
}
const text::Regex& leadingNumber() {
  // Knows only the decimal point, so number() has to replace commas before it searches.
  static const text::Regex regex(R"(^-?[0-9]+(\.[0-9]+)?)");
  return regex;
}

// Finds the parts inside longer words too, which is why role() tests short abbreviations as whole
// words instead.
bool hasAny(std::string_view t, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view p) { return t.find(p) != std::string_view::npos; });
}

// "HH:MM" from a time match of 4 or 5 characters.
std::string paddedTime(std::string_view match) {
  // "8:05" has 4 characters and becomes "08:05"; logOfTable builds its timestamps on this fixed
  // width.
  return match.size() == 4 ? "0" + std::string(match) : std::string(match);
}

// The runs of digits of a matched day, as numbers; nothing unless there are exactly three.
std::optional<std::array<int, 3>> threeInts(std::string_view text) {
  std::array<int, 3> values{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    int value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + j, value);
    // from_chars reports a run too large for an int, and a fourth run is refused here before it
    // could be written past the end of the array.
    if (result.ec != std::errc() || count == 3) return std::nullopt;
    values[count++] = value;
    i = j;
  }
  if (count != 3) return std::nullopt;
  return values;
}

std::optional<std::string> checkedDay(int year, int month, int day) {
  // Each field is checked on its own, without month lengths, so 31 February passes. The year range
  // also keeps the result at exactly ten characters, which the text comparison of days depends on.
  if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return std::string(buf);
}

std::string trimmed(std::string_view text) {
  return std::string(text::trimSpacesAndTabs(text));
}

}  // namespace

// The tests run in order and the first hit wins, so specific headers must stand before general
// ones: "Systolic blood pressure" has to meet "systol" before "blood pressure". `has` looks
// anywhere in the header, while `word` wants a whole word, needed for short forms such as "den",
// which also occurs inside "identifier". An empty unit means that the header names none, and an
// unrecognised header gives an empty role.
RoleAndUnit role(std::string_view header) {
  const std::string t = text::lowercase(text::trimWhiteSpace(header));
  if (t.empty()) return {};
  const auto words = text::alphanumericWords(t);
  const auto word = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
      return std::find(list.begin(), list.end(), w) != list.end();
    });
  };
  const auto has = [&](std::initializer_list<std::string_view> list) { return hasAny(t, list); };

  if (has({"date", "dátum", "datum", "day", "deň"}) || word({"den"})) return {"date", ""};
  // Tested after the date, so a "Date and time" column counts as the date column, and day() takes
  // the time from the same cell.
  if (has({"time", "čas"}) || word({"cas", "hour"})) return {"time", ""};
  if (has({"note", "pozn", "comment"})) return {"note", ""};
  if (has({"systol"}) || word({"sys", "sbp"})) return {"Blood pressure systolic", "mmHg"};
  if (has({"diastol"}) || word({"dia", "dbp"})) return {"Blood pressure diastolic", "mmHg"};
  // The lower-case name marks a column with both values in one cell. It is a different role from
  // the two capitalised ones above, and logOfTable compares it exactly.
  if (has({"blood pressure", "tlak"}) || word({"bp"})) return {"blood pressure", "mmHg"};
  // Heart-rate variability is no heart rate, though its header names the heart; the words only
  // keep a header from the pulse, the later roles still apply ("Glucose variability").
  const bool variability = has({"variab"}) || word({"hrv"});
  // "tep" (pulse) only at the start of a word, so that steps are not taken for a pulse.
  const bool pulseWord =
      !has({"teplot"}) &&
      std::any_of(words.begin(), words.end(), [](const std::string& w) { return w.starts_with("tep"); });
  if (!variability && (has({"pulse", "pulz", "heart"}) || pulseWord || word({"hr", "bpm"})))
    return {"Heart rate", "bpm"};
  // A placeholder, since the meaning depends on the other columns; logOfTable must replace it
  // before roles are compared or used.
  if (word({"hb"})) return {"hb?", ""};
  if (has({"hemoglob", "haemoglob"}) || word({"hgb"})) {
    return {"Hemoglobin", has({"g/l"}) ? "g/L" : has({"g/dl"}) ? "g/dL" : ""};
  }
  if (has({"weight", "váha", "vaha", "hmotnos"}))
    return {"Weight", has({"lb"}) ? "lb" : has({"kg"}) ? "kg" : ""};
  if (has({"glucose", "glukóz", "glukoz", "glyk", "cukor", "sugar"})) {
    return {"Glucose", has({"mg/dl", "mg"}) ? "mg/dL" : has({"mmol"}) ? "mmol/L" : ""};
  }
  if (has({"temp", "teplot"})) {
    // A bare letter counts only as a word of its own: "Temp F" gives °F, but the "f" in "Temp
    // before" does not.
    return {"Temperature", has({"°f"}) || word({"f"}) ? "°F" : has({"°c"}) || word({"c"}) ? "°C" : ""};
  }
  if (has({"spo2", "oxygen", "saturá", "satura"})) return {"SpO2", "%"};
  return {};
}

std::optional<std::string> textDay(std::string_view text) {
  // Ten characters is the length of YYYY-MM-DD; a normalized date of any other length is not taken
  // as a full day and falls through to the patterns.
  if (auto normalized = DateParsing::normalize(text); normalized && normalized->size() == 10)
    return normalized;
  if (const auto match = dottedDay().search(text)) {
    // Day first: "12.3.2024" gives 12, 3 and 2024, and so "2024-03-12". A dotted day that fails
    // the check ends the search.
    if (const auto v = threeInts(match->str())) return checkedDay((*v)[2], (*v)[1], (*v)[0]);
    return std::nullopt;
  }
  if (const auto match = slashedDay().search(text)) {
    const auto v = threeInts(match->str());
    if (!v) return std::nullopt;
    // "3/12/2024" becomes 2024-03-12 and "25/3/2024" becomes 2024-03-25. "13/13/2024" is tried
    // month first and fails the month check.
    const auto [a, b, year] = *v;
    // Month first, unless the first number can only be a day.
    if (a >= 13 && b <= 12) return checkedDay(year, b, a);
    return checkedDay(year, a, b);
  }
  return std::nullopt;
}

std::optional<DayAndTime> day(const Cell& cell) {
  switch (cell.kind()) {
    case Cell::Kind::text: {
      const std::string text = trimmed(cell.textValue());
      if (text.empty()) return std::nullopt;
      auto found = textDay(text);
      if (!found) return std::nullopt;
      DayAndTime result{std::move(*found), std::nullopt};
      if (const auto match = timeInDate().search(text)) result.time = paddedTime(match->str());
      return result;
    }
    case Cell::Kind::date: {
      const std::string iso = Spreadsheet::isoFormat(cell.dateValue());
      // Relies on isoFormat putting the day in characters 0 to 9 and hours and minutes in 11 to
      // 15, as in "2024-03-12T08:15:00".
      DayAndTime result{iso.substr(0, 10), iso.substr(11, 5)};
      // Midnight in a date cell is taken as a day without a time, whereas a text cell that spells
      // out 00:00 after its day keeps it.
      if (result.time == "00:00") result.time.reset();
      return result;
    }
    default:
      // Number cells end up here as well: a bare number is not read as a date.
      return std::nullopt;
  }
}

std::optional<NumberAndUnit> number(const Cell& cell) {
  if (cell.kind() == Cell::Kind::number) {
    // Infinity and NaN are refused, so neither becomes a reading.
    if (!std::isfinite(cell.numberValue())) return std::nullopt;
    return NumberAndUnit{cell.numberValue(), ""};
  }
  if (cell.kind() != Cell::Kind::text) return std::nullopt;
  std::string text = trimmed(cell.textValue());
  // Has to come before the search: "5,6 mmol/l" would otherwise read as 5, with ",6 mmol/l" left
  // over as its unit.
  std::replace(text.begin(), text.end(), ',', '.');
  const auto match = leadingNumber().search(text);
  if (!match) return std::nullopt;
  // A run of digits too long for a double reads as no number rather than as infinity.
  const auto value = text::parseReal(match->str());
  if (!value) return std::nullopt;
  return NumberAndUnit{*value, trimmed(std::string_view(text).substr(match->end()))};
}

bool Log::isMeasurementLog() const {
  const bool dated =
      std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.role == "date"; });
  const bool measured = std::any_of(columns.begin(), columns.end(), [](const Column& c) {
    // The same exclusions as in isMeasurementRole; a new role that is no measurement has to be
    // added in both places.
    return !c.role.empty() && c.role != "date" && c.role != "time" && c.role != "note";
  });
  return dated && measured;
}

namespace {

bool isMeasurementRole(std::string_view role) {
  return !role.empty() && role != "date" && role != "time" && role != "note";
}

}  // namespace

std::string Log::summary() const {
  if (!isMeasurementLog()) return "No table with a date column and measurement columns was found.";
  std::vector<std::string> headers;
  for (const auto& column : columns) {
    if (!column.header.empty()) headers.push_back(column.header);
  }
  std::string out = "Table “" + table + "” with the columns " + text::joined(headers, ", ") + "; ";
  out += std::to_string(datedRows) + " dated row" + (datedRows == 1 ? "" : "s");
  if (firstDate && lastDate) {
    out += *firstDate == *lastDate ? " (" + *firstDate + ")" : " (" + *firstDate + " – " + *lastDate + ")";
  }
  // Each branch ends its own sentence, so the "Not understood" part can follow any of them.
  if (!readings.empty()) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& reading : readings) ++counts[reading.name];
    std::vector<std::string> items;
    for (const auto& [name, count] : counts) items.push_back(std::to_string(count) + " × " + name);
    // Sorted as text with the count in front, so "12 × Weight" comes before "3 × Glucose".
    std::sort(items.begin(), items.end());
    out += ". Readings: " + text::joined(items, ", ") + ".";
  } else if (datedRows > 0) {
    std::vector<std::string> measured;
    for (const auto& column : columns) {
      if (isMeasurementRole(column.role)) measured.push_back(column.header);
    }
    out += ". No values have been entered under " + text::joined(measured, ", ") +
           " — there is nothing to import yet.";
  } else {
    out += ", and no readings.";
  }
  if (!skipped.empty()) {
    // At most five entries are shown: with 7 skipped cells, five are listed and "and 2 more"
    // follows.
    const std::vector<std::string> shown(skipped.begin(),
                                         skipped.begin() + std::min<std::size_t>(skipped.size(), 5));
    out += " Not understood: " + text::joined(shown, "; ");
    if (skipped.size() >= 6) out += " and " + std::to_string(skipped.size() - 5) + " more";
    out += ".";
  }
  return out;
}

namespace {

// The time of a row from its time-column cell; `fallback` is the time the date cell gave.
std::optional<std::string> rowTime(const Cell& cell, const std::optional<std::string>& fallback) {
  if (cell.kind() == Cell::Kind::text) {
    if (const auto match = timeInColumn().search(cell.textValue())) return paddedTime(match->str());
    return fallback;
  }
  // Unlike in day(), 00:00 is kept here: in a time column it counts as midnight.
  if (cell.kind() == Cell::Kind::date) return Spreadsheet::isoFormat(cell.dateValue()).substr(11, 5);
  return fallback;
}

// The two values of a combined blood-pressure cell such as 120/80.
std::optional<std::pair<double, double>> pressurePair(const std::string& text) {
  // Splits at either slash and needs exactly two numbers. "120/80" gives 120 and 80, while "120"
  // and "120/80/72" give nothing. Empty pieces and pieces that are no number are left out of the
  // count, so "120//80" still works.
  std::vector<double> values;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t cut = std::min(text.find_first_of("/\\", start), text.size());
    const std::string_view piece = std::string_view(text).substr(start, cut - start);
    if (!piece.empty()) {
      if (const auto value = text::parseReal(text::trimSpacesAndTabs(piece))) values.push_back(*value);
    }
    start = cut + 1;
  }
  if (values.size() != 2) return std::nullopt;
  return std::pair(values[0], values[1]);
}

// Works in passes that build on each other: roles from the headers, then "hb?" resolved, then
// repeated roles cleared, and only then the rows. `headerRow` must be a valid index into the
// table's rows; rows above it are ignored.
Log logOfTable(const Spreadsheet::Table& table, std::size_t headerRow, const std::string& file) {
  Log log;
  log.file = file;
  log.table = table.name;
  const auto& header = table.rows[headerRow];
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string text = header[i].string();
    auto [columnRole, unit] = role(text);
    log.columns.push_back(
        Column{static_cast<std::int64_t>(i), trimmed(text), std::move(columnRole), std::move(unit)});
  }
  // "Hb" is a pulse beside blood pressure and haemoglobin elsewhere.
  const bool pressure = std::any_of(log.columns.begin(), log.columns.end(), [](const Column& c) {
    return c.role.starts_with("Blood pressure") || c.role == "blood pressure";
  });
  // Must run before repeated roles are cleared, because "Hb" can turn into a second heart-rate or
  // haemoglobin column.
  for (auto& column : log.columns) {
    if (column.role != "hb?") continue;
    column.role = pressure ? "Heart rate" : "Hemoglobin";
    column.unit = pressure ? "bpm" : "";
  }
  // Each role belongs to its leftmost column.
  std::vector<std::string> taken;
  for (auto& column : log.columns) {
    if (column.role.empty()) continue;
    if (std::find(taken.begin(), taken.end(), column.role) != taken.end()) {
      // The column itself stays, so its header still appears in the summary, but its cells are no
      // longer read.
      column.role.clear();
    } else {
      taken.push_back(column.role);
    }
  }
  // Returns pointers into log.columns, so no column may be added or removed from here on.
  const auto columnWith = [&](std::string_view wanted) -> const Column* {
    for (const auto& column : log.columns) {
      if (column.role == wanted) return &column;
    }
    return nullptr;
  };
  const Column* dateColumn = columnWith("date");
  const Column* timeColumn = columnWith("time");
  const Column* noteColumn = columnWith("note");
  const auto cellAt = [](const Spreadsheet::Row& row, const Column* column) -> const Cell* {
    // A row may be shorter than the header row; a missing column and a missing cell both come back
    // as null.
    if (!column || static_cast<std::size_t>(column->index) >= row.size()) return nullptr;
    return &row[static_cast<std::size_t>(column->index)];
  };

  for (std::size_t r = headerRow + 1; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    const std::int64_t n = static_cast<std::int64_t>(r) + 1;
    const Cell* dateCell = cellAt(row, dateColumn);
    if (!dateCell) continue;
    const auto dated = day(*dateCell);
    // A row without a readable day gives no readings and is not listed in `skipped` either.
    if (!dated) continue;
    ++log.datedRows;
    if (!log.firstDate || dated->day < *log.firstDate) log.firstDate = dated->day;
    if (!log.lastDate || dated->day > *log.lastDate) log.lastDate = dated->day;

    std::optional<std::string> time = dated->time;
    // A time column takes precedence over a time in the date cell, which remains the fallback when
    // the time cell holds none.
    if (const Cell* timeCell = cellAt(row, timeColumn)) time = rowTime(*timeCell, dated->time);
    std::optional<std::string> at;
    if (time) at = dated->day + "T" + *time + ":00";
    std::optional<std::string> note;
    if (const Cell* noteCell = cellAt(row, noteColumn)) {
      std::string text = trimmed(noteCell->string());
      if (!text.empty()) note = std::move(text);
    }
    // The day, timestamp and note are copied, not moved, because one row can yield several
    // readings that share them.
    const auto add = [&](std::string name, double value, std::string unit) {
      log.readings.push_back(Reading{dated->day, at, std::move(name), value, std::move(unit), n, note});
    };

    for (const auto& column : log.columns) {
      if (!isMeasurementRole(column.role)) continue;
      const Cell* cell = cellAt(row, &column);
      // An empty cell is simply a value not entered, so it is not reported as skipped.
      if (!cell || cell->isEmpty()) continue;
      if (column.role == "blood pressure") {
        const std::string text = cell->string();
        if (const auto pair = pressurePair(text)) {
          add("Blood pressure systolic", pair->first, "mmHg");
          add("Blood pressure diastolic", pair->second, "mmHg");
        } else {
          log.skipped.push_back("row " + std::to_string(n) + ": “" + text + "”");
        }
        continue;
      }
      const auto found = number(*cell);
      if (!found) {
        log.skipped.push_back("row " + std::to_string(n) + ", " + column.header + ": “" + cell->string() +
                              "”");
        continue;
      }
      // A unit written in the cell beats the one in the header: "5,6 mmol/l" under "Glucose mg/dl"
      // is treated as mmol/l.
      const std::string unit = !found->unit.empty() ? found->unit : column.unit;
      if (const auto normalized = UnitNormalizer::normalize(column.role, found->value, unit)) {
        add(column.role, normalized->value, normalized->unit);
      } else {
        // A value that cannot be normalized is kept as written, with its own unit, rather than
        // dropped.
        add(column.role, found->value, unit);
      }
    }
  }
  return log;
}

}  // namespace

Log inspectTables(const std::vector<Spreadsheet::Table>& tables, const std::string& file) {
  std::optional<Log> chosen;
  for (const auto& table : tables) {
    std::optional<std::size_t> headerRow;
    // The header row is the first of the top six rows with a cell that reads as a date header, so
    // titles above the header are tolerated.
    for (std::size_t r = 0; r < table.rows.size() && r < 6 && !headerRow; ++r) {
      for (const auto& cell : table.rows[r]) {
        if (role(cell.string()).role == "date") {
          headerRow = r;
          break;
        }
      }
    }
    if (!headerRow) {
      if (!chosen) {
        // Stands in until a table with a date header turns up. Its roles are all empty, so
        // isMeasurementLog() is false and any later dated table replaces it.
        Log fallback;
        fallback.file = file;
        fallback.table = table.name;
        if (!table.rows.empty()) {
          const auto& first = table.rows.front();
          for (std::size_t i = 0; i < first.size(); ++i)
            fallback.columns.push_back(Column{static_cast<std::int64_t>(i), first[i].string(), "", ""});
        }
        chosen = std::move(fallback);
      }
      continue;
    }
    Log log = logOfTable(table, *headerRow, file);
    // A measurement log gives way only to one with more readings: 3 lose to 5, and on a tie the
    // earlier table stays. Anything else chosen so far is replaced.
    if (chosen && chosen->isMeasurementLog() && chosen->readings.size() >= log.readings.size()) continue;
    chosen = std::move(log);
  }
  // Reached without a choice only when `tables` is empty, since even a table without rows leaves a
  // fallback.
  if (!chosen) throw Spreadsheet::ReadError::unreadable("the file has no tables");
  return *chosen;
}

Log inspect(const std::filesystem::path& file, const std::optional<std::string>& relativePath) {
  const auto tables = Spreadsheet::tables(file);
  return inspectTables(tables, relativePath ? *relativePath : file.filename().string());
}

bool canInspect(std::string_view path) {
  // Judges by the name alone, without opening the file. Case does not matter, so "LOG.XLSX"
  // passes, but a file named just ".xlsx" has no extension for std::filesystem and does not.
  const std::string extension = text::asciiLowercase(std::filesystem::path(path).extension().string());
  return extension == ".numbers" || extension == ".xlsx";
}

}  // namespace orvane::TableImport
