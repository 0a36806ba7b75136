/*
 * Runs Schema against real SQLite files in temporary folders and checks what the files hold
 * afterwards. Three kinds of start are covered: a new file, a file built by makeLegacyFile and
 * stamped with an old user_version, and an already migrated file with an index, table or trigger
 * dropped. Schema::migrate then has to bring the file to the full layout, and schemaSnapshot taken
 * before and after shows whether a file was completed, left alone or rolled back. The last tests
 * and part of the search test read EXPLAIN QUERY PLAN output through mentionsName, so they depend
 * on the planner's choice of index and not on timing.
 */
#include "core/store/schema.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "core/store/database.h"
#include "tests/core/store/store_fixtures.h"

namespace orvane {
namespace {

using fixtures::TempFolder;

// Whether a query plan names the index as a word of its own, however SQLite words the rest.
bool mentionsName(const std::string& plan, const std::string& name) {
  // An underscore counts as part of a name, so "health_samples" is not found inside
  // "health_samples_type". The cast matters because isalnum is undefined for a negative char,
  // which a UTF-8 byte can be.
  const auto partOfName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // The search resumes one character after each rejected hit, so a longer name that contains the
  // wanted one does not hide a later match that stands alone.
  for (std::size_t at = plan.find(name); at != std::string::npos; at = plan.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !partOfName(plan[at - 1])) && (end == plan.size() || !partOfName(plan[end]))) return true;
  }
  return false;
}

// These are checked as a subset, so other tables may exist beside them. The full-text table
// "search" is checked apart from this list, and tables such as birth_years and
// health_sample_counts have tests of their own.
const std::set<std::string> kTables = {
    "documents",      "pages",           "dates",           "events",
    "observations",   "conditions",      "medications",     "procedures",
    "checkups",       "imaging_studies", "health_samples",  "health_glucose_meals",
    "health_daily",   "health_types",    "health_workouts", "health_ecg",
    "health_profile", "health_imports",  "file_cache",      "manual_measurements",
    "manual_imports"};
// Also checked as a subset: a new index does not break the test until it is listed here, while
// removing or renaming a listed one does.
const std::set<std::string> kIndexes = {"documents_date",
                                        "documents_status",
                                        "documents_path",
                                        "documents_duplicate_of",
                                        "dates_date",
                                        "dates_doc_id",
                                        "dates_birth_year",
                                        "events_doc_id",
                                        "observations_name",
                                        "observations_doc_id",
                                        "observations_category_date",
                                        "conditions_doc_id",
                                        "medications_doc_id",
                                        "procedures_doc_id",
                                        "checkups_doc_id",
                                        "health_samples_type",
                                        "health_daily_type",
                                        "manual_measurements_name",
                                        "manual_measurements_source",
                                        "search_doc_id"};
// Compared for equality, unlike the tables and indexes, so adding a view to the schema means
// adding it here. The equality also shows that an upgrade leaves no outdated view behind.
const std::set<std::string> kViews = {"timeline", "labs", "measurements", "health_daily_named",
                                      "translations"};

// The filter drops SQLite's own objects, such as the automatic indexes behind UNIQUE and PRIMARY
// KEY. The type is the word sqlite_master uses: "table", "index" or "view".
std::set<std::string> namesOf(Database& db, const std::string& type) {
  std::set<std::string> names;
  for (const auto& row :
       db.query("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type})) {
    names.insert(*row.string("name"));
  }
  return names;
}

std::vector<std::string> columnsOf(Database& db, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& row : db.query("PRAGMA table_info(" + table + ")")) names.push_back(*row.string("name"));
  return names;
}

// Joins type, name and SQL of every object into one string, sorted so that creation order does not
// matter. Triggers are included, but rows and user_version are not. The sql column is NULL for
// automatic indexes, hence the empty fallback.
std::string schemaSnapshot(Database& db) {
  std::string all;
  for (const auto& row : db.query("SELECT type, name, sql FROM sqlite_master ORDER BY type, name")) {
    all += row.string("type").value_or("") + " " + row.string("name").value_or("") + " " +
           row.string("sql").value_or("") + "\n";
  }
  return all;
}

