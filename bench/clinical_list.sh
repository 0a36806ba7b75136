#!/usr/bin/env bash
# The Conditions & Meds list over 3,354 medications: the first build of its rows, a filter typed
# and cleared one key at a time, a scope change, and a reload with the same entries, each until the
# list has painted. Target: a filter keystroke under 50 ms (the 95th percentile is reported).
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_clinical_list" 2>/dev/null
