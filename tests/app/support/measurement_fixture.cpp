/*
 * Writes measurement rows straight into a library database with SQL and reads them back as the
 * catalogue's input. One shared connection carries both directions: the fixture's methods insert
 * through it, while the free functions take a Database and query it. A new library gets its schema
 * on construction, but an existing one is opened as it stands. Samples also need their type
 * written, so a set of the types already handled goes with the connection. The whole-catalogue
 * reading groups all the rows at once and adds the record entries of an ordinary load.
 */
#include "support/measurement_fixture.h"

#include <algorithm>
#include <numeric>

#include "core/store/schema.h"
#include "model/labs/measurement_reading.h"

namespace orvane::app::testing {

namespace {

// Binds a default SQLParam in place of an empty string, so tests can leave a text out by passing
// {}.
SQLParam text(const std::string& value) {
  return value.empty() ? SQLParam() : SQLParam(value);
}

// Tests whether a number is there, not what it is: a value of 0 is still bound as 0.
SQLParam number(const std::optional<double>& value) {
  return value ? SQLParam(*value) : SQLParam();
}

}  // namespace

// dir_ is declared before db_, so the folder exists when the database is opened and is destroyed
// after this object's hold on it.
MeasurementLibrary::MeasurementLibrary() {
  db_ = Database::open(std::filesystem::path(dir_.path().toStdString()) / "health.sqlite", false);
  Schema::migrate(*db_);
}

// Runs no migration, so the tables must already be there.
MeasurementLibrary::MeasurementLibrary(const std::filesystem::path& database) {
  db_ = Database::open(database, false);
}

void MeasurementLibrary::document(const std::string& id, const std::string& title,
                                  const std::string& aboutOther, const std::string& status) {
  // The id doubles as sha256 and, with ".pdf" added, as path and filename: id "a" gives "a.pdf".
  db_->run(
      "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, about_other, added_at) "
      "VALUES (?, ?, ?, ?, 'pdf', ?, ?, ?, '2024-01-01T00:00:00Z')",
      {id, id, id + ".pdf", id + ".pdf", status, title, text(aboutOther)});
}

void MeasurementLibrary::result(const std::string& doc, const Result& r) {
  db_->run(
      "INSERT INTO observations(doc_id, page, date, category, name, value_num, value_text, unit, value_norm, "
      "unit_norm, ref_range, flag) VALUES (?, ?, ?, 'lab', ?, ?, ?, ?, ?, ?, ?, ?)",
      {doc, r.page ? SQLParam(static_cast<int64_t>(*r.page)) : SQLParam(), text(r.date), r.name,
       number(r.value), text(r.valueText), text(r.unit), number(r.normalized), text(r.normalizedUnit),
       text(r.refRange), text(r.flag)});
}

void MeasurementLibrary::logReading(const std::string& name, const std::string& date,
                                    const std::optional<std::string>& at, double value,
                                    const std::string& unit, const std::string& file) {
  // An absent `at` and an empty one differ here: only the absent one binds the default parameter.
  db_->run(
      "INSERT INTO manual_measurements(date, at, name, value, unit, source_file) VALUES (?, ?, ?, ?, ?, ?)",
      {date, at ? SQLParam(*at) : SQLParam(), name, value, text(unit), file});
}

void MeasurementLibrary::registerType(const std::string& type, const std::string& name) {
  // The first name given for a type stands; later calls return before any SQL runs. OR IGNORE
  // covers a conflicting row already in an opened database.
  if (!typesWritten_.insert(type).second) return;
  db_->run("INSERT OR IGNORE INTO health_types(type, name, measurement) VALUES (?, ?, 'sample')",
           {type, name});
}

void MeasurementLibrary::healthSample(std::int64_t key, const std::string& type, const std::string& name,
                                      const std::string& start, double value, const std::string& unit,
                                      const std::string& metadata, const std::string& device) {
  healthSamples({{key, type, name, start, value, unit, metadata, device}});
}

void MeasurementLibrary::healthSamples(const std::vector<Sample>& samples) {
  // At seven parameters a row, a full statement binds 3500. 1200 samples go out as 500, 500 and
  // 200; an empty list runs no statement.
  constexpr std::size_t kPerStatement = 500;
  for (std::size_t from = 0; from < samples.size(); from += kPerStatement) {
    const std::size_t to = std::min(samples.size(), from + kPerStatement);
    std::string sql =
        "INSERT INTO health_samples(key, type, source, start_at, value_num, unit, metadata) VALUES ";
    SQLParams params;
    for (std::size_t i = from; i < to; ++i) {
      const Sample& s = samples[i];
      // The type is written while the statement is still being built, so its row is there before
      // the samples that refer to it.
      registerType(s.type, s.name);
      sql += i == from ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
      // The order must match the column list above. `param` is a copy because an initializer
      // list's elements are const and cannot be moved from.
      for (SQLParam param : {SQLParam(s.key), SQLParam(s.type), SQLParam(s.device), SQLParam(s.start),
                             SQLParam(s.value), text(s.unit), text(s.metadata)})
        params.push_back(std::move(param));
    }
    db_->run(sql, params);
  }
}

void MeasurementLibrary::healthDaily(const std::string& type, const std::string& date, double value,
                                     const std::string& unit) {
  db_->run("INSERT INTO health_daily(date, type, value, unit) VALUES (?, ?, ?, ?)",
           {date, type, value, unit});
}

void MeasurementLibrary::mealCorrection(std::int64_t key, const std::string& meal) {
  db_->run("INSERT OR REPLACE INTO health_glucose_meals(sample_key, meal_time) VALUES (?, ?)", {key, meal});
}

std::vector<MeasurementRow> wholeMeasurementRows(Database& db) {
  std::vector<MeasurementRow> rows;
  for (const Row& r :
       db.query("SELECT name, date, at, value, value_text, unit, source, flag, detail, metadata, "
                "glucose_meal_time FROM measurements WHERE " +
                std::string(kOwnerOnly)))
    rows.push_back(MeasurementRow::from(r));
  for (const auto& [name, type] : dailyExtras())
    for (const Row& r : db.query(kDailySeries, {name.toStdString(), type.toStdString()}))
      rows.push_back(MeasurementRow::from(r));
  return rows;
}

std::vector<Analyte> wholeCatalogue(Database& db) {
  std::vector<Analyte> catalogue = Analyte::fromRows(wholeMeasurementRows(db));
  // Only entries with a record are taken from the load; the others would repeat what the rows
  // already gave.
  for (const Analyte& entry : Analyte::loadAll(db))
    if (entry.record) catalogue.push_back(entry);
  // Sorted by position, then moved into place once: g++ takes the entries' optional texts for
  // uninitialised when a sort moves the entries themselves.
  std::vector<std::size_t> order(catalogue.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  // Stable, so entries of one name keep the rows' entry ahead of the record's. Names C, A, B give
  // the order 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return catalogue[a].name < catalogue[b].name; });
  std::vector<Analyte> sorted;
  sorted.reserve(catalogue.size());
  // Each position occurs once in `order`, so no entry is moved from twice.
  for (std::size_t i : order) sorted.push_back(std::move(catalogue[i]));
  return sorted;
}

}  // namespace orvane::app::testing
