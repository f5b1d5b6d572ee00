#!/usr/bin/env bash
# Writes the seed corpus of the media targets into OUT/stills and OUT/clips: tiny pictures and
# clips made here by ffmpeg (never downloaded), each behind the byte that names its extension in
# the case (fuzz/harness/still_case.cpp, clip_case.cpp), whole and cut short.
#
#   fuzz/make_media_seeds.sh OUT
set -euo pipefail
out=${1:?usage: fuzz/make_media_seeds.sh OUT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/stills" "$out/clips"

make() {  # make FILE FFMPEG-ARGS...
  local file=$1
  shift
  ffmpeg -nostdin -loglevel error -y "$@" "$work/$file"
}

# seed FOLDER INDEX FILE: the whole file and its first half, behind the extension byte.
seed() {
  local folder=$1 index=$2 file=$3 size
  size=$(stat -c %s "$work/$file")
  { printf "\\x$(printf %02x "$index")"; cat "$work/$file"; } >"$out/$folder/$file"
  { printf "\\x$(printf %02x "$index")"; head -c $((size / 2)) "$work/$file"; } \
    >"$out/$folder/half-$file"
}

still=(-f lavfi -i "testsrc2=s=24x16" -frames:v 1)
make s.png "${still[@]}"
make s.jpg "${still[@]}"
make p.jpg "${still[@]}" -c:v mjpeg -q:v 5
make s.tif "${still[@]}"
make t.tif "${still[@]}" -compression_algo deflate
make s.gif "${still[@]}"
make s.webp "${still[@]}"
make l.webp "${still[@]}" -lossless 1
make s.exr "${still[@]}"
make a.gif -f lavfi -i "testsrc2=s=24x16:d=0.12:r=25"
# The still case's extensions: .png .jpg .tif .gif .webp .exr
seed stills 0 s.png
seed stills 1 s.jpg
seed stills 1 p.jpg
seed stills 2 s.tif
seed stills 2 t.tif
seed stills 3 s.gif
seed stills 3 a.gif
seed stills 4 s.webp
seed stills 4 l.webp
seed stills 5 s.exr

clip=(-f lavfi -i "testsrc2=s=24x16:d=0.12:r=25")
make c.mkv "${clip[@]}" -c:v ffv1
make c.mov "${clip[@]}" -c:v png
make c.mp4 "${clip[@]}" -c:v mpeg4
make c.avi "${clip[@]}" -c:v mjpeg
make c.y4m "${clip[@]}" -pix_fmt yuv420p
make c.nut "${clip[@]}" -c:v rawvideo -pix_fmt yuv420p
make c.ts "${clip[@]}" -c:v mpeg2video
# The clip case's extensions: .mkv .mov .mp4 .avi .y4m .nut .ts .gif .webm
seed clips 0 c.mkv
seed clips 1 c.mov
seed clips 2 c.mp4
seed clips 3 c.avi
seed clips 4 c.y4m
seed clips 5 c.nut
seed clips 6 c.ts
seed clips 7 a.gif
