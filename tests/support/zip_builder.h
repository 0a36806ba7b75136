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

// Calls `each` with the place of every entry of the archive's table of contents (its central
// directory) in `bytes` and the entry's name, in order; throws when it can't be walked. For
// archives without Zip64 records.
void forEachListedEntry(const std::string& bytes,
                        const std::function<void(std::size_t at, std::string_view name)>& each);

// The little-endian number of `width` bytes at `at` of `bytes`.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int width);

}  // namespace orvane::fixtures
