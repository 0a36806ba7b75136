#!/usr/bin/env bash
# Search as you type at 10,000 and 100,000 documents, a key every 80 ms: from the last keystroke to
# results shown (the screen's 0.12-second pause included) and from the end of that pause. And the
# timeline of 20,000 entries folded and scrolled. Targets: from the end of the pause p95 under
# 120 ms at 10,000 documents and under 250 ms at 100,000, no search queued behind another, folding
# under 500 ms, frames under 16 ms.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_search_screen" "$ORVANE_BENCH_WORK" 2>/dev/null
