#!/usr/bin/env bash
# The installed menu entry and metadata pass their validators without a word,
# and the entry starts an installed program, in a terminal, with its icon.
set -euo pipefail
build_dir=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build_dir" --prefix /usr >/dev/null
entry=$dest/usr/share/applications/rolvex.desktop
status=0
[ -f "$entry" ] || { echo "missing: /usr/share/applications/rolvex.desktop"; exit 1; }

report=$(desktop-file-validate "$entry" 2>&1) || status=1
[ -z "$report" ] || { printf 'desktop-file-validate:\n%s\n' "$report"; status=1; }
# The metainfo files, and the desktop entries they launch, as the tree has them.
report=$(appstreamcli validate-tree --no-net --strict "$dest" 2>&1) ||
  { printf 'appstreamcli validate-tree:\n%s\n' "$report"; status=1; }

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Terminal)" = true ] || { echo "the entry does not ask for a terminal"; status=1; }
read -r program _ <<<"$(value Exec)"
[ -x "$dest/usr/bin/$program" ] || { echo "the entry starts $program, which is not installed"; status=1; }
icon=$(value Icon)
[ -f "$dest/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  { echo "the entry's icon $icon is not installed"; status=1; }
exit $status
