#!/usr/bin/env bash
# What the test cluster costs a chunked render, in seconds: starting the cluster, sbatch until
# the job's script runs, a job that depends on an array (afterok) after the array's last task
# ends, and a task whose node's slurmd is killed until the node is DOWN and until the task runs
# again on another node. Each figure is the median of ROUNDS runs, with the smallest and largest.
#
#   tools/slurm/measure.sh [ROUNDS] [DIR]     (defaults: 5 rounds, a fresh folder under /tmp)
set -euo pipefail

rounds=${1:-5}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || {
  echo "measure.sh: ROUNDS must be a positive count" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/cluster.sh
if [ -n "${2:-}" ]; then
  dir=$2
  trap '"$cluster" stop "$dir" >/dev/null || true' EXIT
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/crop-slurm-measure.XXXXXX")
  trap '"$cluster" stop "$dir" >/dev/null && rm -rf "$dir"' EXIT
fi

now() { date +%s.%N; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }

# Waits up to 60 s for a file to exist.
wait_file() {
  local deadline=$((SECONDS + 60))
  until [ -s "$1" ]; do
    [ $SECONDS -lt $deadline ] || {
      echo "measure.sh: $1 did not appear" >&2
      exit 1
    }
    sleep 0.02
  done
}

summary() {
  local name=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v name="$name" '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%-40s median %6.2f s   min %6.2f   max %6.2f   (%d runs)\n", name, m, v[1], v[NR], NR }'
}

starts=()
for _ in $(seq "$rounds"); do
  "$cluster" stop "$dir" >/dev/null
  t0=$(now)
  "$cluster" start "$dir" >/dev/null
  starts+=("$(minus "$(now)" "$t0")")
done
# shellcheck source=/dev/null
. "$dir/env.sh"
out=$dir/measure
mkdir -p "$out"

submits=()
for r in $(seq "$rounds"); do
  t0=$(now)
  sbatch -Q -o /dev/null --wrap "date +%s.%N >$out/submit_$r"
  wait_file "$out/submit_$r"
  submits+=("$(minus "$(cat "$out/submit_$r")" "$t0")")
done

joins=()
for r in $(seq "$rounds"); do
  array=$(sbatch --parsable -a 0-3 -o /dev/null --wrap "sleep 0.5; date +%s.%N >$out/task_${r}_\$SLURM_ARRAY_TASK_ID")
  sbatch -Q -d "afterok:$array" -o /dev/null --wrap "date +%s.%N >$out/join_$r"
  wait_file "$out/join_$r"
  last=$(sort -g "$out"/task_"${r}"_* | tail -n 1)
  joins+=("$(minus "$(cat "$out/join_$r")" "$last")")
done

downs=()
reruns=()
for r in $(seq "$rounds"); do
  # The first run holds on until released, so that the node is lost while the task runs.
  sbatch -Q -o /dev/null --wrap "
    if [ \"\${SLURM_RESTART_COUNT:-0}\" = 0 ]; then
      echo \$SLURMD_NODENAME >$out/lost_$r.node
      for _ in \$(seq 600); do [ -e $out/release_$r ] && exit 0; sleep 0.1; done
    else
      date +%s.%N >$out/rerun_$r
    fi"
  wait_file "$out/lost_$r.node"
  node=$(cat "$out/lost_$r.node")
  t0=$(now)
  "$cluster" kill-node "$dir" "$node" >/dev/null
  until [ "$(sinfo -h -n "$node" -o %T)" = "down*" ]; do sleep 0.05; done
  downs+=("$(minus "$(now)" "$t0")")
  wait_file "$out/rerun_$r"
  reruns+=("$(minus "$(cat "$out/rerun_$r")" "$t0")")
  touch "$out/release_$r"
  "$cluster" start-node "$dir" "$node" >/dev/null
done

summary "cluster start ($(sinfo -h -N | wc -l) nodes)" "${starts[@]}"
summary "sbatch until the script runs" "${submits[@]}"
summary "afterok job after the array's last task" "${joins[@]}"
summary "slurmd killed until its node is DOWN" "${downs[@]}"
summary "slurmd killed until its task runs again" "${reruns[@]}"
