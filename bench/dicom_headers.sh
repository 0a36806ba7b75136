#!/usr/bin/env bash
# Study header reading over 3,000 image files of 512 KiB, against dcmdump on the same files.
# dcmdump runs over all files in as few processes as the argument limit allows, told to stop before
# the pixel data (+sb 7fe0,0010), not to load long values (-M) and to print only the nine tags we
# read (+P), so both sides do the same job: parse the header and report the study tags.
# Target: our time at most dcmdump's (ratio <= 1).
set -euo pipefail
build=${ORVANE_BUILD_DIR:?}
work=${ORVANE_BENCH_WORK:?}
bin="$build/bench/bench_dicom_headers"
data="$work/dicom_headers"
count=3000
size=524288

"$bin" generate "$data" "$count" "$size"
cat "$data"/* >/dev/null  # both sides read from a warm page cache

tags=(+P 0008,0005 +P 0008,0020 +P 0008,0060 +P 0008,0080 +P 0008,1030 +P 0008,103e +P 0018,0015 +P 0020,000e
  +P 0020,0011)
now() { date +%s.%N; }

best_ours=
for run in 1 2 3; do
  out=$("$bin" read "$data")
  seconds=$(sed -n 's/^SECONDS //p' <<<"$out")
  [[ $run == 1 ]] && grep -v '^SECONDS' <<<"$out"
  if [[ -z "$best_ours" ]] || awk -v a="$seconds" -v b="$best_ours" 'BEGIN{exit !(a<b)}'; then best_ours=$seconds; fi
done

best_dcmdump=
for run in 1 2 3; do
  start=$(now)
  find "$data" -type f -print0 | sort -z | xargs -0 dcmdump -q -M +sb 7fe0,0010 "${tags[@]}" >/dev/null
  seconds=$(awk -v a="$(now)" -v b="$start" 'BEGIN{printf "%.6f", a-b}')
  if [[ -z "$best_dcmdump" ]] || awk -v a="$seconds" -v b="$best_dcmdump" 'BEGIN{exit !(a<b)}'; then best_dcmdump=$seconds; fi
done

# dcmdump's bytes read, counted from its read calls over the first 100 files.
dcmdump_bytes=n/a
if command -v strace >/dev/null; then
  trace="$work/dcmdump.trace"
  find "$data" -type f | sort | head -100 | xargs strace -f -e trace=read,pread64 -o "$trace" \
    dcmdump -q -M +sb 7fe0,0010 "${tags[@]}" >/dev/null 2>&1 || true
  dcmdump_bytes=$(awk '/^[0-9]+ +p?read(64)?\(/ { if ($NF+0 > 0) total += $NF } END { printf "%.0f", total / 100 }' "$trace")
fi

awk -v o="$best_ours" -v d="$best_dcmdump" -v n="$count" -v db="$dcmdump_bytes" 'BEGIN {
  printf "best of 3: orvane %.3f s (%.0f files/s), dcmdump %.3f s (%.0f files/s)\n", o, n / o, d, n / d
  printf "dcmdump bytes read per file (incl. its start-up files, first 100 files): %s\n", db
  printf "RESULT dicom_headers_vs_dcmdump %.3f ratio\n", o / d
}'
