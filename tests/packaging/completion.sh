#!/usr/bin/env bash
# bash, with bash-completion loaded as an interactive shell has it, completes
# the words of rolvex-book and rolvex-pdf from the installed completions: each
# line below, completed at its end, gives exactly the words beside it; and
# every command and option that the programs' usage names is completed.
set -euo pipefail
build_dir=$1
bash_completion=${2:-/usr/share/bash-completion/bash_completion}
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$build_dir" --prefix /usr >/dev/null
mkdir -p "$dest/here/sub" "$dest/user"
(cd "$dest/here" && touch HOME.ADR Work.Adr contacts.vcf people.CSV notes.txt out.pdf)

cases=$(cat <<'END'
rolvex-book |--help --version conflict export find import sync
rolvex-book ex|export
rolvex-book export -|--format --help --include-erased --vcard-version
rolvex-book export --format |csv vcard
rolvex-book export --format=c|csv
rolvex-book export --vcard-version |3.0 4.0
rolvex-book export |HOME.ADR Work.Adr sub
rolvex-book export --include-erased W|Work.Adr
rolvex-book export HOME.ADR |
rolvex-book export HOME.ADR -|
rolvex-book import |contacts.vcf people.CSV sub
rolvex-book import --truncate -|--format --help --truncate
rolvex-book import --format csv p|people.CSV
rolvex-book import contacts.vcf |HOME.ADR Work.Adr sub
rolvex-book import - |HOME.ADR Work.Adr sub
rolvex-book find |
rolvex-book find --sounds-like smith |HOME.ADR Work.Adr sub
rolvex-book find smith HOME.ADR |HOME.ADR Work.Adr sub
rolvex-book find -- -x |HOME.ADR Work.Adr sub
rolvex-book sync -|--dry-run --force --help --prefer
rolvex-book sync --prefer |book cards
rolvex-book sync --prefer=c|cards
rolvex-book sync |HOME.ADR Work.Adr sub
rolvex-book sync --prefer book HOME.ADR |sub
rolvex-book sync HOME.ADR sub |
rolvex-book conflict -|--help
rolvex-book conflict |sub
rolvex-book frobnicate |
rolvex-pdf |--help --output --paper -o
rolvex-pdf --p|--paper
rolvex-pdf --paper |a4 letter
rolvex-pdf --paper=l|letter
rolvex-pdf -o |out.pdf sub
rolvex-pdf --output=|out.pdf sub
rolvex-pdf --paper a4 -|--help --output --paper -o
END
)

# From the usage: "rolvex-book " offers each command, "rolvex-book CMD -" each
# of its options, "rolvex-pdf -" each of its options.
usage=$("$dest/usr/bin/rolvex-book" --help)
derived=$(sed -n 's/^.*rolvex-book \([a-z][a-z-]*\) \(.*\)$/\1 \2/p' <<<"$usage" |
  while read -r command rest; do
    echo "rolvex-book |$command"
    echo "rolvex-book $command -|$(grep -o -- '\[--[a-z-]*' <<<"$rest" | tr -d '[' | tr '\n' ' ')"
  done
  echo "rolvex-pdf -|$("$dest/usr/bin/rolvex-pdf" --help | grep -o -- '\[-[-a-z]*' | tr -d '[' | tr '\n' ' ')")
[ -n "$derived" ] || { printf 'no commands in the usage of rolvex-book:\n%s\n' "$usage"; exit 1; }

# The shell: completions found where bash-completion looks, in the installed
# tree (and none of the user's); each case's words, one line each.
results=$(cd "$dest/here" && XDG_DATA_DIRS="$dest/usr/share" BASH_COMPLETION_USER_DIR="$dest/user" \
  bash --norc --noprofile -c '
    source "$1"
    complete_line() {
      local line=$1
      # Split as readline splits: at blanks, and "=" a word of its own.
      read -ra COMP_WORDS <<<"${line//=/ = }"
      [[ $line == *" " || $line == *= ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$line COMP_POINT=${#line}
      local command=${COMP_WORDS[0]}
      complete -p "$command" &>/dev/null || _completion_loader "$command"
      local function
      function=$(complete -p "$command" | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
      COMPREPLY=()
      "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sed "/^$/d" | LC_ALL=C sort | tr "\n" " " | sed "s/ $//"
      echo
    }
    while IFS="|" read -r line expected; do complete_line "$line"; done
  ' bash "$bash_completion" <<<"$cases"$'\n'"$derived" 2>&1)

status=0
while IFS='|' read -r line expected && IFS= read -r got <&3; do
  [ "$got" = "$expected" ] || { printf '%s<TAB>\n  expected: %s\n  got:      %s\n' "$line" "$expected" "$got"; status=1; }
done <<<"$cases" 3<<<"$results"
while IFS='|' read -r line expected && IFS= read -r got <&3; do
  for word in $expected; do
    [[ " $got " == *" $word "* ]] ||
      { printf '%s<TAB> does not offer %s, which the usage names (got: %s)\n' "$line" "$word" "$got"; status=1; }
  done
done <<<"$derived" 3< <(tail -n +"$(($(wc -l <<<"$cases") + 1))" <<<"$results")
[ "$(wc -l <<<"$results")" -eq "$(($(wc -l <<<"$cases") + $(wc -l <<<"$derived")))" ] ||
  { printf 'the shell said:\n%s\n' "$results"; status=1; }
exit $status
