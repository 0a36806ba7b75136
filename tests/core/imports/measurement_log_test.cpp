/*
 * Checks how spreadsheet tables become health readings, from single cells up to a whole file. The
 * first tests pin the helpers on their own: a header text gives a role and unit, and a text or
 * cell gives a day, a time or a number with the unit behind it. The later ones build tables in
 * memory, pass them to inspectTables and compare the readings, the skipped entries and the summary
 * sentence, so a change in one helper can fail tests at both levels. The last test writes an xlsx
 * file and goes through inspect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/imports/spreadsheet.h"
#include "core/imports/table_import.h"
#include "tests/core/imports/spreadsheet_test_util.h"
#include "tests/support/temp_folder.h"
#include "tests/support/xlsx_builder.h"

namespace orvane {
namespace {

using fixtures::E;
using fixtures::N;
using fixtures::T;
using Spreadsheet::Cell;
using Spreadsheet::Table;
using TableImport::DayAndTime;
using TableImport::NumberAndUnit;
using TableImport::RoleAndUnit;

// Builds a date cell without any time zone: sys_days counts whole days from 1970-01-01, the hours
// and minutes are added, and the sum becomes milliseconds. "2024-03-12T08:15" is that day's
// midnight plus 495 minutes.
Cell dateAt(const char* iso) {
  // iso: YYYY-MM-DDTHH:MM
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  // Parts that sscanf cannot match keep the zeros set above. A zero month or day is no calendar
  // date, so the text must hold at least the full date.
  std::sscanf(iso, "%d-%d-%dT%d:%d", &y, &mo, &d, &h, &mi);
  using namespace std::chrono;
  const auto day = sys_days(year(y) / month(static_cast<unsigned>(mo)) / d);
  return Cell::date(
      Spreadsheet::Instant(duration_cast<milliseconds>(day.time_since_epoch() + hours(h) + minutes(mi))));
}

// The role is decided from the header text alone. A unit named in the header wins, as in "Weight
// lb"; without one, pressure, pulse and SpO2 get a fixed unit, while weight, temperature and
// glucose stay without, since several units are possible there. "Hb" keeps the undecided role
// "hb?" because it can mean hemoglobin or heart rate, which needs the other columns.
TEST(MeasurementLogRoleTest, HeaderWordsInThreeLanguages) {
  struct Case {
    const char* header;
    RoleAndUnit expected;
  };
  const std::vector<Case> cases = {
      {"Date", {"date", ""}},
      {"Dátum", {"date", ""}},
      {"Deň", {"date", ""}},
      {"Den měření", {"date", ""}},
      {"Time of day", {"date", ""}},  // "day" decides first
      {"Čas", {"time", ""}},
      {"Hour", {"time", ""}},
      {"Poznámka", {"note", ""}},
      {"Comments", {"note", ""}},
      {"Systolic", {"Blood pressure systolic", "mmHg"}},
      {"SYS", {"Blood pressure systolic", "mmHg"}},
      {"Dia", {"Blood pressure diastolic", "mmHg"}},
      {"Tlak", {"blood pressure", "mmHg"}},
      {"BP", {"blood pressure", "mmHg"}},
      {"Tep", {"Heart rate", "bpm"}},
      {"Pulz", {"Heart rate", "bpm"}},
      {"Tepová frekvence", {"Heart rate", "bpm"}},
      {"HR", {"Heart rate", "bpm"}},
      {"Teplota", {"Temperature", ""}},
      {"Temp °F", {"Temperature", "°F"}},
      {"Temp C", {"Temperature", "°C"}},
      {"Váha (kg)", {"Weight", "kg"}},
      {"Weight lb", {"Weight", "lb"}},
      {"Hmotnosť", {"Weight", ""}},
      {"Glykémia mmol/l", {"Glucose", "mmol/L"}},
      {"Cukor mg/dl", {"Glucose", "mg/dL"}},
      {"SpO2", {"SpO2", "%"}},
      {"Saturácia", {"SpO2", "%"}},
      {"HB", {"hb?", ""}},
      {"Hb (g/l)", {"hb?", ""}},
      {"Hemoglobin g/L", {"Hemoglobin", "g/L"}},
      {"HGB g/dl", {"Hemoglobin", "g/dL"}},
      {"  ", {"", ""}},
      {"Kroky", {"", ""}},
      // Steps and heart-rate variability are no heart rate.
      {"Steps", {"", ""}},
      {"Heart rate variability", {"", ""}},
      {"HRV (ms)", {"", ""}},
      {"Variabilita tepu", {"", ""}},
      // The variability words keep a header from the pulse only.
      {"Weight (variable scale)", {"Weight", ""}},
      {"Glucose variability", {"Glucose", ""}},
      {"Temperature variability", {"Temperature", ""}},
      {"SpO2 variability", {"SpO2", "%"}},
  };
  for (const auto& c : cases) EXPECT_EQ(TableImport::role(c.header), c.expected) << c.header;
}

// The separator decides the order of the parts. Dots mean day first; slashes mean month first
// unless the first number is over 12, so "3/12/2024" is 12 March, "13/3/2024" is 13 March, and
// "13/13/2024" fits neither way. The year needs four digits, the date must open the text, and a
// part too long for an int must give no day.
TEST(MeasurementLogDayTest, DaysFromTexts) {
  struct Case {
    const char* text;
    std::optional<std::string> day;
  };
  const std::vector<Case> cases = {
      {"2024-03-12", "2024-03-12"},
      {"2024-03", std::nullopt},
      {"2024", std::nullopt},
      {"12.3.2024", "2024-03-12"},
      {"12. 3. 2024", "2024-03-12"},
      {"3/12/2024", "2024-03-12"},
      {"13/3/2024", "2024-03-13"},
      {"13/13/2024", std::nullopt},
      {"1.1.1899", std::nullopt},
      {"12.3.24", std::nullopt},
      {"31.02.2024", "2024-02-31"},
      {"x 12.3.2024", std::nullopt},
      {"99999999999.3.2024", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TableImport::textDay(c.text), c.day) << c.text;
}

// Surrounding spaces are ignored, the hour is padded to two digits and seconds are dropped, so
// both kinds of cell give the same "HH:MM" form.
TEST(MeasurementLogDayTest, DaysAndTimesFromCells) {
  EXPECT_EQ(TableImport::day(T(" 12.03.2024 7:30 ")), (DayAndTime{"2024-03-12", "07:30"}));
  EXPECT_EQ(TableImport::day(T("2024-03-12 19:45:10")), (DayAndTime{"2024-03-12", "19:45"}));
  EXPECT_EQ(TableImport::day(T("12.3.2024")), (DayAndTime{"2024-03-12", std::nullopt}));
  EXPECT_EQ(TableImport::day(T("  ")), std::nullopt);
  // Midnight in a date cell cannot be told from a date entered without a time, so no time is given
  // here. The workbook test below expects 00:00 when such a cell stands in a time column.
  EXPECT_EQ(TableImport::day(dateAt("2024-03-12T00:00")), (DayAndTime{"2024-03-12", std::nullopt}));
  EXPECT_EQ(TableImport::day(dateAt("2024-03-12T08:15")), (DayAndTime{"2024-03-12", "08:15"}));
  EXPECT_EQ(TableImport::day(N(45000)), std::nullopt);  // a bare serial is no day
  EXPECT_EQ(TableImport::day(E), std::nullopt);
}

// The number must open the text, and whatever follows it is returned trimmed as the unit, even if
// it is none: "120/80" gives 120 and "/80". The first comma or dot is the decimal point, so
// "1,234.5" reads as 1.234 with ".5" left over. Hexadecimal is not understood, which leaves
// "0x1p3" as 0 and "x1p3".
TEST(MeasurementLogNumberTest, NumbersAndTheirUnits) {
  struct Case {
    Cell cell;
    std::optional<NumberAndUnit> expected;
  };
  const std::vector<Case> cases = {
      {T("5,6 mmol/l"), NumberAndUnit{5.6, "mmol/l"}},
      {T(" 72.5 "), NumberAndUnit{72.5, ""}},
      {T("-3"), NumberAndUnit{-3, ""}},
      {T("120/80"), NumberAndUnit{120, "/80"}},
      {T("1,234.5"), NumberAndUnit{1.234, ".5"}},
      {T("+5"), std::nullopt},
      {T("<5"), std::nullopt},
      {T("n/a"), std::nullopt},
      {T("nan"), std::nullopt},
      {T("inf"), std::nullopt},
      {T("0x1p3"), NumberAndUnit{0, "x1p3"}},
      {T(std::string(400, '9')), std::nullopt},  // no infinity from a long run of digits
      {T("\xD9\xA3"), std::nullopt},             // other scripts' digits
      {N(98.6), NumberAndUnit{98.6, ""}},
      {N(NAN), std::nullopt},
      {N(INFINITY), std::nullopt},
      {dateAt("2024-03-12T08:15"), std::nullopt},
      {E, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(TableImport::number(c.cell), c.expected) << c.cell.string();
}

Table table(std::string name, std::vector<Spreadsheet::Row> rows) {
  return Table{std::move(name), std::move(rows)};
}

// Three rows with three readings apiece, in the order systolic, diastolic, heart rate, so the
// index is 3 × data row + position: readings[5] is the pulse of the second data row.
TEST(MeasurementLogInspectTest, SlovakPressureLog) {
  const auto log = TableImport::inspectTables(
      {table("Tlak", {{T("Dátum"), T("Čas"), T("Tlak"), T("Pulz"), T("Poznámka")},
                      {T("1.3.2024"), T("7:30"), T("120/80"), T("64"), T(" po behu ")},
                      {T("2.3.2024"), E, T("125 / 82"), N(70)},
                      {T("3.3.2024"), T("ráno"), T("118\\76"), T("66"), T("")}})},
      "Logs/tlak.csv");
  EXPECT_TRUE(log.isMeasurementLog());
  EXPECT_EQ(log.file, "Logs/tlak.csv");
  // The counts in the summary are sorted by name, which puts diastolic before systolic, unlike the
  // order of log.readings.
  EXPECT_EQ(log.summary(),
            "Table “Tlak” with the columns Dátum, Čas, Tlak, Pulz, Poznámka; 3 dated rows (2024-03-01 – "
            "2024-03-03). "
            "Readings: 3 × Blood pressure diastolic, 3 × Blood pressure systolic, 3 × Heart rate.");
  ASSERT_EQ(log.readings.size(), 9u);
  // The row number counts from 1 and includes the header, so the first data row is 2. The spaces
  // around the note are gone.
  EXPECT_EQ(log.readings[0], (TableImport::Reading{"2024-03-01", "2024-03-01T07:30:00",
                                                   "Blood pressure systolic", 120, "mmHg", 2, "po behu"}));
  EXPECT_EQ(log.readings[1].name, "Blood pressure diastolic");
  EXPECT_EQ(log.readings[1].value, 80);
  EXPECT_EQ(log.readings[2].name, "Heart rate");
  EXPECT_EQ(log.readings[2].unit, "bpm");
  EXPECT_EQ(log.readings[3].at, std::nullopt);  // an empty time cell gives no time
  EXPECT_EQ(log.readings[5].value, 70);
  // A backslash splits the pair just as a slash does.
  EXPECT_EQ(log.readings[6].value, 118);
  EXPECT_EQ(log.readings[8].note, std::nullopt);
  ASSERT_EQ(log.columns.size(), 5u);
  EXPECT_EQ(log.columns[2], (TableImport::Column{2, "Tlak", "blood pressure", "mmHg"}));
}

// The header stands in the second row, below a title, so the data begin at row 3. Row numbers
// still count from the top of the sheet.
TEST(MeasurementLogInspectTest, EnglishAndCzechColumnsWithUnits) {
  const auto log = TableImport::inspectTables(
      {table("Sheet",
             {{T("Notes for the doctor")},
              {T(" Datum "), T("Hmotnost (kg)"), T("Glukóza mmol/l"), T("Temp °F"), T("Steps"), T("Weight")},
              {T("12.03.2024 7:30"), T("80,5"), T("5,6"), T("98.6"), T("9000"), T("81")},
              {T("not a day"), T("80")},
              {dateAt("2024-03-13T08:15"), E, T("n/a"), T("  ")}})},
      "log.csv");
  ASSERT_EQ(log.columns.size(), 6u);
  EXPECT_EQ(log.columns[0].header, "Datum");
  EXPECT_EQ(log.columns[4].role, "");
  // A role goes to the first column that claims it. The second loses both role and unit, and its
  // 81 gives no reading.
  EXPECT_EQ(log.columns[5], (TableImport::Column{5, "Weight", "", ""}));  // the second weight column
  // The row starting with "not a day" is dropped whole: its 80 is neither a reading nor a skipped
  // entry.
  EXPECT_EQ(log.datedRows, 2);
  ASSERT_EQ(log.readings.size(), 3u);
  EXPECT_EQ(log.readings[0].name, "Weight");
  EXPECT_EQ(log.readings[0].value, 80.5);
  EXPECT_EQ(log.readings[0].unit, "kg");
  EXPECT_EQ(log.readings[0].at, "2024-03-12T07:30:00");
  EXPECT_EQ(log.readings[0].row, 3);
  EXPECT_EQ(log.readings[1].name, "Glucose");
  EXPECT_EQ(log.readings[2].name, "Temperature");
  // (98.6 − 32) × 5 / 9 is 37; the tolerance allows for rounding in the conversion.
  EXPECT_NEAR(log.readings[2].value, 37.0, 0.01);  // converted into the shared unit
  EXPECT_EQ(log.readings[2].unit, "°C");
  // Skipped entries are filled cells in columns with a role. The empty and blank cells of row 5
  // are not listed, nor is the 9000 under Steps, which has no role.
  EXPECT_EQ(log.skipped, (std::vector<std::string>{"row 5, Glukóza mmol/l: “n/a”"}));
  EXPECT_EQ(
      log.summary(),
      "Table “Sheet” with the columns Datum, Hmotnost (kg), Glukóza mmol/l, Temp °F, Steps, Weight; 2 dated "
      "rows "
      "(2024-03-12 – 2024-03-13). Readings: 1 × Glucose, 1 × Temperature, 1 × Weight. Not understood: row 5, "
      "Glukóza mmol/l: “n/a”.");
}

// A blood pressure column beside "HB" settles it as heart rate; without one it becomes hemoglobin.
// The unit of the undecided header was never kept, so "Hb (g/l)" ends up with none.
TEST(MeasurementLogInspectTest, HbDependsOnBloodPressure) {
  const auto withPressure = TableImport::inspectTables(
      {table("a", {{T("Date"), T("Sys"), T("HB")}, {T("2024-01-01"), T("120"), T("60")}})}, "a");
  EXPECT_EQ(withPressure.columns[2], (TableImport::Column{2, "HB", "Heart rate", "bpm"}));
  const auto alone = TableImport::inspectTables(
      {table("b", {{T("Date"), T("Hb (g/l)")}, {T("2024-01-01"), T("135")}})}, "b");
  EXPECT_EQ(alone.columns[1], (TableImport::Column{1, "Hb (g/l)", "Hemoglobin", ""}));
}

// A pressure cell must be exactly two numbers around a separator, with nothing after them. Two of
// the nine cells qualify and give two readings each; the other seven are skipped whole.
TEST(MeasurementLogInspectTest, BloodPressureCellsAndTheSkippedList) {
  std::vector<Spreadsheet::Row> rows = {{T("Date"), T("BP")}};
  for (const char* cell :
       {"120/80", "120 / 80", "120", "120/80/70", "120/80 mmHg", "a/b", "//", "1/2/3/4", "x"}) {
    rows.push_back({T("2024-03-01"), T(cell)});
  }
  const auto log = TableImport::inspectTables({table("t", rows)}, "t");
  EXPECT_EQ(log.readings.size(), 4u);
  EXPECT_EQ(log.skipped.size(), 7u);
  EXPECT_EQ(log.skipped[0], "row 4: “120”");
  // The summary spells out the first five skipped entries and counts the rest: 7 − 5 gives "and 2
  // more". With a single day it prints one date instead of a range.
  EXPECT_EQ(
      log.summary(),
      "Table “t” with the columns Date, BP; 9 dated rows (2024-03-01). Readings: 2 × Blood pressure "
      "diastolic, "
      "2 × Blood pressure systolic. Not understood: row 4: “120”; row 5: “120/80/70”; row 6: “120/80 mmHg”; "
      "row 7: “a/b”; row 8: “//” and 2 more.");
}

// Four different endings: dated rows with empty measurement columns, no dated rows, no measurement
// column, and a plain count. Weight is named once in the first because the second such column has
// no role.
TEST(MeasurementLogInspectTest, SummariesWithoutReadings) {
  const auto one = TableImport::inspectTables(
      {table("t", {{T("Date"), T("Weight"), T("Weight")}, {T("2024-03-01")}})}, "t");
  EXPECT_EQ(one.summary(),
            "Table “t” with the columns Date, Weight, Weight; 1 dated row (2024-03-01). No values have been "
            "entered under "
            "Weight — there is nothing to import yet.");
  const auto none = TableImport::inspectTables({table("t", {{T("Date"), T("Weight")}})}, "t");
  EXPECT_EQ(none.summary(), "Table “t” with the columns Date, Weight; 0 dated rows, and no readings.");
  const auto noMeasure =
      TableImport::inspectTables({table("t", {{T("Date"), T("Note")}, {T("2024-03-01")}})}, "t");
  EXPECT_EQ(noMeasure.summary(), "No table with a date column and measurement columns was found.");
  const auto variability = TableImport::inspectTables(
      {table("t", {{T("Date"), T("Glucose variability")}, {T("2024-03-01"), T("12")}})}, "t");
  EXPECT_EQ(variability.summary(),
            "Table “t” with the columns Date, Glucose variability; 1 dated row (2024-03-01). Readings: 1 × "
            "Glucose.");
}

// A header is looked for in the first six rows. In "six" it is in the last of them; one more row
// on top pushes it out of reach, and the columns are then described from the first row.
TEST(MeasurementLogInspectTest, ChoosesTheHeaderRowAndTheTable) {
  std::vector<Spreadsheet::Row> six(5, Spreadsheet::Row{T("x")});
  six.push_back({T("Date"), T("Weight")});
  six.push_back({T("2024-03-01"), T("70")});
  auto seven = six;
  seven.insert(seven.begin(), Spreadsheet::Row{T("x")});
  EXPECT_EQ(TableImport::inspectTables({table("six", six)}, "f").readings.size(), 1u);
  const auto late = TableImport::inspectTables({table("seven", seven)}, "f");
  EXPECT_FALSE(late.isMeasurementLog());
  EXPECT_EQ(late.columns, (std::vector<TableImport::Column>{{0, "x", "", ""}}));

  // The table with more readings wins, and on a tie the earlier one stays: "second" has one
  // reading like "first" and does not replace it, while "third" has two.
  const Table oneReading = table("first", {{T("Date"), T("Weight")}, {T("2024-03-01"), T("70")}});
  const Table alsoOne = table("second", {{T("Date"), T("Pulse")}, {T("2024-03-01"), T("60")}});
  const Table two =
      table("third", {{T("Date"), T("Pulse")}, {T("2024-03-01"), T("60")}, {T("2024-03-02"), T("61")}});
  const Table noHeader = table("plain", {{T("a"), T("b")}});
  EXPECT_EQ(TableImport::inspectTables({oneReading, alsoOne}, "f").table, "first");
  EXPECT_EQ(TableImport::inspectTables({oneReading, alsoOne, two}, "f").table, "third");
  // A fallback stays only until a table with a header comes; a later table without one keeps nothing.
  EXPECT_EQ(TableImport::inspectTables({noHeader, alsoOne}, "f").table, "second");
  EXPECT_EQ(TableImport::inspectTables({alsoOne, noHeader}, "f").table, "second");
  const auto fallback = TableImport::inspectTables({noHeader, table("plain2", {{T("c")}})}, "f");
  EXPECT_EQ(fallback.table, "plain");
  EXPECT_EQ(fallback.columns.size(), 2u);

  // A table without rows is still a result, with a summary to show; a file without any tables is
  // an error.
  const auto emptySheet = TableImport::inspectTables({table("empty", {})}, "f");
  EXPECT_TRUE(emptySheet.columns.empty());
  EXPECT_EQ(emptySheet.summary(), "No table with a date column and measurement columns was found.");
  try {
    TableImport::inspectTables({}, "f");
    // Without this the test would pass when nothing is thrown.
    ADD_FAILURE();
  } catch (const Spreadsheet::ReadError& e) {
    EXPECT_STREQ(e.what(), "The spreadsheet could not be read (the file has no tables).");
  }
}

TEST(MeasurementLogInspectTest, InspectsAWorkbookFile) {
  fixtures::TempFolder folder;
  fixtures::XlsxWorkbook book;
  // Cells with s="1" use the second format, which turns their number into a date; those with t="s"
  // hold an index into sharedStrings.
  book.styles = "<cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellXfs>";
  book.sharedStrings = {"Date", "Time", "Weight (kg)"};
  book.sheets = {fixtures::XlsxSheet{
      "Váha", 1,
      "<row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" "
      "t=\"s\"><v>2</v></c></row>"
      "<row><c r=\"A2\" s=\"1\"><v>45000.34375</v></c><c r=\"B2\" s=\"1\"><v>0</v></c><c "
      "r=\"C2\"><v>80.2</v></c></row>"
      "<row><c r=\"A3\" s=\"1\"><v>45001</v></c><c r=\"B3\" t=\"inlineStr\"><is><t>19:45:10</t></is></c>"
      "<c r=\"C3\"><v>80</v></c></row>"}};
  const auto path = folder / "weight.xlsx";
  fixtures::writeXlsx(path, book);
  const auto log = TableImport::inspect(path);
  EXPECT_EQ(log.file, "weight.xlsx");
  EXPECT_EQ(log.table, "Váha");
  ASSERT_EQ(log.readings.size(), 2u);
  // A date cell in the time column gives its time, midnight included.
  EXPECT_EQ(log.readings[0].at, "2023-03-15T00:00:00");
  EXPECT_EQ(log.readings[1].at, "2023-03-16T19:45:00");
  // The second argument replaces the name reported in the result; without it the file's own name
  // is used, without its folder.
  EXPECT_EQ(TableImport::inspect(path, "Logs/weight.xlsx").file, "Logs/weight.xlsx");
  EXPECT_THROW(TableImport::inspect(folder.writeFile("log.xls", "x")), Spreadsheet::ReadError);
}

}  // namespace
}  // namespace orvane
