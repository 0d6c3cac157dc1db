#!/usr/bin/env bash
# CPU cost of one idle scan of the hot-folder server (listing, target tests,
# nothing queued) on an input folder of 10,000 files: all images, and 1,000
# images among 9,000 other files.
#
# Usage: bench/foldwatch.sh [build-folder] [files] [rounds]
#        (defaults: build 10000 9)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake --build "$build" --target foldwatch_bench -j "${JOBS:-4}" >/dev/null
"$build/benchbin/foldwatch_bench" "$@"