std::string journalMode(Database& db) {
  return *db.query("PRAGMA journal_mode")[0].string("journal_mode");
}

TEST(Schema, NewFileGetsEveryObjectAtVersion8InDeleteMode) {
  TempFolder folder;
  auto db = Database::open(folder / "health.sqlite", false);
  // A new SQLite file starts in delete mode, so without this switch the later check for "delete"
  // would pass even if migrate never touched the mode.
  db->execute("PRAGMA journal_mode = WAL;");
  Schema::migrate(*db);

  EXPECT_EQ(db->scalar("PRAGMA user_version"), Schema::version);
  EXPECT_EQ(journalMode(*db), "delete");
  auto tables = namesOf(*db, "table");
  for (const auto& t : kTables) EXPECT_TRUE(tables.count(t)) << t;
  EXPECT_TRUE(tables.count("search"));
  for (const auto& i : kIndexes) EXPECT_TRUE(namesOf(*db, "index").count(i)) << i;
  EXPECT_EQ(namesOf(*db, "view"), kViews);
  // The tokenizer settings appear only in the stored CREATE statement, so the text itself is
  // searched for them.
  const auto search = db->query("SELECT sql FROM sqlite_master WHERE name = 'search'")[0].string("sql");
  EXPECT_NE(search->find("unicode61 remove_diacritics 2"), std::string::npos);
  EXPECT_EQ(columnsOf(*db, "search"), (std::vector<std::string>{"doc_id", "page", "lang", "text"}));

  // New files have the later columns at their places, not at the end.
  const auto documents = columnsOf(*db, "documents");
  // An ASSERT and not an EXPECT, because the lines below index into the vector and must not run on
  // a shorter one. The 26 are the 24 columns of makeLegacyFile plus duplicate_of and about_other.
  ASSERT_EQ(documents.size(), 26u);
  EXPECT_EQ(documents[8], "duplicate_of");
  EXPECT_EQ(documents[9], "about_other");
  EXPECT_EQ(columnsOf(*db, "imaging_studies")[4], "title");

  // The script changes nothing on a complete file.
  const auto before = schemaSnapshot(*db);
  // Running the script again has to be harmless, which requires each statement in it to cope with
  // objects that already exist.
  db->execute(Schema::ddl());
  EXPECT_EQ(schemaSnapshot(*db), before);
}

// The counterpart of the upgrade tests: migrate moves a new or older file to delete mode, but a
// file already at the current version keeps the mode it was given.
TEST(Schema, CurrentFileKeepsItsJournalMode) {
  TempFolder folder;
  {
    // The inner scope closes this connection before the file is opened again. Write-ahead mode is
    // stored in the file, so the second connection finds it still set.
    auto db = fixtures::openMigrated(folder / "health.sqlite");
    db->execute("PRAGMA journal_mode = WAL;");
  }
  auto db = Database::open(folder / "health.sqlite", false);
  const auto before = schemaSnapshot(*db);
  Schema::migrate(*db);
  EXPECT_EQ(journalMode(*db), "wal");
  EXPECT_EQ(schemaSnapshot(*db), before);
}

// Dropping an index leaves user_version as it was, so migrate cannot stop at a matching version
// number; it also has to notice the missing index. Each index gets a fresh folder, so just one is
// absent at a time.
TEST(Schema, CurrentFileWithoutALookupIndexGainsIt) {
  for (const char* index : {"search_doc_id", "dates_birth_year", "observations_category_date"}) {
    TempFolder folder;
    auto db = fixtures::openMigrated(folder / "health.sqlite");
    const auto complete = schemaSnapshot(*db);
    db->execute(std::string("DROP INDEX ") + index + ";");
    Schema::migrate(*db);
    EXPECT_EQ(schemaSnapshot(*db), complete) << index;
  }
}

