/*
 * Runs table files through the import into a temporary library and checks what lands in
 * manual_measurements and manual_imports. A test writes a small CSV, imports it, then imports it
 * again, changes it or adds a second file, and compares the stored rows with the returned outcome.
 * Rows belong to the file they came from, so the tests count them by source_file. The fixture's
 * clock is shared by the imports of one test, which makes the stored import times predictable and
 * different from one another. The last test needs no library and asks about file names alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/imports/table_import.h"
#include "tests/support/library_builder.h"
#include "tests/support/library_test.h"
#include "tests/support/xlsx_builder.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

class MeasurementLogImportTest : public fixtures::LibraryTest {
 protected:
  // A clock that moves on by one minute at every reading.
  std::function<std::chrono::system_clock::time_point()> clock() {
    // The lambda holds the fixture and not a copy of the time, so a later import in the same test
    // carries on from where the earlier one stopped. It must not outlive the fixture.
    return [this] {
      now_ += 1min;
      return now_;
    };
  }

  TableImport::Outcome import(const std::filesystem::path& file) {
    return TableImport::run(library, file, clock());
  }

  // The file is given as it is stored, relative to the library's root, such as Logs/weight.csv.
  std::int64_t rows(std::string_view file) {
    return lib.count("SELECT COUNT(*) FROM manual_measurements WHERE source_file = ?", {file});
  }

 private:
  // The clock steps before it answers, so the first import is stamped 07:01 and not 07:00.
  std::chrono::system_clock::time_point now_ = std::chrono::sys_days(std::chrono::year(2024) / 3 / 12) + 7h;
};

TEST_F(MeasurementLogImportTest, ImportingAgainReplacesTheFilesRows) {
  const auto file =
      lib.write("Logs/weight.csv", "Date;Time;Weight (kg);Note\n1.3.2024;7:30;80,5;po behu\n2.3.2024;;80\n");
  const auto first = import(file);
  EXPECT_EQ(first.added, 2);
  EXPECT_EQ(first.alreadyThere, 0);
  EXPECT_EQ(lib.value("SELECT imported_at FROM manual_imports WHERE file = 'Logs/weight.csv'"),
            "2024-03-12T07:01:00Z");
  // The heading line counts as row 1, so the first reading is row 2. The date is read day first,
  // 80,5 becomes 80.5, and the unit comes from the brackets in the heading.
  EXPECT_EQ(lib.value("SELECT date || '|' || at || '|' || name || '|' || value || '|' || unit || '|' || row "
                      "|| '|' || note "
                      "FROM manual_measurements ORDER BY id LIMIT 1"),
            "2024-03-01|2024-03-01T07:30:00|Weight|80.5|kg|2|po behu");
  EXPECT_EQ(
      lib.value(
          "SELECT COALESCE(at, 'null') || COALESCE(note, 'null') FROM manual_measurements ORDER BY id DESC "
          "LIMIT 1"),
      "nullnull");

  const auto second = import(file);
  // The file's own earlier rows do not count as already there: both readings are added again and
  // the total stays at two.
  EXPECT_EQ(second.added, 2);
  EXPECT_EQ(rows("Logs/weight.csv"), 2);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM manual_imports"), 1);
  // A stamp of 07:02 also shows that one import reads the clock once.
  EXPECT_EQ(lib.value("SELECT imported_at || ' ' || dated_rows || ' ' || readings FROM manual_imports"),
            "2024-03-12T07:02:00Z 2 2");
  EXPECT_EQ(lib.value("SELECT summary FROM manual_imports"), second.log.summary());
  EXPECT_EQ(lib.value("SELECT file_size FROM manual_imports"),
            std::to_string(std::filesystem::file_size(file)));
  // The rows appear in the measurements view as readings of a manual log.
  EXPECT_EQ(
      lib.count(
          "SELECT COUNT(*) FROM measurements WHERE source = 'manual_log' AND detail = 'Logs/weight.csv'"),
      2);
}

TEST_F(MeasurementLogImportTest, ReadingsFromAnotherFileAreNotStoredTwice) {
  const auto a = lib.write("a.csv", "Date;Pulse;Weight\n1.3.2024;60;80\n1.3.2024;60;80\n");
  const auto b = lib.write(
      "b.csv", "Date;Pulse;Weight (lb)\n1.3.2024;60.00005;80\n1.3.2024 8:00;60;81\n2.3.2024;60;80\n");
  const auto first = import(a);
  // The same reading twice in one file is stored twice.
  EXPECT_EQ(first.added, 4);
  const auto second = import(b);
  // Same day, no time, same name, value within 0.0001: already there; the units are not compared
  // (80 lb converts to kg, so that weight differs and is added).
  EXPECT_EQ(second.alreadyThere, 1);
  EXPECT_EQ(second.added, 5);
  EXPECT_EQ(second.added + second.alreadyThere, static_cast<std::int64_t>(second.log.readings.size()));
  // The count kept is of readings stored, five, not of the six found in the file.
  EXPECT_EQ(lib.value("SELECT readings FROM manual_imports WHERE file = 'b.csv'"), "5");
  // Importing the first again changes nothing for the second.
  EXPECT_EQ(import(a).added, 4);
  // The pulse of 60.00005 skipped earlier does not come back when the first file's rows are
  // replaced.
  EXPECT_EQ(rows("b.csv"), 5);
}

TEST_F(MeasurementLogImportTest, ALogWithoutReadingsRemovesTheEarlierRows) {
  const auto file = lib.write("log.csv", "Date;Weight\n1.3.2024;80\n");
  EXPECT_EQ(import(file).added, 1);
  lib.write("log.csv", "Date;Weight\n1.3.2024;\n");
  const auto outcome = import(file);
  EXPECT_EQ(outcome.added, 0);
  // The import's own row stays, with zero readings, while the measurement from the earlier content
  // goes.
  EXPECT_EQ(rows("log.csv"), 0);
  EXPECT_EQ(lib.value("SELECT readings FROM manual_imports WHERE file = 'log.csv'"), "0");
  EXPECT_EQ(lib.value("SELECT summary FROM manual_imports WHERE file = 'log.csv'"),
            "Table “log” with the columns Date, Weight; 1 dated row (2024-03-01). No values have been "
            "entered under "
            "Weight — there is nothing to import yet.");
}

TEST_F(MeasurementLogImportTest, FailuresLeaveTheTablesAsTheyWere) {
  const auto file = lib.write("log.csv", "Date;Weight\n1.3.2024;80\n2.3.2024;81\n");
  ASSERT_EQ(import(file).added, 2);
  // The ids are included so that rows deleted and inserted again under new ids would show, even
  // with equal values.
  const auto before = lib.value("SELECT group_concat(id || ':' || value) FROM manual_measurements");
  const auto imported = lib.value("SELECT imported_at FROM manual_imports");

  // An inspection error ends the import before anything is written.
  EXPECT_THROW(import(lib.write("log.xls", "x")), Spreadsheet::ReadError);
  EXPECT_THROW(import(lib.root() / "missing.csv"), Error);

  // A database error midway rolls the whole import back.
  library.db().execute(
      "CREATE TRIGGER refuse AFTER INSERT ON manual_measurements WHEN NEW.value > 80.5 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // The reading of 80 passes the trigger and 81 is refused, so the error comes after a row has
  // already been written.
  EXPECT_THROW(import(file), DatabaseError);
  EXPECT_EQ(lib.value("SELECT group_concat(id || ':' || value) FROM manual_measurements"), before);
  EXPECT_EQ(lib.value("SELECT imported_at FROM manual_imports"), imported);
}

TEST(MeasurementLogCanInspectTest, WorkbooksOnly) {
  for (const char* yes : {"Log.xlsx", "log.XLSX", "Tlak.numbers", "Logs/a b.Numbers"})
    EXPECT_TRUE(TableImport::canInspect(yes)) << yes;
  // The last extension decides: a bare xlsx has none, .xlsx is a hidden file's name without one,
  // and log.xlsx.txt ends in another. A CSV is refused here although the import takes it.
  for (const char* no : {"log.csv", "log.xls", "log", "xlsx", ".xlsx", "log.xlsx.txt"})
    EXPECT_FALSE(TableImport::canInspect(no)) << no;
}

}  // namespace
}  // namespace orvane
