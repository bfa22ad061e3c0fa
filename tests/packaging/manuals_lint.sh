#!/usr/bin/env bash
# Every manual page renders without a single mandoc warning, and its text as
# a reader sees it holds no macro name or stray punctuation: mandoc takes a
# macro written on a text line as words, and puts a delimiter such as "?"
# outside the quotes it belongs in, without a warning for either. Cross
# references to our own pages are checked against the pages we ship, since
# mandoc only knows the installed ones.
set -euo pipefail
export LC_ALL=C.UTF-8
man_dir=$1
status=0
# mdoc macros that are no English word, so never a word of the text.
macros='Ad|Aq|Ar|Bd|Bl|Bq|Brq|Cd|Cm|Dc|Dl|Dq|Dv|Ed|Ef|Ek|El|Er|Ev|Fa|Fl|Fn|Ft|Ic|Li|Nd|Nm|Ns|Oc|Oo|Op|Pa|Pc|Pf|Po|Pp|Pq|Qc|Ql|Qo|Qq|Sh|Sm|Sq|Ss|Sx|Sy|Ta|Va|Vt|Xr'
# A blank before a comma or stop; "?" or "!" behind a closing bracket or
# quote, or followed by more punctuation; empty brackets or quotes.
stray='(^| )[,;:.?!]( |$)|[])”’][?!]|[?!][.,;:]|\(\)|\[\]|“”|‘’'
for page in "$man_dir"/*.1; do
  out=$(mandoc -Tlint -Wwarning "$page" 2>&1) || true
  [ -z "$out" ] || { printf '%s\n' "$out"; status=1; }
  text=$(mandoc -Tutf8 "$page" | sed 's/.\x08//g')
  if found=$(grep -nE "(^|[^[:alnum:]_-])($macros)([^[:alnum:]_-]|\$)" <<<"$text"); then
    printf '%s: a macro name in the rendered text:\n%s\n' "$page" "$found"
    status=1
  fi
  if found=$(grep -nE "$stray" <<<"$text"); then
    printf '%s: stray punctuation in the rendered text:\n%s\n' "$page" "$found"
    status=1
  fi
  while read -r ref; do
    [ -f "$man_dir/$ref.1" ] || { echo "$page: refers to $ref(1), which is not shipped"; status=1; }
  done < <(grep -h '^\.Xr ' "$page" | awk '$3 ~ /^1/ && $2 ~ /^(rolvex|bookshift)/ {print $2}')
done
exit $status
