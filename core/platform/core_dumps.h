#pragma once

namespace orvane::platform {

// Makes the running process non-dumpable and its core size zero, as password managers do: a
// crash writes no core holding the API key or health data, and other processes of the same user
// cannot read its memory through ptrace or /proc. Called first thing in main() by every program
// that holds the key; it also notes the user's limits for restoreUserLimits. Only the soft limit is
// lowered: the user's hard limit stays, so that the programs started for the user (browser, PDF
// viewer) can be given the user's own limit back.
// Never fails: where the system refuses, the process runs on as it was.
void forbidCoreDumps();

// Gives the calling process the limits the user started this program with, read by
// forbidCoreDumps (unchanged when that was never called): the core-dump limit, and the open-files
// soft limit that the web engine raises for this process. Safe between fork and exec: it only
// makes system calls.
void restoreUserLimits();

}  // namespace orvane::platform
