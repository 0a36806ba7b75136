#pragma once

// Every application test program runs in a temporary folder of its own: made before main and set
// as TMPDIR, so that each QTemporaryDir, QTemporaryFile and fixture folder of the run lands in it,
// and removed whole when the program ends. A run that was killed cannot remove its folder; the
// next test program to start removes every folder whose program is gone (the folder is locked for
// as long as its program runs).

#include <filesystem>

namespace orvane::app::testing {

// This run's folder.
const std::filesystem::path& runFolder();

// Removes the run folders under `parent` that no running program holds, and the folders that
// were made but never taken into use (over a minute old). Failures are ignored.
void removeAbandonedRunFolders(const std::filesystem::path& parent);

}  // namespace orvane::app::testing
