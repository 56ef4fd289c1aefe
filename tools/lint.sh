#!/usr/bin/env bash
# Formatting, clang-tidy, cppcheck and the manual page; fails on any finding.
#   tools/lint.sh   (after cmake --preset release, for compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
git ls-files 'src/*.cpp' | xargs clang-tidy -p build --quiet
cppcheck --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet \
  -I src --std=c++20 src
warnings=$(groff -man -ww -z doc/metmod.1 2>&1)
if [ -n "$warnings" ]; then echo "$warnings"; exit 1; fi
if command -v mandoc >/dev/null; then mandoc -Tlint -W warning doc/metmod.1; fi
echo "lint clean"
