#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz) and runs them.
#
#   tools/fuzz.sh smoke           replay each target's seed corpus, then fuzz it for
#                                 FUZZ_SECONDS each (default: about two minutes in all, sized by
#                                 the cores); the CI run
#   tools/fuzz.sh soak [SECONDS]  fuzz every target for SECONDS (default 1800), resuming the
#                                 corpus of earlier soaks
#   tools/fuzz.sh summary [MODE]  the table of the last smoke or soak (default soak) again
#
# Targets run side by side, one fuzzing process per core. What the fuzzer finds goes to
# <build>/fuzz-scratch/<mode>/<target>/: new corpus entries to corpus/, failing inputs to
# artifacts/. The seeds are only read: the committed corpus (fuzz/corpus/) and the media files
# fuzz/make_media_seeds.sh makes at each run (<build>/fuzz-seeds/). Exits non-zero on any finding.
# FUZZ_BUILD_DIR overrides the build directory (default build/fuzz); FUZZ_JOBS the number of
# processes (default nproc). The summary gives, per target, the executions, the corpus entries
# found, the edges covered and the execution (and second) at which the last new edge came.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
targets=(render overlay kernel png motion commands view stills clips)

usage() {
  echo "usage: tools/fuzz.sh smoke | soak [SECONDS] | summary [smoke|soak]" >&2
  exit 2
}

# Executions: the final stats of a single process, or the last status line of a fork run.
executions() {
  local log=$1 count
  count=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  if [[ "$count" -eq 0 ]]; then
    count=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
  fi
  echo "${count:-0}"
}

# Coverage: the last edge count libFuzzer reported, and the execution (and, in fork mode, the
# second) at which that count was first reached, that is, when coverage stopped growing.
coverage() {
  local log=$1
  grep -E '^#[0-9]+.*cov: [0-9]+' "$log" | awk '
    { n = $1; sub(/^#/, "", n); sub(/:$/, "", n)
      for (i = 1; i <= NF; ++i) { if ($i == "cov:") c = $(i + 1); if ($i == "time:") t = $(i + 1) }
      if (c != last) { last = c; at = n; when = t } }
    END { if (last == "") print "- - -"; else print last, at, (when == "" ? "-" : when) }'
}

summarize() {
  printf '%-8s %14s %10s %7s %22s  %s\n' target executions new-inputs edges "last new edge at" result
  for i in "${!targets[@]}"; do
    target=${targets[$i]}
    dir=$scratch/$target
    # Slow inputs are kept for a look but are no finding; crashes, timeouts and OOMs are.
    findings=$(find "$dir/artifacts" -type f ! -name 'slow-unit-*' 2>/dev/null | wc -l)
    slow=$(find "$dir/artifacts" -type f -name 'slow-unit-*' 2>/dev/null | wc -l)
    result=ok
    [[ "$slow" -gt 0 ]] && result="ok ($slow slow input(s) kept)"
    if [[ "$findings" -gt 0 || ${statuses[$i]:-0} -ne 0 ]]; then
      result="FAILED ($findings input(s) in $dir/artifacts, log $dir/fuzz.log)"
      failed=1
    fi
    read -r edges at when <<<"$(coverage "$dir/fuzz.log")"
    printf '%-8s %14s %10s %7s %22s  %s\n' "$target" "$(executions "$dir/fuzz.log")" \
      "$(find "$dir/corpus" -type f | wc -l)" "$edges" "#$at ($when)" "$result"
  done
}

mode=${1:-}
case "$mode" in
  smoke) seconds=${FUZZ_SECONDS:-} ;;
  soak) seconds=${2:-1800} ;;
  summary)
    # The table of the last run of ${2:-soak}, from its logs.
    scratch=$build/fuzz-scratch/${2:-soak}
    failed=0
    summarize
    exit $failed
    ;;
  *) usage ;;
esac

