#!/usr/bin/env bash
# The application's start with a library of real size (10,000 documents and years of Apple Health
# data: over a million samples), offscreen, with the performance log: first paint, library open,
# documents list ready, each tour screen switch, the background reload for a write made by another
# program, and the longest stall of the GUI thread (through the opening, the tour of every screen,
# that reload, and the passes at the tour's end: the documents list filtered by a type and back
# to all types; the Conditions & Meds entry with the most mentions paged through to its end, its
# wordings listed and paged through, the medication timeline and the vaccinations paged through
# and the Medications tab shown; the Timeline paged to its end), each pass with its own longest
# stall, the longest stall while each screen was on view (its switch, its loads arriving, its
# lists laying out), and the peak memory of the whole run.
# The library is of read documents (three pages and ten clinical items each, and one in 40 with a
# vaccination, as bench/library index-one makes it), so that every screen has thousands of entries
# to show and the vaccinations tab hundreds of doses, and of the Health data that bench/library
# make-health imports (ten years of a glucose sensor, a scale and a cuff, four years of a watch).
# APP_START_LIBRARY names a folder to keep it in between runs (made once, then reused).
# Then the same tour over a library of 50,000 documents without Health data
# (APP_START_LARGE_DOCUMENTS, APP_START_LARGE_LIBRARY; APP_START_LARGE_DOCUMENTS=0 leaves it out),
# whose longest stall is app_tour_stall_50k_ms. After that tour a later start of the program hands
# the running one "-section documents", as a user leaves the window on the documents list, and
# there, once the process is quiet, another program changes a title twice, one write after the
# other's work: app_reload_50k_ms is the slower of the two from the watcher's notice until the process's
# work for the write ends, its CPU time (/proc/PID/stat) flat for two seconds (target < 3,000 ms:
# the reload does the work the write needs, not every list, fold and comparison again), and
# then another program adds 100 documents in one transaction, each with a visit, a result and a
# diagnosis: app_bulk_insert_50k_ms is the process's work for it, timed the same way (target
# < 3,000 ms: the merged lists work out the rows the write added, not every row again), and
# app_peak_rss_50k_mb the peak memory over the start, the tour and the three writes (target < 600 MB).
# APP_START_LARGE_ONLY=1 runs only that tour (with APP_START_LARGE_LIBRARY, over a library made
# before, it measures the large library's reload and peak alone).
# Targets: first paint < 300 ms, library open < 0.5 s, list ready < 1 s, switches < 100 ms,
# stalls < 50 ms (< 100 ms at 50,000 documents), peak memory < 500 MB, the reload after the outside
# write < 1,000 ms.
set -euo pipefail
work=$ORVANE_BENCH_WORK

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# generate DOCUMENTS LIBRARY MAKE RUN: the library, made by bench_library MAKE, and the run's folder.
generate() {
  mkdir -p "$4"
  echo "generating a library of $1 read documents ($3)…"
  "$ORVANE_BUILD_DIR/bench/bench_library" "$3" "$2" "$1"
}

