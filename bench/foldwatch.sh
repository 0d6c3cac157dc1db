#!/usr/bin/env bash
# CPU cost of one idle scan of the hot-folder server (listing, target tests,
# nothing queued) on an input folder of 10,000 files: all images, and 1,000
# images among 9,000 other files.
#
# Measured on the 8-core Debian 12 build machine (ext4, warm cache, other builds
# running): 10,000 images: about 195-235 ms CPU per scan, of which the folder
# listing (a stat, an open and a read of every entry, one INSERT per image) takes
# 145-150 ms and the target tests (two stats per image) 45 ms; 1,000 images among
# 10,000 files: 115-125 ms, of which the listing 110-120 ms. The time is almost all
# system calls.
#
# Usage: bench/foldwatch.sh [build-folder] [files] [rounds]
#        (defaults: build 10000 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake --build "$build" --target foldwatch_bench -j "${JOBS:-4}" >/dev/null
"$build/benchbin/foldwatch_bench" "$@"