// An older library: the document and imaging tables without their later columns, Apple Health
// values in their old forms, an old view and a table of its own, in write-ahead mode.
void makeLegacyFile(Database& db, int64_t version, bool withImaging = true) {
  // Set so that a later "delete" proves migrate switched the mode.
  db.execute("PRAGMA journal_mode = WAL;");
  // The rows are chosen for the data repairs. Walking steadiness is stored once as a fraction
  // (0.85) and once as a percentage (85), both labelled '%', to show that only the fraction is
  // scaled. The second daily row pairs the value 90 with a min of 0.5, which must stay 0.5. The
  // body mass rows carry the plain "kg/m2" spelling in all three tables that have a unit.
  db.execute(R"SQL(
    CREATE TABLE documents (id TEXT PRIMARY KEY, sha256 TEXT NOT NULL, path TEXT NOT NULL, filename TEXT NOT NULL,
      file_type TEXT NOT NULL, byte_size INTEGER, page_count INTEGER, status TEXT NOT NULL, status_detail TEXT,
      language TEXT, title TEXT, document_type TEXT, specialty TEXT, provider TEXT, facility TEXT, doc_date TEXT,
      doc_date_source TEXT, summary_en TEXT, tags TEXT, notes TEXT, model TEXT, processed_at TEXT,
      added_at TEXT NOT NULL, file_modified_at TEXT);
    INSERT INTO documents(id, sha256, path, filename, file_type, status, added_at)
      VALUES ('aaaaaaaaaaaaaaaa', 'aa', 'a.pdf', 'a.pdf', 'pdf', 'processed', '2020-01-01T00:00:00Z');
    CREATE TABLE health_samples (id INTEGER PRIMARY KEY, key INTEGER NOT NULL UNIQUE, type TEXT NOT NULL,
      source TEXT, start_at TEXT NOT NULL, end_at TEXT, value_num REAL, value_text TEXT, unit TEXT,
      metadata TEXT, import_id INTEGER);
    INSERT INTO health_samples(key, type, start_at, value_num, unit) VALUES
      (1, 'HKQuantityTypeIdentifierAppleWalkingSteadiness', '2024-01-01T08:00:00+01:00', 0.85, '%'),
      (2, 'HKQuantityTypeIdentifierAppleWalkingSteadiness', '2024-01-02T08:00:00+01:00', 85, '%'),
      (3, 'HKQuantityTypeIdentifierBodyMassIndex', '2024-01-03T08:00:00+01:00', 22.5, 'kg/m2');
    CREATE TABLE health_daily (date TEXT NOT NULL, type TEXT NOT NULL, value REAL, min REAL, max REAL,
      count INTEGER, unit TEXT, PRIMARY KEY (date, type));
    INSERT INTO health_daily VALUES
      ('2024-01-01', 'HKQuantityTypeIdentifierAppleWalkingSteadiness', 0.9, 0.8, 0.95, 2, '%'),
      ('2024-01-02', 'HKQuantityTypeIdentifierAppleWalkingSteadiness', 90, 0.5, 95, 2, '%'),
      ('2024-01-03', 'HKQuantityTypeIdentifierBodyMassIndex', 22.5, 22.5, 22.5, 1, 'kg/m2');
    CREATE TABLE health_types (type TEXT PRIMARY KEY, name TEXT NOT NULL, kind TEXT, measurement TEXT,
      unit TEXT, sample_count INTEGER, first_date TEXT, last_date TEXT);
    INSERT INTO health_types(type, name, unit) VALUES ('HKQuantityTypeIdentifierBodyMassIndex', 'BMI', 'kg/m2');
    CREATE TABLE my_own_notes (x TEXT);
    INSERT INTO my_own_notes VALUES ('kept');
    CREATE VIEW timeline AS SELECT 'old' AS marker;
  )SQL");
  // Left out on request, so that a test can see migrate create the table instead of extending it.
  if (withImaging) {
    db.execute(
        "CREATE TABLE imaging_studies (id TEXT PRIMARY KEY, path TEXT NOT NULL, modality TEXT, study_date "
        "TEXT,"
        " description TEXT, body_part TEXT, institution TEXT, series_count INTEGER, image_count INTEGER,"
        " detail_json TEXT);"
        "INSERT INTO imaging_studies(id, path) VALUES ('s1', 'MRI');");
  }
  // The tables are the same for every version; only this number tells migrate which data repairs
  // are still due.
  db.execute("PRAGMA user_version = " + std::to_string(version) + ";");
}

