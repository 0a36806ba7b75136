#!/usr/bin/env bash
# First scan and index of 10,000 new small documents, in documents per second.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_library" first-scan "$ORVANE_BENCH_WORK" "${LIBRARY_BENCH_DOCUMENTS:-10000}"
