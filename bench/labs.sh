#!/usr/bin/env bash
# Labs & Vitals over 10,000 documents, 200,000 results and 1,000,000 Apple Health samples (300,000
# of them glucose): the catalogue, the list of 500 measurements, a detail of 50,000 readings, the
# readings table sorted and the chart hovered; then the detail alone with 500,000 readings (five
# years of a watch), over a library of its own. Targets: list under 100 ms, detail under 100 ms
# (labs_detail_ms; labs_detail_500k_ms under 600 ms), sort under 100 ms, hover under 16 ms, no
# GUI-thread stall over 50 ms. LABS_LARGE=0 leaves the 500,000 out.
set -euo pipefail
bin="$ORVANE_BUILD_DIR/bench/bench_labs"
if [[ "${LABS_LARGE:-1}" != 0 ]]; then
  echo "== a detail of 500,000 readings"
  QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK/large" detail 500000 2>/dev/null
  rm -rf "$ORVANE_BENCH_WORK/large"
  echo "== a detail of 50,000 readings"
fi
QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK" 2>/dev/null