// Sorting by key puts the sample that began as 0.85 first and the one that was 85 from the start
// second.
std::vector<double> steadinessSamples(Database& db) {
  std::vector<double> values;
  for (const auto& row :
       db.query("SELECT value_num FROM health_samples WHERE type LIKE '%Steadiness' ORDER BY key"))
    values.push_back(*row.real("value_num"));
  return values;
}

// One starting version and the data repairs expected from it. The layout checks need no flag,
// since they hold for every case.
struct UpgradeCase {
  int64_t from;
  bool samplesDropped;
  bool steadinessScaled;
  bool unitRepaired;
};

class SchemaUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

// Layout and data are checked separately. Every case, even version 10, must gain the missing
// columns and the current views, because the old tables lack them whatever the version says. What
// happens to the rows depends on the case's flags.
TEST_P(SchemaUpgrade, BringsAnOlderFileToTheCurrentLayout) {
  const auto c = GetParam();
  TempFolder folder;
  auto db = Database::open(folder / "health.sqlite", false);
  makeLegacyFile(*db, c.from);
  Schema::migrate(*db);

  EXPECT_EQ(db->scalar("PRAGMA user_version"), Schema::version);
  EXPECT_EQ(journalMode(*db), "delete");
  EXPECT_EQ(namesOf(*db, "view"), kViews);
  EXPECT_EQ(columnsOf(*db, "timeline").front(), "date");
  // A table the schema does not know has to survive the upgrade with its row.
  EXPECT_EQ(db->scalar("SELECT count(*) FROM my_own_notes"), 1);

  // The later columns are appended, NULL in existing rows.
  const auto documents = columnsOf(*db, "documents");
  ASSERT_EQ(documents.size(), 26u);
  // ALTER TABLE can only add a column at the end, so here they take positions 24 and 25, against 8
  // and 9 in a new file. Code reading documents must therefore go by column name, not by position.
  EXPECT_EQ(documents[24], "duplicate_of");
  EXPECT_EQ(documents[25], "about_other");
  const auto doc = db->query("SELECT * FROM documents");
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0].columns().back(), "about_other");
  EXPECT_TRUE(doc[0]["duplicate_of"].isNull());
  EXPECT_TRUE(doc[0]["about_other"].isNull());
  EXPECT_EQ(columnsOf(*db, "imaging_studies").back(), "title");
  EXPECT_EQ(db->query("SELECT title FROM imaging_studies")[0]["title"], SQLValue());

  // From versions 0 to 2 the samples are emptied, while the daily rows are kept and repaired, so
  // those are checked in every case.
  if (c.samplesDropped) {
    EXPECT_EQ(db->scalar("SELECT count(*) FROM health_samples"), 0);
  } else {
    // With scaling, 0.85 becomes 85 and the sample already at 85 stays, giving {85, 85}. Scaling
    // both would give 8500 for the second.
    EXPECT_EQ(steadinessSamples(*db),
              c.steadinessScaled ? (std::vector<double>{85, 85}) : (std::vector<double>{0.85, 85}));
  }
  // Daily rows are scaled in value, min and max only where the value was a fraction.
  const auto daily =
      db->query("SELECT value, min, max FROM health_daily WHERE type LIKE '%Steadiness' ORDER BY date");
  ASSERT_EQ(daily.size(), 2u);
  // The first row goes from 0.9, 0.8 and 0.95 to 90, 80 and 95. Whether a row is scaled is decided
  // by its value column alone.
  if (c.steadinessScaled) {
    EXPECT_EQ(daily[0].real("value"), 90.0);
    EXPECT_EQ(daily[0].real("min"), 80.0);
    EXPECT_EQ(daily[0].real("max"), 95.0);
  } else {
    EXPECT_EQ(daily[0].real("value"), 0.9);
  }
  // Holds in every case: this row's value is 90, so its min of 0.5 is a true half percent and not
  // a fraction to scale.
  EXPECT_EQ(daily[1].real("min"), 0.5);

  // The repaired spelling ends in a superscript two instead of the digit. It must agree across
  // daily rows, types and samples, the last only where samples remain.
  const std::string unit = c.unitRepaired ? "kg/m\u00b2" : "kg/m2";
  EXPECT_EQ(db->query("SELECT unit FROM health_daily WHERE type LIKE '%BodyMassIndex'")[0].string("unit"),
            unit);
  EXPECT_EQ(db->query("SELECT unit FROM health_types")[0].string("unit"), unit);
  if (!c.samplesDropped) {
    EXPECT_EQ(db->query("SELECT unit FROM health_samples WHERE key = 3")[0].string("unit"), unit);
  }
}

