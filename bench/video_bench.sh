#!/usr/bin/env bash
# Frames per second of `fxhost render` on a 1080p and a 4K clip beside ffmpeg doing the same
# decode and encode with its own crop+pad (and scale for zoom), measured in the same run, as
# ratios; then how fxhost's rate grows with threads. Both write raw BGRA frames into NUT so that
# the encoder costs next to nothing and the work compared is decode, convert, crop, convert.
#   bench/video_bench.sh [build dir]      (make bench-video)
set -euo pipefail
build=${1:-build/release}
fxhost="$build/bin/fxhost"
[ -x "$fxhost" ] || { echo "video_bench: no $fxhost; build the release preset first" >&2; exit 1; }
# Raw frames are large: in memory where there is a tmpfs, so that the disk is not measured.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/video-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cores=$(nproc)

make_clip() {  # name size seconds
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$2:rate=25:duration=$3" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$scratch/$1.mp4"
}
frames_of() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }

# Seconds a command takes (best of 2, to keep a cold cache out of it).
seconds() {
  local best=""
  for _ in 1 2; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    rm -f "$scratch/out.nut"
    best=$(awk -v a="$best" -v b="$(awk -v s="$start" -v e="$end" 'BEGIN{print e-s}')" \
      'BEGIN{ if (a == "" || b < a) print b; else print a }')
  done
  echo "$best"
}

fx() {  # clip threads settings...
  local clip=$1 threads=$2
  shift 2
  seconds "$fxhost" render -q -i "$scratch/$clip.mp4" -o "$scratch/out.nut" --codec rawvideo \
    --threads "$threads" "$@"
}
ff() {  # clip threads filter
  local threadArgs=()
  [ "$2" = 1 ] && threadArgs=(-threads 1 -filter_threads 1)
  seconds ffmpeg -v error -nostdin -y "${threadArgs[@]}" -i "$scratch/$1.mp4" -vf "$3" \
    -c:v rawvideo -pix_fmt bgra "${threadArgs[@]}" "$scratch/out.nut"
}

crop_off="--set Left=10 --set Top=5 --set Right=10 --set Bottom=5 --set Edge%Feather=20"
crop_on="--set Left=10 --set Top=5 --set Right=10 --set Bottom=5 --set Zoom=on"
pad_filter="format=bgra,crop=iw*0.8:ih*0.9:iw*0.1:ih*0.05,pad=iw/0.8:ih/0.9:(ow-iw)/2:(oh-ih)/2:color=black@0"
zoom_filter="format=bgra,crop=iw*0.8:ih*0.9:iw*0.1:ih*0.05,scale=iw/0.8:ih/0.9:flags=bilinear"
settings() { for word in $1; do printf '%s\n' "${word//%/ }"; done; }

make_clip hd 1920x1080 6
make_clip uhd 3840x2160 2
printf '%-6s %-22s %-8s %10s %10s %8s\n' clip case threads "fxhost fps" "ffmpeg fps" ratio
for clip in hd uhd; do
  frames=$(frames_of "$scratch/$clip.mp4")
  for kind in off on; do
    if [ "$kind" = off ]; then crop=$crop_off; filter=$pad_filter; label="zoom off, feather 20"
    else crop=$crop_on; filter=$zoom_filter; label="zoom on"; fi
    mapfile -t args < <(settings "$crop")
    for threads in 1 "$cores"; do
      a=$(fx "$clip" "$threads" "${args[@]}")
      b=$(ff "$clip" "$threads" "$filter")
      awk -v c="$clip" -v l="$label" -v t="$threads" -v f="$frames" -v a="$a" -v b="$b" \
        'BEGIN{ printf "%-6s %-22s %-8s %10.1f %10.1f %8.2f\n", c, l, t, f/a, f/b, b/a }'
    done
  done
done
echo
echo "fxhost on the 1080p clip, zoom off with feather, by threads (speed-up over 1 thread),"
echo "into raw frames (.nut) and into FFV1 (.mkv, its default codec, which encodes on the same threads):"
mapfile -t args < <(settings "$crop_off")
frames=$(frames_of "$scratch/hd.mp4")
for out in nut mkv; do
  base=""
  for threads in 1 2 4 8 "$cores"; do
    [ "$threads" -gt "$cores" ] && continue
    codec=(--codec rawvideo)
    [ "$out" = mkv ] && codec=()
    s=$(seconds "$fxhost" render -q -i "$scratch/hd.mp4" -o "$scratch/out.$out" "${codec[@]}" \
      --threads "$threads" "${args[@]}")
    rm -f "$scratch/out.$out"
    [ -z "$base" ] && base=$s
    awk -v o="$out" -v t="$threads" -v f="$frames" -v s="$s" -v b="$base" \
      'BEGIN{ printf "  %-4s %3s threads %8.1f fps  x%.2f\n", o, t, f/s, b/s }'
  done
done
echo "ratio: ffmpeg's seconds over fxhost's for the same clip (above 1: fxhost is faster)"
