/*
 * Builds the SQL script of the index database, brings a file up to the current version and deletes
 * indexed rows. The script is joined once from a head, the four measurement selects and a tail;
 * the same selects are handed to readers and partly reused for the counts by name. migrate
 * compares the file's user_version with the program's: a current file gains only what it lacks,
 * any other goes through drops, added columns, the script, repairs and recounts in one
 * transaction. The deletion functions work from table lists and leave transactions to their
 * caller.
 */
#include "core/store/schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/store/database.h"

namespace orvane::Schema {

namespace {

// Every statement says IF NOT EXISTS, so a rerun adds what is missing and never alters what is
// there; a new column in an existing table also needs an ALTER in migrate. birth_years counts
// documents, not rows: a document with two birth dates in 1961 adds 1 to that year, and the count
// falls only when the last such row goes. The writes counter of health_sample_counts only grows
// through the triggers, by two for an update once the type has a row, so it shows a change even
// where with_value ends up the same.
constexpr std::string_view kDDLHead = R"SQL(
-- Documents of the records folder: one row per file, keyed by the start of its SHA-256.
CREATE TABLE IF NOT EXISTS documents (
  id TEXT PRIMARY KEY,             -- first 16 hex digits of the file's SHA-256
  sha256 TEXT NOT NULL,
  path TEXT NOT NULL,              -- relative to the records folder
  filename TEXT NOT NULL,
  file_type TEXT NOT NULL,         -- pdf | image | text | csv | office | unsupported
  byte_size INTEGER,
  page_count INTEGER,
  status TEXT NOT NULL,            -- new | processing | processed | failed | locked | unsupported | missing | ignored | duplicate
  duplicate_of TEXT,               -- for status duplicate: the id of the main version
  about_other TEXT,                -- set when the document is another person's record
  status_detail TEXT,
  language TEXT,                   -- ISO 639-1 code of the document as written
  title TEXT,
  document_type TEXT,              -- visit_note | lab_report | imaging_report | discharge_summary | ...
  specialty TEXT,
  provider TEXT,
  facility TEXT,
  doc_date TEXT,                   -- ISO, may be partial
  doc_date_source TEXT,            -- user | document | filename
  summary_en TEXT,
  tags TEXT,                       -- comma-separated user tags
  notes TEXT,
  model TEXT,
  processed_at TEXT,
  added_at TEXT NOT NULL,
  file_modified_at TEXT
);
CREATE INDEX IF NOT EXISTS documents_date ON documents(doc_date);
CREATE INDEX IF NOT EXISTS documents_status ON documents(status);
CREATE INDEX IF NOT EXISTS documents_path ON documents(path);
CREATE INDEX IF NOT EXISTS documents_duplicate_of ON documents(duplicate_of);

-- Page texts of read documents.
CREATE TABLE IF NOT EXISTS pages (
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER NOT NULL,           -- 1-based
  language TEXT,
  text_original TEXT,
  text_en TEXT,                    -- NULL when the page is in English
  source TEXT,                     -- vision | text
  PRIMARY KEY (doc_id, page)
);

-- Dates a document states.
CREATE TABLE IF NOT EXISTS dates (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER,
  date TEXT NOT NULL,
  kind TEXT NOT NULL,              -- visit | report | collection | admission | discharge | procedure | follow_up_planned | birth | ...
  description TEXT
);
CREATE INDEX IF NOT EXISTS dates_date ON dates(date);
CREATE INDEX IF NOT EXISTS dates_doc_id ON dates(doc_id);
-- The birth dates only, grouped by year: the recount of the owner's birth year and the triggers
-- below look a document's birth years up here.
CREATE INDEX IF NOT EXISTS dates_birth_year ON dates(substr(date, 1, 4), doc_id) WHERE kind = 'birth';
-- How many documents name each year in a birth date: the owner's birth year is the most frequent
-- one, asked at every indexing of a document that states a birth date. The triggers keep the
-- counts in step with the dates rows in the writing transaction, so the question reads a few rows
-- instead of every birth date of the library.
CREATE TABLE IF NOT EXISTS birth_years (
  year TEXT PRIMARY KEY,
  documents INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS dates_birth_added AFTER INSERT ON dates WHEN NEW.kind = 'birth'
BEGIN
  INSERT INTO birth_years(year, documents)
  SELECT substr(NEW.date, 1, 4), 1
   WHERE NOT EXISTS (SELECT 1 FROM dates WHERE kind = 'birth' AND substr(date, 1, 4) = substr(NEW.date, 1, 4)
                        AND doc_id = NEW.doc_id AND id <> NEW.id)
  ON CONFLICT(year) DO UPDATE SET documents = documents + 1;
END;
CREATE TRIGGER IF NOT EXISTS dates_birth_removed AFTER DELETE ON dates WHEN OLD.kind = 'birth'
BEGIN
  UPDATE birth_years SET documents = documents - 1
   WHERE year = substr(OLD.date, 1, 4)
     AND NOT EXISTS (SELECT 1 FROM dates WHERE kind = 'birth' AND substr(date, 1, 4) = substr(OLD.date, 1, 4)
                        AND doc_id = OLD.doc_id);
  DELETE FROM birth_years WHERE year = substr(OLD.date, 1, 4) AND documents <= 0;
END;
-- A changed row counts as the old one removed and the new one written.
CREATE TRIGGER IF NOT EXISTS dates_birth_changed AFTER UPDATE OF doc_id, date, kind ON dates
  WHEN OLD.kind = 'birth' OR NEW.kind = 'birth'
BEGIN
  UPDATE birth_years SET documents = documents - 1
   WHERE OLD.kind = 'birth' AND year = substr(OLD.date, 1, 4)
     AND NOT EXISTS (SELECT 1 FROM dates WHERE kind = 'birth' AND substr(date, 1, 4) = substr(OLD.date, 1, 4)
                        AND doc_id = OLD.doc_id);
  DELETE FROM birth_years WHERE year = substr(OLD.date, 1, 4) AND documents <= 0;
  INSERT INTO birth_years(year, documents)
  SELECT substr(NEW.date, 1, 4), 1
   WHERE NEW.kind = 'birth'
     AND NOT (OLD.kind = 'birth' AND OLD.doc_id = NEW.doc_id AND substr(OLD.date, 1, 4) = substr(NEW.date, 1, 4))
     AND NOT EXISTS (SELECT 1 FROM dates WHERE kind = 'birth' AND substr(date, 1, 4) = substr(NEW.date, 1, 4)
                        AND doc_id = NEW.doc_id AND id <> NEW.id)
  ON CONFLICT(year) DO UPDATE SET documents = documents + 1;
END;

-- Clinical events a document describes.
CREATE TABLE IF NOT EXISTS events (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  date TEXT,
  title TEXT NOT NULL,
  summary TEXT,
  page_start INTEGER,
  page_end INTEGER
);
CREATE INDEX IF NOT EXISTS events_doc_id ON events(doc_id);

-- Results and measurements.
CREATE TABLE IF NOT EXISTS observations (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER,
  date TEXT,
  category TEXT,                   -- lab | vital | measurement | score
  name TEXT NOT NULL,              -- canonical English name
  name_original TEXT,
  value_num REAL,
  value_text TEXT,
  unit TEXT,
  value_norm REAL,                 -- converted to a common unit for known analytes
  unit_norm TEXT,
  ref_range TEXT,
  flag TEXT                        -- high | low | normal | abnormal
);
CREATE INDEX IF NOT EXISTS observations_name ON observations(name, date);
CREATE INDEX IF NOT EXISTS observations_doc_id ON observations(doc_id);
-- The lab results around a visit day are counted by category and date.
CREATE INDEX IF NOT EXISTS observations_category_date ON observations(category, date);

-- Diagnoses.
CREATE TABLE IF NOT EXISTS conditions (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER,
  date TEXT,
  name TEXT NOT NULL,
  name_original TEXT,
  icd10 TEXT,
  status TEXT                      -- active | historical | resolved | suspected | unknown
);
CREATE INDEX IF NOT EXISTS conditions_doc_id ON conditions(doc_id);

CREATE TABLE IF NOT EXISTS medications (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER,
  date TEXT,
  name TEXT NOT NULL,
  dose TEXT,
  frequency TEXT,
  route TEXT,
  status TEXT                      -- current | started | stopped | changed | historical | recommended | unknown
);
CREATE INDEX IF NOT EXISTS medications_doc_id ON medications(doc_id);

CREATE TABLE IF NOT EXISTS procedures (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER,
  date TEXT,
  name TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS procedures_doc_id ON procedures(doc_id);

-- Preventive check-up schedules; the next one is due at last_date plus interval_months.
CREATE TABLE IF NOT EXISTS checkups (
  id INTEGER PRIMARY KEY,
  doc_id TEXT NOT NULL REFERENCES documents(id) ON DELETE CASCADE,
  page INTEGER,
  name TEXT NOT NULL,
  name_original TEXT,
  interval_months INTEGER,
  interval_text TEXT,
  last_date TEXT,
  scope TEXT
);
CREATE INDEX IF NOT EXISTS checkups_doc_id ON checkups(doc_id);

-- Imaging studies found in the records folder; rewritten whole by every scan.
CREATE TABLE IF NOT EXISTS imaging_studies (
  id TEXT PRIMARY KEY,
  path TEXT NOT NULL,              -- study folder, relative to the records folder
  modality TEXT,
  study_date TEXT,
  title TEXT,
  description TEXT,                -- as written in the DICOM header
  body_part TEXT,
  institution TEXT,
  series_count INTEGER,
  image_count INTEGER,
  detail_json TEXT
);

-- Apple Health samples of clinically relevant types; key fingerprints (type, source, start, end, value).
CREATE TABLE IF NOT EXISTS health_samples (
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL UNIQUE,
  type TEXT NOT NULL,
  source TEXT,
  start_at TEXT NOT NULL,
  end_at TEXT,
  value_num REAL,
  value_text TEXT,
  unit TEXT,
  metadata TEXT,                   -- JSON object
  import_id INTEGER
);
CREATE INDEX IF NOT EXISTS health_samples_type ON health_samples(type, start_at);
-- For each type, how many of its samples hold a number and how often its samples were written.
-- The triggers keep both in step with the samples whoever writes them, so that counting the
-- measurements by name and telling whether the samples changed read these few rows instead of
-- every sample.
CREATE TABLE IF NOT EXISTS health_sample_counts (
  type TEXT PRIMARY KEY,
  with_value INTEGER NOT NULL,
  writes INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS health_samples_added AFTER INSERT ON health_samples
BEGIN
  INSERT INTO health_sample_counts(type, with_value, writes) VALUES (NEW.type, NEW.value_num IS NOT NULL, 1)
  ON CONFLICT(type) DO UPDATE SET with_value = with_value + excluded.with_value, writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS health_samples_removed AFTER DELETE ON health_samples
BEGIN
  UPDATE health_sample_counts SET with_value = with_value - (OLD.value_num IS NOT NULL), writes = writes + 1
   WHERE type = OLD.type;
END;
-- A changed sample counts as the old one removed and the new one written.
CREATE TRIGGER IF NOT EXISTS health_samples_changed AFTER UPDATE ON health_samples
BEGIN
  UPDATE health_sample_counts SET with_value = with_value - (OLD.value_num IS NOT NULL), writes = writes + 1
   WHERE type = OLD.type;
  INSERT INTO health_sample_counts(type, with_value, writes) VALUES (NEW.type, NEW.value_num IS NOT NULL, 1)
  ON CONFLICT(type) DO UPDATE SET with_value = with_value + excluded.with_value, writes = writes + 1;
END;

-- Each sample type's readings with a number kept whole in a file beside the database, with the
-- type's write counter and count of readings when it was made: current while both still hold.
-- The file's size is checked before it is read.
CREATE TABLE IF NOT EXISTS health_sample_series (
  type TEXT PRIMARY KEY,
  format INTEGER NOT NULL,
  writes INTEGER NOT NULL,
  with_value INTEGER NOT NULL,
  file TEXT NOT NULL,
  bytes INTEGER
);

-- The user's meal times of glucose readings, keyed by the sample fingerprint so they survive a re-import.
CREATE TABLE IF NOT EXISTS health_glucose_meals (
  sample_key INTEGER PRIMARY KEY,
  meal_time TEXT NOT NULL CHECK (meal_time IN ('fasting', 'before_meal', 'after_meal'))
);

CREATE TABLE IF NOT EXISTS health_daily (
  date TEXT NOT NULL,
  type TEXT NOT NULL,
  value REAL,                      -- daily total of cumulative types, else the daily average
  min REAL,
  max REAL,
  count INTEGER,
  unit TEXT,
  PRIMARY KEY (date, type)
);
CREATE INDEX IF NOT EXISTS health_daily_type ON health_daily(type, date);

-- How often each of the other Apple Health tables read as measurements was written, by whoever
-- wrote it: kept by the triggers below.
CREATE TABLE IF NOT EXISTS health_writes (
  tbl TEXT PRIMARY KEY,
  writes INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS health_types (
  type TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  kind TEXT,
  measurement TEXT,                -- sample | daily
  unit TEXT,
  sample_count INTEGER,
  first_date TEXT,
  last_date TEXT
);

CREATE TABLE IF NOT EXISTS health_workouts (
  id INTEGER PRIMARY KEY,
  key INTEGER NOT NULL UNIQUE,
  activity TEXT,
  start_at TEXT,
  end_at TEXT,
  duration_min REAL,
  distance_km REAL,
  energy_kcal REAL,
  avg_hr REAL,
  max_hr REAL,
  source TEXT
);

CREATE TABLE IF NOT EXISTS health_ecg (
  id INTEGER PRIMARY KEY,
  file TEXT NOT NULL UNIQUE,
  recorded_at TEXT,
  classification TEXT,
  symptoms TEXT,
  sample_rate REAL,
  device TEXT,
  path TEXT
);

CREATE TRIGGER IF NOT EXISTS health_daily_added AFTER INSERT ON health_daily
BEGIN
  INSERT INTO health_writes(tbl, writes) VALUES ('health_daily', 1) ON CONFLICT(tbl) DO UPDATE SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS health_daily_changed AFTER UPDATE ON health_daily
BEGIN
  INSERT INTO health_writes(tbl, writes) VALUES ('health_daily', 1) ON CONFLICT(tbl) DO UPDATE SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS health_daily_removed AFTER DELETE ON health_daily
BEGIN
  INSERT INTO health_writes(tbl, writes) VALUES ('health_daily', 1) ON CONFLICT(tbl) DO UPDATE SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS health_ecg_added AFTER INSERT ON health_ecg
BEGIN
  INSERT INTO health_writes(tbl, writes) VALUES ('health_ecg', 1) ON CONFLICT(tbl) DO UPDATE SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS health_ecg_changed AFTER UPDATE ON health_ecg
BEGIN
  INSERT INTO health_writes(tbl, writes) VALUES ('health_ecg', 1) ON CONFLICT(tbl) DO UPDATE SET writes = writes + 1;
END;
CREATE TRIGGER IF NOT EXISTS health_ecg_removed AFTER DELETE ON health_ecg
BEGIN
  INSERT INTO health_writes(tbl, writes) VALUES ('health_ecg', 1) ON CONFLICT(tbl) DO UPDATE SET writes = writes + 1;
END;

CREATE TABLE IF NOT EXISTS health_profile (
  key TEXT PRIMARY KEY,
  value TEXT
);

CREATE TABLE IF NOT EXISTS health_imports (
  id INTEGER PRIMARY KEY,
  file TEXT,
  file_size INTEGER,
  file_mtime REAL,
  export_date TEXT,
  imported_at TEXT,
  mode TEXT,
  cutoff TEXT,
  records_seen INTEGER,
  samples_added INTEGER,
  days_updated INTEGER,
  workouts_added INTEGER,
  ecg_added INTEGER,
  seconds REAL
);

-- The scan's memory of file hashes, reused while path, size and modification time are unchanged.
CREATE TABLE IF NOT EXISTS file_cache (
  path TEXT PRIMARY KEY,
  byte_size INTEGER,
  mtime REAL,
  sha256 TEXT
);

-- Readings of hand-kept measurement logs; importing a file again replaces its rows.
CREATE TABLE IF NOT EXISTS manual_measurements (
  id INTEGER PRIMARY KEY,
  date TEXT NOT NULL,
  at TEXT,
  name TEXT NOT NULL,
  value REAL NOT NULL,
  unit TEXT,
  source_file TEXT NOT NULL,
  row INTEGER,
  note TEXT
);
CREATE INDEX IF NOT EXISTS manual_measurements_name ON manual_measurements(name, date);
CREATE INDEX IF NOT EXISTS manual_measurements_source ON manual_measurements(source_file);

CREATE TABLE IF NOT EXISTS manual_imports (
  file TEXT PRIMARY KEY,
  file_size INTEGER,
  file_mtime REAL,
  imported_at TEXT,
  dated_rows INTEGER,
  readings INTEGER,
  summary TEXT
);

-- Full-text index: one meta row per document (page 0) and per page its transcription and translation.
CREATE VIRTUAL TABLE IF NOT EXISTS search USING fts5(
  doc_id UNINDEXED,
  page UNINDEXED,
  lang UNINDEXED,
  text,
  tokenize = 'unicode61 remove_diacritics 2'
);
-- The full-text table cannot look rows up by doc_id; this index on its stored copy of doc_id
-- lets one document's rows be deleted by rowid instead of scanning every row.
CREATE INDEX IF NOT EXISTS search_doc_id ON search_content(c0);

-- Dated happenings of every source.
CREATE VIEW IF NOT EXISTS timeline AS
SELECT e.date AS date, 'event' AS kind, e.title AS title, e.summary AS summary,
       e.doc_id AS doc_id, e.page_start AS page, d.path AS path
  FROM events e JOIN documents d ON d.id = e.doc_id
 WHERE e.date IS NOT NULL AND d.status NOT IN ('missing', 'ignored', 'duplicate')
UNION ALL
SELECT dt.date, dt.kind, dt.description, NULL, dt.doc_id, dt.page, d.path
  FROM dates dt JOIN documents d ON d.id = dt.doc_id
 WHERE dt.kind <> 'birth' AND d.status NOT IN ('missing', 'ignored', 'duplicate')
UNION ALL
SELECT s.study_date, 'imaging', COALESCE(s.title, s.description, s.modality), NULL, NULL, NULL, s.path
  FROM imaging_studies s
 WHERE s.study_date IS NOT NULL
UNION ALL
SELECT substr(e.recorded_at, 1, 10), 'apple_health', 'ECG: ' || COALESCE(e.classification, 'recorded'),
       e.device, NULL, NULL, NULL
  FROM health_ecg e
UNION ALL
SELECT substr(s.start_at, 1, 10), 'apple_health', t.name, s.source, NULL, NULL, NULL
  FROM health_samples s JOIN health_types t ON t.type = s.type
 WHERE s.type IN ('HKCategoryTypeIdentifierIrregularHeartRhythmEvent', 'HKCategoryTypeIdentifierHighHeartRateEvent',
                  'HKCategoryTypeIdentifierLowHeartRateEvent', 'HKCategoryTypeIdentifierLowCardioFitnessEvent')
UNION ALL
-- Each check-up is due once: from the newest valid notice among those of the same name. A name
-- that already says "check-up" gets no second one.
SELECT date(c.last_date, '+' || c.interval_months || ' months'), 'checkup_due',
       CASE WHEN lower(rtrim(c.name)) LIKE '%check-up' OR lower(rtrim(c.name)) LIKE '%checkup'
            THEN rtrim(c.name) || ' due' ELSE c.name || ' check-up due' END,
       COALESCE(c.interval_text || ' · ', '') || 'last check-up ' || c.last_date, c.doc_id, c.page, d.path
  FROM checkups c JOIN documents d ON d.id = c.doc_id
 WHERE d.status NOT IN ('missing', 'ignored', 'duplicate')
   AND length(c.last_date) = 10 AND c.interval_months > 0
   AND c.id = (SELECT c2.id FROM checkups c2 JOIN documents d2 ON d2.id = c2.doc_id
                WHERE lower(c2.name) = lower(c.name) AND d2.status NOT IN ('missing', 'ignored', 'duplicate')
                  AND length(c2.last_date) = 10 AND c2.interval_months > 0
                ORDER BY c2.last_date DESC, c2.id DESC LIMIT 1);

-- Document results with their document.
CREATE VIEW IF NOT EXISTS labs AS
SELECT o.date, o.name, o.value_num, o.value_text, o.unit, o.value_norm, o.unit_norm, o.ref_range, o.flag,
       o.category, o.page, o.doc_id, d.path, d.title AS document
  FROM observations o JOIN documents d ON d.id = o.doc_id
 WHERE d.status NOT IN ('missing', 'ignored', 'duplicate');

)SQL";

// The `measurements` view: every numeric measurement of documents, Apple Health and measurement logs
// under one set of columns. Its selects are kept apart so a reader can filter each one itself.

// Document results, with their document's title and date.
constexpr std::string_view kMeasurementsOfDocuments =
    R"SQL(SELECT o.date AS date, o.name AS name, COALESCE(o.value_norm, o.value_num) AS value,
       COALESCE(o.unit_norm, o.unit) AS unit, 'document' AS source, d.title AS detail,
       o.doc_id AS doc_id, o.page AS page, o.flag AS flag, o.value_text AS value_text, o.ref_range AS ref_range,
       NULL AS at, NULL AS metadata, o.unit AS unit_original, o.value_num AS value_original,
       d.doc_date AS doc_date, NULL AS health_sample_key, NULL AS glucose_meal_time
  FROM observations o JOIN documents d ON d.id = o.doc_id
 WHERE d.status NOT IN ('missing', 'ignored', 'duplicate'))SQL";

// Apple Health samples of the types read as measurements, with a glucose reading's meal time.
constexpr std::string_view kMeasurementsOfHealthSamples =
    R"SQL(SELECT substr(s.start_at, 1, 10), t.name, s.value_num, s.unit, 'apple_health', s.source,
       NULL, NULL, NULL, NULL, NULL,
       s.start_at, s.metadata, NULL, NULL, NULL,
       CASE WHEN s.type = 'HKQuantityTypeIdentifierBloodGlucose' THEN s.key END, m.meal_time
  FROM health_samples s JOIN health_types t ON t.type = s.type
  LEFT JOIN health_glucose_meals m ON m.sample_key = s.key AND s.type = 'HKQuantityTypeIdentifierBloodGlucose'
 WHERE t.measurement = 'sample' AND s.value_num IS NOT NULL)SQL";

// Apple Health daily values of the types kept per day.
constexpr std::string_view kMeasurementsOfHealthDays =
    R"SQL(SELECT h.date, t.name, h.value, h.unit, 'apple_health_daily', 'daily average',
       NULL, NULL, NULL, NULL, NULL,
       NULL, NULL, NULL, NULL, NULL, NULL, NULL
  FROM health_daily h JOIN health_types t ON t.type = h.type
 WHERE t.measurement = 'daily')SQL";

// Readings of measurement logs.
constexpr std::string_view kMeasurementsOfLogs =
    R"SQL(SELECT m.date, m.name, m.value, m.unit, 'manual_log', m.source_file,
       NULL, NULL, NULL, NULL, NULL,
       m.at, NULL, NULL, NULL, NULL, NULL, NULL
  FROM manual_measurements m)SQL";

// A UNION ALL takes its column names from the first select, and only the documents select names
// all of its columns, so it must stay first. Each select yields the same 18 columns in the same
// order, with NULL where its source has nothing; a column added to one belongs at the same place
// in all four.
constexpr std::array<std::string_view, 4> kMeasurementSelects{
    kMeasurementsOfDocuments, kMeasurementsOfHealthSamples, kMeasurementsOfHealthDays, kMeasurementsOfLogs};

// health_daily_named is an inner join, so a daily row whose type has no row in health_types does
// not appear. In translations a page with a NULL text_en shows its text_original instead.
constexpr std::string_view kDDLTail = R"SQL(-- Apple Health daily rows with readable names.
CREATE VIEW IF NOT EXISTS health_daily_named AS
SELECT h.date, t.name, h.value, h.min, h.max, h.count, h.unit, h.type
  FROM health_daily h JOIN health_types t ON t.type = h.type;

-- Page texts with an English text always present.
CREATE VIEW IF NOT EXISTS translations AS
SELECT p.doc_id, p.page, d.path, d.doc_date, p.language, p.text_original,
       COALESCE(p.text_en, p.text_original) AS text_en
  FROM pages p JOIN documents d ON d.id = p.doc_id;
)SQL";