# tour DOCUMENTS LIBRARY NAME MAKE: the start and the tour over that library, its log in $work/NAME.
tour() {
  local documents=$1 library=$2 run=$work/$3 make=$4
  generate "$documents" "$library" "$make" "$run"
  local root=$library/records
  # Another program writes while the tour runs: the watcher reloads in the background. The write
  # waits for the start's own scan to end (or 60 s), so that the reload it causes is timed alone,
  # not folded into the start's own loads.
  (
    for _ in $(seq 600); do
      grep -qs "^scan finished" "$run/perf.log" && break
      sleep 0.1
    done
    sleep 1
    "$ORVANE_BUILD_DIR/bench/bench_app_start" touch "$root"
  ) &
  local writer=$!
  # The screen switches take about 20 s and the scrolls after them as long again; the snapshot
  # waits for the tour's end and ends the run.
  # The peak memory (maximum resident set) of the whole run, in kB, from GNU time.
  ORVANE_ROOT=$root XDG_CONFIG_HOME=$run/config ORVANE_NO_KEYCHAIN=1 QT_QPA_PLATFORM=offscreen \
    /usr/bin/time -f "%M" -o "$run/max-rss-kb" \
    "$ORVANE_BUILD_DIR/app/orvane" -perfLog "$run/perf.log" -snapshot "$run/window.png" -snapshotDelay 22 \
    -snapshotSize 1440x900 -snapshotQuit 1 2>/dev/null
  wait "$writer" || true
}
# watched_tour DOCUMENTS LIBRARY NAME MAKE: the start and the tour, then two outside writes on the
# documents list, each timed to the end of the process's work for it; the process is ended after.
watched_tour() {
  local documents=$1 library=$2 run=$work/$3 make=$4
  generate "$documents" "$library" "$make" "$run"
  local root=$library/records
  ORVANE_ROOT=$root XDG_CONFIG_HOME=$run/config ORVANE_NO_KEYCHAIN=1 QT_QPA_PLATFORM=offscreen \
    "$ORVANE_BUILD_DIR/app/orvane" -perfLog "$run/perf.log" 2>/dev/null &
  local app=$!
  local status=0
  # The later start finds the running one by the same settings folder and hands over its options.
  local show="ORVANE_ROOT='$root' XDG_CONFIG_HOME='$run/config' ORVANE_NO_KEYCHAIN=1 QT_QPA_PLATFORM=offscreen"
  show+=" '$ORVANE_BUILD_DIR/app/orvane' -section documents"
  python3 "$here/app_start_watch.py" "$app" "$run/perf.log" 2 --show "$show" \
    --insert "'$ORVANE_BUILD_DIR/bench/bench_app_start' insert '$root'" \
    "$ORVANE_BUILD_DIR/bench/bench_app_start" touch "$root" >"$run/watch.txt" || status=$?
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  cat "$run/watch.txt"
  return "$status"
}
ms() { grep -m1 "^$1" "$log" | sed -E 's/.*: ([0-9.]+) ms$/\1/'; }
report() {
  echo "performance log:"
  sed 's/^/  /' "$log"
  echo
  echo "first paint:            $(ms "first paint") ms (target 300)"
  echo "library open:           $(ms "launch: library open after process start") ms (target 500)"
  echo "documents list ready:   $(ms "documents list ready") ms (target 1000)"
  echo "slowest screen switch:  $(grep '^switch to ' "$log" | sed -E 's/.*: ([0-9.]+) ms$/\1/' | sort -g | tail -1) ms (target 100)"
  echo "stall until list ready: $(ms "longest GUI-thread stall until the list was ready") ms (target 50)"
  echo "longest stall:          $(ms "longest GUI-thread stall:") ms ($1)"
  grep '^scroll through \|^longest GUI-thread stall during' "$log" | sed 's/^/  /' || true
  echo "longest stall while each screen was on view (the Timeline's each time):"
  grep '^longest GUI-thread stall while showing ' "$log" | sed -E 's/^longest GUI-thread stall while showing //' |
    sed -E 's/ \(([0-9]+)\): / \1 /; s/ ms$//' | sort -k3 -g -r | head -5 | awk '{ printf "  %s (%s): %s ms\n", $1, $2, $3 }' || true
  grep '^longest GUI-thread stall while showing timeline' "$log" | sed 's/^/  /' || true
  echo "watcher reloads:        $(grep -c "database changed on disk" "$log" || true)"
  echo "reload after the write: $(ms "reload after a change on disk") ms (target 1000)"
}

large_only=${APP_START_LARGE_ONLY:-0}
if [ "$large_only" != 1 ]; then
  tour "${APP_START_DOCUMENTS:-10000}" "${APP_START_LIBRARY:-$work/library}" standard make-health
  log=$work/standard/perf.log
  report "target 50"
  first_paint=$(ms "first paint")
  tour_stall=$(ms "longest GUI-thread stall:")
  open_stall=$(ms "longest GUI-thread stall until the list was ready")
  reload=$(ms "reload after a change on disk" || true)
  peak_mb=$(awk '{ printf "%.0f", $1 / 1024 }' "$work/standard/max-rss-kb")
  echo "peak memory:            $peak_mb MB (target 500)"
fi

large=${APP_START_LARGE_DOCUMENTS:-50000}
[ "$large_only" = 1 ] && [ "$large" -le 0 ] && large=50000
if [ "$large" -gt 0 ]; then
  echo
  echo "the same tour over $large documents:"
  watched_tour "$large" "${APP_START_LARGE_LIBRARY:-$work/large-library}" large make
  log=$work/large/perf.log
  report "target 100"
  large_peak_mb=$(awk '/^peak_mb / { print $2 }' "$work/large/watch.txt")
  echo "peak memory:            $large_peak_mb MB (target 600)"
  large_stall=$(ms "longest GUI-thread stall:")
  large_reload=$(awk '/^reload_ms / { print $2 }' "$work/large/watch.txt")
  echo "work after each write:  $large_reload ms, the slower (target 3000)"
  large_insert=$(awk '/^insert_ms / { print $2 }' "$work/large/watch.txt")
  echo "work after the insert:  ${large_insert:--} ms (target 3000)"
  grep '^reload part: clinical lists' "$log" | tail -1 | sed 's/^/  the last reload'"'"'s /' || true
fi

if [ "$large_only" != 1 ]; then echo "RESULT app_tour_stall_ms $tour_stall ms"; fi
if [ "$large" -gt 0 ]; then
  echo "RESULT app_tour_stall_50k_ms $large_stall ms"
  echo "RESULT app_reload_50k_ms ${large_reload:--} ms"
  echo "RESULT app_bulk_insert_50k_ms ${large_insert:--} ms"
  echo "RESULT app_peak_rss_50k_mb $large_peak_mb MB"
fi
[ "$large_only" = 1 ] && exit 0
echo "RESULT app_peak_rss_mb $peak_mb MB"
echo "RESULT app_reload_ms ${reload:--} ms"
echo "RESULT app_open_stall_ms $open_stall ms"
echo "RESULT app_first_paint_ms $first_paint ms"
