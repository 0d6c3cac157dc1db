#!/usr/bin/env bash
# Speed for many small pictures, each figure measured in the same run as its
# yardstick, with their ratio and the target:
#   1. kalvex printing its usage text: processor time (target: under 3 ms);
#   2. kalvex small.jpg out.jpg AUTOMATIC on a 320 x 213 JPEG: wall time (target:
#      under 10 ms) and processor time over wall time (target: at most 1.5);
#   3. kalvex4folder over a folder of 200 such JPEGs against
#      mogrify -path out -auto-level over the same folder (target: at most 2 x);
#   4. kalvex on an 18-megapixel photograph against djpeg | cjpeg -quality 95
#      (target: at most 1.1 x), and its peak memory against the raw RGB picture
#      (target: at most 3 x).
# Costs come from the kernel's accounting of each finished run (bench/run_cost.cpp):
# median wall and processor time over the runs, largest peak memory. Figures
# depend on the machine's load; run it on a quiet machine.
#
# The photograph is Elephants_5640x3172.jpg of the Debian package mate-backgrounds
# (bench/fetch-photo.sh); the small JPEG is that photograph reduced to 320 x 213
# without its metadata, as pictures for the web are mostly saved. The same small
# picture with the camera's EXIF data (maker notes included) is timed as well: reading
# and writing that data through Exiv2 is then the largest part of a run.
#
# Usage: bench/small_pictures.sh [build-folder]   (default: build)
#   RUNS=n        runs per single-picture figure (default 50; the folder and the
#                 photograph take max(3, n / 10))
#   BASELINE=dir  a bin/ folder of another build: its kalvex4folder runs over the
#                 same folder too, and the outputs of both must be byte-identical
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
runs=${RUNS:-50}
few=$((runs / 10 > 3 ? runs / 10 : 3))
bin=$root/$build/bin
cost=$root/$build/benchbin/run_cost

for t in djpeg cjpeg convert mogrify identify awk cmp; do
  command -v "$t" >/dev/null || { echo "bench: $t missing (scripts/install-deps)" >&2; exit 1; }
done
if [ ! -x "$cost" ] || [ ! -x "$bin/kalvex" ] || [ ! -x "$bin/kalvex4folder" ]; then
  echo "bench: building in $build" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target run_cost kalvex kalvex4folder dcrawlib -j "${JOBS:-4}" >/dev/null
fi

photo=$(bench/fetch-photo.sh Elephants_5640x3172.jpg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "ok"; else echo "MISSED"; fi; }

small=$work/small.jpg
convert "$photo" -resize '320x213!' -strip -quality 90 "$small"
camera=$work/camera.jpg
convert "$photo" -resize '320x213!' -quality 90 "$camera"
mkdir -p "$work/in" "$work/out"
for i in $(seq -w 1 200); do cp "$small" "$work/in/p$i.jpg"; done
config=$work/folder.ini
printf '[Folders]\r\ninputfolder=%s\r\noutputfolder=%s\r\ndeleteinput=FALSE\r\n[OutputFormat]\r\nformat=JPG\r\n' \
  "$work/in" "$work/out" > "$config"
cat "$photo" "$small" > /dev/null

echo "Kalvex Promaze: speed for many small pictures ($(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg))"
echo

# 1. The usage text; a process that does nothing shows the floor of a start here.
read -r _ floor_cpu _ < <("$cost" "$runs" /bin/true)
read -r _ usage_cpu _ < <("$cost" "$runs" "$bin/kalvex")
echo "1. kalvex printing its usage text, processor time (median of $runs runs)"
printf '   %-40s %8.2f ms\n' "kalvex" "$usage_cpu" "/bin/true (a process start here)" "$floor_cpu"
printf '   ratio to the 3 ms target: %s  %s\n\n' "$(calc "$usage_cpu / 3")" "$(verdict "$usage_cpu < 3")"

