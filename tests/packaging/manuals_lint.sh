#!/usr/bin/env bash
# Every manual page renders without a single mandoc warning. Cross references
# to our own pages are checked against the pages we ship, since mandoc only
# knows the installed ones.
set -euo pipefail
man_dir=$1
status=0
for page in "$man_dir"/*.1; do
  out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || true
  [ -z "$out" ] || { printf '%s\n' "$out"; status=1; }
  while read -r ref; do
    [ -f "$man_dir/$ref.1" ] || { echo "$page: refers to $ref(1), which is not shipped"; status=1; }
  done < <(grep -h '^\.Xr ' "$page" | awk '$3 ~ /^1/ && $2 ~ /^(rolvex|bookshift)/ {print $2}')
done
exit $status
