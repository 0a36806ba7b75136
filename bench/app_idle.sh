#!/usr/bin/env bash
# The window left alone after its start (offscreen, over 2,000 documents): timer-driven work per
# minute beside the database watcher's poll, counted over 40 s (APP_IDLE_SECONDS) and scaled to a
# minute. Target 0.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_app_idle" "$ORVANE_BENCH_WORK" \
  "${APP_IDLE_SECONDS:-40}" "${APP_IDLE_DOCUMENTS:-2000}" 2>/dev/null
