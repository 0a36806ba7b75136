#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace orvane::fixtures {

// While it lives, files larger than a few bytes cannot be written by this process (the write
// fails with EFBIG), which root cannot get around as it can file modes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes = 16) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

}  // namespace orvane::fixtures
