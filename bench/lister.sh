#!/usr/bin/env bash
# Benchmark of the folder lister: one listing (setPath, BrowseFilesFromDirectory,
# listFilesFromDirectory) of a folder of 10,000 files, 1,000 of them images,
# by a new lister (every file opened for its kind) and by one lister listing
# the unchanged folder again (the kinds remembered, as in the hot-folder
# server's idle scans).
#
# Measured on the 8-core Debian 12 build machine (ext4, warm cache, other
# builds running), CPU per listing:
#   new lister:                   155-165 ms
#   the same folder listed again:  0.5-0.7 ms (was 28-42 ms when every entry's
#                                  status was read again; now a folder in which the
#                                  kernel saw no change keeps its listing)
#
# Usage: bench/lister.sh [build-folder] [files] [images] [rounds]
#        (defaults: build 10000 1000 7)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake --build "$build" --target lister_bench -j "${JOBS:-4}" >/dev/null
"$build/benchbin/lister_bench" "$@"
