#!/usr/bin/env bash
# The frei0r bridge's speed inside the real hosts, against the hosts' own filters, in one run:
#   ffmpeg -f null: our filter (frei0r=crop) beside crop+pad (whole pixels, no feather: the same
#   picture) and frei0r's scale0tilt (clip + scale), at 1080p and 4K; melt beside MLT's crop.
# Each pipeline runs REPEATS times and keeps its best time. "filter ms" is the pipeline's time
# less that of the same pipeline without a filter, per frame; the ratios compare those.
# Usage: tools/bench-hosts.sh [BUILD_DIR]   (default build/release)
set -euo pipefail

build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/release}"
export FREI0R_PATH="$build/lib/frei0r-1:/usr/lib/frei0r-1"
repeats="${REPEATS:-3}"
[ -f "$build/lib/frei0r-1/crop.so" ] || {
  echo "bench-hosts: no bridge at $build/lib/frei0r-1/crop.so (make release first)" >&2
  exit 1
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Best wall-clock seconds of a command over the repeats.
best() {
  local best_time="" t
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$best_time" ] || awk -v t="$t" -v b="$best_time" 'BEGIN { exit !(t < b) }'; then
      best_time=$t
    fi
  done
  echo "$best_time"
}

# One frame made once, converted to RGBA once, then handed on again and again without a copy.
ffmpeg_run() {  # size frames filter
  ffmpeg -hide_banner -nostdin -v error -filter_threads 1 -f lavfi \
    -i "testsrc2=s=$1:d=0.04,format=rgba,loop=loop=$(($2 - 1)):size=1" -vf "$3" -f null -
}

report() {  # label seconds baseline frames
  awk -v label="$1" -v t="$2" -v base="$3" -v n="$4" 'BEGIN {
    printf "  %-34s %8.1f fps   filter %7.3f ms/frame\n", label, n / t, (t - base) * 1000 / n }'
}

ratio() {  # label ours other baseline
  awk -v label="$1" -v ours="$2" -v other="$3" -v base="$4" 'BEGIN {
    printf "  ratio %-40s %6.2f\n", label, (ours - base) / (other - base) }'
}

echo "ffmpeg $(ffmpeg -version | head -1 | awk '{print $3}'), $(nproc) cores, best of $repeats"
for run in "1920x1080 240" "3840x2160 60"; do
  read -r size frames <<<"$run"
  w=${size%x*}
  h=${size#*x}
  # 10 % off each edge, in whole pixels for crop+pad.
  cw=$((w * 8 / 10)) ch=$((h * 8 / 10)) cx=$((w / 10)) cy=$((h / 10))
  base=$(best ffmpeg_run "$size" "$frames" null)
  ours=$(best ffmpeg_run "$size" "$frames" "frei0r=crop:0.1|0.1|0.1|0.1|n|0.5")
  zoom=$(best ffmpeg_run "$size" "$frames" "frei0r=crop:0.1|0.1|0.1|0.1|y|0.5")
  croppad=$(best ffmpeg_run "$size" "$frames" "crop=$cw:$ch:$cx:$cy,pad=$w:$h:$cx:$cy:color=black@0")
  tilt=$(best ffmpeg_run "$size" "$frames" "frei0r=scale0tilt:0.1|0.1|0.1|0.1")
  echo "$size, $frames frames:"
  report "no filter" "$base" "$base" "$frames"
  report "frei0r=crop (ours)" "$ours" "$base" "$frames"
  report "frei0r=crop, Zoom on (ours)" "$zoom" "$base" "$frames"
  report "crop+pad" "$croppad" "$base" "$frames"
  report "frei0r=scale0tilt" "$tilt" "$base" "$frames"
  ratio "ours / crop+pad (filter time)" "$ours" "$croppad" "$base"
  ratio "ours / scale0tilt (filter time)" "$ours" "$tilt" "$base"
  ratio "ours Zoom on / scale0tilt (filter time)" "$zoom" "$tilt" "$base"
done

# melt: a still image producer (decoded once, cached), consumer null, one thread, no dropping.
echo "melt $(melt --version 2>&1 | head -1 | awk '{print $2}')"
for run in "1920x1080 240" "3840x2160 60"; do
  read -r size frames <<<"$run"
  w=${size%x*}
  h=${size#*x}
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=s=$size:d=0.04" -frames:v 1 "$work/frame.png"
  printf 'description=bench\nframe_rate_num=25\nframe_rate_den=1\nwidth=%s\nheight=%s\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%s\ndisplay_aspect_den=%s\ncolorspace=709\n' \
    "$w" "$h" "$w" "$h" >"$work/profile"
  melt_run() {
    melt -silent -profile "$work/profile" "$work/frame.png" "out=$((frames - 1))" "$@" \
      -consumer null real_time=-1 terminate_on_pause=1 </dev/null
  }
  base=$(best melt_run)
  ours=$(best melt_run -filter frei0r.crop 0=0.1 1=0.1 2=0.1 3=0.1)
  mltcrop=$(best melt_run -filter crop left=$((w / 10)) right=$((w / 10)) top=$((h / 10)) \
    bottom=$((h / 10)))
  echo "$size, $frames frames:"
  report "no filter" "$base" "$base" "$frames"
  report "frei0r.crop (ours)" "$ours" "$base" "$frames"
  report "MLT crop" "$mltcrop" "$base" "$frames"
  ratio "ours / MLT crop (filter time)" "$ours" "$mltcrop" "$base"
done
