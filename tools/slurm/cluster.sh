#!/usr/bin/env bash
# A Slurm cluster on this one machine, for tests: munged, slurmctld and a few slurmd node daemons
# on free localhost ports, with everything they use (config, key, sockets, state, spool, logs)
# inside one folder, so that several clusters can run side by side and none touches the system's.
#
#   cluster.sh start DIR [NODES]   start NODES node daemons n1..nNODES (default 3, 2 CPUs each)
#   cluster.sh stop DIR            end every process of the cluster, by PID, job steps included
#   cluster.sh status DIR          the daemons and the nodes; exit 0 only if all are up
#   cluster.sh kill-node DIR NODE [--with-jobs]
#                                  SIGKILL the node's slurmd; with --with-jobs also the job steps
#                                  it started (the machine lost, not only its daemon)
#   cluster.sh start-node DIR NODE the node's slurmd again; the node returns to service
#
# Clients talk to the cluster, and to no other, after `. DIR/env.sh`.
set -euo pipefail
umask 022
# Debian installs the daemons in /usr/sbin, which an ordinary user's PATH may lack.
export PATH=$PATH:/usr/sbin:/sbin

readonly default_nodes=3
readonly cpus_per_node=2
readonly memory_per_node_mb=4096
# Ports are picked below the kernel's ephemeral range, where outgoing connections take theirs.
readonly port_low=20000 port_span=12000
readonly start_attempts=3
readonly ready_timeout_s=30
readonly marker=.crop-slurm-cluster
# A unix socket's path is at most 107 bytes; slurmstepd puts one per job step in the spool folder.
readonly socket_path_budget=107 step_socket_name_length=24

die() {
  echo "cluster.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0" >&2
  exit 2
}

seconds_now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(seconds_now)" 'BEGIN { printf "%.2f", b - a }'; }

# --- the folder -----------------------------------------------------------------------------

cluster_dir() {
  [ -n "${1:-}" ] || usage
  mkdir -p "$1"
  realpath "$1"
}

node_names() {
  local dir=$1
  [ -d "$dir/nodes" ] || return 0
  find "$dir/nodes" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort -V
}

require_cluster() {
  [ -f "$1/$marker" ] || die "$1 holds no test cluster"
}

require_node() {
  [ -d "$1/nodes/$2" ] || die "the cluster in $1 has no node '$2'"
}

# --- processes ------------------------------------------------------------------------------

# The cluster's processes are found by what they hold, never by name alone (other clusters may be
# running the same programs): a Slurm or munge daemon whose command line names this cluster's
# files, or whose working folder or open files lie in it; slurmstepd is one of those, and the job's
# processes share its session or descend from it.
is_daemon_name() {
  case "$1" in
    munged | slurmctld | slurmctld-wlm | slurmd | slurmd-wlm | slurmstepd | slurmstepd-wlm) return 0 ;;
  esac
  return 1
}

