#!/usr/bin/env bash
# The Activity screen over a generated Apple Health export of about 1,000,000 samples (the import
# benchmark's generator and the real import), with 300,000 heart-rate readings stored as samples:
# the overview from request to painted, the heart-rate detail read off the GUI thread, an ECG of
# 15,360 samples parsed and painted. Targets: overview under 300 ms, detail under 500 ms, ECG parsed
# under 20 ms and painted under 2 ms, no GUI-thread stall over 50 ms.
set -euo pipefail
work="$ORVANE_BENCH_WORK"
mb=${ACTIVITY_MB:-360}
echo "generating an export.xml of ${mb} MiB and importing it…"
"$ORVANE_BUILD_DIR/bench/bench_health_import" generate "$work/export.zip" "$mb"
mkdir -p "$work/records"
echo "  $("$ORVANE_BUILD_DIR/bench/bench_health_import" import "$work/records" "$work/export.zip" full)"
rm -f "$work/export.zip"
QT_QPA_PLATFORM=offscreen "$ORVANE_BUILD_DIR/bench/bench_activity" "$work" 2>/dev/null
