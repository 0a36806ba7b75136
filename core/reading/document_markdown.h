#pragma once

// The two Markdown readings of a read document, written beside its record files for the user:
// "document.en.md" (the English reading with the summary) and "document.md" (the reading in the
// document's own language). Nothing in the system reads them back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/record_files.h"

namespace orvane::DocumentMarkdown {

// What both files show above the pages.
struct Header {
  std::string title;  // the extraction's title, else the file name
  std::string date;   // the extraction's primary date, else "unknown"
  std::string today;  // "YYYY-MM-DD"
  std::string model;  // the page reading model
  std::string link;   // relative link from the record folder to the source document
};

// The header values of a record and its extraction (absent when none was read).
Header header(const RecordFile& record, const std::optional<Extraction>& extraction, std::string today,
              std::string model, std::string link);

// A folder-relative path with every byte outside the RFC 3986 path characters written as %XX
// (upper-case hex); "(" and ")" are encoded too so the path cannot end a Markdown link.
std::string percentEncodePath(std::string_view path);

// "../" once per component of the record folder's root-relative path (at least once), then the
// encoded document path.
std::string sourceLink(std::string_view recordFolderRelative, std::string_view documentPath);

// The texts of "document.en.md" and "document.md".
std::string english(const RecordFile& record, const std::vector<PageFile>& pages, const Header& header,
                    const std::optional<Extraction>& extraction);
std::string original(const RecordFile& record, const std::vector<PageFile>& pages, const Header& header);

}  // namespace orvane::DocumentMarkdown