// The whole script, the view put together from its selects.
const std::string& fullDDL() {
  // Built on the first call and kept for the life of the program, which is what lets ddl hand out
  // a view of it.
  static const std::string script = [] {
    std::string text(kDDLHead);
    text +=
        "-- Every numeric measurement of documents, Apple Health and measurement logs under one set of "
        "columns.\nCREATE VIEW IF NOT EXISTS measurements AS\n";
    for (std::size_t i = 0; i < kMeasurementSelects.size(); ++i) {
      // Four selects take three joining lines, so the first gets none in front of it.
      if (i) text += "\nUNION ALL\n";
      text += kMeasurementSelects[i];
    }
    // The selects carry no semicolon of their own, because measurementCountsByName also sets two
    // of them in parentheses as subqueries. The view's statement is closed here instead.
    text += ";\n\n";
    text += kDDLTail;
    return text;
  }();
  return script;
}

// Names each of the five views the script creates. A view missing from this list would keep its
// old definition through a migration, since CREATE VIEW IF NOT EXISTS passes over a name that is
// taken.
constexpr std::string_view kDropViews =
    "DROP VIEW IF EXISTS timeline; DROP VIEW IF EXISTS labs; DROP VIEW IF EXISTS translations; "
    "DROP VIEW IF EXISTS measurements; DROP VIEW IF EXISTS health_daily_named;";

