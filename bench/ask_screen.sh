#!/usr/bin/env bash
# The Ask screen in a 1440x900 window, followed at its end through 200 questions over 50 MB of
# saved conversations, each answered with a query and a 5,000-point chart. Targets: the longest
# GUI-thread stall after an answer under 50 ms, and answers 181-200 within 20 % of answers 1-20;
# resident memory growth from answer 20 to 200 under 1.0 MB per answer; peak under 600 MB. Then a
# saved conversation of about 200 MB opened from the history (longest stall under 50 ms, newest
# messages shown within 2 s) and a quit right after one more answer (within 3 s, saved).
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_ask_screen" "$ORVANE_BENCH_WORK" make
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_ask_screen" "$ORVANE_BENCH_WORK" 2>/dev/null
