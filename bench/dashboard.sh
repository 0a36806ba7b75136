#!/usr/bin/env bash
# The dashboard over 10,000 documents with 200,000 results (about 1,000 measurements), three
# years of Apple Health days and a pinned heart rate of 500,000 readings, then of 50,000: its load
# on a fresh screen until applied and painted, the trend cards drawn again for another period, and
# (at 50,000) the command palette per keystroke over those documents and measurements. Targets:
# load under 300 ms at 50,000 (dashboard_load_ms) and under 800 ms at 500,000
# (dashboard_load_500k_ms), palette under 8 ms per keystroke, no GUI-thread stall over 50 ms
# (dashboard_longest_stall_ms, dashboard_longest_stall_500k_ms). DASHBOARD_LARGE=0 leaves the
# 500,000 out.
set -euo pipefail
bin="$ORVANE_BUILD_DIR/bench/bench_dashboard"
if [[ "${DASHBOARD_LARGE:-1}" != 0 ]]; then
  echo "== a pinned heart rate of 500,000 readings"
  QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK/large" load 500000 2>/dev/null
  rm -rf "$ORVANE_BENCH_WORK/large"
  echo "== a pinned heart rate of 50,000 readings"
fi
QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK" 2>/dev/null
