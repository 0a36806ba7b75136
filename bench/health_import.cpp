// The Apple Health import over a generated export: a zip holding an export.xml of a chosen size
// (mostly heart rate, steps, energy and distance; blood pressure, weight, glucose with metadata,
// HRV, SpO2, sleep, uncatalogued types, workouts with statistics) and 20 ECG recordings.
//
// usage: bench_health_import generate ZIP MEGABYTES [EXTRA_DAYS]
//        bench_health_import sensor ZIP SAMPLES   (a glucose sensor's readings every five minutes,
//                                                  kept whole by the import, and a daily weight)
//        bench_health_import import ROOT ZIP full|delta
//        bench_health_import create ROOT   (an empty library, for the baseline to fill)
// "import" prints "seconds=<s> rss_mb=<peak resident MiB> <outcome>" on one line.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "bench/health_export.h"
#include "core/imports/health_import.h"
#include "core/library/library.h"

namespace {

namespace fs = std::filesystem;

using orvane::bench::ExportWriter;
using orvane::bench::kPhoneDevice;
using orvane::bench::kWatchDevice;

// One day of the import benchmark's export: mostly heart rate, steps, energy and distance, with
// every other kind of record the import reads, and a run.
void mixedDay(ExportWriter& w, int d) {
  std::uniform_int_distribution<int> second(0, 86399 - 3600);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto num = [](double v, const char* format = "%.0f") { return ExportWriter::number(v, format); };
  for (int i = 0; i < 560; ++i) {
    w.record("HKQuantityTypeIdentifierHeartRate", "Someone\u2019s Apple Watch", kWatchDevice, "count/min", d,
             i * 150, 0, num(55 + 60 * unit(w.rng())),
             i % 4 ? std::string()
                   : "  <MetadataEntry key=\"HKMetadataKeyHeartRateMotionContext\" value=\"" +
                         num(unit(w.rng()) * 2) + "\"/>\n");
  }
  for (int i = 0; i < 250; ++i) {
    w.record("HKQuantityTypeIdentifierStepCount",
             i % 2 ? "Someone\u2019s iPhone" : "Someone\u2019s Apple Watch",
             i % 2 ? kPhoneDevice : kWatchDevice, "count", d, second(w.rng()), 600, num(400 * unit(w.rng())));
  }
  for (int i = 0; i < 200; ++i) {
    w.record("HKQuantityTypeIdentifierActiveEnergyBurned", "Someone\u2019s Apple Watch", kWatchDevice, "kcal",
             d, second(w.rng()), 60, num(5 * unit(w.rng()), "%.3f"));
  }
  for (int i = 0; i < 130; ++i) {
    w.record("HKQuantityTypeIdentifierDistanceWalkingRunning", "Someone\u2019s iPhone", kPhoneDevice, "km", d,
             second(w.rng()), 300, num(0.4 * unit(w.rng()), "%.5f"));
  }
  for (int i = 0; i < 80; ++i) {
    w.record("HKQuantityTypeIdentifierBasalEnergyBurned", "Someone\u2019s Apple Watch", kWatchDevice, "kcal",
             d, i * 1000, 900, num(20 * unit(w.rng()), "%.3f"));
  }
  for (int i = 0; i < 2; ++i) {
    const int at = 8 * 3600 + i * 36000;
    w.record("HKQuantityTypeIdentifierBloodPressureSystolic", "Omron", nullptr, "mmHg", d, at, 0,
             num(110 + 30 * unit(w.rng())));
    w.record("HKQuantityTypeIdentifierBloodPressureDiastolic", "Omron", nullptr, "mmHg", d, at, 0,
             num(70 + 20 * unit(w.rng())));
  }
  w.record("HKQuantityTypeIdentifierBodyMass", "Scale", nullptr, "kg", d, 7 * 3600, 0,
           num(70 + 5 * unit(w.rng()), "%.1f"));
  for (int i = 0; i < 4; ++i) {
    w.record("HKQuantityTypeIdentifierBloodGlucose", "Meter &amp; Co", nullptr, "mg/dL", d,
             6 * 3600 + i * 14400, 0, num(80 + 60 * unit(w.rng())),
             "  <MetadataEntry key=\"HKBloodGlucoseMealTime\" value=\"" + std::to_string(1 + i % 2) +
                 "\"/>\n  <MetadataEntry key=\"HKMetadataKeySyncIdentifier\" value=\"" +
                 std::to_string(d * 10 + i) + "\"/>\n");
  }
  for (int i = 0; i < 6; ++i) {
    std::string beats = "  <HeartRateVariabilityMetadataList>\n";
    for (int b = 0; b < 3; ++b) {
      beats += "   <InstantaneousBeatsPerMinute bpm=\"" + num(60 + 20 * unit(w.rng())) + "\" time=\"8:0" +
               std::to_string(b) + ":00.00 AM\"/>\n";
    }
    beats += "  </HeartRateVariabilityMetadataList>\n";
    w.record("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "Someone\u2019s Apple Watch", kWatchDevice,
             "ms", d, i * 14000, 60, num(20 + 60 * unit(w.rng()), "%.4f"), beats);
  }
  for (int i = 0; i < 8; ++i) {
    w.record("HKQuantityTypeIdentifierOxygenSaturation", "Someone\u2019s Apple Watch", kWatchDevice, "%", d,
             i * 10000, 0, num(0.93 + 0.06 * unit(w.rng()), "%.2f"));
  }
  for (int i = 0; i < 10; ++i) {
    w.record("HKQuantityTypeIdentifierRespiratoryRate", "Someone\u2019s Apple Watch", kWatchDevice,
             "count/min", d, i * 2000, 0, num(12 + 6 * unit(w.rng()), "%.1f"));
  }
  w.record("HKQuantityTypeIdentifierRestingHeartRate", "Someone\u2019s Apple Watch", kWatchDevice,
           "count/min", d, 80000, 0, num(55 + 10 * unit(w.rng())));
  static const char* stages[] = {
      "HKCategoryValueSleepAnalysisInBed",      "HKCategoryValueSleepAnalysisAsleepCore",
      "HKCategoryValueSleepAnalysisAsleepDeep", "HKCategoryValueSleepAnalysisAsleepREM",
      "HKCategoryValueSleepAnalysisAwake",      "HKCategoryValueSleepAnalysisAsleepCore"};
  for (int i = 0; i < 6; ++i) {
    w.record("HKCategoryTypeIdentifierSleepAnalysis", "Someone\u2019s Apple Watch", kWatchDevice, nullptr, d,
             i * 4000, 3600, stages[i]);
  }
  for (int i = 0; i < 3; ++i) {
    w.record("HKQuantityTypeIdentifierDietaryWater", "Water App", nullptr, "mL", d, 9 * 3600 + i * 10000, 0,
             num(250 * unit(w.rng())));
  }
  w.record("HKCategoryTypeIdentifierAudioExposureEvent", "Someone\u2019s Apple Watch", kWatchDevice, nullptr,
           d, 50000, 60, "HKCategoryValueAudioExposureEventLoudEnvironment");
  for (int i = 0; i < 12; ++i) {
    w.record("HKCategoryTypeIdentifierAppleStandHour", "Someone\u2019s Apple Watch", kWatchDevice, nullptr, d,
             8 * 3600 + i * 3600, 3600,
             i % 3 ? "HKCategoryValueAppleStandHourStood" : "HKCategoryValueAppleStandHourIdle");
  }
  w.run(d);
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
    while (static_cast<double>(counter.bytes()) < megabytes * 1024 * 1024) mixedDay(counter, days++);
    std::fclose(sink);
  }
  days += extraDays;
  {
    std::FILE* out = std::fopen(xml.c_str(), "w");
    if (!out) return 1;
    ExportWriter writer(out);
    writer.begin(days);
    for (int d = 0; d < days; ++d) mixedDay(writer, d);
    writer.end();
    std::fclose(out);
  }
  return orvane::bench::packHealthExport(zipPath, xml, 20) ? 0 : 1;
}

