#!/usr/bin/env bash
# CPU cost of one idle scan of the hot-folder server (listing, target tests,
# nothing queued) on an input folder of 10,000 files: all images, and 1,000
# images among 9,000 other files.
#
# Measured on the 8-core Debian 12 build machine (ext4, warm cache, other builds
# running, load 15-25), CPU per idle scan:
#   10,000 images with their outputs:   first 114-130 ms (a status call per file and
#                                       per output, almost all system calls); then
#                                       3.8-4.3 ms; now 0.015 ms
#   1,000 images among 10,000 files:    first 47-50 ms; then 0.3-0.6 ms; now 0.015 ms
# The kernel tells the lister and the server of every change in the input and
# output folders (inotify, on local file systems): an idle scan reads no folder and
# looks again only at inputs whose answer may change with time (still settling,
# waiting for a retry). The 4 ms were the listing handed back (the table's rows read
# back in name order as paths): a scan that finds the folder unchanged now keeps the
# list of the scan before. "The listing alone" is the lister's part of a scan that
# finds a change. On a network share every scan still reads everything.
#
# Usage: bench/foldwatch.sh [build-folder] [files] [rounds]
#        (defaults: build 10000 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake --build "$build" --target foldwatch_bench -j "${JOBS:-4}" >/dev/null
"$build/benchbin/foldwatch_bench" "$@"
