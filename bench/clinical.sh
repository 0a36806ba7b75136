#!/usr/bin/env bash
# The clinical computations over a generated library of 10,000 read documents (about 3,000
# medications, 1,500 conditions, 40,000 results, 300 vaccinations, 50 imaging studies), each next
# to the same SQL statements run alone through the sqlite3 C API.
# Target: every function within 1.3x of its own statements (kept prepared, as our connection keeps
# them); the visit summary under 150 ms. A short function runs as often as fits 600 ms, at least
# CLINICAL_RUNS times; the last column is the spread of the paired per-run ratios.
# CLINICAL_CACHE_SIZE sets the page cache of both connections (a "PRAGMA cache_size" value) to
# show how much of the time is page reads; CLINICAL_ONLY names the one function to time.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_clinical" "$ORVANE_BENCH_WORK" "${CLINICAL_DOCUMENTS:-10000}" "${CLINICAL_RUNS:-7}"
