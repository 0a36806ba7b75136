// The Apple Health import over a generated export: a zip holding an export.xml of a chosen size
// (mostly heart rate, steps, energy and distance; blood pressure, weight, glucose with metadata,
// HRV, SpO2, sleep, uncatalogued types, workouts with statistics) and 20 ECG recordings.
//
// usage: bench_health_import generate ZIP MEGABYTES [EXTRA_DAYS]
//        bench_health_import import ROOT ZIP full|delta
//        bench_health_import create ROOT   (an empty library, for the baseline to fill)
// "import" prints "seconds=<s> rss_mb=<peak resident MiB> <outcome>" on one line.

#include <sys/resource.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "core/imports/health_import.h"
#include "core/library/library.h"

namespace {

namespace fs = std::filesystem;

class ExportWriter {
 public:
  explicit ExportWriter(std::FILE* out) : out_(out), rng_(20240519) {}

  void line(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    bytes_ += text.size() + 1;
  }
  std::size_t bytes() const { return bytes_; }

  static std::string date(int day, int seconds) {
    // Day 0 is 2021-01-01.
    const auto civil = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2021} / 1 / 1) +
                                                   std::chrono::days(day));
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d +0100",
                  static_cast<int>(civil.year()), static_cast<unsigned>(civil.month()),
                  static_cast<unsigned>(civil.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
  }

  void record(const char* type, const char* source, const char* device, const char* unit, int day, int start,
              int length, const std::string& value, const std::string& children = "") {
    std::string text =
        std::string(" <Record type=\"") + type + "\" sourceName=\"" + source + "\" sourceVersion=\"17.1\"" +
        (device ? std::string(" device=\"") + device + "\"" : "") +
        (unit ? std::string(" unit=\"") + unit + "\"" : "") + " creationDate=\"" +
        date(day, std::min(start + length + 60, 86399)) + "\" startDate=\"" + date(day, start) +
        "\" endDate=\"" + date(day, std::min(start + length, 86399)) + "\" value=\"" + value + "\"";
    if (children.empty()) {
      line(text + "/>");
    } else {
      line(text + ">");
      std::fputs(children.c_str(), out_);
      bytes_ += children.size();
      line(" </Record>");
    }
  }

  void day(int d) {
    static const char* watch =
        "&lt;&lt;HKDevice: 0x283c5c5f0&gt;, name:Apple Watch, model:Watch, "
        "hardware:Watch6,1, software:10.1&gt;";
    static const char* phone =
        "&lt;&lt;HKDevice: 0x283c5c6a0&gt;, name:iPhone, model:iPhone, "
        "hardware:iPhone14,2, software:17.1&gt;";
    std::uniform_int_distribution<int> second(0, 86399 - 3600);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto num = [](double v, const char* format = "%.0f") {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, format, v);
      return std::string(buffer);
    };
    for (int i = 0; i < 560; ++i) {
      record("HKQuantityTypeIdentifierHeartRate", "Someone\u2019s Apple Watch", watch, "count/min", d,
             i * 150, 0, num(55 + 60 * unit(rng_)),
             i % 4 ? std::string()
                   : "  <MetadataEntry key=\"HKMetadataKeyHeartRateMotionContext\" value=\"" +
                         num(unit(rng_) * 2) + "\"/>\n");
    }
    for (int i = 0; i < 250; ++i) {
      record("HKQuantityTypeIdentifierStepCount",
             i % 2 ? "Someone\u2019s iPhone" : "Someone\u2019s Apple Watch", i % 2 ? phone : watch, "count",
             d, second(rng_), 600, num(400 * unit(rng_)));
    }
    for (int i = 0; i < 200; ++i) {
      record("HKQuantityTypeIdentifierActiveEnergyBurned", "Someone\u2019s Apple Watch", watch, "kcal", d,
             second(rng_), 60, num(5 * unit(rng_), "%.3f"));
    }
    for (int i = 0; i < 130; ++i) {
      record("HKQuantityTypeIdentifierDistanceWalkingRunning", "Someone\u2019s iPhone", phone, "km", d,
             second(rng_), 300, num(0.4 * unit(rng_), "%.5f"));
    }
    for (int i = 0; i < 80; ++i) {
      record("HKQuantityTypeIdentifierBasalEnergyBurned", "Someone\u2019s Apple Watch", watch, "kcal", d,
             i * 1000, 900, num(20 * unit(rng_), "%.3f"));
    }
    for (int i = 0; i < 2; ++i) {
      const int at = 8 * 3600 + i * 36000;
      record("HKQuantityTypeIdentifierBloodPressureSystolic", "Omron", nullptr, "mmHg", d, at, 0,
             num(110 + 30 * unit(rng_)));
      record("HKQuantityTypeIdentifierBloodPressureDiastolic", "Omron", nullptr, "mmHg", d, at, 0,
             num(70 + 20 * unit(rng_)));
    }
    record("HKQuantityTypeIdentifierBodyMass", "Scale", nullptr, "kg", d, 7 * 3600, 0,
           num(70 + 5 * unit(rng_), "%.1f"));
    for (int i = 0; i < 4; ++i) {
      record("HKQuantityTypeIdentifierBloodGlucose", "Meter &amp; Co", nullptr, "mg/dL", d,
             6 * 3600 + i * 14400, 0, num(80 + 60 * unit(rng_)),
             "  <MetadataEntry key=\"HKBloodGlucoseMealTime\" value=\"" + std::to_string(1 + i % 2) +
                 "\"/>\n  <MetadataEntry key=\"HKMetadataKeySyncIdentifier\" value=\"" +
                 std::to_string(d * 10 + i) + "\"/>\n");
    }
    for (int i = 0; i < 6; ++i) {
      std::string beats = "  <HeartRateVariabilityMetadataList>\n";
      for (int b = 0; b < 3; ++b) {
        beats += "   <InstantaneousBeatsPerMinute bpm=\"" + num(60 + 20 * unit(rng_)) + "\" time=\"8:0" +
                 std::to_string(b) + ":00.00 AM\"/>\n";
      }
      beats += "  </HeartRateVariabilityMetadataList>\n";
      record("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "Someone\u2019s Apple Watch", watch, "ms", d,
             i * 14000, 60, num(20 + 60 * unit(rng_), "%.4f"), beats);
    }
    for (int i = 0; i < 8; ++i) {
      record("HKQuantityTypeIdentifierOxygenSaturation", "Someone\u2019s Apple Watch", watch, "%", d,
             i * 10000, 0, num(0.93 + 0.06 * unit(rng_), "%.2f"));
    }
    for (int i = 0; i < 10; ++i) {
      record("HKQuantityTypeIdentifierRespiratoryRate", "Someone\u2019s Apple Watch", watch, "count/min", d,
             i * 2000, 0, num(12 + 6 * unit(rng_), "%.1f"));
    }
    record("HKQuantityTypeIdentifierRestingHeartRate", "Someone\u2019s Apple Watch", watch, "count/min", d,
           80000, 0, num(55 + 10 * unit(rng_)));
    static const char* stages[] = {
        "HKCategoryValueSleepAnalysisInBed",      "HKCategoryValueSleepAnalysisAsleepCore",
        "HKCategoryValueSleepAnalysisAsleepDeep", "HKCategoryValueSleepAnalysisAsleepREM",
        "HKCategoryValueSleepAnalysisAwake",      "HKCategoryValueSleepAnalysisAsleepCore"};
    for (int i = 0; i < 6; ++i) {
      record("HKCategoryTypeIdentifierSleepAnalysis", "Someone\u2019s Apple Watch", watch, nullptr, d,
             i * 4000, 3600, stages[i]);
    }
    for (int i = 0; i < 3; ++i) {
      record("HKQuantityTypeIdentifierDietaryWater", "Water App", nullptr, "mL", d, 9 * 3600 + i * 10000, 0,
             num(250 * unit(rng_)));
    }
    record("HKCategoryTypeIdentifierAudioExposureEvent", "Someone\u2019s Apple Watch", watch, nullptr, d,
           50000, 60, "HKCategoryValueAudioExposureEventLoudEnvironment");
    for (int i = 0; i < 12; ++i) {
      record("HKCategoryTypeIdentifierAppleStandHour", "Someone\u2019s Apple Watch", watch, nullptr, d,
             8 * 3600 + i * 3600, 3600,
             i % 3 ? "HKCategoryValueAppleStandHourStood" : "HKCategoryValueAppleStandHourIdle");
    }
    const int start = 17 * 3600;
    line(
        " <Workout workoutActivityType=\"HKWorkoutActivityTypeRunning\" duration=\"" +
        num(30 + 20 * unit(rng_), "%.4f") +
        "\" durationUnit=\"min\" sourceName=\"Someone\u2019s Apple Watch\" sourceVersion=\"10.1\" device=\"" +
        watch + "\" creationDate=\"" + date(d, start + 3600) + "\" startDate=\"" + date(d, start) +
        "\" endDate=\"" + date(d, start + 2400) + "\">");
    line("  <WorkoutEvent type=\"HKWorkoutEventTypeSegment\" date=\"" + date(d, start) +
         "\" duration=\"10\" durationUnit=\"min\"/>");
    line("  <WorkoutStatistics type=\"HKQuantityTypeIdentifierActiveEnergyBurned\" startDate=\"" +
         date(d, start) + "\" endDate=\"" + date(d, start + 2400) + "\" sum=\"" +
         num(1200 * unit(rng_), "%.2f") + "\" unit=\"kJ\"/>");
    line("  <WorkoutStatistics type=\"HKQuantityTypeIdentifierDistanceWalkingRunning\" startDate=\"" +
         date(d, start) + "\" endDate=\"" + date(d, start + 2400) + "\" sum=\"" +
         num(6 * unit(rng_), "%.3f") + "\" unit=\"km\"/>");
    line("  <WorkoutStatistics type=\"HKQuantityTypeIdentifierHeartRate\" startDate=\"" + date(d, start) +
         "\" endDate=\"" + date(d, start + 2400) + "\" average=\"" + num(140 + 10 * unit(rng_)) +
         "\" minimum=\"95\" maximum=\"" + num(170 + 10 * unit(rng_)) + "\" unit=\"count/min\"/>");
    line(" </Workout>");
  }

 private:
  std::FILE* out_;
  std::mt19937 rng_;
  std::size_t bytes_ = 0;
};

