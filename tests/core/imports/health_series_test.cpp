// A sample type's readings kept whole beside the samples: read back as written, refused when
// damaged, made by the import, and current only while nobody has written the type's samples since.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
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

TEST(HealthSeriesBytes, DamagedCountsAreRefusedBeforeRoomIsMade) {
  const std::vector<HealthSeries::Shape> shapes{{"mmol/L", "Sensor", std::nullopt}, {"mg/dL", "Meter", "{}"}};
  std::vector<HealthSeries::Sample> samples;
  for (int i = 0; i < 6; ++i) samples.push_back({"2024-05-01T07:30:00Z", 5.5 + i, i, std::uint32_t(i % 2)});
  const std::string bytes = HealthSeries::encode(shapes, samples);
  // Four bytes of 0xFF anywhere (a count of combinations so set would ask for hundreds of GB):
  // refused, or read as the same number of readings and combinations (a value or a text changed).
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
    std::string damaged = bytes;
    std::memset(damaged.data() + at, 0xFF, 4);
    if (const auto view = HealthSeries::View::of(damaged)) {
      EXPECT_EQ(view->size(), samples.size()) << at;
      EXPECT_EQ(view->shapes().size(), shapes.size()) << at;
    }
  }
}

TEST(HealthSeriesBytes, AWriterHandsOnPiecesAsReadingsCome) {
  const std::vector<HealthSeries::Shape> shapes{{"mmol/L", "Sensor", std::nullopt}};
  std::vector<std::string> pieces;
  HealthSeries::Writer writer([&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  std::vector<HealthSeries::Sample> samples;
  const std::string start = "2024-05-01T07:30:00+02:00";
  for (int i = 0; i < 100'000; ++i) {
    samples.push_back({start, i * 0.5, i, 0});
    writer.add(samples.back());
  }
  const std::size_t beforeTheEnd = pieces.size();
  writer.finish(shapes);
  // About 4.6 MB of readings: handed on in pieces of about a MiB while they came.
  EXPECT_GE(beforeTheEnd, 4u);
  std::string whole;
  for (const std::string& piece : pieces) {
    EXPECT_LE(piece.size(), (1u << 20) + 1024);
    whole += piece;
  }
  EXPECT_EQ(whole, HealthSeries::encode(shapes, samples));
  const auto view = HealthSeries::View::of(whole);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->size(), samples.size());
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

  // Nine readings of glucose and of weight, the weight's last one 79 kg.
  void importBoth() {
    std::vector<std::string> records;
    for (int day = 1; day <= 9; ++day) {
      const std::string at = "2024-05-0" + std::to_string(day) + " 08:00:00 +0200";
      records.push_back(healthRecord(glucose, "Meter", at, at, std::to_string(90 + day), "mg/dL"));
      records.push_back(healthRecord(bodyMass, "Scale", at, at, std::to_string(70 + day), "kg"));
    }
    import(records);
  }
  fs::path folder() { return *HealthSeries::folderOf(db); }
  std::string fileOf(const char* type) {
    return lib.value("SELECT file FROM health_sample_series WHERE type = ?", {type});
  }
  // Whether anything, a link included, is at the path.
  static bool there(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }
  static std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Both types kept and equal to their samples.
  void expectBothKept() {
    EXPECT_EQ(series(glucose), table(glucose));
    EXPECT_EQ(series(bodyMass), table(bodyMass));
  }

  std::shared_ptr<Database> other = Database::open(library.paths().databaseURL(), false);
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

// Each damage a kept file can suffer, to the weight's file: not read, and the next refresh makes the
// series again and removes what was in the file's place (a link, never what it points to).
TEST_F(HealthSeriesTest, AFileThatFailsACheckIsNotReadAndIsMadeAgain) {
  importBoth();
  const fs::path outside = lib.root() / "elsewhere.series";
  struct Damage {
    const char* what;
    std::function<void(const fs::path& file)> apply;
  };
  const std::vector<Damage> damages{
      {"the last reading's value changed",
       [&](const fs::path& file) {
         std::string bytes = bytesOf(file);
         const double last = 79, changed = 99.9;
         char pattern[sizeof last];
         std::memcpy(pattern, &last, sizeof last);
         const auto at = bytes.rfind(std::string_view(pattern, sizeof pattern));
         ASSERT_NE(at, std::string::npos);
         std::memcpy(bytes.data() + at, &changed, sizeof changed);
         write(file, bytes);
       }},
      {"cut short by a byte", [&](const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); }},
      {"a header byte changed",
       [&](const fs::path& file) {
         std::string bytes = bytesOf(file);
         bytes[3] ^= 0x20;
         write(file, bytes);
       }},
      {"another type's file of as many readings, its row's size given",
       [&](const fs::path& file) {
         fs::copy_file(folder() / fileOf(glucose), file, fs::copy_options::overwrite_existing);
         other->run("UPDATE health_sample_series SET bytes = ? WHERE type = ?",
                    {static_cast<std::int64_t>(fs::file_size(file)), bodyMass});
       }},
      {"a link to the whole file elsewhere",
       [&](const fs::path& file) {
         fs::rename(file, outside);
         fs::create_symlink(outside, file);
       }},
      {"3 GB", [&](const fs::path& file) { fs::resize_file(file, std::uintmax_t{3} << 30); }},
      {"a FIFO", [&](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       }}};
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    const fs::path file = folder() / fileOf(bodyMass);
    damage.apply(file);
    EXPECT_FALSE(HealthSeries::current(db, bodyMass));
    EXPECT_TRUE(HealthSeries::current(db, glucose));
    EXPECT_EQ(HealthSeries::refresh(db), 1);
    expectBothKept();
    EXPECT_FALSE(there(file));
  }
  // Where the link pointed is left as it was.
  EXPECT_GT(fs::file_size(outside), 0u);
}

