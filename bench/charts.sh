#!/usr/bin/env bash
# Trend chart: preparing 20,000 points, hover over them (95th percentile of a move with its repaint),
# a full paint at 1440x400. Targets: preparation under 20 ms, hover and paint under 16 ms.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_charts" "${CHARTS_BENCH_POINTS:-20000}"
