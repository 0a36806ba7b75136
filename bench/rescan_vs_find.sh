#!/usr/bin/env bash
# Rescan of an unchanged library of 10,000 files divided by the time of find -type f -printf over the same folder. Target: at most 1.5.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_library" rescan "$ORVANE_BENCH_WORK" "${LIBRARY_BENCH_DOCUMENTS:-10000}"