// A folder that is a link is not followed: nothing in it is read, the link is removed, and the
// files where it pointed stay as they were.
TEST_F(HealthSeriesTest, ALinkedFolderIsNeverFollowed) {
  importBoth();
  const fs::path outside = lib.root() / "elsewhere";
  fs::rename(folder(), outside);
  fs::create_symlink(outside, folder());
  write(outside / "0123456789abcdef.series", "a stray file");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside)) ++files;
  ASSERT_EQ(files, 3u);  // both series, whole, and the stray one

  EXPECT_FALSE(HealthSeries::current(db, glucose));
  EXPECT_FALSE(HealthSeries::current(db, bodyMass));
  EXPECT_EQ(HealthSeries::refresh(db), 2);
  expectBothKept();
  EXPECT_FALSE(fs::is_symlink(folder()));
  files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside)) ++files;
  EXPECT_EQ(files, 3u);
  EXPECT_EQ(bytesOf(outside / "0123456789abcdef.series"), "a stray file");
}

// An import whose readings cannot be kept lands whole, says nothing of them, and the next refresh
// keeps them.
TEST_F(HealthSeriesTest, AnImportLandsWhenItsReadingsCannotBeKept) {
  fs::create_directories(folder().parent_path());
  write(folder(), "in the folder's place");
  std::vector<std::string> records;
  for (int day = 1; day <= 9; ++day) {
    const std::string at = "2024-05-0" + std::to_string(day) + " 08:00:00 +0200";
    records.push_back(healthRecord(glucose, "Meter", at, at, std::to_string(90 + day), "mg/dL"));
  }
  const fs::path zip = lib.root() / "export.zip";
  writeHealthExport(zip, healthExportXml("2024-06-01 09:00:00 +0200", records));
  AppleHealthImporter::Result result;
  ASSERT_NO_THROW(result = AppleHealthImporter(library).run(zip, true));
  EXPECT_EQ(result.samplesAdded, 9);
  EXPECT_EQ(result.description().find("series"), std::string::npos);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM health_samples"), 9);
  EXPECT_FALSE(HealthSeries::current(db, glucose));
  EXPECT_EQ(bytesOf(folder()), "in the folder's place");
  fs::remove(folder());
  EXPECT_EQ(HealthSeries::refresh(db), 1);
  EXPECT_EQ(series(glucose), table(glucose));
}

// A row naming a file in any other form than the program's own names nothing, even where a whole
// series of that type lies at the path it gives.
TEST_F(HealthSeriesTest, ARowNamesOnlyAFileOfTheProgramsOwnForm) {
  importBoth();
  for (const char* name : {"../0123456789abc.series", "0123456789ABCDEF.series", "0123456789abcdeF.series"}) {
    SCOPED_TRACE(name);
    const fs::path at = folder() / name;
    fs::copy_file(folder() / fileOf(bodyMass), at, fs::copy_options::overwrite_existing);
    other->run("UPDATE health_sample_series SET file = ? WHERE type = ?", {name, bodyMass});
    EXPECT_FALSE(HealthSeries::current(db, bodyMass));
    EXPECT_EQ(HealthSeries::refresh(db), 1);
    expectBothKept();
    EXPECT_TRUE(fs::exists(at));
  }
}