# 2. One automatic run on the small JPEG.
read -r small_wall small_cpu _ < <("$cost" "$runs" "$bin/kalvex" "$small" "$work/small-out.jpg" AUTOMATIC /silent)
echo "2. kalvex small.jpg out.jpg AUTOMATIC, 320 x 213 (median of $runs runs)"
printf '   wall %.2f ms, processor %.2f ms\n' "$small_wall" "$small_cpu"
printf '   wall to the 10 ms target: %s  %s;  processor / wall: %s (target <= 1.5)  %s\n' \
  "$(calc "$small_wall / 10")" "$(verdict "$small_wall < 10")" \
  "$(calc "$small_cpu / $small_wall")" "$(verdict "$small_cpu <= 1.5 * $small_wall")"
read -r camera_wall camera_cpu _ < <("$cost" "$runs" "$bin/kalvex" "$camera" "$work/camera-out.jpg" AUTOMATIC /silent)
printf '   the same picture with the camera'"'"'s EXIF data: wall %.2f ms, processor %.2f ms (no target)\n\n' \
  "$camera_wall" "$camera_cpu"

# 3. The batch runner over 200 pictures against mogrify, taken in turns.
folder() { rm -rf "$work/out" && mkdir "$work/out" && "$cost" 1 "$1/kalvex4folder" "$config" /silent; }
magick() { rm -rf "$work/mog" && mkdir "$work/mog" && "$cost" 1 mogrify -path "$work/mog" -auto-level "$work"/in/*.jpg; }
fw=() mw=()
for _ in $(seq "$few"); do
  read -r w _ _ < <(folder "$bin")
  fw+=("$w")
  read -r w _ _ < <(magick)
  mw+=("$w")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
folder_ms=$(median "${fw[@]}")
mogrify_ms=$(median "${mw[@]}")
count=$(find "$work/out" -name '*.jpg' | wc -l)
echo "3. 200 pictures of 320 x 213, wall time (median of $few runs each, taken in turns)"
printf '   %-40s %8.0f ms  (%.1f ms a picture, %d outputs)\n' "kalvex4folder folder.ini /silent" "$folder_ms" \
  "$(calc "$folder_ms / 200")" "$count"
printf '   %-40s %8.0f ms\n' "mogrify -path out -auto-level in/*.jpg" "$mogrify_ms"
printf '   kalvex4folder / mogrify: %s (target <= 2)  %s\n' "$(calc "$folder_ms / $mogrify_ms")" \
  "$(verdict "$folder_ms <= 2 * $mogrify_ms")"
if [ -n "${BASELINE:-}" ]; then
  mv "$work/out" "$work/ours"
  mkdir "$work/out"
  "$BASELINE/kalvex4folder" "$config" /silent >/dev/null
  differ=0
  for f in "$work"/ours/*.jpg; do cmp -s "$f" "$work/out/$(basename "$f")" || differ=$((differ + 1)); done
  printf '   outputs against %s: %d of %d differ  %s\n' "$BASELINE" "$differ" "$count" \
    "$(verdict "$differ == 0 && $count == 200")"
fi
echo

# 4. The 18-megapixel photograph against the libjpeg-turbo round trip.
size=$(identify -format '%w %h' "$photo")
raw=$((${size% *} * ${size#* } * 3))
read -r tw _ _ < <("$cost" "$few" sh -c "djpeg '$photo' | cjpeg -quality 95 > '$work/turbo.jpg'")
read -r ew _ peak_kib < <("$cost" "$few" "$bin/kalvex" "$photo" "$work/photo-out.jpg" AUTOMATIC /silent)
echo "4. $(basename "$photo"), ${size/ / x } ($(calc "$raw / 3 / 1000000") MP), wall time (median of $few runs)"
printf '   %-40s %8.0f ms\n' "kalvex photo.jpg out.jpg AUTOMATIC" "$ew" "djpeg | cjpeg -quality 95" "$tw"
printf '   kalvex / round trip: %s (target <= 1.1)  %s\n' "$(calc "$ew / $tw")" "$(verdict "$ew <= 1.1 * $tw")"
printf '   peak memory %d MiB = %s x the raw picture (%d MiB; target <= 3)  %s\n' "$((peak_kib / 1024))" \
  "$(calc "$peak_kib * 1024 / $raw")" "$((raw / 1048576))" "$(verdict "$peak_kib * 1024 <= 3 * $raw")"
