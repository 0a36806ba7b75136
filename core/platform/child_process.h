#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvane::platform {

// A helper program could not be started (not installed, not executable, no resources).
class ChildProcessError : public Error {
 public:
  using Error::Error;
};

struct ChildProcessLimits {
  // Wall time allowed from the start; the child is killed when it runs longer.
  std::chrono::milliseconds timeout{std::chrono::seconds(120)};
  // Most bytes of standard output kept; the child is killed when it writes more.
  std::size_t outputLimit = 64u << 20;
};

struct ChildProcessResult {
  std::string output;          // standard output, at most the output limit
  bool exited = false;         // ended through exit() rather than a signal
  int exitStatus = -1;         // exit status when exited
  int signal = 0;              // terminating signal when not exited
  bool timedOut = false;       // killed because the time limit passed
  bool outputLimited = false;  // killed because it wrote more than the output limit

  // Ran to its end by itself and reported success.
  bool succeeded() const { return exited && exitStatus == 0 && !timedOut && !outputLimited; }
};

// Runs a program with exactly the given arguments (argv[0] is the program, looked up on PATH when
// it has no slash); no shell is involved, so nothing in the arguments is interpreted. Standard input
// is /dev/null, standard error is discarded, standard output is collected. The child runs in its
// own process group, which is killed on timeout, on output overflow and on cancellation; it is
// always reaped before returning. The child sees only PATH, HOME and the locale variables of this
// process's environment, and a TMPDIR of its own (0700) that is removed after it ends.
// Throws ChildProcessError when the program cannot be started, Cancelled when `stop` is triggered.
ChildProcessResult runChildProcess(const std::vector<std::string>& argv,
                                   const ChildProcessLimits& limits = {}, std::stop_token stop = {});

// A helper program of ours kept running beside this process and spoken to over two sockets, one
// each way: it reads what this process sends from descriptor 3 and writes its answers to
// descriptor 4 (standard input and output are /dev/null, standard error is this process's). With
// a socket for each way, a side waiting for the other's words is not woken when its own have
// been read. It sees only PATH, HOME, the locale and the sanitizers' settings of this process's
// environment. Ended (killed and reaped) when the object goes or by end().
class HelperProcess {
 public:
  static constexpr int inputDescriptor = 3;
  static constexpr int outputDescriptor = 4;

  // Throws ChildProcessError when the program cannot be started.
  explicit HelperProcess(const std::vector<std::string>& argv);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // The socket this process writes to the helper on (with send(MSG_NOSIGNAL), since the helper may
  // be gone), and the one it reads the helper's answers from.
  int toHelper() const { return toHelper_; }
  int fromHelper() const { return fromHelper_; }
  // Kills the helper and waits for its end; nothing happens when it has already been ended.
  void end();
  // Kills the helper without waiting for its end (end() still reaps it). Safe from another thread
  // while the object lives: the helper is not reaped before end(), so its id names no other process.
  void kill() const;
  // Runs the helper on one processor only (false when the system refuses).
  bool keepOn(int processor) const;

 private:
  int toHelper_ = -1;
  int fromHelper_ = -1;
  int pid_ = -1;
};

}  // namespace orvane::platform
