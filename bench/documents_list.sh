#!/usr/bin/env bash
# The documents list over 10,000 documents: filter and sort per keystroke, a reload applied, and
# the GUI thread's longest stall while 2,000 documents are tagged. Targets: 30 ms per keystroke,
# 30 ms per reload, no stall over 50 ms. DOCUMENTS_LIST_DOCUMENTS names another number of documents.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_documents_list" "$ORVANE_BENCH_WORK" 2>/dev/null
