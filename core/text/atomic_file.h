#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

// Many writers read the file back too.
#include "core/text/file_read.h"

namespace orvane::text {

// Writes a whole file atomically: a temporary file in the same folder, locked while it is written
// and without a name until it is whole where the file system allows (else ".<name>.<12 hex
// digits>.tmp" from the start), fsync, the temporary name, then rename over the target, so a
// reader never sees a partial file. The file is private to the user (0600)
// unless a mode is given; it gets its mode from its creation on. Throws orvane::Error with a
// readable sentence on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode = std::nullopt);
// The same, the file being the pieces one after the other: a large file made of parts held
// elsewhere is written without being joined in memory first.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                         std::optional<mode_t> mode = std::nullopt);
// The same, the file being what `produce` hands to the writer it is given, in order: parts made
// one at a time are written as they come, and only one needs to be in memory.
using PieceWriter = std::function<void(std::string_view)>;
void writeFileAtomically(const std::filesystem::path& path,
                         const std::function<void(const PieceWriter&)>& produce,
                         std::optional<mode_t> mode = std::nullopt);

// Writes a new file atomically under a name nobody holds: the complete file (temporary file,
// fsync) gets the name only when it is free, and nothing already there, a link included, is ever
// replaced or followed. The file is private to the user (0600). Returns false when the name is
// taken; throws orvane::Error on any other failure.
bool writeNewFileAtomically(const std::filesystem::path& path, std::string_view data);

// Removes the temporary files that killed atomic writes left in `folder`, and in every folder
// below it when `below` (links are never followed): names of the writers' own pattern only, and
// only those no running write holds. Failures are ignored.
void removeInterruptedWrites(const std::filesystem::path& folder, bool below = true);

// Removes the regular files in `folder` (and below it when `below`; links are never followed)
// whose names `ours` accepts and that no process holds under a lock (flock): what killed writers
// left. Failures are ignored.
void removeUnheldFiles(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours,
                       bool below);

// Creates the folder and every missing folder above it private to the user (0700); folders that
// already exist keep their modes. Like std::filesystem::create_directories, an existing folder is
// no error and `error` tells what failed.
void createPrivateFolders(const std::filesystem::path& folder, std::error_code& error);

}  // namespace orvane::text
