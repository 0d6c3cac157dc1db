#!/usr/bin/env bash
# The work of one engine run on a small picture, counted in instructions by
# callgrind (valgrind), which, unlike a clock, does not depend on the machine's
# load. The pictures are those of bench/small_pictures.sh: Elephants_5640x3172.jpg
# reduced to 320 x 213 without metadata, and the same with the camera's EXIF data.
#
#   1. small.jpg -> JPEG, AUTOMATIC (target: at most 16 M)
#   2. camera.jpg -> JPEG, AUTOMATIC; the EXIF data's own share is the difference
#      to run 1 (target: at most half of the share before it was kept parsed
#      from reading to writing, 50.2 M)
#   3. small.jpg -> BMP, PNG, TIFF and PSD (target for BMP: at most 15 M)
#
# Usage: bench/instructions.sh [build-folder]   (default: build)
#   BASELINE=dir  a bin/ folder of another build, counted beside it
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$PWD/$build/bin

for t in valgrind convert awk; do
  command -v "$t" >/dev/null || { echo "bench: $t missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$bin/kalvex" ] || { echo "bench: $bin/kalvex not found; build first (make build)" >&2; exit 1; }

photo=$(bench/fetch-photo.sh Elephants_5640x3172.jpg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
convert "$photo" -resize '320x213!' -strip -quality 90 "$work/small.jpg"
convert "$photo" -resize '320x213!' -quality 90 "$work/camera.jpg"

# Instructions of one run, in millions.
count() {
  local kalvex=$1 input=$2 output=$3
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kalvex" "$input" "$output" \
    AUTOMATIC /silent 2>&1) | awk '/refs:/ { gsub(",", "", $NF); printf "%.1f", $NF / 1e6 }'
}
row() {
  local label=$1 input=$2 output=$3 ours base=""
  ours=$(count "$bin/kalvex" "$input" "$output")
  [ -n "${BASELINE:-}" ] && base=$(count "$BASELINE/kalvex" "$input" "$output")
  printf '   %-34s %8s M %s\n' "$label" "$ours" "${base:+  (baseline $base M)}"
  last=$ours
}

echo "Kalvex Promaze: instructions of one engine run (callgrind), 320 x 213 pictures"
row "small.jpg -> out.jpg (target 16)" small.jpg out.jpg
small=$last
row "camera.jpg -> out.jpg" camera.jpg out.jpg
camera=$last
awk -v s="$small" -v c="$camera" 'BEGIN { printf "   %-34s %8.1f M    (target 25.1: half of 50.2)\n", "EXIF share (camera - small)", c - s }'
for fmt in bmp png tif psd; do
  label="small.jpg -> out.$fmt"
  [ $fmt = bmp ] && label="$label (target 15)"
  row "$label" small.jpg "out.$fmt"
done
