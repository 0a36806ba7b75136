#pragma once

// Backup archives made by hand, as a damaged or hostile one would be: each member's bytes as
// stored and, apart from them, what the manifest says of it. Written with the backup's own ZIP
// writer (and encryption), so that only what a test changes differs from a real backup.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::fixtures {

struct CraftedMember {
  std::string path;    // below "Medical/", as the manifest lists it
  std::string stored;  // the member's bytes; a link's target for a link
  bool link = false;
  // The manifest's size and SHA-256 are those of these bytes instead of the stored ones.
  std::optional<std::string> listedAs;
  // The manifest's size, when it should differ from the bytes it describes.
  std::optional<std::int64_t> listedSize;
  bool inArchive = true;
};

struct CraftedBackup {
  std::vector<CraftedMember> members;
  std::optional<std::string> password;  // encrypted at a low work factor when set
  // Replaces the manifest's text (to make it oversized or damaged).
  std::optional<std::string> manifestText;
  // Unix modes, every bit kept, stored with entries below "Medical/" as another archiver may store
  // them (a folder's name ends in "/" and is added); unencrypted backups only.
  std::map<std::string, std::uint32_t> modes;
  // Written as the program's earlier version wrote its archives (see markedAsEarlierWriter).
  bool earlierWriter = false;
};

// The bytes of a plain archive as the program's earlier version would have written it: the one
// difference was that every entry name that is valid UTF-8, control characters and all, was marked
// as UTF-8, in the entry's own header and in the table of contents.
std::string markedAsEarlierWriter(std::string zip);

// Writes the archive at `file` and returns the file.
std::filesystem::path writeCraftedBackup(const std::filesystem::path& file, const CraftedBackup& backup);

}  // namespace orvane::fixtures