// Walking steadiness was once stored as a fraction; it is a percentage.
constexpr std::string_view kWalkingSteadinessRepair =
    "UPDATE health_samples SET value_num = value_num * 100\n"
    " WHERE type = 'HKQuantityTypeIdentifierAppleWalkingSteadiness' AND value_num <= 1.0;\n"
    "UPDATE health_daily SET value = value * 100, min = min * 100, max = max * 100\n"
    " WHERE type = 'HKQuantityTypeIdentifierAppleWalkingSteadiness' AND value <= 1.0;";

// Covers the three tables that store a unit per row or type. Only the text changes and the numbers
// stay; a second run finds no row, because none has the old spelling left. Each changed sample
// still fires the update trigger and so counts as written.
constexpr std::string_view kBodyMassIndexUnitRepair =
    "UPDATE health_samples SET unit = 'kg/m\u00b2' WHERE unit = 'kg/m2';\n"
    "UPDATE health_daily SET unit = 'kg/m\u00b2' WHERE unit = 'kg/m2';\n"
    "UPDATE health_types SET unit = 'kg/m\u00b2' WHERE unit = 'kg/m2';";

// Lookup indexes added after files were first written at the current version: each index, the
// table it is on and its statement.
struct LookupIndex {
  // Looked up in sqlite_master, so it must match the name inside the statement; otherwise the
  // index would seem missing at each opening.
  std::string_view name;
  // A file without this table is passed over, because creating the index there would fail.
  std::string_view table;
  // Has to define the same index as the script does: whichever runs first creates it, and IF NOT
  // EXISTS skips the other.
  std::string_view create;
};
// search_content is the table in which FTS5 keeps the column values of search, and c0 is the first
// of them, doc_id. An index that a current file may lack needs an entry here, since the script
// itself is not run for a missing index.
constexpr LookupIndex kLookupIndexes[] = {
    {"search_doc_id", "search_content", "CREATE INDEX IF NOT EXISTS search_doc_id ON search_content(c0);"},
    {"dates_birth_year", "dates",
     "CREATE INDEX IF NOT EXISTS dates_birth_year ON dates(substr(date, 1, 4), doc_id)"
     " WHERE kind = 'birth';"},
    {"observations_category_date", "observations",
     "CREATE INDEX IF NOT EXISTS observations_category_date ON observations(category, date);"},
};

