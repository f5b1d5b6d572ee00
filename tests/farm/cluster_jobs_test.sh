#!/usr/bin/env bash
# Jobs on the test cluster the way the render farm uses it: an array of chunks and a job that
# joins them once all have succeeded, and jobs that are queued again after a failure.
#
#   cluster_jobs_test.sh CLUSTER_SH CLUSTER_DIR WORK_DIR CASE
#
# CASE is one of
#   array_then_join          sbatch --wait --array=0-3 writes a file per task; a job that depends
#                            on the array (afterok) finds all four
#   join_after_failed_array  one task of the array fails: the dependent job never runs, it is
#                            cancelled (its sbatch --wait exits with 0 all the same), and the
#                            array's sbatch --wait reports the task's exit code
#   requeue_on_exit_75       a job whose first run exits 75 runs again and succeeds
#   requeue_on_lost_node     the node running a job loses its slurmd and the job's processes: the
#                            node goes DOWN, the job runs again, and the node serves again once
#                            its slurmd is back
set -euo pipefail

[ $# -eq 4 ] || {
  echo "usage: $0 CLUSTER_SH CLUSTER_DIR WORK_DIR CASE" >&2
  exit 2
}
cluster_sh=$1 cluster_dir=$2 case=$4
work=$3/$case
readonly wait_s=90

# shellcheck source=/dev/null
. "$cluster_dir/env.sh"
rm -rf "$work"
mkdir -p "$work"

show_state() {
  local log
  for log in "$work"/*.log; do
    [ -e "$log" ] || continue
    echo "--- $log"
    cat "$log"
  done
  echo "--- queue and nodes"
  squeue -a -o '%i %T %r %N' || true
  sinfo -N -o '%N %T %E' || true
}

fail() {
  echo "FAIL ($case): $*" >&2
  show_state >&2
  exit 1
}

# Waits up to wait_s seconds for a file to be there and not empty.
wait_file() {
  local deadline=$((SECONDS + wait_s))
  until [ -s "$1" ]; do
    [ $SECONDS -lt $deadline ] || fail "$1 did not appear within $wait_s s"
    sleep 0.1
  done
}

job_field() {
  scontrol show job "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1
}

# Submits an array of four chunks (task FAILING, if any, exits 3) with sbatch --wait in the
# background, then a job that waits with afterok for the whole array and checks the chunks' files.
# Sets array_rc, join_rc and join_id.
array_and_join() {
  local failing=${1:--1}
  timeout $wait_s sbatch --parsable --wait --array=0-3 -o "$work/chunk_%a.log" --wrap "
    [ \$SLURM_ARRAY_TASK_ID = $failing ] && exit 3
    sleep 0.5
    echo \"chunk \$SLURM_ARRAY_TASK_ID on \$SLURMD_NODENAME\" >$work/chunk_\$SLURM_ARRAY_TASK_ID.txt
  " >"$work/array.id" &
  local array_pid=$!
  wait_file "$work/array.id"
  local array_id
  array_id=$(head -n 1 "$work/array.id")
  [[ $array_id =~ ^[0-9]+$ ]] || fail "sbatch printed '$array_id', not a job id"
  join_rc=0
  timeout $wait_s sbatch --parsable --wait -d "afterok:$array_id" -o "$work/join.log" --wrap "
    for i in 0 1 2 3; do grep -qx \"chunk \$i on n[0-9]*\" $work/chunk_\$i.txt || exit 1; done
    echo joined >$work/joined.txt
  " >"$work/join.id" || join_rc=$?
  array_rc=0
  wait "$array_pid" || array_rc=$?
  join_id=$(head -n 1 "$work/join.id")
}

case "$case" in
  array_then_join)
    array_and_join
    [ "$array_rc" -eq 0 ] || fail "sbatch --wait of the array exited with $array_rc"
    [ "$join_rc" -eq 0 ] || fail "sbatch --wait of the join exited with $join_rc"
    [ "$(cat "$work/joined.txt" 2>/dev/null)" = joined ] || fail "the join did not find the four chunks"
    ;;
  join_after_failed_array)
    array_and_join 2
    [ "$array_rc" -eq 3 ] || fail "sbatch --wait of the array exited with $array_rc, not 3"
    [ ! -e "$work/joined.txt" ] || fail "the join ran although a chunk failed"
    state=$(job_field "$join_id" JobState)
    reason=$(job_field "$join_id" Reason)
    [ "$state" = CANCELLED ] || fail "the join is $state, not CANCELLED"
    [ "$reason" = DependencyNeverSatisfied ] || fail "the join was cancelled for $reason"
    ;;
  requeue_on_exit_75)
    rc=0
    timeout $wait_s sbatch --parsable --wait -o "$work/job.log" --wrap "
      echo \"run \${SLURM_RESTART_COUNT:-0}\" >>$work/runs.txt
      [ \${SLURM_RESTART_COUNT:-0} -ge 1 ] || exit 75
    " >"$work/job.id" || rc=$?
    [ "$rc" -eq 0 ] || fail "sbatch --wait exited with $rc"
    [ "$(cat "$work/runs.txt")" = "$(printf 'run 0\nrun 1')" ] ||
      fail "the runs were: $(tr '\n' ' ' <"$work/runs.txt")"
    [ "$(job_field "$(cat "$work/job.id")" Restarts)" = 1 ] || fail "the job did not count its restart"
    ;;
  requeue_on_lost_node)
    node=
    # Whatever happens, the first run ends and the node serves again for the tests after this one.
    restore() {
      touch "$work/release"
      if [ -n "$node" ] && ! "$cluster_sh" status "$cluster_dir" >/dev/null 2>&1; then
        "$cluster_sh" start-node "$cluster_dir" "$node" >/dev/null || true
      fi
    }
    trap restore EXIT
    # The first run holds on until released, so that its node is lost while it runs. The job does
    # not ask for --requeue: the cluster queues batch jobs again by default.
    sbatch -Q -o "$work/job.log" --wrap "
      if [ \${SLURM_RESTART_COUNT:-0} = 0 ]; then
        echo \$SLURMD_NODENAME >$work/first_run.txt
        for _ in \$(seq 600); do [ -e $work/release ] && exit 0; sleep 0.1; done
        exit 1
      fi
      echo \"\$SLURM_RESTART_COUNT \$SLURMD_NODENAME\" >$work/second_run.txt
    "
    wait_file "$work/first_run.txt"
    node=$(cat "$work/first_run.txt")
    "$cluster_sh" kill-node "$cluster_dir" "$node" --with-jobs >/dev/null
    wait_file "$work/second_run.txt"
    read -r restarts second_node <"$work/second_run.txt"
    [ "$restarts" = 1 ] || fail "the job ran again with restart count $restarts"
    [ "$second_node" != "$node" ] || fail "the job ran again on $node, whose slurmd is gone"
    [[ $(sinfo -h -n "$node" -o %T) == down* ]] || fail "$node is not DOWN without its slurmd"
    "$cluster_sh" start-node "$cluster_dir" "$node" >/dev/null || fail "$node did not serve again"
    [[ $(sinfo -h -n "$node" -o %T) =~ ^(idle|mixed|allocated)$ ]] || fail "$node is not back in service"
    ;;
  *)
    echo "$0: no case '$case'" >&2
    exit 2
    ;;
esac
echo "ok: $case"