holds_path_under() {
  local pid=$1 root=$2 link
  link=$(readlink "/proc/$pid/cwd" 2>/dev/null) || return 1
  [[ $link == "$root" || $link == "$root"/* ]] && return 0
  for link in /proc/"$pid"/fd/*; do
    link=$(readlink "$link" 2>/dev/null) || continue
    [[ $link == "$root"/* ]] && return 0
  done
  return 1
}

# Prints "pid ppid sid state name" for every live process (zombies are gone for our purposes).
# Read with the shell's own read, not a program per process: a busy machine has hundreds.
process_table() {
  local stat pid rest state ppid sid name
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    read -r rest 2>/dev/null <"$stat" || continue
    rest=${rest##*) }
    read -r state ppid _ sid _ <<<"$rest"
    [ "$state" = Z ] && continue
    read -r name 2>/dev/null <"/proc/$pid/comm" || name=-
    echo "$pid $ppid $sid $state $name"
  done
}

# The PIDs of the cluster in DIR, or of one of its nodes: the daemons, the job steps and their jobs.
cluster_pids() {
  local dir=$1 node=${2:-} root=$1 table pid ppid sid state name cmd
  [ -n "$node" ] && root=$dir/nodes/$node
  table=$(process_table)
  local -A step_sessions=() found=()
  while read -r pid ppid sid state name; do
    is_daemon_name "$name" || continue
    cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    if [ -n "$node" ]; then
      [[ $cmd == *" -N $node "* && $cmd == *"$dir/slurm.conf"* ]] || holds_path_under "$pid" "$root" || continue
    else
      [[ $cmd == *"$dir/"* ]] || holds_path_under "$pid" "$root" || continue
    fi
    found[$pid]=1
    [[ $name == slurmstepd* ]] && step_sessions[$sid]=1
  done <<<"$table"
  # Members of a step's session, then everything below what was found, until nothing is added.
  local added=1
  while [ $added -eq 1 ]; do
    added=0
    while read -r pid ppid sid state name; do
      [ -n "${found[$pid]:-}" ] && continue
      if [ -n "${step_sessions[$sid]:-}" ] || [ -n "${found[$ppid]:-}" ]; then
        found[$pid]=1
        added=1
      fi
    done <<<"$table"
  done
  [ ${#found[@]} -eq 0 ] || printf '%s\n' "${!found[@]}" | sort -n
}

alive() {
  local state
  state=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  state=${state##*) }
  [ "${state%% *}" != Z ]
}

# Sends TERM, waits up to GRACE seconds, then KILLs what is left; waits for them to be gone.
end_processes() {
  local grace=$1
  shift
  [ $# -eq 0 ] && return 0
  kill -TERM "$@" 2>/dev/null || true
  local deadline pid left
  deadline=$(awk -v n="$(seconds_now)" -v g="$grace" 'BEGIN { print n + g }')
  while :; do
    left=()
    for pid in "$@"; do alive "$pid" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && return 0
    awk -v n="$(seconds_now)" -v d="$deadline" 'BEGIN { exit !(n > d) }' && break
    sleep 0.1
  done
  kill -KILL "${left[@]}" 2>/dev/null || true
  for _ in $(seq 50); do
    left=()
    for pid in "$@"; do alive "$pid" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && return 0
    sleep 0.1
  done
  echo "cluster.sh: processes ${left[*]} outlived SIGKILL" >&2
  return 1
}

# The PID in a pid file, if that process is alive and is the daemon the file is for.
daemon_pid() {
  local pid_file=$1 expect=$2 pid cmd
  pid=$(cat "$pid_file" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && alive "$pid" || return 1
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ $cmd == *"$expect"* ]] || return 1
  echo "$pid"
}

# --- configuration --------------------------------------------------------------------------

used_ports() {
  local file _slot local_address _
  for file in /proc/net/tcp /proc/net/tcp6; do
    [ -r "$file" ] || continue
    while read -r _slot local_address _; do
      [[ $local_address == *:* ]] && echo $((16#${local_address##*:}))
    done <"$file"
  done
}

# COUNT ports that nothing on the machine uses, one per line.
free_ports() {
  local count=$1 port picked=()
  local -A taken=()
  while read -r port; do taken[$port]=1; done < <(used_ports)
  while [ ${#picked[@]} -lt "$count" ]; do
    port=$((port_low + (RANDOM * 32768 + RANDOM) % port_span))
    [ -n "${taken[$port]:-}" ] && continue
    taken[$port]=1
    picked+=("$port")
  done
  printf '%s\n' "${picked[@]}"
}

write_config() {
  local dir=$1 nodes=$2 user host ports node_list="" i
  user=$(id -un) || die "the current user (uid $(id -u)) has no name, which Slurm needs"
  host=$(uname -n)
  host=${host%%.*}
  mapfile -t ports < <(free_ports $((nodes + 1)))
  for i in $(seq "$nodes"); do node_list+=${node_list:+,}n$i; done
  cat >"$dir/slurm.conf" <<EOF
# A test cluster on one machine (tools/slurm/cluster.sh): every path lies in this folder.
ClusterName=croptest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
# cred_expire is also how long a requeued job waits before it may start again (default 120 s).
AuthInfo=socket=$dir/munge/munge.socket,cred_expire=5
MailProg=/bin/true

StateSaveLocation=$dir/ctld/state
SlurmctldPidFile=$dir/ctld/slurmctld.pid
SlurmctldLogFile=$dir/ctld/slurmctld.log
SlurmdSpoolDir=$dir/nodes/%n/spool
SlurmdPidFile=$dir/nodes/%n/slurmd.pid
SlurmdLogFile=$dir/nodes/%n/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info

# No cgroups: processes are tracked by parentage, tasks are not bound to cores, memory is counted
# for scheduling but not enforced.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
SlurmdParameters=config_overrides
MpiDefault=none
SwitchType=switch/none

# No slurmdbd: finished jobs are in the job completion log and, for MinJobAge seconds, in
# scontrol show job.
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/ctld/jobcomp.txt
MinJobAge=10

SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=512
MaxArraySize=10001
# A job that depends on a failed one is cancelled rather than left pending for ever.
DependencyParameters=kill_invalid_depend
# Jobs start as soon as they are submitted (batch_sched_delay) and a requeued job as soon as it
# may (the scheduling passes run every second, not every 30 or 60).
SchedulerParameters=batch_sched_delay=0,sched_interval=1,bf_interval=1

# A node whose slurmd stops answering goes DOWN in about 15 s (SlurmdTimeout and the pings'
# MessageTimeout; shorter ones make a busy machine lose nodes that are only slow), and its batch
# jobs are queued again; it serves again as soon as its slurmd registers.
JobRequeue=1
ReturnToService=2
# A batch job that exits with 75 (EX_TEMPFAIL: try again) is queued again rather than failed.
RequeueExit=75
SlurmdTimeout=5
MessageTimeout=5
KillWait=2
InactiveLimit=0
Waittime=0

EOF
  for i in $(seq "$nodes"); do
    echo "NodeName=n$i NodeHostname=$host NodeAddr=127.0.0.1 Port=${ports[$i]}" \
      "CPUs=$cpus_per_node Boards=1 SocketsPerBoard=1 CoresPerSocket=$cpus_per_node" \
      "ThreadsPerCore=1 RealMemory=$memory_per_node_mb State=UNKNOWN" >>"$dir/slurm.conf"
  done
  echo "PartitionName=farm Nodes=$node_list Default=YES MaxTime=INFINITE State=UP" >>"$dir/slurm.conf"

  cat >"$dir/env.sh" <<EOF
# Source this (. $dir/env.sh) to point Slurm's clients at the test cluster in this folder only.
# Settings inherited from another cluster's environment are dropped first.
for _crop_var in \$(env | sed -n 's/^\(\(SLURM\|SBATCH\|SALLOC\|SRUN\|SQUEUE\|SINFO\|SCONTROL\|SCANCEL\)_[A-Za-z0-9_]*\)=.*/\1/p'); do
  unset "\$_crop_var"
done
unset _crop_var
export SLURM_CONF='$dir/slurm.conf'
# Slurm's clients find munged through AuthInfo in slurm.conf; munge and unmunge take -S "\$MUNGE_SOCKET".
export MUNGE_SOCKET='$dir/munge/munge.socket'
EOF
}

# --- daemons --------------------------------------------------------------------------------

# Waits until COMMAND succeeds or the timeout passes.
wait_for() {
  local what=$1 log=$2
  shift 2
  local deadline=$((SECONDS + ready_timeout_s))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then
      echo "cluster.sh: $what did not come up within ${ready_timeout_s} s; the end of $log:" >&2
      tail -n 15 "$log" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}

start_munged() {
  local dir=$1 m=$1/munge
  # Every daemon and client of the cluster runs as this user, so that the socket need not be
  # reachable by all: --force lets munged start where a folder on the way is private (a home
  # folder, mktemp -d), with a warning in its log.
  munged --force --socket="$m/munge.socket" --key-file="$m/munge.key" --pid-file="$m/munged.pid" \
    --log-file="$m/munged.log" --seed-file="$m/munged.seed" </dev/null >>"$m/munged.out" 2>&1 ||
    {
      tail -n 5 "$m/munged.out" >&2
      return 1
    }
  wait_for munged "$m/munged.log" munge -S "$m/munge.socket" -n
}

start_slurmctld() {
  local dir=$1
  SLURM_CONF=$dir/slurm.conf slurmctld -f "$dir/slurm.conf" </dev/null >>"$dir/ctld/slurmctld.out" 2>&1
  wait_for slurmctld "$dir/ctld/slurmctld.log" env SLURM_CONF="$dir/slurm.conf" \
    scontrol ping
  env SLURM_CONF="$dir/slurm.conf" scontrol ping | grep -q 'is UP' ||
    {
      echo "cluster.sh: slurmctld does not answer" >&2
      return 1
    }
}

start_slurmd() {
  local dir=$1 node=$2
  SLURM_CONF=$dir/slurm.conf slurmd -f "$dir/slurm.conf" -N "$node" </dev/null \
    >>"$dir/nodes/$node/slurmd.out" 2>&1
  wait_for "slurmd of $node" "$dir/nodes/$node/slurmd.log" \
    daemon_pid "$dir/nodes/$node/slurmd.pid" "-N $node"
}

# True when every named node (all when none are named) serves: up, responding, not drained.
nodes_serve() {
  local dir=$1 states
  shift
  local filter=()
  [ $# -gt 0 ] && filter=(-n "$(
    IFS=,
    echo "$*"
  )")
  states=$(env SLURM_CONF="$dir/slurm.conf" sinfo -h -N "${filter[@]}" -o '%T') || return 1
  [ -n "$states" ] && ! grep -qvE '^(idle|mixed|allocated)$' <<<"$states"
}

start_once() {
  local dir=$1 nodes=$2 node
  write_config "$dir" "$nodes"
  start_munged "$dir" || return 1
  start_slurmctld "$dir" || return 1
  for node in $(node_names "$dir"); do start_slurmd "$dir" "$node" || return 1; done
  wait_for "the nodes" "$dir/ctld/slurmctld.log" nodes_serve "$dir"
}

# --- verbs ----------------------------------------------------------------------------------

do_start() {
  local dir nodes=${2:-$default_nodes} i
  dir=$(cluster_dir "${1:-}")
  [[ $nodes =~ ^[1-9][0-9]?$ ]] || die "NODES must be a count from 1 to 99, not '$nodes'"
  local spool=$dir/nodes/n$nodes/spool/
  local longest=$((${#spool} + step_socket_name_length))
  [ $longest -le $socket_path_budget ] ||
    die "$dir is too deep: slurmstepd's sockets under it would pass the ${socket_path_budget}-byte limit"
  for prog in munged munge slurmctld slurmd sinfo scontrol; do
    command -v "$prog" >/dev/null ||
      die "$prog is missing: install Debian's slurm-wlm and munge (make deps)"
  done
  if [ -n "$(ls -A "$dir")" ]; then
    [ -f "$dir/$marker" ] || die "$dir is not empty and holds no test cluster: refusing to clear it"
    [ -z "$(cluster_pids "$dir")" ] || die "a cluster is running in $dir: stop it first"
    find "$dir" -mindepth 1 -delete
  fi

  local started attempt
  started=$(seconds_now)
  for attempt in $(seq $start_attempts); do
    touch "$dir/$marker"
    mkdir -p "$dir/munge" "$dir/ctld/state"
    for i in $(seq "$nodes"); do mkdir -p "$dir/nodes/n$i/spool"; done
    # munged wants its key readable by its user alone, and every user able to reach its socket.
    chmod 755 "$dir/munge"
    head -c 1024 /dev/urandom >"$dir/munge/munge.key"
    chmod 400 "$dir/munge/munge.key"
    if start_once "$dir" "$nodes"; then
      echo "cluster.sh: $nodes nodes up in $(seconds_since "$started") s; . $dir/env.sh"
      return 0
    fi
    # A port taken between our look and the daemon's bind: start over on other ports.
    echo "cluster.sh: start attempt $attempt failed" >&2
    stop_processes "$dir"
    [ "$attempt" -lt $start_attempts ] && find "$dir" -mindepth 1 -delete
  done
  die "the cluster in $dir did not start; its logs are in $dir"
}

stop_processes() {
  local dir=$1 munged_pid pids=()
  munged_pid=$(daemon_pid "$dir/munge/munged.pid" "$dir/munge/munge.socket") || munged_pid=
  # munged goes last: the others speak to it while they shut down.
  while read -r pid; do
    [ -n "$pid" ] && [ "$pid" != "$munged_pid" ] && pids+=("$pid")
  done < <(cluster_pids "$dir")
  end_processes 5 "${pids[@]+"${pids[@]}"}"
  while read -r pid; do
    [ -n "$pid" ] && pids+=("$pid")
  done < <(cluster_pids "$dir")
  end_processes 2 ${munged_pid:+"$munged_pid"} "${pids[@]+"${pids[@]}"}"
}

do_stop() {
  local dir
  dir=$(cluster_dir "${1:-}")
  [ -f "$dir/$marker" ] || return 0
  stop_processes "$dir"
  # The logs stay for whoever looks into a failure; the sockets and pid files go.
  find "$dir" \( -type s -o -name '*.pid' \) -delete
  [ -z "$(cluster_pids "$dir")" ] || die "processes of the cluster in $dir are still running"
}

do_status() {
  local dir all_up=0 node pid
  dir=$(cluster_dir "${1:-}")
  require_cluster "$dir"
  report() {
    if pid=$(daemon_pid "$2" "$3"); then
      printf '%-12s pid %s\n' "$1" "$pid"
    else
      printf '%-12s down\n' "$1"
      all_up=1
    fi
  }
  report munged "$dir/munge/munged.pid" "$dir/munge/munge.socket"
  report slurmctld "$dir/ctld/slurmctld.pid" "$dir/slurm.conf"
  for node in $(node_names "$dir"); do
    report "slurmd $node" "$dir/nodes/$node/slurmd.pid" "-N $node"
  done
  if daemon_pid "$dir/ctld/slurmctld.pid" "$dir/slurm.conf" >/dev/null; then
    env SLURM_CONF="$dir/slurm.conf" sinfo -N -o '%N %T %C %m' || all_up=1
    nodes_serve "$dir" || all_up=1
  fi
  return $all_up
}

do_kill_node() {
  local dir node=${2:-} mode=${3:-} pid
  dir=$(cluster_dir "${1:-}")
  require_cluster "$dir"
  require_node "$dir" "$node"
  case "$mode" in "" | --with-jobs) ;; *) usage ;; esac
  pid=$(daemon_pid "$dir/nodes/$node/slurmd.pid" "-N $node") || die "the slurmd of $node is not running"
  local pids=("$pid")
  if [ "$mode" = --with-jobs ]; then
    mapfile -t pids < <(cluster_pids "$dir" "$node")
  fi
  kill -KILL "${pids[@]}"
  echo "cluster.sh: killed ${pids[*]} of $node"
}

do_start_node() {
  local dir node=${2:-}
  dir=$(cluster_dir "${1:-}")
  require_cluster "$dir"
  require_node "$dir" "$node"
  ! daemon_pid "$dir/nodes/$node/slurmd.pid" "-N $node" >/dev/null ||
    die "the slurmd of $node is running already"
  start_slurmd "$dir" "$node"
  wait_for "node $node" "$dir/ctld/slurmctld.log" nodes_serve "$dir" "$node"
}

case "${1:-}" in
  start) do_start "${@:2}" ;;
  stop) do_stop "${@:2}" ;;
  status) do_status "${@:2}" ;;
  kill-node) do_kill_node "${@:2}" ;;
  start-node) do_start_node "${@:2}" ;;
  *) usage ;;
esac
