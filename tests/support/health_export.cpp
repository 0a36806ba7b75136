/*
 * Builds Apple Health export archives for tests. healthElement and healthRecord produce single XML
 * lines, healthExportXml wraps them into a document, and writeHealthExport zips that with ECG
 * files made by ecgCsv. writeGeneratedHealthExport uses all of these to make a long history whose
 * values come from fixed formulas over the day number, with no random source, so equal options in
 * the same time zone give equal data.
 */
#include "tests/support/health_export.h"
#include "tests/support/xml_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvane::fixtures {

namespace {}  // namespace

// Attributes keep the given order. Their values are escaped, but the element and attribute names
// are written as they are. With selfClosing false the element stays open, and the caller must add
// the children and the closing tag as further lines.
std::string healthElement(std::string_view name, const HealthAttributes& attributes, bool selfClosing) {
  std::string line = "<";
  line += name;
  for (const auto& [key, value] : attributes) {
    line += ' ';
    line += key;
    line += "=\"";
    line += xmlEscaped(value);
    line += '"';
  }
  line += selfClosing ? "/>" : ">";
  return line;
}

std::string healthRecord(std::string_view type, std::string_view source, std::string_view start,
                         std::string_view end, std::string_view value, std::string_view unit,
                         bool selfClosing) {
  HealthAttributes attributes = {{"type", std::string(type)}, {"sourceName", std::string(source)}};
  // An empty unit leaves the attribute out, as for the sleep and event records below, whose value
  // is a category name.
  if (!unit.empty()) attributes.emplace_back("unit", std::string(unit));
  attributes.emplace_back("creationDate", std::string(start));
  attributes.emplace_back("startDate", std::string(start));
  attributes.emplace_back("endDate", std::string(end));
  attributes.emplace_back("value", std::string(value));
  // One space of indent and no line break, which healthExportXml adds after each line.
  std::string line = " ";
  line += healthElement("Record", attributes, selfClosing);
  return line;
}

// The lines go in unchanged, so they must already be escaped, and an element left open by one must
// be closed by a later one. An empty export date leaves out the ExportDate element.
std::string healthExportXml(std::string_view exportDate, const std::vector<std::string>& lines) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE HealthData [\n<!ELEMENT HealthData (ExportDate,Me,(Record|Workout)*)>\n]>\n"
      "<HealthData locale=\"en_US\">\n";
  if (!exportDate.empty()) {
    xml += ' ';
    xml += healthElement("ExportDate", {{"value", std::string(exportDate)}});
    xml += '\n';
  }
  for (const std::string& line : lines) {
    xml += line;
    xml += '\n';
  }
  xml += "</HealthData>\n";
  return xml;
}

// Each pair is a file name and its content. The name is appended to the folder path, so it should
// be a bare file name.
void writeHealthExport(const std::filesystem::path& path, std::string_view exportXml,
                       const std::vector<std::pair<std::string, std::string>>& ecgs) {
  std::vector<ZipMember> members = {{"apple_health_export/export.xml", std::string(exportXml)}};
  for (const auto& [name, content] : ecgs) {
    members.push_back({"apple_health_export/electrocardiograms/" + name, content});
  }
  writeZip(path, members);
}

std::string ecgCsv(std::string_view recorded, std::string_view classification, std::string_view rate,
                   const std::vector<double>& samples) {
  // The birth date and device are quoted because they contain commas. Blank lines separate the
  // header, the lead and unit, and the samples, which follow one per line.
  std::string csv = "Name,Test Person\nDate of Birth,\"Jan 1, 1980\"\nRecorded Date," +
                    std::string(recorded) + "\nClassification," + std::string(classification) +
                    "\nSymptoms,\nSoftware Version,2.0\n" + "Device,\"Watch7,3\"\nSample Rate," +
                    std::string(rate) + "\n\nLead,Lead I\nUnit,µV\n\n";
  for (const double v : samples) {
    // Room enough for the generated samples: 1050 takes nine characters with its line break.
    // snprintf would cut a longer number, not overrun the buffer.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f\n", v);
    csv += buffer;
  }
  return csv;
}

