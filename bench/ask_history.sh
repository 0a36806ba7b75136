#!/usr/bin/env bash
# A season of questions in Ask over 50 MB of saved conversations with charts: 50 questions, each
# answered with a query, a chart and a line, saved as they are answered. Targets: the GUI thread's
# longest stall after an answer under 50 ms and not growing, peak resident memory under 500 MB.
# Then a saved conversation of about 200 MB opened from the history (longest stall under 50 ms,
# newest messages shown within 2 s) and a quit right after one more answer (within 3 s, saved).
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_ask_history" "$ORVANE_BENCH_WORK" make
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_ask_history" "$ORVANE_BENCH_WORK" 2>/dev/null
