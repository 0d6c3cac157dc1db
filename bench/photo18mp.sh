#!/usr/bin/env bash
# Prints the path of the 18-megapixel photograph of the engine's benchmarks
# (5184 x 3456, a camera's 18-megapixel size, baseline JPEG with 4:2:2 chroma),
# made once from Storm.jpg of the Debian package mate-backgrounds (fetched by
# "make demo", or here by bench/fetch-photo.sh) and kept in bench/data/
# (git-ignored).
#
# Usage: bench/photo18mp.sh [build-folder]   (messages on standard error)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
data=$PWD/bench/data
photo=$data/photo18mp.jpg
for t in convert exiftool; do
  command -v "$t" >/dev/null || { echo "bench: $t missing (scripts/install-deps)" >&2; exit 1; }
done
mkdir -p "$data"
if [ ! -f "$photo" ]; then
  src=$build/demo-photos/usr/share/backgrounds/mate/nature/Storm.jpg
  [ -f "$src" ] || src=$(bench/fetch-photo.sh Storm.jpg)
  echo "bench: making the 18-megapixel photograph from Storm.jpg" >&2
  # Upscaled with a touch of noise so that the picture is not unnaturally smooth.
  convert "$src" -resize 5184x3456! -attenuate 0.3 +noise Gaussian -quality 95 "$photo"
  exiftool -q -overwrite_original -tagsFromFile "$src" -EXIF:all "$photo" 2>/dev/null || true
fi
echo "$photo"
