#!/usr/bin/env bash
# Times the imaging layer's processing operations against ImageMagick's equivalents on the
# same 18-megapixel photograph and prints, for each, both times and how many times faster
# ours is (target: at least 3).
#
# The photograph is Elephants_5640x3172.jpg of the Debian package mate-backgrounds, fetched
# into bench/data/ (git-ignored) by bench/fetch-photo.sh.
# ImageMagick reads it from its own memory-mapped cache format (MPC) and writes to null:, and
# the time of that bare read is subtracted, so both sides are timed on the operation alone.
#
# Usage: bench/imaging_ops.sh [build-folder] [operation ...]   (default build folder: build)
#   RUNS=n  best of n runs (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
shift || true
runs=${RUNS:-3}
data=$root/bench/data
bench=$root/$build/benchbin/imaging_ops

for t in convert awk; do
  command -v "$t" >/dev/null || { echo "bench: $t missing" >&2; exit 1; }
done
if [ ! -x "$bench" ]; then
  echo "bench: building imaging_ops in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target imaging_ops -j "${JOBS:-4}" >/dev/null
fi

mkdir -p "$data"
photo=$(bench/fetch-photo.sh Elephants_5640x3172.jpg)

mpc=$data/elephants.mpc
[ -f "$mpc" ] || convert "$photo" "$mpc"
read -r W H < <(identify -format '%w %h\n' "$mpc")

calc() { awk "BEGIN { print $1 }"; }

# Best wall-clock seconds of $runs runs of convert with the given options.
im_time() {
  local best="" s e t
  for _ in $(seq "$runs"); do
    s=$(date +%s.%N)
    convert "$mpc" "$@" null:
    e=$(date +%s.%N)
    t=$(calc "$e - $s")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}

# operation name and ImageMagick's equivalent ("-" when it has none)
declare -A im=(
  [histogram]="-"
  [lut]="-level 10%,90%"
  [median5]="-median 5"
  [unsharp]="-unsharp 0x2+1+0.05"
  [blur]="-blur 0x2"
  [motionblur]="-motion-blur 8x7+30"
  [autosharpen]="-sharpen 0x1"
  [resize_triangle_up]="-filter Triangle -resize 150%"
  [resize_catrom_down]="-filter Catrom -resize 50%"
  [thumbnail]="-thumbnail 160x"
  [rotate7]="-background black -rotate 7"
  [rotate90]="-rotate 90"
  [rotatecrop5]="-virtual-pixel black -filter Point -interpolate Bilinear -distort SRT 5"
  [crop]="-crop $((W - 200))x$((H - 200))+100+100 +repage"
  [flip]="-flip"
  [mirror]="-flop"
)

echo "photograph: $(basename "$photo") ${W}x${H}, best of $runs runs"
ours=$("$bench" "$photo" "$runs" "$@")
base=$(im_time)
printf '%-20s %10s %12s %8s\n' operation "ours [s]" "convert [s]" "ratio"
slow=0
while read -r name t; do
  [ "$name" = "#" ] && continue
  opts=${im[$name]:--}
  if [ "$opts" = "-" ]; then
    printf '%-20s %10.4f %12s %8s\n' "$name" "$t" "-" "-"
    continue
  fi
  # shellcheck disable=SC2086
  total=$(im_time $opts)
  theirs=$(calc "$total - $base")
  ratio=$(calc "$theirs / ($t > 0.0001 ? $t : 0.0001)")
  printf '%-20s %10.4f %12.4f %8.1f\n' "$name" "$t" "$theirs" "$ratio"
  if awk "BEGIN { exit !($ratio < 3) }"; then slow=$((slow + 1)); fi
done <<<"$ours"
echo "operations below 3 x ImageMagick's speed: $slow"
