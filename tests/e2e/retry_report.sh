#!/bin/sh
# retry_report.sh LOG LIMIT - the suite's last word on the runs and cases
# that were made again because the emulator (or the machine) broke them
# (runner.h): how many, which, and a failure when there were more than
# LIMIT, so that a fault of the program's own cannot hide behind theirs.
log=$1
limit=$2
count=0
[ -f "$log" ] && count=$(wc -l <"$log")
echo "made again after a break not of the program's own: $count (at most $limit allowed)"
[ "$count" -gt 0 ] && cat "$log"
[ "$count" -le "$limit" ]