void writeGeneratedHealthExport(const std::filesystem::path& zip, const GeneratedHealth& options) {
  const std::time_t now = options.now;
  // An export date-time `days` before now at a local hour and minute.
  auto stamp = [now](int days, int hour, int minute, int second = 0) {
    std::tm when{};
    // Going back in steps of 86400 seconds only picks the date; the wall-clock time is then set by
    // hand.
    const std::time_t day = now - static_cast<std::time_t>(days) * 86400;
    localtime_r(&day, &when);
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    // A negative value makes mktime work out whether daylight saving applies on that date. Keeping
    // the flag from the current hour could shift a time on the day the clocks change.
    when.tm_isdst = -1;
    const std::time_t local = std::mktime(&when);
    // Refills the fields from the final instant, so that %z prints the UTC offset valid then.
    localtime_r(&local, &when);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &when);
    return std::string(text);
  };
  auto number = [](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return std::string(text);
  };
  std::vector<std::string> lines;
  // Counts down so the daily records run from oldest to newest. The last day written is yesterday,
  // and zero days writes none.
  for (int day = options.days; day >= 1; --day) {
    // Two slow sine waves added together stay between -1.5 and 1.5, so the step count below lies
    // between 4600 and 11800 before the weekend bonus and cannot turn negative.
    const double wave = std::sin(day * 0.21) + 0.5 * std::sin(day * 0.045);
    // Marks two days in every seven counted back from now, such as 7 and 8, whatever their real
    // weekday.
    const bool weekend = day % 7 < 2;
    lines.push_back(healthRecord(healthType::steps, "Sample Watch", stamp(day, 7, 0), stamp(day, 21, 0),
                                 std::to_string(static_cast<int>(8200 + 2400 * wave + (weekend ? 1800 : 0))),
                                 "count"));
    lines.push_back(healthRecord("HKQuantityTypeIdentifierActiveEnergyBurned", "Sample Watch",
                                 stamp(day, 7, 0), stamp(day, 21, 0), number(420 + 120 * wave), "kcal"));
    lines.push_back(healthRecord("HKQuantityTypeIdentifierRestingHeartRate", "Sample Watch",
                                 stamp(day, 6, 30), stamp(day, 6, 30), number(58 + 3 * std::cos(day * 0.13)),
                                 "count/min"));
    // Four readings a day at 66 give or take 8, with 14 more at 17:00, so that hour lies between
    // 72 and 88.
    for (int hour : {8, 12, 17, 21}) {
      lines.push_back(healthRecord(healthType::heartRate, "Sample Watch", stamp(day, hour, 10 + day % 40),
                                   stamp(day, hour, 10 + day % 40),
                                   number(66 + 8 * std::sin(day * 0.3 + hour) + (hour == 17 ? 14 : 0)),
                                   "count/min"));
    }
    // Bedtime is 22:40 or 23:40 on the evening before, hence day + 1: a larger number is further
    // back.
    const int bed = 22 + day % 2;
    lines.push_back(healthRecord(healthType::sleepAnalysis, "Sample Watch", stamp(day + 1, bed, 40),
                                 stamp(day, 6, 50), "HKCategoryValueSleepAnalysisInBed"));
    // Sleep starts 15 minutes after getting into bed and ends between 06:20 and 06:44, so it stays
    // inside the in-bed span that ends at 06:50.
    lines.push_back(healthRecord(healthType::sleepAnalysis, "Sample Watch", stamp(day + 1, bed, 55),
                                 stamp(day, 6, 20 + day % 25), "HKCategoryValueSleepAnalysisAsleepCore"));
    // One workout every nine days, alternating: days 4 and 22 are rides, days 13 and 31 are runs.
    if (day % 9 == 4) {
      const bool ride = day % 18 == 4;
      // On day 4 this gives 62 + 4 = 66 minutes, so the ride from 18:05 ends at 19:11. On day 13
      // it gives 31 + 13 = 44, so the run ends at 18:49.
      const double minutes = ride ? 62 + day % 20 : 31 + day % 15;
      lines.push_back(std::string(" ").append(healthElement(
          "Workout",
          {{"workoutActivityType", ride ? "HKWorkoutActivityTypeCycling" : "HKWorkoutActivityTypeRunning"},
           {"duration", number(minutes)},
           {"durationUnit", "min"},
           {"sourceName", "Sample Watch"},
           {"startDate", stamp(day, 18, 5)},
           {"endDate", stamp(day, 18 + static_cast<int>(minutes) / 60, 5 + static_cast<int>(minutes) % 60)}},
          false)));
      // The statistics are children of the workout, so these lines must stay between its open tag
      // above and the closing line below.
      lines.push_back("  " + healthElement("WorkoutStatistics",
                                           {{"type", "HKQuantityTypeIdentifierHeartRate"},
                                            {"average", number(ride ? 128 + day % 9 : 146 + day % 11)},
                                            {"maximum", number(ride ? 158 + day % 7 : 174 + day % 9)},
                                            {"unit", "count/min"}}));
      // Day 4 gives a ride of 21 + 4 = 25.0 km, day 13 a run of 5.2 + 3 * 0.6 = 7.0 km.
      lines.push_back("  " + healthElement("WorkoutStatistics",
                                           {{"type", ride ? "HKQuantityTypeIdentifierDistanceCycling"
                                                          : "HKQuantityTypeIdentifierDistanceWalkingRunning"},
                                            {"sum", number(ride ? 21 + day % 9 : 5.2 + (day % 5) * 0.6)},
                                            {"unit", "km"}}));
      lines.push_back(
          "  " + healthElement("WorkoutStatistics", {{"type", "HKQuantityTypeIdentifierActiveEnergyBurned"},
                                                     {"sum", number(minutes * (ride ? 9.5 : 11.2))},
                                                     {"unit", "kcal"}}));
      lines.push_back(" </Workout>");
    }
  }
  // The limit keeps the event inside a shorter history: with 30 days it falls on day 30 instead of
  // 41. This event and the next follow the daily records, so the file is not sorted by date
  // throughout.
  lines.push_back(healthRecord("HKCategoryTypeIdentifierHighHeartRateEvent", "Sample Watch",
                               stamp(std::min(41, options.days), 15, 12),
                               stamp(std::min(41, options.days), 15, 22), "HKCategoryValueNotApplicable"));
  lines.push_back(healthRecord("HKCategoryTypeIdentifierIrregularHeartRhythmEvent", "Sample Watch",
                               stamp(std::min(133, options.days), 3, 47),
                               stamp(std::min(133, options.days), 4, 30), "HKCategoryValueNotApplicable"));
  // Two 30-second single-lead recordings at 512 Hz: a steady rhythm and a faster one.
  auto waveform = [](double beatsPerMinute) {
    std::vector<double> values;
    values.reserve(30 * 512);
    for (int i = 0; i < 30 * 512; ++i) {
      // Position within the current beat, from 0 up to 1. At 64 beats a minute, sample 240 is at
      // 0.5 and sample 480 starts the next beat.
      const double phase = std::fmod(i / 512.0 * beatsPerMinute / 60.0, 1.0);
      // Each wave is a bell curve centred on a fixed phase: a small bump at 0.18, a sharp spike at
      // 0.32 with a dip right after it, and a broad bump at 0.6. Because the phase is relative, a
      // faster rate squeezes the whole shape.
      const double p = 90 * std::exp(-std::pow((phase - 0.18) / 0.025, 2));
      const double qrs = 1050 * std::exp(-std::pow((phase - 0.32) / 0.008, 2)) -
                         180 * std::exp(-std::pow((phase - 0.35) / 0.01, 2));
      const double t = 230 * std::exp(-std::pow((phase - 0.6) / 0.05, 2));
      // The last term adds a slow baseline sway of up to 12, so beats are not exact copies of each
      // other.
      values.push_back(p + qrs + t + 12 * std::sin(i * 0.013));
    }
    return values;
  };
  // The export is dated today at 08:00. The first ten characters of a stamp are its date, which is
  // all the recording's file name keeps.
  writeHealthExport(zip, healthExportXml(stamp(0, 8, 0), lines),
                    {{"ecg_" + stamp(12, 7, 41).substr(0, 10) + ".csv",
                      ecgCsv(stamp(12, 7, 41, 12), "Sinus Rhythm", "512 Hz", waveform(64))},
                     {"ecg_" + stamp(std::min(75, options.days), 21, 3).substr(0, 10) + ".csv",
                      ecgCsv(stamp(std::min(75, options.days), 21, 3, 40), "Heart Rate Over 120", "512 Hz",
                             waveform(124))}});
}

}  // namespace orvane::fixtures
