#!/usr/bin/env bash
# Time and peak memory of the engine on tiny hostile files (headers that claim
# gigabytes, chunks that claim 2 GB, arithmetic-coded JPEG data of a few bytes
# however padded), one run each through /usr/bin/time -v.
#
# Targets: every run ends with an error line and status 1 within 1 s, under
# 10 MB peak memory, and leaves no output.
#
# Usage: bench/hostile_files.sh [build-folder]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
kalvex=$root/$build/bin/kalvex
writer=$root/$build/benchbin/hostile_files

[ -x "$kalvex" ] || { echo "bench: $kalvex not found; build first (make build)" >&2; exit 1; }
[ -x "$writer" ] || { echo "bench: $writer not found; build first (make build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time missing (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" "$work" > "$work/list"

failed=0
printf '%-48s %8s %10s %6s  %s\n' file seconds "peak MB" status "last line"
while read -r name; do
  for ext in jpg tif; do
    out=$work/out-$name.$ext
    /usr/bin/time -v -o "$work/time" "$kalvex" "$work/$name" "$out" AUTOMATIC /silent > "$work/log" 2>&1 && status=0 || status=$?
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s}' "$work/time")
    peak=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$work/time")
    last=$(tail -n 1 "$work/log")
    printf '%-48s %8s %10s %6s  %s\n' "$name -> .$ext" "$seconds" "$peak" "$status" "${last:0:90}"
    if [ "$status" != 1 ] || [ -e "$out" ] || awk -v s="$seconds" -v p="$peak" 'BEGIN { exit !(s >= 1 || p >= 10) }'; then
      echo "  ^ misses the target" >&2
      failed=1
    fi
  done
done < "$work/list"
exit $failed
