/*
 * Forks, runs the callback in the child and turns its wait status into an int.
 */
#include "tests/support/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

namespace orvane::fixtures {

int exitStatusInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  // _exit leaves without running the atexit handlers or flushing the stdio buffers inherited from
  // the parent.
  if (child == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orvane::fixtures