// Counts each type's samples with a value again, for a file written before the counts were kept.
constexpr std::string_view kRecountHealthSamples =
    "DELETE FROM health_sample_counts;\n"
    "INSERT INTO health_sample_counts(type, with_value, writes)\n"
    "SELECT type, COUNT(value_num), 0 FROM health_samples GROUP BY type;\n"
    // The counters start again: a series made before could look current.
    "DELETE FROM health_sample_series;";

// Counts the birth years again from the dates rows, for a file written before the counts were kept.
constexpr std::string_view kRecountBirthYears =
    "DELETE FROM birth_years;\n"
    "INSERT INTO birth_years(year, documents)\n"
    "SELECT substr(date, 1, 4), COUNT(DISTINCT doc_id) FROM dates WHERE kind = 'birth' GROUP BY 1;";

std::vector<std::string> columnNames(Database& db, std::string_view table) {
  std::vector<std::string> names;
  for (const Row& row : db.query("PRAGMA table_info(" + std::string(table) + ")")) {
    if (auto name = row.string("name")) names.push_back(std::move(*name));
  }
  return names;
}

// Compares exactly, whereas SQLite ignores case in names, so the names asked for must be spelt as
// in the script.
bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The size of a kept series' file, for a table written before it was kept (its rows' series are
// of an older form and made again).
void addSeriesColumns(Database& db) {
  const auto columns = columnNames(db, "health_sample_series");
  // An empty list means there is no such table, and ALTER would fail on it. In rows that already
  // exist the new column is NULL.
  if (!columns.empty() && !contains(columns, "bytes"))
    db.execute("ALTER TABLE health_sample_series ADD COLUMN bytes INTEGER;");
}

