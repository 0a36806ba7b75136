#pragma once

// Hand-kept measurement logs: a workbook recognised as a log (a date column and measurement
// columns, headers in English, Slovak or Czech), its readings found, and their import into the
// measurement-log tables.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/imports/spreadsheet.h"

namespace orvane {

class Library;

namespace TableImport {

struct Column {
  std::int64_t index = 0;
  std::string header;
  // "date", "time", "note", a measurement name, "blood pressure" (both values in one cell), or
  // empty for a column that is not used.
  std::string role;
  std::string unit;
  bool operator==(const Column&) const = default;
};

struct Reading {
  std::string date;               // YYYY-MM-DD
  std::optional<std::string> at;  // YYYY-MM-DDTHH:MM:00 when a time is known
  std::string name;
  double value = 0;
  std::string unit;
  std::int64_t row = 0;  // 1-based within the table's rows
  std::optional<std::string> note;
  bool operator==(const Reading&) const = default;
};

struct Log {
  std::string file;
  std::string table;
  std::vector<Column> columns;
  std::int64_t datedRows = 0;
  std::optional<std::string> firstDate;
  std::optional<std::string> lastDate;
  std::vector<Reading> readings;
  std::vector<std::string> skipped;

  // A date column and at least one measurement column.
  bool isMeasurementLog() const;
  // One paragraph for the user on what was found.
  std::string summary() const;
};

struct RoleAndUnit {
  std::string role;
  std::string unit;
  bool operator==(const RoleAndUnit&) const = default;
};

struct DayAndTime {
  std::string day;                  // YYYY-MM-DD
  std::optional<std::string> time;  // HH:MM
  bool operator==(const DayAndTime&) const = default;
};

struct NumberAndUnit {
  double value = 0;
  std::string unit;
  bool operator==(const NumberAndUnit&) const = default;
};

// What a column holds, from the words of its header.
RoleAndUnit role(std::string_view header);
// The day a text names (ISO, English, 12.3.2024, 3/12/2024), checked loosely.
std::optional<std::string> textDay(std::string_view text);
// The day, and the time of day when there is one, of a date cell.
std::optional<DayAndTime> day(const Spreadsheet::Cell& cell);
// A number and the unit text after it ("5,6 mmol/l" gives 5.6 and "mmol/l").
std::optional<NumberAndUnit> number(const Spreadsheet::Cell& cell);

// The log of the best table of a workbook. `relativePath` names the file in the log (the last
// path component when absent). Throws the spreadsheet reader's errors, and ReadError
// (unreadable) when the workbook has no table.
Log inspect(const std::filesystem::path& file, const std::optional<std::string>& relativePath = std::nullopt);
// The same over tables already read; `file` is the name the log carries.
Log inspectTables(const std::vector<Spreadsheet::Table>& tables, const std::string& file);

struct Outcome {
  Log log;
  std::int64_t added = 0;
  std::int64_t alreadyThere = 0;
};

// Stores the readings of a log in one transaction: the file's earlier rows are replaced, and a
// reading that another file already brought in is not stored twice. Throws the errors of
// inspection (before anything is written) and of the database (everything rolled back).
Outcome run(
    Library& library, const std::filesystem::path& file,
    const std::function<std::chrono::system_clock::time_point()>& now = std::chrono::system_clock::now);

// Whether a file is offered for the import: XLSX workbooks and Numbers documents.
bool canInspect(std::string_view path);

}  // namespace TableImport

}  // namespace orvane
