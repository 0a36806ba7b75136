#!/usr/bin/env bash
# MIME parsing: generated .emlx messages (70% text or HTML of 2-50 KB, 20% with a base64
# attachment, 10% nested; UTF-8, ISO 8859-2 and Windows-1250, encoded words) parsed and walked,
# against Python's email.parser.BytesParser(policy=default) on the same files in the same run.
# Target: at least 10x Python's throughput. MIME_BENCH_COUNT (default 5000) and
# MIME_BENCH_MAX_ATTACHMENT_KIB (default 5120) set the size.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data="$ORVANE_BENCH_WORK/messages"
"$ORVANE_BUILD_DIR/bench/bench_mime" generate "$data" "${MIME_BENCH_COUNT:-5000}" "${MIME_BENCH_MAX_ATTACHMENT_KIB:-5120}"
ours=$("$ORVANE_BUILD_DIR/bench/bench_mime" parse "$data")
echo "$ours" | grep -v '^OURS_SECONDS'
# Debian's own Python, the package install-deps names.
python=$("${PYTHON:-/usr/bin/python3}" "$here/mime.py" "$data")
echo "$python" | grep -v '^PYTHON_SECONDS'
ours_s=$(echo "$ours" | awk '/^OURS_SECONDS/ {print $2}')
python_s=$(echo "$python" | awk '/^PYTHON_SECONDS/ {print $2}')
echo "RESULT mime_vs_python $(awk -v p="$python_s" -v o="$ours_s" 'BEGIN {printf "%.1f", p / o}') x"
