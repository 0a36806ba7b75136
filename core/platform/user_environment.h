#pragma once

// The environment this process hands to the user's programs and to the web engine's helpers: the
// one the user started it with, without the OpenAI key given in OPENAI_API_KEY and without the
// variables the program set for itself (the pinned time zone). The statement worker and the
// document converters get less still (child_process.h).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::platform {

// Sets `name` for this process alone, unless `keep` and it is set already; programs started later
// get the user's value back, or none. Called before any thread runs.
void setOwnVariable(const char* name, const char* value, bool keep);

// Takes `name` out of this process's environment, so that no program started from now on inherits
// it, keeping its value for withheldVariable. Called before any thread runs.
void withholdVariable(const char* name);
// The value of a withheld variable, or nothing.
std::optional<std::string> withheldVariable(std::string_view name);

// The names of the variables that never reach a child: the key, and those the program set.
bool isPrivateVariable(std::string_view name);

// Remembers the environment as the user started the program, before anything (this program, Qt,
// the libraries it loads) changes it. Called first thing in main().
void rememberUserEnvironment();

// The environment ("NAME=value") as the user gave it: the one remembered at start without the
// key, or, when none was, this process's with its private variables left out and the user's own
// values of the program's variables put back. With `withheld` (for this program started
// again) the withheld variables are given back too.
std::vector<std::string> userEnvironment(bool withheld = false);

// While it lives, this process's environment is the user's (userEnvironment): for code that starts
// helpers with whatever environment the process has at that moment (the web engine). Restored as
// it was when it goes. Made and ended before other threads read the environment.
class UserEnvironmentScope {
 public:
  UserEnvironmentScope();
  ~UserEnvironmentScope();
  UserEnvironmentScope(const UserEnvironmentScope&) = delete;
  UserEnvironmentScope& operator=(const UserEnvironmentScope&) = delete;

 private:
  // The variables changed, with their values before.
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace orvane::platform
