#!/usr/bin/env bash
# Makes the Windows ZIP into a scratch folder and checks what README says
# of it: metmod.exe, metmod-batch.exe, the README and the Windows users'
# page as metmod.txt, those two with CR LF line ends and no LF alone.
#   zip_test.sh BUILD_DIR SOURCE_DIR NAME EPOCH
set -euo pipefail
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake -DBUILD_DIR="$1" -DOUT_DIR="$out" -DNAME="$3" -DEPOCH="$4" -P "$2/packaging/windows_zip.cmake" >/dev/null
zip="$out/$3.zip"
members=$(unzip -Z1 "$zip")
test "$members" = "$3/README.md
$3/metmod-batch.exe
$3/metmod.exe
$3/metmod.txt"
for text in README.md metmod.txt; do
  unzip -p "$zip" "$3/$text" > "$out/$text"
  test -s "$out/$text"
  # Every LF follows a CR.
  if tr -d '\r' < "$out/$text" | cmp -s - "$out/$text"; then echo "$text has no CR" >&2; exit 1; fi
  test "$(grep -c $'\r$' "$out/$text")" = "$(wc -l < "$out/$text")"
done
head -n 1 "$out/metmod.txt" | grep -q '^metmod for Windows'
(cd "$out" && sha256sum -c SHA256SUMS >/dev/null)
echo "the ZIP holds the program and its pages with CR LF"
