#!/usr/bin/env bash
# Times one automatic engine run on an 18-megapixel photograph against the
# libjpeg-turbo round trip (djpeg | cjpeg -quality 95) and against ImageMagick
# (convert -auto-level -quality 95), and reports the engine's peak memory.
#
# Targets: engine <= 1.25 x the round trip; engine >= 2.5 x faster than
# ImageMagick; peak memory <= 4 x the picture's raw RGB size.
#
# The photograph is the 18-megapixel one of bench/photo18mp.sh.
#
# Usage: bench/engine_bench.sh [build-folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
kalvex=$root/$build/bin/kalvex
runs=${RUNS:-3}

[ -x "$kalvex" ] || { echo "bench: $kalvex not found; build first (make build)" >&2; exit 1; }
for t in djpeg cjpeg convert /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "bench: $t missing (scripts/install-deps)" >&2; exit 1; }
done

photo=$(bench/photo18mp.sh "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

calc() { awk "BEGIN { print $1 }"; }
holds() { awk "BEGIN { exit !($1) }"; }

# Best wall-clock seconds of $runs runs of a shell command.
best() {
  local cmd=$1 best_t="" t
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s.%N)
    bash -c "$cmd"
    e=$(date +%s.%N)
    t=$(calc "$e - $s")
    if [ -z "$best_t" ] || holds "$t < $best_t"; then best_t=$t; fi
  done
  printf '%.3f' "$best_t"
}

size=$(identify -format '%w %h' "$photo")
w=${size% *}; h=${size#* }
raw=$((w * h * 3))

t_engine=$(best "'$kalvex' '$photo' '$work/engine.jpg' AUTOMATIC /silent")
t_turbo=$(best "djpeg '$photo' | cjpeg -quality 95 > '$work/turbo.jpg'")
t_magick=$(best "convert '$photo' -auto-level -quality 95 '$work/magick.jpg'")

peak_kb=$(/usr/bin/time -v "$kalvex" "$photo" "$work/engine.jpg" AUTOMATIC /silent 2>&1 >/dev/null |
          awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
peak=$((peak_kb * 1024))

ratio_turbo=$(calc "$t_engine / $t_turbo")
ratio_magick=$(calc "$t_magick / $t_engine")
ratio_mem=$(calc "$peak / $raw")

verdict() { if holds "$1"; then echo "ok"; else echo "MISSED"; fi; }

echo "photograph: ${w}x${h} ($(calc "$w * $h / 1000000") MP), raw RGB $((raw / 1048576)) MiB; best of $runs runs"
printf '%-44s %8ss\n' "kalvex photo.jpg out.jpg AUTOMATIC" "$t_engine"
printf '%-44s %8ss\n' "djpeg | cjpeg -quality 95" "$t_turbo"
printf '%-44s %8ss\n' "convert -auto-level -quality 95" "$t_magick"
printf 'engine / round trip   %.2f  (target <= 1.25)  %s\n' "$ratio_turbo" "$(verdict "$ratio_turbo <= 1.25")"
printf 'ImageMagick / engine  %.2f  (target >= 2.5)   %s\n' "$ratio_magick" "$(verdict "$ratio_magick >= 2.5")"
printf 'peak memory           %d MiB = %.2f x raw (target <= 4)  %s\n' "$((peak / 1048576))" "$ratio_mem" "$(verdict "$ratio_mem <= 4")"
