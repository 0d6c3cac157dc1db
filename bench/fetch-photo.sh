#!/usr/bin/env bash
# Prints the path of one photograph of the Debian package mate-backgrounds (for
# instance Elephants_5640x3172.jpg or Storm.jpg). The package is fetched once with
# apt-get download into bench/data/ (git-ignored) and unpacked there with dpkg -x,
# without installing it; later calls find the photograph there.
#
# Usage: bench/fetch-photo.sh NAME     (messages on standard error)
set -euo pipefail
name=${1:?usage: bench/fetch-photo.sh NAME}
data=$(cd "$(dirname "$0")" && pwd)/data

for t in apt-get dpkg; do
  command -v "$t" >/dev/null || { echo "bench: $t missing" >&2; exit 1; }
done

mkdir -p "$data"
photo=$(find "$data/mate-backgrounds" -name "$name" 2>/dev/null | head -n 1 || true)
if [ -z "$photo" ]; then
  echo "bench: fetching mate-backgrounds" >&2
  ( cd "$data" && apt-get download -q mate-backgrounds >/dev/null 2>&1 )
  deb=$(ls "$data"/mate-backgrounds_*.deb | head -n 1)
  dpkg -x "$deb" "$data/mate-backgrounds"
  photo=$(find "$data/mate-backgrounds" -name "$name" | head -n 1)
fi
[ -f "$photo" ] || { echo "bench: $name not found in mate-backgrounds" >&2; exit 1; }
echo "$photo"
