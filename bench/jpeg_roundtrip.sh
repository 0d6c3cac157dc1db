#!/usr/bin/env bash
# Times loading and saving an 18-megapixel camera JPEG at quality 95 through the
# imaging layer against libjpeg-turbo's own tools (djpeg | cjpeg -quality 95) and
# prints the ratio of the times (target: at most 1.1).
#
# The photograph is Elephants_5640x3172.jpg of the Debian package mate-backgrounds,
# fetched into bench/data/ (git-ignored) by bench/fetch-photo.sh, without installing it.
#
# The pipeline's two programs run at the same time on two cores, so its wall-clock
# time is less than its work; the script prints both the wall-clock ratio and the
# ratio of processor time (user + system), the fair measure of the work done.
#
# Usage: bench/jpeg_roundtrip.sh [build-folder]   (default build folder: build)
#   RUNS=n  best of n runs (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
runs=${RUNS:-5}
bench=$root/$build/benchbin/imaging_io_bench

for t in djpeg cjpeg awk; do
  command -v "$t" >/dev/null || { echo "bench: $t missing" >&2; exit 1; }
done
if [ ! -x "$bench" ]; then
  echo "bench: building imaging_io_bench in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target imaging_io_bench -j "${JOBS:-4}" >/dev/null
fi

photo=$(bench/fetch-photo.sh Elephants_5640x3172.jpg)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
calc() { awk "BEGIN { print $1 }"; }

# Best wall-clock and best processor seconds of a command run $runs times.
# Prints "wall cpu".
measure() {
  local bw="" bc="" w c
  for _ in $(seq "$runs"); do
    local out
    out=$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null; } 2>&1 | tail -n 1 )
    w=$(echo "$out" | awk '{print $1}')
    c=$(echo "$out" | awk '{print $2 + $3}')
    if [ -z "$bw" ] || awk "BEGIN { exit !($w < $bw) }"; then bw=$w; fi
    if [ -z "$bc" ] || awk "BEGIN { exit !($c < $bc) }"; then bc=$c; fi
  done
  echo "$bw $bc"
}

pipeline() { djpeg "$photo" | cjpeg -quality 95 > "$work/tools.jpg"; }
ours() { "$bench" "$photo" "$work/ours.jpg" 1; }

# Warm the file cache once.
cat "$photo" > /dev/null
read -r tw tc < <(measure pipeline)
read -r ow oc < <(measure ours)
detail=$("$bench" "$photo" "$work/ours.jpg" "$runs")

echo "photograph: $(basename "$photo"), best of $runs runs"
printf '%-28s %10s %10s\n' "" "wall [s]" "cpu [s]"
printf '%-28s %10.3f %10.3f\n' "djpeg | cjpeg -quality 95" "$tw" "$tc"
printf '%-28s %10.3f %10.3f\n' "imaging layer load + save" "$ow" "$oc"
echo "imaging layer, inside the program: $detail"
printf 'ratio (ours / tools): wall %.2f, cpu %.2f (target: at most 1.1)\n' \
  "$(calc "$ow / $tw")" "$(calc "$oc / $tc")"
