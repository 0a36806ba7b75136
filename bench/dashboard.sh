#!/usr/bin/env bash
# The dashboard over 10,000 documents with 200,000 results (about 1,000 measurements), three
# years of Apple Health days and a pinned heart rate of 50,000 readings: its load on a fresh screen
# until applied and painted, the trend cards drawn again for another period, and the command
# palette per keystroke over those documents and measurements. Targets: load under 300 ms,
# palette under 8 ms per keystroke, no GUI-thread stall over 50 ms (dashboard_longest_stall_ms).
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_dashboard" "$ORVANE_BENCH_WORK" 2>/dev/null
