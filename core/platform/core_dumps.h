#pragma once

namespace orvane::platform {

// Makes the running process non-dumpable and its core size zero, as password managers do: a
// crash writes no core holding the API key or health data, and other processes of the same user
// cannot read its memory through ptrace or /proc. Called first thing in main() by every program
// that holds the key. Never fails: where the system refuses, the process runs on as it was.
void forbidCoreDumps();

}  // namespace orvane::platform
