#!/usr/bin/env bash
# Byte-identity of the engine's outputs against another build: every input below,
# written in every output format (jpg, tif, png, bmp, psd), with AUTOMATIC, the
# demo's settings and each filter and setting of the configuration template on
# its own, runs through both builds' kalvex; the two output files (or the two
# error lines, where a run fails) must be the same to the byte.
#
# Inputs: the 320 x 213 JPEG of bench/small_pictures.sh without and with the
# camera's EXIF data (maker notes included), the latter also turned by its EXIF
# orientation, as TIFF, PNG, BMP and GIF, a 1280-pixel JPEG with the EXIF data, and
# two small JPEGs with the EXIF data of other cameras.
#
# Usage: BASELINE=<other build>/bin bench/same_bytes.sh [build-folder]   (default: build)
#   prints one line per differing pair and the count of pairs; exit status 1 when any differ
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
bin=$root/$build/bin
base=${BASELINE:?BASELINE=<other build>/bin is required}

for t in convert exiftool cmp; do
  command -v "$t" >/dev/null || { echo "bench: $t missing (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$bin/kalvex" ] && [ -x "$base/kalvex" ] || { echo "bench: kalvex missing in $bin or $base" >&2; exit 1; }

photo=$(bench/fetch-photo.sh Elephants_5640x3172.jpg)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/cfg" "$work/new" "$work/old"

in=$work/in
convert "$photo" -resize '320x213!' -strip -quality 90 "$in/small.jpg"
convert "$photo" -resize '320x213!' -quality 90 "$in/camera.jpg"
cp "$in/camera.jpg" "$in/turned.jpg"
exiftool -q -overwrite_original -Orientation#=6 "$in/turned.jpg"
convert "$photo" -resize 1280x -quality 92 "$in/large.jpg"
# Maker notes of other makes: Canon (Dune.jpg) and Konica Minolta (Wood.jpg).
convert "$(bench/fetch-photo.sh Dune.jpg)" -resize 320x -quality 90 "$in/canon.jpg"
convert "$(bench/fetch-photo.sh Wood.jpg)" -resize 320x -quality 90 "$in/minolta.jpg"
convert "$in/camera.jpg" "$in/camera.tif"
convert "$in/camera.jpg" -compress lzw "$in/lzw.tif"
convert "$in/camera.jpg" "$in/camera.png"
convert "$in/small.jpg" "$in/small.bmp"
convert "$in/small.jpg" "$in/small.gif"
printf '<?xpacket begin=""?><x:xmpmeta xmlns:x="adobe:ns:meta/"></x:xmpmeta><?xpacket end="w"?>\n' > "$work/cfg/side.xmp"

# One configuration per setting: a section, a key and its value.
settings=(
  "Resize xsize=200" "Resize xsize=500" "Resize maxWidth=100" "Resize scale=150" "Resize landscapeWidth=1280"
  "Resolution dpi=300" "Rotate angle=90" "Rotate angle=-90" "Rotate autoRotate=FALSE" "Straighten strAngle=7"
  "Flip horizontal=TRUE" "Flip vertical=TRUE" "Crop cropx=3" "Sharpen sharpness=40" "Soften softness=6"
  "DeNoise deNoiseAmount=30" "UnSharpMask usmAmount=80" "MotionBlur mbEnabled=TRUE"
  "ColorCorrection autoWB=FALSE" "ColorCorrection intensity=50" "ColorCorrection eq3=20" "ColorCorrection exposure=-15"
  "ColorCorrection contrast=25" "ColorManagement iccprofile=/usr/share/color/icc/ghostscript/a98.icc"
  "XMP xmpFileName=$work/cfg/side.xmp" "JpegSettings jpegquality=60" "JpegSettings jpegprogressive=TRUE"
  "JpegSettings jpegoptimized=TRUE" "TiffSettings tiffcompression=LZW" "TiffSettings tiffcompression=RLE"
)
configs=(AUTOMATIC "$root/samples/kalvex-demo.ini")
i=0
for s in "${settings[@]}"; do
  i=$((i + 1))
  f=$work/cfg/c$i.ini
  printf '[%s]\r\n%s\r\n' "${s%% *}" "${s#* }" > "$f"
  [ "${s%% *}" = Crop ] && printf 'cropy=2\r\n' >> "$f"
  [ "${s%% *}" = Resize ] && [ "${s#* }" = "xsize=200" ] && printf 'ysize=90\r\n' >> "$f"
  configs+=("$f")
done

# One pair of runs: both builds in their own folder, output files and logs compared.
pair() {
  local input=$1 fmt=$2 c=$3 name
  name=$(basename "$input").$(basename "$c" .ini).$fmt
  for side in new old; do
    local b=$bin
    [ $side = old ] && b=$base
    ( cd "$work/$side" && "$b/kalvex" "$input" "$work/$side/$name" "$c" /silent > "$work/$side/$name.log" 2>&1 ) || true
  done
  if ! cmp -s "$work/new/$name.log" "$work/old/$name.log"; then
    echo "differs (log): $name"
  elif [ -e "$work/old/$name" ] || [ -e "$work/new/$name" ]; then
    cmp -s "$work/new/$name" "$work/old/$name" || echo "differs: $name"
  fi
}
export -f pair
export bin base work
for input in "$in"/*; do
  for fmt in jpg tif png bmp psd; do
    for c in "${configs[@]}"; do printf '%s\0%s\0%s\0' "$input" "$fmt" "$c"; done
  done
done | xargs -0 -n 3 -P "$(nproc)" bash -c 'pair "$@"' _ > "$work/result"
pairs=$(($(ls "$in" | wc -l) * 5 * ${#configs[@]}))
differ=$(wc -l < "$work/result")
cat "$work/result"
echo "$pairs pairs of runs ($(ls "$in" | wc -l) inputs, 5 formats, ${#configs[@]} configurations): $differ differ"
[ "$differ" -eq 0 ]
