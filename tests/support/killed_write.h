#pragma once

// A file write killed half way, as a kill of the program would leave it.

#include <filesystem>
#include <string_view>

namespace orvane::fixtures {

// Writes `data` (longer than 16 bytes) to `file` through the atomic-write helper in a child
// process that the file size limit kills in the middle of the write (SIGXFSZ): the write's
// temporary file stays, written in part, and the file keeps what it held. False when the child
// was not killed so.
bool killedWhileWriting(const std::filesystem::path& file, std::string_view data);

}  // namespace orvane::fixtures
