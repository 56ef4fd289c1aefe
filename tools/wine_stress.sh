#!/bin/sh
# wine_stress.sh EXE RUNS JOBS [REPLIES] - runs EXE under Wine RUNS times,
# JOBS at a time, on a small met file with REPLIES on standard input (by
# default "in.met\nout.met\n": a whole conversion; "" ends the run at once,
# at the first reply), and counts the runs whose standard error holds a line
# that Wine itself writes ("wine client error", "wine: ") or that end with
# status 1 and not a word: what the end-to-end harness makes again. Any
# other status but 0 and 12 is listed too.
#   WINEDEBUG=-all tools/wine_stress.sh build-windows/metmod.exe 3000 8
set -u
exe=$(realpath "$1")
runs=$2
jobs=$3
replies=${4-in.met\nout.met\n}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEDEBUG=-all
one_loop() {
  dir="$work/$1"
  mkdir -p "$dir"
  printf 'HEADER\r\n%-35s%7s%7s\r\n' 'STATION 1' '12.5' '-3.0' >"$dir/in.met"
  printf "$replies" >"$dir/names"
  i=0
  while [ $i -lt "$2" ]; do
    (cd "$dir" && wine "$exe" <names >out 2>err)
    status=$?
    if grep -q -e 'wine client error' -e '^wine: ' "$dir/err"; then
      echo "wine line: $(grep -m1 -e 'wine client error' -e '^wine: ' "$dir/err")"
    elif [ $status -eq 1 ] && [ ! -s "$dir/out" ] && [ ! -s "$dir/err" ]; then
      echo "status 1 and not a word"
    elif [ $status -ne 0 ] && [ $status -ne 12 ]; then
      echo "status $status: $(head -n 1 "$dir/err")"
    fi
    i=$((i + 1))
  done
}
j=0
while [ $j -lt "$jobs" ]; do
  one_loop "$j" $((runs / jobs)) >"$work/log$j" &
  j=$((j + 1))
done
wait
cat "$work"/log* | sort | uniq -c
echo "$((runs / jobs * jobs)) runs, $(cat "$work"/log* | wc -l) broken"
