#pragma once

// Rows of a library database for the clinical computations, written straight into the index
// tables (no record files): documents with their medications, conditions, dates, events,
// procedures, results and pages, Apple Health and measurement-log readings, imaging studies, and
// a generated library of any size for benchmarks.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/database.h"
#include "core/store/imaging_study.h"

namespace orvane::fixtures {

using Opt = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// Local noon of a calendar day: "today" for tests, far from midnight in every time zone.
std::chrono::system_clock::time_point localNoon(int year, int month, int day);

struct DocRow {
  std::string id;
  Opt title = "Report";
  std::string path;  // "docs/<id>.pdf" when empty
  Opt date;
  std::string status = "processed";
  Opt aboutOther;
  Opt type;
  Opt summary;
  Opt statusDetail;
  std::string filename;  // the path's last component when empty
};

struct MedRow {
  std::string doc;
  std::string name;
  Opt dose;
  Opt frequency;
  Opt status;
  Opt date;
  OptInt page;
};

struct ConditionRow {
  std::string doc;
  std::string name;
  Opt icd10;
  Opt status = "active";
  Opt date;
  OptInt page;
  Opt original;
};

struct DateRow {
  std::string doc;
  std::string date;
  std::string kind;
  Opt description;
  OptInt page;
};

struct EventRow {
  std::string doc;
  Opt date;
  std::string title;
  OptInt pageStart;
  OptInt pageEnd;
};

struct ProcedureRow {
  std::string doc;
  std::string name;
  Opt date;
  OptInt page;
};

struct ObservationRow {
  std::string doc;
  std::string name;
  Opt date;
  std::optional<double> value;
  Opt unit;
  std::optional<double> valueNorm;
  Opt unitNorm;
  Opt flag;
  Opt refRange;
  OptInt page;
  Opt category = "lab";
};

// A sample of Apple Health (a measurement type named `name`, measured per sample).
struct HealthSampleRow {
  std::string name;
  std::string startAt;  // "YYYY-MM-DDTHH:MM:SS"
  double value = 0;
  Opt unit;
  Opt source;
};

struct ManualRow {
  std::string name;
  std::string date;
  Opt at;
  double value = 0;
  Opt unit;
  std::string sourceFile = "Logs/bp.csv";
};

// Writes rows into a migrated library database; every call inserts one row.
class ClinicalRows {
 public:
  explicit ClinicalRows(Database& db) : db_(db) {}

  ClinicalRows& document(const DocRow& doc);
  ClinicalRows& medication(const MedRow& row);
  ClinicalRows& condition(const ConditionRow& row);
  ClinicalRows& date(const DateRow& row);
  ClinicalRows& event(const EventRow& row);
  ClinicalRows& procedure(const ProcedureRow& row);
  ClinicalRows& observation(const ObservationRow& row);
  ClinicalRows& page(const std::string& doc, std::int64_t page, const std::string& text);
  ClinicalRows& profile(const std::string& key, const std::string& value);
  ClinicalRows& healthSample(const HealthSampleRow& row);
  ClinicalRows& manual(const ManualRow& row);
  ClinicalRows& imagingStudy(const ImagingStudy& study);

 private:
  Database& db_;
  std::int64_t sampleKey_ = 0;
};

// A generated library of read documents for benchmarks, about `documents` documents with
// medications, conditions, results, vaccinations and imaging studies in the proportions of a
// real one (3,000 medications, 1,500 conditions, 40,000 results, 300 vaccinations and 50 studies
// for 10,000 documents). The same seed gives the same rows.
void generateClinicalLibrary(Database& db, int documents, std::uint32_t seed = 7);

}  // namespace orvane::fixtures
