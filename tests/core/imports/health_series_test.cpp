// A sample type's readings kept whole beside the samples: read back as written, refused when
// damaged, made by the import, and current only while nobody has written the type's samples since.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/imports/health_import.h"
#include "core/imports/health_series.h"
#include "tests/support/health_export.h"
#include "tests/support/library_test.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::healthExportXml;
using fixtures::healthRecord;
using fixtures::writeHealthExport;
using fixtures::healthType::bodyMass;
using fixtures::healthType::glucose;

struct Read {
  std::string start;
  double value;
  std::int64_t key;
  std::uint32_t shape;
  bool operator==(const Read&) const = default;
};

std::vector<Read> readingsOf(const HealthSeries::View& view) {
  std::vector<Read> out;
  view.forEach([&out](const HealthSeries::Sample& s) {
    out.push_back({std::string(s.start), s.value, s.key, s.shape});
  });
  return out;
}

TEST(HealthSeriesBytes, ReadBackAsWrittenAndRefusedWhenDamaged) {
  const std::string longStart(300, '7');  // past the one-byte length
  const std::vector<HealthSeries::Shape> shapes{{"mmol/L", "Sensor", std::nullopt},
                                                {std::nullopt, "", R"({"HKWasUserEntered":1})"}};
  const std::vector<Read> written{{"2024-05-01T07:30:00+02:00", 5.5, 17, 0},
                                  {"2024-05-01T07:35:00Z", -0.25, -3, 1},
                                  {"", 0, 0, 1},
                                  {longStart, 1e300, INT64_MAX, 0}};
  std::vector<HealthSeries::Sample> samples;
  for (const Read& r : written) samples.push_back({r.start, r.value, r.key, r.shape});
  const std::string bytes = HealthSeries::encode(shapes, samples);

  const auto view = HealthSeries::View::of(bytes);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->shapes(), shapes);
  EXPECT_EQ(view->size(), written.size());
  EXPECT_EQ(readingsOf(*view), written);

  const auto empty = HealthSeries::View::of(HealthSeries::encode({}, {}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);

  // Cut anywhere, or with a byte more, the bytes are not a series.
  for (std::size_t size = 0; size < bytes.size(); ++size)
    EXPECT_FALSE(HealthSeries::View::of(bytes.substr(0, size))) << size;
  EXPECT_FALSE(HealthSeries::View::of(bytes + '\0'));
  // A reading naming a combination there is not.
  samples.back().shape = 2;
  EXPECT_FALSE(HealthSeries::View::of(HealthSeries::encode(shapes, samples)));
}

class HealthSeriesTest : public fixtures::LibraryTest {
 protected:
  Database& db = library.db();

  void import(const std::vector<std::string>& records) {
    const fs::path zip = lib.root() / "export.zip";
    writeHealthExport(zip, healthExportXml("2024-06-01 09:00:00 +0200", records));
    AppleHealthImporter(library).run(zip, true);
  }

  std::vector<Read> kept(const char* type) {
    const auto view = HealthSeries::current(db, type);
    return view ? readingsOf(*view) : std::vector<Read>{{"none", 0, 0, 0}};
  }

  // The samples with a number as the table has them, in the series' order.
  std::vector<std::pair<std::string, double>> table(const char* type) {
    std::vector<std::pair<std::string, double>> out;
    for (const Row& row :
         db.query("SELECT start_at, value_num FROM health_samples WHERE type = ? AND value_num "
                  "IS NOT NULL ORDER BY start_at, id",
                  {type}))
      out.emplace_back(*row.string("start_at"), *row.real("value_num"));
    return out;
  }
  std::vector<std::pair<std::string, double>> series(const char* type) {
    std::vector<std::pair<std::string, double>> out;
    for (const Read& r : kept(type)) out.emplace_back(r.start, r.value);
    return out;
  }
};

TEST_F(HealthSeriesTest, TheImportKeepsEachTypesReadingsAndAnyWriteOutdatesThem) {
  std::vector<std::string> records;
  for (int day = 1; day <= 9; ++day) {
    const std::string at = "2024-05-0" + std::to_string(day) + " 08:00:00 +0200";
    records.push_back(
        healthRecord(glucose, day % 2 ? "Meter" : "Phone", at, at, std::to_string(90 + day), "mg/dL"));
    records.push_back(healthRecord(bodyMass, "Scale", at, at, std::to_string(70 + day), "kg"));
  }
  import(records);
  ASSERT_EQ(series(glucose).size(), 9u);
  EXPECT_EQ(series(glucose), table(glucose));
  EXPECT_EQ(series(bodyMass), table(bodyMass));
  const auto view = HealthSeries::current(db, glucose);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->shapes().size(), 2u);  // the meter's and the phone's
  EXPECT_EQ(view->shapes()[0].source, "Meter");
  EXPECT_EQ(view->shapes()[0].unit,
            lib.value("SELECT unit FROM health_samples WHERE type = ? LIMIT 1", {glucose}));
  EXPECT_EQ(HealthSeries::refresh(db), 0);  // nothing out of date

  // Another program deletes samples in the middle and changes one: the series is out of date for
  // that type only, until it is made again.
  const auto other = Database::open(library.paths().databaseURL(), false);
  other->run("DELETE FROM health_samples WHERE type = ? AND start_at LIKE '2024-05-04%'", {glucose});
  other->run("UPDATE health_samples SET value_num = 9.9 WHERE type = ? AND start_at LIKE '2024-05-06%'",
             {glucose});
  EXPECT_FALSE(HealthSeries::current(db, glucose));
  EXPECT_TRUE(HealthSeries::current(db, bodyMass));
  EXPECT_EQ(HealthSeries::refresh(db), 1);
  EXPECT_EQ(series(glucose), table(glucose));
  EXPECT_EQ(series(glucose).size(), 8u);

  // A series whose file is gone, or whose row names a file this program would not write, is not
  // read; the next refresh makes it again and lets go of the files no series names.
  const fs::path folder = *HealthSeries::folderOf(db);
  const auto fileOf = [&](const char* type) {
    return lib.value("SELECT file FROM health_sample_series WHERE type = ?", {type});
  };
  fs::remove(folder / fileOf(glucose));
  EXPECT_FALSE(HealthSeries::current(db, glucose));
  const std::string weightFile = fileOf(bodyMass);
  fs::copy_file(folder / weightFile, lib.root() / "outside.series");
  other->run("UPDATE health_sample_series SET file = '../outside.series' WHERE type = ?", {bodyMass});
  EXPECT_FALSE(HealthSeries::current(db, bodyMass));
  EXPECT_EQ(HealthSeries::refresh(db), 2);
  EXPECT_EQ(series(glucose), table(glucose));
  EXPECT_EQ(series(bodyMass), table(bodyMass));
  EXPECT_FALSE(fs::exists(folder / weightFile));
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  EXPECT_TRUE(fs::exists(lib.root() / "outside.series"));

  // A type whose readings are all gone keeps no series.
  other->run("DELETE FROM health_samples WHERE type = ?", {bodyMass});
  EXPECT_EQ(HealthSeries::refresh(db), 0);
  EXPECT_EQ(
      lib.count("SELECT COUNT(*) FROM health_sample_series WHERE type = '" + std::string(bodyMass) + "'"), 0);
  EXPECT_EQ(series(glucose), table(glucose));
}

}  // namespace
}  // namespace orvane