std::string ecgFile(int n) {
  std::string csv =
      "Name,Someone\nDate of Birth,\"Jan 1, 1980\"\nRecorded Date," + ExportWriter::date(n * 30, 36000) +
      "\nClassification,Sinus Rhythm\nSymptoms,\nSoftware Version,2\nDevice,\"Watch6,1\"\nSample "
      "Rate,512 hertz\n\nLead,Lead I\nUnit,µV\n\n";
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> v(-300, 300);
  for (int i = 0; i < 512 * 30; ++i) csv += std::to_string(v(rng)).substr(0, 8) + "\n";
  return csv;
}

int generate(const fs::path& zipPath, double megabytes, int extraDays) {
  const fs::path xml = zipPath.string() + ".xml";
  // The days that fill the size asked for, counted by writing them once to nowhere; the delta
  // export is the same days and then more.
  int days = 0;
  {
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (!sink) return 1;
    ExportWriter counter(sink);
    while (static_cast<double>(counter.bytes()) < megabytes * 1024 * 1024) counter.day(days++);
    std::fclose(sink);
  }
  days += extraDays;
  {
    std::FILE* out = std::fopen(xml.c_str(), "w");
    if (!out) return 1;
    ExportWriter writer(out);
    writer.line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    writer.line(
        "<!DOCTYPE HealthData [\n<!ELEMENT HealthData (ExportDate,Me,(Record|Correlation|Workout)*)>\n]>");
    writer.line("<HealthData locale=\"en_US\">");
    writer.line(" <ExportDate value=\"" + ExportWriter::date(days, 27360) + "\"/>");
    writer.line(
        " <Me HKCharacteristicTypeIdentifierDateOfBirth=\"1980-01-01\" "
        "HKCharacteristicTypeIdentifierBiologicalSex=\"HKBiologicalSexFemale\" "
        "HKCharacteristicTypeIdentifierBloodType=\"HKBloodTypeAPositive\"/>");
    for (int d = 0; d < days; ++d) writer.day(d);
    writer.line("</HealthData>");
    std::fclose(out);
  }
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return 1;
  zip_source_t* source = zip_source_file(archive, xml.c_str(), 0, -1);
  zip_file_add(archive, "apple_health_export/export.xml", source, ZIP_FL_ENC_UTF_8);
  for (int n = 0; n < 20; ++n) {
    const std::string csv = ecgFile(n);
    void* copy = std::malloc(csv.size());
    std::memcpy(copy, csv.data(), csv.size());
    zip_source_t* ecg = zip_source_buffer(archive, copy, csv.size(), 1);
    zip_file_add(archive,
                 ("apple_health_export/electrocardiograms/ecg_" + std::to_string(n) + ".csv").c_str(), ecg,
                 ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(archive) != 0) return 1;
  fs::remove(xml);
  return 0;
}

int import(const fs::path& root, const fs::path& zip, bool full) {
  fs::create_directories(root);
  orvane::Library library{orvane::LibraryPaths(root), false};
  orvane::AppleHealthImporter importer(library);
  const auto start = std::chrono::steady_clock::now();
  // With HEALTH_IMPORT_VERBOSE set, each progress text with the time it came at.
  const bool verbose = std::getenv("HEALTH_IMPORT_VERBOSE") != nullptr;
  const auto result = importer.run(zip, full, [&](std::string_view text) {
    if (!verbose) return;
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%8.3f %.*s\n", at, static_cast<int>(text.size()), text.data());
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f rss_mb=%.0f %s\n", seconds, static_cast<double>(usage.ru_maxrss) / 1024,
              result.description().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "generate" && argc >= 4)
      return generate(argv[2], std::atof(argv[3]), argc > 4 ? std::atoi(argv[4]) : 0);
    if (command == "import" && argc == 5) return import(argv[2], argv[3], std::string(argv[4]) == "full");
    if (command == "create" && argc == 3) {
      fs::create_directories(argv[2]);
      orvane::Library library{orvane::LibraryPaths(argv[2]), false};
      std::cout << library.paths().databaseURL().string() << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(
      stderr,
      "usage: bench_health_import generate ZIP MB [EXTRA_DAYS] | import ROOT ZIP full|delta | create ROOT\n");
  return 2;
}
