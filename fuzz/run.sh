#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) from the checked-in
# seeds, in a scratch corpus; a crash leaves its input in fuzz/crashes/.
#   cmake --preset fuzz && cmake --build --preset fuzz && fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$PWD
mkdir -p "$root/fuzz/crashes"
status=0
for target in numeric_field reply name_rule conversion; do
  work=$(mktemp -d)
  echo "== fuzz_$target for ${seconds}s"
  if ! "$root/build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$root/fuzz/crashes/" "$work" "$root/fuzz/corpus/$target" 2>"$work.log"; then
    status=1
    tail -n 30 "$work.log"
  fi
  grep -E "stat::number_of_executed_units|stat::new_units_added" "$work.log" || true
  echo "corpus: $(ls "$work" | wc -l) units"
  rm -rf "$work" "$work.log"
done
exit $status
