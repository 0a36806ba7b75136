#pragma once

// Copies the application makes into the user's folders (the sample library, a staged Health
// export) are the user's alone, as the rest of the library is: folders 0700 and files 0600,
// whatever the modes of what they were copied from.

#include <filesystem>

namespace orvane::app {

// Copies a regular file, or a folder with the folders and regular files inside it (links and
// special files are passed over), to `to`, which must not exist yet. Files are flushed to the disk
// before this returns, so a rename that follows never publishes a partial copy. Throws
// std::filesystem::filesystem_error.
void copyPrivately(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvane::app
