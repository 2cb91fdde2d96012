#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz") and runs each for SECONDS seconds
# (default 30), all five side by side (one process each), from the seeds in
# tests/fuzz/corpus/<target>/. Inputs that reach new code are kept in
# build/fuzz/corpus/<target>/, so a later run goes on from there; an input
# that crashes is saved in build/fuzz/artifacts/<target>/ and fails the run.
# Prints the executions of each target.
#
#   tests/fuzz/run.sh            # 30 s (CI: tests/fuzz/run.sh 20)
#   tests/fuzz/run.sh 3600       # an hour per target
#   build/fuzz/tests/fuzz/fuzz_bom_code CRASH-FILE   # replays one input
set -euo pipefail
seconds="${1:-30}"
cd "$(dirname "$0")/../.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

names=(option_scan bom_code line_breaking_copy wtf8 control_escape)
declare -A pids=()
for name in "${names[@]}"; do
  work="build/fuzz/corpus/$name"
  artifacts="build/fuzz/artifacts/$name"
  mkdir -p "$work" "$artifacts"
  "build/fuzz/tests/fuzz/fuzz_$name" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$work" "tests/fuzz/corpus/$name" </dev/null >"build/fuzz/$name.log" 2>&1 &
  pids[$name]=$!
done

status=0
for name in "${names[@]}"; do
  work="build/fuzz/corpus/$name"
  artifacts="build/fuzz/artifacts/$name"
  log="build/fuzz/$name.log"
  if wait "${pids[$name]}"; then
    result="0 crashes"
  else
    tail -n 30 "$log"
    result="FAILED: see $log and $artifacts/"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  inputs=$(find "$work" -type f | wc -l)
  echo "fuzz_$name: ${runs:-?} executions in ${seconds} s" \
       "(${rate:-?}/s), $inputs inputs kept, $result"
done
exit "$status"