// SQLite has no ADD COLUMN IF NOT EXISTS and refuses a column that is already there, so each one
// is checked first. The table itself must exist: an empty list would send both statements to a
// missing table.
void addDocumentColumns(Database& db, const std::vector<std::string>& columns) {
  if (!contains(columns, "duplicate_of")) db.execute("ALTER TABLE documents ADD COLUMN duplicate_of TEXT;");
  if (!contains(columns, "about_other")) db.execute("ALTER TABLE documents ADD COLUMN about_other TEXT;");
}

// Gives the mode as SQLite reports it, or nullopt when the query throws, returns nothing or holds
// no text. migrate then skips the change of mode instead of failing.
std::optional<std::string> journalMode(Database& db) {
  try {
    const auto rows = db.query("PRAGMA journal_mode");
    // Both tests come before the front() calls below, which are undefined on an empty container.
    if (rows.empty() || rows.front().values().empty()) return std::nullopt;
    if (const auto* text = rows.front().values().front().textValue()) return *text;
  } catch (const DatabaseError&) {
    // An unreadable journal mode is left as it is.
  }
  return std::nullopt;
}

// Changes ASCII letters only and does not depend on the locale: "WAL" becomes "wal", and bytes of
// multi-byte characters stay as they are.
std::string lowercased(std::string s) {
  // The lambda takes unsigned char so that bytes above 127 do not turn negative. 'A' is 65, and
  // adding 32 gives 97, 'a'.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return s;
}

}  // namespace