# FUZZ_JOBS: fuzzing processes in all (default: one per core).
cores=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
echo "fuzz: building the fuzz targets in $build"
cmake --preset fuzz -B "$build" -DCROP_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$cores" --target "${targets[@]/#/fuzz_}" >/dev/null

scratch=$build/fuzz-scratch/$mode
[[ "$mode" == smoke ]] && rm -rf "$scratch"
mkdir -p "$scratch"

# The seeds made here, and every target's corpus folders (committed and made) that exist.
seeds=$build/fuzz-seeds
rm -rf "$seeds"
"$root/fuzz/make_media_seeds.sh" "$seeds"
seed_folders() {
  local folder
  for folder in "$root/fuzz/corpus/$1" "$seeds/$1"; do
    if [[ -d "$folder" ]]; then echo "$folder"; fi
  done
}

# libFuzzer's defaults would let one slow input hang a run for twenty minutes.
common=(-timeout=25 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Extra flags per target: a dictionary where there is one; the media targets take whole small
# files, and their libraries must keep within a budget a few times the decoding budget.
target_flags() {
  if [[ -f "$root/fuzz/$1.dict" ]]; then echo "-dict=$root/fuzz/$1.dict"; fi
  case "$1" in
    stills | clips) echo "-max_len=16384 -malloc_limit_mb=512" ;;
  esac
}

failed=0
if [[ "$mode" == smoke ]]; then
  for target in "${targets[@]}"; do
    mkdir -p "$scratch/$target/artifacts"
    mapfile -t folders < <(seed_folders "$target")
    # shellcheck disable=SC2046
    if ! "$build/bin/fuzz_$target" "${common[@]}" $(target_flags "$target") -runs=0 \
         -artifact_prefix="$scratch/$target/artifacts/" "${folders[@]}" \
         >"$scratch/$target/replay.log" 2>&1; then
      echo "fuzz: $target: its seed corpus fails; see $scratch/$target/replay.log" >&2
      failed=1
    fi
  done
  if [[ $failed -ne 0 ]]; then
    exit 1
  fi
  echo "fuzz: seed corpora replay cleanly"
fi

# Cores per target: all targets at once when there are cores enough, else one core each, a few
# targets at a time.
per_target=$((cores / ${#targets[@]}))
if [[ $per_target -lt 1 ]]; then
  per_target=1
fi
at_once=$((cores / per_target))
# The smoke keeps to about two minutes of fuzzing in all: on few cores the targets take turns,
# so each gets less time (at least 20 s, at most 60 s).
if [[ -z "$seconds" ]]; then
  rounds=$(((${#targets[@]} + at_once - 1) / at_once))
  seconds=$((120 / rounds))
  [[ $seconds -lt 20 ]] && seconds=20
  [[ $seconds -gt 60 ]] && seconds=60
fi
[[ "$seconds" =~ ^[0-9]+$ && "$seconds" -gt 0 ]] || usage
echo "fuzz: $mode, ${seconds} s per target, $per_target process(es) each, $at_once target(s) at a time"

run_target() {
  local target=$1 dir=$scratch/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local parallel=()
  local extra
  read -r -a extra <<<"$(target_flags "$target" | tr '\n' ' ')"
  local folders
  mapfile -t folders < <(seed_folders "$target")
  if [[ "$mode" == soak ]]; then
    # A soak collects every finding instead of stopping at the first.
    parallel=(-fork="$per_target" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  elif [[ $per_target -gt 1 ]]; then
    parallel=(-fork="$per_target")
  fi
  "$build/bin/fuzz_$target" "${common[@]}" "${parallel[@]}" "${extra[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" "${folders[@]}" \
    >"$dir/fuzz.log" 2>&1
}

pids=()
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  pids+=("$!")
  running=$((running + 1))
  if [[ $running -ge $at_once ]]; then
    wait -n || true
    running=$((running - 1))
  fi
done
statuses=()
for pid in "${pids[@]}"; do
  if wait "$pid"; then statuses+=(0); else statuses+=($?); fi
done

summarize
exit $failed
