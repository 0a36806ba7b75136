#!/usr/bin/env bash
# Indexing one read document in a library of 10,000 read documents (median). Target: under 10 ms.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_library" index-one "$ORVANE_BENCH_WORK" "${LIBRARY_BENCH_DOCUMENTS:-10000}"
