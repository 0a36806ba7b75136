#!/usr/bin/env bash
# The Ask screen in a 1440x900 window over a library of real size (10,000 read documents and years
# of Apple Health data, over a million samples, as bench/library make-health makes it; ASK_SCREEN_LIBRARY
# names a folder to keep it in between runs, made once, then reused), followed at its end through
# 200 questions over 50 MB of saved conversations, each answered with a query and a 5,000-point
# chart. Targets: the first question's request at the model within 500 ms of Return (the
# instructions read over years of samples); the longest GUI-thread stall after an answer under
# 50 ms, and answers 181-200 within 20 % of answers 1-20; resident memory growth from answer 20 to
# 200 under 1.0 MB per answer; peak under 600 MB. Then New conversation pressed and a first
# question asked in it (the longest stall of each, until the answer starts, under 50 ms; the
# application's first question too). Then a saved conversation of about 200 MB opened from the history (longest stall under
# 50 ms, newest messages shown within 2 s) and a quit right after one more answer (within 3 s, saved).
set -euo pipefail
library=${ASK_SCREEN_LIBRARY:-$ORVANE_BENCH_WORK/library}
"$ORVANE_BUILD_DIR/bench/bench_library" make-health "$library" 10000
"$ORVANE_BUILD_DIR/bench/bench_ask_screen" "$ORVANE_BENCH_WORK" make "$library/records"
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_ask_screen" "$ORVANE_BENCH_WORK" "$library/records" 2>/dev/null
