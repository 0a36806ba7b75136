#pragma once

#include <functional>

namespace orvane::fixtures {

// Runs `body` in a forked child process, for code that changes the environment or other state of
// the process it runs in, and gives the child's exit status: body's result, or -1 when the child
// did not exit by itself.
int exitStatusInChild(const std::function<int()>& body);

}  // namespace orvane::fixtures
