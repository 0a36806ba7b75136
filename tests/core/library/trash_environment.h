#pragma once

#include <filesystem>

namespace orvane::fixtures {

// GIO finds the user's Trash through HOME and XDG_DATA_HOME and reads them once per process, so
// this test program points both into a folder of its own before anything calls GIO: no test
// touches the real Trash. The folder is on the same file system as the test folders.
struct TrashEnvironment {
  std::filesystem::path base;
  std::filesystem::path home;
  // XDG_DATA_HOME/Trash/files: where GIO puts trashed items.
  std::filesystem::path trashFiles() const { return home / ".local/share/Trash/files"; }
};

const TrashEnvironment& trashEnvironment();

}  // namespace orvane::fixtures
