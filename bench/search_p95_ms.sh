#!/usr/bin/env bash
# Full-text queries of one to three words with snippets over 10,000 read documents (95th percentile). Target: under 10 ms.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_library" search "$ORVANE_BENCH_WORK" "${LIBRARY_BENCH_DOCUMENTS:-10000}"
