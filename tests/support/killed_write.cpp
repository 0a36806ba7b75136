#include "tests/support/killed_write.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/platform/core_dumps.h"
#include "core/text/atomic_file.h"

namespace orvane::fixtures {

bool killedWhileWriting(const std::filesystem::path& file, std::string_view data) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    platform::forbidCoreDumps();
    ::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      text::writeFileAtomically(file, data);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGXFSZ) return false;
  const std::string prefix = "." + file.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    if (entry.path().filename().string().starts_with(prefix)) return true;
  // The write had no name yet: leave what the same kill leaves a moment later, the part written
  // under the temporary name it takes once whole.
  std::ofstream(file.parent_path() / (prefix + "0123456789ab.tmp"), std::ios::binary) << data.substr(0, 16);
  return true;
}

}  // namespace orvane::fixtures
