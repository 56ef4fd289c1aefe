#!/usr/bin/env bash
# Formatting, clang-tidy, cppcheck and the manual page; fails on any finding.
#   tools/lint.sh   (after cmake --preset release, for compile_commands.json)
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
# Every call into the operating system goes through src/sys: no other source
# includes a header of the system (compiler intrinsics are no such header).
os_headers=$(git grep -n -E '^#include <[a-z0-9_/]+\.h>' -- src ':!src/sys' |
  grep -v -E '<[a-z0-9]*intrin\.h>' || true)
if [ -n "$os_headers" ]; then
  echo "system headers outside src/sys:"; echo "$os_headers"; exit 1
fi
# clang-tidy counts the warnings it suppressed in system headers: not findings.
git ls-files 'src/*.cpp' ':!src/sys/win32.cpp' | xargs clang-tidy -p build --quiet \
  2> >(grep -v 'warnings generated' >&2)
# The Windows source from the windows build's compile database, with the
# MinGW-w64 C++ headers that clang does not find by itself.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset windows >/dev/null
  tidy_windows=(--extra-arg=--target=x86_64-w64-mingw32)
  for dir in $(x86_64-w64-mingw32-g++-posix -xc++ -E -v /dev/null 2>&1 |
    sed -n '/search starts here:/,/End of search/p' | grep '^ /.*c++'); do
    tidy_windows+=("--extra-arg=-isystem$dir")
  done
  clang-tidy -p build-windows --quiet "${tidy_windows[@]}" src/sys/win32.cpp \
    2> >(grep -v 'warnings generated' >&2)
fi
cppcheck --enable=warning,performance,portability --inline-suppr --error-exitcode=1 --quiet \
  -I src --std=c++20 src
# Functions nothing calls, over every tree that calls into src. Test and
# fuzz entry points are called by their frameworks, not by us.
unused=$(cppcheck --enable=unusedFunction --inline-suppr --quiet -I src -I tests --std=c++20 \
  -D'TEST(a,b)=void gtest_case_##a##_##b()' -D'TEST_P(a,b)=void gtest_case_##a##_##b()' \
  -D'TEST_F(a,b)=void gtest_case_##a##_##b()' src tests fuzz bench 2>&1 |
  grep 'unusedFunction' |
  grep -v -E "'(gtest_case_[A-Za-z0-9_]*|SetUp|TearDown|PrintTo|LLVMFuzzerTestOneInput)'" || true)
if [ -n "$unused" ]; then echo "$unused"; exit 1; fi
warnings=$(groff -man -ww -z doc/metmod.1 2>&1)
if [ -n "$warnings" ]; then echo "$warnings"; exit 1; fi
mandoc -Tlint -W warning doc/metmod.1 doc/metmod-batch.1
