#include "tests/core/library/trash_environment.h"

#include <stdlib.h>

#include "tests/support/temp_folder.h"

namespace orvane::fixtures {

namespace {

struct OwnedTrashEnvironment : TrashEnvironment {
  TempFolder folder;

  OwnedTrashEnvironment() {
    base = folder.path();
    home = base / "home";
    std::filesystem::create_directories(home / ".local/share");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // The local file system only: no desktop daemons are asked.
    ::setenv("GIO_USE_VFS", "local", 1);
  }
};

// Set up when the program starts, before any test runs.
const TrashEnvironment& early = trashEnvironment();

}  // namespace

const TrashEnvironment& trashEnvironment() {
  static OwnedTrashEnvironment environment;
  return environment;
}

}  // namespace orvane::fixtures
