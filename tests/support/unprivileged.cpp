/*
 * Runs a test body under a user whom file permissions bind and brings its text back. Without root
 * the body simply runs in place; as root, the paths change owner, a forked child gives up its
 * privileges, and its result returns through a pipe. The parent accepts that text only if the
 * child exited with 0 and sent the marker first.
 */
#include "tests/support/unprivileged.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

namespace orvane::fixtures {

namespace {

constexpr uid_t kNobody = 65534;
// What the child writes before anything else, so that a child that never ran `body` is told apart.
constexpr char kRan = '+';

std::string bodyText(const std::function<std::string()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return std::string("threw: ") + error.what();
  }
}

}  // namespace

std::optional<std::string> asUnprivilegedUser(const std::vector<std::filesystem::path>& paths,
                                              const std::function<std::string()>& body) {
  if (::geteuid() != 0) return bodyText(body);
  namespace fs = std::filesystem;
  // Ownership is handed over while the process is still root. lchown changes a link itself and not
  // the file it points to.
  for (const fs::path& path : paths) {
    if (::lchown(path.c_str(), kNobody, kNobody) != 0) return std::nullopt;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(path, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
      if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
    if (error) return std::nullopt;
  }
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipe[0]);
    // The groups and the group id go before the user id, because after setuid the process no
    // longer has the right to change them.
    bool reachable = ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    for (const fs::path& path : paths) reachable = reachable && ::access(path.c_str(), R_OK | X_OK) == 0;
    if (!reachable) ::_exit(1);
    const std::string text = kRan + bodyText(body);
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(pipe[1], text.data() + done, text.size() - done);
      if (n <= 0) ::_exit(1);
      done += std::size_t(n);
    }
    ::_exit(0);
  }
  ::close(pipe[1]);
  // Reads to the end before waiting: a child with more text than the pipe holds would otherwise
  // block in write and never exit. The end is seen because the parent has closed its own copy of
  // the write side.
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, std::size_t(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A body that returned an empty text arrives as "+" and gives "", which a caller can tell from
  // nothing at all.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty() || text.front() != kRan)
    return std::nullopt;
  return text.substr(1);
}

}  // namespace orvane::fixtures
