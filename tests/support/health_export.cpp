#include "tests/support/health_export.h"

#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orvane::fixtures {

namespace {

std::string escaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string healthElement(std::string_view name, const HealthAttributes& attributes, bool selfClosing) {
  std::string line = "<";
  line += name;
  for (const auto& [key, value] : attributes) {
    line += ' ';
    line += key;
    line += "=\"";
    line += escaped(value);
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

void writeZip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const ZipMember& m : members) {
    zip_int64_t index = -1;
    if (m.name.ends_with('/')) {
      index = zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // libzip frees the copy it is given once the archive is written.
      void* copy = std::malloc(m.data.size() + 1);
      std::memcpy(copy, m.data.data(), m.data.size());
      zip_source_t* source = zip_source_buffer(archive, copy, m.data.size(), 1);
      index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error("zip member failed: " + m.name);
    if (m.link) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("zip_close failed");
  }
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
