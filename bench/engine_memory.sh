#!/usr/bin/env bash
# Peak memory of automatic engine runs on the 17.9-megapixel photograph of
# bench/photo18mp.sh (baseline, 4:2:2 chroma), as /usr/bin/time -v reports it,
# over the picture's raw RGB size (width x height x 3 bytes); also on a
# progressive copy of it (jpegtran, the same 4:2:2 chroma) and on a progressive
# one with the common 4:2:0 chroma (djpeg | cjpeg -progressive).
#
# Targets: the baseline JPEG to JPEG at most 1.4 x, a progressive JPEG to JPEG
# at most 2.3 x. While it reads a progressive file the JPEG library holds every
# coefficient of the picture beside the picture itself: 2 bytes a coefficient,
# 64 a block, so 1 x the raw size with 4:2:0 chroma and 1.33 x with 4:2:2.
# The other formats are printed for the record.
#
# Usage: bench/engine_memory.sh [build-folder]   (default: build)
#   BASELINE=<other build>/bin  prints that build's figures beside
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
kalvex=$root/$build/bin/kalvex
base=${BASELINE:-}

[ -x "$kalvex" ] || { echo "bench: $kalvex not found; build first (make build)" >&2; exit 1; }
for t in jpegtran djpeg cjpeg identify /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "bench: $t missing (scripts/install-deps)" >&2; exit 1; }
done

photo=$(bench/photo18mp.sh "$build")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$photo" "$work/baseline.jpg"
jpegtran -copy all -progressive "$photo" > "$work/progressive422.jpg"
djpeg "$photo" | cjpeg -quality 95 -progressive > "$work/progressive420.jpg"

size=$(identify -format '%w %h' "$photo")
raw=$(( ${size% *} * ${size#* } * 3 ))

# Peak resident memory of one run, in bytes.
peak() {
  local bin=$1 input=$2 output=$3 kb
  kb=$(/usr/bin/time -v "$bin" "$input" "$output" AUTOMATIC /silent 2>&1 >/dev/null |
       awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}')
  rm -f "$output"
  echo $((kb * 1024))
}
ratio() { awk "BEGIN { printf \"%.2f\", $1 / $raw }"; }
holds() { awk "BEGIN { exit !($1) }"; }

echo "photograph: ${size% *}x${size#* }, raw RGB $((raw / 1048576)) MiB"
printf '%-34s %10s %8s %8s %s\n' "run" "peak MiB" "x raw" "target" "${base:+baseline build}"
status=0
row() {
  local input=$1 out=$2 target=$3 p r verdict="" other=""
  p=$(peak "$kalvex" "$work/$input" "$work/$out")
  r=$(ratio "$p")
  if [ -n "$target" ]; then
    if holds "$r <= $target"; then verdict="met"; else verdict="MISSED"; status=1; fi
  fi
  if [ -n "$base" ]; then
    other=$(ratio "$(peak "$base/kalvex" "$work/$input" "$work/$out")")
    other="$other x"
  fi
  printf '%-34s %10d %8s %8s %s\n' "$input -> $out" $((p / 1048576)) "$r" "${target:+<= $target $verdict}" "$other"
}
row baseline.jpg out.jpg 1.4
row progressive420.jpg out.jpg 2.3
row progressive422.jpg out.jpg 2.3
for f in png bmp tif psd; do row baseline.jpg "out.$f" ""; done
exit $status
