/*
 * Streams made-up Health export XML to an open stdio stream, then packs the finished file and
 * generated ECG recordings into a zip. A caller writes the opening lines with begin, then records
 * and runs, then end, and closes the stream before packing so that buffered text reaches the file.
 * The XML isn't gathered in memory; a running byte count lets a caller stop at a chosen size.
 * Generators with fixed seeds make the same sequence of calls produce the same text.
 */
#pragma once

// Apple Health export archives of any size, written line by line by the benchmarks' own code: an
// export.xml streamed to a file, then packed with ECG recordings into an export.zip as the Health
// app lays it out.

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

namespace orvane::bench {

// Device descriptions as the Health app writes them, entities and all.
inline constexpr const char* kWatchDevice =
    "&lt;&lt;HKDevice: 0x283c5c5f0&gt;, name:Apple Watch, model:Watch, "
    "hardware:Watch6,1, software:10.1&gt;";
inline constexpr const char* kPhoneDevice =
    "&lt;&lt;HKDevice: 0x283c5c6a0&gt;, name:iPhone, model:iPhone, "
    "hardware:iPhone14,2, software:17.1&gt;";

// Borrows the stream: the caller opens it, keeps it open while writing and closes it. Whatever
// writes to the stream must also add to the byte count, or sizes measured with it drift.
class ExportWriter {
 public:
  explicit ExportWriter(std::FILE* out) : out_(out), rng_(20240519) {}

  void line(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fputc('\n', out_);
    bytes_ += text.size() + 1;
  }
  std::size_t bytes() const { return bytes_; }
  // Callers share this generator with run, so an added or removed draw changes the random values
  // that follow.
  std::mt19937& rng() { return rng_; }

