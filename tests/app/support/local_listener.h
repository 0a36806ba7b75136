#pragma once

// A bare local (Unix) socket listening at a path, for tests that stand in for the other end of
// one: a stopped program, another user's listener, a print server.

namespace orvane::app::testing {

// The listening socket's descriptor, or -1. Calls only the system (no allocation), so a child
// process may use it right after fork.
int listenAt(const char* path);

}  // namespace orvane::app::testing
