#!/usr/bin/env bash
# Apple Health import of a generated export.zip (export.xml of HEALTH_IMPORT_MB MiB, default
# 500, about 1.4 million records, 20 ECG files) into a fresh library, against the inflate floor
# (unzip -p of the same member) and a Python standard-library importer, in the same run; then a
# delta import of 30 new days and a re-import of the same export. Peak memory at half and full size.
# Then the full import of a glucose sensor's HEALTH_IMPORT_SENSOR readings (default 1,051,200: ten
# years every five minutes), each kept as a sample and in the kept readings, with its peak memory.
# Targets: full import within 1.5x the floor and 8x faster than Python; peak memory under 300 MB and
# flat with size; delta within 1.5x its floor; re-import under 0.2 s; the sensor's import under
# 300 MB at its peak.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$ORVANE_BUILD_DIR/bench/bench_health_import"
work="$ORVANE_BENCH_WORK"
mb=${HEALTH_IMPORT_MB:-500}
half=$((mb / 2))

seconds() {  # wall seconds of a command, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  awk -v a="$end" -v b="$start" 'BEGIN { print a - b }'
}
ratio() {  # a / b
  awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'
}
best() {  # the smallest of the numbers given
  printf '%s\n' "$@" | sort -g | head -1
}
field() {  # the value of NAME=... in a line
  sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<< "$2"
}
import() {  # ROOT ZIP MODE: prints the importer's line
  "$bin" import "$1" "$2" "$3"
}

echo "generating exports of ${half} MB and ${mb} MB (+30 days for the delta)…"
"$bin" generate "$work/half.zip" "$half"
"$bin" generate "$work/export.zip" "$mb"
"$bin" generate "$work/delta.zip" "$mb" 30
for z in half export delta; do
  unzip -l "$work/$z.zip" apple_health_export/export.xml |
    awk -v z="$z" 'NR == 4 { printf "  %s.zip: export.xml of %.0f MiB\n", z, $1 / 1048576 }'
done

floor=$(best $(for i in 1 2 3; do seconds unzip -p "$work/export.zip" apple_health_export/export.xml; done))
deltaFloor=$(best $(for i in 1 2 3; do seconds unzip -p "$work/delta.zip" apple_health_export/export.xml; done))

runs=()
for i in 1 2 3; do
  rm -rf "$work/lib"
  line=$(import "$work/lib" "$work/export.zip" full)
  runs+=("$(field seconds "$line")")
done
echo "  $line"
full=$(best "${runs[@]}")
fullRss=$(field rss_mb "$line")

rm -rf "$work/halflib"
halfLine=$(import "$work/halflib" "$work/half.zip" full)
halfRss=$(field rss_mb "$halfLine")

deltaLine=$(import "$work/lib" "$work/delta.zip" delta)
echo "  $deltaLine"
delta=$(field seconds "$deltaLine")
againLine=$(import "$work/lib" "$work/delta.zip" delta)
echo "  $againLine"
again=$(field seconds "$againLine")

rm -rf "$work/pylib"
database=$("$bin" create "$work/pylib")
pyLine=$(python3 "$here/health_import_baseline.py" "$database" "$work/export.zip")
echo "  python: $pyLine"
python=$(field seconds "$pyLine")

sensorSamples=${HEALTH_IMPORT_SENSOR:-1051200}
echo "generating a sensor's export of ${sensorSamples} glucose readings…"
"$bin" sensor "$work/sensor.zip" "$sensorSamples"
rm -rf "$work/sensorlib"
sensorLine=$(import "$work/sensorlib" "$work/sensor.zip" full)
echo "  $sensorLine"
kept=$(find "$work/sensorlib" -name '*.series' -printf '%s\n' | awk '{ n++; s += $1 } END { printf "%d files, %.1f MB", n, s / 1048576 }')
echo "  kept readings: $kept"

printf 'export.xml %s MiB: inflate floor %.2f s, full import %.2f s (%.2fx floor), Python %.2f s (%.1fx slower than ours)\n' \
  "$mb" "$floor" "$full" "$(ratio "$full" "$floor")" "$python" "$(ratio "$python" "$full")"
printf 'delta of 30 new days: %.2f s against its floor %.2f s (%.2fx); re-import of the same export: %.3f s\n' \
  "$delta" "$deltaFloor" "$(ratio "$delta" "$deltaFloor")" "$again"
printf 'peak resident memory: %s MB at %s MiB, %s MB at %s MiB\n' "$halfRss" "$half" "$fullRss" "$mb"
printf 'sensor of %s readings: peak resident memory %s MB\n' "$sensorSamples" "$(field rss_mb "$sensorLine")"
printf 'RESULT health_import_million_peak_mb %s MB\n' "$(field rss_mb "$sensorLine")"
printf 'RESULT health_import_vs_unzip %.2f ratio\n' "$(ratio "$full" "$floor")"

