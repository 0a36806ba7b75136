#!/usr/bin/env bash
# 1,000 one-page text documents read through the application (the window on Inbox & Processing,
# offscreen) and by the reading pipeline alone, in the same run, against the local fake API with
# no latency. Target: the application adds at most 5 % (ratio <= 1.05), its GUI thread spends
# under 50 ms per document and never stalls over 50 ms.
set -euo pipefail
export TMPDIR="$ORVANE_BENCH_WORK"
"$ORVANE_BUILD_DIR/bench/bench_app_processing" "$ORVANE_BENCH_WORK" "${APP_PROCESSING_DOCUMENTS:-1000}"
