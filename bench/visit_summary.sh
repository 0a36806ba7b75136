#!/usr/bin/env bash
# The visit summary of a generated library of 10,000 read documents built, fitted over the page's
# layout levels and exported as a checked one-page PDF. Target: under 1 s in all.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_visit_summary" "$ORVANE_BENCH_WORK" \
  "${SUMMARY_DOCUMENTS:-10000}" "${SUMMARY_RUNS:-5}" 2>/dev/null
