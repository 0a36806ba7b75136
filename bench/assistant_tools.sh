#!/usr/bin/env bash
# The assistant's tools (search, page reader, chart of a common lab test, SQL of 201 rows) over
# 10,000 read documents, each next to the same statements run alone through the sqlite3 C API
# (95th percentile of 100 runs). Target: every tool within 1.5x of its bare statements.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_library" assistant-tools "$ORVANE_BENCH_WORK" "${LIBRARY_BENCH_DOCUMENTS:-10000}"
