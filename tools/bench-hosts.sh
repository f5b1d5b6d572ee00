#!/usr/bin/env bash
# The frei0r bridge's speed inside the real hosts, against the hosts' own filters, in one run:
#   ffmpeg -f null: our filter (frei0r=crop) beside crop+pad (whole pixels, no feather: the same
#   picture) and frei0r's scale0tilt (clip + scale), at 1080p and 4K; melt beside MLT's crop.
# Every ffmpeg pipeline starts from the same RGBA frame (format=rgba in the source, also for the
# pipeline without a filter): frei0r takes rgba as it is and crop+pad works in it, so no pipeline
# pays a conversion the others do not. Each pipeline runs REPEATS times, in rounds that run every
# pipeline once (so that a change in the machine's load reaches them all alike), and keeps its best
# time. "filter ms" is the pipeline's time less that of the same pipeline without a filter, per
# frame; the ratios compare those. A second build, when given, runs its bridge in the same rounds
# ("before"), for a change's before and after.
# Usage: tools/bench-hosts.sh [BUILD_DIR [BEFORE_BUILD_DIR]]   (default build/release)
set -euo pipefail

build="${1:-$(cd "$(dirname "$0")/.." && pwd)/build/release}"
before="${2:-}"
export FREI0R_PATH="$build/lib/frei0r-1:/usr/lib/frei0r-1"
repeats="${REPEATS:-3}"
for dir in "$build" ${before:+"$before"}; do
  [ -f "$dir/lib/frei0r-1/crop.so" ] || {
    echo "bench-hosts: no bridge at $dir/lib/frei0r-1/crop.so (make release first)" >&2
    exit 1
  }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# Runs each named pipeline once per round, REPEATS rounds; best[name] is its best wall-clock time.
declare -A best
rounds() {  # name... (each name's command in cmd[name])
  best=()
  for _ in $(seq "$repeats"); do
    for name in "$@"; do
      local start end t
      start=$(now)
      eval "${cmd[$name]}" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
      end=$(now)
      t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
      if [ -z "${best[$name]:-}" ] || awk -v t="$t" -v b="${best[$name]}" 'BEGIN { exit !(t < b) }'; then
        best[$name]=$t
      fi
    done
  done
}
declare -A cmd

# One frame made once, converted to RGBA once, then handed on again and again without a copy.
ffmpeg_run() {  # size frames filter [frei0r path]
  FREI0R_PATH="${4:-$FREI0R_PATH}" ffmpeg -hide_banner -nostdin -v error -filter_threads 1 -f lavfi \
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
# Enough frames that the filter's time is well above the start-up's spread.
for run in "1920x1080 960" "3840x2160 240"; do
  read -r size frames <<<"$run"
  w=${size%x*}
  h=${size#*x}
  # 10 % off each edge, in whole pixels for crop+pad.
  cw=$((w * 8 / 10)) ch=$((h * 8 / 10)) cx=$((w / 10)) cy=$((h / 10))
  cmd=(
    [base]="ffmpeg_run $size $frames null"
    [ours]="ffmpeg_run $size $frames 'frei0r=crop:0.1|0.1|0.1|0.1|n|0.5'"
    [zoom]="ffmpeg_run $size $frames 'frei0r=crop:0.1|0.1|0.1|0.1|y|0.5'"
    [croppad]="ffmpeg_run $size $frames 'crop=$cw:$ch:$cx:$cy,pad=$w:$h:$cx:$cy:color=black@0'"
    [tilt]="ffmpeg_run $size $frames 'frei0r=scale0tilt:0.1|0.1|0.1|0.1'"
  )
  names=(base ours zoom croppad tilt)
  if [ -n "$before" ]; then
    cmd[before]="ffmpeg_run $size $frames 'frei0r=crop:0.1|0.1|0.1|0.1|n|0.5' '$before/lib/frei0r-1:/usr/lib/frei0r-1'"
    names+=(before)
  fi
  rounds "${names[@]}"
  base=${best[base]}
  echo "$size, $frames frames:"
  report "no filter" "$base" "$base" "$frames"
  report "frei0r=crop (ours)" "${best[ours]}" "$base" "$frames"
  [ -z "$before" ] || report "frei0r=crop (ours, before)" "${best[before]}" "$base" "$frames"
  report "frei0r=crop, Zoom on (ours)" "${best[zoom]}" "$base" "$frames"
  report "crop+pad" "${best[croppad]}" "$base" "$frames"
  report "frei0r=scale0tilt" "${best[tilt]}" "$base" "$frames"
  ratio "ours / crop+pad (filter time)" "${best[ours]}" "${best[croppad]}" "$base"
  [ -z "$before" ] || ratio "ours before / crop+pad (filter time)" "${best[before]}" "${best[croppad]}" "$base"
  ratio "ours / scale0tilt (filter time)" "${best[ours]}" "${best[tilt]}" "$base"
  ratio "ours Zoom on / scale0tilt (filter time)" "${best[zoom]}" "${best[tilt]}" "$base"
done

# melt: a still image producer (decoded once, cached), consumer null, one thread, no dropping.
# The consumer asks for MLT's default format (a frei0r filter then pays MLT's conversion of every
# frame to RGBA and back, which MLT's crop, working in YUV, does not) and, to show the filters'
# own time, for rgba (no conversion anywhere: the frame goes to frei0r as it is).
echo "melt $(melt --version 2>&1 | head -1 | awk '{print $2}')"
for run in "1920x1080 240" "3840x2160 60"; do
  read -r size frames <<<"$run"
  w=${size%x*}
  h=${size#*x}
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=s=$size:d=0.04" -frames:v 1 "$work/frame.png"
  printf 'description=bench\nframe_rate_num=25\nframe_rate_den=1\nwidth=%s\nheight=%s\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=%s\ndisplay_aspect_den=%s\ncolorspace=709\n' \
    "$w" "$h" "$w" "$h" >"$work/profile"
  melt_run() {  # consumer format, filter...
    local format="$1"
    shift
    melt -silent -profile "$work/profile" "$work/frame.png" "out=$((frames - 1))" "$@" \
      -consumer null real_time=-1 terminate_on_pause=1 ${format:+mlt_image_format=$format} </dev/null
  }
  crop="left=$((w / 10)) right=$((w / 10)) top=$((h / 10)) bottom=$((h / 10))"
  cmd=(
    [base]="melt_run ''"
    [ours]="melt_run '' -filter frei0r.crop 0=0.1 1=0.1 2=0.1 3=0.1"
    [mltcrop]="melt_run '' -filter crop $crop"
    [base_rgba]="melt_run rgba"
    [ours_rgba]="melt_run rgba -filter frei0r.crop 0=0.1 1=0.1 2=0.1 3=0.1"
    [mltcrop_rgba]="melt_run rgba -filter crop $crop"
  )
  rounds base ours mltcrop base_rgba ours_rgba mltcrop_rgba
  echo "$size, $frames frames:"
  for suffix in "" _rgba; do
    label=${suffix:+, consumer rgba}
    base=${best[base$suffix]}
    report "no filter$label" "$base" "$base" "$frames"
    report "frei0r.crop (ours)$label" "${best[ours$suffix]}" "$base" "$frames"
    report "MLT crop$label" "${best[mltcrop$suffix]}" "$base" "$frames"
    ratio "ours / MLT crop (filter time)$label" "${best[ours$suffix]}" "${best[mltcrop$suffix]}" "$base"
  done
done
