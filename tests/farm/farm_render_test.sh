#!/usr/bin/env bash
# fxhost farm render on the test cluster, compared with fxhost render on this machine.
#
#   farm_render_test.sh FXHOST CLUSTER_SH CLUSTER_DIR WORK_DIR CASE
#
# CASE is one of
#   chunks_match_local  a clip (FFV1 with a tone) and a PNG sequence rendered in chunks hold the
#                       frames of the one-machine render, bit for bit, and the clip its audio
#   lost_node           a node is lost (slurmd and the chunk's processes killed) while its chunk
#                       renders: the chunk runs again elsewhere and the output is still exact
#   cancel              farm cancel of a running render leaves no output and no partial file
#   resume              a render cancelled after some chunks, submitted again, renders only the
#                       rest and its output is exact
set -euo pipefail

[ $# -eq 5 ] || {
  echo "usage: $0 FXHOST CLUSTER_SH CLUSTER_DIR WORK_DIR CASE" >&2
  exit 2
}
fxhost=$1 cluster_sh=$2 cluster_dir=$3 case=$5
work=$4/$case
readonly wait_s=90

# shellcheck source=/dev/null
. "$cluster_dir/env.sh"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

fail() {
  echo "FAIL ($case): $*" >&2
  for log in "$work"/*.farm/logs/*.log "$work"/*.err; do
    [ -e "$log" ] || continue
    echo "--- $log" >&2
    cat "$log" >&2
  done
  squeue -a -o '%i %T %r %N' >&2 || true
  sinfo -N -o '%N %T %E' >&2 || true
  exit 1
}

# A clip of small frames: 160x120 for the light cases, larger where a chunk must be caught while
# it renders.
make_clip() {
  local out=$1 size=$2 seconds=${3:-12}
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:duration=$seconds" -c:v ffv1 -g 1 -c:a flac "$out"
}

frames_of() { ffmpeg -v error -nostdin -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }

same_frames() {
  diff <(frames_of "$1") <(frames_of "$2") >/dev/null || fail "$2 differs from $1 frame by frame"
}

# Waits until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + wait_s))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || fail "waited $wait_s s for: $*"
    sleep 0.1
  done
}

# A chunk's render has begun writing (its temporary file is there): its process, whose id the
# file's name holds, is stopped at once, so that the chunk cannot end while its node is lost
# however long losing it takes on a busy machine; its node is noted.
frozen_chunk() {
  local file pid node
  for file in farm.mkv.farm/chunks/.fxhost-*.tmp; do
    [ -e "$file" ] || continue
    pid=${file##*/.fxhost-}
    pid=${pid%%-*}
    kill -STOP "$pid" 2>/dev/null || continue
    node=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^SLURMD_NODENAME=//p')
    if [ -z "$node" ]; then
      kill -CONT "$pid" 2>/dev/null || true
      continue
    fi
    echo "$pid" >"$work/pid"
    echo "$node" >"$work/node"
    return 0
  done
  return 1
}

running_node() {
  local node
  node=$(squeue -h -n fxhost-chunk -t RUNNING -o '%N' | head -n 1)
  [ -n "$node" ] && echo "$node" >"$work/node"
}

committed_chunks() { find "$1" -name 'chunk-*[0-9].mkv' | wc -l; }
some_chunk_done() { [ "$(committed_chunks farm.mkv.farm/chunks)" -ge 1 ]; }

heavy=(--set Left=10 --set 'Edge Feather=40' --set Zoom=on)

