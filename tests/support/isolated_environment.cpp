/*
 * Points an Environment at a temporary folder, with a home made inside it and variables answered
 * from the caller's map, while the user id stays the process's effective one.
 */
#include "tests/support/isolated_environment.h"

#include <unistd.h>

namespace orvane::fixtures {

Environment isolatedEnvironment(const TempFolder& temp, const std::map<std::string, std::string>& variables) {
  Environment env;
  env.variable = [&variables](std::string_view name) -> std::optional<std::string> {
    const auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  env.home = temp.makeFolder("home");
  env.currentDirectory = temp.path();
  env.userId = ::geteuid();
  return env;
}

}  // namespace orvane::fixtures