// The flags change at three versions: samples are dropped below 3, steadiness is scaled below 5
// and the unit is repaired below 6. From 6 on the rows stay as they were. The lambda names the
// cases from0, from1 and so on, so each starting version may be listed only once.
INSTANTIATE_TEST_SUITE_P(
    EveryOlderVersion, SchemaUpgrade,
    ::testing::Values(UpgradeCase{0, true, true, true}, UpgradeCase{1, true, true, true},
                      UpgradeCase{2, true, true, true}, UpgradeCase{3, false, true, true},
                      UpgradeCase{4, false, true, true}, UpgradeCase{5, false, false, true},
                      UpgradeCase{6, false, false, false}, UpgradeCase{7, false, false, false},
                      UpgradeCase{8, false, false, false}, UpgradeCase{10, false, false, false}),
    [](const auto& info) { return "from" + std::to_string(info.param.from); });

// A table created by the script gets title at position 4, whereas an existing one gets it appended
// last.
TEST(Schema, FileWithoutImagingTableGetsItWithTitle) {
  TempFolder folder;
  auto db = Database::open(folder / "health.sqlite", false);
  makeLegacyFile(*db, 6, false);
  Schema::migrate(*db);
  EXPECT_EQ(columnsOf(*db, "imaging_studies")[4], "title");
}

TEST(Schema, FailedUpgradeLeavesTheOldFile) {
  TempFolder folder;
  auto db = Database::open(folder / "health.sqlite", false);
  // Version 5 still has the unit repair ahead of it, so an unchanged unit at the end shows that
  // the data was not altered either.
  makeLegacyFile(*db, 5);
  // A documents table without its dated columns makes the script fail after the views were dropped.
  db->execute(
      "ALTER TABLE documents RENAME TO documents_old;"
      "CREATE TABLE documents (id TEXT PRIMARY KEY, status TEXT);");
  // Taken after the documents table was swapped, since that broken layout is what a failed migrate
  // has to give back.
  const auto before = schemaSnapshot(*db);

  // The exception is caught by hand so that its kind and message can be checked. The message shows
  // that migrate stopped at the missing column and not at some other error.
  try {
    Schema::migrate(*db);
    FAIL() << "migrate did not fail";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.kind(), DatabaseError::Kind::step);
    EXPECT_EQ(e.message(), "no such column: doc_date");
  }
  // The version, the schema, the old timeline view and the unit are all as before, so the whole
  // upgrade has to run in one transaction. A depth of 0 shows that it was closed and the
  // connection can be used again.
  EXPECT_EQ(db->scalar("PRAGMA user_version"), 5);
  EXPECT_EQ(schemaSnapshot(*db), before);
  EXPECT_EQ(db->query("SELECT marker FROM timeline")[0].string("marker"), "old");
  EXPECT_EQ(db->query("SELECT unit FROM health_types")[0].string("unit"), "kg/m2");
  EXPECT_EQ(db->transactionDepth(), 0);
  EXPECT_EQ(journalMode(*db), "delete");  // the journal-mode switch is outside the transaction
}