// A long-time wearer's glucose sensor: `samples` readings five minutes apart, which the import
// keeps sample by sample (and as kept readings), with a weight every morning.
int sensor(const fs::path& zipPath, long samples) {
  const fs::path xml = zipPath.string() + ".xml";
  std::FILE* out = std::fopen(xml.c_str(), "w");
  if (!out) return 1;
  ExportWriter w(out);
  constexpr long kPerDay = 288;
  const int days = static_cast<int>((samples + kPerDay - 1) / kPerDay);
  const int first = -days;
  w.begin(0);
  std::normal_distribution<double> noise(0, 1);
  long written = 0;
  for (int d = first; d < 0 && written < samples; ++d) {
    for (long i = 0; i < kPerDay && written < samples; ++i, ++written) {
      const int second = static_cast<int>(i * 300);
      w.record("HKQuantityTypeIdentifierBloodGlucose", "Glucose Sensor", nullptr, "mg/dL", d, second, 0,
               ExportWriter::number(
                   std::clamp(110 + 25 * std::sin(second / 9000.0) + 6 * noise(w.rng()), 45.0, 320.0)));
    }
  }
  for (int d = first; d < 0; ++d)
    w.record("HKQuantityTypeIdentifierBodyMass", "Scale", nullptr, "kg", d, 7 * 3600, 0,
             ExportWriter::number(72 + 0.4 * noise(w.rng()), "%.1f"));
  w.end();
  std::fclose(out);
  return orvane::bench::packHealthExport(zipPath, xml, 0) ? 0 : 1;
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
    if (command == "sensor" && argc == 4) return sensor(argv[2], std::atol(argv[3]));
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
      "usage: bench_health_import generate ZIP MB [EXTRA_DAYS] | sensor ZIP SAMPLES | import ROOT ZIP "
      "full|delta | create ROOT\n");
  return 2;
}
