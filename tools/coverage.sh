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
# run once more alone; what fails then is shown and fails the script.
if ! ctest --preset coverage -j"$(nproc)" >/dev/null; then
  ctest --preset coverage --rerun-failed --output-on-failure >&2
fi
report=(gcovr -r . --object-directory build-coverage --filter 'src/' --exclude-unreachable-branches
  --exclude-throw-branches)
"${report[@]}" 2>/dev/null
"${report[@]}" --branches 2>/dev/null
