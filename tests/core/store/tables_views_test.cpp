/*
 * Checks the library schema through SQL: constraints, cascading deletes, full-text search and the
 * views that combine the tables. Each test gets a freshly migrated database in its own folder,
 * inserts rows and compares what a query or view returns. Several view tests mix rows that must
 * appear with near misses that must not, so a line absent from the expected result matters as much
 * as one that is there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/store/database.h"
#include "core/store/schema.h"
#include "tests/core/store/store_fixtures.h"

namespace orvane {
namespace {

using fixtures::addDocument;

class LibraryTables : public ::testing::Test {
 protected:
  fixtures::TempFolder folder;
  // Declared after folder, so the database is opened inside it and this pointer is released before
  // the folder is destroyed.
  std::shared_ptr<Database> db = fixtures::openMigrated(folder / "health.sqlite");

  std::vector<std::string> texts(const std::string& sql, const std::string& column,
                                 const SQLParams& params = {}) {
    std::vector<std::string> out;
    for (const auto& row : db->query(sql, params)) out.push_back(row.string(column).value_or("NULL"));
    return out;
  }
};

TEST_F(LibraryTables, DeletingADocumentCascadesExceptToSearch) {
  const std::string d = "0123456789abcdef";
  fixtures::fillDocumentTables(*db, d);
  db->run("DELETE FROM documents WHERE id = ?", {d});
  for (const char* t :
       {"pages", "dates", "events", "observations", "conditions", "medications", "procedures", "checkups"}) {
    EXPECT_EQ(db->scalar(std::string("SELECT count(*) FROM ") + t), 0) << t;
  }
  // A full-text table is virtual and cannot carry a foreign key, so its row outlives the document.
  // Whoever deletes a document has to clear its search rows separately.
  EXPECT_EQ(db->scalar("SELECT count(*) FROM search"), 1);
}

TEST_F(LibraryTables, ConstraintsRefuseBadRows) {
  addDocument(*db, "aaaaaaaaaaaaaaaa");
  db->run("INSERT INTO pages(doc_id, page) VALUES ('aaaaaaaaaaaaaaaa', 1)");
  // Key 7 is needed twice below: a second sample with it is refused although type and date differ,
  // and the meal rows refer to it.
  db->run("INSERT INTO health_samples(key, type, start_at) VALUES (7, 't', '2024')");
  const char* refused[] = {
      "INSERT INTO pages(doc_id, page) VALUES ('ffffffffffffffff', 1)",  // no such document
      "INSERT INTO pages(doc_id, page) VALUES ('aaaaaaaaaaaaaaaa', 1)",  // same page twice
      "INSERT INTO health_samples(key, type, start_at) VALUES (7, 'u', '2025')",
      "INSERT INTO health_glucose_meals VALUES (7, 'lunch')",
  };
  for (const char* sql : refused) {
    try {
      db->run(sql);
      ADD_FAILURE() << sql;
    } catch (const DatabaseError& e) {
      // The statements are valid SQL and prepare without error; the constraint is broken only when
      // they run.
      EXPECT_EQ(e.kind(), DatabaseError::Kind::step) << sql;
      EXPECT_NE(e.message().find("constraint failed"), std::string::npos) << e.what();
    }
  }
  // The same key with an accepted meal value goes in, which shows that 'lunch' was refused for its
  // value.
  db->run("INSERT INTO health_glucose_meals VALUES (7, 'before_meal')");
}

TEST_F(LibraryTables, FullTextIgnoresAccentsAndCase) {
  db->run(
      "INSERT INTO search(doc_id, page, lang, text) VALUES ('a', 1, 'sk', 'Kardiológia: vyšetrenie srdca')");
  db->run("INSERT INTO search(doc_id, page, lang, text) VALUES ('b', 1, 'en', 'Cafe visit')");
  // Folding applies to the stored text and to the query alike, so plain, accented and upper-case
  // spellings all meet. The last one is a quoted phrase in full-text syntax. The "café" check
  // below goes the other way, from an accented query to plain text.
  for (const char* q : {"kardiologia", "KARDIOLÓGIA", "vysetrenie", "\"VYŠETRENIE\""}) {
    EXPECT_EQ(texts("SELECT doc_id FROM search WHERE search MATCH ?", "doc_id", {q}),
              (std::vector<std::string>{"a"}))
        << q;
  }
  EXPECT_EQ(texts("SELECT doc_id FROM search WHERE search MATCH ?", "doc_id", {"café"}),
            (std::vector<std::string>{"b"}));
  // Only the text column is searched.
  EXPECT_EQ(db->scalar("SELECT count(*) FROM search WHERE search MATCH 'sk'"), 0);
}

// ---- views ----

TEST_F(LibraryTables, ViewsHaveTheirColumnsInOrder) {
  // table_info lists a view's columns in their declared order, so this also catches a column that
  // moved, which would shift the results of a SELECT * read by position.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"timeline", {"date", "kind", "title", "summary", "doc_id", "page", "path"}},
      {"labs",
       {"date", "name", "value_num", "value_text", "unit", "value_norm", "unit_norm", "ref_range", "flag",
        "category", "page", "doc_id", "path", "document"}},
      {"measurements",
       {"date", "name", "value", "unit", "source", "detail", "doc_id", "page", "flag", "value_text",
        "ref_range", "at", "metadata", "unit_original", "value_original", "doc_date", "health_sample_key",
        "glucose_meal_time"}},
      {"health_daily_named", {"date", "name", "value", "min", "max", "count", "unit", "type"}},
      {"translations", {"doc_id", "page", "path", "doc_date", "language", "text_original", "text_en"}},
  };
  for (const auto& [view, columns] : cases) {
    EXPECT_EQ(texts(std::string("PRAGMA table_info(") + view + ")", "name"), columns) << view;
  }
}

TEST_F(LibraryTables, TimelineTakesDatedRowsOfIncludedDocuments) {
  addDocument(*db, "aaaaaaaaaaaaaaaa");
  addDocument(*db, "bbbbbbbbbbbbbbbb", "ignored");
  // Five kinds of row must stay out: an event or imaging study without a date, an event of an
  // ignored document, a date of kind 'birth', and the plain heart rate sample, unlike the high
  // heart rate event beside it.
  db->execute(R"SQL(
    INSERT INTO events(doc_id, date, title, summary, page_start) VALUES
      ('aaaaaaaaaaaaaaaa', '2024-02-01', 'Visit', 'seen', 2),
      ('aaaaaaaaaaaaaaaa', NULL, 'Undated', NULL, 1),
      ('bbbbbbbbbbbbbbbb', '2024-02-02', 'Ignored visit', NULL, 1);
    INSERT INTO dates(doc_id, page, date, kind, description) VALUES
      ('aaaaaaaaaaaaaaaa', 1, '2024-01', 'report', 'Report date'),
      ('aaaaaaaaaaaaaaaa', 1, '1970-05-05', 'birth', 'Born');
    INSERT INTO imaging_studies(id, path, modality, study_date, title, description) VALUES
      ('s1', 'MRI knee', 'MR', '2023-03-03', NULL, 'KNEE^LEFT'),
      ('s2', 'Undated', 'CT', NULL, 'CT', NULL);
    INSERT INTO health_ecg(file, recorded_at, classification, device) VALUES
      ('e1.csv', '2024-04-04T10:00:00+02:00', NULL, 'Watch');
    INSERT INTO health_types(type, name) VALUES
      ('HKCategoryTypeIdentifierHighHeartRateEvent', 'High heart rate'),
      ('HKQuantityTypeIdentifierHeartRate', 'Heart rate');
    INSERT INTO health_samples(key, type, source, start_at, value_num) VALUES
      (1, 'HKCategoryTypeIdentifierHighHeartRateEvent', 'Watch', '2024-05-05T01:00:00+02:00', NULL),
      (2, 'HKQuantityTypeIdentifierHeartRate', 'Watch', '2024-05-05T01:00:00+02:00', 70);
  )SQL");
  const auto lines = fixtures::rowLines(db->query("SELECT * FROM timeline ORDER BY date"),
                                        {"date", "kind", "title", "summary", "doc_id", "page", "path"});
  // The knee study has no title, so its description stands in, and an ECG without a classification
  // reads as "recorded". Timestamps are cut to their local day: 2024-05-05T01:00:00+02:00 stays
  // 2024-05-05, although it is still 2024-05-04 in UTC. The partial date 2024-01 is kept as it is
  // and sorts as text before 2024-02-01.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2023-03-03|imaging|KNEE^LEFT|-|-|-|MRI knee",
                       "2024-01|report|Report date|-|aaaaaaaaaaaaaaaa|1|docs/aaaaaaaaaaaaaaaa.pdf",
                       "2024-02-01|event|Visit|seen|aaaaaaaaaaaaaaaa|2|docs/aaaaaaaaaaaaaaaa.pdf",
                       "2024-04-04|apple_health|ECG: recorded|Watch|-|-|-",
                       "2024-05-05|apple_health|High heart rate|Watch|-|-|-",
                   }));
}

TEST_F(LibraryTables, TimelineShowsEachCheckupOnceFromItsNewestValidNotice) {
  addDocument(*db, "aaaaaaaaaaaaaaaa");
  addDocument(*db, "bbbbbbbbbbbbbbbb");
  addDocument(*db, "cccccccccccccccc", "ignored");
  // Notices are grouped by name regardless of case, and the latest last_date wins among the valid
  // ones. For the dentist, 2026-01 is not a full date, an interval of 0 months is no interval, and
  // the 2028 notice belongs to an ignored document. That leaves 2024-03-01 and 2025-01-10, so the
  // second document's notice is shown, in its own spelling.
  db->execute(R"SQL(
    INSERT INTO checkups(doc_id, page, name, interval_months, interval_text, last_date) VALUES
      ('aaaaaaaaaaaaaaaa', 1, 'Dentist', 12, 'Every year', '2024-03-01'),
      ('bbbbbbbbbbbbbbbb', 2, 'dentist', 6, NULL, '2025-01-10'),
      ('aaaaaaaaaaaaaaaa', 1, 'DENTIST', 12, NULL, '2026-01'),
      ('aaaaaaaaaaaaaaaa', 1, 'Dentist', 0, NULL, '2027-01-01'),
      ('cccccccccccccccc', 1, 'Dentist', 12, NULL, '2028-01-01'),
      ('cccccccccccccccc', 1, 'Urologist', 24, NULL, '2028-01-01'),
      ('aaaaaaaaaaaaaaaa', 3, 'Urologist', 24, 'Every 2 years', '2023-06-15');
  )SQL");
  const auto rows = db->query("SELECT * FROM timeline WHERE kind = 'checkup_due' ORDER BY date");
  ASSERT_EQ(rows.size(), 2u);
  // The due date is the last date plus the interval: 2023-06-15 and 24 months give 2025-06-15, and
  // 2025-01-10 and 6 months give 2025-07-10. A notice without interval_text has only the last
  // check-up in its summary.
  EXPECT_EQ(rows[0].string("date"), "2025-06-15");
  EXPECT_EQ(rows[0].string("title"), "Urologist check-up due");
  EXPECT_EQ(rows[0].string("summary"), "Every 2 years · last check-up 2023-06-15");
  EXPECT_EQ(rows[0].int64("page"), 3);
  EXPECT_EQ(rows[1].string("date"), "2025-07-10");
  EXPECT_EQ(rows[1].string("title"), "dentist check-up due");
  EXPECT_EQ(rows[1].string("summary"), "last check-up 2025-01-10");
  EXPECT_EQ(rows[1].string("doc_id"), "bbbbbbbbbbbbbbbb");

  // On equal last dates the most recently inserted notice wins.
  db->run(
      "INSERT INTO checkups(doc_id, name, interval_months, last_date) "
      "VALUES ('aaaaaaaaaaaaaaaa', 'Dentist', 24, '2025-01-10')");
  // The pattern matches both spellings and still finds one row, so the new notice replaced the old
  // one: 2025-01-10 plus 24 months.
  EXPECT_EQ(texts("SELECT date FROM timeline WHERE title LIKE '%entist%'", "date"),
            (std::vector<std::string>{"2027-01-10"}));
}

// The title says "check-up" once, whether or not the notice's name already does.
TEST_F(LibraryTables, TimelineNamesACheckupOnce) {
  addDocument(*db, "aaaaaaaaaaaaaaaa");
  // Only the end of the name counts. After trailing spaces are dropped, a name ending in
  // "check-up" or "checkup", in either case, gets just "due". "Check-ups of the heart" contains
  // the word but does not end with it, so the full suffix is added.
  const std::pair<const char*, const char*> cases[] = {
      {"Dentist", "Dentist check-up due"},
      {"Preventive check-up", "Preventive check-up due"},
      {"Dental Check-up ", "Dental Check-up due"},
      {"Eye checkup", "Eye checkup due"},
      {"Check-ups of the heart", "Check-ups of the heart check-up due"},
  };
  for (const auto& [name, title] : cases) {
    db->execute("DELETE FROM checkups");
    db->run(
        "INSERT INTO checkups(doc_id, name, interval_months, last_date) "
        "VALUES ('aaaaaaaaaaaaaaaa', ?, 12, '2025-01-10')",
        {std::string(name)});
    EXPECT_EQ(texts("SELECT title FROM timeline WHERE kind = 'checkup_due'", "title"),
              (std::vector<std::string>{title}))
        << name;
  }
}

TEST_F(LibraryTables, LabsAndMeasurementsLeaveOutExcludedDocuments) {
  addDocument(*db, "aaaaaaaaaaaaaaaa", "processed", "Blood test");
  for (const char* status : {"missing", "ignored", "duplicate"}) {
    // The id repeats the first letter of the status 16 times, as in "mmmmmmmmmmmmmmmm" for
    // missing. This works because the three statuses start with different letters.
    addDocument(*db, std::string(16, status[0]), status);
    db->run("INSERT INTO observations(doc_id, name, value_num) VALUES (?, 'LDL', 1)",
            {std::string(16, status[0])});
  }
  db->execute(R"SQL(
    INSERT INTO observations(doc_id, page, date, category, name, value_num, unit, value_norm, unit_norm, flag) VALUES
      ('aaaaaaaaaaaaaaaa', 2, '2024-01-01', 'lab', 'LDL cholesterol', 120, 'mg/dL', 3.1, 'mmol/L', 'high');
    INSERT INTO observations(doc_id, date, name, value_text) VALUES
      ('aaaaaaaaaaaaaaaa', '2024-01-01', 'Urine colour', 'yellow');
  )SQL");
  EXPECT_EQ(texts("SELECT document FROM labs", "document"),
            (std::vector<std::string>{"Blood test", "Blood test"}));

  const auto rows = db->query("SELECT * FROM measurements ORDER BY name");
  ASSERT_EQ(rows.size(), 2u);
  // The normalized value and unit take precedence, so 120 mg/dL is listed as 3.1 mmol/L, with the
  // figures as written kept in the _original columns.
  EXPECT_EQ(rows[0].real("value"), 3.1);
  EXPECT_EQ(rows[0].string("unit"), "mmol/L");
  EXPECT_EQ(rows[0].string("unit_original"), "mg/dL");
  EXPECT_EQ(rows[0].real("value_original"), 120.0);
  EXPECT_EQ(rows[0].string("source"), "document");
  EXPECT_EQ(rows[0].string("detail"), "Blood test");
  EXPECT_EQ(rows[0].string("doc_date"), "2024-05-01");
  // A result that is only text still gets a row; its number stays NULL rather than becoming 0.
  EXPECT_TRUE(rows[1]["value"].isNull());
  EXPECT_EQ(rows[1].string("value_text"), "yellow");
}

TEST_F(LibraryTables, MeasurementsMergeAppleHealthAndLogs) {
  // The measurement column decides which table feeds a type: 'sample' types come from
  // health_samples, 'daily' ones from health_daily. The daily weight row is therefore left out, or
  // 80.5 kg would be listed twice for one day. Sample 14 has no value and is dropped as well.
  db->execute(R"SQL(
    INSERT INTO health_types(type, name, measurement) VALUES
      ('HKQuantityTypeIdentifierBloodGlucose', 'Blood glucose', 'sample'),
      ('HKQuantityTypeIdentifierBodyMass', 'Weight', 'sample'),
      ('HKQuantityTypeIdentifierStepCount', 'Steps', 'daily');
    INSERT INTO health_samples(key, type, source, start_at, value_num, unit, metadata) VALUES
      (11, 'HKQuantityTypeIdentifierBloodGlucose', 'Meter', '2024-01-02T07:30:00+01:00', 5.4, 'mmol/L', '{}'),
      (12, 'HKQuantityTypeIdentifierBloodGlucose', 'Meter', '2024-01-03T07:30:00+01:00', 5.9, 'mmol/L', NULL),
      (13, 'HKQuantityTypeIdentifierBodyMass', 'Scale', '2024-01-02T07:00:00+01:00', 80.5, 'kg', NULL),
      (14, 'HKQuantityTypeIdentifierBodyMass', 'Scale', '2024-01-04T07:00:00+01:00', NULL, 'kg', NULL);
    INSERT INTO health_glucose_meals VALUES (11, 'fasting'), (13, 'after_meal');
    INSERT INTO health_daily(date, type, value, unit) VALUES
      ('2024-01-02', 'HKQuantityTypeIdentifierStepCount', 9000, 'count'),
      ('2024-01-02', 'HKQuantityTypeIdentifierBodyMass', 80.5, 'kg');
    INSERT INTO manual_measurements(date, at, name, value, unit, source_file) VALUES
      ('2024-01-05', '08:00', 'Blood pressure systolic', 120, 'mmHg', 'bp.xlsx');
  )SQL");
  const auto rows = db->query("SELECT * FROM measurements ORDER BY date, name");
  const auto lines = fixtures::rowLines(
      rows, {"date", "name", "value", "source", "detail", "at", "health_sample_key", "glucose_meal_time"});
  // Only blood glucose carries a sample key and a meal time. Sample 13 is a weight, so it shows
  // neither, although a meal row exists for it. Sample 12 has a key but no meal row, which leaves
  // just the last field empty.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2024-01-02|Blood glucose|5.4|apple_health|Meter|2024-01-02T07:30:00+01:00|11|fasting",
                       "2024-01-02|Steps|9000.0|apple_health_daily|daily average|-|-|-",
                       "2024-01-02|Weight|80.5|apple_health|Scale|2024-01-02T07:00:00+01:00|-|-",
                       "2024-01-03|Blood glucose|5.9|apple_health|Meter|2024-01-03T07:30:00+01:00|12|-",
                       "2024-01-05|Blood pressure systolic|120.0|manual_log|bp.xlsx|08:00|-|-",
                   }));
  EXPECT_EQ(rows[0].string("metadata"), "{}");

  // Daily rows of types without a name row are not shown.
  db->run("INSERT INTO health_daily(date, type, value) VALUES ('2024-01-02', 'Unknown', 1)");
  // Weight appears here although measurements left its daily row out: this view asks only for a
  // named type and does not look at the measurement column.
  EXPECT_EQ(texts("SELECT name FROM health_daily_named ORDER BY name", "name"),
            (std::vector<std::string>{"Steps", "Weight"}));
}

TEST_F(LibraryTables, TranslationsFallBackToTheOriginalForEveryDocument) {
  addDocument(*db, "aaaaaaaaaaaaaaaa");
  addDocument(*db, "mmmmmmmmmmmmmmmm", "missing");
  // Unlike labs and measurements, this view keeps pages of a document marked missing. Pages
  // without an English text show the original one instead, so text_en is filled in all three rows.
  db->execute(R"SQL(
    INSERT INTO pages(doc_id, page, language, text_original, text_en) VALUES
      ('aaaaaaaaaaaaaaaa', 1, 'sk', 'Tlak v norme', 'Pressure normal'),
      ('aaaaaaaaaaaaaaaa', 2, 'en', 'Already English', NULL),
      ('mmmmmmmmmmmmmmmm', 1, 'en', 'Missing file text', NULL);
  )SQL");
  EXPECT_EQ(texts("SELECT text_en FROM translations ORDER BY doc_id, page", "text_en"),
            (std::vector<std::string>{"Pressure normal", "Already English", "Missing file text"}));
}

}  // namespace
}  // namespace orvane
