#!/usr/bin/env bash
# Hashing throughput on a 1 GiB file divided by that of `openssl dgst -sha256` on the same file.
# Target: at least 0.9.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_hash_vs_openssl" "$ORVANE_BENCH_WORK" "${HASH_BENCH_MIB:-1024}"