// The span points at a constant array and stays valid throughout the program. The order is
// documents, samples, daily values, logs. Only the first select names all its columns, so a reader
// who runs another one alone should go by position.
std::span<const std::string_view> measurementSelects() {
  return kMeasurementSelects;
}

// Gives one row per measurement name with the number of rows the measurements view has for it,
// without running the view. The conditions written out below repeat those of the document and
// sample selects, so a changed filter there has to be changed here too, or the counts and the view
// disagree.
std::string_view measurementCountsByName() {
  static const std::string statement = [] {
    const auto counted = [](std::string_view select) {
      // Relies on the inner select having a column called name, which both selects passed in get
      // from t.name and m.name.
      return "SELECT name, COUNT(*) AS n FROM (" + std::string(select) + ") GROUP BY name";
    };
    // The documents' results as their select has them, found document by document: left to
    // itself SQLite walks the results in name order and looks each one's document up, which took
    // seconds over a large library. The samples come from their kept counts.
    std::string text = R"SQL(SELECT name, SUM(n) AS n FROM (
SELECT o.name AS name, COUNT(*) AS n FROM documents d CROSS JOIN observations o ON o.doc_id = d.id
 WHERE d.status NOT IN ('missing', 'ignored', 'duplicate') GROUP BY o.name
UNION ALL
SELECT t.name, c.with_value FROM health_sample_counts c JOIN health_types t ON t.type = c.type
 WHERE t.measurement = 'sample' AND c.with_value > 0)SQL";
    // Daily values and log readings have no kept counts, so their own selects are counted, filters
    // included.
    text += "\nUNION ALL\n" + counted(kMeasurementsOfHealthDays);
    text += "\nUNION ALL\n" + counted(kMeasurementsOfLogs);
    // The outer grouping joins the sources: 12 document results, 300 samples and 8 log readings
    // under one name become a single row with n = 320.
    text += ")\nGROUP BY name";
    return text;
  }();
  return statement;
}

