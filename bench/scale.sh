#!/usr/bin/env bash
# The library benchmarks as a growing library sees them: indexing one document, search and the
# rescan at 10,000, 30,000 and 100,000 documents (SCALE_SIZES), each size's data generated once and
# reused by every benchmark of that size. SCALE_DATA keeps the data between runs (default: the run's
# own folder, removed at the end); SCALE_RESCAN_MAX leaves the rescan out above that size.
# Targets: indexing one document flat (growth at most 1.2, under 10 ms at 100,000), search p95
# under 20 ms for ordinary words and under 100 ms for the most common ones at 100,000, the rebuild
# at most twice the time per document at 100,000 that it takes at 10,000.
set -euo pipefail
bin="$ORVANE_BUILD_DIR/bench/bench_library"
data=${SCALE_DATA:-$ORVANE_BENCH_WORK/scale}
read -r -a sizes <<<"${SCALE_SIZES:-10000 30000 100000}"
rescan_max=${SCALE_RESCAN_MAX:-100000}

# The first number after a pattern in a benchmark's output, or "-".
figure() { awk -v p="$2" 'index($0, p) { s = substr($0, index($0, p) + length(p)); if (match(s, /[0-9.]+/)) { print substr(s, RSTART, RLENGTH); exit } }' <<<"$1" | grep . || echo -; }

declare -A index_ms typical_ms common_ms rebuild_ms rescan_ratio
for n in "${sizes[@]}"; do
  echo "== $n documents"
  out=$("$bin" index-one "$data/$n/read" "$n")
  echo "$out"
  index_ms[$n]=$(figure "$out" "RESULT index_one_doc_ms ")
  rebuild_ms[$n]=$(awk -v s="$(figure "$out" "rebuild in ")" -v n="$n" 'BEGIN { if (s == "-") print "-"; else printf "%.2f", s * 1000 / n }')
  out=$("$bin" search "$data/$n/read" "$n")
  echo "$out"
  typical_ms[$n]=$(figure "$out" "RESULT search_p95_ms ")
  common_ms[$n]=$(figure "$(grep 'most common' <<<"$out")" "p95 ")
  rescan_ratio[$n]=-
  if ((n <= rescan_max)); then
    out=$("$bin" rescan "$data/$n/new" "$n")
    echo "$out"
    rescan_ratio[$n]=$(figure "$out" "RESULT rescan_vs_find ")
  fi
done

growth() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || a == 0) print "-"; else printf "%.2f", b / a }'; }
first=${sizes[0]}
last=${sizes[${#sizes[@]} - 1]}
echo
echo "| documents | index one document (median) | search p95, 1-3 words of rank 100-5,000 | search p95, 1-3 of the 100 most common words | index rebuild (per document) | rescan vs find |"
echo "|---|---|---|---|---|---|"
for n in "${sizes[@]}"; do
  echo "| $n | ${index_ms[$n]} ms | ${typical_ms[$n]} ms | ${common_ms[$n]} ms | ${rebuild_ms[$n]} ms | ${rescan_ratio[$n]} |"
done
echo "| growth $first to $last | $(growth "${index_ms[$first]}" "${index_ms[$last]}") | $(growth "${typical_ms[$first]}" "${typical_ms[$last]}") | $(growth "${common_ms[$first]}" "${common_ms[$last]}") | $(growth "${rebuild_ms[$first]}" "${rebuild_ms[$last]}") | $(growth "${rescan_ratio[$first]}" "${rescan_ratio[$last]}") |"
echo "RESULT index_one_growth $(growth "${index_ms[$first]}" "${index_ms[$last]}") ratio"
[[ $last == 100000 ]] || echo "(the largest size measured is $last documents)"
echo "RESULT search_common_p95_100k_ms ${common_ms[$last]} ms"
