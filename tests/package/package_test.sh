#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root and runs the
# installed converter on a small file; checks the manual page is in it.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/metmod_*.deb)
dpkg -x "$deb" "$root/fs"
test -f "$root/fs/usr/share/man/man1/metmod.1.gz"
gzip -dc "$root/fs/usr/share/man/man1/metmod.1.gz" | grep -q '^\.TH METMOD 1'
mkdir "$root/work"
cd "$root/work"
printf 'HEADER OF THE MET FILE\n%-35s  850.0 1200.0 rest\n' "2024 01 01 00  270  5.1 12.3 D" > in.met
printf 'in.met\nout.met\n' | "$root/fs/usr/bin/metmod" > stdout 2> stderr
printf 'Name of Input Met file: \r\nName of Modified Met file: \r\n' | cmp - stdout
test ! -s stderr
printf '%-35s\r\n%-35s   320.   320.\r\n' "HEADER OF THE MET FILE" "2024 01 01 00  270  5.1 12.3 D" | cmp - out.met
# metmod-batch beside it, with its page: the same bytes by a real name.
test -f "$root/fs/usr/share/man/man1/metmod-batch.1.gz"
printf 'HEADER OF THE MET FILE\n%-35s  850.0 1200.0 rest\n' "2024 01 01 00  270  5.1 12.3 D" > KORD_2023.met
"$root/fs/usr/bin/metmod-batch" KORD_2023.met > stdout 2> stderr
test ! -s stdout
printf 'metmod-batch: 1 of 1 file converted\n' | cmp - stderr
cmp out.met KORD_2023320.met
echo "package installs and converts"
