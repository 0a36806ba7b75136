#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace orvane::text {

// Writes a whole file atomically: a temporary file in the same folder, fsync, then rename over
// the target, so a reader never sees a partial file. With a mode the file gets exactly that mode
// from its creation on. Throws orvane::Error with a readable sentence on failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         std::optional<mode_t> mode = std::nullopt);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace orvane::text
