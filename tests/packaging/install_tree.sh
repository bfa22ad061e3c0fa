#!/usr/bin/env bash
# make install DESTDIR=... puts every program, page and document where a
# Debian user looks for them, and the installed rolvex runs.
set -euo pipefail
source_dir=$1 build_dir=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build_dir" --prefix /usr >/dev/null
status=0
expect() { [ -e "$dest/$1" ] || { echo "missing: /$1"; status=1; }; }
for page in "$source_dir"/man/*.1; do
  name=$(basename "$page" .1)
  expect "usr/bin/$name"
  expect "usr/share/man/man1/$name.1.gz"
  gzip -t "$dest/usr/share/man/man1/$name.1.gz" 2>/dev/null || { echo "not gzip: $name.1.gz"; status=1; }
done
for doc in README.md copyright changelog.gz; do expect "usr/share/doc/rolvex/$doc"; done
# Nothing outside the prefix.
stray=$(cd "$dest" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$stray" ] || { echo "outside /usr: $stray"; status=1; }
version=$("$dest/usr/bin/rolvex" --version 2>&1) || { echo "rolvex --version failed: $version"; status=1; }
case "$version" in rolvex\ *) ;; *) echo "rolvex --version said: $version"; status=1 ;; esac
exit $status
