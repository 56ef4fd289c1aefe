#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) from the checked-in
# seeds, in a scratch corpus; a crash leaves its input in fuzz/crashes/.
# As many targets run at once as there are cores (each fuzzer is one
# process on one core), so that each still has a whole core for its time.
#   cmake --preset fuzz && cmake --build --preset fuzz && fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$PWD
mkdir -p "$root/fuzz/crashes"
targets=(numeric_field reply name_rule conversion)
at_once=$(nproc)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One target: its corpus and log in the scratch folder, its status in
# $scratch/TARGET.status.
fuzz_one() {
  local target=$1 status=0
  mkdir -p "$scratch/$target"
  # The conversion's inputs reach past a 128-record batch and an 8192-byte
  # block (its seeds hold 300 records).
  local length=()
  [ "$target" = conversion ] && length=(-max_len=24000)
  "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "${length[@]}" \
    -artifact_prefix="$root/fuzz/crashes/" "$scratch/$target" "$root/fuzz/corpus/$target" \
    2>"$scratch/$target.log" || status=$?
  echo "$status" >"$scratch/$target.status"
}

running=0
for target in "${targets[@]}"; do
  echo "== fuzz_$target for ${seconds}s"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$at_once" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for target in "${targets[@]}"; do
  echo "== fuzz_$target"
  if [ "$(cat "$scratch/$target.status")" != 0 ]; then
    status=1
    tail -n 30 "$scratch/$target.log"
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$scratch/$target.log" || true
  echo "corpus: $(ls "$scratch/$target" | wc -l) units"
done
exit $status
