#!/usr/bin/env bash
# What a chunked render costs and gains on the test cluster, in seconds: the fixed cost of one
# chunk's `fxhost render` (start-up, the first frame through decoder, module and encoder), the
# cost per frame, the cost of reaching a chunk that starts late in the clip (the frames before it
# are decoded), and a whole farm render on 1, 2 and 3 nodes against the one-machine render of the
# same clip in the same run. Each figure is the median of ROUNDS runs.
#
#   tools/slurm/measure-farm.sh FXHOST [ROUNDS] [DIR]   (defaults: 3 rounds, a folder in /tmp)
set -euo pipefail

fxhost=${1:?usage: measure-farm.sh FXHOST [ROUNDS] [DIR]}
rounds=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/cluster.sh
if [ -n "${3:-}" ]; then
  dir=$3
  mkdir -p "$dir"
  trap '"$cluster" stop "$dir/cluster" >/dev/null 2>&1 || true' EXIT
else
  # A folder of its own, removed with the cluster in it.
  dir=$(mktemp -d "${TMPDIR:-/tmp}/crop-farm-measure.XXXXXX")
  trap '"$cluster" stop "$dir/cluster" >/dev/null 2>&1; rm -rf "$dir"' EXIT
fi
readonly frames=600 size=640x480 chunk=50 cpus=2
settings=(--set Left=10 --set 'Edge Feather=40' --set Zoom=on)

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
# Seconds of a command, median of the rounds.
timed() {
  local i start
  for i in $(seq "$rounds"); do
    start=$(now)
    "$@" >/dev/null 2>&1 || {
      echo "measure-farm.sh: failed: $*" >&2
      exit 1
    }
    awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }'
  done | median
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# munged wants every folder above its socket searchable by all.
chmod 755 "$dir"
cd "$dir"
ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=25:duration=$((frames / 25))" \
  -c:v ffv1 -g 1 clip.mkv
echo "clip: $frames frames of $size (FFV1), crop with a 40-pixel feather and zoom, $cpus cores per chunk"

render() { "$fxhost" render -q -i clip.mkv -o "$1" --no-audio --threads $cpus "${settings[@]}" "${@:2}"; }
one=$(timed render one.mkv --frames 0-0)
first=$(timed render c.mkv --frames 0-$((chunk - 1)))
late=$(timed render c.mkv --frames $((frames - chunk))-$((frames - 1)))
hundred=$(timed render c.mkv --frames 0-$((2 * chunk - 1)))
per_frame=$(awk -v a="$first" -v b="$hundred" -v n=$chunk 'BEGIN { printf "%.4f", (b - a) / n }')
fixed=$(awk -v a="$first" -v p="$per_frame" -v n=$chunk 'BEGIN { printf "%.3f", a - p * n }')
echo "chunk of 1 frame:                 $one s"
echo "chunk of $chunk frames at frame 0:     $first s"
echo "chunk of $((2 * chunk)) frames at frame 0:    $hundred s"
echo "per frame:                        $per_frame s"
echo "fixed cost per chunk:             $fixed s (start-up, first frame, encoder warm-up)"
echo "chunk of $chunk at frame $((frames - chunk)):      $late s (reaching it: $(awk -v a="$late" -v b="$first" 'BEGIN { printf "%.3f", a - b }') s)"

local_s=$(timed render local.mkv)
echo "one machine, $cpus threads:           $local_s s"
for nodes in 1 2 3; do
  "$cluster" stop "$dir/cluster" >/dev/null 2>&1 || true
  "$cluster" start "$dir/cluster" $nodes >/dev/null
  # shellcheck source=/dev/null
  . "$dir/cluster/env.sh"
  farm() {
    rm -rf farm.mkv farm.mkv.farm
    "$fxhost" farm render -i clip.mkv -o farm.mkv --chunk-frames $chunk --cpus-per-task $cpus \
      "${settings[@]}"
  }
  seconds=$(timed farm)
  [ $nodes = 1 ] && one_node=$seconds
  # What the cluster adds to each chunk: scheduling, the task's start and end, the check.
  if [ $nodes = 1 ]; then
    rendering=$(cat farm.mkv.farm/logs/chunk-*.log | sed -n 's/.* checked in \([0-9.]*\) s$/\1/p' |
      awk '{ s += $1 } END { print s }')
    chunks=$(ls farm.mkv.farm/logs/chunk-*.log | wc -l)
    echo "chunks' renders on 1 node:        $rendering s in all, $(awk -v s="$rendering" -v n="$chunks" 'BEGIN { printf "%.3f", s / n }') s each"
    echo "cluster's cost per chunk:         $(awk -v f="$seconds" -v s="$rendering" -v n="$chunks" 'BEGIN { printf "%.3f", (f - s) / n }') s (scheduling, task start and end, follow)"
  fi
  echo "farm on $nodes node(s):                $seconds s (speed-up over 1 node: $(ratio "$one_node" "$seconds"), over one machine: $(ratio "$local_s" "$seconds"))"
done
