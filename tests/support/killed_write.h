#pragma once

// A file write killed half way, as a kill of the program would leave it.

#include <filesystem>
#include <string_view>

namespace orvane::fixtures {

// Writes `data` (longer than 16 bytes) to `file` through the atomic-write helper in a child
// process that the file size limit kills in the middle of the write (SIGXFSZ): the file keeps
// what it held. A write whose temporary file has no name yet leaves nothing; one killed once it
// has named it (or a write of a file system without nameless files) leaves that file, written in
// part: this stays beside `file` as such a kill leaves it. False when the child was not killed so.
bool killedWhileWriting(const std::filesystem::path& file, std::string_view data);

}  // namespace orvane::fixtures
