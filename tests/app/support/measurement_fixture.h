#pragma once

// A library database with measurements written row by row: documents and their results, lines of
// measurement logs and Apple Health samples and daily values, for the measurement screens' tests.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "core/store/database.h"
#include "model/labs/measurement_catalogue.h"
#include "model/labs/measurement_row.h"

namespace orvane::app::testing {

class MeasurementLibrary {
 public:
  MeasurementLibrary();
  // An existing library's database (the application fixture's).
  explicit MeasurementLibrary(const std::filesystem::path& database);
  Database& db() { return *db_; }
  std::shared_ptr<Database> shared() { return db_; }

  struct Result {
    std::string name;
    std::string date;
    std::optional<double> value;
    std::string unit;
    std::string flag;
    std::string refRange;
    std::string valueText;
    std::optional<double> normalized;  // value_norm; unit_norm is `normalizedUnit`
    std::string normalizedUnit;
    std::optional<int> page;
  };
  // A processed document; `aboutOther` names the other person it is about.
  void document(const std::string& id, const std::string& title, const std::string& aboutOther = {},
                const std::string& status = "processed");
  void result(const std::string& doc, const Result& r);
  void logReading(const std::string& name, const std::string& date, const std::optional<std::string>& at,
                  double value, const std::string& unit, const std::string& file = "glucose-log.csv");
  // A sample of an Apple Health type measured per sample; `name` is the type's readable name.
  void healthSample(std::int64_t key, const std::string& type, const std::string& name,
                    const std::string& start, double value, const std::string& unit,
                    const std::string& metadata = {}, const std::string& device = "Meter");
  struct Sample {
    std::int64_t key = 0;
    std::string type;
    std::string name;
    std::string start;
    double value = 0;
    std::string unit;
    std::string metadata;
    std::string device = "Meter";
  };
  // Many samples written a few hundred to a statement: a sensor's years written one statement a
  // sample take most of a sanitized test's time.
  void healthSamples(const std::vector<Sample>& samples);
  void healthDaily(const std::string& type, const std::string& date, double value, const std::string& unit);
  void mealCorrection(std::int64_t key, const std::string& meal);

 private:
  void registerType(const std::string& type, const std::string& name);

  QTemporaryDir dir_;
  std::shared_ptr<Database> db_;
  std::set<std::string> typesWritten_;
};

// Every row the catalogue reads, read whole: the measurements view's (another person's results
// left out) and the daily averages that join their measurements.
std::vector<MeasurementRow> wholeMeasurementRows(Database& db);
// The catalogue as those rows give it, every row grouped, with the Apple Health records' entries
// of a load that keeps nothing; by name.
std::vector<Analyte> wholeCatalogue(Database& db);

}  // namespace orvane::app::testing
