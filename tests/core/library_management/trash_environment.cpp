#include "tests/core/library_management/trash_environment.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace orvane::testing {

namespace {

struct OwnedTrashEnvironment : TrashEnvironment {
  OwnedTrashEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base = std::filesystem::canonical(pattern);
    home = base / "home";
    std::filesystem::create_directories(home / ".local/share");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    // The local file system only: no desktop daemons are asked.
    ::setenv("GIO_USE_VFS", "local", 1);
  }
  ~OwnedTrashEnvironment() {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
};

// Set up when the program starts, before any test runs.
const TrashEnvironment& early = trashEnvironment();

}  // namespace

const TrashEnvironment& trashEnvironment() {
  static OwnedTrashEnvironment environment;
  return environment;
}

}  // namespace orvane::testing
