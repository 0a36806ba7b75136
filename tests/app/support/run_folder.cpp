#include "tests/app/support/run_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane::app::testing {

namespace fs = std::filesystem;

namespace {

// A folder is made under a first name the sweep leaves alone, locked, and only then given the
// name the sweep looks for, so that no sweep ever sees a folder of a live run unlocked.
constexpr std::string_view kMaking = ".orvane-app-test-making-";
constexpr std::string_view kRun = "orvane-app-test-run-";

class RunFolder {
 public:
  RunFolder() {
    std::error_code error;
    fs::path parent = fs::temp_directory_path(error);
    if (error) parent = "/tmp";
    removeAbandonedRunFolders(parent);
    std::string making = (parent / (std::string(kMaking) + "XXXXXX")).string();
    if (::mkdtemp(making.data()) == nullptr) {
      std::perror("the test run's temporary folder");
      std::abort();
    }
    // Others may pass through it, as through /tmp, to a place a test opens to them (a socket
    // another user listens on), but not list it.
    ::chmod(making.c_str(), 0711);
    lock_ = ::open(making.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) {
      std::perror("the test run's temporary folder");
      std::abort();
    }
    const std::string suffix = making.substr(making.size() - 6);
    path_ = parent / (std::string(kRun) + std::to_string(::getpid()) + "-" + suffix);
    fs::rename(making, path_);
    owner_ = ::getpid();
    ::setenv("TMPDIR", path_.c_str(), 1);
  }

  // A child forked without a new program ends without touching its parent's folder.
  ~RunFolder() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    ::close(lock_);
  }

  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int lock_ = -1;
  pid_t owner_ = 0;
};

// Made when the test support library is loaded, before main, so that nothing of the run is
// written elsewhere; removed when the program ends normally.
const RunFolder& theRunFolder() {
  static const RunFolder folder;
  return folder;
}

[[maybe_unused]] const bool madeAtLoad = (theRunFolder(), true);

}  // namespace

const fs::path& runFolder() {
  return theRunFolder().path();
}

void removeAbandonedRunFolders(const fs::path& parent) {
  std::error_code error;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (!it->is_directory(ignored) || it->is_symlink(ignored)) continue;
    if (name.starts_with(kMaking)) {
      if (it->last_write_time(ignored) < cutoff && !ignored) fs::remove_all(it->path(), ignored);
      continue;
    }
    if (!name.starts_with(kRun)) continue;
    const int held = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) continue;
    // Taken only when its program is gone; kept until the folder is removed, so that no other
    // sweep works on it meanwhile.
    if (::flock(held, LOCK_EX | LOCK_NB) == 0) fs::remove_all(it->path(), ignored);
    ::close(held);
  }
}

}  // namespace orvane::app::testing
