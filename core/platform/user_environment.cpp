/*
 * Keeps apart the environment this process works with and the one its children should see. A table
 * behind one mutex records the variables set for the process itself, those taken out of it and,
 * once remembered, a snapshot of the environment at start. The list for children is built from the
 * snapshot when there is one, else from the live environment corrected by the table. The scope
 * class applies that list to the live environment and undoes it when destroyed.
 */
#include "core/platform/user_environment.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace orvane::platform {

namespace {

constexpr std::string_view apiKeyName = "OPENAI_API_KEY";

struct Variables {
  std::mutex lock;
  // The program's own variables, with the user's value (nothing: the user had none).
  std::map<std::string, std::optional<std::string>, std::less<>> own;
  std::map<std::string, std::string, std::less<>> withheld;
  // The environment the process was started with, once remembered.
  std::optional<std::vector<std::string>> atStart;
};

Variables& variables() {
  static Variables v;
  return v;
}

}  // namespace

void setOwnVariable(const char* name, const char* value, bool keep) {
  const char* before = std::getenv(name);
  // A variable kept here is not recorded as the program's own, so it stays an ordinary one that
  // children inherit.
  if (keep && before) return;
  Variables& v = variables();
  std::lock_guard guard(v.lock);
  // The first value seen is the user's; setting it again keeps that one.
  if (!v.own.contains(std::string_view(name)))
    v.own.emplace(name, before ? std::optional<std::string>(before) : std::nullopt);
  ::setenv(name, value, 1);
}

void withholdVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return;
  Variables& v = variables();
  std::lock_guard guard(v.lock);
  // The value is copied before unsetenv, after which the pointer from getenv may no longer be
  // used. Withholding the same name again with a new value replaces the old one.
  v.withheld.insert_or_assign(name, value);
  ::unsetenv(name);
}

std::optional<std::string> withheldVariable(std::string_view name) {
  Variables& v = variables();
  std::lock_guard guard(v.lock);
  if (const auto it = v.withheld.find(name); it != v.withheld.end()) return it->second;
  return std::nullopt;
}

bool isPrivateVariable(std::string_view name) {
  // The key counts as private even when it was never set or withheld.
  if (name == apiKeyName) return true;
  Variables& v = variables();
  std::lock_guard guard(v.lock);
  return v.own.contains(name) || v.withheld.contains(name);
}

void rememberUserEnvironment() {
  std::vector<std::string> all;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) all.emplace_back(*entry);
  Variables& v = variables();
  std::lock_guard guard(v.lock);
  v.atStart = std::move(all);
}

std::vector<std::string> userEnvironment(bool withheld) {
  Variables& v = variables();
  {
    std::lock_guard guard(v.lock);
    if (v.atStart) {
      // As the user started the program, whatever set what since: only the key stays out.
      std::vector<std::string> kept;
      for (const std::string& variable : *v.atStart) {
        const std::string_view name = std::string_view(variable).substr(0, variable.find('='));
        // With `withheld` the whole snapshot is returned, the key included.
        if (withheld || (name != apiKeyName && !v.withheld.contains(name))) kept.push_back(variable);
      }
      return kept;
    }
  }
  std::vector<std::string> kept;
  // The lock is free during this loop because isPrivateVariable takes it, and one thread cannot
  // lock a std::mutex twice.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (!isPrivateVariable(variable.substr(0, variable.find('=')))) kept.emplace_back(variable);
  }
  std::lock_guard guard(v.lock);
  for (const auto& [name, value] : v.own)
    if (value) kept.push_back(name + "=" + *value);
  if (withheld)
    for (const auto& [name, value] : v.withheld) kept.push_back(name + "=" + value);
  return kept;
}

UserEnvironmentScope::UserEnvironmentScope() {
  std::vector<std::string> hidden;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::string_view name = variable.substr(0, variable.find('='));
    if (isPrivateVariable(name)) {
      saved_.emplace_back(name, std::string(variable.substr(name.size() + 1)));
      hidden.emplace_back(name);
    }
  }
  // Removed only after the walk, since unsetenv changes the array that environ points to.
  for (const std::string& name : hidden) ::unsetenv(name.c_str());
  for (const std::string& variable : userEnvironment()) {
    const std::size_t equals = variable.find('=');
    const std::string name = variable.substr(0, equals);
    // A variable of the program's own that the user had set: the user's value meanwhile.
    if (isPrivateVariable(name)) ::setenv(name.c_str(), variable.c_str() + equals + 1, 1);
  }
}

UserEnvironmentScope::~UserEnvironmentScope() {
  // Overwrites the user's values set meanwhile with the program's own and brings back the
  // variables that were taken out.
  for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace orvane::platform
