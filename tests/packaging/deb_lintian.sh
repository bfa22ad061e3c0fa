#!/usr/bin/env bash
# The .deb that make package builds holds the programs and the desktop's
# files, and passes lintian without an error or a warning.
set -euo pipefail
build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/rolvex usr/share/applications/rolvex.desktop usr/share/metainfo/io.github.rolvex.Rolvex.metainfo.xml \
            usr/share/bash-completion/completions/rolvex-book usr/share/bash-completion/completions/rolvex-pdf; do
  grep -q " \./$file\$" <<<"$contents" || { echo "no /$file in $deb"; exit 1; }
done
status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
exit $status
