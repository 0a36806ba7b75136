#!/usr/bin/env bash
# Reading documents of 10, 100 and 300 pages at concurrency 1, 4 and 8 against the local fake API
# with a fixed latency per request, next to the ideal ceil(pages / concurrency) x latency plus the
# extraction; then the peak resident memory of reading 100 and 300 full-size PDF pages.
# Target: within 10 % of the ideal; memory growing with pages only by the page pictures held.
set -euo pipefail
latency=${PIPELINE_LATENCY_MS:-300}
export TMPDIR="$ORVANE_BENCH_WORK"
bin="$ORVANE_BUILD_DIR/bench/bench_pipeline"
"$bin" "$ORVANE_BENCH_WORK" memory "$latency" 100
"$bin" "$ORVANE_BENCH_WORK" memory "$latency" 300
"$bin" "$ORVANE_BENCH_WORK" times "$latency"
