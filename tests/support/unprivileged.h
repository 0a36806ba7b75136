#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::fixtures {

// Runs `body` where file modes hold. A process running as root passes every permission check, so
// there `body` runs in a child process that has become the user nobody, after each of `paths` (and
// everything below it) is handed to that user; otherwise it runs here. Gives what `body` returned
// (an exception's text when it threw), or nothing when the child could not become that user or
// reach the paths.
std::optional<std::string> asUnprivilegedUser(const std::vector<std::filesystem::path>& paths,
                                              const std::function<std::string()>& body);

}  // namespace orvane::fixtures