// What outdates a series: a value corrected without a reading added or removed; readings written
// out of time order are kept in time order; a sample without a number is not counted as a reading.
TEST_F(HealthSeriesTest, WhatOutdatesASeriesAndWhatItHolds) {
  importBoth();
  const std::string before = fileOf(bodyMass);
  other->run("UPDATE health_samples SET value_num = 75.5 WHERE type = ? AND start_at LIKE '2024-05-05%'",
             {bodyMass});
  EXPECT_FALSE(HealthSeries::current(db, bodyMass));
  EXPECT_EQ(HealthSeries::refresh(db), 1);
  expectBothKept();
  EXPECT_EQ(series(bodyMass)[4].second, 75.5);
  // The file replaced is gone at once.
  EXPECT_FALSE(there(folder() / before));

  // Written latest first, two at one moment, and one without a number.
  struct Written {
    std::int64_t key;
    const char* start;
    std::optional<double> value;
  };
  const std::vector<Written> written{{901, "2024-07-03T08:00:00+02:00", 7.1},
                                     {902, "2024-07-02T08:00:00+02:00", 6.2},
                                     {903, "2024-07-02T08:00:00+02:00", 6.3},
                                     {904, "2024-07-01T08:00:00+02:00", 5.4},
                                     {905, "2024-07-04T08:00:00+02:00", std::nullopt}};
  for (const Written& w : written)
    other->run(
        "INSERT INTO health_samples(key, type, source, start_at, value_num, value_text, unit) VALUES (?, ?, "
        "'Meter', ?, ?, ?, 'mmol/L')",
        {w.key, glucose, w.start, w.value, w.value ? std::nullopt : std::optional<std::string>("High")});
  EXPECT_FALSE(HealthSeries::current(db, glucose));
  EXPECT_EQ(HealthSeries::refresh(db), 1);
  const auto kept = series(glucose);
  EXPECT_EQ(kept, table(glucose));
  ASSERT_EQ(kept.size(), 13u);
  const std::vector<std::pair<std::string, double>> latest(kept.end() - 4, kept.end());
  EXPECT_EQ(latest, (std::vector<std::pair<std::string, double>>{{"2024-07-01T08:00:00+02:00", 5.4},
                                                                 {"2024-07-02T08:00:00+02:00", 6.2},
                                                                 {"2024-07-02T08:00:00+02:00", 6.3},
                                                                 {"2024-07-03T08:00:00+02:00", 7.1}}));
  EXPECT_EQ(
      lib.count("SELECT with_value FROM health_sample_counts WHERE type = '" + std::string(glucose) + "'"),
      13);
}

// A file another writer is making holds its lock until the row naming it lands: a refresh meanwhile
// leaves it be, and lets go of it only once nobody holds it and still no row names it.
TEST_F(HealthSeriesTest, ARefreshLeavesAFileBeingMadeElsewhere) {
  importBoth();
  const fs::path making = folder() / "0123456789abcdef.series";
  write(making, "readings on their way");
  const int fd = ::open(making.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_EQ(HealthSeries::refresh(*other), 0);
  EXPECT_TRUE(there(making));
  EXPECT_EQ(bytesOf(making), "readings on their way");
  expectBothKept();
  ::close(fd);
  EXPECT_EQ(HealthSeries::refresh(*other), 0);
  EXPECT_FALSE(there(making));
  expectBothKept();
}

// A series being made holds its file under a lock until its row lands: a refresh by another
// connection meanwhile leaves the file be, and the series made is read back whole.
TEST_F(HealthSeriesTest, ASeriesBeingMadeIsLeftByARefreshElsewhere) {
  importBoth();
  other->run("UPDATE health_samples SET value_num = 9.9 WHERE type = ? AND start_at LIKE '2024-05-06%'",
             {glucose});
  bool swept = false;
  Database::observeStatements([&](std::string_view sql) {
    // The samples read into the new file, which is open by then.
    if (swept || sql.find("metadata, key FROM health_samples") == std::string_view::npos) return;
    swept = true;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(HealthSeries::refresh(*other, stopped.get_token()), Cancelled);
  });
  EXPECT_EQ(HealthSeries::refresh(db), 1);
  Database::observeStatements({});
  EXPECT_TRUE(swept);
  expectBothKept();
}

}  // namespace
}  // namespace orvane
