#pragma once

// Zip archives written with libzip for reader tests: XLSX workbooks, Numbers documents and
// hostile archives.

#include <filesystem>
#include <string>
#include <vector>

namespace orvane::fixtures {

struct ZipMember {
  std::string name;
  std::string data;
  bool stored = false;  // written without compression (as Numbers documents are)
  bool link = false;    // a Unix symbolic link whose target is `data`
};

// Writes the members, in order, into a new archive at `path` (folders created). A name ending in
// "/" is a folder entry.
void writeZip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

}  // namespace orvane::fixtures
