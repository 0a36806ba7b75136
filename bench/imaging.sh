#!/usr/bin/env bash
# The imaging viewers over a generated CT series of 500 slices of 512 x 512: series parse (target
# under 1 s), slice stepping with decode and window per step (target 30 frames/s or more), and a
# window/level render at 512 x 512 (under 2 ms) and at 2048 x 2048 16-bit (under 10 ms).
set -euo pipefail
build=${ORVANE_BUILD_DIR:?}
work=${ORVANE_BENCH_WORK:?}
bin="$build/bench/bench_imaging"
data="$work/imaging"

"$bin" generate "$data" 500 512
cat "$data"/* >/dev/null  # measured from a warm page cache
"$bin" run "$data"
