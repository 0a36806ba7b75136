#pragma once

// Zip archives written with libzip for reader tests: XLSX workbooks, Numbers documents and
// hostile archives.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

// Changes in place the uncompressed size the archive's table of contents (its central directory)
// states for every member whose name `which` accepts, as a damaged or hostile archive states it.
// The members' own bytes stay as they are.
void stateSizes(const std::filesystem::path& path, std::uint32_t size,
                const std::function<bool(std::string_view name)>& which);

}  // namespace orvane::fixtures
