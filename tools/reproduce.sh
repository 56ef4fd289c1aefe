#!/usr/bin/env bash
# Builds every release artefact twice and compares them byte for byte:
#   tools/reproduce.sh
# Two clean clones of HEAD in folders of different names and lengths, built
# at least a minute apart, under umask 022 and 002 (the second as another
# user when run as root), with the README's presets. Prints what differs
# (diffoscope where installed, else cmp and the archives' member lists) and
# fails then.
set -euo pipefail
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
chmod 755 "$work"  # the second build may run as another user
trap 'rm -rf "$work"' EXIT

artefacts=(build/metmod build/metmod.1.gz build/changelog.gz build/metmod_1.0.0_amd64.deb
  build/SHA256SUMS)
windows=false
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows=true
  artefacts+=(build-windows/metmod.exe build-windows/metmod.txt
    build-windows/metmod-1.0.0-windows-x86_64.zip build-windows/SHA256SUMS)
fi

# The build of one clone: as the README builds, without the tests.
steps='set -e
cmake --preset release -DMETMOD_TESTS=OFF >/dev/null
cmake --build --preset release >/dev/null
cmake --build --preset release --target packages >/dev/null
if [ "$1" = true ]; then
  cmake --preset windows -DMETMOD_TESTS=OFF >/dev/null
  cmake --build --preset windows >/dev/null
  cmake --build --preset windows --target packages >/dev/null
fi'

first="$work/a"
second="$work/second-clone-with-a-longer-name"
git clone -q "$top" "$first"
git clone -q "$top" "$second"

started=$(date +%s)
(cd "$first" && umask 022 && bash -c "$steps" sh "$windows")

runner=()
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  mkdir "$work/home"
  chown -R 1000:1000 "$second" "$work/home"
  runner=(env HOME="$work/home" setpriv --reuid=1000 --regid=1000 --clear-groups)
fi
left=$((started + 60 - $(date +%s)))
if [ "$left" -gt 0 ]; then sleep "$left"; fi
(cd "$second" && umask 002 && "${runner[@]}" bash -c "$steps" sh "$windows")

status=0
for artefact in "${artefacts[@]}"; do
  a="$first/$artefact"
  b="$second/$artefact"
  if cmp -s "$a" "$b"; then
    echo "same: $artefact"
    continue
  fi
  status=1
  echo "DIFFERS: $artefact"
  if command -v diffoscope >/dev/null; then
    diffoscope "$a" "$b" || true
    continue
  fi
  cmp -l "$a" "$b" | head -n 20 || true
  case "$artefact" in
    *.deb) diff <(dpkg-deb -c "$a") <(dpkg-deb -c "$b") || true ;;
    *.zip) diff <(zipinfo -v "$a" | tail -n +2) <(zipinfo -v "$b" | tail -n +2) || true ;;
  esac
done
exit "$status"
