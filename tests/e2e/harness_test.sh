#!/bin/sh
# harness_test.sh E2E_TESTS REPORT - a run that the emulator broke is made
# again and counted; a fault of the program's own is still reported, with or
# without a break beside it; the suite's report fails past its limit.
set -u
tests=$1
report=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# case FILTER FAKED_BREAKS EXPECTED_STATUS EXPECTED_RETRIES
case_with() {
  log="$work/log"
  rm -f "$log"
  METMOD_E2E_RETRY_LOG=$log METMOD_E2E_FAKE_BREAKS=$2 \
    "$tests" --gtest_also_run_disabled_tests --gtest_filter="Harness.DISABLED_$1" >"$work/out" 2>&1
  status=$?
  retries=$(cat "$log" 2>/dev/null | wc -l)
  if [ "$status" -ne "$3" ] || [ "$retries" -ne "$4" ]; then
    echo "FAIL: $1 with $2 faked breaks: status $status, $retries made again" \
         "(expected $3 and $4)"
    cat "$work/out"
    failed=1
  else
    echo "ok: $1 with $2 faked breaks: status $status, $retries made again"
  fi
}

case_with AWholeRun 0 0 0
case_with AWholeRun 1 0 1                # broken once, then passes
case_with AWholeRun 2 0 2                # broken twice, passes at the last attempt
case_with AWholeRun 3 1 2                # broken every time: fails after two more
case_with AFaultOfTheProgramsOwn 0 1 0   # never made again without a break
case_with AFaultOfTheProgramsOwn 1 1 1   # a break beside a real fault: made again once, still fails

# The report: within the limit passes, past it fails.
for lines in 3 11; do
  : >"$work/log"
  i=0
  while [ $i -lt $lines ]; do echo "Case.$i: wine client error:20c:" >>"$work/log"; i=$((i + 1)); done
  sh "$report" "$work/log" 10 >"$work/out" 2>&1
  status=$?
  if { [ $lines -le 10 ] && [ $status -ne 0 ]; } || { [ $lines -gt 10 ] && [ $status -eq 0 ]; }; then
    echo "FAIL: report of $lines with limit 10: status $status"
    cat "$work/out"
    failed=1
  else
    echo "ok: report of $lines with limit 10: status $status"
  fi
done
exit $failed
