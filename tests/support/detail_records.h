#pragma once

// A records folder whose documents were read through the fake OpenAI server, for the document
// detail's tests, snapshots and benchmark: a Slovak lab report PDF with translated pages and pipe
// tables, a photographed prescription, a password-protected statement, a PDF whose reading
// failed, an English visit note and a version of the lab report.

#include <filesystem>
#include <string>

namespace orvane::fixtures {

struct DetailRecords {
  std::string labReport;     // PDF, processed, Slovak with English translations and tables
  std::string prescription;  // JPEG image, processed
  std::string statement;     // PDF encrypted with `statementPassword`, locked
  std::string lipidPanel;    // PDF, failed
  std::string visitNote;     // text, processed, in English
  std::string labVersion;    // PDF, a version merged into the lab report
  int labPages = 0;
};

inline constexpr const char* statementPassword = "hunter2";

// Writes the documents into `root`, scans them and reads them through a fake server of its own.
// `labPages` sets the length of the lab report.
DetailRecords writeDetailRecords(const std::filesystem::path& root, int labPages = 3);

}  // namespace orvane::fixtures
