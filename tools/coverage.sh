#!/usr/bin/env bash
# Line and branch coverage of src/ over the whole suite, the end-to-end and
# sweep runs included (their processes write their counters out before they
# end):   tools/coverage.sh   (needs gcovr)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset coverage >/dev/null
cmake --build --preset coverage >/dev/null
find build-coverage -name '*.gcda' -delete
# Runs as another user write their counters too.
find build-coverage -type d -exec chmod 0777 {} +
umask 000
# A case that failed (a run that lost a race with the others under load) is
# run once more alone, and named; what fails then is shown and fails the
# script.
if ! ctest --preset coverage -j"$(nproc)" >/dev/null; then
  echo "failed beside the others, run once more alone:" >&2
  sed 's/^[0-9]*:/  /' build-coverage/Testing/Temporary/LastTestsFailed.log >&2
  ctest --preset coverage --rerun-failed --output-on-failure >&2
fi
# gcovr reads the coverage build alone (from the tree's root it would also
# walk a Wine prefix's z: drive, the whole file system); its warnings are
# left out, and when it fails, everything it said is shown.
report=(gcovr -r . --object-directory build-coverage --filter 'src/' --exclude-unreachable-branches
  --exclude-throw-branches build-coverage)
said=$(mktemp)
trap 'rm -f "$said"' EXIT
for kind in "" --branches; do
  "${report[@]}" $kind 2>"$said" || { cat "$said" >&2; exit 1; }
done
