#!/usr/bin/env bash
# Labs & Vitals over 10,000 documents, 200,000 results and 1,000,000 Apple Health samples (300,000
# of them glucose): the catalogue, the list of 500 measurements, a detail of 50,000 readings, the
# readings table sorted and the chart hovered. Targets: list under 100 ms, detail under 200 ms,
# sort under 100 ms, hover under 16 ms, no GUI-thread stall over 50 ms.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_labs" "$ORVANE_BENCH_WORK" 2>/dev/null