// Separates what clearIndex empties, the document tables with their search rows and the imaging
// studies, from what it must keep: Health data, the file cache and manual measurements. A new
// table belongs in one of the two lists below.
TEST(Schema, ClearIndexEmptiesOnlyTheRebuildableTables) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  fixtures::fillDocumentTables(*db, "0123456789abcdef");
  // Each table that must be kept gets exactly one row, so a count of 1 below shows that nothing
  // was removed and nothing added.
  db->execute(R"SQL(
    INSERT INTO imaging_studies(id, path) VALUES ('s', 'MRI');
    INSERT INTO search(doc_id, page, lang, text) VALUES ('0123456789abcdef', 0, 'meta', 'x');
    INSERT INTO health_samples(key, type, start_at) VALUES (1, 't', '2024');
    INSERT INTO health_glucose_meals VALUES (1, 'fasting');
    INSERT INTO health_daily(date, type) VALUES ('2024-01-01', 't');
    INSERT INTO health_types(type, name) VALUES ('t', 'T');
    INSERT INTO health_workouts(key) VALUES (1);
    INSERT INTO health_ecg(file) VALUES ('e.csv');
    INSERT INTO health_profile VALUES ('ExportDate', '2024');
    INSERT INTO health_imports(file) VALUES ('export.zip');
    INSERT INTO file_cache(path) VALUES ('a.pdf');
    INSERT INTO manual_measurements(date, name, value, source_file) VALUES ('2024-01-01', 'w', 1, 'log.csv');
    INSERT INTO manual_imports(file) VALUES ('log.csv');
  )SQL");
  Schema::clearIndex(*db);
  for (const char* t : {"search", "pages", "dates", "events", "observations", "conditions", "medications",
                        "procedures", "checkups", "documents", "imaging_studies"}) {
    EXPECT_EQ(db->scalar(std::string("SELECT count(*) FROM ") + t), 0) << t;
  }
  for (const char* t : {"health_samples", "health_glucose_meals", "health_daily", "health_types",
                        "health_workouts", "health_ecg", "health_profile", "health_imports", "file_cache",
                        "manual_measurements", "manual_imports"}) {
    EXPECT_EQ(db->scalar(std::string("SELECT count(*) FROM ") + t), 1) << t;
  }
}

TEST(Schema, DeleteSearchRowsRemovesOneDocumentThroughTheIndex) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  // Two documents with three rows each. The text holds a word they share and the document's own
  // id, so a full-text match can tell whose words are still indexed.
  for (const char* id : {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb"}) {
    for (int page = 0; page < 3; ++page) {
      db->run("INSERT INTO search(doc_id, page, lang, text) VALUES (?,?,?,?)",
              {id, page, page == 0 ? "meta" : "en", std::string("cholesterol ") + id});
    }
  }
  Schema::deleteSearchRows(*db, "aaaaaaaaaaaaaaaa");
  EXPECT_EQ(db->scalar("SELECT count(*) FROM search WHERE doc_id = 'aaaaaaaaaaaaaaaa'"), 0);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM search WHERE doc_id = 'bbbbbbbbbbbbbbbb'"), 3);
  // The full-text index forgot the deleted rows' words too.
  EXPECT_EQ(db->scalar("SELECT count(*) FROM search WHERE search MATCH 'aaaaaaaaaaaaaaaa'"), 0);
  EXPECT_EQ(db->scalar("SELECT count(*) FROM search WHERE search MATCH 'cholesterol'"), 3);
  // An FTS5 command, not a row: it compares the index with the stored text and raises an error if
  // they disagree, which would fail the test here.
  db->execute("INSERT INTO search(search) VALUES ('integrity-check');");

  // FTS5 keeps the row texts in search_content, where c0 is the first column, doc_id. The plan has
  // to find the rows through search_doc_id, as otherwise each deletion would read the whole
  // content table.
  std::string plan;
  for (const auto& row : db->query("EXPLAIN QUERY PLAN DELETE FROM search WHERE rowid IN "
                                   "(SELECT id FROM search_content WHERE c0 = ?)",
                                   {"x"}))
    plan += *row.string("detail") + "\n";
  EXPECT_TRUE(mentionsName(plan, "search_doc_id")) << plan;
}

