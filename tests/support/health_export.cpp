#include "tests/support/health_export.h"
#include "tests/support/xml_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvane::fixtures {

namespace {}  // namespace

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
  if (!unit.empty()) attributes.emplace_back("unit", std::string(unit));
  attributes.emplace_back("creationDate", std::string(start));
  attributes.emplace_back("startDate", std::string(start));
  attributes.emplace_back("endDate", std::string(end));
  attributes.emplace_back("value", std::string(value));
  std::string line = " ";
  line += healthElement("Record", attributes, selfClosing);
  return line;
}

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
  std::string csv = "Name,Test Person\nDate of Birth,\"Jan 1, 1980\"\nRecorded Date," +
                    std::string(recorded) + "\nClassification," + std::string(classification) +
                    "\nSymptoms,\nSoftware Version,2.0\n" + "Device,\"Watch7,3\"\nSample Rate," +
                    std::string(rate) + "\n\nLead,Lead I\nUnit,µV\n\n";
  for (const double v : samples) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f\n", v);
    csv += buffer;
  }
  return csv;
}

}  // namespace orvane::fixtures