  // Day 0 is 2021-01-01; earlier days are negative.
  static std::string date(int day, int seconds) {
    // Going through a day count carries over months and years: day -1 is 2020-12-31 and day 31 is
    // 2021-02-01.
    const auto civil = std::chrono::year_month_day(std::chrono::sys_days(std::chrono::year{2021} / 1 / 1) +
                                                   std::chrono::days(day));
    char buffer[40];
    // Seconds count from midnight and must stay within 0 to 86399, because they don't carry into
    // the date: 27360 prints as 07:36:00, but 86400 would print hour 24.
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d +0100",
                  static_cast<int>(civil.year()), static_cast<unsigned>(civil.month()),
                  static_cast<unsigned>(civil.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
    return buffer;
  }

  static std::string number(double v, const char* format = "%.0f") {
    char buffer[32];
    // The format must take exactly one double; text beyond 31 characters is cut off.
    std::snprintf(buffer, sizeof buffer, format, v);
    return buffer;
  }

  // The lines before the records: declaration, doctype, root, export date and profile.
  void begin(int exportDay) {
    line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line("<!DOCTYPE HealthData [\n<!ELEMENT HealthData (ExportDate,Me,(Record|Correlation|Workout)*)>\n]>");
    line("<HealthData locale=\"en_US\">");
    line(" <ExportDate value=\"" + date(exportDay, 27360) + "\"/>");
    line(
        " <Me HKCharacteristicTypeIdentifierDateOfBirth=\"1980-01-01\" "
        "HKCharacteristicTypeIdentifierBiologicalSex=\"HKBiologicalSexFemale\" "
        "HKCharacteristicTypeIdentifierBloodType=\"HKBloodTypeAPositive\"/>");
  }
  void end() { line("</HealthData>"); }

  // A null device or unit leaves its attribute out. Text goes in unescaped, so callers pass
  // entities already written. Children must end with a newline, since the closing tag follows them
  // directly.
  void record(const char* type, const char* source, const char* device, const char* unit, int day, int start,
              int length, const std::string& value, const std::string& children = "") {
    // End and creation times stop at 86399 to stay on the record's day. A start of 86000 with a
    // length of 600 ends at 23:59:59; without the limit it would print as 24:03:20.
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

  // A 40-minute run at 17:00 with its statistics.
  void run(int day) {
    // The workout takes five draws from the shared generator. Its start, end and creation times
    // are fixed at 17:00, 17:40 and 18:00.
    std::uniform_real_distribution<double> unit(0, 1);
    const int start = 17 * 3600;
    line(
        " <Workout workoutActivityType=\"HKWorkoutActivityTypeRunning\" duration=\"" +
        number(30 + 20 * unit(rng_), "%.4f") +
        "\" durationUnit=\"min\" sourceName=\"Someone\u2019s Apple Watch\" sourceVersion=\"10.1\" device=\"" +
        kWatchDevice + "\" creationDate=\"" + date(day, start + 3600) + "\" startDate=\"" + date(day, start) +
        "\" endDate=\"" + date(day, start + 2400) + "\">");
    line("  <WorkoutEvent type=\"HKWorkoutEventTypeSegment\" date=\"" + date(day, start) +
         "\" duration=\"10\" durationUnit=\"min\"/>");
    line("  <WorkoutStatistics type=\"HKQuantityTypeIdentifierActiveEnergyBurned\" startDate=\"" +
         date(day, start) + "\" endDate=\"" + date(day, start + 2400) + "\" sum=\"" +
         number(1200 * unit(rng_), "%.2f") + "\" unit=\"kJ\"/>");
    line("  <WorkoutStatistics type=\"HKQuantityTypeIdentifierDistanceWalkingRunning\" startDate=\"" +
         date(day, start) + "\" endDate=\"" + date(day, start + 2400) + "\" sum=\"" +
         number(6 * unit(rng_), "%.3f") + "\" unit=\"km\"/>");
    line("  <WorkoutStatistics type=\"HKQuantityTypeIdentifierHeartRate\" startDate=\"" + date(day, start) +
         "\" endDate=\"" + date(day, start + 2400) + "\" average=\"" + number(140 + 10 * unit(rng_)) +
         "\" minimum=\"95\" maximum=\"" + number(170 + 10 * unit(rng_)) + "\" unit=\"count/min\"/>");
    line(" </Workout>");
  }

 private:
  std::FILE* out_;
  std::mt19937 rng_;
  std::size_t bytes_ = 0;
};

// The n-th 30-second ECG recording at 512 Hz, in the Health app's CSV layout.
inline std::string ecgRecording(int n) {
  // Recordings are dated 30 days apart at 10:00, so n = 2 falls on day 60, 2021-03-02.
  std::string csv =
      "Name,Someone\nDate of Birth,\"Jan 1, 1980\"\nRecorded Date," + ExportWriter::date(n * 30, 36000) +
      "\nClassification,Sinus Rhythm\nSymptoms,\nSoftware Version,2\nDevice,\"Watch6,1\"\nSample "
      "Rate,512 hertz\n\nLead,Lead I\nUnit,µV\n\n";
  // Seeding with n gives each recording its own samples, the same ones whenever it is generated.
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> v(-300, 300);
  // Writes 15,360 samples, one per line, each cut to at most eight characters: -123.456789 becomes
  // -123.456.
  for (int i = 0; i < 512 * 30; ++i) csv += std::to_string(v(rng)).substr(0, 8) + "\n";
  return csv;
}

// Packs `xml` as the export.xml of `zipPath`, with `ecgs` recordings, and removes `xml`.
inline bool packHealthExport(const std::filesystem::path& zipPath, const std::filesystem::path& xml,
                             int ecgs) {
  int error = 0;
  // Truncating drops the entries of an archive already at this path, so old recordings don't
  // remain beside the new ones.
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  // Offset 0 and length -1 take the whole file. libzip reads it in zip_close, so the XML must stay
  // in place until then.
  zip_source_t* source = zip_source_file(archive, xml.c_str(), 0, -1);
  zip_file_add(archive, "apple_health_export/export.xml", source, ZIP_FL_ENC_UTF_8);
  for (int n = 0; n < ecgs; ++n) {
    const std::string csv = ecgRecording(n);
    // The buffer is also read in zip_close, after csv has gone out of scope, so each recording
    // needs its own heap copy. The final argument 1 below hands that copy to libzip, which
    // releases it with free; hence malloc and not new.
    void* copy = std::malloc(csv.size());
    std::memcpy(copy, csv.data(), csv.size());
    zip_source_t* ecg = zip_source_buffer(archive, copy, csv.size(), 1);
    zip_file_add(archive,
                 ("apple_health_export/electrocardiograms/ecg_" + std::to_string(n) + ".csv").c_str(), ecg,
                 ZIP_FL_ENC_UTF_8);
  }
  // Compression and writing happen here. The XML is removed only after this succeeds, so a failed
  // close leaves it on disk.
  if (zip_close(archive) != 0) return false;
  std::filesystem::remove(xml);
  return true;
}

}  // namespace orvane::bench
