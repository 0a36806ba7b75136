#!/usr/bin/env bash
# A medication whose dose history has 40,000 steps (MEDICATION_DETAIL_STEPS gives another count)
# opened in Conditions & Meds, offscreen: the GUI thread's longest stall from the click until its
# mentions and dose history are listed and laid out, and the memory the opening added.
# Targets: stall < 50 ms, memory < 50 MB.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_medication_detail" "$ORVANE_BENCH_WORK" \
  "${MEDICATION_DETAIL_STEPS:-40000}" 2>/dev/null
