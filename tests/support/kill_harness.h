#pragma once

// Kills a writing process between an edit's record write and its index write, again and again,
// and measures what the next scan leaves stale.

#include <filesystem>

namespace orvane::fixtures {

struct KillHarnessFigures {
  int runs = 0;
  // Runs after which the edited document's row disagreed with its record before the scan (each
  // run should leave one), and after the scan (none should).
  int staleBeforeScan = 0;
  int staleAfterScan = 0;
};

// Over a records folder with indexed documents and no library open in this process: each run
// forks a process that opens the library, changes one document's tags in its record file and is
// killed with SIGKILL before indexing; this process then opens the library and scans.
KillHarnessFigures runKillHarness(const std::filesystem::path& root, int runs);

}  // namespace orvane::fixtures
