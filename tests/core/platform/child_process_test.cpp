#include "core/platform/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, PassesArgumentsVerbatimWithoutAShell) {
  const ChildProcessResult r =
      runChildProcess({"printf", "%s|", "$HOME", "a b", "`id`", ";", "*", "\xC5\xBE"});
  EXPECT_TRUE(r.succeeded());
  EXPECT_EQ(r.output, "$HOME|a b|`id`|;|*|\xC5\xBE|");
}

// A converter sees the search path, the home folder, the locale and a private temporary folder,
// never the key or anything else of this process's environment; the folder goes with the child.
TEST(ChildProcess, GetsOnlyWhatAConverterNeeds) {
  ::setenv("OPENAI_API_KEY", "sk-from-the-environment-0123", 1);
  ::setenv("LC_TIME", "C", 1);
  const ChildProcessResult r = runChildProcess(
      {"sh", "-c",
       "env | sed 's/=.*//' | sort | tr '\\n' ' '; echo; stat -c '%a' \"$TMPDIR\"; printf %s \"$TMPDIR\""});
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("LC_TIME");
  ASSERT_TRUE(r.succeeded());
  const auto lines = r.output.find('\n');
  ASSERT_NE(lines, std::string::npos) << r.output;
  std::istringstream names(r.output.substr(0, lines));
  std::set<std::string> seen;
  for (std::string name; names >> name;) seen.insert(name);
  // The shell adds PWD (and SHLVL) of its own.
  seen.erase("PWD");
  seen.erase("SHLVL");
  seen.erase("_");
  std::set<std::string> expected{"HOME", "LC_TIME", "PATH", "TMPDIR"};
  for (const char* locale : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
    if (std::getenv(locale)) expected.insert(locale);
  EXPECT_EQ(seen, expected);
  const std::string rest = r.output.substr(lines + 1);
  EXPECT_EQ(rest.substr(0, 4), "700\n");
  const std::string folder = rest.substr(4);
  EXPECT_NE(folder, "");
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST(ChildProcess, ReportsExitStatusAndSignal) {
  ChildProcessResult r = runChildProcess({"sh", "-c", "printf out; exit 3"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_EQ(r.output, "out");
  EXPECT_FALSE(r.succeeded());

  r = runChildProcess({"sh", "-c", "kill -TERM $$"});
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(r.succeeded());
}

TEST(ChildProcess, ReadsNothingAndKeepsOnlyStandardOutput) {
  // cat would wait forever on an inherited terminal; /dev/null ends it at once.
  EXPECT_EQ(runChildProcess({"cat"}).output, "");
  EXPECT_EQ(runChildProcess({"sh", "-c", "echo noise >&2; echo out"}).output, "out\n");
}

TEST(ChildProcess, InheritsNoOtherDescriptors) {
  fixtures::TempFolder temp;
  const std::filesystem::path marker = temp.writeFile("inherited-marker", "");
  const int leaky = ::open(marker.c_str(), O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(leaky, 3);
  const ChildProcessResult r = runChildProcess({"ls", "-l", "/proc/self/fd/"});
  ::close(leaky);
  ASSERT_TRUE(r.succeeded());
  // Whatever the child opens itself, nothing of this process reaches it beyond 0-2.
  EXPECT_NE(r.output.find(" 2 -> "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("inherited-marker"), std::string::npos) << r.output;
}

TEST(ChildProcess, StopsAtTheOutputLimit) {
  ChildProcessLimits limits;
  limits.outputLimit = 1000;
  const ChildProcessResult r = runChildProcess({"yes"}, limits);
  EXPECT_TRUE(r.outputLimited);
  EXPECT_EQ(r.output.size(), 1000u);
  EXPECT_FALSE(r.succeeded());

  // Exactly the limit is still a complete output.
  const ChildProcessResult exact = runChildProcess({"printf", "%1000s", ""}, limits);
  EXPECT_TRUE(exact.succeeded());
  EXPECT_EQ(exact.output.size(), 1000u);
}

TEST(ChildProcess, KillsAChildThatRunsTooLong) {
  ChildProcessLimits limits;
  limits.timeout = 50ms;
  // Still writing, and silent with its output closed: both are caught by the time limit.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"sleep", "30"},
        std::vector<std::string>{"sh", "-c", "exec >&-; exec sleep 30"}}) {
    const ChildProcessResult r = runChildProcess(argv, limits);
    EXPECT_TRUE(r.timedOut) << argv.back();
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGKILL);
  }
}

TEST(ChildProcess, MissingProgramIsAStartError) {
  try {
    runChildProcess({"orvane-no-such-program"});
    FAIL() << "expected a start error";
  } catch (const ChildProcessError& e) {
    EXPECT_EQ(std::string(e.what()), "Could not start orvane-no-such-program: No such file or directory");
  }
  EXPECT_THROW(runChildProcess({}), ChildProcessError);
}

TEST(ChildProcess, StopTokenCancelsBeforeAndDuringTheRun) {
  std::stop_source before;
  before.request_stop();
  EXPECT_THROW(runChildProcess({"sleep", "30"}, {}, before.get_token()), Cancelled);

  // Whether the stop lands before the start or while the child runs, the call ends cancelled.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"sleep", "30"},
        std::vector<std::string>{"sh", "-c", "exec >&-; exec sleep 30"}}) {
    std::stop_source during;
    std::jthread stopper([&] { during.request_stop(); });
    EXPECT_THROW(runChildProcess(argv, {}, during.get_token()), Cancelled);
  }
}

}  // namespace
}  // namespace orvane::platform
