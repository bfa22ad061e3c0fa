#!/usr/bin/env bash
# The .deb that make package builds passes lintian without an error or a
# warning.
set -euo pipefail
build_dir=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build_dir" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q ' \./usr/bin/rolvex$' <<<"$contents" || { echo "no /usr/bin/rolvex in $deb"; exit 1; }
status=0
report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
exit $status