// The view points into the static string of fullDDL, which returns a reference; if that returned a
// copy, the view would dangle.
std::string_view ddl() {
  return fullDDL();
}

// Serves current, older and new files alike; a new one counts as the oldest. The branch for a
// current file leaves existing views alone, so a changed view reaches existing files only when
// version is raised. Triggers, tables and indexes are not dropped by the general steps either, so
// a change to one of them needs a step of its own here.
void migrate(Database& db) {
  // SQLite keeps this number in the file and reports 0 where it was never set, as in a new file.
  const int64_t v = db.scalar("PRAGMA user_version");
  if (v == version) {
    // A current file keeps everything, journal mode included; only a file written without one of
    // the lookup indexes gains it.
    std::vector<std::string> present;
    // Tables, indexes, views and triggers all have a row in sqlite_master, so this one list
    // answers each question below.
    for (const Row& row : db.query("SELECT name FROM sqlite_master"))
      if (auto name = row.string("name")) present.push_back(std::move(*name));
    for (const LookupIndex& index : kLookupIndexes) {
      // The list is not refreshed after an index is created, which does no harm as the indexes do
      // not depend on each other.
      if (contains(present, index.table) && !contains(present, index.name)) db.execute(index.create);
    }
    // A missing counts table beside an existing dates table marks a file from before the counts,
    // whose birth dates no trigger has seen. The flag must be read before the script runs, because
    // afterwards the table is there in any case.
    const bool birthYears = contains(present, "dates") && !contains(present, "birth_years");
    const bool sampleCounts =
        contains(present, "health_samples") && !contains(present, "health_sample_counts");
    // Needs no recount of its own: the script creates the table empty, and that is a valid state.
    const bool sampleSeries =
        contains(present, "health_samples") && !contains(present, "health_sample_series");
    // Asked only when the series table exists; a table the script is about to create already has
    // the bytes column.
    const bool seriesSize = !sampleSeries && contains(present, "health_sample_series") &&
                            !contains(columnNames(db, "health_sample_series"), "bytes");
    // With none of the four set, the script is not run at all. The transaction matters because the
    // counts table is itself the sign that counting was done: if the script were kept and the
    // recount lost, the next opening would find birth_years present and never count the older
    // rows.
    if (birthYears || sampleCounts || sampleSeries || seriesSize) {
      // The script only adds what is missing: here the counts and their triggers, the series.
      db.transaction([&] {
        db.execute(fullDDL());
        // Comes after the script, so the table exists by now whichever flag led here; one just
        // created has the column and is left as it is.
        addSeriesColumns(db);
        // Run only if the table was missing. Otherwise the triggers have kept the counts, and
        // reading each birth date again would be wasted work.
        if (birthYears) db.execute(kRecountBirthYears);
        // Must follow the script, as it also empties health_sample_series, which the file may not
        // have had until now.
        if (sampleCounts) db.execute(kRecountHealthSamples);
      });
    }
    return;
  }

  // Done before the transaction opens, because SQLite does not leave WAL mode inside one. A mode
  // that could not be read counts as nothing to change.
  if (const auto mode = journalMode(db); mode && lowercased(*mode) != "delete") {
    db.execute("PRAGMA journal_mode = DELETE;");
  }

  // Changes to tables and to user_version are both transactional in SQLite. If a step throws and
  // the transaction rolls back, the file keeps its old form and old number, and the next opening
  // starts again from the same point.
  db.transaction([&] {
    // Samples stored at version 2 or lower are given up: the table goes together with its indexes
    // and triggers, and the script creates it empty. A new file has number 0 and passes here too,
    // where IF EXISTS makes the statement do nothing.
    if (v <= 2) db.execute("DROP TABLE IF EXISTS health_samples;");
    // Views hold no rows of their own, so dropping them loses nothing, and the script then creates
    // them with their present definitions.
    db.execute(kDropViews);

    const auto imagingColumns = columnNames(db, "imaging_studies");
    // No columns means no table yet, and the script will create it with title. An existing table
    // has to be given the column, because the timeline view reads it.
    if (!imagingColumns.empty() && !contains(imagingColumns, "title")) {
      db.execute("ALTER TABLE imaging_studies ADD COLUMN title TEXT;");
    }
    // The script indexes documents.duplicate_of, so an older documents table needs its later
    // columns before the script runs, not after.
    if (const auto columns = columnNames(db, "documents"); !columns.empty()) addDocumentColumns(db, columns);

    // The repairs and recounts below depend on this step: on an older file it may be what first
    // creates birth_years, health_sample_counts and health_sample_series.
    db.execute(fullDDL());
    addDocumentColumns(db, columnNames(db, "documents"));
    addSeriesColumns(db);

    // A stored 0.85 becomes 85, and a day's min and max are scaled along with its value. The test
    // on the value cannot tell a repaired 0.5 from a fraction, so it is the version number that
    // keeps the repair from being applied twice. At version 2 or lower the samples are gone by
    // now, and only the daily rows can change.
    if (v <= 4) db.execute(kWalkingSteadinessRepair);
    if (v <= 5) db.execute(kBodyMassIndexUnitRepair);
    // Triggers see only writes made after they exist, so dates rows already in the file have to be
    // counted here. COUNT(DISTINCT doc_id) follows the triggers' rule of one per document and
    // year.
    db.execute(kRecountBirthYears);
    // Has to come after the repairs, whose updates fire the sample triggers. For a type with 100
    // numeric samples and no count row yet, five repaired samples would leave with_value at 1,
    // since each update takes one off and puts one on; the recount sets it to 100 and writes to 0.
    // COUNT(value_num) skips NULL, as the triggers do.
    db.execute(kRecountHealthSamples);
    db.execute("PRAGMA user_version = " + std::to_string(version) + ";");
  });
}

