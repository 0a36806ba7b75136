#!/usr/bin/env bash
# The medication timeline's filter per keystroke (95th percentile) over a library of 10,000 read
# documents (as bench/library makes it: about 3,000 medications). MEDICATION_TIMELINE_DOCUMENTS
# gives another size; MEDICATION_TIMELINE_LIBRARY names a folder to keep the library in between
# runs (made once, then reused). No target: kept beside the documents list's filter (30 ms at
# 10,000).
set -euo pipefail
work=$ORVANE_BENCH_WORK
documents=${MEDICATION_TIMELINE_DOCUMENTS:-10000}
library=${MEDICATION_TIMELINE_LIBRARY:-$work/library}
echo "generating a library of $documents read documents…"
"$ORVANE_BUILD_DIR/bench/bench_library" make "$library" "$documents"
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_medication_timeline" "$work" "$library/records" 2>/dev/null
