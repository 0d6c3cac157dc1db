#!/usr/bin/env bash
# Benchmark of the folder lister: one listing (setPath, BrowseFilesFromDirectory,
# listFilesFromDirectory) of a folder of 10,000 files, 1,000 of them images.
#
# Measured on the 8-core Debian 12 build machine (ext4, warm cache, other
# builds running): 110 to 140 ms per listing.
#
# Usage: bench/lister.sh [build-folder] [files] [images] [rounds]
#        (defaults: build 10000 1000 7)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake --build "$build" --target lister_bench -j "${JOBS:-4}" >/dev/null
"$build/benchbin/lister_bench" "$@"