TEST(Schema, BirthYearCountsAreBuiltForFilesWrittenWithoutThem) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  const auto complete = schemaSnapshot(*db);
  // The triggers go together with the table they maintain, so the dates written below are not
  // counted by anything and migrate has to count them itself.
  db->execute(
      "DROP TRIGGER dates_birth_added; DROP TRIGGER dates_birth_removed; DROP TRIGGER dates_birth_changed;"
      "DROP TABLE birth_years;");
  for (const char* id : {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"})
    db->run(
        "INSERT INTO documents(id, sha256, path, filename, file_type, status, added_at) "
        "VALUES (?, '', ?, ?, 'pdf', 'processed', '2024-01-01T00:00:00Z')",
        {id, id, id});
  // A document counts once per year: the first has two birth dates in 1980 and adds 1, the second
  // adds 1 to 1980 with a bare year and 1 to 1957. The third's 1957 date is a visit and is
  // ignored. The result is 1957:1 and 1980:2.
  db->execute(
      "INSERT INTO dates(doc_id, date, kind) VALUES ('aaaaaaaaaaaaaaaa', '1980-01-01', 'birth'),"
      " ('aaaaaaaaaaaaaaaa', '1980-02-02', 'birth'), ('bbbbbbbbbbbbbbbb', '1980', 'birth'),"
      " ('bbbbbbbbbbbbbbbb', '1957-03-03', 'birth'), ('cccccccccccccccc', '1957-03-03', 'visit');");

  Schema::migrate(*db);
  EXPECT_EQ(schemaSnapshot(*db), complete);
  std::string counts;
  for (const auto& row : db->query("SELECT year, documents FROM birth_years ORDER BY year"))
    counts += *row.string("year") + ":" + *row.string("documents") + " ";
  EXPECT_EQ(counts, "1957:1 1980:2 ");
  // The triggers are back: the counts follow the next write.
  db->execute("DELETE FROM dates WHERE doc_id = 'bbbbbbbbbbbbbbbb';");
  // Deleting the second document's dates takes 1957 from 1 to 0, and its row must disappear
  // instead of staying at zero. 1980 falls from 2 to 1.
  EXPECT_EQ(db->scalar("SELECT count(*) FROM birth_years WHERE year = '1957'"), 0);
  EXPECT_EQ(db->scalar("SELECT documents FROM birth_years WHERE year = '1980'"), 1);
}

// Each type's samples with a value, counted straight from the samples and as kept.
std::string sampleCounts(Database& db, bool kept) {
  // Both queries give the same text form, so the results can be compared directly.
  // COUNT(value_num) skips NULL values, and types without any value are left out on both sides,
  // because the kept table may still hold a row for them.
  std::string counts;
  for (const auto& row : db.query(
           kept ? "SELECT type, with_value AS n FROM health_sample_counts WHERE with_value > 0 ORDER BY type"
                : "SELECT type, COUNT(value_num) AS n FROM health_samples GROUP BY type HAVING n > 0 "
                  "ORDER BY type"))
    counts += *row.string("type") + ":" + *row.string("n") + " ";
  return counts;
}

TEST(Schema, SampleCountsAreBuiltForOlderFilesAndFollowEveryWriter) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  const auto complete = schemaSnapshot(*db);
  db->execute(
      "DROP TRIGGER health_samples_added; DROP TRIGGER health_samples_removed;"
      "DROP TRIGGER health_samples_changed; DROP TABLE health_sample_counts;");
  db->transaction([&] {
    // Every third sample is Weight, which makes 10 Weight and 20 Glucose. Keys 0, 7, 14, 21 and 28
    // have no value; 0 and 21 are Weight, the other three Glucose. That leaves the 8 and 17
    // expected after migrate.
    for (int i = 0; i < 30; ++i)
      db->run("INSERT INTO health_samples(key, type, start_at, value_num) VALUES (?, ?, ?, ?)",
              {i, i % 3 ? "Glucose" : "Weight", "2024-01-" + std::to_string(10 + i % 10),
               i % 7 == 0 ? SQLParam() : SQLParam(5.0 + i)});
  });

  Schema::migrate(*db);
  EXPECT_EQ(schemaSnapshot(*db), complete);
  EXPECT_EQ(sampleCounts(*db, true), "Glucose:17 Weight:8 ");

  // Another program's writes in the middle of the table are counted too, and every one shows in
  // the writes of the type it touched.
  const auto writes = [&](std::string_view type) {
    return db->scalar("SELECT writes FROM health_sample_counts WHERE type = ?", {type});
  };
  const auto glucoseWrites = writes("Glucose");
  const auto weightWrites = writes("Weight");
  {
    // A second connection without any counting code of its own shows that the triggers in the file
    // do the work. Glucose goes from 17 to 12: keys 10, 11 and 13 are deleted, 16 loses its value
    // and 20 changes type. Weight loses key 12 and gains key 20, so it is 8 again; only its writes
    // number reveals the change.
    auto other = Database::open(folder / "health.sqlite", false);
    other->execute(
        "DELETE FROM health_samples WHERE key BETWEEN 10 AND 14;"
        "UPDATE health_samples SET value_num = NULL WHERE key = 16;"
        "UPDATE health_samples SET value_num = 99 WHERE key = 17;"
        "UPDATE health_samples SET type = 'Weight' WHERE key = 20;"
        "INSERT INTO health_samples(key, type, start_at, value_num) VALUES (100, 'Heart rate', '2024-02-01', "
        "60);");
  }
  EXPECT_EQ(sampleCounts(*db, true), sampleCounts(*db, false));
  EXPECT_GT(writes("Glucose"), glucoseWrites);
  EXPECT_GT(writes("Weight"), weightWrites);
  db->execute("DELETE FROM health_samples;");
  // Rows for emptied types may remain, but only at zero. Comparing with <> also catches a count
  // that went negative.
  EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM health_sample_counts WHERE with_value <> 0"), 0);

  // The other Health tables the measurements read count their writes.
  const auto tableWrites = [&] { return db->scalar("SELECT COALESCE(SUM(writes), 0) FROM health_writes"); };
  auto before = tableWrites();
  // The order matters: each update and delete needs the row inserted just before it, because
  // SQLite triggers fire per row and a statement that touches no row would count nothing.
  for (const char* write :
       {"INSERT INTO health_daily(date, type, value) VALUES ('2024-01-01', 'Steps', 10)",
        "UPDATE health_daily SET value = 11", "DELETE FROM health_daily",
        "INSERT INTO health_ecg(file, recorded_at) VALUES ('a.csv', '2024-01-01')",
        "UPDATE health_ecg SET classification = 'Sinus rhythm'", "DELETE FROM health_ecg"}) {
    db->run(write);
    EXPECT_GT(tableWrites(), before) << write;
    // Moving the mark forward makes every statement raise the total by itself.
    before = tableWrites();
  }
}

