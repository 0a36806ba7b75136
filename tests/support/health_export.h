#pragma once

// Apple Health export archives for the import tests and benchmark: export.xml lines built from
// attribute lists, written into zip archives by the zip builder.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/zip_builder.h"

namespace orvane::fixtures {

using HealthAttributes = std::vector<std::pair<std::string, std::string>>;

// Type identifiers the tests use most.
namespace healthType {
inline constexpr const char* bodyMass = "HKQuantityTypeIdentifierBodyMass";
inline constexpr const char* glucose = "HKQuantityTypeIdentifierBloodGlucose";
inline constexpr const char* steps = "HKQuantityTypeIdentifierStepCount";
inline constexpr const char* heartRate = "HKQuantityTypeIdentifierHeartRate";
inline constexpr const char* sleepAnalysis = "HKCategoryTypeIdentifierSleepAnalysis";
}  // namespace healthType

// One element line: "<Name a="1" b="2"/>" (or "...>" when not self-closing), attribute values
// written with "&", "<", ">" and quotes as entities.
std::string healthElement(std::string_view name, const HealthAttributes& attributes, bool selfClosing = true);

// A self-closing Record line of a quantity or category type.
std::string healthRecord(std::string_view type, std::string_view source, std::string_view start,
                         std::string_view end, std::string_view value, std::string_view unit = "",
                         bool selfClosing = true);

// The lines around the body of an export.xml: declaration, doctype, HealthData, ExportDate and Me.
std::string healthExportXml(std::string_view exportDate, const std::vector<std::string>& lines);

// An export.zip holding apple_health_export/export.xml and the given ECG files (name, content)
// under apple_health_export/electrocardiograms/.
void writeHealthExport(const std::filesystem::path& path, std::string_view exportXml,
                       const std::vector<std::pair<std::string, std::string>>& ecgs = {});

// An ECG recording in the Health app's CSV layout.
std::string ecgCsv(std::string_view recorded, std::string_view classification, std::string_view rate,
                   const std::vector<double>& samples);

// A generated export of the `days` days up to `now`: steps, active energy, resting and sampled
// heart rate, sleep, a workout every nine days with its heart rates, two heart notifications and
// two 30-second ECG recordings at 512 Hz (a steady and a fast rhythm).
struct GeneratedHealth {
  int days = 365;
  std::time_t now = std::time(nullptr);
};
void writeGeneratedHealthExport(const std::filesystem::path& zip, const GeneratedHealth& options = {});

}  // namespace orvane::fixtures
