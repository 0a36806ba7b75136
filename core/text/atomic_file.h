#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// Many writers read the file back too.
#include "core/text/file_read.h"

namespace orvane::text {

// Writes a whole file atomically: a temporary file in the same folder, fsync, then rename over
// the target, so a reader never sees a partial file. With a mode the file gets exactly that mode
// from its creation on. Throws orvane::Error with a readable sentence on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode = std::nullopt);

// Writes a new file atomically under a name nobody holds: the complete file (temporary file,
// fsync) gets the name only when it is free, and nothing already there, a link included, is ever
// replaced or followed. Returns false when the name is taken; throws orvane::Error on any other
// failure.
bool writeNewFileAtomically(const std::filesystem::path& path, std::string_view data);

}  // namespace orvane::text