// Empties what was derived from the records folder and keeps the tables themselves. Apple Health
// data, measurement logs and file_cache are not touched. The statements are separate, so a caller
// that needs all or nothing has to hold a transaction around the call.
void clearIndex(Database& db) {
  // A full-text table takes part in no foreign key, so no cascade from documents would ever clear
  // it.
  db.execute("DELETE FROM search;");
  // The rows are deleted by name instead of being left to ON DELETE CASCADE, which SQLite follows
  // only while foreign keys are switched on for the connection. Birth dates deleted from dates
  // fire the trigger that lowers birth_years.
  for (const std::string_view table : documentRowTables)
    db.execute("DELETE FROM " + std::string(table) + ";");
  // Comes after the tables that refer to documents, so no row is left pointing at a missing
  // document in between.
  db.execute("DELETE FROM documents; DELETE FROM imaging_studies;");
}

// Removes a document's meta row and page rows from the full-text index; a document with no rows
// there is no error.
void deleteSearchRows(Database& db, std::string_view docId) {
  // The inner select finds the rowids through the search_doc_id index. The delete itself goes
  // through search, not search_content, so that FTS5 also removes the words of those rows. c0
  // stands for the first column of search: if doc_id were moved from that place, this would
  // compare the wrong column.
  db.run("DELETE FROM search WHERE rowid IN (SELECT id FROM search_content WHERE c0 = ?)", {docId});
}

// The special insert is an FTS5 command and adds no row: it merges the index's segments into one,
// which makes searches cheaper. What a search finds stays the same, but the work grows with the
// size of the index, so it suits the end of a large batch rather than each document.
void mergeSearchIndex(Database& db) {
  db.execute("INSERT INTO search(search) VALUES ('optimize');");
}

namespace {

// Table names cannot be bound as parameters and are joined into the text, so they must come from
// constant lists such as the two passed below; the id is bound. Each listed table needs a doc_id
// column.
void deleteRowsOf(Database& db, std::span<const std::string_view> tables, std::string_view docId) {
  for (const std::string_view table : tables)
    db.run("DELETE FROM " + std::string(table) + " WHERE doc_id = ?", {docId});
}

}  // namespace

// Removes one document from the index in several statements without a transaction of its own; an
// id that is not there changes nothing. The documents row goes last, after the rows that refer to
// it.
void deleteDocumentRows(Database& db, std::string_view docId) {
  deleteSearchRows(db, docId);
  deleteRowsOf(db, documentRowTables, docId);
  db.run("DELETE FROM documents WHERE id = ?", {docId});
}

// Clears only the tables in extractedRowTables, for instance before new results are written. The
// documents row and the full-text rows stay, so a caller that replaces the searchable text as well
// has to call deleteSearchRows itself.
void deleteExtractedRows(Database& db, std::string_view docId) {
  deleteRowsOf(db, extractedRowTables, docId);
}

}  // namespace orvane::Schema
