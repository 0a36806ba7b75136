#!/usr/bin/env bash
# A 4,000-word answer with a chart tool step streamed into the Ask screen in pieces of four
# characters. Targets: GUI time per frame under 8 ms (p95), one relayout per frame, no GUI-thread
# stall over 50 ms.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_ask_stream" "$ORVANE_BENCH_WORK" 2>/dev/null
