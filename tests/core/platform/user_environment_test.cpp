#include "core/platform/user_environment.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform/desktop_programs.h"
#include "core/platform/local_zone.h"
#include "tests/support/child_run.h"
#include "tests/support/temp_folder.h"

namespace orvane::platform {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool named(const std::vector<std::string>& lines, const std::string& name) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(name + "="); });
}

// A program started as the user's (the desktop opener's way) writes its environment to a file; in a
// child process, since the calls change the environment of the process they run in. The program
// itself keeps its own variables and the key.
TEST(UserEnvironment, ProgramsStartedGetTheUsersEnvironmentWithoutTheKey) {
  fixtures::TempFolder folder;
  const auto started = folder.path() / "started.env";
  const auto restarted = folder.path() / "restarted.env";
  const int status = fixtures::exitStatusInChild([&] {
    ::unsetenv("TZ");
    ::setenv("OPENAI_API_KEY", "sk-from-the-environment", 1);
    ::setenv("ORVANE_TEST_USERS_OWN", "kept", 1);
    // As main() starts.
    rememberUserEnvironment();
    pinLocalTimeZone();
    withholdVariable("OPENAI_API_KEY");
    // What a library sets for itself later.
    ::setenv("ORVANE_TEST_SET_LATER", "internal", 1);
    const char* tz = std::getenv("TZ");
    if (std::getenv("OPENAI_API_KEY") || withheldVariable("OPENAI_API_KEY") != "sk-from-the-environment" ||
        !tz || std::string(tz) != ":/etc/localtime")
      return 2;
    // The shell writes beside the file and renames, so a file that is there is whole.
    const std::string script = "env > \"$0.part\" && mv \"$0.part\" \"$0\"";
    if (!startProgram("/bin/sh", {"-c", script, started.string()}, "") ||
        !startProgram("/bin/sh", {"-c", script, restarted.string()}, "", true))
      return 3;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!(std::filesystem::exists(started) && std::filesystem::exists(restarted))) {
      if (std::chrono::steady_clock::now() > deadline) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  });
  ASSERT_EQ(status, 0) << "2: the process's own environment, 3: not started, 4: nothing written";

  const auto user = linesOf(started);
  EXPECT_TRUE(has(user, "ORVANE_TEST_USERS_OWN=kept"));
  EXPECT_FALSE(named(user, "OPENAI_API_KEY"));
  EXPECT_FALSE(named(user, "TZ"));
  EXPECT_FALSE(named(user, "ORVANE_TEST_SET_LATER"));
  // This program started again gets the key it was given, and pins the zone itself.
  const auto again = linesOf(restarted);
  EXPECT_TRUE(has(again, "OPENAI_API_KEY=sk-from-the-environment"));
  EXPECT_TRUE(has(again, "ORVANE_TEST_USERS_OWN=kept"));
  EXPECT_FALSE(named(again, "TZ"));
  EXPECT_FALSE(named(again, "ORVANE_TEST_SET_LATER"));
}

// A variable of the program's own over one the user set gives the user's value back; one the user
// had not set is left out, here and in the engine's and programs' environments.
TEST(UserEnvironment, OwnVariablesGiveTheUsersValueBack) {
  const int status = fixtures::exitStatusInChild([] {
    ::setenv("ORVANE_TEST_OVER", "user", 1);
    ::unsetenv("ORVANE_TEST_NEW");
    ::unsetenv("ORVANE_TEST_KEPT");
    setOwnVariable("ORVANE_TEST_OVER", "program", false);
    setOwnVariable("ORVANE_TEST_OVER", "program again", false);
    setOwnVariable("ORVANE_TEST_NEW", "program", false);
    setOwnVariable("ORVANE_TEST_KEPT", "program", true);
    const auto env = userEnvironment();
    if (!has(env, "ORVANE_TEST_OVER=user") || named(env, "ORVANE_TEST_NEW") || named(env, "ORVANE_TEST_KEPT"))
      return 1;
    if (std::string(std::getenv("ORVANE_TEST_OVER")) != "program again" ||
        std::string(std::getenv("ORVANE_TEST_NEW")) != "program")
      return 2;
    return isPrivateVariable("ORVANE_TEST_NEW") && isPrivateVariable("OPENAI_API_KEY") ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "1: the user's environment, 2: this process's, 3: which are private";
}

// While the web engine starts its helpers the process's environment is the user's; afterwards the
// program has its own again.
TEST(UserEnvironment, AScopeGivesTheProcessTheUsersEnvironmentUntilItEnds) {
  const int status = fixtures::exitStatusInChild([] {
    ::setenv("OPENAI_API_KEY", "sk-from-the-environment", 1);
    ::setenv("ORVANE_TEST_OVER", "user", 1);
    setOwnVariable("ORVANE_TEST_OVER", "program", false);
    setOwnVariable("ORVANE_TEST_NEW", "program", false);
    const auto value = [](const char* name) -> std::string {
      const char* v = std::getenv(name);
      return v ? v : "(unset)";
    };
    {
      UserEnvironmentScope user;
      if (value("OPENAI_API_KEY") != "(unset)" || value("ORVANE_TEST_OVER") != "user" ||
          value("ORVANE_TEST_NEW") != "(unset)")
        return 1;
    }
    return value("OPENAI_API_KEY") == "sk-from-the-environment" && value("ORVANE_TEST_OVER") == "program" &&
                   value("ORVANE_TEST_NEW") == "program"
               ? 0
               : 2;
  });
  EXPECT_EQ(status, 0) << "1: within the scope, 2: after it";
}

}  // namespace
}  // namespace orvane::platform
