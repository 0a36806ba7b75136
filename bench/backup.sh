#!/usr/bin/env bash
# Backup creation, verification and restore against `zip -r -6` and `sha256sum` of the same
# generated records folder (BACKUP_BENCH_MIB, default 1200). Targets: unencrypted creation no
# slower than zip (ratio at most 1), encrypted within 1.15x of unencrypted, verification at least
# 300 MB/s, memory flat in the archive's size.
set -euo pipefail
"$ORVANE_BUILD_DIR/bench/bench_backup" "$ORVANE_BENCH_WORK" "${BACKUP_BENCH_MIB:-1200}"
