#!/usr/bin/env bash
# The document detail over a library read through the fake server: selection to header shown,
# the first page of a 100-page PDF shown, the first paint of a 300-page text pane, and resident
# memory over 50 switches between two documents. Targets: 50 ms, 500 ms, 200 ms, flat memory.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_document_detail" "$ORVANE_BENCH_WORK" 2>/dev/null
