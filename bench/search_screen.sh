#!/usr/bin/env bash
# Search as you type at 10,000 and 100,000 documents (last keystroke to results shown, a key every
# 80 ms) and the timeline of 20,000 entries folded and scrolled. Targets: p95 under 150 ms at
# 10,000 documents, no search queued behind another, folding under 500 ms, frames under 16 ms.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_search_screen" "$ORVANE_BENCH_WORK" 2>/dev/null