case $case in
  chunks_match_local)
    make_clip src.mkv 160x120
    "$fxhost" render -q -i src.mkv -o local.mkv --set Left=10 --set Top=5
    "$fxhost" farm render -i src.mkv -o farm.mkv --chunk-frames 40 --set Left=10 --set Top=5 \
      2>farm.err || fail "farm render failed"
    same_frames local.mkv farm.mkv
    [ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 farm.mkv | tr '\n' ' ')" = \
      "video audio " ] || fail "farm.mkv lacks the source's audio"
    grep -q "300 frames in 8 chunks" farm.err || fail "no summary line"
    # An image sequence: each chunk writes its own frames, nothing is joined.
    mkdir local_seq farm_seq
    "$fxhost" render -q -i src.mkv -o local_seq/f.%04d.png --set Left=10 --frames 0-119
    ffmpeg -v error -nostdin -y -i src.mkv -frames:v 120 -c:v ffv1 -g 1 -an short.mkv
    "$fxhost" farm render -i short.mkv -o farm_seq/f.%04d.png --chunk-frames 50 --set Left=10 \
      2>farm_seq.err || fail "farm render of a sequence failed"
    [ "$(ls farm_seq/*.png | wc -l)" = 120 ] || fail "the sequence has $(ls farm_seq/*.png | wc -l) frames"
    diff <(cd local_seq && md5sum ./*.png) <(cd farm_seq && md5sum ./*.png) >/dev/null ||
      fail "the sequences differ"
    ;;
  lost_node)
    node=
    restore() {
      # A stopped chunk whose node was not lost after all goes on.
      [ ! -e "$work/pid" ] || kill -CONT "$(cat "$work/pid")" 2>/dev/null || true
      if [ -n "$node" ] && ! "$cluster_sh" status "$cluster_dir" >/dev/null 2>&1; then
        "$cluster_sh" start-node "$cluster_dir" "$node" >/dev/null || true
      fi
    }
    trap restore EXIT
    # Frames large enough that a chunk renders for seconds, so that one is caught writing.
    make_clip src.mkv 1280x720 8
    "$fxhost" render -q -i src.mkv -o local.mkv "${heavy[@]}"
    # Two chunks, one per node, rendering at once.
    timeout $wait_s "$fxhost" farm render -i src.mkv -o farm.mkv --chunk-frames 100 \
      --cpus-per-task 2 "${heavy[@]}" 2>farm.err &
    farm_pid=$!
    wait_for frozen_chunk
    node=$(cat "$work/node")
    "$cluster_sh" kill-node "$cluster_dir" "$node" --with-jobs >/dev/null
    wait $farm_pid || fail "farm render failed after $node was lost"
    same_frames local.mkv farm.mkv
    # The lost chunk's second try, on a node that was not lost.
    grep -h "try 2 on" farm.mkv.farm/logs/chunk-*.log | grep -qv " on $node\$" ||
      fail "no chunk ran again on another node"
    "$cluster_sh" start-node "$cluster_dir" "$node" >/dev/null || fail "$node did not serve again"
    ;;
  cancel)
    make_clip src.mkv 640x480
    "$fxhost" farm render -i src.mkv -o farm.mkv --chunk-frames 50 --cpus-per-task 2 --detach \
      "${heavy[@]}" >job.id 2>farm.err || fail "farm render --detach failed"
    [[ $(cat job.id) =~ ^[0-9]+$ ]] || fail "--detach printed '$(cat job.id)', not a job id"
    wait_for running_node
    "$fxhost" farm cancel --work farm.mkv.farm 2>cancel.err || fail "farm cancel failed"
    [ -z "$(squeue -h -j "$(cat job.id)" 2>/dev/null)" ] || fail "the job is still queued"
    [ ! -e farm.mkv ] || fail "a cancelled render left farm.mkv"
    [ -z "$(find . -name '*.tmp' -o -name '*.partial-*' -o -name '*.try.*')" ] || fail "partial files are left"
    "$fxhost" farm status --work farm.mkv.farm >status.txt || fail "farm status failed"
    grep -q "state: rendering" status.txt && grep -q "not queued" status.txt ||
      fail "status after the cancel: $(cat status.txt)"
    ;;
  resume)
    make_clip src.mkv 640x480
    "$fxhost" render -q -i src.mkv -o local.mkv "${heavy[@]}"
    "$fxhost" farm render -i src.mkv -o farm.mkv --chunk-frames 25 --cpus-per-task 2 --detach \
      "${heavy[@]}" >job.id 2>farm.err || fail "farm render --detach failed"
    wait_for some_chunk_done
    "$fxhost" farm cancel --work farm.mkv.farm 2>cancel.err || fail "farm cancel failed"
    done_before=$(committed_chunks farm.mkv.farm/chunks)
    [ "$done_before" -lt 12 ] || fail "every chunk was done before the cancel"
    stat -c '%n %Y.%y' farm.mkv.farm/chunks/chunk-*[0-9].mkv >before.txt
    "$fxhost" farm render -i src.mkv -o farm.mkv --chunk-frames 25 --cpus-per-task 2 \
      "${heavy[@]}" 2>resume.err || fail "the resumed render failed"
    grep -q "resuming .*: $done_before of 12 chunks done already" resume.err ||
      fail "no resume: $(cat resume.err)"
    same_frames local.mkv farm.mkv
    # The chunks done before were not rendered again.
    diff before.txt <(stat -c '%n %Y.%y' $(cut -d' ' -f1 before.txt)) >/dev/null ||
      fail "chunks done before the cancel were rendered again"
    ;;
  *)
    echo "$0: no case '$case'" >&2
    exit 2
    ;;
esac
echo "ok: $case"
