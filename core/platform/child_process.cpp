#include "core/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/text/unique_fd.h"

extern char** environ;

namespace orvane::platform {

namespace {

using text::UniqueFd;

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// A private temporary folder for one child, removed with what the child left in it.
class PrivateTemporaryFolder {
 public:
  explicit PrivateTemporaryFolder(const std::string& program) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string name = (base / "orvane-child-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr)
      throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(errno)));
    path_ = name;
  }
  ~PrivateTemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
  PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Only what a child needs: the program search path, the home folder and the locale; a helper of
// our own also gets the sanitizers' settings (a sanitized build's helpers read them). Keys and the
// rest of the environment stay in this process.
std::vector<std::string> keptEnvironment(bool sanitizerSettings) {
  std::vector<std::string> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name == "PATH" || name == "HOME" || name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
        (sanitizerSettings && name.ends_with("SAN_OPTIONS")))
      kept.emplace_back(variable);
  }
  return kept;
}

// A converter also gets a temporary folder of its own.
std::vector<std::string> childEnvironment(const std::filesystem::path& temporaryFolder) {
  std::vector<std::string> kept = keptEnvironment(false);
  kept.push_back("TMPDIR=" + temporaryFolder.string());
  return kept;
}

// The pointers execve takes, into strings that must outlive the call.
std::vector<char*> pointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Every signal of the child at its default and none blocked, whatever this process set up; with
// `ownGroup` the child leads a process group of its own.
void resetSignals(SpawnSetup& setup, bool ownGroup) {
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attr, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&setup.attr, &signals);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (ownGroup) {
    posix_spawnattr_setpgroup(&setup.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&setup.attr, flags);
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll().
int pollTimeout(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left) + 1;
}

void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case the group could not be set up
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

std::optional<int> tryReap(pid_t pid) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r == 0) return std::nullopt;
    if (errno != EINTR) return 0;
  }
}

}  // namespace

ChildProcessResult runChildProcess(const std::vector<std::string>& argv, const ChildProcessLimits& limits,
                                   std::stop_token stop) {
  if (argv.empty()) throw ChildProcessError("Could not start a helper program: no program given");
  const std::string& program = argv.front();
  if (stop.stop_requested()) throw Cancelled();

  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0)
    throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(errno)));
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

  // Wakes the wait below when the stop token fires.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0)
    throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(errno)));
  std::stop_callback onStop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  });

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors the rest of the program opened without close-on-exec must not leak into the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  resetSignals(setup, true);

  std::vector<std::string> arguments = argv;
  const std::vector<char*> args = pointersOf(arguments);
  const PrivateTemporaryFolder temporaryFolder(program);
  std::vector<std::string> environment = childEnvironment(temporaryFolder.path());
  const std::vector<char*> envp = pointersOf(environment);

  pid_t pid = -1;
  const int spawnError =
      ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
  if (spawnError != 0)
    throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(spawnError)));
  writeEnd.reset();

  const auto deadline = Clock::now() + limits.timeout;
  ChildProcessResult result;
  bool cancelled = false;
  bool killed = false;
  auto stopChild = [&] {
    killGroup(pid);
    killed = true;
  };

  // Collect standard output until end of file, the time limit, the output cap or a stop.
  std::array<char, 65536> buffer;
  while (!killed) {
    if (stop.stop_requested()) {
      cancelled = true;
      stopChild();
      break;
    }
    pollfd fds[2] = {{readEnd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, pollTimeout(deadline));
    if (ready < 0 && errno != EINTR) {
      stopChild();
      break;
    }
    if (ready == 0 && Clock::now() >= deadline) {
      result.timedOut = true;
      stopChild();
      break;
    }
    if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t n = ::read(readEnd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      stopChild();
      break;
    }
    if (n == 0) break;
    const std::size_t room = limits.outputLimit - result.output.size();
    if (static_cast<std::size_t>(n) > room) {
      result.output.append(buffer.data(), room);
      result.outputLimited = true;
      stopChild();
      break;
    }
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  readEnd.reset();

  // Wait for the exit under the same limits: a child may close its output and keep running.
  int status = 0;
  if (killed) {
    status = reap(pid);
  } else {
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
      if (auto done = tryReap(pid)) {
        status = *done;
        break;
      }
      if (stop.stop_requested()) {
        cancelled = true;
        stopChild();
        status = reap(pid);
        break;
      }
      if (Clock::now() >= deadline) {
        result.timedOut = true;
        stopChild();
        status = reap(pid);
        break;
      }
      // Without a pidfd (old kernels) fall back to looking again every few milliseconds.
      pollfd fds[2] = {{pidFd.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      const int timeout = pidFd.get() >= 0 ? pollTimeout(deadline) : std::min(pollTimeout(deadline), 10);
      ::poll(pidFd.get() >= 0 ? fds : fds + 1, pidFd.get() >= 0 ? 2 : 1, timeout);
    }
  }

  if (cancelled) throw Cancelled();
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

namespace {

// A socket pair for one direction: this process's end, and the helper's, numbered past the
// descriptors the helper gets, so that placing one of them there cannot overwrite the other.
std::pair<UniqueFd, UniqueFd> oneWay(const std::string& program) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(errno)));
  UniqueFd mine(ends[0]);
  UniqueFd theirs(ends[1]);
  UniqueFd placed(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, HelperProcess::outputDescriptor + 1));
  if (!placed.valid())
    throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(errno)));
  return {std::move(mine), std::move(placed)};
}

}  // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) throw ChildProcessError("Could not start a helper program: no program given");
  const std::string& program = argv.front();
  auto [toHelper, helperInput] = oneWay(program);
  auto [fromHelper, helperOutput] = oneWay(program);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // dup2 clears close-on-exec on the copy.
  posix_spawn_file_actions_adddup2(&setup.actions, helperInput.get(), inputDescriptor);
  posix_spawn_file_actions_adddup2(&setup.actions, helperOutput.get(), outputDescriptor);
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, outputDescriptor + 1);
  resetSignals(setup, false);

  std::vector<std::string> arguments = argv;
  const std::vector<char*> args = pointersOf(arguments);
  std::vector<std::string> environment = keptEnvironment(true);
  const std::vector<char*> envp = pointersOf(environment);
  pid_t pid = -1;
  const int spawnError =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, args.data(), envp.data());
  if (spawnError != 0)
    throw ChildProcessError(fmt::format("Could not start {}: {}", program, std::strerror(spawnError)));
  pid_ = pid;
  toHelper_ = toHelper.release();
  fromHelper_ = fromHelper.release();
}

HelperProcess::~HelperProcess() {
  end();
}

void HelperProcess::kill() const {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool HelperProcess::keepOn(int processor) const {
  if (pid_ <= 0 || processor < 0 || processor >= CPU_SETSIZE) return false;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(processor, &one);
  return ::sched_setaffinity(pid_, sizeof one, &one) == 0;
}

void HelperProcess::end() {
  for (int* socket : {&toHelper_, &fromHelper_}) {
    if (*socket >= 0) ::close(*socket);
    *socket = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap(pid_);
  }
  pid_ = -1;
}

}  // namespace orvane::platform
