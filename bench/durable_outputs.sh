#!/usr/bin/env bash
# What making outputs durable costs: with deletion on, kalvex4folder syncs each
# output and its folder entry to disk (fsync) before it deletes the input; with
# deletion off nothing waits for the disk. Times kalvex4folder over 200 small
# JPEGs both ways, in turns, and prints the difference per picture.
#
# The figure depends on the disk and file system under the work folder (a tmpfs
# syncs for free), so the work folder is in the build folder by default, not in
# /tmp. Inputs are left alone for the settle time (10 s) before a deleting run,
# as a deleting run keeps inputs that changed just before it.
#
# Usage: bench/durable_outputs.sh [build-folder]   (default: build)
#   RUNS=n     runs each way (default 3)
#   WORK=dir   the folder to work in (default: <build>/durable-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
runs=${RUNS:-3}
bin=$root/$build/bin
cost=$root/$build/benchbin/run_cost
work=${WORK:-$root/$build/durable-bench}

command -v convert >/dev/null || { echo "bench: convert missing (scripts/install-deps)" >&2; exit 1; }
if [ ! -x "$cost" ] || [ ! -x "$bin/kalvex" ] || [ ! -x "$bin/kalvex4folder" ]; then
  echo "bench: building in $build" >&2
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target run_cost kalvex kalvex4folder -j "${JOBS:-4}" >/dev/null
fi
rm -rf "$work"
mkdir -p "$work/pictures"
trap 'rm -rf "$work"' EXIT
convert -size 320x213 plasma:fractal -quality 90 "$work/small.jpg"
for i in $(seq -w 1 200); do cp "$work/small.jpg" "$work/pictures/p$i.jpg"; done

config() {
  printf '[Folders]\r\ninputfolder=%s\r\noutputfolder=%s\r\ndeleteinput=%s\r\n[OutputFormat]\r\nformat=JPG\r\n' \
    "$work/in" "$work/out" "$1" > "$work/folder.ini"
}
one() {
  rm -rf "$work/in" "$work/out" && mkdir "$work/out" && cp -r "$work/pictures" "$work/in" && config "$1"
  sync
  [ "$1" = TRUE ] && sleep 11
  "$cost" 1 "$bin/kalvex4folder" "$work/folder.ini" /silent
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
off=() on=()
for _ in $(seq "$runs"); do
  read -r w _ _ < <(one FALSE)
  off+=("$w")
  read -r w _ _ < <(one TRUE)
  on+=("$w")
  left=$(find "$work/in" -type f | wc -l)
  [ "$left" -eq 0 ] || { echo "bench: $left inputs were kept" >&2; exit 1; }
done
off_ms=$(median "${off[@]}")
on_ms=$(median "${on[@]}")
echo "Kalvex Promaze: durable outputs, 200 pictures of 320 x 213 on $(df -T "$work" | awk 'NR == 2 { print $2 }')" \
  "($(nproc) processors, load $(cut -d' ' -f1 /proc/loadavg)), wall time, median of $runs runs each"
printf '   %-28s %8.0f ms  (%.2f ms a picture)\n' "deleteinput=FALSE" "$off_ms" "$(awk "BEGIN { print $off_ms / 200 }")"
printf '   %-28s %8.0f ms  (%.2f ms a picture)\n' "deleteinput=TRUE (fsync)" "$on_ms" "$(awk "BEGIN { print $on_ms / 200 }")"
printf '   cost of deletion with its syncs: %.2f ms a picture\n' "$(awk "BEGIN { print ($on_ms - $off_ms) / 200 }")"