TEST(Schema, MeasurementCountsByNameReadNoSample) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  // EXPLAIN QUERY PLAN does not run the query, so empty tables are enough. It returns one row per
  // step, and these are joined to search the whole plan at once.
  std::string plan;
  for (const auto& row : db->query("EXPLAIN QUERY PLAN " + std::string(Schema::measurementCountsByName())))
    plan += *row.string("detail") + "\n";
  EXPECT_FALSE(mentionsName(plan, "health_samples")) << plan;
}

TEST(Schema, OwnerBirthYearCountReadsOnlyTheBirthDates) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  std::string plan;
  for (const auto& row : db->query("EXPLAIN QUERY PLAN SELECT substr(date, 1, 4) y, COUNT(DISTINCT doc_id) n "
                                   "FROM dates WHERE kind = 'birth' GROUP BY y ORDER BY n DESC LIMIT 1"))
    plan += *row.string("detail") + "\n";
  EXPECT_TRUE(mentionsName(plan, "dates_birth_year")) << plan;
  // When rows do not arrive in group order, SQLite adds a step with a temporary B-tree "FOR GROUP
  // BY". Sorting by the count may still need one, so only the grouping step is ruled out.
  EXPECT_EQ(plan.find("GROUP BY"), std::string::npos) << "the index gives the years in order\n" << plan;
}

TEST(Schema, LabResultsAroundADayAreCountedThroughTheIndex) {
  TempFolder folder;
  auto db = fixtures::openMigrated(folder / "health.sqlite");
  std::string plan;
  // For 2024-05-01 the range runs from 2024-04-17 to 2024-05-04. Dates are compared as text, so a
  // bare "2024-05" would fall inside it; the length test keeps such partial dates out. Equality on
  // category with a range on date is what the index has to serve.
  for (const auto& row :
       db->query("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM observations o WHERE o.category = 'lab' "
                 "AND length(o.date) = 10 AND o.date BETWEEN date(?, '-14 day') AND "
                 "date(?, '+3 day')",
                 {"2024-05-01", "2024-05-01"}))
    plan += *row.string("detail") + "\n";
  EXPECT_TRUE(mentionsName(plan, "observations_category_date")) << plan;
}

}  // namespace
}  // namespace orvane
