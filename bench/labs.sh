#!/usr/bin/env bash
# Labs & Vitals. First the detail of Glucose over the library bench_library make-health makes
# (10,000 read documents and ten years of a glucose sensor every five minutes: over a million
# readings), clicked in the list of a window until its chart is painted, and what the program holds
# more while it shows (LABS_LIBRARY names a folder to keep that library in between runs; made once,
# then reused; LABS_MILLION=0 leaves it out). Targets: shown under 1,000 ms, held under 150 MB.
# Over the million then: Ctrl+End, the scroll bar's end and a reading picked far down, and Copy CSV
# of them all; targets: no GUI-thread stall over 50 ms (labs_reach_end_ms, labs_copy_million_stall_ms),
# the copy's peak under 300 MB above the level before (labs_copy_million_peak_mb). Then 12 openings
# of it, each followed by the small detail: memory at rest there grows by no more than a few MB from
# the 2nd opening to the 12th (labs_rest_growth_mb).
# Then over 10,000 documents, 200,000 results and 1,000,000 Apple Health samples (300,000 of them
# glucose): the catalogue, the list of 500 measurements, a detail of 50,000 readings, the readings
# table sorted and the chart hovered; then the detail alone with 500,000 readings (five years of a
# watch), over a library of its own. Targets: list under 100 ms, detail under 100 ms
# (labs_detail_ms; labs_detail_500k_ms under 600 ms), sort under 100 ms, hover under 16 ms, no
# GUI-thread stall over 50 ms. LABS_LARGE=0 leaves the 500,000 out; LABS_ONLY_MILLION=1 runs the
# first part alone.
set -euo pipefail
bin="$ORVANE_BUILD_DIR/bench/bench_labs"
if [[ "${LABS_MILLION:-1}" != 0 ]]; then
  library=${LABS_LIBRARY:-$ORVANE_BENCH_WORK/health-library}
  echo "== the detail of a million readings"
  "$ORVANE_BUILD_DIR/bench/bench_library" make-health "$library" 10000
  mkdir -p "$ORVANE_BENCH_WORK/million"
  QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK/million" million "$library/records" 2>/dev/null
  [[ "${LABS_ONLY_MILLION:-0}" == 1 ]] && exit 0
fi
if [[ "${LABS_LARGE:-1}" != 0 ]]; then
  echo "== a detail of 500,000 readings"
  QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK/large" detail 500000 2>/dev/null
  rm -rf "$ORVANE_BENCH_WORK/large"
  echo "== a detail of 50,000 readings"
fi
QT_QPA_PLATFORM=offscreen "$bin" "$ORVANE_BENCH_WORK" 2>/dev/null
